/*
 * Checks CSCriticalSection together with the CCriticalSectionProtectScope guard, which locks the
 * section it is given for as long as the guard lives. The tests cover mutual exclusion across
 * threads, recursive entry by the thread that already holds the section, a guard given a null
 * section, and a constant-initialised static section.
 */
#include "messaging/CriticalSection.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Usable before dynamic initialisation: the compiler refuses this otherwise.
NORVO_CONSTINIT CSCriticalSection staticSection_G;

TEST(CriticalSectionTest, SerialisesThreads)
{
    CSCriticalSection section;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // One guard per increment. Without it, the eight threads would race on counter and
                // the final value would fall short of 8 * 20000 = 160000.
                CCriticalSectionProtectScope guard(&section);
                ++counter;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(CriticalSectionTest, NestedGuardsHoldTheLockUntilTheOuterOneEnds)
{
    CSCriticalSection section;
    std::mutex logMutex;
    std::vector<std::string> log;
    auto record = [&](const char* entry) {
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(entry);
    };

    std::thread other;
    {
        CCriticalSectionProtectScope outer(&section);
        {
            // A non-recursive lock would deadlock here.
            CCriticalSectionProtectScope inner(&section);
            // This thread now holds the section twice. The new thread's guard must block until
            // both of these guards have ended.
            other = std::thread([&] {
                CCriticalSectionProtectScope guard(&section);
                record("other thread got the lock");
            });
        }
        // The yields give the other thread time to run. If leaving the inner guard had released
        // the section, "other thread got the lock" would appear before "outer guard leaving".
        record("inner guard left");
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        record("outer guard leaving");
    }
    other.join();

    const std::vector<std::string> expected = {"inner guard left", "outer guard leaving",
                                               "other thread got the lock"};
    EXPECT_EQ(log, expected);
}

TEST(CriticalSectionTest, GuardOnNullLockDoesNothing)
{
    // A guard built on nullptr must construct and destruct without touching any lock.
    CCriticalSectionProtectScope guard(nullptr);
}

TEST(CriticalSectionTest, ConstantInitialisedLockWorks)
{
    // Enters the static section twice on one thread, so the constant-initialised object must
    // behave like one built at run time, recursion included.
    CCriticalSectionProtectScope outer(&staticSection_G);
    CCriticalSectionProtectScope inner(&staticSection_G);
}

} // namespace
