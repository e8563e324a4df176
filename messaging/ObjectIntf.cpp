#include "messaging/ObjectIntf.h"

NORVO_CONSTINIT std::atomic<CSCriticalSection*> pCSObjectModel_G{nullptr};
NORVO_CONSTINIT int iObjectModelRefCnt_G = 0;

namespace {

// Serialises start-up and shut-down with each other.
NORVO_CONSTINIT CProcessWideCriticalSection objectModelStartupLock_G;
NORVO_CONSTINIT CSCriticalSection& objectModelStartupCS_G = objectModelStartupLock_G.Get();

} // namespace

ObjectIntf::ObjectIntf() : m_referenceCount(0)
{
}

ObjectIntf::~ObjectIntf() = default;

void ObjectIntf::AddReference()
{
    // The same pointer is locked and unlocked, whatever start-up does meanwhile.
    CCriticalSectionProtectScope guard(pCSObjectModel_G.load(std::memory_order_acquire));
    ++m_referenceCount;
}

void ObjectIntf::ReleaseReference()
{
    int count;
    {
        CCriticalSectionProtectScope guard(pCSObjectModel_G.load(std::memory_order_acquire));
        count = --m_referenceCount;
    }
    // Decided on the value this decrement produced: of two threads releasing
    // the last two references, only one sees 0.
    if (count <= 0)
        delete this;
}

void ObjectModelStartup()
{
    CCriticalSectionProtectScope guard(&objectModelStartupCS_G);
    if (!pCSObjectModel_G.load(std::memory_order_relaxed))
        pCSObjectModel_G.store(new CSCriticalSection, std::memory_order_release);
    ++iObjectModelRefCnt_G;
}

void ObjectModelShutdown()
{
    CCriticalSectionProtectScope guard(&objectModelStartupCS_G);
    --iObjectModelRefCnt_G;
    if (iObjectModelRefCnt_G < 1)
        iObjectModelRefCnt_G = 0;
    if (iObjectModelRefCnt_G == 0) {
        CSCriticalSection* lock = pCSObjectModel_G.exchange(nullptr, std::memory_order_acq_rel);
        delete lock;
    }
}
