#include "startwindow/ImageBudget.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <string>
#include <vector>

namespace {

// The decoders warn of every damaged image, and the cases hold hundreds.
const QtMessageHandler kWarningsShown = qInstallMessageHandler(
    [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type != QtWarningMsg)
            kWarningsShown(type, context, message);
    });

// Images the oracle decodes at most: a few tens of MiB each.
const qint64 kDecodeCap = qint64(1) << 23;

// The value's bytes, least significant first (Le) or most significant
// first (Be).
template <typename T>
QByteArray Le(T value)
{
    QByteArray bytes(sizeof(T), '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

template <typename T>
QByteArray Be(T value)
{
    QByteArray bytes(sizeof(T), '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// An image of Qt's own writer, red with a transparent corner.
QByteArray Written(const char* format, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgb(255, 0, 0));
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << qPrintable(writer.errorString());
    return bytes;
}

// What the decoder of format makes of the bytes, as the browser calls it.
QImage Decoded(const QByteArray& bytes, const QByteArray& format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Whether Qt's content sniffing finds a decoder for the bytes, as the
// document's own loading of a resource does.
bool SniffedByQt(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).canRead();
}

// --- GIF: a two-colour global table; each frame is one red pixel of LZW
// data (clear, index 0, end), the rest of it left as the decoder fills it.

struct GifFrame
{
    int left, top, width, height;
};

QByteArray GifFrameBytes(const GifFrame& frame)
{
    return "," + Le<quint16>(frame.left) + Le<quint16>(frame.top) + Le<quint16>(frame.width) + Le<quint16>(frame.height)
           + QByteArray("\0\x02\x02\x44\x01\0", 6);
}

QByteArray Gif(int screenWidth, int screenHeight, const std::vector<GifFrame>& frames,
               const QByteArray& beforeFrames = QByteArray(), bool trailer = true)
{
    QByteArray bytes = "GIF89a" + Le<quint16>(screenWidth) + Le<quint16>(screenHeight)
                       + QByteArray("\x80\0\0\xff\0\0\0\0\0", 9) + beforeFrames;
    for (const GifFrame& frame : frames)
        bytes += GifFrameBytes(frame);
    return trailer ? bytes + ";" : bytes;
}

const QByteArray kGifGraphicControl("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);
const QByteArray kGifLooping("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
const QByteArray kGifComment("\x21\xfe\x05hello\x00", 9);

// --- ICO and CUR: a directory of entries, each image after it.

struct IconEntry
{
    int width, height;  // the directory's, 0 meaning 256
    QByteArray image;
};

QByteArray Icon(const std::vector<IconEntry>& entries, quint16 type = 1)
{
    QByteArray directory = Le<quint16>(0) + Le<quint16>(type) + Le<quint16>(static_cast<quint16>(entries.size()));
    QByteArray images;
    quint32 offset = 6 + 16 * static_cast<quint32>(entries.size());
    for (const IconEntry& entry : entries) {
        directory += char(entry.width);
        directory += char(entry.height);
        directory += QByteArray(2, '\0') + Le<quint16>(1) + Le<quint16>(32) + Le<quint32>(entry.image.size()) + Le<quint32>(offset);
        offset += entry.image.size();
        images += entry.image;
    }
    return directory + images;
}

// An icon's 32-bit DIB: its header counts the mask's rows in the height.
QByteArray IconDib(int width, int height, int pixelRows = -1)
{
    if (pixelRows < 0)
        pixelRows = height;
    QByteArray header = Le<quint32>(40) + Le<quint32>(width) + Le<quint32>(2 * height) + Le<quint16>(1) + Le<quint16>(32) + QByteArray(24, '\0');
    const int maskBytes = (width + 31) / 32 * 4 * pixelRows;
    return header + QByteArray(width * pixelRows * 4, '\x7f') + QByteArray(maskBytes, '\0');
}

// The head of a PNG, through its IHDR chunk, the checksum left 0.
QByteArray PngHead(quint32 width, quint32 height)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Be<quint32>(13) + "IHDR" + Be<quint32>(width) + Be<quint32>(height)
           + QByteArray("\x08\x06\0\0\0", 5) + Be<quint32>(0);
}

// --- BMP: a file header and a DIB header of the size given; 24-bit rows
// behind it for images small enough.

QByteArray Bmp(quint32 headerSize, qint32 width, qint32 height)
{
    QByteArray dib = Le<quint32>(headerSize);
    if (headerSize == 12)
        dib += Le<quint16>(static_cast<quint16>(width)) + Le<quint16>(static_cast<quint16>(height)) + Le<quint16>(1) + Le<quint16>(24);
    else
        dib += Le<quint32>(static_cast<quint32>(width)) + Le<quint32>(static_cast<quint32>(height)) + Le<quint16>(1) + Le<quint16>(24);
    dib += QByteArray(static_cast<int>(headerSize) - dib.size(), '\0');
    const qint64 rows = qAbs(qint64(height));
    const qint64 rowBytes = (qAbs(qint64(width)) * 3 + 3) / 4 * 4;
    const QByteArray pixels = rows * rowBytes <= 1 << 20 ? QByteArray(static_cast<int>(rows * rowBytes), '\x40')
                                                        : QByteArray();
    return "BM" + Le<quint32>(14 + dib.size() + pixels.size()) + Le<quint32>(0) + Le<quint32>(14 + dib.size()) + dib + pixels;
}

// --- JPEG: segments by hand, or Qt's own file with bytes put in.

QByteArray JpegSegment(char marker, const QByteArray& payload)
{
    return QByteArray("\xff", 1) + marker + Be<quint16>(static_cast<quint16>(payload.size() + 2)) + payload;
}

QByteArray JpegFrame(quint16 width, quint16 height)
{
    return JpegSegment('\xc0', "\x08" + Be<quint16>(height) + Be<quint16>(width) + QByteArray("\x01\x01\x11\x00", 4));
}

const QByteArray kJpegStart("\xff\xd8", 2);
const QByteArray kJpegScan = JpegSegment('\xda', QByteArray("\x01\x01\x00\x00\x3f\x00", 6));

// Qt's JPEG of 8 x 8 with what is given put in after its first segment.
QByteArray JpegAfterFirstSegment(const QByteArray& inserted)
{
    QByteArray bytes = Written("jpeg", 8, 8);
    const int end = 4 + qFromBigEndian<quint16>(bytes.constData() + 4);
    return bytes.insert(end, inserted);
}

QByteArray Xbm(const QByteArray& head)
{
    return head + "static char x_bits[] = {\n 0x00, 0x01, 0x02 };\n";
}

QByteArray Xpm(const QByteArray& values)
{
    return "/* XPM */\nstatic char *x[] = {\n\"" + values + "\",\n\"a c #ff0000\",\n\"aaa\",\n\"aaa\"};\n";
}

struct Case
{
    std::string name;
    QByteArray bytes;
    const char* format;  // the decoder; nullptr: not to be decoded
    qint64 width;        // exact when honest, else at least
    qint64 height;
    bool honest;
};

// The lies and the odd images, with the size each decoder really fills; the
// oracle (Qt's decoder itself) checks those small enough to decode.
std::vector<Case> Cases()
{
    const QByteArray png16 = Written("png", 16, 16);
    return {
        // GIF: the decoder fills the logical screen, whatever the frame.
        {"gif honest 1 x 1", Gif(1, 1, {{0, 0, 1, 1}}), "gif", 1, 1, true},
        {"gif honest 300 x 200", Gif(300, 200, {{0, 0, 300, 200}}), "gif", 300, 200, true},
        {"gif animated", Gif(40, 30, {{0, 0, 40, 30}, {5, 5, 10, 10}}, kGifLooping + kGifGraphicControl), "gif",
         40, 30, true},
        {"gif screen 16000 x 16000 around 1 x 1", Gif(16000, 16000, {{0, 0, 1, 1}}), "gif", 16000, 16000, false},
        {"gif screen 2100 x 2100 around 1 x 1", Gif(2100, 2100, {{0, 0, 1, 1}}), "gif", 2100, 2100, false},
        {"gif screen 65535 x 65535, no frame", Gif(65535, 65535, {}), "gif", 65535, 65535, false},
        {"gif frame larger than the screen", Gif(10, 10, {{0, 0, 16000, 16000}}), "gif", 10, 10, false},
        {"gif screen 0 x 0, frame 16000 x 16000", Gif(0, 0, {{0, 0, 16000, 16000}}), "gif", 16000, 16000, false},
        {"gif screen 0 x 0, frame placed far", Gif(0, 0, {{100, 50, 10, 10}}), "gif", 110, 60, false},
        {"gif screen 300 x 0, frame 1 x 3000", Gif(300, 0, {{0, 0, 1, 3000}}), "gif", 300, 3000, false},
        {"gif screen 0 x 0, frame after extensions",
         Gif(0, 0, {{0, 0, 40, 30}}, kGifComment + kGifLooping + kGifGraphicControl), "gif", 40, 30, true},
        {"gif screen 0 x 0, frame after an empty graphic control block",
         Gif(0, 0, {{0, 0, 16000, 16000}}, QByteArray("\x21\xf9\x00\x03xyz\x00", 8)), nullptr, 0, 0, false},
        {"gif screen 0 x 0, no frame", Gif(0, 0, {}), nullptr, 0, 0, false},
        {"gif screen 0 x 0, frame cut short", Gif(0, 0, {{0, 0, 40, 30}}, {}, false).left(20), nullptr, 0, 0,
         false},
        {"gif screen 0 x 0, garbage for a block", Gif(0, 0, {{0, 0, 40, 30}}, "x"), nullptr, 0, 0, false},
        {"gif header only", "GIF89a", nullptr, 0, 0, false},

        // ICO and CUR: the directory's sides are not what an entry decodes to.
        {"ico honest DIB", Icon({{16, 16, IconDib(16, 16)}}), "ico", 16, 16, true},
        {"ico honest PNG", Icon({{16, 16, png16}}), "ico", 16, 16, true},
        {"ico honest, several entries",
         Icon({{16, 16, IconDib(16, 16)}, {32, 32, IconDib(32, 32)}, {48, 48, Written("png", 48, 48)}}), "ico", 48, 48,
         false},
        {"cur honest DIB", Icon({{32, 32, IconDib(32, 32)}}, 2), "cur", 32, 32, true},
        {"ico says 16 x 16, PNG 16000 x 16000", Icon({{16, 16, PngHead(16000, 16000)}}), "ico", 16000, 16000, false},
        {"ico says 16 x 16, PNG 300 x 200", Icon({{16, 16, Written("png", 300, 200)}}), "ico", 300, 200, false},
        {"ico says 256, DIB 4000 x 4000", Icon({{0, 0, IconDib(4000, 4000, 1)}}), "ico", 4000, 4000, false},
        {"ico says 16 x 16, DIB 4000 x 4000", Icon({{16, 16, IconDib(4000, 4000, 1)}}), "ico", 16, 16, false},
        {"ico, a huge PNG in the third entry",
         Icon({{16, 16, IconDib(16, 16)}, {32, 32, IconDib(32, 32)}, {16, 16, PngHead(16000, 16000)}}), "ico", 16000,
         16000, false},
        {"ico without entries", Icon({}), nullptr, 0, 0, false},
        {"ico, directory cut short", Icon({{16, 16, IconDib(16, 16)}}).left(14), nullptr, 0, 0, false},
        {"ico, image beyond the end", Icon({{16, 16, IconDib(16, 16)}}).left(30), nullptr, 0, 0, false},
        {"ico, PNG cut before its sides", Icon({{16, 16, PngHead(16000, 16000)}}).left(22 + 16), nullptr, 0, 0,
         false},

        // PNG: IHDR holds the truth.
        {"png 16000 x 16000", PngHead(16000, 16000), "png", 16000, 16000, false},
        {"png sides past 2^31", PngHead(0xFFFFFFFFu, 0xFFFFFFFFu), "png", 0x7FFFFFFF, 0x7FFFFFFF, false},
        {"png of no width", PngHead(0, 5), nullptr, 0, 0, false},
        {"png without IHDR first", PngHead(5, 5).replace("IHDR", "IDAT"), nullptr, 0, 0, false},
        {"png signature only", PngHead(5, 5).left(8), nullptr, 0, 0, false},

        // BMP: the DIB header's sides, whichever the header's size.
        {"bmp top-down 3 x 2", Bmp(40, 3, -2), "bmp", 3, 2, true},
        {"bmp oldest header 3 x 2", Bmp(12, 3, 2), "bmp", 3, 2, true},
        {"bmp oldest header, sides of 16 bits", Bmp(12, 3, -2), "bmp", 3, 2, false},
        {"bmp version 5 header", Bmp(124, 5, 4), "bmp", 5, 4, true},
        {"bmp 16000 x -16000", Bmp(40, 16000, -16000), "bmp", 16000, 16000, false},
        {"bmp header of a size Qt may not know", Bmp(52, 300, 200), "bmp", 300, 200, false},
        {"bmp header too small", Bmp(40, 3, 2).replace(14, 4, Le<quint32>(8)), nullptr, 0, 0, false},
        {"bmp header cut short", Bmp(40, 3, 2).left(20), nullptr, 0, 0, false},

        // JPEG: the frame header, however the segments before it are dressed.
        {"jpeg 16000 x 16000", kJpegStart + JpegFrame(16000, 16000) + kJpegScan, "jpeg", 16000, 16000, false},
        {"jpeg with bytes between segments", JpegAfterFirstSegment("garbage"), "jpeg", 8, 8, true},
        {"jpeg with fill bytes and a stuffed zero", JpegAfterFirstSegment(QByteArray("\xff\x00\xff\xff", 4)),
         "jpeg", 8, 8, true},
        {"jpeg with a second frame header", kJpegStart + JpegFrame(10, 10) + JpegFrame(16000, 16000) + kJpegScan,
         "jpeg", 10, 10, false},
        {"jpeg frame after junk", kJpegStart + "junk" + JpegFrame(16000, 16000) + kJpegScan, "jpeg", 16000, 16000,
         false},
        {"jpeg frame header past the scan", kJpegStart + JpegFrame(20, 10) + kJpegScan + JpegFrame(16000, 16000),
         "jpeg", 20, 10, false},
        {"jpeg without a frame header", kJpegStart + JpegSegment('\xdb', "x") + kJpegScan, nullptr, 0, 0, false},
        {"jpeg frame header cut short", (kJpegStart + JpegFrame(20, 10)).left(8), nullptr, 0, 0, false},

        // PBM, PGM, PPM: decimal sides in text.
        {"ppm 3 x 2", "P6\n3 2\n255\n" + QByteArray(18, '\x10'), "ppm", 3, 2, true},
        {"ppm with comments", "P6 # made by hand\n3#width\n2 255\n" + QByteArray(18, '\x10'), "ppm", 3, 2, true},
        {"pgm of 16-bit samples", "P5\n3 2\n65535\n" + QByteArray(12, '\x10'), "pgm", 3, 2, true},
        {"pbm in text", "P1\n3 2\n0 1 0\n1 0 1\n", "pbm", 3, 2, true},
        {"ppm 16000 x 16000", "P6 16000 16000 255\n", "ppm", 16000, 16000, false},
        {"ppm sides past any int", "P6 99999999999 2 255\n", "ppm", 0x7FFFFFFF, 2, false},
        {"ppm without a height", "P6 3", nullptr, 0, 0, false},
        {"ppm without a blank after the magic", "P63 2 255\n", nullptr, 0, 0, false},

        // XBM: two "#define" lines, whatever their names.
        {"xbm 5 x 7, names of any kind", Xbm("/* drawn */\n#define a 5\n#define b 7\n"), "xbm", 5, 7, true},
        {"xbm 32767 x 32767", Xbm("#define x_width 32767\n#define x_height 32767\n"), "xbm", 32767, 32767, false},
        {"xbm without a height", Xbm("#define x_width 5\n"), nullptr, 0, 0, false},
        {"xbm of a width not a number", Xbm("#define x_width 5x\n#define x_height 7\n"), nullptr, 0, 0, false},
        {"xbm after a line too long", Xbm(QByteArray(300, ' ') + "\n#define x_width 5\n#define x_height 7\n"),
         nullptr, 0, 0, false},

        // XPM: the first quoted string of the file.
        {"xpm 3 x 2", Xpm("3 2 1 1"), "xpm", 3, 2, true},
        {"xpm 30000 x 20000", Xpm("30000 20000 1 1"), "xpm", 30000, 20000, false},
        {"xpm whose first string is in its first line", "/* XPM \"9 9 1 1\" */\n" + Xpm("3 2 1 1").mid(10), "xpm",
         9, 9, false},
        {"xpm sides past any int", Xpm("4294967299 2 1 1"), "xpm", 0x7FFFFFFF, 2, false},
        {"xpm of a negative width", Xpm("-3 2 1 1"), nullptr, 0, 0, false},
        {"xpm without a string", "/* XPM */\n", nullptr, 0, 0, false},

        // Nothing that a sized decoder takes.
        {"empty", "", nullptr, 0, 0, false},
        {"a page", "<html><body><p>Hello</p></body></html>", nullptr, 0, 0, false},
        {"a style sheet", "#header { color: red }\np { margin: 0 }\n", nullptr, 0, 0, false},
        {"a PAM header", "P7\nWIDTH 3\nHEIGHT 2\n", nullptr, 0, 0, false},
    };
}

TEST(ImageBudgetTest, EachImageIsSizedAtLeastAsItsDecoderFillsIt)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const DecodedImageSize size = DecodedImageSizeOf(c.bytes);
        if (!c.format) {
            EXPECT_FALSE(size.IsKnown()) << size.format.constData() << " " << size.width << " x " << size.height;
            continue;
        }
        ASSERT_TRUE(size.IsKnown());
        EXPECT_EQ(size.format, QByteArray(c.format));
        if (c.honest) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        } else {
            EXPECT_GE(size.width, c.width);
            EXPECT_GE(size.height, c.height);
        }
        if (size.Pixels() > kDecodeCap)
            continue;
        const QImage image = Decoded(c.bytes, size.format);
        EXPECT_LE(qint64(image.width()) * image.height(), size.Pixels());
        if (c.honest) {
            EXPECT_EQ(image.size(), QSize(int(c.width), int(c.height)));
        }
    }
}

// The honest images: Qt's own writer's, and this file's, each answered with
// the size Qt decodes it to.
std::vector<std::pair<std::string, QByteArray>> HonestImages()
{
    std::vector<std::pair<std::string, QByteArray>> images;
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    for (const QByteArray& format : SizedImageFormats()) {
        if (!writable.contains(format))
            continue;
        for (const QSize& side : {QSize(1, 1), QSize(7, 3), QSize(64, 48), QSize(300, 200)}) {
            images.emplace_back(format.toStdString() + " written " + std::to_string(side.width()) + " x "
                                    + std::to_string(side.height()),
                                Written(format, side.width(), side.height()));
        }
    }
    for (const Case& c : Cases()) {
        if (c.honest)
            images.emplace_back(c.name, c.bytes);
    }
    return images;
}

TEST(ImageBudgetTest, HonestImagesAreSizedAsTheyDecode)
{
    for (const auto& [name, bytes] : HonestImages()) {
        SCOPED_TRACE(name);
        const DecodedImageSize size = DecodedImageSizeOf(bytes);
        ASSERT_TRUE(size.IsKnown());
        const QImage image = Decoded(bytes, size.format);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(size.width, image.width());
        EXPECT_EQ(size.height, image.height());
    }
}

// Every image cut short, and every image with a byte of its head changed:
// where an answer is given, the decoder fills no more; where Qt's sniffing
// finds a decoder, the sniffing here finds one too, so that such bytes are
// never handed on as anything but an image.
TEST(ImageBudgetTest, DamagedImagesAreSizedAtLeastAsTheyDecode)
{
    for (const auto& [name, original] : HonestImages()) {
        if (original.size() > 4096)
            continue;
        std::vector<QByteArray> damaged;
        for (int length = 0; length < qMin(original.size(), 64); ++length)
            damaged.push_back(original.left(length));
        damaged.push_back(original.left(original.size() / 2));
        for (int at = 0; at < qMin(original.size(), 48); ++at) {
            for (const char value : {'\0', '\xff', '\x7f', '9', char(original[at] ^ 1)}) {
                QByteArray bytes = original;
                bytes[at] = value;
                damaged.push_back(bytes);
            }
        }
        for (const QByteArray& bytes : damaged) {
            SCOPED_TRACE(name + ": " + bytes.left(48).toHex().toStdString() + " (" + std::to_string(bytes.size())
                         + " bytes)");
            const DecodedImageSize size = DecodedImageSizeOf(bytes);
            if (size.Pixels() > kDecodeCap / 8)
                continue;
            if (size.IsKnown()) {
                const QImage image = Decoded(bytes, size.format);
                EXPECT_LE(qint64(image.width()) * image.height(), size.Pixels());
            }
            if (SniffedByQt(bytes)) {
                EXPECT_FALSE(SniffedImageFormat(bytes).isEmpty());
            }
        }
    }
}

// A format that Qt decodes here must be sized or refused; one that a plugin
// brings later fails this case until it is one or the other.
TEST(ImageBudgetTest, EveryFormatQtDecodesIsSizedOrRefused)
{
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        SCOPED_TRACE(format.constData());
        EXPECT_TRUE(SizedImageFormats().contains(format) || RefusedImageFormats().contains(format));
    }
    for (const QByteArray& format : RefusedImageFormats())
        EXPECT_FALSE(SizedImageFormats().contains(format)) << format.constData();
}

// Each sized format (its aliases aside) has honest images above, so that
// its sizing is checked against its decoder.
TEST(ImageBudgetTest, EverySizedFormatIsCheckedAgainstItsDecoder)
{
    QList<QByteArray> checked;
    for (const auto& [name, bytes] : HonestImages())
        checked.append(DecodedImageSizeOf(bytes).format);
    for (const QByteArray& format : SizedImageFormats()) {
        SCOPED_TRACE(format.constData());
        EXPECT_TRUE(format == "jpg" || checked.contains(format));
    }
}

} // namespace
