#ifndef MESSAGING_THREADBASE_H
#define MESSAGING_THREADBASE_H

// The base of the library's threads, and WaitForEvents, the one place where
// every thread of the library (and a caller waiting for a blocking answer)
// sleeps.
//
// Life: constructed -> Start (Run executes on the new thread) -> Stop (the
// stop event is set; Run returns at its next wait) -> Join -> destroyed. A
// thread object is never restarted. A subclass whose Run uses its own
// members stops and joins in its own destructor, before they go.

#include "messaging/CriticalSection.h"
#include "messaging/WaitEvent.h"

#include <atomic>
#include <pthread.h>

class CThreadBase
{
public:
    static constexpr int WAIT_ERROR = -1;
    static constexpr int WAIT_TIMED_OUT = -2;
    static constexpr int NO_EVENT_ERROR = -3;

    CThreadBase();
    // Stops and joins a running thread (unless called on that thread).
    virtual ~CThreadBase();

    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    virtual void Run() = 0;
    // Does nothing when already running; throws CSocketLibException(0) when
    // the thread cannot be created.
    virtual void Start();
    // Sets the stop event when running.
    virtual void Stop();
    // Joins the thread once. On the thread itself it detaches instead: a
    // thread never joins itself.
    virtual void Join();

    // Waits up to timeout milliseconds (0xFFFFFFFF: no limit; 0: poll once)
    // and returns the index of the handle reported, its revents filled, or
    // WAIT_ERROR, WAIT_TIMED_OUT or NO_EVENT_ERROR. Several handles ready at
    // once are reported by successive calls in list order, none lost: a
    // handle with a pending result is reported before any new poll. Null
    // handles are never reported.
    static int WaitForEvents(tagLINUX_EVENT_HANDLE** handles, unsigned long count,
                             unsigned long timeout);

    static void* ThreadFunction(void* thread);

protected:
    CWaitEvent& StopEvent() { return m_stopEvent; }

private:
    CWaitEvent m_stopEvent;
    std::atomic<bool> m_running{false};
    // Guards the identifier; never held while joining.
    CSCriticalSection m_lock;
    pthread_t m_thread{};
    bool m_joinable = false;
};

#endif // MESSAGING_THREADBASE_H
