#ifndef NORVO_MESSAGING_FRAMEMEMORYBUDGET_H
#define NORVO_MESSAGING_FRAMEMEMORYBUDGET_H

#include "messaging/CriticalSection.h"

#include <atomic>
#include <vector>

class CWaitEvent;

// The bytes that the process holds in incoming frames not yet complete, over
// all its connections. Any local user may connect and announce frames it
// never finishes, so the total has one bound for the whole process: beyond
// MAX_BYTES less RESERVE_BYTES the connections that hold large unfinished
// frames are read no more, beyond MAX_BYTES none is, until frames complete or
// their connections end. The reserve keeps the small frames of every other
// connection moving while large ones wait.
//
// Any thread. Hold and Release are lock-free; the waiters' list has a lock of
// its own, a leaf under which events are set.
class CFrameMemoryBudget
{
public:
    static constexpr unsigned long MAX_BYTES = 32ul * 1024 * 1024;
    static constexpr unsigned long RESERVE_BYTES = 4ul * 1024 * 1024;
    // The most that one read of a connection adds to the total in the frames
    // it leaves unfinished, besides the growth of the frame under way.
    static constexpr unsigned long READ_GROWTH_BYTES = 64ul * 1024;
    // A connection whose unfinished frame, grown by one read, holds no more
    // than this may use the reserve: the suite's messages, begun at the end
    // of one read, always can.
    static constexpr unsigned long SMALL_FRAME_BYTES = 2 * READ_GROWTH_BYTES;

    // The process's one budget.
    static CFrameMemoryBudget& Process();

    CFrameMemoryBudget() = default;
    CFrameMemoryBudget(const CFrameMemoryBudget&) = delete;
    CFrameMemoryBudget& operator=(const CFrameMemoryBudget&) = delete;

    void Hold(unsigned long bytes);
    // Wakes the waiters when a connection had to stop reading meanwhile.
    void Release(unsigned long bytes);
    unsigned long HeldBytes() const { return m_held.load(); }

    // Whether a connection whose unfinished frame holds `held` bytes may read
    // now (up to READ_GROWTH_BYTES more, or a growth of its frame it has
    // checked itself). A refusal notes that somebody waits, so that the next
    // release wakes the waiters.
    bool MayRead(unsigned long held, unsigned long growth = READ_GROWTH_BYTES);

    // The event of an I/O thread, set when room is freed after a refusal; the
    // thread then looks at the bounds of all its connections again.
    void AddWaiter(CWaitEvent* event);
    void RemoveWaiter(CWaitEvent* event);

private:
    bool Fits(unsigned long held, unsigned long growth) const;

    std::atomic<unsigned long> m_held{0};
    std::atomic<bool> m_refused{false};
    CSCriticalSection m_waitersCS;
    std::vector<CWaitEvent*> m_waiters;
};

#endif
