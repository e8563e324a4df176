/*
 * Runs a subclass's Run on a pthread and gives threads one poll over event handles to sleep in.
 * Start and Join share m_lock around the thread identifier, and the running flag limits Stop and
 * the destructor to a started thread. WaitForEvents reports one ready handle per call and parks
 * the other results in their pending field, which the next call returns before polling.
 */
#include "messaging/ThreadBase.h"

#include "messaging/Exceptions.h"
#include "messaging/SanitizerAnnotations.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <vector>

namespace {

// Most waits are over a few handles (at most 64 for an I/O thread).
constexpr unsigned long STACK_RECORDS = 64;

// Maps the millisecond timeout to poll's int: 0xFFFFFFFF becomes -1 (wait forever), and anything
// above INT_MAX is clamped to INT_MAX.
int PollTimeout(unsigned long timeout)
{
    if (timeout == 0xFFFFFFFFul)
        return -1;
    return timeout > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(timeout);
}

} // namespace

CThreadBase::CThreadBase() = default;

CThreadBase::~CThreadBase()
{
    if (m_running) {
        CThreadBase::Stop();
        CThreadBase::Join();
    }
}

void CThreadBase::Start()
{
    CCriticalSectionProtectScope guard(&m_lock);
    if (m_running)
        return;
    m_stopEvent.Reset();
    const bool created = pthread_create(&m_thread, nullptr, &CThreadBase::ThreadFunction, this) == 0;
    // Both flags are set only when creation succeeded, so after a failed Start, Stop and Join do
    // nothing.
    m_joinable = created;
    m_running = created;
    if (!created)
        throw CSocketLibException(CExceptionBase::DEFAULT_ERROR_CODE);
}

void* CThreadBase::ThreadFunction(void* thread)
{
    if (thread)
        static_cast<CThreadBase*>(thread)->Run();
    return nullptr;
}

void CThreadBase::Stop()
{
    if (m_running)
        m_stopEvent.Set();
}

void CThreadBase::Join()
{
    pthread_t thread;
    {
        CCriticalSectionProtectScope guard(&m_lock);
        if (!m_running || !m_joinable)
            return;
        thread = m_thread;
        // Cleared under the lock, so a second Join returns at once instead of joining the same
        // thread twice.
        m_joinable = false;
        if (pthread_equal(thread, pthread_self())) {
            // Joining itself would deadlock; the thread cleans up when Run ends.
            pthread_detach(thread);
            return;
        }
    }
    // Outside the lock: the thread itself may call Join meanwhile.
    pthread_join(thread, nullptr);
}

int CThreadBase::WaitForEvents(tagLINUX_EVENT_HANDLE** handles, unsigned long count,
                               unsigned long timeout)
{
    pollfd stackRecords[STACK_RECORDS];
    std::vector<pollfd> heapRecords;
    pollfd* records = stackRecords;
    if (count > STACK_RECORDS) {
        heapRecords.resize(count);
        records = heapRecords.data();
    }

    for (unsigned long i = 0; i < count; ++i) {
        tagLINUX_EVENT_HANDLE* handle = handles[i];
        // A result stored by an earlier call is merged into revents and reported without polling,
        // so nothing parked is lost.
        if (handle && handle->pending) {
            handle->revents |= handle->pending;
            handle->pending = 0;
            AnnotateSeen(handle);
            return static_cast<int>(i);
        }
        // A negative descriptor is skipped by poll.
        records[i].fd = handle ? handle->fd : -1;
        records[i].events = handle ? static_cast<short>(handle->events & 0xFFFF) : 0;
        records[i].revents = 0;
    }

    int ready;
    while ((ready = poll(records, count, PollTimeout(timeout))) < 0) {
        if (errno != EINTR)
            return WAIT_ERROR;
    }
    if (ready == 0)
        return WAIT_TIMED_OUT;

    int reported = NO_EVENT_ERROR;
    int seen = 0;
    // Stops once as many records as poll counted have been examined. Example: if handles 1 and 3
    // are ready, this call returns 1 and leaves handle 3's result in pending for the next call.
    for (unsigned long i = 0; i < count && seen < ready; ++i) {
        if (records[i].revents == 0 || !handles[i])
            continue;
        ++seen;
        const unsigned short result = static_cast<unsigned short>(records[i].revents);
        if (reported == NO_EVENT_ERROR) {
            handles[i]->revents = result;
            handles[i]->pending = 0;
            AnnotateSeen(handles[i]);
            reported = static_cast<int>(i);
        } else {
            handles[i]->pending = result;
        }
    }
    return reported;
}
