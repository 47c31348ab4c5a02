// X servers for the tests: started on a free display, watched through the test's own
// connection, and torn down with everything the test started on them.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace test
{

struct Rgb {
    int red;
    int green;
    int blue;
    bool operator==(const Rgb &other) const
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

std::string describe(const Rgb &colour);

// The frame's colour where the stroke covers a pixel fully.
constexpr Rgb frame_red{204, 0, 0};

// A window's attributes as a caller of the program could query them.
struct WindowFacts {
    Window id;
    int x, y, width, height, depth;
    bool override_redirect;
    int input_rectangles;
};

// A property of a window as the server holds it; `type` is empty where there is none.
struct Property {
    std::string type;
    int format;
    std::vector<long> values;
};

// The whole screen at one moment, in device pixels.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // row by row
    const Rgb &at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    // As at(), but a point off the screenshot is an error, as on the screen itself.
    Rgb pixel(int x, int y) const;
};

// A block of pixels on the screen: columns x to x + width - 1, rows y to y + height - 1.
struct Box {
    int x, y, width, height;
    bool operator==(const Box &other) const = default;
};
std::ostream &operator<<(std::ostream &out, const Box &box);

// The frame's band windows among mapped windows: those override-redirect and 32 bits
// deep, which a window manager's bars and an application's windows are not.
std::vector<WindowFacts> band_windows(const std::vector<WindowFacts> &mapped);
// Where the windows lie, top to bottom and then left to right.
std::vector<Box> boxes_of(const std::vector<WindowFacts> &windows);
// The smallest box that holds all the windows; all zero where there are none.
Box bounds_of(const std::vector<WindowFacts> &windows);
// How the windows differ from the frame's bands (override-redirect, 32 bits deep, no
// rectangle taking input), one window a line; empty where they do not.
std::string unlike_bands(const std::vector<WindowFacts> &windows);

class XServer;

// Mapped windows at the top level of a connection's screen, bottom to top, but `except`.
std::vector<WindowFacts> mapped_windows(Display *display, Window except = None);

// Connects to an X display as the tests do: windows come and go while the tests look at
// them, so an X error is no failure. Returns null where the display cannot be opened.
Display *open_test_display(const std::string &name);

// Runs a build of the program (the built program unless another is named) on a server.
std::unique_ptr<Process> run_on(const XServer &server, const std::vector<std::string> &args,
                                Environment env = {}, const std::string &binary = {});

// An output of the dummy video driver: its place and size in device pixels.
struct Output {
    int x, y, width, height;
};

// A monitor as GDK reports it: logical geometry and scale factor.
struct Monitor {
    int x, y, width, height, scale;
    bool operator==(const Monitor &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height &&
               scale == other.scale;
    }
};

class XServer
{
public:
    // Xvfb with one screen of the given size (in device pixels).
    static std::unique_ptr<XServer> xvfb(int width, int height);
    // Xorg with the dummy driver, whose outputs can be laid out as monitors. Returns
    // nothing, and says why in `why`, where Xorg cannot start on this machine.
    static std::unique_ptr<XServer> xorg_dummy(std::string &why);
    ~XServer();

    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    const std::string &name() const { return name_; }
    const Process &server_process() const { return *server_; }
    Display *display() const { return display_; }
    // The environment in which a program talks to this server.
    Environment environment() const;

    // Kills the server outright, as a crash would; the test's connection is closed first.
    void kill_server();

    // Enables outputs DUMMY0, DUMMY1, ... as given and turns the others off.
    void lay_out(const std::vector<Output> &outputs);
    // Runs xrandr on this server, as a user changes the monitors (--setmonitor, --primary).
    void xrandr(const std::vector<std::string> &args);
    // The monitors GDK reports on this server, in its index order.
    std::vector<Monitor> gdk_monitors(const Environment &env = {}) const;

    // Starts a compositing manager (xcompmgr unless another command is given, such as
    // {"picom", "--shadow"}) and waits until the screen counts as composited.
    void start_compositor(const std::vector<std::string> &command = {"xcompmgr"});
    void stop_compositor();
    bool composited() const;
    // Waits until a compositor has painted the screen at least once, which comes some
    // time after it has taken the screen.
    bool compositor_paints(milliseconds limit) const;

    // A plain window of one colour covering the screen, below every other window; it
    // stands for the desktop and records the clicks that reach it.
    Window show_backdrop(const Rgb &colour);
    // Gives the root window a background of one colour, and publishes it as the desktop's
    // wallpaper, which compositing window managers paint beneath all windows.
    void paint_root(const Rgb &colour);
    bool backdrop_clicked();

    // Maps an opaque override-redirect window of one colour, as a menu or tooltip would be.
    Window cover(int x, int y, int width, int height, const Rgb &colour) const;
    // Maps a window of one colour as an application does, for the window manager to
    // manage where one runs: as large as the screen, or full-screen as a video player's.
    // Returns once it is viewable.
    Window open_window(const Rgb &colour, bool fullscreen = false) const;
    // Asks the server to expose all of a window, as if it had been uncovered.
    void expose(Window window);

    // Caps the server's address space, once it and the compositor have gone quiet, at its
    // size then plus `headroom` bytes, as a machine short of memory would: a request for
    // more then fails with BadAlloc. Only the soft limit, which lift_memory_limit undoes.
    void limit_memory(long headroom);
    void lift_memory_limit();
    // Takes server memory for a pixmap of the test's own (32 bits a pixel) until released.
    Pixmap hold_memory(int width, int height);
    void release_memory(Pixmap pixmap);

    // Starts collecting startup-notification messages sent to the root window.
    void watch_startup_messages();
    // The next complete startup-notification message, or an empty string after `limit`.
    std::string next_startup_message(milliseconds limit);

    // Presses and releases the first pointer button at a point of the screen.
    void click(int x, int y);

    Rgb pixel(int x, int y) const;
    Screenshot screenshot() const;
    // Waits until the pixel at a point has a colour.
    bool wait_for_pixel(int x, int y, const Rgb &colour, milliseconds limit) const;
    // Waits until the rows from `top` to `bottom` have not changed for `still`.
    bool wait_until_still(int top, int bottom, milliseconds still, milliseconds limit) const;

    // Mapped windows at the top level that are not the backdrop, bottom to top.
    std::vector<WindowFacts> mapped_windows() const;
    Property property(Window window, const std::string &name) const;

private:
    XServer() = default;
    void connect();
    // Starts the server (`argv` begins with its name) on a free display number.
    static std::unique_ptr<XServer> start(const std::string &binary, std::vector<std::string> argv,
                                          std::string &why);
    // Starts it on the display number that `argv` names second; nothing, and no reason in
    // `why`, where another server holds that number.
    static std::unique_ptr<XServer> start_on(const std::string &binary,
                                             std::vector<std::string> argv, std::string &why);
    std::pair<unsigned, unsigned> root_size() const;

    std::unique_ptr<Process> server_;
    std::unique_ptr<Process> compositor_;
    std::string name_;
    std::string config_dir_; // Xorg's configuration, removed with the server
    Display *display_ = nullptr;
    Window backdrop_ = 0;
    Pixmap wallpaper_ = 0;
};

// Counts how often top-level windows are restacked (or moved), as a connection of its own
// sees it from the moment it is made.
class RestackCounter
{
public:
    explicit RestackCounter(const XServer &server);
    ~RestackCounter();

    RestackCounter(const RestackCounter &) = delete;
    RestackCounter &operator=(const RestackCounter &) = delete;

    // The restacks of `window` so far, once the server has sent all it has.
    int restacks(Window window);

private:
    Display *display_;
    std::map<Window, int> counts_;
};

// A window manager, started as its users run it: without a compositor (i3, openbox,
// fluxbox, awesome, icewm) or with its own (enlightenment, its start-up dialogs closed),
// in a fresh home so that nothing it saves outlives the test.
class WindowManager
{
public:
    // Returns nothing, and says why in `why`, where it cannot start on this machine.
    static std::unique_ptr<WindowManager> start(const XServer &server, const std::string &name,
                                                std::string &why);
    ~WindowManager();

    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

private:
    WindowManager() = default;

    std::string home_;
    std::unique_ptr<Process> process_;
};

// xfwm4 with its compositor on, in a session bus of its own as an Xfce session runs it, its
// settings in a fresh home so that nothing it saves outlives the test.
class Xfwm4
{
public:
    // Returns nothing, and says why in `why`, where it cannot start on this machine.
    static std::unique_ptr<Xfwm4> start(const XServer &server, std::string &why);
    ~Xfwm4();

    Xfwm4(const Xfwm4 &) = delete;
    Xfwm4 &operator=(const Xfwm4 &) = delete;

    // Switches its compositor, as the settings dialog does, and waits until the screen
    // counts as composited or not.
    bool set_compositing(bool on);

private:
    explicit Xfwm4(const XServer &server) : server_(server) {}
    // The environment of the session and of every settings client talking to it.
    Environment environment() const;

    const XServer &server_;
    std::string home_;
    std::string bus_;
    std::unique_ptr<Process> session_;
};

} // namespace test
