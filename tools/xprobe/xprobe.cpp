// xprobe: watches an X display for the tests, `make run` and the benchmarks.
//
//   xprobe shot <out.png> <width>x<height> <timeout-ms>
//       Waits until a top-level window of that size is viewable and painted,
//       saves the whole root window as a PNG and prints the window's position
//       "<x> <y>". Exit 0, or 1 when no such window came within the timeout.
//   xprobe time <width>x<height> <timeout-ms> <program> [<argument>...]
//       Starts the program (its output discarded), prints the milliseconds
//       from its start until a top-level window of that size is mapped, then
//       ends it (SIGTERM) and waits for it. Exit 0, or 1 on a timeout or a failed start.
//   xprobe grab <out>
//       Saves the whole root window as it is now, in the format of the file's
//       extension (a .bmp is quick to write and read, for tests that watch
//       the screen change). Exit 0, or 1 when it cannot be saved.
//
// The display is $DISPLAY. Top-level means a child of the root window: the
// test displays run no window manager.

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool ParseSize(const char* text, int* width, int* height)
{
    return std::sscanf(text, "%dx%d", width, height) == 2 && *width > 0 && *height > 0;
}

bool IsWindowOfSize(Display* display, Window window, int width, int height, bool viewable)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    if (viewable && attributes.map_state != IsViewable)
        return false;
    return attributes.width == width && attributes.height == height;
}

// The first viewable top-level window of that size, or 0.
Window FindViewableWindow(Display* display, int width, int height)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (IsWindowOfSize(display, children[i], width, height, true))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

QImage Grab(Display* display, Drawable drawable, int width, int height)
{
    XImage* image = XGetImage(display, drawable, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return QImage();
    QImage picture(width, height, QImage::Format_RGB32);
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        return static_cast<int>((pixel & mask) >> __builtin_ctzl(mask));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.setPixel(x, y, qRgb(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                        channel(pixel, image->blue_mask)));
        }
    XDestroyImage(image);
    return picture;
}

// A mapped window is not yet painted: it counts as painted once it shows more
// than one colour and two grabs in a row agree.
bool WaitUntilPainted(Display* display, Window window, int width, int height, Clock::time_point deadline)
{
    QImage previous;
    while (Clock::now() < deadline) {
        const QImage current = Grab(display, window, width, height);
        if (current.isNull())
            return false;
        const QRgb first = current.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < height && !varied; y += 7)
            for (int x = 0; x < width && !varied; x += 7)
                varied = current.pixel(x, y) != first;
        if (varied && current == previous)
            return true;
        previous = current;
        ::usleep(50 * 1000);  // a poll of the screen, bounded by the deadline
    }
    return false;
}

// Waits for the next event or the deadline; false at the deadline.
bool WaitForEvent(Display* display, Clock::time_point deadline)
{
    if (XPending(display))
        return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left)) > 0 || XPending(display);
}

// Qt's handler would not be there; an error (a window gone between the event
// and the query) only makes that query fail.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

int Shot(Display* display, const char* out, int width, int height, int timeoutMs)
{
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Window window = 0;
    for (;;) {
        while (!(window = FindViewableWindow(display, width, height))) {
            if (!WaitForEvent(display, deadline)) {
                std::fprintf(stderr, "xprobe: no %dx%d window within %d ms\n", width, height, timeoutMs);
                return 1;
            }
            XEvent event;
            while (XPending(display))
                XNextEvent(display, &event);
        }
        if (WaitUntilPainted(display, window, width, height, deadline))
            break;
        // A window of an earlier run that was going away when it was found
        // cannot be grabbed; look again for the one to come.
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "xprobe: the %dx%d window was not painted within %d ms\n", width, height,
                         timeoutMs);
            return 1;
        }
        if (WaitForEvent(display, deadline)) {
            XEvent event;
            while (XPending(display))
                XNextEvent(display, &event);
        }
    }
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(display, root, &rootAttributes);
    const QImage picture = Grab(display, root, rootAttributes.width, rootAttributes.height);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "xprobe: cannot save the screen to %s\n", out);
        return 1;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    std::printf("%d %d\n", attributes.x, attributes.y);
    return 0;
}

int GrabNow(Display* display, const char* out)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    const QImage picture = Grab(display, root, attributes.width, attributes.height);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(out))) {
        std::fprintf(stderr, "xprobe: cannot save the screen to %s\n", out);
        return 1;
    }
    return 0;
}

int TimeFirstWindow(Display* display, int width, int height, int timeoutMs, char** command)
{
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    const auto start = Clock::now();
    pid_t pid = -1;
    // The program's own output would mix with the time printed here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, command[0], &actions, nullptr, command, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "xprobe: cannot start %s\n", command[0]);
        return 1;
    }
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    bool shown = false;
    while (!shown && WaitForEvent(display, deadline)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            shown = IsWindowOfSize(display, event.xmap.window, width, height, false);
    }
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!shown) {
        std::fprintf(stderr, "xprobe: %s showed no %dx%d window within %d ms\n", command[0], width, height,
                     timeoutMs);
        return 1;
    }
    std::printf("%.3f\n", elapsed);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int width = 0, height = 0;
    const bool shot = argc == 5 && std::strcmp(argv[1], "shot") == 0 && ParseSize(argv[3], &width, &height);
    const bool time = argc >= 5 && std::strcmp(argv[1], "time") == 0 && ParseSize(argv[2], &width, &height);
    const bool grab = argc == 3 && std::strcmp(argv[1], "grab") == 0;
    if (!shot && !time && !grab) {
        std::fprintf(stderr, "usage: xprobe shot <out.png> <w>x<h> <timeout-ms>\n"
                             "       xprobe time <w>x<h> <timeout-ms> <program> [<argument>...]\n"
                             "       xprobe grab <out>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xprobe: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    const int code = grab   ? GrabNow(display, argv[2])
                     : shot ? Shot(display, argv[2], width, height, std::atoi(argv[4]))
                            : TimeFirstWindow(display, width, height, std::atoi(argv[3]), argv + 4);
    XCloseDisplay(display);
    return code;
}
