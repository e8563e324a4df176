/*
 * Tests LockStateFromAnswer, which turns an array of integers into a lock state when it is given
 * at least two integers, and into an empty optional otherwise.
 */
#include "startwindow/LockState.h"

#include <gtest/gtest.h>

#include <vector>

// A nonzero second integer gives SlateAndBoard whatever the first is. Otherwise a nonzero first
// integer, even a negative one, gives BoardOnly, and two zeros give None. Integers past the second
// are ignored: {0, 0, 9} gives None.
TEST(LockState, AnswerOfTwoOrMoreIntegersGivesTheState)
{
    const struct {
        std::vector<int> answer;
        int state;
    } cases[] = {
        {{0, 0}, kLockStateNone},
        {{1, 0}, kLockStateBoardOnly},
        {{0, 1}, kLockStateSlateAndBoard},
        {{1, 1}, kLockStateSlateAndBoard},
        {{-5, 0}, kLockStateBoardOnly},
        {{0, -1}, kLockStateSlateAndBoard},
        {{0, 7, 9}, kLockStateSlateAndBoard},
        {{0, 0, 9}, kLockStateNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        const std::optional<int> state = LockStateFromAnswer(c.answer.data(), int(c.answer.size()));
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(*state, c.state);
    }
}

// The count decides the outcome, not the array: {1, 1} with a count of 0 or -3 is still ignored,
// as is a null pointer with a count of 2.
TEST(LockState, AnswerOfFewerThanTwoIntegersIsIgnored)
{
    const int one[] = {1};
    const int two[] = {1, 1};
    EXPECT_FALSE(LockStateFromAnswer(nullptr, 0).has_value());
    EXPECT_FALSE(LockStateFromAnswer(nullptr, 2).has_value());
    EXPECT_FALSE(LockStateFromAnswer(one, 1).has_value());
    EXPECT_FALSE(LockStateFromAnswer(two, 0).has_value());
    EXPECT_FALSE(LockStateFromAnswer(two, -3).has_value());
}
