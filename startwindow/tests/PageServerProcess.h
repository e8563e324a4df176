#ifndef STARTWINDOW_TESTS_PAGESERVERPROCESS_H
#define STARTWINDOW_TESTS_PAGESERVERPROCESS_H

// The page-server program as a child process, for tests that run Qt's event
// loop: its port, and the requests it has read ("GET /path"), gathered while
// the loop runs.

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <algorithm>

class PageServerProcess
{
public:
    // Starts the server over root with the extra arguments; Port() is 0 when
    // it did not come up within the deadline.
    explicit PageServerProcess(const QString& root, const QStringList& extra = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PAGE_SERVER), QStringList{"--root", root} + extra);
        if (!QTest::qWaitFor([this] { collect(); return m_port != 0 || m_process.state() == QProcess::NotRunning; },
                             10000))
            return;
    }

    ~PageServerProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }

    PageServerProcess(const PageServerProcess&) = delete;
    PageServerProcess& operator=(const PageServerProcess&) = delete;

    quint16 Port() const { return m_port; }

    // An address on the server: "http://127.0.0.1:<port>" and path.
    QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    // The requests read so far, in order.
    QStringList Requests()
    {
        collect();
        return m_requests;
    }

    int CountOf(const QString& request)
    {
        const QStringList requests = Requests();
        return static_cast<int>(std::count(requests.begin(), requests.end(), request));
    }

    // Waits (running the event loop) until the server has read the request.
    bool WaitForRequest(const QString& request, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return CountOf(request) > 0; }, timeoutMs);
    }

private:
    void collect()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (m_port == 0 && line.startsWith(QLatin1String("port ")))
                m_port = static_cast<quint16>(line.mid(5).toUInt());
            else
                m_requests.append(line);
        }
    }

    QProcess m_process;
    quint16 m_port = 0;
    QStringList m_requests;
};

// A loopback port with nothing behind it: connections are refused.
inline quint16 UnusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

#endif
