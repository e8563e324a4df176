#include "messaging/IncomingMessageQueue.h"

#include "messaging/ConnectedObject.h"
#include "messaging/ConnectionManager.h"
#include "messaging/Exceptions.h"
#include "messaging/MessageBase.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessageUtils.h"
#include "messaging/MessagingSocket.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// A wait that keeps failing ends the thread after this many failures, as the
// I/O threads do; one transient failure does not.
constexpr int kMaxWaitErrors = 5;

class CIncomingDataEvent : public CMsgQueueEventIntf
{
public:
    CIncomingDataEvent(ConnectedObjectIntf* object, MessageBufferIntf* buffer, CIncomingMessageQueueIntf* queue,
                       MessagingSocketIntf* source)
        : m_object(object), m_buffer(buffer), m_queue(queue), m_source(source),
          m_size(buffer->GetBufferSize())
    {
    }

    // Processed or dropped at shutdown, the message no longer counts against
    // its connection's bound.
    ~CIncomingDataEvent() override
    {
        if (m_source.Get())
            m_source->OnMessageDelivered(m_size);
    }

    void Process() override
    {
        if (!m_queue->DeliverResponse(m_buffer.Get()))
            m_object->OnMessageReceived(m_buffer.Get());
    }

private:
    CSmartPointer<ConnectedObjectIntf> m_object;
    CSmartPointer<MessageBufferIntf> m_buffer;
    CIncomingMessageQueueIntf* m_queue;
    CSmartPointer<MessagingSocketIntf> m_source;
    unsigned long m_size;
};

class CConnectionClosedEvent : public CMsgQueueEventIntf
{
public:
    CConnectionClosedEvent(CConnectionManager* manager, ConnectedObjectIntf* object)
        : m_manager(manager), m_object(object)
    {
    }

    void Process() override
    {
        if (m_manager)
            m_manager->RemoveConnection(m_object.Get());
    }

private:
    CConnectionManager* m_manager;
    CSmartPointer<ConnectedObjectIntf> m_object;
};

bool IsBlockingRequest(MessageIntf* request)
{
    return request && request->GetMessageType() == CMessageConstants::MESSAGE_TYPE_BLOCKING_REQUEST;
}

} // namespace

CIncomingMessageQueue::CIncomingMessageQueue(CConnectionManager* manager)
    : m_manager(manager), m_notEmpty(false)
{
}

CIncomingMessageQueue::~CIncomingMessageQueue()
{
    Stop();
    Join();
    std::deque<CMsgQueueEventIntf*> dropped;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        dropped.swap(m_events);
    }
    // Deleted outside the lock: releasing the last reference of an object may
    // run a destructor that posts again.
    for (CMsgQueueEventIntf* event : dropped)
        delete event;
    CCriticalSectionProtectScope guard(&m_pendingCS);
    m_pending.clear();
}

void CIncomingMessageQueueIntf::OnReceivedMessageFrom(MessagingSocketIntf* source,
                                                      ConnectedObjectIntf* object,
                                                      MessageBufferIntf* buffer)
{
    OnReceivedMessage(object, buffer);
    if (source && buffer)
        source->OnMessageDelivered(buffer->GetBufferSize());
}

void CIncomingMessageQueue::OnReceivedMessage(ConnectedObjectIntf* object, MessageBufferIntf* buffer)
{
    OnReceivedMessageFrom(nullptr, object, buffer);
}

void CIncomingMessageQueue::OnReceivedMessageFrom(MessagingSocketIntf* source, ConnectedObjectIntf* object,
                                                  MessageBufferIntf* buffer)
{
    if (object && buffer) {
        Post(new CIncomingDataEvent(object, buffer, this, source));
    } else if (source && buffer) {
        source->OnMessageDelivered(buffer->GetBufferSize());
    }
}

void CIncomingMessageQueue::OnDisconnected(ConnectedObjectIntf* object)
{
    if (object)
        Post(new CConnectionClosedEvent(m_manager, object));
}

bool CIncomingMessageQueueIntf::DeliverResponse(MessageBufferIntf*)
{
    return false;
}

void CIncomingMessageQueue::MonitorBlockingRequest(MessageIntf* request)
{
    if (!IsBlockingRequest(request))
        return;
    CCriticalSectionProtectScope guard(&m_pendingCS);
    m_pending.emplace_back(request);
}

void CIncomingMessageQueue::ClearBlockingRequest(MessageIntf* request)
{
    if (!IsBlockingRequest(request))
        return;
    CSmartPointer<MessageIntf> cleared;
    CCriticalSectionProtectScope guard(&m_pendingCS);
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [request](const CSmartPointer<MessageIntf>& entry) { return entry.Get() == request; });
    if (it != m_pending.end()) {
        cleared = *it; // released after the lock: the last reference may be this one
        m_pending.erase(it);
    }
}

bool CIncomingMessageQueue::DeliverResponse(MessageBufferIntf* buffer)
{
    const unsigned long blockingId = CMessageUtils::DecodeBlockingID(buffer);
    if (blockingId == 0)
        return false;
    const int id = CMessageUtils::DecodeMessageID(buffer);
    // Every matching request hears of it; an answer nobody waits for is
    // dropped. The requests are woken after the lock is left: the first thing
    // a woken caller does is clear its request, under the same lock.
    std::vector<CSmartPointer<MessageIntf>> answered;
    {
        CCriticalSectionProtectScope guard(&m_pendingCS);
        for (const CSmartPointer<MessageIntf>& entry : m_pending) {
            auto* request = dynamic_cast<CBlockingRequestMessageBase*>(entry.Get());
            if (request && request->GetBlockingID() == blockingId && request->GetResponseID() == id)
                answered.push_back(entry);
        }
    }
    for (const CSmartPointer<MessageIntf>& entry : answered)
        dynamic_cast<CBlockingRequestMessageBase*>(entry.Get())->SetResponse(buffer);
    return true;
}

void CIncomingMessageQueue::Post(CMsgQueueEventIntf* event)
{
    {
        CCriticalSectionProtectScope guard(&m_cs);
        m_events.push_back(event);
    }
    // After the lock, which the woken thread takes next. A thread that finds
    // the list empty first resets the event under the lock, so this Set, made
    // after the push, cannot be lost.
    m_notEmpty.Set();
}

CMsgQueueEventIntf* CIncomingMessageQueue::TakeFront()
{
    CCriticalSectionProtectScope guard(&m_cs);
    if (m_events.empty()) {
        m_notEmpty.Reset();
        return nullptr;
    }
    CMsgQueueEventIntf* event = m_events.front();
    m_events.pop_front();
    return event;
}

void CIncomingMessageQueue::Run()
{
    int waitErrors = 0;
    for (;;) {
        tagLINUX_EVENT_HANDLE* handles[2] = {StopEvent().GetNativeEvent(), m_notEmpty.GetNativeEvent()};
        const int result = CThreadBase::WaitForEvents(handles, 2, 0xFFFFFFFF);
        if (result == 0)
            return;
        if (result != 1) {
            if (++waitErrors >= kMaxWaitErrors)
                return;
            continue;
        }
        // Shutdown may begin between two events: no handler runs after it.
        while (!StopEvent().IsSet()) {
            CMsgQueueEventIntf* event = TakeFront();
            if (!event)
                break;
            try {
                event->Process();
            } catch (CExceptionBase& e) {
                e.PrintDebugTrace();
            } catch (const std::exception&) {
                // A handler's fault must not end every connection's delivery.
            }
            delete event;
        }
    }
}
