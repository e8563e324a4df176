/*
 * Tests CFfmpegEncoder by pointing its program path at a FakeProgram shell script and reading back
 * what each run recorded. The fixture installs the fake, runs EncodeFile with a fresh encoder per
 * call, and strips argv[0] from the recorded arguments, so cases compare only the words the
 * encoder chose. The tables check four things: the output's extension picks the argument list;
 * only the MP3 list is retried after exit status 1 or 2; a retry removes only a regular file left
 * by the first attempt; and IsInstalled records whichever path it tests. TearDown hands the seam
 * null, which brings back the default program path for later tests.
 */
#include "converter/FfmpegEncoder.h"

#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using converter_test::exists;
using converter_test::FakeProgram;
using converter_test::readFile;
using converter_test::TemporaryFolder;
using converter_test::WriteFile;

namespace {

using Words = std::vector<std::string>;

// Runs EncodeFile against a fake ffmpeg found through the program-path seam.
class FfmpegEncoderTest : public testing::Test
{
protected:
    void TearDown() override { CFfmpegEncoder::SetProgramPathForTesting(nullptr); }

    void InstallFake(const std::string& body)
    {
        m_fake = std::make_unique<FakeProgram>(m_folder, body);
        CFfmpegEncoder::SetProgramPathForTesting(m_fake->Path().c_str());
        // Besides checking, IsInstalled copies the seam's path into m_csEncoderExeFileSpec, as the
        // last test shows, so it must run before EncodeFile.
        ASSERT_TRUE(CFfmpegEncoder::IsInstalled());
    }

    bool Encode(const std::string& input, const std::string& output)
    {
        // Encoders hold no state, so a new one per call carries nothing between runs; only the
        // fake's own records persist.
        CFfmpegEncoder encoder;
        return encoder.EncodeFile(CAtlStringA(input.c_str()), CAtlStringA(output.c_str()));
    }

    // The run's arguments after argv[0], which must be the program itself.
    Words ArgumentsOfRun(int n)
    {
        // The fake ends each word with a NUL byte, so empty words and words holding blanks or
        // newlines come back intact.
        Words arguments = m_fake->Arguments(n);
        EXPECT_FALSE(arguments.empty());
        if (arguments.empty())
            return arguments;
        EXPECT_EQ(arguments.front(), m_fake->Path());
        arguments.erase(arguments.begin());
        return arguments;
    }

    TemporaryFolder m_folder;
    std::unique_ptr<FakeProgram> m_fake;
};

// The list for a .mp3 output. The codec is libmp3lame on the first attempt and mp3 on the retry.
Words Mp3List(const std::string& in, const std::string& out, const char* codec = "libmp3lame")
{
    return {"-i", "file:" + in, "-acodec", codec, "-ab", "192k", "file:" + out};
}

Words FlvList(const std::string& in, const std::string& out)
{
    return {"-i", "file:" + in, "-y", "-ab", "56k", "-ar", "22050", "-ac", "2", "file:" + out};
}

Words PlainList(const std::string& in, const std::string& out)
{
    // Any other extension, or none at all, gets only the input and the output.
    return {"-i", "file:" + in, "file:" + out};
}

struct ListCase {
    const char* name;
    std::string output;
    Words expected;
};

TEST_F(FfmpegEncoderTest, ArgumentListFollowsTheOutputExtension)
{
    const std::string in = "in.wav";
    // The extension is matched without regard to case, and only after the last dot of the name. A
    // name that starts with a dash or holds a colon still carries the file: prefix, so ffmpeg
    // never takes it for an option or a protocol. For example, /a.mp3/out gets the plain list,
    // while -out.mp3 gets the MP3 list.
    const ListCase cases[] = {
        {"mp3", "out.mp3", Mp3List(in, "out.mp3")},
        {"MP3 in capitals", "OUT.MP3", Mp3List(in, "OUT.MP3")},
        {"mixed case", "/a/out.mP3", Mp3List(in, "/a/out.mP3")},
        {"name that is only the extension", "/a/.mp3", Mp3List(in, "/a/.mp3")},
        {"non-ASCII name, read from its bytes", "caf\xc3\xa9.mp3", Mp3List(in, "caf\xc3\xa9.mp3")},
        {"non-UTF-8 name", "\xff\xfe.mp3", Mp3List(in, "\xff\xfe.mp3")},
        {"flv", "out.flv", FlvList(in, "out.flv")},
        {"FLV in capitals", "OUT.FLV", FlvList(in, "OUT.FLV")},
        {"wav", "out.wav", PlainList(in, "out.wav")},
        {"no extension", "out", PlainList(in, "out")},
        {"dot only in a folder name", "/a.mp3/out", PlainList(in, "/a.mp3/out")},
        {"mp3 not last", "out.mp3.wav", PlainList(in, "out.mp3.wav")},
        {"longer extension", "out.mp3x", PlainList(in, "out.mp3x")},
        {"name like an option", "-out.mp3", Mp3List(in, "-out.mp3")},
        {"name like a protocol", "tcp://host:1/out.flv", FlvList(in, "tcp://host:1/out.flv")},
    };
    // One fake serves every case, so its run counter grows by one per Encode. The runs variable
    // follows it to pick each case's record.
    InstallFake("exit 0");
    int runs = 0;
    for (const ListCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(Encode(in, entry.output));
        ASSERT_EQ(m_fake->Runs(), ++runs);
        EXPECT_EQ(ArgumentsOfRun(runs), entry.expected);
    }
}

TEST_F(FfmpegEncoderTest, InputReachesFfmpegUnchangedBehindTheFilePrefix)
{
    InstallFake("exit 0");
    // A leading dash, blanks, quotes, a substitution and a glob all pass untouched, because no
    // shell stands between the encoder and the fake.
    const std::string in = "-in put \"$(x)\" *.wav";
    EXPECT_TRUE(Encode(in, "o.wav"));
    EXPECT_EQ(ArgumentsOfRun(1), PlainList(in, "o.wav"));
}

struct RetryCase {
    const char* name;
    const char* output;
    const char* body;
    bool expected;
    int runs;
};

// The first MP3 attempt uses libmp3lame; only its exit status 1 or 2 leads to the retry.
const RetryCase kRetryCases[] = {
    {"mp3, status 1 then 0", "o.mp3", "[ $n = 1 ] && exit 1; exit 0", true, 2},
    {"mp3, status 2 then 0", "o.mp3", "[ $n = 1 ] && exit 2; exit 0", true, 2},
    {"mp3, status 1 then 1", "o.mp3", "exit 1", false, 2},
    {"mp3, status 2 then 1", "o.mp3", "[ $n = 1 ] && exit 2; exit 1", false, 2},
    {"mp3, status 3", "o.mp3", "exit 3", false, 1},
    {"mp3, killed", "o.mp3", "kill -KILL $$", false, 1},
    {"flv, status 1", "o.flv", "exit 1", false, 1},
    {"plain, status 2", "o.wav", "exit 2", false, 1},
};

TEST_F(FfmpegEncoderTest, OnlyTheMp3ListIsRetriedAndTheSecondRunDecides)
{
    for (const RetryCase& entry : kRetryCases) {
        SCOPED_TRACE(entry.name);
        // Each case needs a fresh folder: the bodies test $n, which starts from 1 only in a new
        // log.
        TemporaryFolder runFolder;
        FakeProgram fake(runFolder, entry.body);
        CFfmpegEncoder::SetProgramPathForTesting(fake.Path().c_str());
        ASSERT_TRUE(CFfmpegEncoder::IsInstalled());
        // Statuses 3 and a kill make the parent print a waitpid line; capturing standard error
        // keeps it out of the test log.
        testing::internal::CaptureStderr();
        const bool result = Encode("in.wav", entry.output);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, entry.expected);
        ASSERT_EQ(fake.Runs(), entry.runs);
        if (entry.runs == 2) {
            Words second = fake.Arguments(2);
            second.erase(second.begin());
            // The retry keeps the whole list and changes only the codec word, to mp3.
            EXPECT_EQ(second, Mp3List("in.wav", entry.output, "mp3"));
        }
    }
}

// What the failed first attempt left at the output is removed before the retry, but
// only a regular file: the command line proved nothing was there before.
TEST_F(FfmpegEncoderTest, PartialOutputOfTheFirstAttemptIsRemovedBeforeTheRetry)
{
    // Run 1 leaves a partial file and ends with status 1. Run 2 records whether it still sees that
    // file, then writes its own output.
    InstallFake("if [ $n = 1 ]; then printf partial > \"$out\"; exit 1; fi\n"
                "if [ -e \"$out\" ]; then echo present; else echo absent; fi > \"$log/seen\"\n"
                "printf whole > \"$out\"; exit 0");
    const std::string out = m_folder / "o.mp3";
    EXPECT_TRUE(Encode("in.wav", out));
    // absent proves the encoder deleted the partial file between the two runs.
    EXPECT_EQ(m_fake->Record("seen"), "absent\n");
    EXPECT_EQ(readFile(out), "whole");
}

TEST_F(FfmpegEncoderTest, RetryLeavesAnythingButARegularFileAlone)
{
    const std::string victim = m_folder / "victim";
    WriteFile(victim, "keep me");
    // The first run plants a symbolic link to victim at the output. Any write through that link
    // would change victim's content.
    InstallFake("if [ $n = 1 ]; then ln -s '" + victim + "' \"$out\"; exit 1; fi\n"
                "if [ -L \"$out\" ]; then echo link; else echo gone; fi > \"$log/seen\"\n"
                "exit 0");
    EXPECT_TRUE(Encode("in.wav", m_folder / "o.mp3"));
    // link shows the link was left in place, and victim's unchanged content shows nothing wrote
    // through it.
    EXPECT_EQ(m_fake->Record("seen"), "link\n");
    EXPECT_EQ(readFile(victim), "keep me");
}

TEST_F(FfmpegEncoderTest, IsInstalledRecordsThePathAndTestsExistenceOnly)
{
    WriteFile(m_folder / "plain-file", "not a program");
    const struct {
        const char* name;
        std::string path;
        bool installed;
    } cases[] = {
        {"missing", m_folder / "missing", false},
        {"not executable", m_folder / "plain-file", true},
        {"a folder", m_folder.Path(), true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        CFfmpegEncoder::SetProgramPathForTesting(entry.path.c_str());
        // Only existence counts: a plain file that is not executable, and even a folder, are
        // reported as installed.
        EXPECT_EQ(CFfmpegEncoder::IsInstalled(), entry.installed);
        EXPECT_STREQ(CNixEncoder::m_csEncoderExeFileSpec.GetString(), entry.path.c_str());
    }
    CFfmpegEncoder::SetProgramPathForTesting(nullptr);
    // Null brings back the default /usr/bin/ffmpeg, so that program must exist on the test
    // machine.
    EXPECT_TRUE(CFfmpegEncoder::IsInstalled()) << "/usr/bin/ffmpeg is part of the set-up";
    EXPECT_STREQ(CNixEncoder::m_csEncoderExeFileSpec.GetString(), "/usr/bin/ffmpeg");
}

} // namespace
