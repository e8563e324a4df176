#include "messaging/libParlon.h"

#include "messaging/ConnectionManager.h"
#include "messaging/Exceptions.h"
#include "messaging/IPCMessages.h"
#include "messaging/IncomingMessageQueue.h"
#include "messaging/MessageBuffer.h"
#include "messaging/ServerFinder.h"
#include "portability/CAtlString.h"
#include "portability/Preference.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

const wchar_t* const g_classNameArrayIPC[IPC_CLASS_NAME_COUNT] = {
    L"QWidget",
    L"QuilloUniqueClass",
    L"SnapshotUniqueClass",
    L"PrintCaptureUniqueClass",
    L"PrintCapture2UniqueClass",
    L"PrintCapture3UniqueClass",
    L"NORVOScreenKeyboard",
    L"CalibroUniqueClass",
    L"OcuvoTrackerUniqueClass",
    L"OcuvoViewUniqueClass",
    L"UpdateOcuvoFirmwareUniqueClass",
    L"OcuvoFlashWizardUniqueClass",
    L"PlugmateUniqueClass",
    L"HeedraUniqueClass",
    L"TandorUniqueClass",
    L"DisplayInstallerUniqueClass",
    L"NORVO_HTOOL_6",
    L"MarkerUniqueClass",
    L"NORVO_POINTER_WINDOW",
    L"NORVOBoardToolsUniqueClass",
    L"NORVOMeetingRecorder",
    L"SpotlightUniqueClass",
    L"ScreenBlindUniqueClass",
    L"MagnifierUniqueClass",
    L"CalculatorUniqueClass",
    L"QWidget",
    L"NORVO Video Player",
    L"HEEDRAPPTToolbarUniqueClass",
    L"NVLauncherMainDialog",
    L"KickpadUniqueClass",
    L"NORVOHelpButtonUniqueClass",
    L"HandheldHubClass",
    L"BoreloClass",
    L"PANEL50",
    L"NORVOEntravoUniqueClass",
};

HWND FindWindowClassID(const wchar_t* className)
{
    if (!className)
        return 1;
    const CAtlString name(className);
    for (int row = 0; row < IPC_CLASS_NAME_COUNT; ++row) {
        if (name.Compare(g_classNameArrayIPC[row]) == 0)
            return static_cast<HWND>(row + 1);
    }
    return 1;
}

HWND FindWindow(const wchar_t* className)
{
    return FindWindowClassID(className);
}

unsigned int RegisterIPCMessage(const wchar_t* name)
{
    if (!name)
        return 0;
    uint32_t sum = 0;
    uint32_t position = 1;
    for (const wchar_t* c = name; *c; ++c, ++position)
        sum += static_cast<uint32_t>(*c) * position;
    return 0xC000u + sum % 0x3FFFu;
}

void ConvertHWNDToHandshake(HWND id, unsigned char* out)
{
    uint32_t rest = id;
    for (int position = IPC_HANDSHAKE_LENGTH - 2; position >= 0; --position) {
        out[position] = static_cast<unsigned char>('0' + rest % 10);
        rest /= 10;
    }
    out[IPC_HANDSHAKE_LENGTH - 1] = 0;
}

namespace {

const char kLocalHost[] = "127.0.0.1";
const wchar_t kRegistryKey[] = L"libParlon";

CIPCHandshakeText CopyHandshake(const unsigned char* handshake)
{
    CIPCHandshakeText text{};
    if (handshake)
        std::memcpy(text.data(), handshake, text.size());
    return text;
}

// The digits of the handshake text, up to its NUL.
CAtlString RegistryValueName(const unsigned char* handshake)
{
    const char* digits = reinterpret_cast<const char*>(handshake);
    return CAtlString(digits, static_cast<int>(strnlen(digits, IPC_HANDSHAKE_LENGTH - 1)));
}

// The names lock is held for the whole access, so no other thread's settings
// call runs under these names, or these under another's.
class CRegistryNames
{
public:
    CRegistryNames() : m_scope(QStringLiteral("NORVO Technologies"), QStringLiteral("IPCServerPort")) {}

private:
    CSettingsNamesScope m_scope;
};

// Records the port the server bound. The discovery lookup still runs, but
// whoever answers first may be another user's or another display's program
// serving the same endpoint, or nobody: its answer is not what is recorded.
void RecordOwnPort(const unsigned char* handshake)
{
    const unsigned short bound = connManager_G.GetServerPort(handshake);
    (void)CServerFinder::FindServerPort(kLocalHost, handshake,
                                        CServerFinder::DEFAULT_SERVER_QUERY_TIMEOUT_IN_MILLIS);
    WriteServerPortToPreference(handshake, bound);
}

} // namespace

void WriteServerPortToPreference(const unsigned char* handshake, unsigned short port)
{
    if (!handshake)
        return;
    CRegistryNames names;
    WritePreferenceInt(1, kRegistryKey, RegistryValueName(handshake), port, NORVO_REGISTRY_DOMAIN);
}

unsigned short GetServerPortToPreference(const unsigned char* handshake)
{
    if (!handshake)
        return 0;
    CRegistryNames names;
    unsigned long error = 0;
    const int value = GetPreferenceInt(1, kRegistryKey, RegistryValueName(handshake), 0, &error,
                                       NORVO_REGISTRY_DOMAIN);
    return static_cast<unsigned short>(value & 0xFFFF);
}

// Between the stubs of an endpoint and its owner: holds what arrives until
// the owner is ready, then delivers on the queue thread; after Close nothing
// is delivered. It is also the connected object through which the held
// messages are handed to the queue thread.
//
// Invariants (under m_cs): nothing is delivered unless m_ready and not
// m_closed; while m_held is non-empty, arrivals queue behind it. Deliveries
// run under m_cs, so Close waits for one in progress.
class CIPCEndpointGate : public CConnectedObjectBase, public IIPCEventInterface
{
public:
    static void Create(CSmartPointer<CIPCEndpointGate>* out, IIPCEventInterface* owner)
    {
        *out = new CIPCEndpointGate(owner);
    }

    // On the listening thread, as a stub is attached: the queue that will run
    // its deliveries. Under the manager lock, so it takes no lock of its own.
    void NoteQueue(CIncomingMessageQueueIntf* queue) { m_queue.store(queue); }

    // On the owner's thread.
    void Ready()
    {
        bool held = false;
        {
            CCriticalSectionProtectScope guard(&m_cs);
            m_ready = true;
            held = !m_closed && !m_held.empty();
        }
        // Messages were held only by attached stubs, which noted the queue.
        CIncomingMessageQueueIntf* queue = m_queue.load();
        if (held && queue) {
            CSmartPointer<MessageBufferIntf> empty;
            CMessageBuffer::Create(&empty, 0, nullptr);
            queue->OnReceivedMessage(this, empty);
        }
    }

    void Close()
    {
        CCriticalSectionProtectScope guard(&m_cs);
        m_closed = true;
        m_held.clear();
    }

    int HeldCount()
    {
        CCriticalSectionProtectScope guard(&m_cs);
        return static_cast<int>(m_held.size());
    }

    // On the queue thread, from a stub.
    void OnIPCMessageReceived(unsigned int msg) override { Arrive(Held{msg, false, 0, {}}); }
    void OnIPCMessageReceived(unsigned int msg, int* params, int count) override
    {
        Held held{msg, true, count, {}};
        if (params && count > 0)
            held.params.assign(params, params + count);
        Arrive(std::move(held));
    }

    // On the queue thread: the hand-over posted by Ready.
    void OnMessageReceived(MessageBufferIntf* buffer) override
    {
        (void)buffer;
        CCriticalSectionProtectScope guard(&m_cs);
        DeliverHeld();
    }

protected:
    explicit CIPCEndpointGate(IIPCEventInterface* owner) : m_owner(owner) {}
    ~CIPCEndpointGate() override = default;

private:
    struct Held
    {
        unsigned int msg;
        bool withParams;
        int count;
        std::vector<int> params;
    };

    void Arrive(Held&& held)
    {
        CCriticalSectionProtectScope guard(&m_cs);
        if (m_closed)
            return;
        m_held.push_back(std::move(held));
        DeliverHeld();
    }

    // Under m_cs. A sink may end the endpoint from inside its call.
    void DeliverHeld()
    {
        while (m_ready && !m_closed && !m_held.empty()) {
            Held held = std::move(m_held.front());
            m_held.pop_front();
            if (!held.withParams)
                m_owner->OnIPCMessageReceived(held.msg);
            else
                m_owner->OnIPCMessageReceived(held.msg, held.params.empty() ? nullptr : held.params.data(),
                                              held.count);
        }
    }

    CSCriticalSection m_cs;
    IIPCEventInterface* m_owner;
    bool m_ready = false;
    bool m_closed = false;
    std::deque<Held> m_held;
    std::atomic<CIncomingMessageQueueIntf*> m_queue{nullptr};
};

namespace {

// A client stub that delivers to its endpoint's gate and keeps it alive.
class CIPCEndpointStub : public CIPC_ClientStub
{
public:
    static void Create(CSmartPointer<ConnectedObjectIntf>* out, CIPCEndpointGate* gate)
    {
        *out = new CIPCEndpointStub(gate);
    }

    void SetConnectionState(COutgoingMessageQueueIntf* out, CIncomingMessageQueueIntf* in,
                            MessagingSocketIntf* socket) override
    {
        if (in)
            m_gate->NoteQueue(in);
        CIPC_ClientStub::SetConnectionState(out, in, socket);
    }

protected:
    explicit CIPCEndpointStub(CIPCEndpointGate* gate) : CIPC_ClientStub(gate), m_gate(gate) {}
    ~CIPCEndpointStub() override = default;

private:
    CSmartPointer<CIPCEndpointGate> m_gate;
};

} // namespace

// What is registered with the listening thread in place of the endpoint's
// owner: it is whole before registration, so the listening thread never
// calls into an object whose construction is still going on.
class CIPCEndpointServer : public CServerBase
{
public:
    CIPCEndpointServer(const unsigned char* handshake, CIPCEndpointGate* gate)
        : CServerBase(handshake), m_gate(gate)
    {
    }

    // On the listening thread.
    void OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out) override
    {
        (void)registrationId;
        CIPCEndpointStub::Create(out, m_gate);
        m_stubs.Add(*out);
    }

    // After the server is unregistered.
    void DisconnectStubs() { m_stubs.DisconnectAll(); }

private:
    CSmartPointer<CIPCEndpointGate> m_gate;
    CIPCStubList m_stubs;
};

// No member may be called before the bases exist, so the base copies a text
// made on the spot; the endpoint's own copy is made first thing in the body.
IIPCServerInterface::IIPCServerInterface(HWND id)
    : CServerBase([id] {
          CIPCHandshakeText text;
          ConvertHWNDToHandshake(id, text.data());
          return text;
      }().data()),
      m_server(nullptr)
{
    GetHandshakeString(id);
    CIPCEndpointGate::Create(&m_gate, this);
    CreateIPCServer();
}

const unsigned char* IIPCServerInterface::GetHandshakeString(HWND id)
{
    ConvertHWNDToHandshake(id, m_handshake.data());
    return m_handshake.data();
}

IIPCServerInterface::~IIPCServerInterface()
{
    EndIPCServer();
}

void IIPCServerInterface::CreateIPCServer()
{
    auto* server = new CIPCEndpointServer(m_handshake.data(), m_gate);
    try {
        connManager_G.RegisterServer(server, true, 0, kLocalHost, true, true);
    } catch (CExceptionBase&) {
        delete server;
        return;
    }
    m_server = server;
    RecordOwnPort(m_handshake.data());
}

bool IIPCServerInterface::IsRegistered() const
{
    return m_server != nullptr;
}

void IIPCServerInterface::OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out)
{
    if (m_server)
        m_server->OnCreateClientStub(registrationId, out);
}

void IIPCServerInterface::ReadyForIPCMessages()
{
    m_gate->Ready();
}

void IIPCServerInterface::EndIPCServer()
{
    if (m_server) {
        connManager_G.UnregisterServer(m_server);
        m_server->DisconnectStubs();
        delete m_server;
        m_server = nullptr;
    }
    m_gate->Close();
}

int IIPCServerInterface::HeldIPCMessageCount() const
{
    return m_gate->HeldCount();
}

CIPCServer::CIPCServer(HWND id, IIPCEventInterface* sink)
    : m_sink(sink), m_server(nullptr)
{
    ConvertHWNDToHandshake(id, m_handshake.data());
    CreateIPCServer();
}

CIPCServer::CIPCServer(const unsigned char* handshake, IIPCEventInterface* sink)
    : m_handshake(CopyHandshake(handshake)), m_sink(sink), m_server(nullptr)
{
    CreateIPCServer();
}

CIPCServer::~CIPCServer()
{
    delete m_server;
}

void CIPCServer::CreateIPCServer()
{
    try {
        m_server = new CIPC_Server(m_handshake.data(), m_sink);
    } catch (CExceptionBase&) {
        m_server = nullptr;
        return;
    }
    RecordOwnPort(m_handshake.data());
}

bool CIPCClient::CreateIPCClient(const unsigned char* handshake, CSmartPointer<ConnectedObjectIntf>* out,
                                 MessageIntf* firstMessage)
{
    *out = nullptr;
    const unsigned short port = GetServerPortToPreference(handshake);
    if (port == 0)
        return false;
    CIPC_Client::Create(out);
    if ((*out)->IsConnected())
        return true;
    if (connManager_G.ConnectClientObject(*out, kLocalHost, port, handshake, true, firstMessage))
        return true;
    *out = nullptr;
    WriteServerPortToPreference(handshake, 0);
    return false;
}

bool CIPCClient::PostMessage(const unsigned char* handshake, unsigned int msg, int* params, int count)
{
    try {
        // The registration and the message leave in one write.
        CSmartPointer<MessageIntf> message;
        CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, msg, params, count);
        CSmartPointer<ConnectedObjectIntf> client;
        return CreateIPCClient(handshake, &client, message);
    } catch (CExceptionBase&) {
        return false;
    }
}

bool CIPCClient::PostMessage(HWND id, unsigned int msg, int* params, int count)
{
    unsigned char handshake[IPC_HANDSHAKE_LENGTH];
    ConvertHWNDToHandshake(id, handshake);
    return PostMessage(handshake, msg, params, count);
}

bool CIPCClient::SendMessage(const unsigned char* handshake, unsigned int msg, int* params, int count,
                             unsigned long timeout)
{
    try {
        CSmartPointer<ConnectedObjectIntf> client;
        if (!CreateIPCClient(handshake, &client))
            return false;
        CSmartPointer<MessageIntf> request;
        CIPCACKRequestMessage::Create(&request, CIPCMessageConstants::IPC_ACK_REQUEST_MESSAGE_ID,
                                      CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, msg, params,
                                      count);
        CSmartPointer<MessageBufferIntf> answer;
        client->TransmitBlockingMessage(request, &answer, timeout);
        if (!answer)
            return false;
        CSmartPointer<MessageIntf> response;
        CIPCACKResponseMessage::Create(&response, CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, 0, 0);
        return response->Deserialize(answer)
               && static_cast<CIPCACKResponseMessage*>(response.Get())->GetValue()
                      == CIPCMessageConstants::IPC_ACK_VALUE;
    } catch (CExceptionBase&) {
        return false;
    }
}

bool CIPCClient::SendMessage(HWND id, unsigned int msg, int* params, int count)
{
    unsigned char handshake[IPC_HANDSHAKE_LENGTH];
    ConvertHWNDToHandshake(id, handshake);
    return SendMessage(handshake, msg, params, count, 5000);
}

bool CIPCClient::SendMessageTimeout(HWND id, unsigned int msg, unsigned long timeout, int* params,
                                    int count, unsigned int flags)
{
    (void)flags;
    unsigned char handshake[IPC_HANDSHAKE_LENGTH];
    ConvertHWNDToHandshake(id, handshake);
    return SendMessage(handshake, msg, params, count, timeout);
}
