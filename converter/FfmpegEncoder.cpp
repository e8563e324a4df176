#include "converter/FfmpegEncoder.h"

#include "portability/norvofileutils.h"
#include "portability/UTFUtils.h"

#include <cstring>
#include <initializer_list>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kFfmpegPath[] = "/usr/bin/ffmpeg";

// Where the MP3 retry swaps the codec; the bit rate stays.
constexpr int kMp3CodecIndex = 3;

enum class OutputKind { Mp3, Flv, Other };

CAtlStringA& ProgramPath()
{
    static CAtlStringA path(kFfmpegPath);
    return path;
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCaseAscii(const char* text, const char* lowerCaseWord)
{
    for (; *text && *lowerCaseWord; ++text, ++lowerCaseWord) {
        if (LowerAscii(*text) != *lowerCaseWord)
            return false;
    }
    return *text == *lowerCaseWord;
}

// The extension is read from the bytes of the name, from the last "." after the last
// "/": decoding the name first would lose every non-ASCII name in the "C" locale.
OutputKind KindOfOutput(const CAtlStringA& output)
{
    const char* name = output.GetString();
    const char* slash = strrchr(name, '/');
    const char* dot = strrchr(slash ? slash : name, '.');
    if (!dot)
        return OutputKind::Other;
    if (EqualsNoCaseAscii(dot, ".mp3"))
        return OutputKind::Mp3;
    if (EqualsNoCaseAscii(dot, ".flv"))
        return OutputKind::Flv;
    return OutputKind::Other;
}

void AddAll(CAtlArray<CAtlStringA>& arguments, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        arguments.Add(CAtlStringA(word));
}

// ffmpeg reads a name beginning with "-" as an option and one like "a:b" as a protocol;
// the "file:" prefix makes it open exactly the file named.
CAtlStringA FileUrl(const CAtlStringA& path)
{
    return CAtlStringA("file:") + path;
}

void BuildArguments(OutputKind kind, const CAtlStringA& input, const CAtlStringA& output,
                    CAtlArray<CAtlStringA>& arguments)
{
    AddAll(arguments, {"-i"});
    arguments.Add(FileUrl(input));
    switch (kind) {
    case OutputKind::Mp3:
        AddAll(arguments, {"-acodec", "libmp3lame", "-ab", "192k"});
        break;
    case OutputKind::Flv:
        AddAll(arguments, {"-y", "-ab", "56k", "-ar", "22050", "-ac", "2"});
        break;
    case OutputKind::Other:
        break;
    }
    arguments.Add(FileUrl(output));
}

// The command line proved that the output did not exist before the first attempt, so a
// regular file there now is that attempt's partial result; anything else is left alone.
void RemovePartialOutput(const CAtlStringA& output)
{
    struct stat status;
    if (lstat(output.GetString(), &status) == 0 && S_ISREG(status.st_mode))
        unlink(output.GetString());
}

} // namespace

CFfmpegEncoder::~CFfmpegEncoder() = default;

bool CFfmpegEncoder::EncodeFile(const CAtlStringA& input, const CAtlStringA& output)
{
    const OutputKind kind = KindOfOutput(output);
    CAtlArray<CAtlStringA> arguments;
    BuildArguments(kind, input, output, arguments);

    int32_t result = StartChildProcess(m_csEncoderExeFileSpec, arguments);
    if (kind == OutputKind::Mp3 && result < 0) {
        // An ffmpeg without the LAME encoder by that name may still have another MP3 one.
        arguments[kMp3CodecIndex] = "mp3";
        RemovePartialOutput(output);
        result = StartChildProcess(m_csEncoderExeFileSpec, arguments);
    }
    return result == kChildSucceeded;
}

bool CFfmpegEncoder::IsInstalled()
{
    m_csEncoderExeFileSpec = ProgramPath();
    return CNorvoFilePath(MakeWideStringFromUTF8String(m_csEncoderExeFileSpec)).FileExists();
}

void CFfmpegEncoder::SetProgramPathForTesting(const char* path)
{
    ProgramPath() = path ? path : kFfmpegPath;
}
