#include "x_server.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test
{
namespace
{

// Windows come and go while the tests look at them; a vanished one is no failure.
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

// Reads the display number that an X server started with -displayfd writes when ready.
std::string read_display_number(int fd, milliseconds limit)
{
    std::string number;
    struct pollfd ready {
        fd, POLLIN, 0
    };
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

std::unique_ptr<XServer> XServer::start(const std::string &binary, std::vector<std::string> argv,
                                        std::string &why)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(ready[1])});
    std::unique_ptr<XServer> server(new XServer);
    server->server_ = std::make_unique<Process>(binary, argv, Environment{}, ready[1]);
    close(ready[1]);
    const std::string number = read_display_number(ready[0], milliseconds(20000));
    close(ready[0]);
    if (number.empty()) {
        why = argv[0] + " did not start: " + server->server_->err();
        return nullptr;
    }
    server->name_ = ":" + number;
    server->connect();
    return server;
}

std::unique_ptr<XServer> XServer::xvfb(int width, int height)
{
    const std::string binary = find_executable("Xvfb");
    if (binary.empty())
        throw std::runtime_error("Xvfb is not installed (scripts/test installs it)");
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string why;
    auto server = start(binary, {"Xvfb", "-screen", "0", geometry, "-nolisten", "tcp"}, why);
    if (!server)
        throw std::runtime_error(why);
    return server;
}

std::unique_ptr<XServer> XServer::xorg_dummy(std::string &why)
{
    const std::string binary = find_executable("Xorg");
    if (binary.empty()) {
        why = "Xorg is not installed (scripts/test installs xserver-xorg-core)";
        return nullptr;
    }
    char dir_template[] = "/tmp/areaframe-xorg-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    mkdir((dir + "/conf.d").c_str(), 0700);
    std::ofstream(dir + "/xorg.conf") << R"(Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 7680 4320
    EndSubSection
EndSection
)";
    auto server =
        start(binary,
              {"Xorg", "-config", dir + "/xorg.conf", "-configdir", dir + "/conf.d", "-logfile",
               dir + "/xorg.log", "-noreset", "-nolisten", "tcp", "-sharevts", "-novtswitch"},
              why);
    if (!server) {
        std::ifstream log(dir + "/xorg.log");
        why += std::string(std::istreambuf_iterator<char>(log), {});
        std::filesystem::remove_all(dir);
        return nullptr;
    }
    server->config_dir_ = dir;
    return server;
}

void XServer::kill_server()
{
    compositor_.reset();
    XCloseDisplay(display_);
    display_ = nullptr;
    server_->send(SIGKILL);
    server_->wait_for_exit(milliseconds(5000));
}

void XServer::xrandr(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process run(find_executable("xrandr"), argv, environment());
    const auto status = run.wait_for_exit(milliseconds(20000));
    if (!status || exit_code(*status) != 0)
        throw std::runtime_error("xrandr failed: " + run.err());
}

void XServer::lay_out(const std::vector<Output> &outputs)
{
    constexpr int dummy_outputs = 16;
    // Off first, so the new layout never has to fit beside the old one.
    for (int i = static_cast<int>(outputs.size()); i < dummy_outputs; ++i)
        xrandr({"--output", "DUMMY" + std::to_string(i), "--off"});
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output &out = outputs[i];
        const std::string size = std::to_string(out.width) + "x" + std::to_string(out.height);
        const std::string mode = "test" + size;
        // Any timings do for the dummy driver, as long as they lie in its monitor's ranges.
        const int htotal = out.width + 160;
        const int vtotal = out.height + 40;
        const std::string clock = std::to_string(htotal * 60.0 * vtotal / 1e6);
        try {
            xrandr({"--newmode", mode, clock, std::to_string(out.width),
                    std::to_string(out.width + 48), std::to_string(out.width + 80),
                    std::to_string(htotal), std::to_string(out.height),
                    std::to_string(out.height + 3), std::to_string(out.height + 8),
                    std::to_string(vtotal), "+hsync", "+vsync"});
        } catch (const std::runtime_error &) {
            // The mode exists from an earlier layout.
        }
        const std::string output = "DUMMY" + std::to_string(i);
        try {
            xrandr({"--addmode", output, mode});
        } catch (const std::runtime_error &) {
            // Already added to this output.
        }
        xrandr({"--output", output, "--mode", mode, "--pos",
                std::to_string(out.x) + "x" + std::to_string(out.y)});
    }
    // The server brings its monitor list up to date only when a client asks for it; GDK
    // reads the list without asking, so ask once here.
    xrandr({"--listmonitors"});
    XSync(display_, False);
}

std::vector<Monitor> XServer::gdk_monitors(const Environment &env) const
{
    const char *lister = std::getenv("AREAFRAME_GDK_MONITORS");
    if (lister == nullptr)
        throw std::runtime_error("AREAFRAME_GDK_MONITORS must name the monitor lister");
    Environment full = environment();
    for (const auto &[name, value] : env)
        full[name] = value;
    Process run(lister, {"gdk-monitors"}, full);
    const auto status = run.wait_for_exit(milliseconds(20000));
    if (!status || exit_code(*status) != 0)
        throw std::runtime_error("gdk-monitors failed: " + run.err());
    std::vector<Monitor> monitors;
    std::istringstream lines(run.out());
    Monitor m{};
    while (lines >> m.x >> m.y >> m.width >> m.height >> m.scale)
        monitors.push_back(m);
    return monitors;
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
    if (!config_dir_.empty())
        std::filesystem::remove_all(config_dir_);
}

Environment XServer::environment() const
{
    return {{"DISPLAY", name_}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", std::nullopt}};
}

void XServer::start_compositor()
{
    const std::string binary = find_executable("xcompmgr");
    if (binary.empty())
        throw std::runtime_error("xcompmgr is not installed (scripts/test installs it)");
    compositor_ =
        std::make_unique<Process>(binary, std::vector<std::string>{"xcompmgr"}, environment());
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
    if (backdrop_ != 0)
        XDestroyWindow(display_, backdrop_);
    // The root's size now, which a new monitor layout may have changed.
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border,
                 &depth);
    const unsigned long pixel = static_cast<unsigned long>(colour.red) << 16 |
                                static_cast<unsigned long>(colour.green) << 8 |
                                static_cast<unsigned long>(colour.blue);
    backdrop_ = XCreateSimpleWindow(display_, root, 0, 0, width, height, 0, 0, pixel);
    XSelectInput(display_, backdrop_, ButtonPressMask);
    XMapWindow(display_, backdrop_);
    XSync(display_, False);
    if (!wait_for_pixel(static_cast<int>(width) - 1, static_cast<int>(height) - 1, colour,
                        milliseconds(10000)))
        throw std::runtime_error("the backdrop did not appear");
    return backdrop_;
}

Window XServer::cover(int x, int y, int width, int height, const Rgb &colour)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = static_cast<unsigned long>(colour.red) << 16 |
                                  static_cast<unsigned long>(colour.green) << 8 |
                                  static_cast<unsigned long>(colour.blue);
    const Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
}

void XServer::expose(Window window)
{
    XClearArea(display_, window, 0, 0, 0, 0, True);
    XFlush(display_);
}

void XServer::watch_startup_messages()
{
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    XSync(display_, False);
}

std::string XServer::next_startup_message(milliseconds limit)
{
    // A message travels as a run of 20-byte client messages, the first of type
    // _NET_STARTUP_INFO_BEGIN, ended by a NUL byte.
    const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    std::string message;
    bool started = false;
    bool complete = false;
    eventually(
        [&] {
            while (!complete && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != ClientMessage || event.xclient.format != 8)
                    continue;
                if (event.xclient.message_type == begin) {
                    message.clear();
                    started = true;
                } else if (event.xclient.message_type != more || !started) {
                    continue;
                }
                for (int i = 0; i < 20 && !complete; ++i) {
                    const char c = event.xclient.data.b[i];
                    complete = c == '\0';
                    if (!complete)
                        message += c;
                }
            }
            return complete;
        },
        limit);
    return complete ? message : std::string();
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
    XImage *image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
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

std::vector<WindowFacts> mapped_windows(Display *display, Window except)
{
    std::vector<WindowFacts> result;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    XSync(display, False);
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return result;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (children[i] == except || !XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        int rectangles = 0;
        int ordering = 0;
        XRectangle *shape =
            XShapeGetRectangles(display, children[i], ShapeInput, &rectangles, &ordering);
        if (shape != nullptr)
            XFree(shape);
        result.push_back({children[i], attributes.x, attributes.y, attributes.width,
                          attributes.height, attributes.depth, attributes.override_redirect == True,
                          rectangles});
    }
    if (children != nullptr)
        XFree(children);
    return result;
}

std::vector<WindowFacts> XServer::mapped_windows() const
{
    return test::mapped_windows(display_, backdrop_);
}

} // namespace test
