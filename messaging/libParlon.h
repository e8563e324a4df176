#ifndef NORVO_MESSAGING_LIBPARLON_H
#define NORVO_MESSAGING_LIBPARLON_H

// The suite's programs address each other as Windows programs do: by the
// class name of a program's main window (an endpoint id) and by message
// numbers registered under a name. This module turns those terms into the
// library's: endpoint ids, handshake texts and registered message numbers; the
// port registry in the settings store; the server side of an endpoint
// (IIPCServerInterface, CIPCServer) and its client side (CIPCClient).

#include "messaging/IPCObjects.h"

#include <array>
#include <cstdint>

// An endpoint id, never a pointer: the 1-based row of a window-class name in
// g_classNameArrayIPC. Lookups never give 0.
typedef uint32_t HWND;

// Bytes of a handshake text: 15 ASCII digits and a NUL.
constexpr int IPC_HANDSHAKE_LENGTH = 16;

// The 35 window-class names; row n - 1 is endpoint id n. The order is part of
// the protocol: every program of the suite derives the same ids from it.
constexpr int IPC_CLASS_NAME_COUNT = 35;
extern const wchar_t* const g_classNameArrayIPC[IPC_CLASS_NAME_COUNT];

// The id of the first row equal to className (case-sensitive, in full); 1 for
// any other name, null included. Rows 1 and 26 are equal, so 26 is never given.
HWND FindWindowClassID(const wchar_t* className);
HWND FindWindow(const wchar_t* className);

// 0xC000 + (sum of code x 1-based position, wrapping at 32 bits) % 0x3FFF, so
// 0xC000 to 0xFFFE; 0 for a null name. Both peers compute it from the name.
unsigned int RegisterIPCMessage(const wchar_t* name);

// Writes IPC_HANDSHAKE_LENGTH bytes: the id as 15 zero-padded decimal digits
// and a NUL.
void ConvertHWNDToHandshake(HWND id, unsigned char* out);

typedef std::array<unsigned char, IPC_HANDSHAKE_LENGTH> CIPCHandshakeText;

// Port registry: one integer per server under key "libParlon" of the per-user
// settings of application "IPCServerPort", organisation "NORVO Technologies";
// the value name is the handshake's 15 digits. 0, or no entry, means that the
// endpoint's program is not running. Each access holds the settings store's
// names lock throughout, so any thread may call these.
void WriteServerPortToPreference(const unsigned char* handshake, unsigned short port);
// 0 when there is no entry, and for a null handshake.
unsigned short GetServerPortToPreference(const unsigned char* handshake);

class CIPCEndpointGate;
class CIPCEndpointServer;

// Makes the object that derives from it the messaging server of an endpoint.
// The constructor registers the server (an ephemeral port on 127.0.0.1), runs
// the discovery lookup of its own port (up to 4.5 s) and records the port it
// bound in the registry. When the registration fails (no port can be bound,
// the server table is full) the object carries on without an endpoint:
// IsRegistered() is false and nothing is recorded.
//
// The sink calls (OnIPCMessageReceived) run on the incoming-message queue
// thread, and only between ReadyForIPCMessages() and EndIPCServer(): messages
// that arrive before the deriving class has finished its construction are
// held and then delivered once, in arrival order.
class IIPCServerInterface : public IIPCEventInterface, public CServerBase
{
public:
    explicit IIPCServerInterface(HWND id);
    // Runs EndIPCServer() when the deriving class has not.
    ~IIPCServerInterface() override;

    IIPCServerInterface(const IIPCServerInterface&) = delete;
    IIPCServerInterface& operator=(const IIPCServerInterface&) = delete;

    bool IsRegistered() const;
    using CServerBase::GetHandshakeString;

    // A stub whose sink is this endpoint; the registration id is not used.
    void OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out) override;

protected:
    // Writes the handshake text of id into the endpoint's own copy and returns
    // that copy. The constructor makes its text so.
    const unsigned char* GetHandshakeString(HWND id);

    // Call as the last step of the deriving class's constructor, on the owner's
    // thread. Held messages are delivered on the queue thread, later ones as
    // they arrive.
    void ReadyForIPCMessages();
    // Call as the first step of the deriving class's destructor: unregisters
    // the server and disconnects its stubs. When it returns, no sink call is
    // running and none will start. Further calls do nothing.
    void EndIPCServer();
    // Messages that arrived and wait for ReadyForIPCMessages().
    int HeldIPCMessageCount() const;

private:
    void CreateIPCServer();

    CIPCHandshakeText m_handshake;
    CSmartPointer<CIPCEndpointGate> m_gate;
    CIPCEndpointServer* m_server; // owned; null when not registered
};

// The server of an endpoint for a separate sink (not owned), which must exist
// for the holder's whole life. Registration failures leave IsRegistered()
// false and record nothing.
class CIPCServer
{
public:
    CIPCServer(HWND id, IIPCEventInterface* sink);
    CIPCServer(const unsigned char* handshake, IIPCEventInterface* sink);
    // Unregisters the server and disconnects its stubs.
    ~CIPCServer();

    CIPCServer(const CIPCServer&) = delete;
    CIPCServer& operator=(const CIPCServer&) = delete;

    bool IsRegistered() const { return m_server != nullptr; }

private:
    void CreateIPCServer();

    CIPCHandshakeText m_handshake;
    IIPCEventInterface* m_sink;
    CIPC_Server* m_server; // owned
};

// The client side of an endpoint. Every call blocks its thread for a connect
// and up to 10 s for the server's handshake. Every post opens a connection of
// its own, which the sending side never closes. A failed connection, or a
// server that answers with another handshake text, records 0 for the endpoint.
class CIPCClient
{
public:
    CIPCClient() = delete;

    // A connected client in *out, or false (and *out null) when the recorded
    // port is 0 or missing (nothing is attempted) or the connection failed.
    // A first message goes out in one write with the registration.
    static bool CreateIPCClient(const unsigned char* handshake, CSmartPointer<ConnectedObjectIntf>* out,
                                MessageIntf* firstMessage = nullptr);

    // True once the message is handed to a new connection; whether it
    // reaches the peer is not reported.
    static bool PostMessage(const unsigned char* handshake, unsigned int msg, int* params, int count);
    static bool PostMessage(HWND id, unsigned int msg, int* params, int count);

    // True when the server acknowledged the request within timeout ms.
    static bool SendMessage(const unsigned char* handshake, unsigned int msg, int* params, int count,
                            unsigned long timeout);
    static bool SendMessage(HWND id, unsigned int msg, int* params, int count);
    static bool SendMessageTimeout(HWND id, unsigned int msg, unsigned long timeout, int* params,
                                   int count, unsigned int flags);
};

#endif // NORVO_MESSAGING_LIBPARLON_H
