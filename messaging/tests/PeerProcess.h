#ifndef MESSAGING_TESTS_PEERPROCESS_H
#define MESSAGING_TESTS_PEERPROCESS_H

// The stand-in peer program (MESSAGING_TEST_PEER) as a child process, read
// line by line with a deadline. A serving peer runs until its standard input
// closes; the destructor closes it and waits for the peer's end.

#include "portability/tests/ChildProcess.h"

#include <string>
#include <vector>

class PeerProcess
{
public:
    explicit PeerProcess(const std::vector<std::string>& arguments) : m_child(MESSAGING_TEST_PEER, arguments) {}
    ~PeerProcess()
    {
        CloseInput();
        Wait();
    }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Started, and its end not yet awaited.
    bool IsRunning() const { return m_child.pid() > 0; }
    pid_t Pid() const { return m_child.pid(); }

    // The next line without its newline; empty after timeoutMs or at the end.
    std::string ReadLine(int timeoutMs = 10000) { return m_child.readLine(timeoutMs); }

    // The port that a serving test peer prints first ("port <n>"); 0 when its
    // first line is another.
    unsigned short ReadPort()
    {
        const std::string line = ReadLine();
        if (line.rfind("port ", 0) != 0)
            return 0;
        return static_cast<unsigned short>(std::stoi(line.substr(5)));
    }

    // Ends a serving peer.
    void CloseInput() { m_child.closeInput(); }

    // The exit status, or -1 (killed, or not ended within a minute: the
    // ChildProcess then kills it).
    int Wait()
    {
        const int code = m_child.waitForExit(kEndMs);
        return code >= 0 ? code : -1;
    }

private:
    static constexpr int kEndMs = 60000;

    ChildProcess m_child;
};

#endif // MESSAGING_TESTS_PEERPROCESS_H
