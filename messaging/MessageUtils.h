#ifndef NORVO_MESSAGING_MESSAGEUTILS_H
#define NORVO_MESSAGING_MESSAGEUTILS_H

class MessageBufferIntf;

// Looks into a received message's header without deserializing it. A null or
// too short buffer gives the default result.
class CMessageUtils
{
public:
    CMessageUtils() = delete;

    // 0 below 4 bytes.
    static int DecodeMessageID(MessageBufferIntf* buffer);
    // 1 (asynchronous) below 5 bytes.
    static unsigned char DecodeMessageType(MessageBufferIntf* buffer);
    // The blocking id of a response (type 3) of at least 9 bytes, else 0: only
    // responses are matched against waiting requests.
    static unsigned long DecodeBlockingID(MessageBufferIntf* buffer);
};

#endif
