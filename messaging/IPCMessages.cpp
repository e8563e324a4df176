/*
 * Builds the suite's IPC messages, each in a new object handed to a smart pointer by a static
 * Create. A posted message and a request both keep their content in a CIPCMessageParameters, which
 * owns a copy of the parameters. That content is laid out as msg, count, then one int per
 * parameter, and size, serialization and deserialization all follow that layout. The response
 * carries a single unsigned value. Deserialization checks the remaining byte count before each
 * read and rejects counts that the bytes cannot hold.
 */
#include "messaging/IPCMessages.h"

#include "messaging/Serializer.h"

#include <algorithm>

CIPCMessageParameters::CIPCMessageParameters(unsigned int msg, const int* params, int count)
{
    // m_params starts null from its member initializer, so the delete[] in Assign does nothing
    // here.
    Assign(msg, params, count);
}

CIPCMessageParameters::~CIPCMessageParameters()
{
    delete[] m_params;
}

void CIPCMessageParameters::Assign(unsigned int msg, const int* params, int count)
{
    // Frees any earlier array before replacing it, so a deserialization into an existing object
    // does not leak the old parameters.
    delete[] m_params;
    m_params = nullptr;
    m_msg = msg;
    // Stored even when negative; only counts of 1 or more get an array.
    m_count = count;
    if (count >= 1) {
        // Value-initialised, so a missing source array travels as zeros.
        m_params = new int[static_cast<std::size_t>(count)]();
        if (params)
            std::copy(params, params + count, m_params);
    }
}

unsigned long CIPCMessageParameters::GetContentSize() const
{
    // A negative count adds no parameters; for example, count 2 gives one unsigned size, plus one
    // int size, plus two int sizes.
    const unsigned long sent = m_count > 0 ? static_cast<unsigned long>(m_count) : 0;
    return CSerializer::GetUnsignedIntSize() + CSerializer::GetIntSize()
         + sent * CSerializer::GetIntSize();
}

void CIPCMessageParameters::SerializeContent(char** cursor) const
{
    CSerializer::SerializeUnsignedInt(cursor, m_msg);
    CSerializer::SerializeInt(cursor, m_count);
    // Does not run for a count of 0 or below, which matches GetContentSize.
    for (int i = 0; i < m_count; ++i)
        CSerializer::SerializeInt(cursor, m_params[i]);
}

bool CIPCMessageParameters::DeserializeContent(char** cursor, unsigned long remaining)
{
    const unsigned long fixed = CSerializer::GetUnsignedIntSize() + CSerializer::GetIntSize();
    // msg and count must both fit before either is read.
    if (remaining < fixed)
        return false;
    const unsigned int msg = CSerializer::DeserializeUnsignedInt(cursor);
    // A count that passes the check may still be 0 or negative; it is stored as read and no
    // parameters follow it.
    const int count = CSerializer::DeserializeInt(cursor);
    // Divided rather than multiplied, so no count can overflow the check.
    if (count >= 1
        && static_cast<unsigned long>(count) > (remaining - fixed) / CSerializer::GetIntSize())
        return false;
    // Allocates a zeroed array of count ints, which the loop below fills from the stream.
    Assign(msg, nullptr, count);
    for (int i = 0; i < count; ++i)
        m_params[i] = CSerializer::DeserializeInt(cursor);
    return true;
}

// The constructor is protected, so Create is the only way other classes build one.
void CIPCMessage::Create(CSmartPointer<MessageIntf>* out, int id, unsigned int msg, int* params,
                         int count)
{
    *out = new CIPCMessage(id, msg, params, count);
}

CIPCMessage::CIPCMessage(int id, unsigned int msg, int* params, int count)
    : CAsyncMessageBase(id)
    , m_content(msg, params, count)
{
}

unsigned long CIPCMessage::GetContentSize() const
{
    return m_content.GetContentSize();
}

void CIPCMessage::SerializeContent(char** cursor) const
{
    m_content.SerializeContent(cursor);
}

bool CIPCMessage::DeserializeContent(char** cursor, unsigned long remaining)
{
    return m_content.DeserializeContent(cursor, remaining);
}

void CIPCACKRequestMessage::Create(CSmartPointer<MessageIntf>* out, int id, int responseId,
                                   unsigned int msg, int* params, int count)
{
    *out = new CIPCACKRequestMessage(id, responseId, msg, params, count);
}

CIPCACKRequestMessage::CIPCACKRequestMessage(int id, int responseId, unsigned int msg,
                                             int* params, int count)
    : CBlockingRequestMessageBase(id, responseId)
    , m_content(msg, params, count)
{
}

unsigned long CIPCACKRequestMessage::GetContentSize() const
{
    return m_content.GetContentSize();
}

void CIPCACKRequestMessage::SerializeContent(char** cursor) const
{
    m_content.SerializeContent(cursor);
}

bool CIPCACKRequestMessage::DeserializeContent(char** cursor, unsigned long remaining)
{
    return m_content.DeserializeContent(cursor, remaining);
}

void CIPCACKResponseMessage::Create(CSmartPointer<MessageIntf>* out, int id,
                                    unsigned long blockingId, unsigned int value)
{
    *out = new CIPCACKResponseMessage(id, blockingId, value);
}

CIPCACKResponseMessage::CIPCACKResponseMessage(int id, unsigned long blockingId,
                                               unsigned int value)
    : CBlockingResponseMessageBase(id, blockingId)
    , m_value(value)
{
}

unsigned long CIPCACKResponseMessage::GetContentSize() const
{
    return CSerializer::GetUnsignedIntSize();
}

void CIPCACKResponseMessage::SerializeContent(char** cursor) const
{
    CSerializer::SerializeUnsignedInt(cursor, m_value);
}

bool CIPCACKResponseMessage::DeserializeContent(char** cursor, unsigned long remaining)
{
    // On failure the cursor and m_value stay as they were.
    if (remaining < CSerializer::GetUnsignedIntSize())
        return false;
    m_value = CSerializer::DeserializeUnsignedInt(cursor);
    return true;
}
