// GNOME Shell for the tests: headless on mutter's virtual monitors, with Xwayland, its
// settings and session bus of its own, and, where asked, the program's Shell extension
// installed from the build tree. Screenshots come from the Shell itself (in device pixels), clicks
// from a virtual pointer of its own, both through its unsafe mode's D-Bus methods.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "wayland_session.h"
#include "x_server.h"

namespace test
{

class GnomeShell : public WaylandSession
{
public:
    // A 1920x1080 virtual monitor: its place as mutter takes it (logical pixels with
    // fractional scaling, device pixels without) and its scale.
    struct Monitor {
        int x, y;
        double scale;
    };
    struct Options {
        int monitors = 1;
        // GNOME's fractional scaling: the stage in logical pixels, each monitor drawn at its
        // own device resolution.
        bool fractional = true;
        // Whether the program's extension is installed and turned on.
        bool extension = true;
        // Mutter's native scaling for Xwayland (mutter 47 and later), beside fractional
        // scaling: mutter takes it only at its start.
        bool native_scaling = false;
        // Every monitor's scale at the start, as a session has it once Settings saved it.
        double scale = 1;
    };

    // Returns nothing, and says why, where the Shell cannot start here.
    static std::unique_ptr<GnomeShell> start(const Options &options, const Rgb &background,
                                             std::string &why);

    // Lays the virtual monitors out as given (as many as the Shell started with) and waits
    // until the extension, where it runs, lists them so.
    void lay_out(const std::vector<Monitor> &monitors);
    // Whether mutter lays the monitors out in logical pixels, as with fractional scaling.
    bool logical_layout() const;
    // One monitor's pixels at its device resolution, as laid out last (with several
    // monitors, fractional scaling only).
    Screenshot capture(size_t monitor) const;

    // Presses and releases the first pointer button at a point of the layout.
    void click(int x, int y) const;
    // Turns the extension off or on, as the Extensions app does, and waits until its bus
    // name is gone or owned.
    void set_extension(bool enabled) const;
    bool extension_on_bus() const;
    // The extension's GetMonitors answer as gdbus prints it.
    std::string extension_monitors() const;

    // Maps an X window of one colour (full-screen if asked) and waits until it is viewable;
    // it records the clicks that reach it.
    Window open_window(const Rgb &colour, bool fullscreen) const;
    bool clicked(Window window) const;

    // Runs a gdbus command (after `gdbus`) on the session bus; its standard output.
    std::string gdbus(const std::vector<std::string> &args) const;
    // Evaluates JavaScript in the Shell; its result, or an exception with the Shell's error.
    std::string eval(const std::string &script) const;

private:
    GnomeShell() = default;
    bool find_xwayland(std::string &why);
    bool leave_overview(std::string &why);
    bool has_scale(double scale, std::string &why) const;
    void make_pointer() const;

    std::vector<Monitor> monitors_;
    std::string shots_dir_;
    bool fractional_ = true;
};

} // namespace test
