// Headless Wayland compositors for the tests, each with Xwayland, its own runtime directory
// and session bus: started once per suite, watched through their own tools (swaymsg, grim,
// weston-screenshooter, Xlib on Xwayland) and torn down with everything they started.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "x_server.h"

namespace test
{

// Screenshots read from the files the compositors' tools write: a binary PPM (P6, 8 bits
// per channel) as `grim -t ppm` writes it, or a PNG as weston-screenshooter does.
Screenshot screenshot_from_ppm(const std::string &bytes);
Screenshot screenshot_from_png(const std::string &path);

// What the sessions have in common: a compositor (leading its own process group) with a
// session bus beside it, and the test's own connection to its Xwayland.
class WaylandSession
{
public:
    virtual ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    // The environment of a client of this session: Wayland and Xwayland both offered and
    // GDK_BACKEND unset, as a desktop session starts its programs.
    Environment environment() const;
    const std::string &x_display_name() const { return x_display_name_; }
    Display *x_display() const { return x_display_; }
    // The compositor's standard error so far, for messages when something goes wrong.
    std::string log() const { return compositor_->err(); }
    // The compositor's process, for what it costs (its CPU time and memory).
    const Process &compositor_process() const { return *compositor_; }
    // Where its clients find it: the runtime directory and the socket's name there.
    const std::string &runtime_dir() const { return runtime_dir_; }
    const std::string &wayland_display() const { return wayland_display_; }

    // Runs the built program as a client of this session, its environment changed by `env`.
    std::unique_ptr<Process> run(const std::vector<std::string> &args,
                                 const Environment &env = {}) const;

    // Mapped top-level windows on Xwayland, bottom to top.
    std::vector<WindowFacts> mapped_x_windows() const;
    // Maps an ordinary X window of one colour and a title, for the compositor to manage.
    Window open_x_window(const std::string &title, const Rgb &colour) const;
    void close_x_window(Window window) const;

protected:
    WaylandSession() = default;
    // Makes the runtime directory and starts the session bus; false, with the reason in
    // `why`, if that is not possible here.
    bool prepare(const std::string &tag, std::string &why);
    // Starts the compositor (`command` begins with its path) as the leader of a new
    // process group.
    void start_compositor(const std::vector<std::string> &command, Environment env);
    // Ends the compositor and everything it started, once (the destructor does it too).
    void end_compositor();
    // The environment the compositor itself starts with.
    Environment compositor_environment() const;
    Process *compositor() const { return compositor_.get(); }
    bool compositor_running() const { return compositor_->running(); }
    // Connects the test to Xwayland, with the cookie in `xauthority_` if it needs one.
    bool connect_x(std::string &why);
    // Shows a desktop of one colour on every output, exactly that colour on each device
    // pixel at any scale (a layer-shell client of the tests'); false, with the reason in
    // `why`, if it cannot start.
    bool show_solid_desktop(const Rgb &colour, std::string &why);
    // A screenshot through grim of one output, or of them all, in device pixels.
    Screenshot grim(const std::string &output = {}) const;
    // Runs a helper tool (`command` begins with its path) to its end: its standard output,
    // or an exception saying why not.
    std::string run_tool(const std::vector<std::string> &command,
                         const Environment &env = {}) const;

    std::string runtime_dir_;
    std::string wayland_display_;
    std::string x_display_name_;
    std::string xauthority_;

private:
    std::unique_ptr<Process> bus_;
    std::string bus_address_;
    std::unique_ptr<Process> compositor_;
    std::unique_ptr<Process> solid_desktop_;
    Display *x_display_ = nullptr;
};

// sway on wlroots' headless backend, run as an unprivileged user (it refuses root), with
// the tests' solid desktop on every output.
class Sway : public WaylandSession
{
public:
    // Returns nothing, and says why, where sway cannot start here.
    static std::unique_ptr<Sway> start(const Rgb &background, std::string &why);

    // An output: logical position, mode in device pixels, integer scale, and where set a
    // fractional scale in its place and a rotation (degrees clockwise).
    struct Output {
        int x, y, width, height, scale;
        double fractional_scale = 0;
        int transform = 0;
        double real_scale() const { return fractional_scale > 0 ? fractional_scale : scale; }
    };
    // Sets up outputs HEADLESS-1, HEADLESS-2, ... as given (creating them as needed) and
    // turns the others off.
    void lay_out(const std::vector<Output> &outputs);
    // Adds an output of its own, after all the others, set up as given; its name.
    std::string add_output(const Output &output);
    static std::string output_name(size_t index) { return "HEADLESS-" + std::to_string(index + 1); }

    // One output's pixels at its device resolution.
    Screenshot capture(const std::string &output) const;
    bool wait_for_pixel(const std::string &output, int x, int y, const Rgb &colour,
                        milliseconds limit) const;

    // Runs a sway command; whether sway carried it out. A command with criteria fails
    // when nothing matches them.
    bool command(const std::string &text) const;
    // The tree of outputs, workspaces and managed windows, as swaymsg prints it.
    std::string tree() const;
    // Where sway's IPC listens, as SWAYSOCK names it to swaymsg.
    const std::string &ipc_socket() const { return swaysock_; }

private:
    Sway() = default;
    void set_up(size_t index, const Output &output) const;
    void wait_for_background(size_t index, const Output &output) const;
    std::string swaysock_;
    Rgb background_{0, 0, 0};
    size_t outputs_ = 1; // headless sway starts with HEADLESS-1
};

// weston 10's headless backend with its desktop shell (a 32-pixel panel at the top).
class Weston : public WaylandSession
{
public:
    static std::unique_ptr<Weston> start(const Rgb &background, int width, int height,
                                         std::string &why);

    Screenshot capture() const;
    bool wait_for_pixel(int x, int y, const Rgb &colour, milliseconds limit) const;

private:
    Weston() = default;
    std::string shots_dir_;
};

// A layer-shell compositor with one output, started at a mode (device pixels) and a scale,
// without Xwayland, showing the tests' solid desktop: phoc, labwc and kwin_wayland. The
// scale changes live through the compositor's own tools.
class OneOutputDesktop : public WaylandSession
{
public:
    struct Output {
        int width, height; // the mode
        double scale;
    };
    // The output's pixels at its device resolution.
    virtual Screenshot capture() const = 0;
    // Changes the output's scale, its mode kept; returns once the compositor has taken the
    // change, or throws.
    virtual void set_scale(double scale) = 0;
    // Device pixels that the compositor draws over the desktop of its own accord.
    virtual std::vector<Box> own_pixels() const { return {}; }
    // Whether a capture may show the output as it was a moment ago: the pixels pass through
    // another display server first.
    virtual bool capture_lags() const { return false; }

protected:
    OneOutputDesktop() = default;
    // Waits until the compositor takes clients on `socket` in the runtime directory.
    bool wait_for_socket(const std::string &socket, std::string &why);
    // Shows the solid desktop and waits until the whole output shows it.
    bool show_desktop(const Rgb &colour, std::string &why);
    // Sets up the output HEADLESS-1 of a wlroots compositor through wlr-randr, or throws.
    void wlr_randr(const std::vector<std::string> &setting) const;
};

// phoc (Phosh's compositor) on wlroots' headless backend, as an unprivileged user.
class Phoc : public OneOutputDesktop
{
public:
    static std::unique_ptr<Phoc> start(const Rgb &background, const Output &output,
                                       std::string &why);
    Screenshot capture() const override;
    void set_scale(double scale) override;

private:
    Phoc() = default;
};

// labwc on wlroots' headless backend, as an unprivileged user; the output set up through
// wlr-randr. Headless labwc draws its cursor at layout 100,100.
class Labwc : public OneOutputDesktop
{
public:
    static std::unique_ptr<Labwc> start(const Rgb &background, const Output &output,
                                        std::string &why);
    Screenshot capture() const override;
    void set_scale(double scale) override;
    std::vector<Box> own_pixels() const override;

private:
    Labwc() = default;
    double scale_ = 1;
};

// kwin_wayland, its output scaled through kscreen-doctor. KWin 5 runs with a virtual output
// and is looked at through its screenshot service. KWin 6 has no screenshot service without
// a DRM device: it runs nested in a window on an Xvfb of the output's size, and the Xvfb's
// screen shows the output.
class KWin : public OneOutputDesktop
{
public:
    static std::unique_ptr<KWin> start(const Rgb &background, const Output &output,
                                       std::string &why);
    ~KWin() override;
    Screenshot capture() const override;
    bool capture_lags() const override { return host_ != nullptr; }
    void set_scale(double scale) override;

private:
    KWin() = default;
    // KWin 5 with its virtual output, or KWin 6 nested on `host_` with its output scaled;
    // false, with the reason, where not.
    bool start_nested(const Output &output, std::string &why);
    bool start_virtual(const std::string &binary, const Output &output, std::string &why);
    std::string kscreen_doctor(const std::string &argument) const;
    bool scaled_to(const std::string &scale) const;
    std::unique_ptr<XServer> host_;
    std::string output_name_ = "Virtual-0";
};

// mutter 43, headless with one virtual monitor: no screenshots, but Xwayland to query.
class Mutter : public WaylandSession
{
public:
    static std::unique_ptr<Mutter> start(int width, int height, std::string &why);

private:
    Mutter() = default;
    bool shows_x_window(const std::string &name) const;
};

} // namespace test
