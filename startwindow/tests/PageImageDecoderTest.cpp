#include "startwindow/PageImageDecoder.h"

#include "PageCheckSupport.h"
#include "PageChildSupport.h"
#include "portability/tests/TestSupport.h"
#include "startwindow/ImageBudget.h"
#include "startwindow/PageChildLimits.h"
#include "startwindow/pageserver/HostileResources.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTest>

#include <memory>
#include <optional>

#include <unistd.h>

namespace {

// The largest image the browser decodes.
constexpr qint64 kMaxPixels = 4096 * 4096;

// An attack may raise this process's peak memory by this much at most: the
// attacks take gigabytes undecoded, the largest answer the caller allows
// 64 MiB.
constexpr long kAttackMemoryMiB = 48;

// What an answer is, whatever the test: generous, for a loaded machine and
// the sanitizers.
constexpr int kAnswerMs = 60000;

struct SAnswer
{
    QImage image;
    QByteArray refusal;
};

struct SImage
{
    QByteArray format;
    QByteArray bytes;
    qint64 maxPixels = kMaxPixels;
};

// A picture of four coloured quarters, opaque, and a translucent corner
// where the format keeps alpha.
QImage Quarters(int side, bool translucentCorner)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int half = side / 2;
    painter.fillRect(0, 0, half, half, QColor(220, 20, 20));
    painter.fillRect(half, 0, side - half, half, QColor(20, 200, 20));
    painter.fillRect(0, half, half, side - half, QColor(20, 20, 220));
    painter.end();
    if (translucentCorner)
        image.setPixel(side - 1, side - 1, qRgba(10, 20, 30, 128));
    return image;
}

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(100);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

// A GIF of image, whose colours are all in palette (four at most): its LZW
// codes are all three bits wide, a clear code before every two pixels
// keeping the table from growing.
QByteArray Gif(const QImage& image, const QVector<QRgb>& palette)
{
    QByteArray gif("GIF89a");
    const auto twoBytes = [&gif](int value) {
        gif += static_cast<char>(value & 0xFF);
        gif += static_cast<char>(value >> 8);
    };
    twoBytes(image.width());
    twoBytes(image.height());
    gif += QByteArray("\x81\0\0", 3);  // a global table of four colours
    for (int i = 0; i < 4; ++i) {
        const QRgb colour = palette.value(i);
        gif += static_cast<char>(qRed(colour));
        gif += static_cast<char>(qGreen(colour));
        gif += static_cast<char>(qBlue(colour));
    }
    gif += ',';
    twoBytes(0);
    twoBytes(0);
    twoBytes(image.width());
    twoBytes(image.height());
    gif += QByteArray("\0\x02", 2);  // no local table; codes of two bits and more
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    const auto code = [&](quint32 value) {
        bits |= value << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            codes += static_cast<char>(bits & 0xFF);
    };
    int pixel = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x, ++pixel) {
            if (pixel % 2 == 0)
                code(4);  // clear
            code(static_cast<quint32>(palette.indexOf(image.pixel(x, y) | 0xFF000000u)));
        }
    }
    code(5);  // end
    if (count > 0)
        codes += static_cast<char>(bits & 0xFF);
    for (int at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        gif += static_cast<char>(block.size());
        gif += block;
    }
    return gif + QByteArray("\0;", 2);
}

// As the browser names them: the format its budget sized.
SImage Sized(const QByteArray& bytes, const QByteArray& otherwise = QByteArray())
{
    const DecodedImageSize size = DecodedImageSizeOf(bytes);
    return SImage{size.format.isEmpty() ? otherwise : size.format, bytes};
}

int LargestChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

class PageImageDecoderTest : public ::testing::Test
{
protected:
    PageImageDecoderTest() { CPageImageDecoder::SetProgram(QStringLiteral(IMAGE_DECODE_PROGRAM)); }
    ~PageImageDecoderTest() override { CPageImageDecoder::SetProgram(QString()); }

    // Queues every image at once, then waits for all their answers.
    static std::vector<SAnswer> DecodeAll(CPageImageDecoder& decoder, const std::vector<SImage>& images)
    {
        std::vector<std::optional<SAnswer>> answers(images.size());
        int twice = 0;
        const QMetaObject::Connection connection = QObject::connect(
            &decoder, &CPageImageDecoder::decoded, [&](int id, const QImage& image, const QByteArray& refusal) {
                if (answers.at(static_cast<size_t>(id)))
                    ++twice;
                answers[static_cast<size_t>(id)] = SAnswer{image, refusal};
            });
        for (size_t i = 0; i < images.size(); ++i)
            decoder.Decode(static_cast<int>(i), images[i].format, images[i].bytes, images[i].maxPixels);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); }); },
            kAnswerMs));
        QObject::disconnect(connection);
        EXPECT_EQ(twice, 0) << "an image was answered twice";
        EXPECT_EQ(decoder.Pending(), 0);
        std::vector<SAnswer> all;
        for (auto& answer : answers)
            all.push_back(answer.value_or(SAnswer{QImage(), "no answer"}));
        return all;
    }

    static SImage OrdinaryPng() { return Sized(Encoded(Quarters(24, true), "png")); }

    static void ExpectOrdinaryPng(const SAnswer& answer)
    {
        EXPECT_TRUE(answer.refusal.isEmpty()) << answer.refusal.constData();
        EXPECT_EQ(answer.image, Quarters(24, true).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    static int argc;
    static char* argv[];
    QCoreApplication m_application{argc, argv};
};

char argv0[] = "startwindow_PageImageDecoder_test";
int PageImageDecoderTest::argc = 1;
char* PageImageDecoderTest::argv[] = {argv0, nullptr};

TEST_F(PageImageDecoderTest, OrdinaryImagesDecodeToTheirPixelsInOneChild)
{
    const QImage quarters = Quarters(32, true);
    const QImage opaque = Quarters(32, false);
    const std::vector<SImage> images = {
        Sized(Encoded(quarters, "png")),
        Sized(Encoded(opaque, "jpeg")),
        Sized(Gif(opaque, {qRgb(220, 20, 20), qRgb(20, 200, 20), qRgb(20, 20, 220), qRgb(255, 255, 255)})),
        Sized(Encoded(quarters, "ico")),
        Sized(hostile::IcoHoldingPng(Encoded(quarters, "png"))),
    };
    for (const SImage& image : images)
        ASSERT_FALSE(image.format.isEmpty());

    CPageImageDecoder decoder;
    EXPECT_EQ(decoder.ProcessId(), 0) << "no child before the first image";
    qint64 child = 0;
    QObject::connect(&decoder, &CPageImageDecoder::decoded, [&] {
        child = child ? child : decoder.ProcessId();
        EXPECT_EQ(decoder.ProcessId(), child) << "one child for every image";
    });
    const std::vector<SAnswer> answers = DecodeAll(decoder, images);
    const QImage expected[] = {quarters, opaque, opaque, quarters, quarters};
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(images[i].format.constData());
        const SAnswer& answer = answers[i];
        ASSERT_TRUE(answer.refusal.isEmpty()) << answer.refusal.constData();
        ASSERT_EQ(answer.image.format(), QImage::Format_ARGB32_Premultiplied);
        const QImage want = expected[i].convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(answer.image.size(), want.size());
        // A JPEG is near its picture, the others are it.
        const int tolerance = images[i].format.startsWith("jp") ? 24 : 0;
        int worst = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if ((x % 16) > 2 && (x % 16) < 13 && (y % 16) > 2 && (y % 16) < 13)
                    worst = std::max(worst, LargestChannelDifference(answer.image.pixel(x, y), want.pixel(x, y)));
        EXPECT_LE(worst, tolerance);
        if (tolerance == 0) {
            EXPECT_EQ(answer.image, want);
        }
    }
    EXPECT_NE(child, 0);
}

TEST_F(PageImageDecoderTest, WhatNoDecoderShouldSeeIsRefusedWithoutAChild)
{
    CPageImageDecoder decoder;
    const QByteArray png = OrdinaryPng().bytes;
    const std::vector<SAnswer> answers = DecodeAll(decoder, {{"", png}, {"png", QByteArray()},
                                                             {"png", QByteArray(CPageImageDecoder::kByteLimit + 1, 'x')},
                                                             {"png", png, 0}});
    for (const SAnswer& answer : answers) {
        EXPECT_TRUE(answer.image.isNull());
        EXPECT_FALSE(answer.refusal.isEmpty());
    }
    EXPECT_EQ(decoder.ProcessId(), 0);
}

TEST_F(PageImageDecoderTest, OnlyTheNamedReaderDecodes)
{
    CPageImageDecoder decoder;
    // A PNG named a GIF, and a format no budget sizes.
    const QByteArray png = OrdinaryPng().bytes;
    const std::vector<SAnswer> answers = DecodeAll(decoder, {{"gif", png}, {"svg", png}, OrdinaryPng()});
    EXPECT_TRUE(answers[0].image.isNull());
    EXPECT_EQ(answers[0].refusal, "unreadable image");
    EXPECT_TRUE(answers[1].image.isNull());
    EXPECT_EQ(answers[1].refusal, "unreadable image");
    ExpectOrdinaryPng(answers[2]);
}

TEST_F(PageImageDecoderTest, AnImageOfMorePixelsThanAllowedIsRefused)
{
    CPageImageDecoder decoder;
    SImage large = Sized(Encoded(Quarters(64, false), "png"));
    large.maxPixels = 64 * 64 - 1;
    const std::vector<SAnswer> answers = DecodeAll(decoder, {large, OrdinaryPng()});
    EXPECT_TRUE(answers[0].image.isNull());
    EXPECT_EQ(answers[0].refusal, "too large to decode");
    ExpectOrdinaryPng(answers[1]);
}

// Each attack of a hostile server is refused, costs this process nothing
// like what it would cost a decoder here, and the image after it decodes
// in a new child.
struct SAttack
{
    const char* name;
    SImage (*image)();
    // The decoder's memory limit for it.
    qint64 memoryLimit = CPageImageDecoder::kMemoryLimit;
    // Stopped by that limit alone, which the sanitizers' builds do not set:
    // there, it may decode.
    bool byMemoryAlone = false;
};

class PageImageDecoderAttackTest : public PageImageDecoderTest, public ::testing::WithParamInterface<SAttack>
{
};

TEST_P(PageImageDecoderAttackTest, IsRefusedAndTheNextImageStillDecodes)
{
    const SImage attack = GetParam().image();
    ASSERT_FALSE(attack.bytes.isEmpty());
    CPageImageDecoder decoder;
    decoder.SetLimits(CPageImageDecoder::kTimeLimitMs, GetParam().memoryLimit);
    // A child that has decoded already, so that its start is not the attack's.
    ExpectOrdinaryPng(DecodeAll(decoder, {OrdinaryPng()})[0]);
    const qint64 first = decoder.ProcessId();
    ASSERT_NE(first, 0);

    const long before = childtest::ResetPeakMemoryMiB();
    QElapsedTimer clock;
    clock.start();
    const std::vector<SAnswer> answers = DecodeAll(decoder, {attack, OrdinaryPng()});
    // Its pixels, as TheLargestImageCostsItsPixelsAlone has them.
    const bool decodedUnlimited = pagechild::Sanitized() && GetParam().byMemoryAlone && answers[0].refusal.isEmpty();
    if (!decodedUnlimited) {
        EXPECT_TRUE(answers[0].image.isNull());
        EXPECT_TRUE(answers[0].refusal == "too slow to decode" || answers[0].refusal == "too large to decode"
                    || answers[0].refusal == "unreadable image")
            << answers[0].refusal.constData();
    }
    ExpectOrdinaryPng(answers[1]);
    if (!decodedUnlimited) {
        EXPECT_LT(childtest::PeakMemoryMiB() - before, kAttackMemoryMiB);
    }
    std::cout << GetParam().name << ": " << answers[0].refusal.constData() << " in " << clock.elapsed()
              << " ms, this process's peak up " << childtest::PeakMemoryMiB() - before << " MiB\n";
    // A child killed at a limit is gone, and another took its place.
    if (!answers[0].refusal.isEmpty() && answers[0].refusal != "unreadable image") {
        EXPECT_TRUE(pagetest::WaitUntilProcessEnded(first));
        EXPECT_NE(decoder.ProcessId(), first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostileImages, PageImageDecoderAttackTest,
    ::testing::Values(
        SAttack{"PngWithHugeTextChunk", [] { return Sized(hostile::PngWithHugeTextChunk(), "png"); }},
        SAttack{"PngWithManyZtxtChunks", [] { return Sized(hostile::PngWithManyZtxtChunks(40), "png"); }},
        SAttack{"IcoHoldingZtxtPng",
                [] { return Sized(hostile::IcoHoldingPng(hostile::PngWithManyZtxtChunks(40)), "ico"); }},
        SAttack{"JpegOfEmptyProgressiveScans",
                [] { return Sized(hostile::JpegOfEmptyProgressiveScans(4096, 4096, 10000), "jpeg"); }},
        SAttack{"GifWithOverrunningLzw", [] { return Sized(hostile::GifWithOverrunningLzw(1500000), "gif"); }},
        SAttack{"IcoWithHugeResourceSize", [] { return Sized(hostile::IcoWithHugeResourceSize(), "ico"); },
                CPageImageDecoder::kMemoryLimit, true},
        // What the largest image the browser allows takes to decode, about
        // 200 MiB, past a limit that is lower.
        SAttack{"ProgressiveCmykJpeg", [] { return Sized(hostile::ProgressiveCmykJpeg(4096, 4096), "jpeg"); },
                128LL * 1024 * 1024, true}),
    [](const ::testing::TestParamInfo<SAttack>& info) { return std::string(info.param.name); });

// Within the decoder's limits, the largest image the browser allows costs
// this process its pixels alone, not what decoding it took.
TEST_F(PageImageDecoderTest, TheLargestImageCostsItsPixelsAlone)
{
    CPageImageDecoder decoder;
    ExpectOrdinaryPng(DecodeAll(decoder, {OrdinaryPng()})[0]);
    [[maybe_unused]] const long before = childtest::ResetPeakMemoryMiB();
    const std::vector<SAnswer> answers =
        DecodeAll(decoder, {Sized(hostile::ProgressiveCmykJpeg(4096, 4096), "jpeg"), OrdinaryPng()});
    // Its decode takes some 200 MiB, its pixels 64.
    if (answers[0].refusal.isEmpty())
        EXPECT_EQ(answers[0].image.size(), QSize(4096, 4096));
    else
        EXPECT_EQ(answers[0].refusal, "too slow to decode");  // the sanitizers' pace
#ifndef __SANITIZE_THREAD__
    // Under AddressSanitizer, what went through the pipe's buffers stays in
    // its quarantine too. ThreadSanitizer's shadow of the pixels is several
    // times as large as they are, and goes on its own clock.
    EXPECT_LT(childtest::PeakMemoryMiB() - before, 64 + kAttackMemoryMiB + (pagechild::Sanitized() ? 64 : 0));
#endif
    ExpectOrdinaryPng(answers[1]);
}

// A decoder that its image has taken over, played by fake-image-decoder:
// whatever it says, this process holds no more than it allows, and the
// child is killed.
class PageImageDecoderFakeChildTest : public PageImageDecoderTest
{
protected:
    // A program that runs the fake in mode, with the decoder's arguments.
    QString FakeDecoder(const char* mode)
    {
        const std::string script = m_folder.file(std::string("fake-") + mode);
        norvotest::writeFile(script, std::string("#!/bin/sh\nexec \"") + FAKE_IMAGE_DECODER + "\" " + mode
                                         + " \"$@\"\n");
        QFile::setPermissions(QString::fromStdString(script), QFile::ReadOwner | QFile::ExeOwner);
        return QString::fromStdString(script);
    }

    // The first answer of a decoder run by the fake in mode, and the fake's
    // pid.
    SAnswer FirstAnswer(const char* mode, qint64* pid, int timeLimitMs = CPageImageDecoder::kTimeLimitMs,
                        const QByteArray& bytes = OrdinaryPng().bytes)
    {
        CPageImageDecoder::SetProgram(FakeDecoder(mode));
        CPageImageDecoder decoder;
        decoder.SetLimits(timeLimitMs, CPageImageDecoder::kMemoryLimit);
        std::optional<SAnswer> first;
        QObject::connect(&decoder, &CPageImageDecoder::decoded,
                         [&](int, const QImage& image, const QByteArray& refusal) {
                             first = first ? first : SAnswer{image, refusal};
                         });
        decoder.Decode(0, "png", bytes, 1024 * 1024);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                *pid = *pid ? *pid : decoder.ProcessId();
                return first.has_value();
            },
            kAnswerMs));
        return first.value_or(SAnswer{QImage(), "no answer"});
    }

    norvotest::TempDir m_folder;
};

TEST_F(PageImageDecoderFakeChildTest, OutputWithoutEndIsRefusedAtOnce)
{
    for (const char* mode : {"oversized", "endless", "garbage"}) {
        SCOPED_TRACE(mode);
        const long before = childtest::ResetPeakMemoryMiB();
        qint64 pid = 0;
        const SAnswer answer = FirstAnswer(mode, &pid);
        if (std::string(mode) == "endless") {
            // What it announced is an image; the rest ends the child.
            EXPECT_TRUE(answer.refusal.isEmpty() ? answer.image.size() == QSize(16, 16) : answer.image.isNull());
        } else {
            EXPECT_TRUE(answer.image.isNull());
            EXPECT_EQ(answer.refusal, std::string(mode) == "garbage" ? "decoder failed" : "too large to decode");
        }
        // An 8192 x 8192 answer would be 256 MiB, an endless one all there is.
        EXPECT_LT(childtest::PeakMemoryMiB() - before, 16);
        ASSERT_NE(pid, 0);
        EXPECT_TRUE(pagetest::WaitUntilProcessEnded(pid, 2000)) << "killed at once";
    }
}

TEST_F(PageImageDecoderFakeChildTest, AChildThatHangsOrDiesIsRefused)
{
    qint64 pid = 0;
    const SAnswer silent = FirstAnswer("silent", &pid, 200);
    EXPECT_TRUE(silent.image.isNull());
    EXPECT_EQ(silent.refusal, "too slow to decode");
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(pagetest::WaitUntilProcessEnded(pid));

    pid = 0;
    const SAnswer dies = FirstAnswer("dies", &pid);
    EXPECT_TRUE(dies.image.isNull());
    EXPECT_EQ(dies.refusal, "decoder failed");

    // Its request, far larger than a pipe holds, meets a closed pipe.
    pid = 0;
    const SAnswer quits = FirstAnswer("quits", &pid, CPageImageDecoder::kTimeLimitMs,
                                      QByteArray(CPageImageDecoder::kByteLimit, 'x'));
    EXPECT_TRUE(quits.image.isNull());
    EXPECT_EQ(quits.refusal, "decoder failed");
}

TEST_F(PageImageDecoderTest, AChildThatCannotStartIsRefused)
{
    CPageImageDecoder::SetProgram(QStringLiteral("/nonexistent/entravo-image-decode"));
    CPageImageDecoder decoder;
    const std::vector<SAnswer> answers = DecodeAll(decoder, {OrdinaryPng(), OrdinaryPng()});
    for (const SAnswer& answer : answers) {
        EXPECT_TRUE(answer.image.isNull());
        EXPECT_EQ(answer.refusal, "decoder failed");
    }
}

TEST_F(PageImageDecoderTest, AChildWithoutItsMemoryLimitDecodesNothing)
{
    if (pagechild::Sanitized())
        GTEST_SKIP() << "the sanitizers' allocators take no memory limit";
    qputenv(pagechild::kUnsettableLimitVariable, "1");
    CPageImageDecoder decoder;
    const std::vector<SAnswer> answers = DecodeAll(decoder, {OrdinaryPng()});
    qunsetenv(pagechild::kUnsettableLimitVariable);
    EXPECT_TRUE(answers[0].image.isNull());
    EXPECT_EQ(answers[0].refusal, "decoder failed");
    CPageImageDecoder after;
    ExpectOrdinaryPng(DecodeAll(after, {OrdinaryPng()})[0]);
}

// Destroyed mid-decode, the decoder takes its child with it at once, and
// answers nothing more; no child of this process is left.
TEST_F(PageImageDecoderTest, DestroyingTheDecoderMidDecodeLeavesNoProcess)
{
    bool answered = false;
    qint64 pid = 0;
    {
        CPageImageDecoder decoder;
        decoder.SetLimits(60000, CPageImageDecoder::kMemoryLimit);
        QObject::connect(&decoder, &CPageImageDecoder::decoded, [&] { answered = true; });
        const SImage attack = Sized(hostile::GifWithOverrunningLzw(1500000), "gif");
        decoder.Decode(0, attack.format, attack.bytes, kMaxPixels);
        decoder.Decode(1, attack.format, attack.bytes, kMaxPixels);
        ASSERT_TRUE(QTest::qWaitFor([&] { return (pid = decoder.ProcessId()) != 0; }, kAnswerMs));
        // Well into the decode: it has used some CPU.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pagetest::ProcessCpuTicks(pid) > 20; }, kAnswerMs));
    }
    EXPECT_TRUE(pagetest::WaitUntilProcessEnded(pid, 2000)) << "killed at once";
    QTest::qWait(50);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(QTest::qWaitFor([] { return childtest::LiveChildrenOf(::getpid()).empty(); }, 5000));
}

// A child ends with the window, whether the window dies before the child
// has asked for its death's signal or after.
TEST_F(PageImageDecoderTest, AChildWhoseParentDiesEnds)
{
    childtest::ExpectEndsWithItsParent(
        IMAGE_DECODE_PROGRAM, {std::to_string(CPageImageDecoder::kMemoryLimit), "1000"},
        [](childtest::OrphanedChild& orphan) {
            // Ready: its death's signal is set.
            SImageDecodeAnswer ready{};
            ASSERT_EQ(orphan.ReadOutput(&ready, sizeof ready), static_cast<ssize_t>(sizeof ready));
            EXPECT_EQ(ready.status, kImageDecoderReady);
        });
}

} // namespace
