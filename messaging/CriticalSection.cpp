/*
 * Implements the recursive lock over a pthread mutex, and the guard that holds it for one scope
 * and ignores a null section.
 */
#include "messaging/CriticalSection.h"

CSCriticalSection::~CSCriticalSection()
{
    pthread_mutex_destroy(&m_mutex);
}

void CSCriticalSection::Lock()
{
    pthread_mutex_lock(&m_mutex);
}

void CSCriticalSection::Unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

CCriticalSectionProtectScope::CCriticalSectionProtectScope(CSCriticalSection* section)
    : m_section(section)
{
    if (m_section)
        m_section->Lock();
}

CCriticalSectionProtectScope::~CCriticalSectionProtectScope()
{
    if (m_section) {
        m_section->Unlock();
        // Cleared so the guard unlocks at most once.
        m_section = nullptr;
    }
}
