#ifndef NORVO_MESSAGING_IPCMESSAGES_H
#define NORVO_MESSAGING_IPCMESSAGES_H

#include "messaging/MessageBase.h"

// The window messages of the suite on a connection: a posted message with its
// integer parameters (0x400), a request that wants an acknowledgement (0x401)
// and the acknowledgement (0x402). Content, big-endian: msg (unsigned 32),
// count (signed 32), then count signed 32-bit parameters; the response
// carries one unsigned 32-bit value.
class CIPCMessageConstants
{
public:
    CIPCMessageConstants() = delete;

    static constexpr int IPC_MESSAGE_ID = 0x400;
    static constexpr int IPC_ACK_REQUEST_MESSAGE_ID = 0x401;
    static constexpr int IPC_ACK_RESPONSE_MESSAGE_ID = 0x402;
    // The value of an acknowledgement.
    static constexpr unsigned int IPC_ACK_VALUE = 0xDD1;
};

// The parameters of a 0x400 or 0x401 message: an owned copy, present only
// when the count is at least 1. A negative count is kept as it was read and
// writes no parameters.
class CIPCMessageParameters
{
public:
    CIPCMessageParameters(unsigned int msg, const int* params, int count);
    ~CIPCMessageParameters();
    CIPCMessageParameters(const CIPCMessageParameters&) = delete;
    CIPCMessageParameters& operator=(const CIPCMessageParameters&) = delete;

    unsigned int GetMsg() const { return m_msg; }
    // Null when the count is below 1. Owned by the message.
    int* GetParams() const { return m_params; }
    int GetCount() const { return m_count; }

    unsigned long GetContentSize() const;
    void SerializeContent(char** cursor) const;
    bool DeserializeContent(char** cursor, unsigned long remaining);

private:
    void Assign(unsigned int msg, const int* params, int count);

    unsigned int m_msg = 0;
    int* m_params = nullptr;
    int m_count = 0;
};

class CIPCMessage : public CAsyncMessageBase
{
public:
    static void Create(CSmartPointer<MessageIntf>* out, int id, unsigned int msg, int* params,
                       int count);

    unsigned int GetMsg() const { return m_content.GetMsg(); }
    int* GetParams() const { return m_content.GetParams(); }
    int GetCount() const { return m_content.GetCount(); }

    unsigned long GetContentSize() const override;
    void SerializeContent(char** cursor) const override;
    bool DeserializeContent(char** cursor, unsigned long remaining) override;

protected:
    CIPCMessage(int id, unsigned int msg, int* params, int count);

private:
    CIPCMessageParameters m_content;
};

class CIPCACKRequestMessage : public CBlockingRequestMessageBase
{
public:
    static void Create(CSmartPointer<MessageIntf>* out, int id, int responseId, unsigned int msg,
                       int* params, int count);

    unsigned int GetMsg() const { return m_content.GetMsg(); }
    int* GetParams() const { return m_content.GetParams(); }
    int GetCount() const { return m_content.GetCount(); }

    unsigned long GetContentSize() const override;
    void SerializeContent(char** cursor) const override;
    bool DeserializeContent(char** cursor, unsigned long remaining) override;

protected:
    CIPCACKRequestMessage(int id, int responseId, unsigned int msg, int* params, int count);

private:
    CIPCMessageParameters m_content;
};

class CIPCACKResponseMessage : public CBlockingResponseMessageBase
{
public:
    static void Create(CSmartPointer<MessageIntf>* out, int id, unsigned long blockingId,
                       unsigned int value);

    unsigned int GetValue() const { return m_value; }

    unsigned long GetContentSize() const override;
    void SerializeContent(char** cursor) const override;
    bool DeserializeContent(char** cursor, unsigned long remaining) override;

protected:
    CIPCACKResponseMessage(int id, unsigned long blockingId, unsigned int value);

private:
    unsigned int m_value;
};

#endif
