/*
 * Owns the bytes of one message as an array-new allocation and keeps its size 0 exactly when it
 * holds no data.
 */
#include "messaging/MessageBuffer.h"

void CMessageBuffer::Create(CSmartPointer<MessageBufferIntf>* out, unsigned long size, char* data)
{
    *out = new CMessageBuffer(size, data);
}

CMessageBuffer::CMessageBuffer(unsigned long size, char* data)
{
    // Nothing is allocated for size 0, so an empty frame gets a buffer with no data.
    if (size == 0)
        return;
    m_size = size;
    m_data = data ? data : new char[size];
}

CMessageBuffer::~CMessageBuffer()
{
    ClearBuffer();
}

unsigned long CMessageBuffer::GetBufferSize()
{
    return m_size;
}

void CMessageBuffer::SetInternalBuffer(char* data, unsigned long size)
{
    // Keep the invariant: no data exactly when the size is 0.
    if (!data || size == 0) {
        ClearBuffer();
        return;
    }
    // Clearing when the same pointer is set again would free the data about to be kept.
    if (data != m_data)
        ClearBuffer();
    m_data = data;
    m_size = size;
}

void CMessageBuffer::GetInternalBuffer(char** data, unsigned long* size)
{
    if (data)
        *data = m_data;
    if (size)
        *size = m_size;
}

void CMessageBuffer::ClearBuffer()
{
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}
