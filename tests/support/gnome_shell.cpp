// GNOME Shell for the tests, headless, with the program's extension from the build tree.
#include "gnome_shell.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace test
{
namespace
{

// The longest wait for each stage of starting up: the Shell's first good answer, its Xwayland, and
// leaving the overview.
const milliseconds start_limit(30000);
// The longest wait for a change asked of a running Shell, such as a new layout, the extension
// turned on or off, or a window mapped.
const milliseconds change_limit(20000);
const char *const uuid = "areaframe@areaframe";
const int monitor_width = 1920;
const int monitor_height = 1080;

// The eight bytes hold '#', six hex digits and the closing null, which fits components up to 255:
// red 255, green 128, blue 0 gives #ff8000.
std::string colour_text(const Rgb &colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// The Shell's settings before it starts, in GLib's keyfile backend under the session's own
// configuration directory: nothing reaches the user's dconf database.
void write_settings(const std::string &config_dir, const GnomeShell::Options &options,
                    const Rgb &background)
{
    // Native scaling takes precedence and brings the framebuffer feature with it, whatever
    // `fractional` says. The empty list carries its type, @as, because a bare [] does not tell
    // GVariant what its elements are.
    const char *features = options.native_scaling
                               ? "['scale-monitor-framebuffer', 'xwayland-native-scaling']"
                           : options.fractional ? "['scale-monitor-framebuffer']"
                                                : "@as []";
    // An ofstream creates no directories, so the path has to exist before the keyfile is opened.
    // write_monitors relies on this step too, as it writes into the same configuration directory.
    std::filesystem::create_directories(config_dir + "/glib-2.0/settings");
    std::ofstream(config_dir + "/glib-2.0/settings/keyfile")
        << "[org/gnome/shell]\n"
        << "disable-user-extensions=false\n"
        << "enabled-extensions=" << (options.extension ? "['areaframe@areaframe']" : "@as []")
        << "\n"
        << "welcome-dialog-last-shown-version='999'\n"
        << "[org/gnome/desktop/notifications]\n"
        << "show-banners=false\n"
        << "[org/gnome/desktop/interface]\n"
        << "enable-animations=false\n"
        << "[org/gnome/desktop/background]\n"
        << "picture-options='none'\n"
        << "picture-uri=''\n"
        << "picture-uri-dark=''\n"
        << "color-shading-type='solid'\n"
        << "primary-color='" << colour_text(background) << "'\n"
        << "[org/gnome/mutter]\n"
        << "experimental-features=" << features << "\n";
}

// The monitors' configuration as mutter saves it for the user, side by side at `scale`.
void write_monitors(const std::string &config_dir, int monitors, double scale)
{
    std::ofstream file(config_dir + "/monitors.xml");
    file << "<monitors version=\"2\"><configuration>";
    // Monitor i starts at i * 1920, so two of them stand at x 0 and 1920, and the first is the
    // primary one. The width of two applies to the next output alone, while the fill character
    // stays set, hence its return to a space after the serial: 0x00, then 0x01.
    for (int i = 0; i < monitors; ++i)
        file << "<logicalmonitor><x>" << i * monitor_width << "</x><y>0</y><scale>" << scale
             << "</scale>" << (i == 0 ? "<primary>yes</primary>" : "")
             << "<monitor><monitorspec><connector>Meta-" << i << "</connector>"
             << "<vendor>MetaVendor</vendor><product>MetaVirtualMonitor</product>"
             << "<serial>0x" << std::setw(2) << std::setfill('0') << i << std::setfill(' ')
             << "</serial></monitorspec><mode><width>" << monitor_width << "</width><height>"
             << monitor_height << "</height><rate>60.000</rate></mode></monitor>"
             << "</logicalmonitor>";
    file << "</configuration></monitors>\n";
}

// Copies the extension as the build made it to where the Shell looks under a data
// directory of the session's own.
bool install_extension(const std::string &data_dir, std::string &why)
{
    // The variable holds the directory of the built extension, in which both files copied below
    // must lie.
    const char *built = std::getenv("AREAFRAME_SHELL_EXTENSION");
    if (built == nullptr) {
        why = "AREAFRAME_SHELL_EXTENSION names no built extension";
        return false;
    }
    const std::string target = data_dir + "/gnome-shell/extensions/" + uuid;
    std::filesystem::create_directories(target);
    for (const char *file : {"metadata.json", "extension.js"}) {
        std::error_code error;
        // With an error_code the copy reports its failure through `why` instead of throwing.
        // Without an overwrite option, a file already at the target counts as a failure as well.
        std::filesystem::copy_file(std::string(built) + "/" + file, target + "/" + file, error);
        if (error) {
            why = std::string("cannot install the extension's ") + file + ": " + error.message();
            return false;
        }
    }
    return true;
}

// The command line of a process, one argument an element.
std::vector<std::string> command_line(const std::string &pid)
{
    std::vector<std::string> args;
    // The kernel ends each argument with a null byte, so splitting there keeps spaces inside an
    // argument and leaves no empty element at the end. A process with an empty command line, such
    // as a kernel thread, gives an empty vector, which the caller must check before it reads
    // args[0].
    std::istringstream all(read_file("/proc/" + pid + "/cmdline"));
    for (std::string arg; std::getline(all, arg, '\0');)
        args.push_back(arg);
    return args;
}

// Reads the parent's id from the stat line. The command name stands there in parentheses and may
// itself hold spaces or parentheses, so the fields are counted from the last ')': "12 (a) b) S 77"
// leaves " S 77", state S and parent 77. Text without these fields gives 0.
pid_t parent_of(const std::string &pid)
{
    const std::string stat = read_file("/proc/" + pid + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// The value of an Eval or a gdbus call that returns one string: what lies between the first
// and the last single quote.
std::string quoted(const std::string &reply)
{
    // (true, 'false') gives false. No quote at all, a single one, or two with nothing between them
    // give an empty string.
    const size_t first = reply.find('\'');
    const size_t last = reply.rfind('\'');
    return first == std::string::npos || last <= first ? std::string()
                                                       : reply.substr(first + 1, last - first - 1);
}

} // namespace

// Settings, monitors and the extension are put in place before the process starts, because the
// Shell reads them as it comes up. Most failures return null with the reason in `why`, and the
// local unique_ptr then destroys the half-started shell; a wrong scale throws instead.
std::unique_ptr<GnomeShell> GnomeShell::start(const Options &options, const Rgb &background,
                                              std::string &why)
{
    for (const char *tool : {"gnome-shell", "gdbus", "dbus-daemon", "Xwayland"}) {
        if (find_executable(tool).empty()) {
            why = std::string(tool) + " is not installed (scripts/test installs it)";
            return nullptr;
        }
    }
    std::unique_ptr<GnomeShell> shell(new GnomeShell);
    if (!shell->prepare("gnome-shell", why))
        return nullptr;
    const std::string &dir = shell->runtime_dir_;
    write_settings(dir + "/config", options, background);
    // At scale 1 no monitors.xml is written and the Shell lays the monitors out by its own
    // defaults. The scale it really took is checked further down in both cases.
    if (options.scale != 1)
        write_monitors(dir + "/config", options.monitors, options.scale);
    if (options.extension && !install_extension(dir + "/share", why))
        return nullptr;
    // capture has the Shell write its picture here, so the directory must exist before the first
    // shot.
    shell->shots_dir_ = dir + "/shots";
    mkdir(shell->shots_dir_.c_str(), 0700);

    Environment env = shell->compositor_environment();
    const std::string system_bus = dir + "/system-bus";
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + system_bus;
    env["XDG_CONFIG_HOME"] = dir + "/config";
    env["XDG_DATA_HOME"] = dir + "/data";
    env["XDG_CACHE_HOME"] = dir + "/cache";
    // The session's own share directory comes first: install_extension put the extension there.
    // The system directories after it supply the Shell's own data and schemas.
    env["XDG_DATA_DIRS"] = dir + "/share:/usr/share/gnome:/usr/local/share:/usr/share";
    env["XDG_SESSION_TYPE"] = "wayland";
    env["XDG_CURRENT_DESKTOP"] = "GNOME";
    // This backend reads glib-2.0/settings/keyfile under XDG_CONFIG_HOME, the very file
    // write_settings wrote, so the two paths have to agree.
    env["GSETTINGS_BACKEND"] = "keyfile";
    // The Shell wants a system bus too: one of its own stands in for it, started first in
    // the Shell's process group, so that it ends with the Shell and after it.
    std::vector<std::string> command{
        find_executable("sh"),
        "-c",
        "dbus-daemon --session --nofork --address=unix:path=\"$0\" & i=0; "
        "while [ ! -S \"$0\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done; "
        "exec \"$@\"",
        system_bus,
        find_executable("gnome-shell"),
        "--headless",
        "--wayland",
        "--unsafe-mode",
        "--wayland-display=wayland-areaframe"};
    // Whatever follows the socket path in the command is "$@" to the script and so reaches
    // gnome-shell unchanged. Each monitor adds one pair: --virtual-monitor 1920x1080.
    for (int i = 0; i < options.monitors; ++i) {
        command.push_back("--virtual-monitor");
        command.push_back(std::to_string(monitor_width) + "x" + std::to_string(monitor_height));
    }
    // The script sleeps at most 400 times 0.05 s, about 20 s, for the bus socket and then goes on
    // regardless, which stays within start_limit. Its exec keeps the process id, so the
    // compositor's pid is gnome-shell's own, as find_xwayland needs when it looks for children.
    shell->start_compositor(command, env);
    // Must equal the name given with --wayland-display above.
    shell->wayland_display_ = "wayland-areaframe";

    // Ready once the Shell answers Eval, has finished starting up, and runs the extension.
    const bool ready = eventually(
        [&] {
            if (!shell->compositor_running())
                return false;
            try {
                // The bus name is asked for only once the start-up flag has dropped, and only if
                // the extension was wanted.
                return shell->eval("Main.layoutManager._startingUp") == "false" &&
                       (!options.extension || shell->extension_on_bus());
            } catch (const std::runtime_error &) {
                // eval throws on a reply that does not begin with (true, which is to be expected
                // while the Shell is still coming up. Here that means "not yet" and the wait goes
                // on.
                return false;
            }
        },
        start_limit);
    if (!ready) {
        why = std::string("GNOME Shell did not start") +
              (options.extension ? " with the extension: " : ": ") + shell->log();
        return nullptr;
    }
    // The order matters and the chain stops at the first failure: find_xwayland is what learns the
    // X display's name and cookie file, so it precedes the connection.
    if (!shell->find_xwayland(why) || !shell->connect_x(why) || !shell->leave_overview(why))
        return nullptr;
    if (!shell->has_scale(options.scale, why))
        throw std::runtime_error(why);
    // click looks this pointer up by its global name, so it has to exist before the shell is
    // handed out.
    shell->make_pointer();
    // The places match those in write_monitors: x 0, 1920 and so on. lay_out replaces this list
    // later, and capture takes its areas from it.
    for (int i = 0; i < options.monitors; ++i)
        shell->monitors_.push_back({i * monitor_width, 0, options.scale});
    shell->fractional_ = options.fractional;
    return shell;
}

// Searches /proc for a child of the compositor whose program name contains Xwayland, and takes the
// display and cookie file from its arguments. The whole directory is read afresh on each try,
// since the child may appear late.
bool GnomeShell::find_xwayland(std::string &why)
{
    // The Shell starts Xwayland as its child, with the display and its cookie's file as
    // arguments.
    const bool found = eventually(
        [&] {
            DIR *proc = opendir("/proc");
            if (proc == nullptr)
                return false;
            while (const dirent *entry = readdir(proc)) {
                // Process directories are the entries that begin with a digit. Checking the parent
                // as well keeps out an Xwayland that belongs to another session on the same
                // machine.
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9' ||
                    parent_of(entry->d_name) != compositor()->pid())
                    continue;
                const std::vector<std::string> args = command_line(entry->d_name);
                if (args.empty() || args[0].find("Xwayland") == std::string::npos)
                    continue;
                // Starts after the program name. From "Xwayland :1 -auth FILE" it takes :1 as the
                // display and FILE as the cookie file; the bound on i + 1 covers an -auth that
                // comes last.
                for (size_t i = 1; i < args.size(); ++i) {
                    if (args[i][0] == ':')
                        x_display_name_ = args[i];
                    if (args[i] == "-auth" && i + 1 < args.size())
                        xauthority_ = args[i + 1];
                }
            }
            closedir(proc);
            // The display name alone decides success; the cookie file's path may still be empty.
            return !x_display_name_.empty();
        },
        start_limit);
    if (!found)
        why = "GNOME Shell started no Xwayland: " + log();
    return found;
}

// Compares the scales as text, and for the first monitor only: 1.25 is written 1.25 on both sides.
// On a mismatch `why` names both values.
bool GnomeShell::has_scale(double scale, std::string &why) const
{
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%.17g", scale);
    const std::string taken = eval("String(global.display.get_monitor_scale(0))");
    if (taken != wanted)
        why = "the Shell runs at scale " + taken + ", not " + wanted;
    return taken == wanted;
}

// Searches the printed reply for the layout-mode property, where mutter uses 1 for a layout in
// logical pixels. Another mode, or a reply without the property, gives false.
bool GnomeShell::logical_layout() const
{
    return gdbus({"call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig", "--object-path",
                  "/org/gnome/Mutter/DisplayConfig", "--method",
                  "org.gnome.Mutter.DisplayConfig.GetCurrentState"})
               .find("'layout-mode': <uint32 1>") != std::string::npos;
}

bool GnomeShell::leave_overview(std::string &why)
{
    // The Shell starts in the overview, which hides every window.
    const bool left = eventually(
        [&] {
            // Each try asks for the overview to hide again and then reads the state in the same
            // script. Both flags must be false, so a closing animation still under way counts as
            // not having left.
            return eval("Main.overview.hide(); Main.overview.visible || "
                        "Main.overview.animationInProgress") == "false";
        },
        start_limit);
    if (!left)
        why = "GNOME Shell stays in the overview: " + log();
    return left;
}

// The device is kept on the Shell's `global` object so that it outlives this one script and click
// can find it. The closing 'made' is merely a plain string for Eval to return.
void GnomeShell::make_pointer() const
{
    // A virtual pointer of the Shell's own, made once and moved once: the Shell drops
    // what a new virtual device sends first. The middle of the first monitor is clear of
    // the hot corner, which would open the overview.
    eval("const C = imports.gi.Clutter; global.areaframeTestPointer = "
         "C.get_default_backend().get_default_seat().create_virtual_device("
         "C.InputDeviceType.POINTER_DEVICE); "
         "global.areaframeTestPointer.notify_absolute_motion(GLib.get_monotonic_time(), 500, "
         "400); 'made'");
}

// Returns what the tool printed, unparsed; callers look for fixed pieces of GVariant text in it.
// It runs in this session's environment, so that --session means the test's bus.
std::string GnomeShell::gdbus(const std::vector<std::string> &args) const
{
    std::vector<std::string> command{find_executable("gdbus")};
    command.insert(command.end(), args.begin(), args.end());
    return run_tool(command, environment());
}

// Runs a script inside the Shell, which allows it because of --unsafe-mode. Eval answers with a
// success flag and the result as JSON: 'made' comes back as (true, '"made"'), loses the single
// quotes in quoted and the double ones below, and is returned as made. A boolean has no double
// quotes and comes back as true or false.
std::string GnomeShell::eval(const std::string &script) const
{
    const std::string reply =
        gdbus({"call", "--session", "--dest", "org.gnome.Shell", "--object-path",
               "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", script});
    // A search from the end that starts at position 0 can match at the very beginning only, so
    // this is a test for a prefix.
    if (reply.rfind("(true", 0) != 0)
        throw std::runtime_error("the Shell could not evaluate " + script + ": " + reply);
    // The result as JSON: a string in double quotes.
    std::string result = quoted(reply);
    // The size check keeps a lone double quote from being taken for both the opening and the
    // closing one.
    if (result.size() >= 2 && result.front() == '"' && result.back() == '"')
        result = result.substr(1, result.size() - 2);
    return result;
}

// NameHasOwner prints (true,) or (false,), so the prefix is enough to tell them apart.
bool GnomeShell::extension_on_bus() const
{
    return gdbus({"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                  "org.areaframe.Shell"})
               .rfind("(true", 0) == 0;
}

// The reply is handed back as printed, an array of (uiiiid) tuples in GVariant text, for the
// caller to compare or take apart.
std::string GnomeShell::extension_monitors() const
{
    return gdbus({"call", "--session", "--dest", "org.areaframe.Shell", "--object-path",
                  "/org/areaframe/Shell", "--method", "org.areaframe.Shell1.GetMonitors"});
}

void GnomeShell::set_extension(bool enabled) const
{
    gdbus({"call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
           "--method",
           enabled ? "org.gnome.Shell.Extensions.EnableExtension"
                   : "org.gnome.Shell.Extensions.DisableExtension",
           uuid});
    // The extension's bus name serves as the sign that the change has taken effect: it must be
    // owned after enabling and free after disabling.
    if (!eventually([&] { return extension_on_bus() == enabled; }, change_limit))
        throw std::runtime_error(std::string("the extension did not turn ") +
                                 (enabled ? "on" : "off") + ": " + log());
}

// Entry i is applied to the connector Meta-i and the first entry becomes the primary monitor. It
// returns once the Shell's own stage shows the new layout, and throws if that takes longer than
// change_limit.
void GnomeShell::lay_out(const std::vector<Monitor> &monitors)
{
    const std::string state =
        gdbus({"call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig", "--object-path",
               "/org/gnome/Mutter/DisplayConfig", "--method",
               "org.gnome.Mutter.DisplayConfig.GetCurrentState"});
    // The state begins with its serial, as in (uint32 7, ...). Skipping the seven characters of
    // "uint32 " leaves strtoul at the digits, and it stops at the comma, giving 7. Mutter refuses
    // a configuration whose serial is out of date, so it is fetched anew for each change.
    const unsigned long serial =
        std::strtoul(state.c_str() + state.find("uint32 ") + 7, nullptr, 10);
    std::ostringstream config;
    // Seventeen digits let a scale such as 1.3333333333333333 be read back as the same double; the
    // default six would cut it to 1.33333.
    config.precision(17);
    config << "[";
    for (size_t i = 0; i < monitors.size(); ++i)
        config << (i ? ", " : "") << "(" << monitors[i].x << ", " << monitors[i].y << ", "
               << monitors[i].scale << ", 0, " << (i == 0 ? "true" : "false") << ", [('Meta-" << i
               << "', '1920x1080@60.000', {})])";
    config << "]";
    // Method 1: a temporary configuration, which asks the user nothing.
    gdbus({"call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig", "--object-path",
           "/org/gnome/Mutter/DisplayConfig", "--method",
           "org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", std::to_string(serial), "1",
           config.str(), "{}"});
    // Each monitor's place and scale as the Shell then lays its stage out.
    std::ostringstream expected;
    // Scales are compared in whole thousandths, so that small rounding differences do not matter.
    // Two monitors at 1.25 give "0,0,1250 1536,0,1250 ", with the trailing space that the script
    // below also adds after each monitor.
    for (const Monitor &monitor : monitors)
        expected << monitor.x << "," << monitor.y << "," << std::lround(monitor.scale * 1000)
                 << " ";
    const std::string script = "Main.layoutManager.monitors.map(m => [m.x, m.y, Math.round("
                               "global.display.get_monitor_scale(m.index) * 1000)].join(',') + "
                               "' ').join('')";
    if (!eventually([&] { return eval(script) == expected.str(); }, change_limit))
        throw std::runtime_error("the Shell did not lay the monitors out as " + config.str() +
                                 ": " + eval(script));
    // Recorded only after the Shell has confirmed the layout; after a throw the earlier list
    // stays.
    monitors_ = monitors;
}

Screenshot GnomeShell::capture(size_t monitor) const
{
    // at() throws for an index beyond the known monitors, also when there is just one.
    const Monitor &place = monitors_.at(monitor);
    const std::string path = shots_dir_ + "/shot.png";
    // All shots share one path, so the old picture is removed first and cannot be mistaken for a
    // new one.
    std::filesystem::remove(path);
    std::vector<std::string> call{"call",          "--session",
                                  "--dest",        "org.gnome.Shell",
                                  "--object-path", "/org/gnome/Shell/Screenshot",
                                  "--method"};
    if (monitors_.size() == 1) {
        // The whole stage, in the device pixels of its one monitor.
        call.insert(call.end(), {"org.gnome.Shell.Screenshot.Screenshot", "false"});
    } else {
        // A monitor's part of the stage, in logical pixels with fractional scaling, is shot
        // at that monitor's own scale.
        if (!fractional_)
            throw std::runtime_error("monitors are shot one by one with fractional scaling only");
        // Turns the monitor's device size into the stage's logical size: at scale 1.25, 1920 by
        // 1080 becomes 1536 by 864.
        call.insert(call.end(), {"org.gnome.Shell.Screenshot.ScreenshotArea",
                                 std::to_string(place.x), std::to_string(place.y),
                                 std::to_string(std::lround(monitor_width / place.scale)),
                                 std::to_string(std::lround(monitor_height / place.scale))});
    }
    // Both methods end with the flash switch and the file name. The earlier "false" of the
    // whole-stage call is a separate argument, which leaves the cursor out.
    call.insert(call.end(), {"false", path});
    const std::string reply = gdbus(call);
    if (reply.rfind("(true", 0) != 0)
        throw std::runtime_error("the Shell took no screenshot: " + reply);
    return screenshot_from_png(path);
}

void GnomeShell::click(int x, int y) const
{
    // Its coordinates are the stage's.
    std::ostringstream script;
    // Needs the pointer from make_pointer. The rising times t, t + 1 and t + 2 keep motion, press
    // and release in that order.
    script << "const C = imports.gi.Clutter; const p = global.areaframeTestPointer; "
           << "const t = GLib.get_monotonic_time(); "
           << "p.notify_absolute_motion(t, " << x << ", " << y << "); "
           << "p.notify_button(t + 1, C.BUTTON_PRIMARY, C.ButtonState.PRESSED); "
           << "p.notify_button(t + 2, C.BUTTON_PRIMARY, C.ButtonState.RELEASED); 'clicked'";
    eval(script.str());
}

Window GnomeShell::open_window(const Rgb &colour, bool fullscreen) const
{
    Display *display = x_display();
    // Packs the colour as 0xRRGGBB, the pixel layout of a usual 24-bit TrueColor visual: 255, 128,
    // 0 becomes 0xff8000.
    const unsigned long pixel = static_cast<unsigned long>(colour.red) << 16 |
                                static_cast<unsigned long>(colour.green) << 8 |
                                static_cast<unsigned long>(colour.blue);
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0, pixel);
    // Chosen before the window is mapped, so that no press is missed; clicked depends on this
    // mask.
    XSelectInput(display, window, ButtonPressMask);
    // The window manager reads this property when the window is mapped, so it has to be set
    // beforehand. Format 32 data is passed to Xlib as longs, which is what an Atom is, so its
    // address can be given directly.
    if (fullscreen) {
        Atom state = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(&state), 1);
    }
    XMapWindow(display, window);
    XSync(display, False);
    // Mapping goes through the window manager, so the window may become visible some time after
    // XSync returns. IsViewable also requires its ancestors to be mapped.
    if (!eventually(
            [&] {
                XWindowAttributes attributes;
                return XGetWindowAttributes(display, window, &attributes) &&
                       attributes.map_state == IsViewable;
            },
            change_limit))
        throw std::runtime_error("the window did not appear");
    return window;
}

// Tells whether a press has reached the window, without waiting for one. XSync first brings the
// events the server has already sent into the local queue; the check then removes the press it
// finds, so each press is reported once.
bool GnomeShell::clicked(Window window) const
{
    XEvent event;
    XSync(x_display(), False);
    return XCheckWindowEvent(x_display(), window, ButtonPressMask, &event) == True;
}

} // namespace test
