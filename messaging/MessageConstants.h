#ifndef NORVO_MESSAGING_MESSAGECONSTANTS_H
#define NORVO_MESSAGING_MESSAGECONSTANTS_H

// The ids and types of the message header: a big-endian 32-bit id, a type
// byte, and for blocking messages a big-endian 32-bit blocking id.
class CMessageConstants
{
public:
    CMessageConstants() = delete;

    static constexpr unsigned char MESSAGE_TYPE_ASYNC = 1;
    static constexpr unsigned char MESSAGE_TYPE_BLOCKING_REQUEST = 2;
    // A response with blocking id 0 is handed on like an asynchronous message.
    static constexpr unsigned char MESSAGE_TYPE_BLOCKING_RESPONSE = 3;

    static constexpr int REGISTRATION_MESSAGE_ID = 1;
    // For the library's users; the adapter messages use 0x400 to 0x402.
    static constexpr int USER_MESSAGE_BASE_ID = 5;
};

#endif
