// parlon-peer: a stand-in for another program of the suite, built from the
// messaging library.
//
//   parlon-peer serve <endpoint>
//       Serves the endpoint and prints "serving <id> port <port>", then one
//       line for every message it receives: "message <msg>" for a message
//       without parameters, "message <msg> count <n> <p1> ..." otherwise.
//       Ends at the end of its standard input (Ctrl-D).
//   parlon-peer post <endpoint> <message> [<parameter>...]
//       Posts the message with its integer parameters to the endpoint and
//       prints "posted" or "not posted" (exit code 0 or 1).
//
// The soft limit of open descriptors is raised to the hard one at start: every
// connection, a silent one too until the server drops it, takes one.
//
// An endpoint is an id or a window-class name (NORVOBoardToolsUniqueClass is
// 20); a message is a number (decimal or 0x...) or a name to register
// (NV_LOCK_STATE). The port registry is the usual per-user settings file, so
// XDG_CONFIG_HOME chooses it.
//
// It stays apart from the tests' messaging_test_peer, which works one level
// down (connection objects on a given port, no registry); this one only
// serves and posts through the endpoint calls the suite's programs use.

#include "messaging/ConnectionManager.h"
#include "messaging/libParlon.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

bool ParseNumber(const char* text, unsigned long long limit, unsigned long long* value)
{
    if (!*text || *text == '-' || *text == '+' || *text == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || parsed > limit)
        return false;
    *value = parsed;
    return true;
}

std::wstring Widen(const char* text)
{
    std::wstring wide;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c)
        wide.push_back(static_cast<wchar_t>(*c));
    return wide;
}

HWND ParseEndpoint(const char* text)
{
    unsigned long long id = 0;
    if (ParseNumber(text, 0xFFFFFFFFull, &id))
        return static_cast<HWND>(id);
    return FindWindowClassID(Widen(text).c_str());
}

unsigned int ParseMessage(const char* text)
{
    unsigned long long msg = 0;
    if (ParseNumber(text, 0xFFFFFFFFull, &msg))
        return static_cast<unsigned int>(msg);
    return RegisterIPCMessage(Widen(text).c_str());
}

std::mutex& OutputLock()
{
    static std::mutex lock;
    return lock;
}

void PrintLine(const std::string& line)
{
    std::lock_guard<std::mutex> guard(OutputLock());
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class CPeerEndpoint : public IIPCServerInterface
{
public:
    explicit CPeerEndpoint(HWND id) : IIPCServerInterface(id)
    {
        if (!IsRegistered())
            return;
        PrintLine("serving " + std::to_string(id) + " port "
                  + std::to_string(connManager_G.GetServerPort(GetHandshakeString())));
        ReadyForIPCMessages();
    }

    ~CPeerEndpoint() override { EndIPCServer(); }

    // On the queue thread.
    void OnIPCMessageReceived(unsigned int msg) override { PrintLine("message " + std::to_string(msg)); }
    void OnIPCMessageReceived(unsigned int msg, int* params, int count) override
    {
        std::string line = "message " + std::to_string(msg) + " count " + std::to_string(count);
        for (int i = 0; params && i < count; ++i)
            line += " " + std::to_string(params[i]);
        PrintLine(line);
    }
};

int Serve(HWND id)
{
    CPeerEndpoint endpoint(id);
    if (!endpoint.IsRegistered()) {
        PrintLine("not registered");
        return 2;
    }
    char buffer[256];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    return 0;
}

int Post(HWND id, unsigned int msg, int argc, char** argv)
{
    std::vector<int> params;
    for (int i = 0; i < argc; ++i) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(argv[i], &end, 0);
        if (!*argv[i] || errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
            std::fprintf(stderr, "parlon-peer: not an integer parameter: %s\n", argv[i]);
            return 64;
        }
        params.push_back(static_cast<int>(value));
    }
    const bool posted = CIPCClient::PostMessage(id, msg, params.empty() ? nullptr : params.data(),
                                                static_cast<int>(params.size()));
    PrintLine(posted ? "posted" : "not posted");
    return posted ? 0 : 1;
}

void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Usage()
{
    std::fputs("usage: parlon-peer serve <endpoint>\n"
               "       parlon-peer post <endpoint> <message> [<parameter>...]\n",
               stderr);
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    RaiseDescriptorLimit();
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0)
        return Serve(ParseEndpoint(argv[2]));
    if (argc >= 4 && std::strcmp(argv[1], "post") == 0)
        return Post(ParseEndpoint(argv[2]), ParseMessage(argv[3]), argc - 4, argv + 4);
    return Usage();
}
