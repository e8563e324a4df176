#ifndef NORVO_MESSAGING_MESSAGEBUFFER_H
#define NORVO_MESSAGING_MESSAGEBUFFER_H

#include "messaging/SmartPointer.h"

// The bytes of one serialized message, shared between threads by reference.
// Once a buffer has been queued for sending or handed on as a received
// message, nobody writes into it.
class MessageBufferIntf : public virtual ObjectIntf
{
public:
    virtual unsigned long GetBufferSize() = 0;
    virtual void SetInternalBuffer(char* data, unsigned long size) = 0;
    // Either out-parameter may be null.
    virtual void GetInternalBuffer(char** data, unsigned long* size) = 0;
};

// Invariant: the size is 0 exactly when there is no data. The data is owned
// and released with array delete.
class CMessageBuffer : public MessageBufferIntf
{
public:
    // A size of 0 makes an empty buffer. Otherwise the buffer takes over data,
    // or allocates size bytes (not cleared) when data is null.
    static void Create(CSmartPointer<MessageBufferIntf>* out, unsigned long size, char* data);

    unsigned long GetBufferSize() override;
    // Takes over data, releasing the data it held before; data without a size
    // (or a size without data) leaves the buffer empty.
    void SetInternalBuffer(char* data, unsigned long size) override;
    void GetInternalBuffer(char** data, unsigned long* size) override;
    void ClearBuffer();

protected:
    CMessageBuffer(unsigned long size, char* data);
    ~CMessageBuffer() override;

private:
    char* m_data = nullptr;
    unsigned long m_size = 0;
};

#endif
