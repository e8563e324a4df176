#ifndef NORVO_MESSAGING_IPCOBJECTS_H
#define NORVO_MESSAGING_IPCOBJECTS_H

#include "messaging/ConnectedObject.h"
#include "messaging/ServerListeningThread.h"

#include <vector>

// The sink of an endpoint's incoming messages. Both calls run on the
// incoming-message queue thread, one message at a time, in arrival order.
class IIPCEventInterface
{
public:
    virtual ~IIPCEventInterface() = default;
    virtual void OnIPCMessageReceived(unsigned int msg) { (void)msg; }
    // params belongs to the caller and lives only during the call.
    virtual void OnIPCMessageReceived(unsigned int msg, int* params, int count)
    {
        (void)msg;
        (void)params;
        (void)count;
    }
};

// The client end of one post: registers itself once connected, then only
// transmits; whatever its server sends is ignored.
class CIPC_Client : public CConnectedObjectBase
{
public:
    static void Create(CSmartPointer<ConnectedObjectIntf>* out);

    void OnMessageReceived(MessageBufferIntf* buffer) override;
    // Runs inside AddConnection: the registration is the first frame written.
    void OnConnected() override;
    void OnDisconnected() override;

protected:
    CIPC_Client() = default;
    // Detaches from connManager_G when still connected.
    ~CIPC_Client() override;
};

// The server's end of one accepted connection: hands every 0x400 and 0x401
// message to the sink and acknowledges each 0x401. It delivers only while
// connected, and a disconnection waits for a delivery in progress, so once
// RemoveConnection has returned the sink is not, and will not be, called.
class CIPC_ClientStub : public CConnectedObjectBase
{
public:
    static void Create(CSmartPointer<ConnectedObjectIntf>* out, IIPCEventInterface* sink);

    void OnMessageReceived(MessageBufferIntf* buffer) override;
    void OnDisconnected() override;

    void ProcessMessage(MessageBufferIntf* buffer);
    void ProcessACKRequestMessage(MessageBufferIntf* buffer);

protected:
    explicit CIPC_ClientStub(IIPCEventInterface* sink);
    ~CIPC_ClientStub() override = default;

private:
    IIPCEventInterface* m_sink;
    CSCriticalSection m_deliveryCS;
};

// The stubs a server has handed out, kept so its teardown can disconnect
// them. Added to on the listening thread while the owner may be tearing down.
class CIPCStubList
{
public:
    CIPCStubList() = default;
    CIPCStubList(const CIPCStubList&) = delete;
    CIPCStubList& operator=(const CIPCStubList&) = delete;

    // On the listening thread; drops the listed stubs no longer connected.
    void Add(const CSmartPointer<ConnectedObjectIntf>& stub);
    // After the server is unregistered: disconnects every listed stub, outside
    // the list's lock, since a disconnection waits for a delivery in progress.
    void DisconnectAll();

private:
    CSCriticalSection m_cs;
    std::vector<CSmartPointer<ConnectedObjectIntf>> m_stubs;
};

// A server whose stubs deliver to a given sink; registered with connManager_G
// from the end of its constructor to the start of its destructor.
//
// The listening thread calls a registered server at any time, so a server is
// registered only while it is whole. A class deriving from CIPC_Server builds
// it with DeferStart, calls StartIPCServer() as the last step of its own
// constructor and EndIPCServer() as the first step of its destructor: the
// public constructor and the destructor would register it before, and
// unregister it after, the deriving part exists.
class CIPC_Server : public CServerBase
{
public:
    static constexpr const char* LOCAL_HOST_STRING = "127.0.0.1";

    struct DeferStart_t
    {
        explicit DeferStart_t() = default;
    };
    static constexpr DeferStart_t DeferStart{};

    // The sink is stored before the registration, so a client accepted at
    // once finds it. Registration failures leave the constructor as exceptions.
    CIPC_Server(const unsigned char* handshake, IIPCEventInterface* sink);
    // Runs EndIPCServer().
    ~CIPC_Server() override;

    // On the listening thread.
    void OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out) override;

protected:
    // Registers nothing until StartIPCServer().
    CIPC_Server(const unsigned char* handshake, IIPCEventInterface* sink, DeferStart_t);

    // On the owner's thread. Registers the server; failures leave as
    // exceptions. Does nothing while registered.
    void StartIPCServer();
    // On the owner's thread. Unregisters the server, then disconnects every
    // stub: when it returns, the listening thread is not in, and will not
    // enter, a call of this server, and no sink call runs. Does nothing while
    // not registered.
    void EndIPCServer();

private:
    IIPCEventInterface* m_sink;
    CIPCStubList m_stubs;
    bool m_registered; // the owner's thread alone
};

#endif
