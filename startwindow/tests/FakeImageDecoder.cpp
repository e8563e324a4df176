// A stand-in for entravo-image-decode that answers as a decoder taken over
// by its image might: its first argument says how, the window's own
// arguments follow. Each mode reads one request whole first.
//
//   oversized  says it decoded 8192 x 8192 pixels, then sends pixels without end
//   endless    says it decoded 16 x 16 pixels, then sends pixels without end
//   garbage    sends bytes without end where its first header belongs
//   silent     says it is ready, then never answers
//   dies       says it decoded 16 x 16 pixels, sends a few, and dies
//   quits      says it is ready and ends, its request unread

#include "startwindow/PageImageDecoder.h"

#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

// All of length bytes through io (read or write), or false.
template <typename Io, typename Bytes>
bool Whole(Io io, int fd, Bytes* bytes, size_t length)
{
    for (size_t done = 0; done < length;) {
        const ssize_t n = io(fd, bytes + done, length - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(const void* data, size_t length)
{
    return Whole(::write, STDOUT_FILENO, static_cast<const char*>(data), length);
}

bool ReadAll(void* into, size_t length)
{
    return Whole(::read, STDIN_FILENO, static_cast<char*>(into), length);
}

void Answer(quint32 status, quint32 width = 0, quint32 height = 0)
{
    const SImageDecodeAnswer answer{kImageDecodeAnswerMagic, status, width, height};
    WriteAll(&answer, sizeof answer);
}

bool ReadRequest()
{
    SImageDecodeRequest request{};
    if (!ReadAll(&request, sizeof request))
        return false;
    std::vector<char> rest(request.formatLength + static_cast<size_t>(request.byteLength));
    return ReadAll(rest.data(), rest.size());
}

[[noreturn]] void Endless()
{
    std::vector<char> block(65536, '\x7f');
    while (WriteAll(block.data(), block.size())) {
    }
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "garbage")
        Endless();
    Answer(kImageDecoderReady);
    if (mode == "quits")
        return 0;
    if (!ReadRequest())
        return 1;
    if (mode == "oversized") {
        Answer(kImageDecoderDecoded, 8192, 8192);
        Endless();
    }
    if (mode == "endless") {
        Answer(kImageDecoderDecoded, 16, 16);
        Endless();
    }
    if (mode == "dies") {
        Answer(kImageDecoderDecoded, 16, 16);
        const char some[100] = {};
        WriteAll(some, sizeof some);
        ::raise(SIGKILL);
    }
    for (;;)
        ::pause();
}
