#pragma once

#include <juce_events/juce_events.h>

#include <memory>

// An LV2 host frees an instance on its own thread while the plug-in's message thread may be inside one of
// the instance's callbacks (its value announcement, its timers, the parameter tree's timer). Held from the
// start of the destructor until the last base is gone, this keeps the message thread parked between two
// messages. It waits for the message thread only so long: one that does not dispatch (a host driving the
// event loop elsewhere) is not waited for.
class MessageThreadHold
{
public:
    MessageThreadHold() = default;
    MessageThreadHold(const MessageThreadHold&) = delete;
    MessageThreadHold& operator=(const MessageThreadHold&) = delete;

    ~MessageThreadHold()
    {
        if (gate != nullptr)
            gate->released.signal();
    }

    // Called first in the owner's destructor.
    void holdMessageThread()
    {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager == nullptr || manager->isThisTheMessageThread()
            || manager->currentThreadHasLockedMessageManager())
            return;
        auto waiting = std::make_shared<Gate>();
        const bool posted = juce::MessageManager::callAsync([waiting] {
            waiting->arrived.signal();
            waiting->released.wait(releaseLimitMs);
        });
        if (posted && waiting->arrived.wait(arrivalLimitMs))
            gate = std::move(waiting);
        else
            waiting->released.signal(); // a late arrival passes straight through
    }

private:
    struct Gate
    {
        juce::WaitableEvent arrived, released { true };
    };
    static constexpr int arrivalLimitMs = 1000, releaseLimitMs = 5000;
    std::shared_ptr<Gate> gate;
};
