/*
 * Runs one I/O thread that waits on a stop event, a sockets-changed event, a send-queue event and
 * one native handle per messaging socket, then acts on the index the wait returns. Other threads
 * add and remove sockets under the sockets lock and queue sockets with pending output under the
 * send-queue lock, then set the matching event. The loop then rebuilds its private copy of the
 * list or writes the queued output. Each pass also ends connections whose incoming frame has
 * stalled and, once a drain is asked for, signals when no output remains. Disconnections are
 * reported through OnClosed after the locks are left.
 */
#include "messaging/SocketIOThread.h"

#include "messaging/ConnectionManager.h"
#include "messaging/ErrorLogger.h"
#include "messaging/Exceptions.h"
#include "messaging/FrameMemoryBudget.h"
#include "messaging/MessageBase.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessagingSocket.h"
#include "messaging/SocketEvent.h"
#include "messaging/Sockets.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <utility>

namespace {

// Wait failures are counted over the whole run, not in a row; the fifth ends the loop and gives up
// the sockets.
constexpr int kMaxWaitErrors = 5;
constexpr unsigned long kNoTimeLimit = 0xFFFFFFFF;
// Handles 0 to 2 are the stop, sockets-changed and send-queue events, so socket k of the copy sits
// at index k + 3.
constexpr int kFirstSocketHandle = 3;
// With MAX_SOCKETS at 61, the highest index is 61 + 3 - 1 = 63.
constexpr int kLastHandle = 63;

// Set by Run on its own thread, so IsCurrentThread can tell the I/O thread from its callers.
thread_local const CSocketIOThread* tl_currentThread = nullptr;

using SocketList = std::vector<CSmartPointer<MessagingSocketIntf>>;

// Whether the next bytes of a frame wait in a socket that is being read: then
// the frame has not stalled, its reader has only been slow to take them.
bool HasUnreadBytes(MessagingSocketIntf* socket)
{
    const tagLINUX_EVENT_HANDLE* handle = socket->GetSocketEvent()->GetNativeEvent();
    // A socket whose read interest is off is not being read, so bytes waiting in it do not excuse
    // the stall.
    if (!(handle->events & POLLIN))
        return false;
    // A zero timeout makes this poll a check that never blocks.
    pollfd ready{socket->GetNativeSocket(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);
}

} // namespace

CSendQueueItem::CSendQueueItem(MessagingSocketIntf* socket, MessageBufferIntf* buffer)
    : m_socket(socket), m_buffer(buffer)
{
}

CSendQueueItem::CSendQueueItem(const CSendQueueItem& other) = default;
CSendQueueItem& CSendQueueItem::operator=(const CSendQueueItem& other) = default;
CSendQueueItem::~CSendQueueItem() = default;

void CSendQueueItem::GetItemData(CSmartPointer<MessagingSocketIntf>* socket,
                                 CSmartPointer<MessageBufferIntf>* buffer) const
{
    // Either out-parameter may be null to skip it.
    if (socket)
        *socket = m_socket;
    if (buffer)
        *buffer = m_buffer;
}

CSocketIOThread::CSocketIOThread(CConnectionManager* manager)
    : m_manager(manager), m_socketsChanged(false), m_sendQueueEvent(false), m_drained(false)
{
    // Room freed in the frame budget resumes the sockets it stopped.
    CFrameMemoryBudget::Process().AddWaiter(&m_socketsChanged);
}

CSocketIOThread::~CSocketIOThread()
{
    // Unregistered first, so the budget no longer sets an event that is about to be destroyed.
    CFrameMemoryBudget::Process().RemoveWaiter(&m_socketsChanged);
    // The thread is stopped and joined before the list is taken, so the loop no longer touches the
    // sockets being reported.
    Stop();
    Join();
    SocketList sockets;
    {
        CCriticalSectionProtectScope guard(&m_socketsCS);
        sockets.swap(m_sockets);
    }
    for (const CSmartPointer<MessagingSocketIntf>& socket : sockets)
        socket->OnClosed();
    // Queued items are moved out under the lock and released when the destructor ends, after the
    // lock is left.
    std::deque<CSendQueueItem> dropped;
    {
        CCriticalSectionProtectScope guard(&m_sendQueueCS);
        dropped.swap(m_sendQueue);
    }
}

bool CSocketIOThread::IsSocketInList(MessagingSocketIntf* socket) const
{
    return std::any_of(m_sockets.begin(), m_sockets.end(),
                       [socket](const CSmartPointer<MessagingSocketIntf>& entry) {
                           return entry.Get() == socket;
                       });
}

bool CSocketIOThread::AddSocket(MessagingSocketIntf* socket)
{
    {
        CCriticalSectionProtectScope guard(&m_socketsCS);
        // Checked under the same lock with which GiveUp clears m_serving and empties the list, so
        // no socket joins a list that has already been dropped.
        if (!socket || !m_serving || m_sockets.size() >= static_cast<size_t>(MAX_SOCKETS))
            return false;
        m_sockets.emplace_back(socket);
        // A paused socket's resumption rebuilds the wait list, which looks at
        // every socket's bounds again.
        socket->SetReadResumeEvent(&m_socketsChanged);
    }
    // Woken under the lock, the thread would first wait for it.
    m_socketsChanged.Set();
    return true;
}

bool CSocketIOThread::RemoveSocket(MessagingSocketIntf* socket)
{
    // Keeps the socket alive through the erase, which may drop the list's last reference, and
    // through OnClosed.
    CSmartPointer<MessagingSocketIntf> held(socket);
    bool found = false;
    {
        CCriticalSectionProtectScope guard(&m_socketsCS);
        auto it = std::find_if(m_sockets.begin(), m_sockets.end(),
                               [socket](const CSmartPointer<MessagingSocketIntf>& entry) {
                                   return entry.Get() == socket;
                               });
        // Only the call that finds the socket reports it, so OnClosed runs once even when removal
        // is asked for twice.
        if (it != m_sockets.end()) {
            found = true;
            // The queue lock is taken inside the sockets lock, following the lock order.
            RemoveSendQueueItemsForSocket(held);
            m_sockets.erase(it);
        }
    }
    if (found) {
        m_socketsChanged.Set();
        held->OnClosed();
    }
    return found;
}

void CSocketIOThread::RemoveSendQueueItemsForSocket(CSmartPointer<MessagingSocketIntf>& socket)
{
    // Declared before the guard, so the removed items and the references they hold are released
    // after the queue lock is left.
    std::deque<CSendQueueItem> removed;
    CCriticalSectionProtectScope guard(&m_sendQueueCS);
    // Keeps the other items in order and moves this socket's items to the tail. For example, queue
    // A B A C for socket A becomes B C A A, and the two tail items are cut.
    auto keep = std::stable_partition(m_sendQueue.begin(), m_sendQueue.end(),
                                      [&socket](const CSendQueueItem& item) {
                                          return item.GetSocket() != socket.Get();
                                      });
    removed.assign(keep, m_sendQueue.end());
    m_sendQueue.erase(keep, m_sendQueue.end());
}

bool CSocketIOThread::IsContained(MessagingSocketIntf* socket)
{
    CCriticalSectionProtectScope guard(&m_socketsCS);
    return IsSocketInList(socket);
}

int CSocketIOThread::GetNumberOfSockets()
{
    CCriticalSectionProtectScope guard(&m_socketsCS);
    return static_cast<int>(m_sockets.size());
}

bool CSocketIOThread::IsServing() const
{
    return m_serving;
}

bool CSocketIOThread::IsCurrentThread() const
{
    return tl_currentThread == this;
}

void CSocketIOThread::OnSendMessage(MessagingSocketIntf* socket, MessageIntf* message)
{
    if (!socket || !message || !m_serving)
        return;
    CSmartPointer<MessageBufferIntf> buffer;
    // The buffer is filled on the caller's thread; a message that yields no buffer is dropped.
    message->Serialize(&buffer);
    // When Send returns true, the socket holds output for the I/O thread to write.
    if (buffer.Get() && socket->Send(buffer.Get()))
        NoteOutput(socket);
}

void CSocketIOThread::OnReleaseOutput(MessagingSocketIntf* socket)
{
    if (socket && m_serving && socket->ReleaseOutput())
        NoteOutput(socket);
}

void CSocketIOThread::NoteOutput(MessagingSocketIntf* socket)
{
    {
        CCriticalSectionProtectScope guard(&m_sendQueueCS);
        // The item carries no buffer: the thread writes what the socket already holds.
        m_sendQueue.emplace_back(socket, nullptr);
    }
    // After the lock: the woken thread takes it next.
    m_sendQueueEvent.Set();
}

bool CSocketIOThread::Drain(unsigned long timeout)
{
    // The flag is never cleared, so every later pass of the loop checks whether output remains.
    m_drainRequested = true;
    m_sendQueueEvent.Set(); // wakes the thread so that it looks
    tagLINUX_EVENT_HANDLE* handles[1] = {m_drained.GetNativeEvent()};
    // True only when m_drained, the sole handle, is signalled; a time-out or a wait error gives
    // false. Run also sets it when it ends.
    return CThreadBase::WaitForEvents(handles, 1, timeout) == 0;
}

void CSocketIOThread::CheckDrained(const SocketList& copy)
{
    {
        CCriticalSectionProtectScope guard(&m_sendQueueCS);
        // Queued items mean the thread still has output to write.
        if (!m_sendQueue.empty())
            return;
    }
    // A socket in the loop's copy with pending output also keeps the drain open.
    for (const CSmartPointer<MessagingSocketIntf>& socket : copy) {
        if (socket.Get() && socket->HasPendingOutput())
            return;
    }
    m_drained.Set();
}

void CSocketIOThread::RebuildWaitList(SocketList* copy, std::vector<tagLINUX_EVENT_HANDLE*>* handles)
{
    CCriticalSectionProtectScope guard(&m_socketsCS);
    *copy = m_sockets;
    // Drops the old socket handles and keeps the three event handles.
    handles->resize(kFirstSocketHandle);
    // Reset under the lock before the copy is taken: a socket added afterwards takes the lock
    // later and sets the event again, so no change is lost.
    m_socketsChanged.Reset();
    for (const CSmartPointer<MessagingSocketIntf>& socket : *copy) {
        // Each socket recomputes its poll interest before its handle joins the list.
        socket->UpdateInterest();
        tagLINUX_EVENT_HANDLE* handle = socket->GetSocketEvent()->GetNativeEvent();
        // What was read before the socket came here is read first, whether
        // or not more arrives.
        if (socket->HasPrefetchedInput())
            handle->pending |= POLLIN;
        // Pushed in list order, so handle index i + 3 matches copy[i].
        handles->push_back(handle);
    }
}

void CSocketIOThread::SendQueuedMessages()
{
    std::deque<CSendQueueItem> items;
    {
        CCriticalSectionProtectScope queueGuard(&m_sendQueueCS);
        items.swap(m_sendQueue);
        // Reset while the queue lock is held and after the swap, so a NoteOutput that follows sets
        // it again for the next pass.
        m_sendQueueEvent.Reset();
    }
    // Sockets that fail are removed once the lock is left: OnClosed may drop
    // the last reference of a connected object, whose destructor may need the
    // manager's lock, which ranks above it.
    SocketList failed;
    {
        CCriticalSectionProtectScope socketsGuard(&m_socketsCS);
        for (const CSendQueueItem& item : items) {
            CSmartPointer<MessagingSocketIntf> socket;
            CSmartPointer<MessageBufferIntf> buffer;
            item.GetItemData(&socket, &buffer);
            // Once a socket has failed in this pass, its remaining items are skipped.
            const bool hasFailed = std::any_of(failed.begin(), failed.end(),
                                               [&socket](const CSmartPointer<MessagingSocketIntf>& entry) {
                                                   return entry.Get() == socket.Get();
                                               });
            // Items whose socket was removed after they were queued, or is no longer attached, are
            // dropped.
            if (hasFailed || !IsSocketInList(socket.Get()) || !socket->IsAttached())
                continue;
            try {
                // Items queued by NoteOutput carry a null buffer, so only the socket's held output
                // is written.
                socket->SendMoreData(buffer.Get());
                socket->UpdateInterest();
            } catch (CExceptionBase& e) {
                e.PrintDebugTrace();
                failed.push_back(socket);
            }
        }
    }
    // The items and their references are released before RemoveSocket, outside both locks.
    items.clear();
    for (const CSmartPointer<MessagingSocketIntf>& socket : failed)
        RemoveSocket(socket.Get());
}

void CSocketIOThread::ServeSocket(const CSmartPointer<MessagingSocketIntf>& socket)
{
    CSocketEvent* event = socket->GetSocketEvent();
    const unsigned char mask = event->GetEventMask();
    // An error or hang-up ends the connection without reading what may remain.
    if (mask & (CSocketEvent::ERROR_EVENT | CSocketEvent::CLOSE_EVENT)) {
        RemoveSocket(socket.Get());
        return;
    }
    try {
        // Within one wake-up, reading comes before writing.
        if (mask & CSocketEvent::READ_EVENT)
            socket->ReadMoreData();
        if (mask & CSocketEvent::WRITE_EVENT)
            socket->SendMoreData(nullptr);
    } catch (CExceptionBase& e) {
        e.PrintDebugTrace();
        RemoveSocket(socket.Get());
        return;
    }
    // Interest is recomputed because reading and writing change what the socket waits for.
    socket->UpdateInterest();
}

unsigned long CSocketIOThread::EndStalledFrames(const SocketList& copy)
{
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(CConnectionManager::GetConnectionTimeout());
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    SocketList stalled;
    for (const CSmartPointer<MessagingSocketIntf>& socket : copy) {
        const Clock::time_point since = socket->FrameStalledSince();
        // max() marks a socket with no unfinished frame.
        if (since == Clock::time_point::max())
            continue;
        // With a 30000 ms limit, a frame stalled 31000 ms on an attached socket with no unread
        // bytes is ended. One stalled 12000 ms sets next 18000 ms ahead.
        if (now - since >= limit && socket->IsAttached() && !HasUnreadBytes(socket.Get()))
            stalled.push_back(socket);
        else
            next = std::min(next, since + limit);
    }
    // Removed after the scan, so the copy is not changed while it is walked.
    for (const CSmartPointer<MessagingSocketIntf>& socket : stalled) {
        LogError("CSocketIOThread: An incoming frame made no progress for %lu ms; closing its connection.",
                 static_cast<unsigned long>(limit.count()));
        RemoveSocket(socket.Get());
    }
    if (next == Clock::time_point::max())
        return kNoTimeLimit;
    // Rounded up, so that the wait never ends just short of the deadline; a
    // deadline already past (a frame whose bytes wait unread) waits not at all.
    const Clock::duration wait = std::max(next - now, Clock::duration::zero());
    // For example, 1.2 ms left gives a 2 ms wait.
    return static_cast<unsigned long>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void CSocketIOThread::GiveUp()
{
    SocketList sockets;
    {
        CCriticalSectionProtectScope socketsGuard(&m_socketsCS);
        // m_serving and the list change under one lock, matching the check in AddSocket.
        m_serving = false;
        sockets.swap(m_sockets);
        std::deque<CSendQueueItem> dropped;
        {
            // Taken inside the sockets lock, following the lock order.
            CCriticalSectionProtectScope queueGuard(&m_sendQueueCS);
            dropped.swap(m_sendQueue);
        }
    }
    // Each socket is reported once, outside the locks.
    for (const CSmartPointer<MessagingSocketIntf>& socket : sockets)
        socket->OnClosed();
}

void CSocketIOThread::Run()
{
    tl_currentThread = this;
    SocketList copy;
    // The index order fixes what a result means: 0 stop, 1 sockets changed, 2 send queue.
    std::vector<tagLINUX_EVENT_HANDLE*> handles = {
        StopEvent().GetNativeEvent(), m_socketsChanged.GetNativeEvent(),
        m_sendQueueEvent.GetNativeEvent()};
    int waitErrors = 0;
    bool failed = false;
    for (;;) {
        // Checked before each wait, so the wake-up that Drain sends is answered on the next pass.
        if (m_drainRequested)
            CheckDrained(copy);
        const unsigned long timeout = EndStalledFrames(copy);
        const int result = CThreadBase::WaitForEvents(handles.data(), handles.size(), timeout);
        // Going round again lets EndStalledFrames end the frames now due and compute the next
        // time-out.
        if (result == CThreadBase::WAIT_TIMED_OUT && timeout != kNoTimeLimit)
            continue; // a stalled frame's time is up
        if (result < 0) {
            LogError("CSocketIOThread::Run(): Timed out or an error occured in "
                     "CThreadBase::WaitForEvents (error %d).  Stopping thread.",
                     result);
        } else if (result > kLastHandle || static_cast<size_t>(result) >= handles.size()) {
            LogError("CSocketIOThread::Run(): Event number out of range (event %d).  "
                     "Stopping thread.\n",
                     result);
        } else if (result == 0) {
            // The stop event ends the loop without giving up: the sockets stay in the list for the
            // destructor to report.
            break;
        } else {
            if (result == 1)
                RebuildWaitList(&copy, &handles);
            else if (result == 2)
                SendQueuedMessages();
            else
                ServeSocket(copy[static_cast<size_t>(result - kFirstSocketHandle)]);
            continue;
        }
        if (++waitErrors >= kMaxWaitErrors) {
            failed = true;
            break;
        }
    }
    // The loop's references are released before any socket is reported closed.
    copy.clear();
    if (failed)
        GiveUp();
    m_drained.Set(); // nothing more will be written
    tl_currentThread = nullptr;
}
