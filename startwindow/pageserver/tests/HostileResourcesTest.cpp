// The hostile images are what they claim: Qt's readers take their headers
// as the attack needs, and their chunks, scans and codes are there as
// written. The attacks themselves are never decoded here (they take seconds
// and gigabytes); smaller instances of them are, to show that a decoder
// reads them whole.

#include "startwindow/pageserver/HostileResources.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QImageReader* ReaderOf(const QByteArray& bytes, const char* format, QBuffer* buffer)
{
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return new QImageReader(buffer, format);
}

// The chunks of a PNG after its signature: type and declared length, the
// last one perhaps cut short.
struct PngChunk
{
    QByteArray type;
    quint32 length = 0;
    QByteArray data;  // what the file holds of it
};

std::vector<PngChunk> PngChunks(const QByteArray& png)
{
    std::vector<PngChunk> chunks;
    for (qint64 at = 8; at + 8 <= png.size();) {
        PngChunk chunk;
        const int start = static_cast<int>(at);
        chunk.length = qFromBigEndian<quint32>(png.constData() + start);
        chunk.type = png.mid(start + 4, 4);
        chunk.data = png.mid(start + 8, static_cast<int>(qMin<qint64>(chunk.length, png.size() - at - 8)));
        chunks.push_back(chunk);
        at += 12 + static_cast<qint64>(chunk.length);
    }
    return chunks;
}

// "IHDR zTXt*40 IDAT IEND": the types in order, a run as its count.
std::string ChunkSummary(const std::vector<PngChunk>& chunks)
{
    std::string summary;
    for (size_t i = 0; i < chunks.size();) {
        size_t run = 1;
        while (i + run < chunks.size() && chunks[i + run].type == chunks[i].type)
            ++run;
        summary += (summary.empty() ? "" : " ") + chunks[i].type.toStdString();
        if (run > 1)
            summary += "*" + std::to_string(run);
        i += run;
    }
    return summary;
}

// The segments of a JPEG up to its end: each marker, its payload, and the
// entropy-coded bytes after a scan's header.
struct JpegSegment
{
    quint8 marker = 0;
    QByteArray payload;
    int entropyBytes = 0;
};

std::vector<JpegSegment> JpegSegments(const QByteArray& jpeg)
{
    std::vector<JpegSegment> segments;
    int at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && static_cast<quint8>(jpeg[at]) == 0xFF) {
        JpegSegment segment;
        segment.marker = static_cast<quint8>(jpeg[at + 1]);
        if (segment.marker == 0xD9)
            break;
        const int length = qFromBigEndian<quint16>(jpeg.constData() + at + 2);
        segment.payload = jpeg.mid(at + 4, length - 2);
        at += 2 + length;
        if (segment.marker == 0xDA) {
            // Up to the next marker that is neither a stuffed zero nor a restart.
            while (at + 1 < jpeg.size()
                   && !(static_cast<quint8>(jpeg[at]) == 0xFF && static_cast<quint8>(jpeg[at + 1]) != 0
                        && (static_cast<quint8>(jpeg[at + 1]) & 0xF8) != 0xD0)) {
                ++at;
                ++segment.entropyBytes;
            }
        }
        segments.push_back(segment);
    }
    return segments;
}

// What a GIF's first frame's LZW codes stand for, read as a decoder reads
// them: the frame's size, how many codes and how many pixels they give,
// and whether they end with the end code.
struct GifCodes
{
    int frameWidth = 0;
    int frameHeight = 0;
    qint64 codes = 0;
    qint64 pixels = 0;
    bool ended = false;
};

GifCodes ReadGifCodes(const QByteArray& gif)
{
    GifCodes result;
    const auto byte = [&gif](int at) { return at < gif.size() ? static_cast<quint8>(gif[at]) : 0; };
    int at = 13 + ((byte(10) & 0x80) ? 3 << ((byte(10) & 7) + 1) : 0);
    if (byte(at) != 0x2C)
        return result;
    result.frameWidth = qFromLittleEndian<quint16>(gif.constData() + at + 5);
    result.frameHeight = qFromLittleEndian<quint16>(gif.constData() + at + 7);
    const int minimum = byte(at + 10);
    at += 11;
    QByteArray data;
    for (int size = byte(at); size > 0 && at + 1 + size <= gif.size(); size = byte(at)) {
        data += gif.mid(at + 1, size);
        at += 1 + size;
    }
    const int clear = 1 << minimum;
    std::vector<qint64> lengths(4096, 1);
    int width = minimum + 1;
    int next = clear + 2;
    int previous = -1;
    quint32 bits = 0;
    int count = 0;
    for (int i = 0; i < data.size() && !result.ended;) {
        while (count < width && i < data.size()) {
            bits |= static_cast<quint32>(static_cast<quint8>(data[i++])) << count;
            count += 8;
        }
        if (count < width)
            break;
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        count -= width;
        ++result.codes;
        if (code == clear) {
            width = minimum + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == clear + 1) {
            result.ended = true;
            break;
        }
        if (code > next || (code == next && previous < 0))
            break;  // no decoder reads further
        const qint64 length = code == next ? lengths[previous] + 1 : lengths[code];
        result.pixels += length;
        if (previous >= 0 && next < 4096) {
            lengths[next++] = lengths[previous] + 1;
            if (next == (1 << width) && width < 12)
                ++width;
        }
        previous = code;
    }
    return result;
}

TEST(HostileResourcesTest, ReadersTakeTheHeadersAsTheAttacksNeed)
{
    const QByteArray ztxtPng = hostile::PngWithManyZtxtChunks(40);
    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* format;
        QSize size;
        int fewestBytes;
        int mostBytes;
    } const cases[] = {
        {"PNG of a zTXt chunk", hostile::PngWithManyZtxtChunks(1), "png", {1, 1}, 7000, 9000},
        {"JPEG of 10000 empty scans", hostile::JpegOfEmptyProgressiveScans(4096, 4096, 10000), "jpeg", {4096, 4096},
         90000, 110000},
        {"JPEG of one scan, wide", hostile::JpegOfEmptyProgressiveScans(65500, 3, 1), "jpeg", {65500, 3}, 0, 200},
        {"GIF of 1.5 MB of codes", hostile::GifWithOverrunningLzw(1500000), "gif", {1, 1}, 1490000, 1510000},
        {"GIF of 20 KB of codes", hostile::GifWithOverrunningLzw(20000), "gif", {1, 1}, 19900, 20100},
        {"ICO of a 2 GiB resource", hostile::IcoWithHugeResourceSize(), "ico", {1, 1}, 0, 100},
        {"ICO holding the zTXt PNG", hostile::IcoHoldingPng(ztxtPng), "ico", {1, 1}, ztxtPng.size(),
         ztxtPng.size() + 22},
        {"ICO holding a PNG of 300 x 20", hostile::IcoHoldingPng(hostile::RedPng(300, 20)), "ico", {256, 20}, 0,
         200},
        {"CMYK JPEG of 4096 x 4096", hostile::ProgressiveCmykJpeg(4096, 4096), "jpeg", {4096, 4096}, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(c.bytes.size(), c.fewestBytes);
        EXPECT_LE(c.bytes.size(), c.mostBytes);
        QBuffer buffer;
        std::unique_ptr<QImageReader> reader(ReaderOf(c.bytes, c.format, &buffer));
        EXPECT_TRUE(reader->canRead()) << reader->errorString().toStdString();
        EXPECT_EQ(reader->size(), c.size);
    }
    // Its header alone would have libpng take the 2 GiB.
    QBuffer buffer;
    EXPECT_TRUE(std::unique_ptr<QImageReader>(ReaderOf(hostile::PngWithHugeTextChunk(), "png", &buffer))->canRead());
    EXPECT_EQ(hostile::ProgressiveCmykJpeg(0, 10), QByteArray());
    EXPECT_EQ(hostile::JpegOfEmptyProgressiveScans(65536, 10, 1), QByteArray());
}

// Small instances, decoded whole: what each decoder makes of the attack's
// form, where its cost is still small.
TEST(HostileResourcesTest, SmallInstancesDecode)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* format;
        QSize size;
        QImage::Format pixels;  // Format_Invalid: any
    } const cases[] = {
        {"PNG of a zTXt chunk", hostile::PngWithManyZtxtChunks(1), "png", {1, 1}, QImage::Format_Invalid},
        {"JPEG of 3 empty scans", hostile::JpegOfEmptyProgressiveScans(64, 48, 3), "jpeg", {64, 48},
         QImage::Format_Grayscale8},
        {"GIF of 10 KB of codes", hostile::GifWithOverrunningLzw(10000), "gif", {1, 1}, QImage::Format_Invalid},
        {"ICO holding a 1 x 1 PNG", hostile::IcoHoldingPng(hostile::RedPng(1, 1)), "ico", {1, 1},
         QImage::Format_Invalid},
        {"CMYK JPEG of 16 x 16", hostile::ProgressiveCmykJpeg(16, 16), "jpeg", {16, 16}, QImage::Format_RGB32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        std::unique_ptr<QImageReader> reader(ReaderOf(c.bytes, c.format, &buffer));
        const QImage image = reader->read();
        ASSERT_FALSE(image.isNull()) << reader->errorString().toStdString();
        EXPECT_EQ(image.size(), c.size);
        if (c.pixels != QImage::Format_Invalid) {
            EXPECT_EQ(image.format(), c.pixels);
        }
    }
    // libpng keeps the inflated text, and Qt hands it on.
    QBuffer buffer;
    std::unique_ptr<QImageReader> reader(ReaderOf(hostile::PngWithManyZtxtChunks(1), "png", &buffer));
    EXPECT_EQ(reader->text(QStringLiteral("Comment")).size(), 7800000);
    EXPECT_EQ(reader->read().pixel(0, 0), qRgb(255, 0, 0));
    // The huge icon's one entry is a whole PNG, bar its size.
    const QByteArray icon = hostile::IcoWithHugeResourceSize();
    EXPECT_EQ(QImage::fromData(icon.mid(22), "png").pixel(0, 0), qRgb(255, 0, 0));
}

TEST(HostileResourcesTest, PngChunksAreAsWritten)
{
    const QByteArray huge = hostile::PngWithHugeTextChunk();
    EXPECT_EQ(huge.size(), 44);
    std::vector<PngChunk> chunks = PngChunks(huge);
    EXPECT_EQ(ChunkSummary(chunks), "IHDR tEXt");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].length, 0x7FFFFFFFu);
    EXPECT_EQ(chunks[0].data, QByteArray::fromHex("00000001" "00000001" "0802000000"));

    for (const int count : {1, 40}) {
        SCOPED_TRACE(count);
        chunks = PngChunks(hostile::PngWithManyZtxtChunks(count));
        EXPECT_EQ(ChunkSummary(chunks), "IHDR zTXt" + (count > 1 ? "*" + std::to_string(count) : "") + " IDAT IEND");
        ASSERT_GE(chunks.size(), 2u);
        const QByteArray text = chunks[1].data;
        ASSERT_TRUE(text.startsWith(QByteArray("Comment\0\0", 9)));
        QByteArray stream = text.mid(9);
        stream.prepend(QByteArray(4, '\0'));  // qUncompress's size hint
        EXPECT_EQ(qUncompress(stream), QByteArray(7800000, 'x'));
        for (size_t i = 2; i < chunks.size() - 2; ++i)
            EXPECT_EQ(chunks[i].data, text);
    }
}

TEST(HostileResourcesTest, JpegScansAreAsWritten)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        int components;
        int scans;
    } const cases[] = {
        {"grey, 10000 scans", hostile::JpegOfEmptyProgressiveScans(4096, 4096, 10000), 1, 10000},
        {"grey, no scan", hostile::JpegOfEmptyProgressiveScans(8, 8, 0), 1, 0},
        {"CMYK", hostile::ProgressiveCmykJpeg(4096, 4096), 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int scans = 0;
        int frames = 0;
        for (const JpegSegment& segment : JpegSegments(c.bytes)) {
            EXPECT_NE(segment.marker, 0xC0);  // no baseline frame
            if (segment.marker == 0xC2) {
                ++frames;
                EXPECT_EQ(segment.payload.size(), 6 + 3 * c.components);
                EXPECT_EQ(static_cast<int>(segment.payload.at(5)), c.components);
            }
            if (segment.marker == 0xDA) {
                ++scans;
                EXPECT_EQ(static_cast<int>(segment.payload.at(0)), c.components);  // every component in each
                EXPECT_EQ(segment.entropyBytes, 0);
            }
        }
        EXPECT_EQ(frames, 1);
        EXPECT_EQ(scans, c.scans);
        EXPECT_TRUE(c.bytes.endsWith("\xff\xd9"));
    }
}

TEST(HostileResourcesTest, GifCodesGoOnPastTheFrame)
{
    const GifCodes codes = ReadGifCodes(hostile::GifWithOverrunningLzw(1500000));
    EXPECT_EQ(codes.frameWidth, 1);
    EXPECT_EQ(codes.frameHeight, 1);
    EXPECT_TRUE(codes.ended);
    // 12 bits each, nearly all of them the table's last string of 4091 pixels.
    EXPECT_GT(codes.codes, 990000);
    EXPECT_GT(codes.pixels, 4000 * (codes.codes - 4096));

    // The frame of the screen GIF takes its one pixel.
    const GifCodes screen = ReadGifCodes(hostile::ScreenGif(300, 200));
    EXPECT_TRUE(screen.ended);
    EXPECT_EQ(screen.pixels, 1);
}

}  // namespace
