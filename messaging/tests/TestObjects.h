#ifndef MESSAGING_TESTS_TESTOBJECTS_H
#define MESSAGING_TESTS_TESTOBJECTS_H

// Library objects that record what reaches them, for the connection tests.

#include "messaging/ConnectedObject.h"
#include "messaging/ConnectionManager.h"
#include "messaging/ErrorLogger.h"
#include "messaging/IPCMessages.h"
#include "messaging/IncomingMessageQueue.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessageUtils.h"
#include "messaging/tests/LoopbackPeer.h"

#include <atomic>
#include <functional>
#include <string>

// The connection manager starts the object model, which locks every reference
// count; a threaded test needs it even when it uses no connection.
[[gnu::used]] static CConnectionManager* const kConnectionManager = &connManager_G;

// Writes "<name>:<msg>" for every 0x400 message it receives ("<name>:id<N>"
// for other ids), after running `action` when one is set.
class RecordingObject : public CConnectedObjectBase
{
public:
    static CSmartPointer<RecordingObject> Make(const std::string& name, EventLog* log)
    {
        return CSmartPointer<RecordingObject>(new RecordingObject(name, log));
    }

    void OnMessageReceived(MessageBufferIntf* buffer) override
    {
        if (action)
            action();
        const int id = CMessageUtils::DecodeMessageID(buffer);
        if (id == CIPCMessageConstants::IPC_MESSAGE_ID) {
            CSmartPointer<MessageIntf> message;
            CIPCMessage::Create(&message, id, 0, nullptr, 0);
            message->Deserialize(buffer);
            m_log->Add(m_name + ":" + std::to_string(static_cast<CIPCMessage*>(message.Get())->GetMsg()));
        } else {
            m_log->Add(m_name + ":id" + std::to_string(id));
        }
    }

    void OnConnected() override
    {
        ++connected;
        if (onConnected)
            onConnected(this);
    }
    void OnDisconnected() override { ++disconnected; }

    std::function<void()> action;
    std::function<void(RecordingObject*)> onConnected;
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::function<void()> onDestroyed;
    static std::atomic<int> destroyed;

protected:
    RecordingObject(std::string name, EventLog* log) : m_name(std::move(name)), m_log(log) {}
    ~RecordingObject() override
    {
        ++destroyed;
        if (onDestroyed)
            onDestroyed();
    }

private:
    std::string m_name;
    EventLog* m_log;
};

inline std::atomic<int> RecordingObject::destroyed{0};

// An incoming queue that records "msg:<msg>" and "closed" instead of running
// anything.
class RecordingQueue : public CIncomingMessageQueueIntf
{
public:
    void OnReceivedMessage(ConnectedObjectIntf*, MessageBufferIntf* buffer) override
    {
        CSmartPointer<MessageIntf> message;
        CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, 0, nullptr, 0);
        if (message->Deserialize(buffer))
            log.Add("msg:" + std::to_string(static_cast<CIPCMessage*>(message.Get())->GetMsg()));
        else
            log.Add("id:" + std::to_string(CMessageUtils::DecodeMessageID(buffer)));
    }
    void OnDisconnected(ConnectedObjectIntf*) override { log.Add("closed"); }
    void MonitorBlockingRequest(MessageIntf*) override {}
    void ClearBlockingRequest(MessageIntf*) override {}

    EventLog log;
};

inline CSmartPointer<MessageIntf> PostedMessageObject(unsigned int msg, std::vector<int> params = {})
{
    CSmartPointer<MessageIntf> message;
    CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, msg,
                        params.empty() ? nullptr : params.data(), static_cast<int>(params.size()));
    return message;
}

inline CSmartPointer<MessageBufferIntf> PostedMessage(unsigned int msg, std::vector<int> params = {})
{
    CSmartPointer<MessageBufferIntf> buffer;
    PostedMessageObject(msg, std::move(params))->Serialize(&buffer);
    return buffer;
}

// The wire form of a 0x400 message: frame length, id, type 1, msg, count, params.
inline Bytes PostedFrame(unsigned int msg, std::vector<int> params = {})
{
    Bytes body = Concat({BigEndian32(0x400), Bytes{0x01}, BigEndian32(msg),
                         BigEndian32(static_cast<uint32_t>(params.size()))});
    for (int p : params) {
        const Bytes b = BigEndian32(static_cast<uint32_t>(p));
        body.insert(body.end(), b.begin(), b.end());
    }
    return Concat({BigEndian32(static_cast<uint32_t>(body.size())), body});
}

// Installed for its lifetime; keeps every logged text.
class CapturingLogger : public CErrorLoggerIntf
{
public:
    CapturingLogger() { SetErrorLogger(this); }
    ~CapturingLogger() override { SetErrorLogger(nullptr); }

    void ReportError(const char* text) override { log.Add(text); }

    bool Contains(const std::string& text)
    {
        for (const std::string& entry : log.Entries())
            if (entry.find(text) != std::string::npos)
                return true;
        return false;
    }

    EventLog log;
};

#endif // MESSAGING_TESTS_TESTOBJECTS_H
