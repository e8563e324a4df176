#include "messaging/IPCObjects.h"

#include "messaging/ConnectionManager.h"
#include "messaging/IPCMessages.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessageUtils.h"

#include <algorithm>

void CIPC_Client::Create(CSmartPointer<ConnectedObjectIntf>* out)
{
    *out = new CIPC_Client();
}

CIPC_Client::~CIPC_Client()
{
    // The count is already 0 here: RemoveConnection takes no reference.
    if (IsConnected())
        connManager_G.RemoveConnection(this);
}

void CIPC_Client::OnMessageReceived(MessageBufferIntf* buffer)
{
    (void)buffer;
}

void CIPC_Client::OnConnected()
{
    CSmartPointer<MessageIntf> registration;
    CRegistrationMessage::Create(&registration, 1);
    TransmitMessage(registration);
}

void CIPC_Client::OnDisconnected()
{
}

void CIPC_ClientStub::Create(CSmartPointer<ConnectedObjectIntf>* out, IIPCEventInterface* sink)
{
    *out = new CIPC_ClientStub(sink);
}

CIPC_ClientStub::CIPC_ClientStub(IIPCEventInterface* sink)
    : m_sink(sink)
{
}

void CIPC_ClientStub::OnMessageReceived(MessageBufferIntf* buffer)
{
    CCriticalSectionProtectScope guard(&m_deliveryCS);
    if (!m_sink || !IsConnected())
        return; // frames still queued for a disconnected stub are dropped
    switch (CMessageUtils::DecodeMessageID(buffer)) {
    case CIPCMessageConstants::IPC_MESSAGE_ID:
        ProcessMessage(buffer);
        break;
    case CIPCMessageConstants::IPC_ACK_REQUEST_MESSAGE_ID:
        ProcessACKRequestMessage(buffer);
        break;
    default:
        break;
    }
}

void CIPC_ClientStub::OnDisconnected()
{
    // Waits for a delivery in progress on the queue thread (the lock is
    // recursive, so a sink that disconnects its own stub does not wait).
    CCriticalSectionProtectScope guard(&m_deliveryCS);
}

void CIPC_ClientStub::ProcessMessage(MessageBufferIntf* buffer)
{
    CSmartPointer<MessageIntf> message;
    CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, 0, nullptr, 0);
    if (!message->Deserialize(buffer))
        return;
    auto* ipc = static_cast<CIPCMessage*>(message.Get());
    if (ipc->GetCount() <= 0)
        m_sink->OnIPCMessageReceived(ipc->GetMsg());
    else
        m_sink->OnIPCMessageReceived(ipc->GetMsg(), ipc->GetParams(), ipc->GetCount());
}

void CIPC_ClientStub::ProcessACKRequestMessage(MessageBufferIntf* buffer)
{
    CSmartPointer<MessageIntf> message;
    CIPCACKRequestMessage::Create(&message, CIPCMessageConstants::IPC_ACK_REQUEST_MESSAGE_ID, 0, 0,
                                  nullptr, 0);
    if (!message->Deserialize(buffer))
        return; // not answered: the requester runs into its time-out
    auto* request = static_cast<CIPCACKRequestMessage*>(message.Get());
    // Unlike a posted message, only a count of exactly 0 takes the short form.
    if (request->GetCount() == 0)
        m_sink->OnIPCMessageReceived(request->GetMsg());
    else
        m_sink->OnIPCMessageReceived(request->GetMsg(), request->GetParams(), request->GetCount());

    CSmartPointer<MessageIntf> response;
    CIPCACKResponseMessage::Create(&response, CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID,
                                   request->GetBlockingID(), CIPCMessageConstants::IPC_ACK_VALUE);
    TransmitMessage(response);
}

void CIPCStubList::Add(const CSmartPointer<ConnectedObjectIntf>& stub)
{
    CCriticalSectionProtectScope guard(&m_cs);
    // The listening thread attaches one stub at a time, so every stub already
    // listed has been attached or refused: those not connected are done.
    m_stubs.erase(std::remove_if(m_stubs.begin(), m_stubs.end(),
                                 [](const CSmartPointer<ConnectedObjectIntf>& listed) {
                                     return !listed->IsConnected();
                                 }),
                  m_stubs.end());
    m_stubs.push_back(stub);
}

void CIPCStubList::DisconnectAll()
{
    std::vector<CSmartPointer<ConnectedObjectIntf>> stubs;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        stubs.swap(m_stubs);
    }
    for (const CSmartPointer<ConnectedObjectIntf>& stub : stubs)
        connManager_G.RemoveConnection(stub);
}

CIPC_Server::CIPC_Server(const unsigned char* handshake, IIPCEventInterface* sink)
    : CIPC_Server(handshake, sink, DeferStart)
{
    StartIPCServer();
}

CIPC_Server::CIPC_Server(const unsigned char* handshake, IIPCEventInterface* sink, DeferStart_t)
    : CServerBase(handshake), m_sink(sink), m_registered(false)
{
}

CIPC_Server::~CIPC_Server()
{
    EndIPCServer();
}

void CIPC_Server::StartIPCServer()
{
    if (m_registered)
        return;
    connManager_G.RegisterServer(this, true, 0, LOCAL_HOST_STRING, true, true);
    m_registered = true;
}

void CIPC_Server::EndIPCServer()
{
    if (!m_registered)
        return;
    // Never under the stub lock: unregistering waits for an accept in
    // progress, which may be adding a stub.
    connManager_G.UnregisterServer(this);
    m_stubs.DisconnectAll();
    m_registered = false;
}

void CIPC_Server::OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out)
{
    (void)registrationId;
    CIPC_ClientStub::Create(out, m_sink);
    m_stubs.Add(*out);
}
