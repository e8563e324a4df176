#ifndef MESSAGING_CRITICALSECTION_H
#define MESSAGING_CRITICALSECTION_H

// The messaging library's only lock type, and the scoped guard through which
// the library takes it.
//
// CSCriticalSection is recursive: the thread that holds it may lock it again
// and must unlock it as often. Its constructor is constexpr, so a
// process-wide lock declared NORVO_CONSTINIT is usable before any dynamic
// initialisation runs (the connection manager starts a thread before main).

#include <pthread.h>

// Makes the compiler refuse a process-wide object that would need dynamic
// initialisation.
#if defined(__clang__)
#define NORVO_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__)
#define NORVO_CONSTINIT __constinit
#else
#define NORVO_CONSTINIT
#endif

class CSCriticalSection
{
public:
    constexpr CSCriticalSection() noexcept : m_mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    virtual ~CSCriticalSection();

    CSCriticalSection(const CSCriticalSection&) = delete;
    CSCriticalSection& operator=(const CSCriticalSection&) = delete;

    virtual void Lock();
    virtual void Unlock();

private:
    pthread_mutex_t m_mutex;
};

// Locks the given section for the guard's lifetime; a null section is
// neither locked nor unlocked.
class CCriticalSectionProtectScope
{
public:
    explicit CCriticalSectionProtectScope(CSCriticalSection* section);
    virtual ~CCriticalSectionProtectScope();

    CCriticalSectionProtectScope(const CCriticalSectionProtectScope&) = delete;
    CCriticalSectionProtectScope& operator=(const CCriticalSectionProtectScope&) = delete;

private:
    CSCriticalSection* m_section;
};

// A process-wide lock that is never destroyed. The connection manager is a
// global whose destructor joins threads that still lock the library's
// process-wide locks; a global lock's own destructor, registered in link
// order, could run first. Constant-initialised, so usable before main too.
class CProcessWideCriticalSection
{
public:
    constexpr CProcessWideCriticalSection() noexcept : m_section() {}
    // Leaves the mutex alone on purpose.
    ~CProcessWideCriticalSection() {}

    CProcessWideCriticalSection(const CProcessWideCriticalSection&) = delete;
    CProcessWideCriticalSection& operator=(const CProcessWideCriticalSection&) = delete;

    constexpr CSCriticalSection& Get() noexcept { return m_section; }

private:
    union {
        CSCriticalSection m_section;
    };
};

#endif // MESSAGING_CRITICALSECTION_H
