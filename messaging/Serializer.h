#ifndef NORVO_MESSAGING_SERIALIZER_H
#define NORVO_MESSAGING_SERIALIZER_H

#include <cwchar>

// The encodings of every field the messaging library puts on the wire. All
// multi-byte values are big-endian, whatever the host's byte order.
//
// Every function works on a cursor (a char* passed by address) and advances
// it past what it wrote or read. Writers trust the caller to have sized the
// buffer with the matching size function. Fixed-size readers trust the caller
// to have checked that the value's size remains; the variable-length readers
// (memory buffers, strings) take the end of the received bytes and fail,
// without moving the cursor, when the length on the wire runs past it.
//
// Buffers handed out by the readers are released with array delete.
class CSerializer
{
public:
    CSerializer() = delete;

    // The 16-bit byte count of a string: longer UTF-8 text is cut at the last
    // whole character that fits.
    static constexpr unsigned long MAX_STRING_BYTES = 0xFFFF;

    static void SerializePrimitive_Int8(char** cursor, unsigned char value);
    static unsigned char DeserializePrimitive_Int8(char** cursor);
    static unsigned long GetPrimitiveSize_Int8();

    static void SerializeByte(char** cursor, signed char value);
    static void SerializeUnsignedByte(char** cursor, unsigned char value);
    static signed char DeserializeByte(char** cursor);
    static unsigned char DeserializeUnsignedByte(char** cursor);
    static unsigned long GetByteSize();
    static unsigned long GetUnsignedByteSize();

    // Written as 1 or 0; any non-zero byte reads as true.
    static void SerializeBoolean(char** cursor, bool value);
    static bool DeserializeBoolean(char** cursor);
    static unsigned long GetBooleanSize();

    static void SerializePrimitive_Int16(char** cursor, unsigned short value);
    static unsigned short DeserializePrimitive_Int16(char** cursor);
    static unsigned long GetPrimitiveSize_Int16();

    static void SerializeShort(char** cursor, short value);
    static void SerializeUnsignedShort(char** cursor, unsigned short value);
    static short DeserializeShort(char** cursor);
    static unsigned short DeserializeUnsignedShort(char** cursor);
    static unsigned long GetShortSize();
    static unsigned long GetUnsignedShortSize();

    // A narrow character travels as 16 bits: 00, then its byte.
    static void SerializeCharA(char** cursor, char value);
    static char DeserializeCharA(char** cursor);
    // Only the low 16 bits of a wide character travel.
    static void SerializeCharW(char** cursor, wchar_t value);
    static wchar_t DeserializeCharW(char** cursor);
    static unsigned long GetCharSize();

    static void SerializePrimitive_Int32(char** cursor, unsigned int value);
    static unsigned int DeserializePrimitive_Int32(char** cursor);
    static unsigned long GetPrimitiveSize_Int32();

    // A long is 32 bits on the wire: only its low 32 bits are written, and
    // DeserializeLong sign-extends them.
    static void SerializeInt(char** cursor, int value);
    static void SerializeUnsignedInt(char** cursor, unsigned int value);
    static void SerializeLong(char** cursor, long value);
    static void SerializeUnsignedLong(char** cursor, unsigned long value);
    static int DeserializeInt(char** cursor);
    static unsigned int DeserializeUnsignedInt(char** cursor);
    static long DeserializeLong(char** cursor);
    static unsigned long DeserializeUnsignedLong(char** cursor);
    static unsigned long GetIntSize();
    static unsigned long GetUnsignedIntSize();
    static unsigned long GetLongSize();
    static unsigned long GetUnsignedLongSize();

    // IEEE 754 bits, most significant byte first.
    static void SerializeFloat(char** cursor, float value);
    static float DeserializeFloat(char** cursor);
    static unsigned long GetFloatSize();
    static void SerializeDouble(char** cursor, double value);
    static double DeserializeDouble(char** cursor);
    static unsigned long GetDoubleSize();

    // Signed 32-bit length L, then L bytes; a null buffer travels as length 0.
    static void SerializeMemoryBuffer(char** cursor, const char* data, long length);
    // Stores L in *length and, when L is at least 1, a new copy of the bytes in
    // *out (null otherwise). False, with *out null, *length 0 and the cursor
    // unmoved, when the length or the L bytes do not fit before end.
    static bool DeserializeMemoryBuffer(char** cursor, const char* end, char** out,
                                        long* length);
    static unsigned long GetMemoryBufferSize(const char* data, long length);

    // Unsigned 16-bit byte count, then the UTF-8 form without terminator. A
    // null or empty string travels as count 0 and reads back as null.
    static void SerializeStringW(char** cursor, const wchar_t* text);
    // False, with *out null and the cursor unmoved, when the count or the
    // bytes do not fit before end. Invalid UTF-8 reads as the text before it.
    static bool DeserializeStringW(char** cursor, const char* end, wchar_t** out);
    static unsigned long GetStringSizeW(const wchar_t* text);

    // Narrow text goes through the current locale to wide text, then as a
    // wide string; a text that does not convert travels as count 0.
    static void SerializeStringA(char** cursor, const char* text);
    static bool DeserializeStringA(char** cursor, const char* end, char** out);
    static unsigned long GetStringSizeA(const char* text);
};

#endif
