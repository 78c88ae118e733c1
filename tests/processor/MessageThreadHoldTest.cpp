#include "MessageThreadHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
// The message thread a plug-in wrapper runs beside its host: this test's thread plays the host.
class MessageLoop : public juce::Thread
{
public:
    MessageLoop() : juce::Thread("message loop")
    {
        startThread();
        started.wait(-1);
    }
    ~MessageLoop() override
    {
        stopThread(-1);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.signal();
        while (!threadShouldExit())
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
    }

private:
    juce::WaitableEvent started;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// No message runs while the hold is in place; a second hold on the same thread (the processor's, inside
// the LV2 cleanup's) passes at once instead of waiting for a message thread that cannot arrive.
TEST(MessageThreadHold, ParksTheMessageThreadUntilReleasedAndPassesWhenThisThreadHoldsIt)
{
    MessageLoop loop;
    std::atomic<bool> holding { false }, ranWhileHeld { false }, ran { false };
    MessageThreadHold hold;
    ASSERT_TRUE(hold.holdMessageThread());
    holding = true;
    juce::MessageManager::callAsync([&] {
        ranWhileHeld = holding.load();
        ran = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // time to run, were it not parked

    const auto start = std::chrono::steady_clock::now();
    {
        MessageThreadHold inner;
        EXPECT_FALSE(inner.holdMessageThread());
    }
    EXPECT_LT(secondsSince(start), 0.5) << "the inner hold waited for its arrival limit";

    holding = false;
    hold.release();
    while (!ran)
        std::this_thread::yield();
    EXPECT_FALSE(ranWhileHeld);
}

// The last instance's cleanup stops the message thread while the cleanup still holds it: the parked
// thread goes on when told to exit, not when the hold's five-second limit runs out.
TEST(MessageThreadHold, AParkedMessageThreadToldToExitGoesOn)
{
    auto loop = std::make_unique<MessageLoop>();
    MessageThreadHold hold;
    ASSERT_TRUE(hold.holdMessageThread());
    EXPECT_TRUE(loop->stopThread(4000)) << "the parked thread waited for the hold's limit";
    hold.release();
    loop.reset();
}
