/*
 * Keeps one connection end's socket and its two queue pointers under one recursive lock, so
 * attaching, detaching and sending always see a matching set. SetConnectionState swaps the set in
 * under the lock and then calls OnConnected or OnDisconnected outside it. The send methods forward
 * to the outgoing queue only while a socket and that queue are both set. TransmitBlockingMessage
 * registers the request with the incoming queue, sends it, then waits for the answer with the lock
 * released.
 */
#include "messaging/ConnectedObject.h"

#include "messaging/IncomingMessageQueue.h"
#include "messaging/MessageBase.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessagingSocket.h"
#include "messaging/SocketIOThread.h"

CConnectedObjectBase::CConnectedObjectBase()
    : m_outgoing(nullptr), m_incoming(nullptr)
{
}

CConnectedObjectBase::~CConnectedObjectBase() = default;

void CConnectedObjectBase::SetConnectionState(COutgoingMessageQueueIntf* out,
                                              CIncomingMessageQueueIntf* in,
                                              MessagingSocketIntf* socket)
{
    // The old socket reference is moved out here so that it is released after the lock is left,
    // not while the lock is held.
    CSmartPointer<MessagingSocketIntf> previous;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        previous = m_socket;
        m_socket = socket;
        m_outgoing = out;
        m_incoming = in;
    }
    previous = nullptr;
    if (socket)
        OnConnected();
    else
        OnDisconnected();
}

bool CConnectedObjectBase::IsConnected()
{
    CCriticalSectionProtectScope guard(&m_cs);
    // A socket with a null queue still counts as not connected.
    return m_socket.Get() && m_outgoing && m_incoming;
}

void CConnectedObjectBase::GetSocket(CSmartPointer<MessagingSocketIntf>* out)
{
    CCriticalSectionProtectScope guard(&m_cs);
    *out = m_socket;
}

void CConnectedObjectBase::TransmitMessage(MessageIntf* message)
{
    CCriticalSectionProtectScope guard(&m_cs);
    if (m_socket.Get() && m_outgoing)
        m_outgoing->OnSendMessage(m_socket.Get(), message);
}

void CConnectedObjectBase::ReleaseOutput()
{
    CCriticalSectionProtectScope guard(&m_cs);
    if (m_socket.Get() && m_outgoing)
        m_outgoing->OnReleaseOutput(m_socket.Get());
}

void CConnectedObjectBase::TransmitBlockingMessage(MessageIntf* request,
                                                   CSmartPointer<MessageBufferIntf>* response,
                                                   unsigned long timeout)
{
    // Only requests typed as blocking and built on CBlockingRequestMessageBase can wait; any other
    // request returns with *response untouched.
    if (!request || request->GetMessageType() != CMessageConstants::MESSAGE_TYPE_BLOCKING_REQUEST)
        return;
    auto* blocking = dynamic_cast<CBlockingRequestMessageBase*>(request);
    if (!blocking)
        return;
    CIncomingMessageQueueIntf* incoming = nullptr;
    {
        // The request is monitored before it goes out, so that no answer can
        // arrive before the queue knows of it.
        CCriticalSectionProtectScope guard(&m_cs);
        incoming = m_incoming;
        if (!incoming)
            return;
        incoming->MonitorBlockingRequest(request);
        // TransmitMessage takes m_cs again; the lock is recursive, so this nested take does not
        // deadlock.
        TransmitMessage(request);
    }
    blocking->GetResponse(response, timeout);
    // The queue outlives every connection (it is the manager's, destroyed last).
    incoming->ClearBlockingRequest(request);
}
