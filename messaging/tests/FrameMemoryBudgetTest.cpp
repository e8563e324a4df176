#include "messaging/FrameMemoryBudget.h"

#include "messaging/WaitEvent.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned long MiB = 1024 * 1024;
constexpr unsigned long KiB = 1024;

// Which connections may read, by what the process already holds and what
// their own unfinished frame holds: the largest frames stop first, the
// small ones go on into the reserve, and at the bound every one stops.
TEST(FrameMemoryBudgetTest, LargeFramesStopFirstAndSmallOnesUseTheReserve)
{
    struct Case
    {
        const char* name;
        unsigned long total;
        unsigned long held;
        unsigned long growth;
        bool mayRead;
    };
    constexpr unsigned long kLimit = CFrameMemoryBudget::MAX_BYTES;
    constexpr unsigned long kOpen = CFrameMemoryBudget::MAX_BYTES - CFrameMemoryBudget::RESERVE_BYTES;
    const Case cases[] = {
        {"nothing held", 0, 0, 64 * KiB, true},
        {"a large frame below the reserve", kOpen - 128 * KiB, 512 * KiB, 64 * KiB, true},
        {"a large frame that would enter the reserve", kOpen - 32 * KiB, 512 * KiB, 64 * KiB, false},
        {"a small frame in the reserve", kOpen + MiB, 0, 64 * KiB, true},
        {"a small frame that would outgrow small", kOpen + MiB, 96 * KiB, 64 * KiB, false},
        {"a small frame at the bound", kLimit - 32 * KiB, 0, 64 * KiB, false},
        {"a growth that just fits", kOpen - 64 * KiB, 512 * KiB, 64 * KiB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameMemoryBudget budget;
        budget.Hold(c.total);
        EXPECT_EQ(budget.MayRead(c.held, c.growth), c.mayRead);
        budget.Release(c.total);
        EXPECT_EQ(budget.HeldBytes(), 0u);
    }
}

// A connection stopped by the budget is resumed by the next release; a
// release that stopped nobody wakes nobody.
TEST(FrameMemoryBudgetTest, AReleaseAfterARefusalWakesTheWaiters)
{
    CFrameMemoryBudget budget;
    CWaitEvent first(false), second(false);
    budget.AddWaiter(&first);
    budget.AddWaiter(&second);

    budget.Hold(MiB);
    budget.Release(MiB);
    EXPECT_FALSE(first.IsSet());

    budget.Hold(CFrameMemoryBudget::MAX_BYTES);
    EXPECT_FALSE(budget.MayRead(0));
    budget.Release(MiB);
    EXPECT_TRUE(first.IsSet());
    EXPECT_TRUE(second.IsSet());

    first.Reset();
    second.Reset();
    budget.RemoveWaiter(&second);
    budget.Hold(MiB);
    EXPECT_FALSE(budget.MayRead(0));
    budget.Release(MiB);
    EXPECT_TRUE(first.IsSet());
    EXPECT_FALSE(second.IsSet());
    budget.RemoveWaiter(&first);
    budget.Release(CFrameMemoryBudget::MAX_BYTES - MiB);
    EXPECT_EQ(budget.HeldBytes(), 0u);
}

} // namespace
