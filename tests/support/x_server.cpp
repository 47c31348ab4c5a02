#include "x_server.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace test {
namespace {

// Windows come and go while the tests look at them; a vanished one is no failure.
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

// Reads the display number that an X server started with -displayfd writes when ready.
std::string read_display_number(int fd, milliseconds limit)
{
    std::string number;
    struct pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, static_cast<int>(limit.count())) > 0) {
        char c;
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    return number;
}

int channel(unsigned long pixel, unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return static_cast<int>((pixel >> shift) & mask);
}

} // namespace

std::string describe(const Rgb &colour)
{
    return "(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
           std::to_string(colour.blue) + ")";
}

std::unique_ptr<Process> run_on(const XServer &server, const std::vector<std::string> &args,
                                Environment env, const std::string &binary)
{
    std::vector<std::string> argv{"areaframe"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto &[name, value] : server.environment())
        env.emplace(name, value);
    return std::make_unique<Process>(binary.empty() ? program_path() : binary, argv, env);
}

std::unique_ptr<XServer> XServer::xvfb(int width, int height)
{
    const std::string binary = find_executable("Xvfb");
    if (binary.empty())
        throw std::runtime_error("Xvfb is not installed (scripts/test installs it)");
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::unique_ptr<XServer> server(new XServer);
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server->server_ = std::make_unique<Process>(
        binary,
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                 geometry, "-nolisten", "tcp"},
        Environment{}, ready[1]);
    close(ready[1]);
    const std::string number = read_display_number(ready[0], milliseconds(20000));
    close(ready[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start: " + server->server_->err());
    server->name_ = ":" + number;
    server->connect();
    return server;
}

void XServer::connect()
{
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr)
        throw std::runtime_error("cannot connect to " + name_);
}

XServer::~XServer()
{
    compositor_.reset();
    if (display_ != nullptr)
        XCloseDisplay(display_);
    if (server_) {
        server_->send(SIGTERM);
        server_->wait_for_exit(milliseconds(5000));
    }
}

Environment XServer::environment() const
{
    return {{"DISPLAY", name_}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}};
}

void XServer::start_compositor()
{
    const std::string binary = find_executable("xcompmgr");
    if (binary.empty())
        throw std::runtime_error("xcompmgr is not installed (scripts/test installs it)");
    compositor_ = std::make_unique<Process>(binary, std::vector<std::string>{"xcompmgr"},
                                            environment());
    if (!eventually([this] { return composited(); }, milliseconds(10000)))
        throw std::runtime_error("xcompmgr did not take the screen: " + compositor_->err());
}

void XServer::stop_compositor()
{
    if (!compositor_)
        return;
    compositor_->send(SIGTERM);
    compositor_->wait_for_exit(milliseconds(5000));
    compositor_.reset();
    eventually([this] { return !composited(); }, milliseconds(5000));
}

bool XServer::composited() const
{
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom atom = XInternAtom(display_, selection.c_str(), False);
    return XGetSelectionOwner(display_, atom) != None;
}

Window XServer::show_backdrop(const Rgb &colour)
{
    const int screen = DefaultScreen(display_);
    const unsigned long pixel = static_cast<unsigned long>(colour.red) << 16 |
                                static_cast<unsigned long>(colour.green) << 8 |
                                static_cast<unsigned long>(colour.blue);
    backdrop_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                    DisplayWidth(display_, screen),
                                    DisplayHeight(display_, screen), 0, 0, pixel);
    XSelectInput(display_, backdrop_, ButtonPressMask);
    XMapWindow(display_, backdrop_);
    XSync(display_, False);
    if (!wait_for_pixel(DisplayWidth(display_, screen) / 2, DisplayHeight(display_, screen) / 2,
                        colour, milliseconds(10000)))
        throw std::runtime_error("the backdrop did not appear");
    return backdrop_;
}

bool XServer::backdrop_clicked()
{
    XEvent event;
    XSync(display_, False);
    return XCheckWindowEvent(display_, backdrop_, ButtonPressMask, &event) == True;
}

void XServer::click(int x, int y)
{
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

Rgb XServer::pixel(int x, int y) const
{
    XImage *image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes,
                              ZPixmap);
    if (image == nullptr)
        throw std::runtime_error("cannot capture the screen");
    const unsigned long value = XGetPixel(image, 0, 0);
    const Rgb colour{channel(value, image->red_mask), channel(value, image->green_mask),
                     channel(value, image->blue_mask)};
    XDestroyImage(image);
    return colour;
}

bool XServer::wait_for_pixel(int x, int y, const Rgb &colour, milliseconds limit) const
{
    return eventually([&] { return pixel(x, y) == colour; }, limit);
}

std::vector<WindowFacts> XServer::mapped_windows() const
{
    std::vector<WindowFacts> result;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return result;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (children[i] == backdrop_ || !XGetWindowAttributes(display_, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        int rectangles = 0;
        int ordering = 0;
        XRectangle *shape =
            XShapeGetRectangles(display_, children[i], ShapeInput, &rectangles, &ordering);
        if (shape != nullptr)
            XFree(shape);
        result.push_back({children[i], attributes.x, attributes.y, attributes.width,
                          attributes.height, attributes.depth,
                          attributes.override_redirect == True, rectangles});
    }
    if (children != nullptr)
        XFree(children);
    return result;
}

} // namespace test
