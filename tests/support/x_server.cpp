// X servers for the tests, window managers and compositors on them, and what they show.
#include "x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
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
    // Xlib's own handler prints the error and ends the process, so this one must be set before a
    // request can fail. Xlib ignores the value returned; the failed call reports through its own
    // result, which the callers here test.
    return 0;
}

// Reads the display number that an X server started with -displayfd writes when ready.
std::string read_display_number(int fd, milliseconds limit)
{
    // The result stays empty when the server closes the pipe without having written a number, and
    // start_on takes that as a failed start.
    std::string number;
    struct pollfd ready {
        fd, POLLIN, 0
    };
    // The limit bounds the wait for each byte, not for the whole number. A wait that runs out ends
    // the loop with what has been read so far.
    while (poll(&ready, 1, static_cast<int>(limit.count())) > 0) {
        char c;
        // A read of 0 bytes means that no process holds the write end open any longer, which is
        // how a server that exits early is noticed long before the limit.
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    return number;
}

std::string read_text(const std::string &path)
{
    // Files under /proc report no useful size, so the text is read up to the end of the stream. A
    // file that cannot be opened gives an empty string.
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Takes one colour out of a pixel by moving the mask right until its lowest bit is set and the
// pixel by as many bits. With mask 0xff00 the shift is 8 and the mask becomes 0xff, so pixel
// 0x123456 gives 0x34, which is 52. A mask of 0 gives 0; without the test for it the loop would
// never end. The value is not scaled, so a 5-bit mask would give 0 to 31.
int channel(unsigned long pixel, unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return static_cast<int>((pixel >> shift) & mask);
}

// The pixel value of a colour on the servers' 24-bit TrueColor screens.
unsigned long pixel_value(const Rgb &colour)
{
    // Each part must lie in 0 to 255, or it would spill into its neighbours' bits. (255,128,0)
    // becomes 0xff8000.
    return static_cast<unsigned long>(colour.red) << 16 |
           static_cast<unsigned long>(colour.green) << 8 | static_cast<unsigned long>(colour.blue);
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
    // emplace leaves an entry that is already there, so a variable the caller passes in env wins
    // over the server's own, DISPLAY included.
    for (const auto &[name, value] : server.environment())
        env.emplace(name, value);
    // An empty binary stands for the program's own path; the name in argv[0] is "areaframe" in
    // both cases.
    return std::make_unique<Process>(binary.empty() ? program_path() : binary, argv, env);
}

// Tries display numbers until a server starts. start_on has three outcomes: a server, null with a
// reason in why, which ends the search, and null with why still empty, which moves on to the next
// number. The caller must therefore pass why empty, or the first number taken by another server
// would end the search.
std::unique_ptr<XServer> XServer::start(const std::string &binary, std::vector<std::string> argv,
                                        std::string &why)
{
    // wlroots compositors start their Xwayland only on displays 0 to 32, which servers
    // taking the lowest free number would fill when many tests run at once. The tests'
    // own servers take numbers from a range above, each process starting at a place of its
    // own; a server that loses a number's lock to another exits at once, and the next
    // number is tried.
    constexpr int first = 100;
    constexpr int count = 900;
    // Process 1234 starts at place 334, display :434, and goes up to :999; the remainder then
    // wraps to 0, so :100 follows and each of the 900 numbers is tried once.
    const int start = static_cast<int>(getpid() % count);
    for (int tried = 0; tried < count; ++tried) {
        const std::string display = ":" + std::to_string(first + (start + tried) % count);
        std::vector<std::string> with_display = argv;
        // The display goes right behind the program's name, so argv needs at least that one
        // element. start_on counts on this place when it inserts its own options at index 2.
        with_display.insert(with_display.begin() + 1, display);
        auto server = start_on(binary, with_display, why);
        if (server || !why.empty())
            return server;
    }
    why = argv[0] + " found no free display number";
    return nullptr;
}

std::unique_ptr<XServer> XServer::start_on(const std::string &binary, std::vector<std::string> argv,
                                           std::string &why)
{
    // The server writes its number to ready[1] and this process reads it from ready[0].
    // Close-on-exec keeps both ends from leaking into other programs the tests start, which would
    // hold the pipe open after the server's end.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The option names the descriptor by its number in this process, so the server has to inherit
    // it under that same number; it is handed to Process below for that.
    argv.insert(argv.begin() + 2, {"-displayfd", std::to_string(ready[1])});
    std::unique_ptr<XServer> server(new XServer);
    server->server_ = std::make_unique<Process>(binary, argv, Environment{}, ready[1]);
    // This process must give up its copy of the write end before it reads. Otherwise a server that
    // exits at once would never bring the end of the pipe, and each number already taken would
    // cost the full 20 seconds.
    close(ready[1]);
    const std::string number = read_display_number(ready[0], milliseconds(20000));
    close(ready[0]);
    if (number.empty()) {
        // A server that ended before it was ready found the number taken: no reason given,
        // so that the caller tries another.
        // Another server may hold the number's lock ("already active") or, where it took
        // the number a moment before its lock, its socket ("already running"). The pipe
        // ends as the server exits, a moment before the server can be waited for.
        const bool ended = server->server_->wait_for_exit(milliseconds(5000)).has_value();
        // Read after the wait, so that what the server says on its way out can be in it. A server
        // that is still running did not lose the number, whatever it has printed.
        const std::string said = server->server_->err();
        if (ended && (said.find("already active") != std::string::npos ||
                      said.find("server already running") != std::string::npos))
            return nullptr;
        // A reason in why tells start to give up instead of trying the next number, since a server
        // that fails for another cause would fail on each of them.
        why = argv[0] + " did not start: " + server->server_->err();
        return nullptr;
    }
    // The name has to be set before connect, which opens the display by it. If connect throws, the
    // unique_ptr destroys the server object, whose destructor ends the process.
    server->name_ = ":" + number;
    server->connect();
    return server;
}

std::unique_ptr<XServer> XServer::xvfb(int width, int height)
{
    const std::string binary = find_executable("Xvfb");
    if (binary.empty())
        throw std::runtime_error("Xvfb is not installed (scripts/test installs it)");
    // A width of 1920 and a height of 1080 give "1920x1080x24". Depth 24 is what pixel_value and
    // screenshot count on.
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string why;
    auto server = start(binary, {"Xvfb", "-screen", "0", geometry, "-nolisten", "tcp"}, why);
    if (!server)
        throw std::runtime_error(why);
    return server;
}

// Starts an Xorg server whose outputs can be rearranged with lay_out. Where xvfb throws, this
// returns null with the reason in why, so the caller decides what a machine without a working Xorg
// means.
std::unique_ptr<XServer> XServer::xorg_dummy(std::string &why)
{
    const std::string binary = find_executable("Xorg");
    if (binary.empty()) {
        why = "Xorg is not installed (scripts/test installs xserver-xorg-core)";
        return nullptr;
    }
    char dir_template[] = "/tmp/areaframe-xorg-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so the template has to be a writable
    // array and not a string literal.
    const std::string dir = mkdtemp(dir_template);
    // Left empty on purpose: -configdir points the server here, in place of the configuration
    // directory it would look up itself.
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
    // With -noreset the server keeps its state, such as the modes lay_out adds, when its last
    // client leaves. -sharevts and -novtswitch keep it from taking over the machine's virtual
    // terminal.
    auto server =
        start(binary,
              {"Xorg", "-config", dir + "/xorg.conf", "-configdir", dir + "/conf.d", "-logfile",
               dir + "/xorg.log", "-noreset", "-nolisten", "tcp", "-sharevts", "-novtswitch"},
              why);
    if (!server) {
        // The log lies in the directory that is about to go, so it is added to why first. On
        // success the directory stays, and the server object removes it in its destructor.
        std::ifstream log(dir + "/xorg.log");
        why += std::string(std::istreambuf_iterator<char>(log), {});
        std::filesystem::remove_all(dir);
        return nullptr;
    }
    server->config_dir_ = dir;
    return server;
}

// Ends the server abruptly, as a crash would, for tests of what its clients do then. The own
// connection is closed before the signal, because Xlib ends the whole process when it finds a
// connection broken. The null display tells the destructor not to close it again; methods that
// talk to the server must not be called afterwards.
void XServer::kill_server()
{
    compositor_.reset();
    XCloseDisplay(display_);
    display_ = nullptr;
    server_->send(SIGKILL);
    server_->wait_for_exit(milliseconds(5000));
}

// Runs the xrandr tool on this server and throws with its error text if it fails or takes longer
// than 20 seconds. lay_out relies on the exception to tell a mode that is already there from a new
// one.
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
    // The outputs are named DUMMY0 to DUMMY15. A layout of three monitors uses the first three and
    // switches off DUMMY3 to DUMMY15.
    constexpr int dummy_outputs = 16;
    // Off first, so the new layout never has to fit beside the old one.
    for (int i = static_cast<int>(outputs.size()); i < dummy_outputs; ++i)
        xrandr({"--output", "DUMMY" + std::to_string(i), "--off"});
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output &out = outputs[i];
        const std::string size = std::to_string(out.width) + "x" + std::to_string(out.height);
        // Named by size alone, so two outputs of the same size share one mode, and a later layout
        // finds it again.
        const std::string mode = "test" + size;
        // Any timings do for the dummy driver, as long as they lie in its monitor's ranges.
        const int htotal = out.width + 160;
        const int vtotal = out.height + 40;
        // The pixel clock in MHz for 60 frames a second. A 1920x1080 output has totals of 2080 and
        // 1120, so 2080 * 60 * 1120 / 1e6 gives 139.776. The 60.0 stands early in the product so
        // that it is worked out in floating point and cannot overflow an int. The line rate is
        // then 67.2 kHz, well inside the HorizSync range of the configuration.
        const std::string clock = std::to_string(htotal * 60.0 * vtotal / 1e6);
        try {
            // xrandr takes the numbers by position: clock, then visible width, sync start, sync
            // end and total, then the same four for the height. Each must not be smaller than the
            // one before, which the fixed additions ensure.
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
        // The one call of this loop whose failure is not caught. Where one of the two above failed
        // for another reason than a repeated mode, the output lacks the mode and the exception
        // comes from here.
        xrandr({"--output", output, "--mode", mode, "--pos",
                std::to_string(out.x) + "x" + std::to_string(out.y)});
    }
    // The server brings its monitor list up to date only when a client asks for it; GDK
    // reads the list without asking, so ask once here.
    xrandr({"--listmonitors"});
    XSync(display_, False);
}

// Runs a separate program to learn how GDK sees the monitors, so that GDK reads them afresh at
// each call and the tests need no GDK connection of their own.
std::vector<Monitor> XServer::gdk_monitors(const Environment &env) const
{
    const char *lister = std::getenv("AREAFRAME_GDK_MONITORS");
    if (lister == nullptr)
        throw std::runtime_error("AREAFRAME_GDK_MONITORS must name the monitor lister");
    // The server's variables go in first and the caller's over them, so the caller wins, as in
    // run_on.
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
    // The lister prints five numbers for each monitor. Reading by value rather than by line ends
    // at the first group that is not complete, which is normally the end of the output.
    while (lines >> m.x >> m.y >> m.width >> m.height >> m.scale)
        monitors.push_back(m);
    return monitors;
}

Display *open_test_display(const std::string &name)
{
    // The handler belongs to the process and not to a connection, so setting it here covers every
    // display the tests open. It is repeated harmlessly at each call.
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(name.c_str());
}

void XServer::connect()
{
    display_ = open_test_display(name_);
    if (display_ == nullptr)
        throw std::runtime_error("cannot connect to " + name_);
}

// The order matters. The compositor is a client and goes while its server still runs; the own
// connection is closed before the server ends, since Xlib would end the test process on a broken
// one; the directory goes last because the server logs into it. The display is null after
// kill_server or a failed connect, and config_dir_ is empty for a server made by xvfb.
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
    // WAYLAND_DISPLAY and GDK_BACKEND are listed without a value because either could lead a GTK
    // program away from the X display named here.
    return {{"DISPLAY", name_}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", std::nullopt}};
}

void XServer::start_compositor(const std::vector<std::string> &command)
{
    const std::string binary = find_executable(command.at(0));
    if (binary.empty())
        throw std::runtime_error(command[0] + " is not installed (scripts/test installs it)");
    compositor_ = std::make_unique<Process>(binary, command, environment());
    // Owning the selection comes first and does not mean that the screen is drawn yet, so both are
    // awaited, for up to ten seconds each. A test that captured the screen in between would see it
    // uncomposited.
    if (!eventually([this] { return composited(); }, milliseconds(10000)) ||
        !compositor_paints(milliseconds(10000)))
        throw std::runtime_error(command[0] + " did not take the screen: " + compositor_->err());
}

void XServer::stop_compositor()
{
    if (!compositor_)
        return;
    compositor_->send(SIGTERM);
    compositor_->wait_for_exit(milliseconds(5000));
    compositor_.reset();
    // The selection becomes free once the server has dropped the ended client's connection, so
    // composited() is polled rather than taken to be false at once.
    eventually([this] { return !composited(); }, milliseconds(5000));
}

bool XServer::compositor_paints(milliseconds limit) const
{
    // A transparent ARGB window over an opaque white one reads white once composited,
    // while the server alone shows its transparent pixels as black.
    XVisualInfo argb;
    if (!XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &argb))
        return false;
    const Window root = DefaultRootWindow(display_);
    // Goes up before the probe, which is then raised above it. Both cover only the 2x2 corner at
    // the origin.
    const Window white = cover(0, 0, 2, 2, Rgb{255, 255, 255});
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    // The probe's depth differs from the root's. X refuses such a window with BadMatch unless it
    // has a colormap for its own visual and a border pixel, which it could otherwise not copy from
    // its parent. The zeroed attributes make background and border pixel 0, fully transparent.
    attributes.colormap = XCreateColormap(display_, root, argb.visual, AllocNone);
    const Window probe =
        XCreateWindow(display_, root, 0, 0, 2, 2, 0, 32, InputOutput, argb.visual,
                      CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap, &attributes);
    XMapRaised(display_, probe);
    XSync(display_, False);
    // The probe reads black until a compositor blends it, so without one this takes the whole
    // limit before it gives false.
    const bool painted = wait_for_pixel(0, 0, Rgb{255, 255, 255}, limit);
    XDestroyWindow(display_, probe);
    XDestroyWindow(display_, white);
    XFreeColormap(display_, attributes.colormap);
    XSync(display_, False);
    return painted;
}

// By convention a compositing manager owns a selection named after its screen, "_NET_WM_CM_S0" on
// screen 0. This tells that one has claimed the screen, not that it draws; compositor_paints tests
// that.
bool XServer::composited() const
{
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom atom = XInternAtom(display_, selection.c_str(), False);
    return XGetSelectionOwner(display_, atom) != None;
}

Window XServer::show_backdrop(const Rgb &colour)
{
    // There is one backdrop at a time. backdrop_clicked and mapped_windows go by backdrop_, so the
    // old window must not outlive its id here.
    if (backdrop_ != 0)
        XDestroyWindow(display_, backdrop_);
    const auto [width, height] = root_size();
    backdrop_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0,
                                    0, pixel_value(colour));
    // Presses that reach the backdrop are delivered to this connection, where backdrop_clicked
    // looks for them.
    XSelectInput(display_, backdrop_, ButtonPressMask);
    // A new backdrop for a new layout must not hide a frame that is already shown.
    XLowerWindow(display_, backdrop_);
    XMapWindow(display_, backdrop_);
    XSync(display_, False);
    // The last pixel of the screen, (1919,1079) on one of 1920x1080, shows that the backdrop has
    // its full size. Another window over that corner in another colour would make the wait run
    // out.
    if (!wait_for_pixel(static_cast<int>(width) - 1, static_cast<int>(height) - 1, colour,
                        milliseconds(10000)))
        throw std::runtime_error("the backdrop did not appear");
    return backdrop_;
}

void XServer::paint_root(const Rgb &colour)
{
    const Window root = DefaultRootWindow(display_);
    const auto [width, height] = root_size();
    if (wallpaper_ != 0)
        XFreePixmap(display_, wallpaper_);
    // Kept until the next call instead of being freed after use: compositors and other programs
    // that draw the desktop find the pixmap by the id in the root's properties and read from it
    // later.
    wallpaper_ =
        XCreatePixmap(display_, root, width, height,
                      static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_))));
    GC gc = XCreateGC(display_, wallpaper_, 0, nullptr);
    XSetForeground(display_, gc, pixel_value(colour));
    XFillRectangle(display_, wallpaper_, gc, 0, 0, width, height);
    XFreeGC(display_, gc);
    // Both names are in use among programs that look for the wallpaper. For format 32 Xlib reads
    // an array of longs, which is the size of a Pixmap id.
    for (const char *name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(display_, root, XInternAtom(display_, name, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(&wallpaper_), 1);
    XSetWindowBackgroundPixmap(display_, root, wallpaper_);
    // A new background shows only where the window is painted again, so the root is cleared to
    // bring it up.
    XClearWindow(display_, root);
    XSync(display_, False);
}

std::pair<unsigned, unsigned> XServer::root_size() const
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    // Asked of the server each time. DisplayWidth and DisplayHeight would give what the connection
    // was told when it opened, which is out of date after lay_out.
    XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border,
                 &depth);
    return {width, height};
}

// Puts a plain window over everything at the given place. It is override-redirect, so a window
// manager neither moves nor frames it. The caller owns the window and destroys it.
Window XServer::cover(int x, int y, int width, int height, const Rgb &colour) const
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = pixel_value(colour);
    const Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
}

Window XServer::open_window(const Rgb &colour, bool fullscreen) const
{
    const auto [width, height] = root_size();
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width,
                                              height, 0, 0, pixel_value(colour));
    // Placed where it asks to be, as stacking window managers do for a position the user
    // gave; tiling ones place it themselves.
    XSizeHints hints{};
    // The position itself is not in the hints, since window managers take it from the window's
    // geometry, here 0,0; the flags say that the user chose it.
    hints.flags = USPosition | USSize;
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetWMNormalHints(display_, window, &hints);
    if (fullscreen) {
        // Set before the window is mapped, because a window manager reads the wanted state from
        // the property at that moment. On a mapped window the property belongs to the manager, and
        // a change has to be asked for by a message.
        Atom state = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM,
                        32, PropModeReplace, reinterpret_cast<unsigned char *>(&state), 1);
    }
    XMapWindow(display_, window);
    XSync(display_, False);
    // A window manager maps it once it has framed it.
    if (!eventually(
            [&] {
                XWindowAttributes attributes;
                // IsViewable means that the window and all its ancestors are mapped, so it also
                // covers the frame a window manager may have put around it.
                return XGetWindowAttributes(display_, window, &attributes) &&
                       attributes.map_state == IsViewable;
            },
            milliseconds(10000)))
        throw std::runtime_error("the window did not appear");
    return window;
}

void XServer::expose(Window window)
{
    // A width and height of 0 reach to the window's far edges. The last argument asks for Expose
    // events, so the window's owner is made to paint again after the server has cleared it to its
    // background. The request is sent but not waited for.
    XClearArea(display_, window, 0, 0, 0, 0, True);
    XFlush(display_);
}

// Caps the server's address space at its present size plus headroom bytes, so that a large
// allocation beyond it fails inside the server while the server itself lives on. Undone by
// lift_memory_limit.
void XServer::limit_memory(long headroom)
{
    // Measured once the server has freed and allocated what earlier requests asked for.
    XSync(display_, False);
    if (compositor_)
        compositor_->wait_until_quiet(milliseconds(100), milliseconds(5000));
    // The server is waited for after the compositor, whose last requests may still give it work.
    server_->wait_until_quiet(milliseconds(100), milliseconds(5000));
    const std::string status = read_text("/proc/" + std::to_string(server_->pid()) + "/status");
    const auto at = status.find("VmSize:");
    if (at == std::string::npos)
        throw std::runtime_error("cannot read the server's address space size");
    // The 7 skips "VmSize:", and stoul skips the blanks and stops before the unit. The value is in
    // units of 1024 bytes: "VmSize: 204800 kB" gives 209715200 bytes.
    const rlim_t now = std::stoul(status.substr(at + 7)) * 1024;
    struct rlimit limit {
    };
    // Only the soft limit, so that a later call may raise it again.
    if (prlimit(server_->pid(), RLIMIT_AS, nullptr, &limit) != 0)
        throw std::runtime_error("cannot read the server's memory limit");
    // With the 209715200 bytes above and a headroom of 1048576 the limit becomes 210763776. A sum
    // above the hard limit is refused by prlimit and ends in the exception below.
    limit.rlim_cur = now + static_cast<rlim_t>(headroom);
    if (prlimit(server_->pid(), RLIMIT_AS, &limit, nullptr) != 0)
        throw std::runtime_error("cannot limit the server's memory");
}

void XServer::lift_memory_limit()
{
    struct rlimit limit {
    };
    if (prlimit(server_->pid(), RLIMIT_AS, nullptr, &limit) != 0)
        throw std::runtime_error("cannot read the server's memory limit");
    // limit_memory leaves the hard limit as it was, so raising the soft one up to it needs no
    // privilege.
    limit.rlim_cur = limit.rlim_max;
    if (prlimit(server_->pid(), RLIMIT_AS, &limit, nullptr) != 0)
        throw std::runtime_error("cannot lift the server's memory limit");
}

// Makes the server allocate a pixmap of 4 bytes a pixel, about 4 MB for 1000x1000, and keeps it
// until release_memory is called with the result.
Pixmap XServer::hold_memory(int width, int height)
{
    // Xlib chooses the id by itself and returns before the server has seen the request, so the id
    // says nothing about success. A BadAlloc goes to ignore_x_error, and the round trip for the
    // geometry shows whether the pixmap exists.
    const Pixmap pixmap =
        XCreatePixmap(display_, DefaultRootWindow(display_), static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 32);
    // A pixmap the server could not make has no geometry.
    Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, pixmap, &root, &x, &y, &w, &h, &border, &depth))
        throw std::runtime_error("the server could not hold the memory asked for");
    return pixmap;
}

void XServer::release_memory(Pixmap pixmap)
{
    XFreePixmap(display_, pixmap);
    // Without the round trip the request could still be waiting in the client's buffer when the
    // test goes on.
    XSync(display_, False);
}

void XServer::watch_startup_messages()
{
    // Startup messages are sent to the root for clients that selected property changes on it. Call
    // this before the program that sends them is started, as earlier messages are not kept. It
    // replaces the event mask this connection had on the root.
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    XSync(display_, False);
}

// Puts together the next startup message from its pieces, and returns an empty string if none is
// complete within the limit. Events of other kinds are taken off the queue and dropped on the way,
// so a click on the backdrop has to be checked with backdrop_clicked beforehand.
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
            // message, started and complete live outside the lambda, so a message whose pieces
            // arrive over several polls is carried on. The loop stops at its end and leaves later
            // events for the next call.
            while (!complete && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != ClientMessage || event.xclient.format != 8)
                    continue;
                if (event.xclient.message_type == begin) {
                    // A new first piece discards what an unfinished message left behind. Later
                    // pieces count once a first one has been seen, so joining in the middle yields
                    // nothing.
                    message.clear();
                    started = true;
                } else if (event.xclient.message_type != more || !started) {
                    continue;
                }
                // A message of 45 characters takes 46 bytes with its NUL, so three events: 20, 20,
                // and a last one with 5 characters and the NUL. What lies behind the NUL is filler
                // and is not read.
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
    // A part of a message is not handed out, so a caller never mistakes a cut one for a whole.
    return complete ? message : std::string();
}

bool XServer::backdrop_clicked()
{
    XEvent event;
    // Brings in the events of input the server has handled already, since the check below looks at
    // what has arrived and does not wait.
    XSync(display_, False);
    // Takes the press off the queue, so one click answers true once. Presses on other windows stay
    // queued.
    return XCheckWindowEvent(display_, backdrop_, ButtonPressMask, &event) == True;
}

void XServer::click(int x, int y)
{
    // The pointer has to be in place before the button goes down, as the server sends a press to
    // the window under it. The events take the way of real input, so windows with an empty input
    // region let them through. The last argument is a delay, and CurrentTime is 0, so there is
    // none.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

Rgb XServer::pixel(int x, int y) const
{
    // An image of the root includes the windows on it. A point outside the screen gives no image,
    // and so the exception.
    XImage *image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        throw std::runtime_error("cannot capture the screen");
    const unsigned long value = XGetPixel(image, 0, 0);
    // The masks come from the image itself, so this does not depend on a fixed layout of the pixel
    // as screenshot does.
    const Rgb colour{channel(value, image->red_mask), channel(value, image->green_mask),
                     channel(value, image->blue_mask)};
    XDestroyImage(image);
    return colour;
}

Rgb Screenshot::pixel(int x, int y) const
{
    // The last valid point of a 1920x1080 screenshot is (1919,1079); width and height themselves
    // lie outside.
    if (x < 0 || y < 0 || x >= width || y >= height)
        throw std::out_of_range("(" + std::to_string(x) + "," + std::to_string(y) +
                                ") lies outside the " + std::to_string(width) + "x" +
                                std::to_string(height) + " screenshot");
    return at(x, y);
}

Screenshot XServer::screenshot() const
{
    // The root's size now, which a new monitor layout may have changed.
    const auto [width, height] = root_size();
    XImage *image =
        XGetImage(display_, DefaultRootWindow(display_), 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr)
        throw std::runtime_error("cannot capture the screen");
    // Checked once for the whole image, so that the loop can use fixed shifts in place of a search
    // for the shift at each pixel. The image is released on this way out too.
    if (image->red_mask != 0xff0000 || image->green_mask != 0xff00 || image->blue_mask != 0xff) {
        XDestroyImage(image);
        throw std::runtime_error("the screen is not 24-bit TrueColor");
    }
    Screenshot shot;
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.pixels.reserve(size_t{width} * height);
    // Row by row from the top, each from the left, so point (x,y) lands at index y * width + x:
    // (5,2) at a width of 1920 is 3845.
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned long value = XGetPixel(image, x, y);
            shot.pixels.push_back({static_cast<int>(value >> 16 & 0xff),
                                   static_cast<int>(value >> 8 & 0xff),
                                   static_cast<int>(value & 0xff)});
        }
    }
    XDestroyImage(image);
    return shot;
}

// Polls the screen until the point has exactly this colour. A point outside the screen is not
// waited for, since pixel throws on the first try.
bool XServer::wait_for_pixel(int x, int y, const Rgb &colour, milliseconds limit) const
{
    return eventually([&] { return pixel(x, y) == colour; }, limit);
}

// Waits until the rows from top up to, but not including, bottom have stayed the same for the time
// still. The limit has to be longer than still, or the answer is false even on a screen that never
// changes.
bool XServer::wait_until_still(int top, int bottom, milliseconds still, milliseconds limit) const
{
    const unsigned width = root_size().first;
    const auto rows = [&] {
        XImage *image = XGetImage(display_, DefaultRootWindow(display_), 0, top, width,
                                  static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
        if (image == nullptr)
            throw std::runtime_error("cannot capture the screen");
        // The raw bytes are compared without decoding, which suffices to see a difference and
        // works for each pixel format. The string is a copy, so the image can go.
        std::string bytes(image->data, static_cast<size_t>(image->bytes_per_line) *
                                           static_cast<size_t>(image->height));
        XDestroyImage(image);
        return bytes;
    };
    std::string last = rows();
    auto changed = std::chrono::steady_clock::now();
    return eventually(
        [&] {
            std::string now = rows();
            // Each difference starts the quiet time anew. With still at 1000 ms, a change seen 900
            // ms after the first capture puts success at 1900 ms at the earliest.
            if (now != last) {
                last = std::move(now);
                changed = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - changed >= still;
        },
        limit);
}

std::vector<WindowFacts> mapped_windows(Display *display, Window except)
{
    std::vector<WindowFacts> result;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // Lets the server handle this connection's earlier requests first, so that windows just mapped
    // or destroyed through it are counted rightly.
    XSync(display, False);
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return result;
    // XQueryTree lists the root's children from the bottom of the stack to the top, and the result
    // keeps that order. Under a window manager that frames its clients, the children are the
    // frames and not the clients' own windows.
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A window may vanish between the list and this question; its attributes then cannot be
        // had and it is passed over.
        if (children[i] == except || !XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        int rectangles = 0;
        int ordering = 0;
        // The number of rectangles in the input region is what counts here, not their places. None
        // means that clicks go through the window, while a window that was never given an input
        // shape reports one, its whole area.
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

std::ostream &operator<<(std::ostream &out, const Box &box)
{
    return out << box.width << "x" << box.height << "+" << box.x << "+" << box.y;
}

// Picks windows by being override-redirect and of depth 32, without regard to the input region.
// unlike_bands tests that as well, so a band that wrongly takes clicks is still found here and
// reported there.
std::vector<WindowFacts> band_windows(const std::vector<WindowFacts> &mapped)
{
    std::vector<WindowFacts> bands;
    for (const WindowFacts &window : mapped)
        if (window.override_redirect && window.depth == 32)
            bands.push_back(window);
    return bands;
}

std::vector<Box> boxes_of(const std::vector<WindowFacts> &windows)
{
    std::vector<Box> boxes;
    for (const WindowFacts &w : windows)
        boxes.push_back({w.x, w.y, w.width, w.height});
    // Ordered from top to bottom, then left to right, so that tests can compare lists whatever the
    // stacking was. Places (0,100), (50,0) and (0,0) come out as (0,0), (50,0), (0,100).
    std::sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) {
        return std::pair{a.y, a.x} < std::pair{b.y, b.x};
    });
    return boxes;
}

// Finds the smallest box around the windows; right and bottom are the first positions outside.
// 100x3+10+20 and 3x50+10+23 reach to 110 and 73, so the result is 100x53+10+20. No windows give a
// box of zeros.
Box bounds_of(const std::vector<WindowFacts> &windows)
{
    if (windows.empty())
        return {0, 0, 0, 0};
    int left = windows[0].x, top = windows[0].y;
    int right = left + windows[0].width, bottom = top + windows[0].height;
    for (const WindowFacts &w : windows) {
        left = std::min(left, w.x);
        top = std::min(top, w.y);
        right = std::max(right, w.x + w.width);
        bottom = std::max(bottom, w.y + w.height);
    }
    return {left, top, right - left, bottom - top};
}

// Describes, a line each, the windows that are not override-redirect, of depth 32 and with an
// empty input region. An empty string means that none differs, so a test can compare with "" and
// show the text on failure.
std::string unlike_bands(const std::vector<WindowFacts> &windows)
{
    std::ostringstream unlike;
    for (const WindowFacts &w : windows) {
        if (w.override_redirect && w.depth == 32 && w.input_rectangles == 0)
            continue;
        unlike << Box{w.x, w.y, w.width, w.height} << " depth " << w.depth
               << (w.override_redirect ? " override-redirect" : " managed") << ", "
               << w.input_rectangles << " input rectangles\n";
    }
    return unlike.str();
}

std::vector<WindowFacts> XServer::mapped_windows() const
{
    // The namespace has to be named, as the member hides the free function of the same name.
    // Before a backdrop is shown its id is 0, which matches no window.
    return test::mapped_windows(display_, backdrop_);
}

// Reads a window's property into plain numbers. A property that is not set and a window that has
// gone both give an empty type and no values, so callers can test for either without handling
// errors. At most 1024 units of 4 bytes are read; what lies beyond is left out.
Property XServer::property(Window window, const std::string &name) const
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    Property result{"", 0, {}};
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name.c_str(), False), 0, 1024,
                           False, AnyPropertyType, &type, &format, &count, &remaining,
                           &data) != Success)
        return result;
    // A property that does not exist still counts as Success, with the type None.
    if (type != None) {
        char *type_name = XGetAtomName(display_, type);
        result.type = type_name;
        XFree(type_name);
        result.format = format;
        // Xlib hands out 32-bit items as longs, the others at their own size.
        for (unsigned long i = 0; i < count; ++i) {
            if (format == 32)
                result.values.push_back(reinterpret_cast<long *>(data)[i]);
            else if (format == 16)
                result.values.push_back(reinterpret_cast<short *>(data)[i]);
            else
                result.values.push_back(reinterpret_cast<char *>(data)[i]);
        }
    }
    if (data != nullptr)
        XFree(data);
    return result;
}

RestackCounter::RestackCounter(const XServer &server) : display_(open_test_display(server.name()))
{
    if (display_ == nullptr)
        throw std::runtime_error("cannot connect to " + server.name());
    // Counts on a connection of its own, so these events neither mix with those on the server
    // object's connection nor get dropped by its readers. The mask brings the changes of the
    // root's direct children.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

RestackCounter::~RestackCounter()
{
    XCloseDisplay(display_);
}

// Takes in the events that have come and returns the window's count since this counter was made.
// ConfigureNotify is also sent for a move or a resize, and those count too, so a test compares two
// calls around the step it looks at. A window without events has 0.
int RestackCounter::restacks(Window window)
{
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ConfigureNotify)
            ++counts_[event.xconfigure.window];
    }
    return counts_[window];
}

namespace
{

// Asks every window a window manager lists as a client to close, as its close button
// would, both ways: _NET_CLOSE_WINDOW to the manager and WM_DELETE_WINDOW to the window.
void close_clients(const XServer &server)
{
    Display *display = server.display();
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    // A window manager that has not set the list yet gives no values, and nothing is sent.
    for (const long client : server.property(root, "_NET_CLIENT_LIST").values) {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = static_cast<Window>(client);
        close.xclient.format = 32;
        close.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        close.xclient.data.l[1] = 2; // as a pager asks
        // Requests to a window manager go to the root with these two masks, which is where it
        // listens. The window meant is named inside the event.
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &close);
        close.xclient.message_type = protocols;
        close.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        // With no event mask the message goes to the client that created the window, whatever it
        // has selected. The same event is used again, with the type and the first two values
        // replaced.
        XSendEvent(display, close.xclient.window, False, NoEventMask, &close);
    }
    XSync(display, False);
}

// The clients a window manager shows on the screen, by their windows' names.
std::vector<std::string> clients_shown(const XServer &server)
{
    Display *display = server.display();
    std::vector<std::string> shown;
    for (const long client :
         server.property(DefaultRootWindow(display), "_NET_CLIENT_LIST").values) {
        XWindowAttributes attributes;
        // The title serves only as a test that the window has one; what is returned is the
        // window's id in decimal.
        const Property title = server.property(static_cast<Window>(client), "WM_NAME");
        if (XGetWindowAttributes(display, static_cast<Window>(client), &attributes) &&
            attributes.map_state == IsViewable && !title.type.empty())
            shown.push_back(std::to_string(client));
    }
    return shown;
}

// enlightenment opens dialogs of its own on its first seconds (acpid missing, say), some
// time after it has taken the screen: they are closed as they come, until none has come
// for a while.
void close_startup_dialogs(const XServer &server)
{
    auto quiet_since = std::chrono::steady_clock::now();
    eventually(
        [&] {
            if (!clients_shown(server).empty()) {
                close_clients(server);
                // A dialog seen 2 seconds in moves the earliest end to 5 seconds. While a window
                // stays open the request is repeated at each poll, and after 20 seconds the start
                // goes on all the same.
                quiet_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - quiet_since >= milliseconds(3000);
        },
        milliseconds(20000));
}

} // namespace

// Starts a window manager in a home directory of its own and returns once it has taken the screen
// and stopped drawing. Failures to start or settle give null with the reason in why; the manager
// object then ends the process and removes the directory as it goes.
std::unique_ptr<WindowManager> WindowManager::start(const XServer &server, const std::string &name,
                                                    std::string &why)
{
    const std::map<std::string, std::vector<std::string>> commands{
        {"i3", {"i3", "-c", "/dev/null"}},
        {"openbox", {"openbox"}},
        {"fluxbox", {"fluxbox"}},
        {"awesome", {"awesome"}},
        {"icewm", {"icewm"}},
        {"enlightenment", {"dbus-run-session", "--", "enlightenment_start"}},
    };
    // A name that is not in the table throws std::out_of_range here.
    const std::vector<std::string> &command = commands.at(name);
    // enlightenment runs under a session bus of its own.
    const std::string &manager_binary = name == "enlightenment" ? command.back() : command[0];
    for (const std::string &tool : {command[0], manager_binary}) {
        if (find_executable(tool).empty()) {
            why = tool + " is not installed (scripts/test installs it)";
            return nullptr;
        }
    }
    const std::string binary = find_executable(command[0]);
    std::unique_ptr<WindowManager> manager(new WindowManager);
    char home_template[] = "/tmp/areaframe-wm-XXXXXX";
    // Stored in the object at once, so that each return below leaves the removal to the
    // destructor.
    manager->home_ = mkdtemp(home_template);
    // fluxbox's style names a wallpaper that it cannot set here and opens a window to say
    // so; the tests paint the desktop themselves.
    mkdir((manager->home_ + "/.fluxbox").c_str(), 0700);
    std::ofstream(manager->home_ + "/.fluxbox/overlay") << "background: none\n";
    // enlightenment's standard profile in place skips its first-start wizard.
    if (name == "enlightenment") {
        const std::filesystem::path config = manager->home_ + "/.e/e/config";
        const std::filesystem::path shipped = "/usr/share/enlightenment/data/config";
        std::filesystem::create_directories(config);
        std::filesystem::copy(shipped / "standard", config / "default",
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy(shipped / "profile.cfg", config / "profile.cfg");
    }
    Environment env = server.environment();
    // Home, configuration and cache all point into the fresh directory, so the settings of the
    // user who runs the tests neither affect the manager nor are changed by it.
    env["HOME"] = manager->home_;
    env["XDG_CONFIG_HOME"] = manager->home_ + "/config";
    env["XDG_CACHE_HOME"] = manager->home_ + "/cache";
    env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    // Its own group holds the helpers it starts (i3bar, say), so that they end with it.
    manager->process_ = std::make_unique<Process>(binary, command, env, -1, Group::own);
    // It has taken the screen once the root names its check window, which names itself.
    const auto check_window = [&] {
        const Property root_check =
            server.property(DefaultRootWindow(server.display()), "_NET_SUPPORTING_WM_CHECK");
        // Also rules out two empty lists, which would compare equal below before any manager has
        // run.
        if (root_check.values.size() != 1)
            return false;
        const Window check = static_cast<Window>(root_check.values[0]);
        // The window must name itself. A value left on the root by a manager that has ended names
        // a window that is gone, whose property reads as empty, and so does not match.
        return server.property(check, "_NET_SUPPORTING_WM_CHECK").values == root_check.values;
    };
    if (!eventually(check_window, milliseconds(20000))) {
        why = name + " did not take the screen: " + manager->process_->err();
        return nullptr;
    }
    if (name == "enlightenment")
        close_startup_dialogs(server);
    // awesome sets a wallpaper of its own and, as wallpaper setters do, kills the client
    // that made the one before (the owner of ESETROOT_PMAP_ID's pixmap): a test that
    // painted the root first would lose its connection. Its own is set once the root names
    // it.
    const auto wallpaper_set = [&] {
        // One value is enough of a sign here; which pixmap it names does not matter.
        return server.property(DefaultRootWindow(server.display()), "ESETROOT_PMAP_ID")
                   .values.size() == 1;
    };
    if (name == "awesome" && !eventually(wallpaper_set, milliseconds(20000))) {
        why = "awesome set no wallpaper";
        return nullptr;
    }
    // Then it sets up its bars and desktop; the rows between them stop changing.
    if (!server.wait_until_still(100, 900, milliseconds(1000), milliseconds(20000))) {
        why = name + " does not settle";
        return nullptr;
    }
    return manager;
}

WindowManager::~WindowManager()
{
    // The process goes before its home, so that it cannot write into the directory while that is
    // being removed.
    process_.reset();
    std::filesystem::remove_all(home_);
}

std::unique_ptr<Xfwm4> Xfwm4::start(const XServer &server, std::string &why)
{
    for (const char *tool : {"xfwm4", "xfconf-query", "dbus-run-session"}) {
        if (find_executable(tool).empty()) {
            why = std::string(tool) + " is not installed (scripts/test installs it)";
            return nullptr;
        }
    }
    // Keeps a reference to the server for environment() and set_compositing(), so the server has
    // to outlive this object.
    std::unique_ptr<Xfwm4> xfwm4(new Xfwm4(server));
    char home_template[] = "/tmp/areaframe-xfwm4-XXXXXX";
    xfwm4->home_ = mkdtemp(home_template);
    // Used as XDG_RUNTIME_DIR, which has to be open to its owner alone.
    mkdir((xfwm4->home_ + "/runtime").c_str(), 0700);
    // home_ must be set by now, as the paths are built from it. bus_ is still empty, so no bus
    // address is in it yet.
    Environment env = xfwm4->environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    // The session prints its bus address for xfconf-query, then becomes the window manager.
    xfwm4->session_ = std::make_unique<Process>(
        find_executable("dbus-run-session"),
        std::vector<std::string>{"dbus-run-session", "--", "sh", "-c",
                                 "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec xfwm4 --compositor=on"},
        env, -1, Group::own);
    const bool started = eventually(
        [&] {
            // The output may arrive in parts, so the address is taken only when its line is
            // complete. It is kept from then on, and the later polls wait for the selection alone.
            const std::string out = xfwm4->session_->out();
            if (xfwm4->bus_.empty() && out.find('\n') != std::string::npos)
                xfwm4->bus_ = out.substr(0, out.find('\n'));
            return !xfwm4->bus_.empty() && server.composited();
        },
        milliseconds(20000));
    // As in start_compositor, the selection may be owned before anything is drawn, so the painting
    // is tested on its own.
    if (started && !server.compositor_paints(milliseconds(10000))) {
        why = "xfwm4 owns the compositing selection but does not paint";
        return nullptr;
    }
    if (!started) {
        why = "xfwm4 did not take the screen: " + xfwm4->session_->err();
        return nullptr;
    }
    return xfwm4;
}

Environment Xfwm4::environment() const
{
    Environment env = server_.environment();
    env["HOME"] = home_;
    env["XDG_CONFIG_HOME"] = home_ + "/config";
    env["XDG_CACHE_HOME"] = home_ + "/cache";
    env["XDG_DATA_HOME"] = home_ + "/data";
    env["XDG_RUNTIME_DIR"] = home_ + "/runtime";
    env["NO_AT_BRIDGE"] = "1"; // no accessibility bus beside the session's
    env["SESSION_MANAGER"] = std::nullopt;
    // Once start has read the address, programs run with this environment join the session bus of
    // this window manager, which is how xfconf-query reaches its settings.
    if (!bus_.empty())
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    return env;
}

Xfwm4::~Xfwm4()
{
    // The session ends first, since its programs keep files in the home directory.
    session_.reset();
    std::filesystem::remove_all(home_);
}

// Switches the compositing of the running window manager through its settings and waits for it to
// follow. A failing xfconf-query throws, while a manager that does not follow in time gives false.
bool Xfwm4::set_compositing(bool on)
{
    Process query(find_executable("xfconf-query"),
                  {"xfconf-query", "-c", "xfwm4", "-p", "/general/use_compositing", "-s",
                   on ? "true" : "false"},
                  environment());
    const auto status = query.wait_for_exit(milliseconds(20000));
    if (!status || exit_code(*status) != 0)
        throw std::runtime_error("xfconf-query failed: " + query.err());
    // Switched off, it is enough that the selection is free, as there is nothing left to paint;
    // switched on, it must be owned and the screen drawn.
    return eventually([&] { return server_.composited() == on; }, milliseconds(10000)) &&
           (!on || server_.compositor_paints(milliseconds(10000)));
}

} // namespace test
