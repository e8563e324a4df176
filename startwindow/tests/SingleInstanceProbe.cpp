// single-instance-probe <id> <text> [<looks> [<hold>]]: the single-instance
// application alone. A start that finds a running instance sends it the text,
// prints "sent" and exits 0. The instance prints "instance", then for every
// text it receives "message <text> minimised <0|1>" (its activation window,
// shown minimised, after the activation); it ends at the end of its standard
// input. One that cannot listen prints "no listener" and exits 1.
//
// With <looks> (-1: all), only that many looks at the lock are real; every
// later one finds it unusable, as when open fails for want of room in the
// system's file table, and the first such prints "lock unusable".
//
// With <hold> ("bound" or "claiming"), the first time its listener's set-up
// reaches that step it prints "holding <hold>" and waits there for SIGUSR1.

#include "startwindow/QtSingleApplication.h"

#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace {

class ProbeApplication : public QtSingleApplication
{
public:
    // realLooks < 0: every look is real. hold: the step to wait at, or null.
    ProbeApplication(const QString& id, int& argc, char** argv, int realLooks, const char* hold)
        : QtSingleApplication(id, argc, argv), m_realLooks(realLooks), m_hold(hold)
    {
    }

protected:
    LockAnswer lookAtInstanceLock(int* descriptor) override
    {
        if (m_realLooks < 0 || m_looks++ < m_realLooks)
            return QtSingleApplication::lookAtInstanceLock(descriptor);
        if (!m_told) {
            m_told = true;
            std::printf("lock unusable\n");
            std::fflush(stdout);
        }
        errno = ENFILE;
        return LockAnswer::Unusable;
    }

    void listenReached(ListenStep step) override
    {
        const char* name = step == ListenStep::Bound ? "bound" : "claiming";
        if (!m_hold || std::strcmp(m_hold, name) != 0)
            return;
        m_hold = nullptr;
        std::printf("holding %s\n", name);
        std::fflush(stdout);
        // Blocked in every thread since the start, so it waits here alone.
        sigset_t release;
        sigemptyset(&release);
        sigaddset(&release, SIGUSR1);
        int received = 0;
        sigwait(&release, &received);
    }

private:
    const int m_realLooks;
    const char* m_hold;
    int m_looks = 0;
    bool m_told = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: single-instance-probe <id> <text> [<looks> [<hold>]]\n");
        return 2;
    }
    // Before any thread starts, so that every thread inherits the mask.
    sigset_t release;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &release, nullptr);
    const QString id = QString::fromLocal8Bit(argv[1]);
    const QString text = QString::fromLocal8Bit(argv[2]);
    const int realLooks = argc >= 4 ? std::atoi(argv[3]) : -1;
    const char* hold = argc == 5 ? argv[4] : nullptr;
    ProbeApplication app(id, argc, argv, realLooks, hold);
    if (app.sendMessage(text, 5000)) {
        std::printf("sent\n");
        return 0;
    }
    if (!app.initialize(true)) {
        std::printf("no listener\n");
        return 1;
    }
    QWidget window;
    window.resize(100, 100);
    window.showMinimized();
    app.setActivationWindow(&window);
    QObject::connect(&app, &QtSingleApplication::messageReceived, [&](const QString& received) {
        std::printf("message %s minimised %d\n", qPrintable(received), window.isMinimized() ? 1 : 0);
        std::fflush(stdout);
        window.showMinimized();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
            app.quit();
    });
    std::printf("instance\n");
    std::fflush(stdout);
    return app.exec();
}
