#include "startwindow/pageserver/HostileResources.h"

#include <QtEndian>

#include <array>

namespace hostile {

namespace {

// The PNG chunk CRC (ISO 3309), as the format defines it.
quint32 Crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> values{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            values[n] = c;
        }
        return values;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray BigEndian(quint32 value, int size = 4)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value << (8 * (4 - size)), bytes.data());
    return bytes.left(size);
}

QByteArray LittleEndian(quint32 value, int size)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes.left(size);
}

const QByteArray kPngSignature = QByteArray::fromHex("89504e470d0a1a0a");

QByteArray PngChunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type) + data;
    return BigEndian(static_cast<quint32>(data.size())) + typed + BigEndian(Crc32(typed));
}

// qCompress writes the length in 4 bytes ahead of the zlib stream.
QByteArray ZlibStream(const QByteArray& bytes)
{
    return qCompress(bytes, 9).mid(4);
}

QByteArray OnePixelHeader()
{
    return PngChunk("IHDR", BigEndian(1) + BigEndian(1) + QByteArray::fromHex("0802000000"));  // 8-bit RGB
}

// The image data and the end of a 1 x 1 red PNG: what follows its header.
QByteArray OnePixelRest()
{
    return PngChunk("IDAT", ZlibStream(QByteArray::fromHex("00ff0000"))) + PngChunk("IEND", QByteArray());
}

// One entry, 32 bits deep, its image right after the directory.
QByteArray Icon(const QByteArray& image, quint8 width, quint8 height, quint32 resourceSize)
{
    return QByteArray::fromHex("000001000100") + char(width) + char(height) + QByteArray::fromHex("00000100" "2000")
           + LittleEndian(resourceSize, 4) + LittleEndian(22, 4) + image;
}

QByteArray JpegSegment(quint8 marker, const QByteArray& payload)
{
    return QByteArray(1, '\xff') + char(marker) + BigEndian(static_cast<quint32>(payload.size() + 2), 2) + payload;
}

// The start of a progressive JPEG of components, all sampled 1:1 and sharing
// one quantisation table and one DC Huffman table, of a single code: every
// DC difference is 0, and the zero bits a decoder supplies for missing data
// read as that code. Empty for sides a frame header cannot hold.
QByteArray ProgressiveJpegHead(int width, int height, int components)
{
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF)
        return QByteArray();
    QByteArray frame = "\x08" + BigEndian(static_cast<quint32>(height), 2) + BigEndian(static_cast<quint32>(width), 2)
                       + char(components);
    for (int c = 1; c <= components; ++c)
        frame += QByteArray(1, char(c)) + "\x11" + QByteArray(1, '\0');
    QByteArray huffman(1 + 16 + 1, '\0');  // DC table 0: one code of 1 bit, for the value 0
    huffman[1] = 1;
    return QByteArray::fromHex("ffd8") + JpegSegment(0xdb, QByteArray(1, '\0') + QByteArray(64, '\x01'))
           + JpegSegment(0xc2, frame) + JpegSegment(0xc4, huffman);
}

// A scan of the DC coefficients of components 1 to components, first pass.
QByteArray DcScan(int components)
{
    QByteArray scan(1, char(components));
    for (int c = 1; c <= components; ++c)
        scan += QByteArray(1, char(c)) + QByteArray(1, '\0');
    return JpegSegment(0xda, scan + QByteArray::fromHex("000000"));
}

// LZW codes, least significant bit first, as GIF packs them.
class CodeWriter
{
public:
    void Put(quint32 code, int width)
    {
        m_bits |= code << m_count;
        m_count += width;
        for (; m_count >= 8; m_count -= 8, m_bits >>= 8)
            m_bytes += char(m_bits & 0xFF);
    }

    // The codes in sub-blocks of at most 255 bytes, and the terminator.
    QByteArray Blocks()
    {
        if (m_count > 0)
            m_bytes += char(m_bits & 0xFF);
        m_count = 0;
        QByteArray blocks;
        for (int at = 0; at < m_bytes.size(); at += 255) {
            const QByteArray block = m_bytes.mid(at, 255);
            blocks += char(block.size()) + block;
        }
        return blocks + '\0';
    }

    int Size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
    quint32 m_bits = 0;
    int m_count = 0;
};

int BitLength(quint32 value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

}  // namespace

// One bit per pixel, every pixel the first (red) entry of the palette: the
// rows compress to almost nothing, so that the file stays small whatever
// the image's size.
QByteArray RedPng(quint32 width, quint32 height)
{
    const qint64 rowBytes = 1 + (static_cast<qint64>(width) + 7) / 8;  // filter byte, pixels
    if (width == 0 || height == 0 || rowBytes * height > 512LL * 1024 * 1024)
        return QByteArray();
    // Every byte 0: filter "none" and palette index 0.
    const QByteArray rows(static_cast<int>(rowBytes * height), '\0');
    QByteArray header = BigEndian(width) + BigEndian(height);
    header += QByteArray::fromHex("0103000000");  // 1 bit, palette, deflate, no filter, no interlace
    return kPngSignature + PngChunk("IHDR", header) + PngChunk("PLTE", QByteArray::fromHex("ff0000"))
           + PngChunk("IDAT", ZlibStream(rows)) + PngChunk("IEND", QByteArray());
}

// The global palette's first entry red, and one frame of one pixel of it
// (LZW codes: clear, 0, end); the decoder fills the rest of the screen.
QByteArray ScreenGif(quint32 width, quint32 height)
{
    if (width > 0xFFFF || height > 0xFFFF)
        return QByteArray();
    return "GIF89a" + LittleEndian(width, 2) + LittleEndian(height, 2)
           + QByteArray::fromHex("800000" "ff0000" "000000"                 // flags, palette
                                 "2c" "0000" "0000" "0100" "0100" "00"      // the frame's place and size
                                 "02" "024401" "00" "3b");                  // its codes, the trailer
}

QByteArray PngIcon(quint32 width, quint32 height)
{
    const QByteArray png = RedPng(width, height);
    if (png.isEmpty())
        return QByteArray();
    return Icon(png, 16, 16, static_cast<quint32>(png.size()));
}

QByteArray ShortXbm(quint32 width, quint32 height)
{
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        return QByteArray();
    return "#define x_width " + QByteArray::number(width) + "\n#define x_height " + QByteArray::number(height)
           + "\nstatic char x_bits[] = { 0x00 };\n";
}

// A chunk's length is at most 2^31 - 1.
QByteArray PngWithHugeTextChunk()
{
    return kPngSignature + OnePixelHeader() + BigEndian(0x7FFFFFFFu) + "tEXt" + QByteArray("T\0x", 3);
}

QByteArray PngWithManyZtxtChunks(int chunks)
{
    // Just under libpng's default bound on what one chunk inflates to (8e6
    // bytes), which drops a longer text. Deflate's best ratio is about
    // 1000:1; compressed once, since it takes a noticeable time.
    static const QByteArray text =
        PngChunk("zTXt", QByteArray("Comment\0\0", 9) + ZlibStream(QByteArray(7800000, 'x')));
    QByteArray png = kPngSignature + OnePixelHeader();
    png.reserve(png.size() + chunks * text.size() + 64);
    for (int i = 0; i < chunks; ++i)
        png += text;
    return png + OnePixelRest();
}

QByteArray JpegOfEmptyProgressiveScans(int width, int height, int scans)
{
    QByteArray jpeg = ProgressiveJpegHead(width, height, 1);
    if (jpeg.isEmpty())
        return jpeg;
    const QByteArray scan = DcScan(1);
    jpeg.reserve(jpeg.size() + scans * scan.size() + 2);
    for (int i = 0; i < scans; ++i)
        jpeg += scan;
    return jpeg + QByteArray::fromHex("ffd9");
}

// A 2-colour palette, so codes start 3 bits wide: clear (4), 0, then each
// code the decoder's next free one, which stands for the previous string
// and its first pixel again: strings of 2, 3, ... 4091 pixels, up to the
// table's end at 4095. Then 4095 again and again: the frame has long been
// full, and each code is still 4091 pixels to the decoder.
QByteArray GifWithOverrunningLzw(int bytes)
{
    const QByteArray head = "GIF89a" + QByteArray::fromHex("0100" "0100" "800000" "ff0000" "000000"
                                                            "2c" "0000" "0000" "0100" "0100" "00" "02");
    // A sub-block's length byte for every 255 bytes of codes, the terminator
    // and the trailer.
    const int codeBytes = (bytes - head.size() - 2) * 255 / 256;
    CodeWriter codes;
    codes.Put(4, 3);
    codes.Put(0, 3);
    for (quint32 code = 6; code < 4096; ++code)
        codes.Put(code, BitLength(code));
    while (codes.Size() < codeBytes)
        codes.Put(4095, 12);
    codes.Put(5, 12);
    return head + codes.Blocks() + ';';
}

QByteArray IcoWithHugeResourceSize()
{
    return Icon(kPngSignature + OnePixelHeader() + OnePixelRest(), 1, 1, 0x80000000u);
}

QByteArray IcoHoldingPng(const QByteArray& png)
{
    // The IHDR's sides, right after the signature and the chunk's length and type.
    const auto side = [&png](int at) {
        const quint32 value = png.size() >= at + 4 ? qFromBigEndian<quint32>(png.constData() + at) : 0;
        return static_cast<quint8>(value < 256 ? value : 0);
    };
    return Icon(png, side(16), side(20), static_cast<quint32>(png.size()));
}

// Adobe's marker says the four components are CMYK, not YCCK.
QByteArray ProgressiveCmykJpeg(int width, int height)
{
    const QByteArray head = ProgressiveJpegHead(width, height, 4);
    if (head.isEmpty())
        return head;
    return head.left(2) + JpegSegment(0xee, "Adobe" + QByteArray::fromHex("0064" "0000" "0000" "00")) + head.mid(2)
           + DcScan(4) + QByteArray::fromHex("ffd9");
}

}  // namespace hostile
