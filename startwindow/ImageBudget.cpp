#include "startwindow/ImageBudget.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 kSideCap = qint64(1) << 31;

// The bytes of one image, read by position; every read is checked first
// with Has.
class ImageBytes
{
public:
    explicit ImageBytes(const QByteArray& bytes)
        : m_data(reinterpret_cast<const uchar*>(bytes.constData())), m_size(bytes.size())
    {
    }

    qint64 Size() const { return m_size; }
    bool Has(qint64 at, qint64 count) const { return at >= 0 && count >= 0 && at <= m_size - count; }
    uchar At(qint64 at) const { return m_data[at]; }
    quint16 Le16(qint64 at) const { return qFromLittleEndian<quint16>(m_data + at); }
    quint32 Le32(qint64 at) const { return qFromLittleEndian<quint32>(m_data + at); }
    quint16 Be16(qint64 at) const { return qFromBigEndian<quint16>(m_data + at); }
    quint32 Be32(qint64 at) const { return qFromBigEndian<quint32>(m_data + at); }
    bool Holds(qint64 at, const char* text) const
    {
        const qint64 length = static_cast<qint64>(std::strlen(text));
        return Has(at, length) && std::memcmp(m_data + at, text, static_cast<size_t>(length)) == 0;
    }

private:
    const uchar* m_data;
    qint64 m_size;
};

DecodedImageSize Sized(const char* format, qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return {};
    return {format, std::min(width, kSideCap), std::min(height, kSideCap)};
}

qint64 Magnitude(qint32 value)
{
    return value < 0 ? -static_cast<qint64>(value) : value;
}

bool IsCSpace(uchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

// The decimal number at the start of text, saturated at kSideCap; -1 when
// there is none.
qint64 LeadingNumber(const QByteArray& text, int* end)
{
    qint64 value = -1;
    int at = 0;
    while (at < text.size() && IsDigit(static_cast<uchar>(text[at]))) {
        value = std::min(kSideCap, (value < 0 ? 0 : value * 10) + (text[at] - '0'));
        ++at;
    }
    *end = at;
    return value;
}

// --- PNG: the decoder fills the width and height of IHDR, the first chunk.

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

DecodedImageSize PngAt(const ImageBytes& bytes, qint64 at)
{
    if (!bytes.Holds(at, kPngSignature) || !bytes.Has(at + 16, 8) || !bytes.Holds(at + 12, "IHDR"))
        return {};
    return Sized("png", bytes.Be32(at + 16), bytes.Be32(at + 20));
}

// --- GIF: the decoder fills the logical screen, or where a side of it is
// zero (or, in other Qt versions, disbelieved) the first frame's extent on
// that side; one read decodes the first frame alone. The walk to that frame
// reads blocks as the decoder does; where the two could differ, no answer.

DecodedImageSize Gif(const ImageBytes& bytes)
{
    if (!bytes.Has(0, 13))
        return {};
    const qint64 screenWidth = bytes.Le16(6);
    const qint64 screenHeight = bytes.Le16(8);
    const uchar screenFlags = bytes.At(10);
    qint64 at = 13 + ((screenFlags & 0x80) ? 3 * (2 << (screenFlags & 7)) : 0);
    while (bytes.Has(at, 1)) {
        const uchar introducer = bytes.At(at++);
        if (introducer == ',') {
            if (!bytes.Has(at, 9))
                break;
            const qint64 frameRight = qint64(bytes.Le16(at)) + bytes.Le16(at + 4);
            const qint64 frameBottom = qint64(bytes.Le16(at + 2)) + bytes.Le16(at + 6);
            return Sized("gif", std::max(screenWidth, frameRight), std::max(screenHeight, frameBottom));
        }
        if (introducer != '!' || !bytes.Has(at, 1))
            break;  // the trailer, or what the decoder stops at
        const uchar label = bytes.At(at++);
        // The decoder takes the first sub-block of these two whole, even an
        // empty one, which ends the extension everywhere else.
        if ((label == 0xF9 || label == 0xFF) && bytes.Has(at, 1) && bytes.At(at) == 0)
            return {};
        while (bytes.Has(at, 1)) {
            const uchar length = bytes.At(at++);
            if (length == 0)
                break;
            at += length;
        }
    }
    // No frame: the decoder allocates nothing, or at most the screen.
    return Sized("gif", screenWidth, screenHeight);
}

// --- BMP: the sides of the DIB header after the 14-byte file header; a
// negative height is a top-down image of that many rows. The oldest header
// (12 bytes) has 16-bit sides, read here unsigned; for any other, both
// readings are taken, since a Qt that does not know a header's size reads
// it as the oldest.

bool DibSides(const ImageBytes& bytes, qint64 at, qint64* width, qint64* height)
{
    if (!bytes.Has(at, 12))
        return false;
    const quint32 headerSize = bytes.Le32(at);
    if (headerSize < 12)
        return false;
    *width = bytes.Le16(at + 4);
    *height = bytes.Le16(at + 6);
    if (headerSize == 12)
        return true;
    if (!bytes.Has(at, 16))
        return false;
    *width = std::max(*width, Magnitude(static_cast<qint32>(bytes.Le32(at + 4))));
    *height = std::max<qint64>(*height, Magnitude(static_cast<qint32>(bytes.Le32(at + 8))));
    return true;
}

DecodedImageSize Bmp(const ImageBytes& bytes)
{
    qint64 width = 0;
    qint64 height = 0;
    if (!DibSides(bytes, 14, &width, &height))
        return {};
    return Sized("bmp", width, height);
}

// --- ICO and CUR: the decoder decodes an entry's PNG whole, at the PNG's
// own size, and an entry's DIB at the directory's sides (0 meaning 256) or,
// in some Qt versions, at the DIB's (whose height counts the mask too). One
// read decodes the first entry; the answer is the largest of all.

DecodedImageSize Icon(const ImageBytes& bytes, const char* format)
{
    const qint64 count = bytes.Has(4, 2) ? bytes.Le16(4) : 0;
    qint64 width = 0;
    qint64 height = 0;
    for (qint64 entry = 0; entry < count && bytes.Has(6 + 16 * entry, 16); ++entry) {
        const qint64 at = 6 + 16 * entry;
        const qint64 offset = bytes.Le32(at + 12);
        if (bytes.Holds(offset, kPngSignature)) {
            const DecodedImageSize png = PngAt(bytes, offset);
            if (!png.IsKnown())
                return {};
            width = std::max(width, png.width);
            height = std::max(height, png.height);
            continue;
        }
        if (!bytes.Has(offset, 40))
            return {};
        const qint64 dibWidth = bytes.Le32(offset + 4);
        const qint64 dibHeight = bytes.Le32(offset + 8) / 2;
        width = std::max({width, qint64(bytes.At(at) ? bytes.At(at) : 256), dibWidth});
        height = std::max({height, qint64(bytes.At(at + 1) ? bytes.At(at + 1) : 256), dibHeight});
    }
    return Sized(format, width, height);
}

// --- PBM, PGM, PPM: "P1" to "P6", a blank, then the width and the height
// in decimal, read as the decoder reads them: blanks between, and "#" up to
// the end of its line read as a comment, also right after a number.

void SkipLine(const ImageBytes& bytes, qint64* at)
{
    while (bytes.Has(*at, 1) && bytes.At((*at)++) != '\n') {
    }
}

qint64 PortableNumber(const ImageBytes& bytes, qint64* at)
{
    qint64 value = -1;
    while (bytes.Has(*at, 1)) {
        const uchar c = bytes.At((*at)++);
        if (value >= 0) {
            if (IsDigit(c)) {
                value = std::min(kSideCap, value * 10 + (c - '0'));
                continue;
            }
            if (c == '#')
                SkipLine(bytes, at);
            break;
        }
        if (IsDigit(c))
            value = c - '0';
        else if (c == '#')
            SkipLine(bytes, at);
        else if (!IsCSpace(c))
            break;
    }
    return value;
}

const char* PortableFormat(const ImageBytes& bytes)
{
    if (!bytes.Has(0, 2) || bytes.At(0) != 'P')
        return nullptr;
    switch (bytes.At(1)) {
    case '1':
    case '4':
        return "pbm";
    case '2':
    case '5':
        return "pgm";
    case '3':
    case '6':
        return "ppm";
    default:
        return nullptr;
    }
}

DecodedImageSize Portable(const ImageBytes& bytes, const char* format)
{
    if (!bytes.Has(2, 1) || !IsCSpace(bytes.At(2)))
        return {};
    qint64 at = 3;
    const qint64 width = PortableNumber(bytes, &at);
    const qint64 height = PortableNumber(bytes, &at);
    return Sized(format, width, height);
}

// --- XBM: the first line that starts with "#" must be "#define <name>
// <width>", the next "#define <name> <height>", read as the decoder reads
// its lines (at most 299 bytes, the last byte read dropped). Only lines
// that every Qt version reads alike are answered.

QByteArray Line(const ImageBytes& bytes, const QByteArray& raw, qint64 at, qint64 limit)
{
    qint64 end = at;
    while (end < bytes.Size() && end - at < limit && bytes.At(end++) != '\n') {
    }
    return raw.mid(static_cast<int>(at), static_cast<int>(end - at));
}

bool IsXbmNameCharacter(uchar c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}

// The number of a "#define" line, the line's last byte dropped; -1 for any
// line the decoders could read differently.
qint64 XbmDefine(QByteArray line)
{
    line.chop(1);
    if (!line.startsWith("#define") || line.contains('\0'))
        return -1;
    int at = 7;
    auto skip = [&](auto isPart) {
        const int start = at;
        while (at < line.size() && isPart(static_cast<uchar>(line[at])))
            ++at;
        return at > start;
    };
    auto isBlank = [](uchar c) { return c == ' ' || c == '\t'; };
    if (!skip(isBlank) || !skip(IsXbmNameCharacter) || !skip(isBlank))
        return -1;
    const QByteArray rest = line.mid(at).trimmed();
    int end = 0;
    const qint64 value = LeadingNumber(rest, &end);
    return end == rest.size() ? value : -1;
}

// Where the decoder's header is: the first line starting with "#", after
// lines of fewer than 299 bytes within the first 4096; -1 if none.
qint64 XbmHeader(const ImageBytes& bytes, const QByteArray& raw, bool relaxed)
{
    if (relaxed) {
        // Over the whole body, which may be millions of short lines: no
        // line is copied.
        for (qint64 at = 0; at < bytes.Size();) {
            if (bytes.At(at) == '#')
                return at;
            const void* lineEnd = std::memchr(raw.constData() + at, '\n', static_cast<size_t>(bytes.Size() - at));
            if (!lineEnd)
                return -1;
            at = static_cast<const char*>(lineEnd) - raw.constData() + 1;
        }
        return -1;
    }
    qint64 at = 0;
    while (at < bytes.Size()) {
        const QByteArray line = Line(bytes, raw, at, 299);
        if (line.size() >= 299 || at + line.size() >= 4096)
            return -1;
        if (line.startsWith('#'))
            return at;
        at += line.size();
    }
    return -1;
}

DecodedImageSize Xbm(const ImageBytes& bytes, const QByteArray& raw)
{
    const qint64 at = XbmHeader(bytes, raw, false);
    if (at < 0)
        return {};
    const QByteArray widthLine = Line(bytes, raw, at, 299);
    const QByteArray heightLine = Line(bytes, raw, at + widthLine.size(), 299);
    return Sized("xbm", XbmDefine(widthLine), XbmDefine(heightLine));
}

// --- XPM: the first quoted string of the file holds the width and the
// height, read as sscanf reads "%d %d".

qint64 ScanfNumber(const QByteArray& text, int* at)
{
    while (*at < text.size() && IsCSpace(static_cast<uchar>(text[*at])))
        ++*at;
    bool negative = false;
    if (*at < text.size() && (text[*at] == '+' || text[*at] == '-'))
        negative = text[(*at)++] == '-';
    int end = 0;
    const qint64 value = LeadingNumber(text.mid(*at), &end);
    *at += end;
    return negative ? -1 : value;
}

DecodedImageSize Xpm(const QByteArray& raw)
{
    const int open = raw.indexOf('"');
    const int close = open < 0 ? -1 : raw.indexOf('"', open + 1);
    if (close < 0)
        return {};
    QByteArray values = raw.mid(open + 1, close - open - 1);
    const int nul = values.indexOf('\0');
    if (nul >= 0)
        values.truncate(nul);
    int at = 0;
    const qint64 width = ScanfNumber(values, &at);
    const qint64 height = width < 0 ? -1 : ScanfNumber(values, &at);
    return Sized("xpm", width, height);
}

// --- JPEG: the sides of the frame header (SOFn), found by reading the
// markers as the decoder's library reads them up to the first scan: bytes
// between segments skipped, fill bytes and stuffed zeros too. The largest
// frame header counts, though the library refuses a second.

bool IsFrameMarker(uchar marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

DecodedImageSize Jpeg(const ImageBytes& bytes)
{
    qint64 width = 0;
    qint64 height = 0;
    qint64 at = 2;
    for (;;) {
        uchar marker = 0;
        while (bytes.Has(at, 1) && marker == 0) {
            if (bytes.At(at++) != 0xFF)
                continue;
            while (bytes.Has(at, 1) && bytes.At(at) == 0xFF)
                ++at;
            if (bytes.Has(at, 1))
                marker = bytes.At(at++);
        }
        if (marker == 0 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (!bytes.Has(at, 2))
            break;
        if (IsFrameMarker(marker)) {
            if (!bytes.Has(at, 7))
                break;
            height = std::max<qint64>(height, bytes.Be16(at + 3));
            width = std::max<qint64>(width, bytes.Be16(at + 5));
        }
        at += std::max(2, int(bytes.Be16(at)));
    }
    return Sized("jpeg", width, height);
}

bool IsIcon(const ImageBytes& bytes)
{
    return bytes.Has(0, 4) && bytes.Le16(0) == 0 && (bytes.Le16(2) == 1 || bytes.Le16(2) == 2);
}

} // namespace

QByteArray SniffedImageFormat(const QByteArray& raw)
{
    const ImageBytes bytes(raw);
    if (bytes.Holds(0, kPngSignature))
        return "png";
    if (bytes.Holds(0, "GIF8"))
        return "gif";
    if (bytes.Holds(0, "\xFF\xD8"))
        return "jpeg";
    if (bytes.Holds(0, "BM"))
        return "bmp";
    if (IsIcon(bytes))
        return bytes.Le16(2) == 1 ? "ico" : "cur";
    if (const char* format = PortableFormat(bytes))
        return format;
    if (bytes.Holds(0, "/* XPM"))
        return "xpm";
    // The decoder's own test reads the whole image; any header it could
    // take starts with "#define".
    const qint64 header = XbmHeader(bytes, raw, true);
    if (header >= 0 && bytes.Holds(header, "#define"))
        return "xbm";
    return QByteArray();
}

DecodedImageSize DecodedImageSizeOf(const QByteArray& raw)
{
    const ImageBytes bytes(raw);
    const QByteArray format = SniffedImageFormat(raw);
    if (format == "png")
        return PngAt(bytes, 0);
    if (format == "gif")
        return Gif(bytes);
    if (format == "jpeg")
        return Jpeg(bytes);
    if (format == "bmp")
        return Bmp(bytes);
    if (format == "ico" || format == "cur")
        return Icon(bytes, format == "ico" ? "ico" : "cur");
    if (format == "pbm" || format == "pgm" || format == "ppm")
        return Portable(bytes, PortableFormat(bytes));
    if (format == "xpm")
        return Xpm(raw);
    if (format == "xbm")
        return Xbm(bytes, raw);
    return {};
}

const QList<QByteArray>& SizedImageFormats()
{
    static const QList<QByteArray> formats = {"bmp", "cur", "gif", "ico", "jpeg", "jpg",
                                              "pbm", "pgm", "png", "ppm", "xbm", "xpm"};
    return formats;
}

const QList<QByteArray>& RefusedImageFormats()
{
    // Drawn at whatever size the document gives, not decoded at one.
    static const QList<QByteArray> formats = {"svg", "svgz"};
    return formats;
}
