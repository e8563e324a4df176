// single-instance-probe <id> <text>: the single-instance application alone.
// A start that finds a running instance sends it the text, prints "sent" and
// exits 0. The instance prints "instance", then for every text it receives
// "message <text> minimised <0|1>" (its activation window, shown minimised,
// after the activation); it ends at the end of its standard input.

#include "startwindow/QtSingleApplication.h"

#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: single-instance-probe <id> <text>\n");
        return 2;
    }
    const QString id = QString::fromLocal8Bit(argv[1]);
    const QString text = QString::fromLocal8Bit(argv[2]);
    QtSingleApplication app(id, argc, argv);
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
