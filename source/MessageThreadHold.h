#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

// An LV2 host frees an instance on its own thread while the plug-in's message thread may be inside one of
// the instance's callbacks (its value announcement, its timers, a controller's delivery, the parameter
// tree's timer). A hold keeps the message thread parked between two messages until it is released (at the
// latest when it is destroyed). It waits for the message thread only so long: one that does not dispatch
// (a host driving the event loop elsewhere) is not waited for. The LV2 entry point holds it around the
// whole of an instance's cleanup; the processor's destructor holds it too, for hosts of other formats,
// and passes when its thread holds it already.
class MessageThreadHold
{
public:
    MessageThreadHold() = default;
    MessageThreadHold(const MessageThreadHold&) = delete;
    MessageThreadHold& operator=(const MessageThreadHold&) = delete;
    ~MessageThreadHold() { release(); }

    // True when this call parked the message thread.
    bool holdMessageThread()
    {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (gate != nullptr || manager == nullptr || manager->isThisTheMessageThread()
            || manager->currentThreadHasLockedMessageManager()
            || holdingThread().load() == juce::Thread::getCurrentThreadId())
            return false;
        auto waiting = std::make_shared<Gate>();
        const bool posted = juce::MessageManager::callAsync([waiting] { waitAtGate(*waiting); });
        if (!posted || !waiting->arrived.wait(arrivalLimitMs))
        {
            waiting->released.signal(); // a late arrival passes straight through
            return false;
        }
        gate = std::move(waiting);
        holdingThread().store(juce::Thread::getCurrentThreadId());
        return true;
    }

    void release()
    {
        if (gate == nullptr)
            return;
        holdingThread().store(nullptr);
        gate->released.signal();
        gate.reset();
    }

private:
    struct Gate
    {
        juce::WaitableEvent arrived, released { true };
    };

    // The last instance's cleanup stops the message thread: a thread told to exit goes on at once.
    struct ExitWatch : juce::Thread::Listener
    {
        explicit ExitWatch(Gate& g) : gate(g) {}
        void exitSignalSent() override { gate.released.signal(); }
        Gate& gate;
    };

    static void waitAtGate(Gate& waiting)
    {
        ExitWatch watch { waiting };
        auto* thread = juce::Thread::getCurrentThread();
        if (thread != nullptr)
            thread->addListener(&watch);
        waiting.arrived.signal();
        if (thread == nullptr || !thread->threadShouldExit())
            waiting.released.wait(releaseLimitMs);
        if (thread != nullptr)
            thread->removeListener(&watch);
    }

    // The thread whose hold has the message thread parked (one at a time: it waits in one message).
    static std::atomic<juce::Thread::ThreadID>& holdingThread()
    {
        static std::atomic<juce::Thread::ThreadID> thread { nullptr };
        return thread;
    }

    static constexpr int arrivalLimitMs = 1000, releaseLimitMs = 5000;
    std::shared_ptr<Gate> gate;
};
