#include "messaging/FrameMemoryBudget.h"

#include "messaging/WaitEvent.h"

#include <algorithm>

CFrameMemoryBudget& CFrameMemoryBudget::Process()
{
    // Never destroyed: readers of sockets that outlive static destruction
    // still give their bytes back.
    static CFrameMemoryBudget* const budget = new CFrameMemoryBudget();
    return *budget;
}

void CFrameMemoryBudget::Hold(unsigned long bytes)
{
    m_held.fetch_add(bytes);
}

void CFrameMemoryBudget::Release(unsigned long bytes)
{
    m_held.fetch_sub(bytes);
    if (!m_refused.exchange(false))
        return;
    CCriticalSectionProtectScope guard(&m_waitersCS);
    for (CWaitEvent* event : m_waiters)
        event->Set();
}

bool CFrameMemoryBudget::Fits(unsigned long held, unsigned long growth) const
{
    const unsigned long after = m_held.load() + growth;
    if (after <= MAX_BYTES - RESERVE_BYTES)
        return true;
    return held + growth <= SMALL_FRAME_BYTES && after <= MAX_BYTES;
}

bool CFrameMemoryBudget::MayRead(unsigned long held, unsigned long growth)
{
    if (Fits(held, growth))
        return true;
    // Noted before the second look: a release between the first look and the
    // note would otherwise wake nobody.
    m_refused.store(true);
    return Fits(held, growth);
}

void CFrameMemoryBudget::AddWaiter(CWaitEvent* event)
{
    CCriticalSectionProtectScope guard(&m_waitersCS);
    m_waiters.push_back(event);
}

void CFrameMemoryBudget::RemoveWaiter(CWaitEvent* event)
{
    CCriticalSectionProtectScope guard(&m_waitersCS);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), event), m_waiters.end());
}
