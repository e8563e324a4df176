/*
 * Maps the first two integers of a lock-state answer onto the window's three lock-state values.
 */
#include "startwindow/LockState.h"

std::optional<int> LockStateFromAnswer(const int* pIntAry, int iLength)
{
    if (pIntAry == nullptr || iLength < 2)
        return std::nullopt;
    if (pIntAry[1] != 0)
        return kLockStateSlateAndBoard;
    if (pIntAry[0] != 0)
        return kLockStateBoardOnly;
    return kLockStateNone;
}
