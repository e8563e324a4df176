// A stand-in for another suite program in the cross-process tests and
// benchmarks, built from the library:
//
//   messaging_test_peer serve <endpoint id>
//       serves the endpoint, prints "port <n>", then one line per message
//       ("one <msg>" or "three <msg> <count> <params...>"); ends when its
//       standard input closes.
//   messaging_test_peer post <port> <endpoint id> <msg> <messages> [params...]
//       posts <messages> 0x400 messages numbered <msg>, <msg>+1, ... and
//       returns from main at once, as the start window does.
//
// It stays apart from parlon-peer: it drives the connection layer itself
// (CIPC_Server, CIPC_Client on a given port, bursts, an exit with frames still
// queued), which the endpoint tool for people neither uses nor should offer.

#include "messaging/ConnectionManager.h"
#include "messaging/IPCMessages.h"
#include "messaging/IPCObjects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void HandshakeOf(unsigned long id, unsigned char* out)
{
    for (int i = 14; i >= 0; --i) {
        out[i] = static_cast<unsigned char>('0' + id % 10);
        id /= 10;
    }
    out[15] = 0;
}

class PrintingSink : public IIPCEventInterface
{
public:
    void OnIPCMessageReceived(unsigned int msg) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::printf("one %u\n", msg);
        std::fflush(stdout);
    }
    void OnIPCMessageReceived(unsigned int msg, int* params, int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string line = "three " + std::to_string(msg) + " " + std::to_string(count);
        for (int i = 0; params && i < count; ++i)
            line += " " + std::to_string(params[i]);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

int Serve(unsigned long id)
{
    unsigned char handshake[16];
    HandshakeOf(id, handshake);
    PrintingSink sink;
    CIPC_Server* server = new CIPC_Server(handshake, &sink);
    std::printf("port %u\n", connManager_G.GetServerPort(handshake));
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
    delete server;
    return 0;
}

int Post(unsigned short port, unsigned long id, unsigned int msg, int messages, std::vector<int> params)
{
    unsigned char handshake[16];
    HandshakeOf(id, handshake);
    CSmartPointer<ConnectedObjectIntf> client;
    CIPC_Client::Create(&client);
    if (!connManager_G.ConnectClientObject(client, "127.0.0.1", port, handshake, true))
        return 1;
    for (int i = 0; i < messages; ++i) {
        CSmartPointer<MessageIntf> message;
        CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, msg + static_cast<unsigned int>(i),
                            params.empty() ? nullptr : params.data(), static_cast<int>(params.size()));
        client->TransmitMessage(message);
    }
    return 0; // the frames are still queued: the library's shutdown writes them
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0)
        return Serve(std::strtoul(argv[2], nullptr, 10));
    if (argc >= 6 && std::strcmp(argv[1], "post") == 0) {
        std::vector<int> params;
        for (int i = 6; i < argc; ++i)
            params.push_back(std::atoi(argv[i]));
        return Post(static_cast<unsigned short>(std::atoi(argv[2])), std::strtoul(argv[3], nullptr, 10),
                    static_cast<unsigned int>(std::strtoul(argv[4], nullptr, 10)), std::atoi(argv[5]),
                    params);
    }
    std::fprintf(stderr, "usage: messaging_test_peer serve <id> | post <port> <id> <msg> <n> [params]\n");
    return 2;
}
