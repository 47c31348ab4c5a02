// Headless Wayland compositors for the tests, and their screenshots.
#include "wayland_session.h"

#include <dirent.h>
#include <grp.h>
#include <png.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// Each wait gets this limit anew, so a start that waits several times, for a compositor, then for
// its desktop, can take several times as long before it gives up.
const milliseconds start_limit(20000);
// How long one run of a helper program may take before run_tool() and Sway::command() count it as
// failed.
const milliseconds tool_limit(20000);

// A shell command, run inside the session, that writes the values of `variables` (as
// "$A $B") into the file `session` of `dir`, whole or not at all.
std::string write_session_file(const std::string &dir, const std::string &variables)
{
    // The rename within one directory is atomic, so a reader polling for `session` sees either no
    // file or a complete line. The text goes into shell commands, and into single quotes in sway's
    // configuration: `dir` is unquoted and must hold no spaces, and neither argument may hold a
    // single quote. A variable that is unset leaves no field behind, so "$A $B $C" with B unset
    // gives two fields, which wait_for_fields() treats as a failed start.
    return "echo \"" + variables + "\" > " + dir + "/session.part && mv " + dir + "/session.part " +
           dir + "/session";
}

// The fields of a line that a session's start-up command writes, once the file exists.
std::vector<std::string> wait_for_fields(const std::string &path, size_t count, Process *starter)
{
    std::vector<std::string> fields;
    // Polls until the line has enough fields or the starter has ended, so that a compositor which
    // dies at once does not cost the whole limit.
    eventually(
        [&] {
            std::istringstream line(read_file(path));
            // Each poll parses the file afresh; without this the fields of a short line would pile
            // up from one poll to the next and reach the count falsely.
            fields.clear();
            for (std::string field; line >> field;)
                fields.push_back(field);
            return fields.size() >= count || !starter->running();
        },
        start_limit);
    // A short line is as bad as none: callers test empty() alone and then index up to count - 1.
    if (fields.size() < count)
        fields.clear();
    return fields;
}

// Whether any process other than a zombie is left in a process group.
bool group_alive(pid_t group)
{
    // Walks /proc, as a process group has no listing of its own. Where /proc cannot be opened the
    // group counts as gone, so end_compositor() sends it no further signal.
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool alive = false;
    while (const dirent *entry = readdir(proc)) {
        // Process directories are named by their number; the rest of /proc is passed over.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // After the parenthesised command: state, parent, process group.
        const std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
        // The command name may itself hold spaces and parentheses, so the fields are counted from
        // the last ")": "42 (a) b) S 1 40" leaves "S 1 40", which is state S, parent 1, group 40.
        // In a text without ")", npos + 1 wraps to 0 and the whole text is parsed; an empty one
        // yields no fields and does not count.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        pid_t parent = 0;
        pid_t pgrp = 0;
        // A zombie keeps its entry until its parent reaps it, but has nothing left to end;
        // counting it would make end_compositor() wait in vain.
        if (fields >> state >> parent >> pgrp && pgrp == group && state != "Z")
            alive = true;
    }
    closedir(proc);
    return alive;
}

// A number as the compositors' tools take it: 1, 1.5, 1.25.
std::string decimal(double value)
{
    // A stream's default format has six significant digits and no trailing zeros, and a whole
    // number gets no point. KWin::scaled_to() looks for exactly this text in JSON, so a change of
    // format here changes what it finds.
    std::ostringstream text;
    text << value;
    return text.str();
}

// Six lowercase digits without a prefix, as solid-desktop demands: 255, 128, 0 gives "ff8000".
// Weston's configuration puts the opaque alpha in front itself. The buffer holds the six digits
// and the final NUL.
std::string hex(const Rgb &colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// Names the first of `tools` that is not installed, or returns an empty string.
std::string missing_tool(const std::vector<std::string> &tools)
{
    // The start functions assign the result to `why`, so an empty result also clears what an
    // earlier attempt left there.
    for (const std::string &tool : tools)
        if (find_executable(tool).empty())
            return tool + " is not installed (scripts/test installs it)";
    return {};
}

// sway refuses to run as root, so a root test runs it, and its helpers, as nobody.
const bool as_root = geteuid() == 0;

// setpriv replaces itself with the command, so the process id that the caller holds becomes the
// compositor's own, which end_compositor() relies on. The kernel drops a parent-death signal when
// a process changes its user, hence setpriv is told to set one. When the test is not root the
// command comes back unchanged.
std::vector<std::string> as_unprivileged(std::vector<std::string> command)
{
    if (as_root)
        command.insert(command.begin(), {find_executable("setpriv"), "--pdeathsig", "KILL",
                                         "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return command;
}

// Makes a runtime directory the unprivileged user's, where the test runs as root.
bool give_to_unprivileged(const std::string &dir, std::string &why)
{
    // The directory has mode 0700, so a compositor running as nobody could not enter it, let alone
    // make its socket there, unless it owned it. Root still gets in to read and remove the files.
    if (!as_root)
        return true;
    const passwd *nobody = getpwnam("nobody");
    const group *nogroup = getgrnam("nogroup");
    if (nobody == nullptr || nogroup == nullptr ||
        chown(dir.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) {
        why = "no user nobody and group nogroup to run the compositor as";
        return false;
    }
    return true;
}

// The environment of a wlroots compositor on its headless backend, drawing with pixman.
void headless_wlroots(Environment &env)
{
    // Neither a display, a graphics card nor an input device is needed with these: the outputs
    // exist in memory, pixman draws in software, and libinput's finding no devices is no error.
    env["WLR_BACKENDS"] = "headless";
    env["WLR_RENDERER"] = "pixman";
    env["WLR_LIBINPUT_NO_DEVICES"] = "1";
}

} // namespace

// Reads the text header through a stream, then takes the pixels straight from `bytes`, because
// formatted reads would skip pixel bytes that look like white space. Bytes after the last pixel
// are ignored; anything but "P6" with maximum 255, or too few bytes, throws.
Screenshot screenshot_from_ppm(const std::string &bytes)
{
    std::istringstream header(bytes);
    std::string magic;
    int maximum = 0;
    Screenshot shot;
    if (!(header >> magic >> shot.width >> shot.height >> maximum) || magic != "P6" ||
        maximum != 255)
        throw std::runtime_error("not an 8-bit binary PPM");
    // The stream stands just behind the maximum's last digit. In "P6\n2 1\n255\n" that is offset
    // 10, so the first pixel starts at 11.
    const size_t start = static_cast<size_t>(header.tellg()) + 1; // one white space character
    // Both sides are widened before they are multiplied, so the product is not computed in int.
    const size_t count = static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height);
    // This check is what keeps the loop below inside the string: it reads up to offset start + 3 *
    // count - 1.
    if (bytes.size() < start + 3 * count)
        throw std::runtime_error("PPM ends early");
    // Read as unsigned, since a plain char above 127 may come out negative.
    const auto *rgb = reinterpret_cast<const unsigned char *>(bytes.data() + start);
    shot.pixels.reserve(count);
    for (size_t i = 0; i < count; ++i)
        shot.pixels.push_back({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
    return shot;
}

// Uses libpng's simplified interface in two steps: the first reads the header into `png`, the
// second decodes into a buffer sized from it. Either failure throws with libpng's own message.
Screenshot screenshot_from_png(const std::string &path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::runtime_error("cannot read " + path + ": " + png.message);
    // Set between the two steps: libpng converts whatever the file holds to this format, and
    // PNG_IMAGE_SIZE below is computed from it, here three bytes a pixel without padding between
    // rows.
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        // Frees what libpng holds for the read; the message is an array inside `png` itself and
        // can still be used afterwards.
        png_image_free(&png);
        throw std::runtime_error("cannot decode " + path + ": " + png.message);
    }
    Screenshot shot;
    shot.width = static_cast<int>(png.width);
    shot.height = static_cast<int>(png.height);
    shot.pixels.reserve(rgb.size() / 3);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        shot.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return shot;
}

// The order matters. The X connection closes while Xwayland still runs, because Xlib by default
// exits the whole process when it loses its server. The compositor goes before the bus it was
// given, and the directory with their sockets goes last. Every step copes with a session whose
// start broke off early.
WaylandSession::~WaylandSession()
{
    if (x_display_ != nullptr)
        XCloseDisplay(x_display_);
    end_compositor();
    if (bus_) {
        bus_->send(SIGTERM);
        bus_->wait_for_exit(milliseconds(5000));
        bus_.reset();
    }
    if (!runtime_dir_.empty())
        std::filesystem::remove_all(runtime_dir_);
}

// May be called twice: ~KWin() calls it and then the base destructor does, and the second time
// both pointers are empty. The solid desktop goes first, being a client of the compositor.
void WaylandSession::end_compositor()
{
    solid_desktop_.reset();
    if (compositor_) {
        // The compositor leads a process group with its Xwayland and helpers. Ended first
        // on its own, it ends Xwayland and removes the X display's socket and lock file;
        // then whatever is left of the group goes too.
        const pid_t group = compositor_->pid();
        // The group's number was taken above because it is needed after the leader has ended. It
        // equals the leader's process id since start_compositor() asks for a group of its own.
        compositor_->send(SIGTERM);
        compositor_->wait_for_exit(milliseconds(5000));
        if (group_alive(group))
            kill(-group, SIGTERM);
        // Helpers get five seconds to end after SIGTERM; what is still there then is killed, so
        // that nothing of the session outlives the test.
        if (!eventually([group] { return !group_alive(group); }, milliseconds(5000)))
            kill(-group, SIGKILL);
        compositor_.reset();
    }
}

// Must come before the compositor starts, as compositor_environment() hands out the directory and
// the bus address made here. A bus that does not come up gives false and `why`; a directory that
// cannot be made throws.
bool WaylandSession::prepare(const std::string &tag, std::string &why)
{
    std::string dir_template = "/tmp/areaframe-" + tag + "-XXXXXX";
    // mkdtemp replaces the X's in place, so the string must be writable, and it holds the real
    // path only after the call.
    if (mkdtemp(dir_template.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    runtime_dir_ = dir_template;
    chmod(runtime_dir_.c_str(), 0700);

    // A session bus of its own, as every desktop session has: without one GIO would
    // start a bus through X that outlives the test.
    bus_ = std::make_unique<Process>(
        find_executable("dbus-daemon"),
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"},
        Environment{{"XDG_RUNTIME_DIR", runtime_dir_}});
    // The bus prints its address as one line. Waiting for the newline, not merely for some output,
    // keeps a half-written address from being used.
    if (!eventually([this] { return bus_->out().find('\n') != std::string::npos; }, start_limit)) {
        why = "dbus-daemon did not start: " + bus_->err();
        return false;
    }
    // The address without its newline, which would otherwise end up in the environment variable.
    bus_address_ = bus_->out().substr(0, bus_->out().find('\n'));
    return true;
}

// The first element serves both as the path to execute and as argv[0], so callers pass a full path
// there. The process group of its own is what lets end_compositor() signal the compositor's
// helpers without hitting the test itself.
void WaylandSession::start_compositor(const std::vector<std::string> &command, Environment env)
{
    compositor_ = std::make_unique<Process>(command[0], command, env, -1, Group::own);
}

// The displays of the session in which the tests themselves run are listed without a value: a
// compositor that found one could open a window there instead of running headless. HOME is the
// fresh runtime directory, so that settings looked up under it are not the user's.
Environment WaylandSession::compositor_environment() const
{
    return {{"XDG_RUNTIME_DIR", runtime_dir_},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"HOME", runtime_dir_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"WAYLAND_SOCKET", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"XAUTHORITY", std::nullopt},
            {"SWAYSOCK", std::nullopt},
            {"GDK_BACKEND", std::nullopt}};
}

// What a client of the session gets, in contrast to compositor_environment(). It is complete only
// once the start function has filled in the display names.
Environment WaylandSession::environment() const
{
    Environment env{
        {"XDG_RUNTIME_DIR", runtime_dir_},     {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
        {"WAYLAND_DISPLAY", wayland_display_}, {"WAYLAND_SOCKET", std::nullopt},
        {"DISPLAY", x_display_name_},          {"XAUTHORITY", std::nullopt},
        {"GDK_BACKEND", std::nullopt}};
    // Only Mutter's start sets a cookie file; for the other sessions the variable stays without a
    // value.
    if (!xauthority_.empty())
        env["XAUTHORITY"] = xauthority_;
    // Phoc, labwc and KWin sessions set no X display name. An empty DISPLAY is replaced by none at
    // all.
    if (x_display_name_.empty())
        env["DISPLAY"] = std::nullopt;
    return env;
}

// Changes this process's own XAUTHORITY for the duration of the connection and puts it back
// whether or not that succeeds, so later connections to other servers are not affected. The
// display name, and the cookie file if there is one, must be set before.
bool WaylandSession::connect_x(std::string &why)
{
    // Xlib reads the cookie's file from the environment while it connects.
    const char *own = std::getenv("XAUTHORITY");
    // A copy, because the setenv below may invalidate the pointer that getenv returned. No value
    // records that the variable was unset, which is restored with unsetenv, not as an empty
    // string.
    const std::optional<std::string> saved = own ? std::optional<std::string>(own) : std::nullopt;
    if (!xauthority_.empty())
        setenv("XAUTHORITY", xauthority_.c_str(), 1);
    x_display_ = open_test_display(x_display_name_);
    if (saved)
        setenv("XAUTHORITY", saved->c_str(), 1);
    else
        unsetenv("XAUTHORITY");
    if (x_display_ == nullptr)
        why = "cannot connect to Xwayland at " + x_display_name_ + ": " + log();
    return x_display_ != nullptr;
}

// Needs wayland_display_ to be set already. True means that the program is running, not that its
// colour is on the screen: Sway::wait_for_background() and OneOutputDesktop::show_desktop() wait
// for the pixels.
bool WaylandSession::show_solid_desktop(const Rgb &colour, std::string &why)
{
    const char *path = std::getenv("AREAFRAME_SOLID_DESKTOP");
    if (path == nullptr) {
        why = "AREAFRAME_SOLID_DESKTOP must name the tests' solid-desktop program";
        return false;
    }
    solid_desktop_ = std::make_unique<Process>(
        path, std::vector<std::string>{"solid-desktop", hex(colour)},
        Environment{{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", wayland_display_}});
    // It runs until the session ends; at once gone, it has said why.
    if (solid_desktop_->wait_for_exit(milliseconds(0)).has_value()) {
        why = "solid-desktop did not start: " + solid_desktop_->err();
        return false;
    }
    return true;
}

// Runs a helper to its end and returns its standard output. Running out of time and a non-zero
// exit status both throw with what it wrote to standard error, so callers that report through
// `why` catch std::runtime_error.
std::string WaylandSession::run_tool(const std::vector<std::string> &command,
                                     const Environment &env) const
{
    Process run(command[0], command, env);
    const auto status = run.wait_for_exit(tool_limit);
    if (!status || exit_code(*status) != 0)
        throw std::runtime_error(command[0] + " failed: " + run.err());
    return run.out();
}

// Starts the program under test in this session and returns at once; the caller owns the process
// and must wait for it.
std::unique_ptr<Process> WaylandSession::run(const std::vector<std::string> &args,
                                             const Environment &env) const
{
    std::vector<std::string> argv{"areaframe"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The session's variables go in first, so that a test's own entries replace them where the
    // names are the same.
    Environment whole = environment();
    for (const auto &[name, value] : env)
        whole[name] = value;
    return std::make_unique<Process>(program_path(), argv, whole);
}

std::vector<WindowFacts> WaylandSession::mapped_x_windows() const
{
    return mapped_windows(x_display_);
}

// The window has its colour as its background, so the X server paints it and no drawing or expose
// handling is needed here. Needs the connection that connect_x() made.
Window WaylandSession::open_x_window(const std::string &title, const Rgb &colour) const
{
    // Packs the channels as 0xRRGGBB, widened before the shift: 0x12, 0x34, 0x56 gives 0x123456.
    // This presumes a visual with red in the third byte, as 24-bit TrueColor commonly has.
    const unsigned long pixel = static_cast<unsigned long>(colour.red) << 16 |
                                static_cast<unsigned long>(colour.green) << 8 |
                                static_cast<unsigned long>(colour.blue);
    const Window window =
        XCreateSimpleWindow(x_display_, DefaultRootWindow(x_display_), 0, 0, 320, 240, 0, 0, pixel);
    XStoreName(x_display_, window, title.c_str());
    XMapWindow(x_display_, window);
    // Xlib buffers requests; this sends them and waits until the server has handled them. A window
    // manager may still map the window a little later, as it gets the map request first.
    XSync(x_display_, False);
    return window;
}

void WaylandSession::close_x_window(Window window) const
{
    XDestroyWindow(x_display_, window);
    XSync(x_display_, False);
}

// Starts sway, learns its displays from the session file, then puts the desktop on it, connects to
// Xwayland and lays out one output. On failure most steps return null with the reason in `why`,
// and the half-made session cleans up after itself as `sway` goes out of scope.
std::unique_ptr<Sway> Sway::start(const Rgb &background, std::string &why)
{
    why = missing_tool({"sway", "swaymsg", "grim", "Xwayland", "xhost", "setpriv", "dbus-daemon"});
    if (!why.empty())
        return nullptr;
    std::unique_ptr<Sway> sway(new Sway);
    if (!sway->prepare("sway", why))
        return nullptr;
    const std::string &dir = sway->runtime_dir_;
    if (!give_to_unprivileged(dir, why))
        return nullptr;
    // Xwayland's display is in the environment of what sway starts, not in sway's own.
    std::ofstream(dir + "/config")
        << "xwayland enable\n"
        << "default_border none\n"
        << "focus_follows_mouse no\n"
        << "exec sh -c '" << write_session_file(dir, "$WAYLAND_DISPLAY $DISPLAY $SWAYSOCK")
        << "'\n";
    // Written by the test's user but read by sway, perhaps as nobody, so it must be readable by
    // others whatever the umask.
    chmod((dir + "/config").c_str(), 0644);

    Environment env = sway->compositor_environment();
    headless_wlroots(env);
    sway->start_compositor(as_unprivileged({find_executable("sway"), "-c", dir + "/config"}), env);
    // The three fields come in the order in which the configuration's exec line wrote them.
    const auto fields = wait_for_fields(dir + "/session", 3, sway->compositor());
    if (fields.empty()) {
        why = "sway did not start: " + sway->log();
        return nullptr;
    }
    sway->wayland_display_ = fields[0];
    sway->x_display_name_ = fields[1];
    sway->swaysock_ = fields[2];
    // Must be set before lay_out() runs, which compares the screen with it.
    sway->background_ = background;
    // The tests' own desktop, not swaybg's: wlroots 0.18 draws swaybg's one colour at
    // fractional scales as a gradient.
    if (!sway->show_solid_desktop(background, why))
        return nullptr;

    // Xwayland admits only sway's user until that user lets root in too; the first client
    // also makes sway start Xwayland.
    if (as_root) {
        try {
            sway->run_tool(as_unprivileged({find_executable("xhost"), "+si:localuser:root"}),
                           {{"DISPLAY", sway->x_display_name_}, {"XAUTHORITY", std::nullopt}});
        } catch (const std::runtime_error &error) {
            why = std::string("Xwayland did not admit root: ") + error.what() + sway->log();
            return nullptr;
        }
    }
    if (!sway->connect_x(why))
        return nullptr;
    try {
        // lay_out() waits until the output shows the background, so a session that is returned is
        // ready for screenshots.
        sway->lay_out({{0, 0, 1280, 720, 1}});
    } catch (const std::runtime_error &error) {
        why = error.what() + sway->log();
        return nullptr;
    }
    return sway;
}

// Reports a refusal as false where run_tool() would throw, which lets lay_out() ignore the outcome
// of disabling an output. A swaymsg that runs out of time counts as refused too.
bool Sway::command(const std::string &text) const
{
    Process run(find_executable("swaymsg"), {"swaymsg", text}, {{"SWAYSOCK", swaysock_}});
    const auto status = run.wait_for_exit(tool_limit);
    return status && exit_code(*status) == 0;
}

std::string Sway::tree() const
{
    return run_tool({find_executable("swaymsg"), "-t", "get_tree"}, {{"SWAYSOCK", swaysock_}});
}

// Puts position, mode, scale and turn into one command, so a refusal shows the whole setting.
// "enable" brings back an output that an earlier lay_out() disabled.
void Sway::set_up(size_t index, const Output &out) const
{
    std::ostringstream setting;
    // sway wants the unturned state spelled "normal", and the others as degrees, such as "90".
    setting << "output " << output_name(index) << " enable pos " << out.x << " " << out.y << " res "
            << out.width << "x" << out.height << " scale " << out.real_scale() << " transform "
            << (out.transform == 0 ? std::string("normal") : std::to_string(out.transform));
    if (!command(setting.str()))
        throw std::runtime_error("sway refused: " + setting.str());
}

void Sway::wait_for_background(size_t index, const Output &out) const
{
    // The solid desktop draws on a new or changed output a moment later. A screenshot shows the
    // output turned as it is.
    const bool sideways = out.transform % 180 != 0;
    // Looks at the far corner, the last pixel of the new size. A 1280x720 output turned by 90
    // gives a 720x1280 screenshot, so the pixel is 719,1279; turned by 180 it stays 1279,719.
    const int width = sideways ? out.height : out.width;
    const int height = sideways ? out.width : out.height;
    if (!wait_for_pixel(output_name(index), width - 1, height - 1, background_, start_limit))
        throw std::runtime_error(output_name(index) + " shows no background");
}

// Makes the session show exactly these outputs. Outputs are not removed, merely disabled, so
// outputs_ counts those made so far and an index keeps naming the same output.
void Sway::lay_out(const std::vector<Output> &outputs)
{
    // The count goes up only after sway has made the output, so it stays right if this throws
    // halfway.
    for (; outputs_ < outputs.size(); ++outputs_)
        if (!command("create_output"))
            throw std::runtime_error("sway could not add an output");
    // Goes over the outputs that exist, not just those asked for: with three made and one asked
    // for, index 0 is set up and 1 and 2 are disabled.
    for (size_t i = 0; i < outputs_; ++i) {
        if (i < outputs.size())
            set_up(i, outputs[i]);
        else
            command("output " + output_name(i) + " disable");
    }
    // A pass of its own: the waiting starts once the whole layout is in place, not between one
    // output's setting and the next.
    for (size_t i = 0; i < outputs.size(); ++i)
        wait_for_background(i, outputs[i]);
}

// Leaves the present outputs as they are. The new one's index is the old count, so after lay_out()
// had made two and disabled one, it is index 2, and the disabled one is not reused.
std::string Sway::add_output(const Output &output)
{
    if (!command("create_output"))
        throw std::runtime_error("sway could not add an output");
    const size_t index = outputs_++;
    set_up(index, output);
    wait_for_background(index, output);
    return output_name(index);
}

// Without an output name grim takes the whole layout in one image. The "-" sends the picture to
// standard output, which spares a temporary file.
Screenshot WaylandSession::grim(const std::string &output) const
{
    std::vector<std::string> command{find_executable("grim"), "-t", "ppm"};
    if (!output.empty())
        command.insert(command.end(), {"-o", output});
    command.push_back("-");
    return screenshot_from_ppm(run_tool(
        command, {{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", wayland_display_}}));
}

Screenshot Sway::capture(const std::string &output) const
{
    return grim(output);
}

// Takes a new screenshot for each try. One that cannot be taken counts as "not yet" and does not
// throw, so the caller just gets false when the limit runs out.
bool Sway::wait_for_pixel(const std::string &output, int x, int y, const Rgb &colour,
                          milliseconds limit) const
{
    return eventually(
        [&] {
            try {
                return capture(output).pixel(x, y) == colour;
            } catch (const std::runtime_error &) {
                return false; // the output is being set up
            }
        },
        limit);
}

// The Wayland socket's name is chosen here and handed to weston, while the X display's number is
// weston's choice and must be read from its log. Weston's own shell paints the background, so no
// solid-desktop runs.
std::unique_ptr<Weston> Weston::start(const Rgb &background, int width, int height,
                                      std::string &why)
{
    why = missing_tool({"weston", "weston-screenshooter", "Xwayland", "dbus-daemon"});
    if (!why.empty())
        return nullptr;
    std::unique_ptr<Weston> weston(new Weston);
    if (!weston->prepare("weston", why))
        return nullptr;
    const std::string &dir = weston->runtime_dir_;
    std::ofstream(dir + "/weston.ini") << "[shell]\n"
                                       << "background-color=0xff" << hex(background) << "\n"
                                       << "panel-position=top\n"
                                       << "locking=false\n";
    // A directory for nothing but screenshots, since capture() takes whatever file it finds there
    // as its picture.
    weston->shots_dir_ = dir + "/shots";
    mkdir(weston->shots_dir_.c_str(), 0700);
    weston->wayland_display_ = "wayland-areaframe";

    // --debug lets weston-screenshooter in; without --use-pixman headless draws nothing;
    // --idle-time=0 keeps the screen from fading out.
    weston->start_compositor({find_executable("weston"), "--config=" + dir + "/weston.ini",
                              "--backend=headless-backend.so", "--use-pixman", "--xwayland",
                              "--socket=" + weston->wayland_display_,
                              "--width=" + std::to_string(width),
                              "--height=" + std::to_string(height), "--idle-time=0", "--debug"},
                             weston->compositor_environment());
    // Xwayland starts on the first client; weston listens on its display at once.
    const std::string listening = "xserver listening on display :";
    // Also ends when weston does, so that a failed start is reported at once with its log.
    eventually(
        [&] {
            return weston->log().find(listening) != std::string::npos ||
                   !weston->compositor_running();
        },
        start_limit);
    // One copy of the log for both the search and the cut below, as the log may grow between two
    // calls.
    const std::string log = weston->log();
    const size_t at = log.find(listening);
    if (at == std::string::npos) {
        why = "weston did not start: " + log;
        return nullptr;
    }
    // The searched text ends in ":", so stepping back by one keeps the colon: "display :1"
    // followed by a newline gives ":1". If the digits end the log, npos makes the count so large
    // that substr takes the rest.
    const size_t number = at + listening.size() - 1;
    weston->x_display_name_ =
        log.substr(number, log.find_first_not_of("0123456789", number + 1) - number);
    if (!weston->connect_x(why))
        return nullptr;
    // The desktop shell paints the background once it is ready.
    if (!weston->wait_for_pixel(width / 2, height / 2, background, start_limit)) {
        why = "weston's desktop shell shows no background: " + weston->log();
        return nullptr;
    }
    return weston;
}

// The directory is passed to the shell as $1, with "sh" as $0, so its name needs no quoting within
// the script. It must hold no picture before the call.
Screenshot Weston::capture() const
{
    // weston-screenshooter writes wayland-screenshot-<time>.png into its working directory.
    run_tool(
        {find_executable("sh"), "-c", "cd \"$1\" && exec weston-screenshooter", "sh", shots_dir_},
        {{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", wayland_display_}});
    std::vector<std::string> shots;
    for (const auto &entry : std::filesystem::directory_iterator(shots_dir_))
        shots.push_back(entry.path());
    // The name contains the time, so the picture is found by being the only file; none or several
    // would leave it unclear which one to read.
    if (shots.size() != 1)
        throw std::runtime_error("weston-screenshooter wrote " + std::to_string(shots.size()) +
                                 " files");
    Screenshot shot = screenshot_from_png(shots[0]);
    // Makes room for the next capture(), which again expects a single file.
    std::filesystem::remove(shots[0]);
    return shot;
}

bool Weston::wait_for_pixel(int x, int y, const Rgb &colour, milliseconds limit) const
{
    return eventually(
        [&] {
            try {
                return capture().pixel(x, y) == colour;
            } catch (const std::runtime_error &) {
                return false; // not yet ready for screenshots
            }
        },
        limit);
}

// Records the socket's name for the clients' environments, then waits for it to appear. The wait
// also ends when the compositor does, so the socket is looked for once more afterwards to tell the
// two apart.
bool OneOutputDesktop::wait_for_socket(const std::string &socket, std::string &why)
{
    wayland_display_ = socket;
    const std::string path = runtime_dir_ + "/" + socket;
    struct stat facts {
    };
    eventually([&] { return stat(path.c_str(), &facts) == 0 || !compositor_running(); },
               start_limit);
    if (stat(path.c_str(), &facts) != 0) {
        why = "the compositor made no socket " + socket + ": " + log();
        return false;
    }
    return true;
}

// Succeeds once one screenshot has the colour at each pixel outside own_pixels(). A single pixel
// would not do, as parts of the output may be drawn later than others. wait_for_socket() must have
// come before.
bool OneOutputDesktop::show_desktop(const Rgb &colour, std::string &why)
{
    if (!show_solid_desktop(colour, why))
        return false;
    Screenshot shot;
    const auto own = own_pixels();
    const auto bare = [&] {
        try {
            shot = capture();
        } catch (const std::runtime_error &) {
            return false; // not yet ready for screenshots
        }
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (!(shot.at(x, y) == colour) &&
                    std::none_of(own.begin(), own.end(), [&](const Box &box) {
                        // Left and top belong to the box, right and bottom do not: x 96 with width
                        // 36 covers 96 to 131.
                        return x >= box.x && x < box.x + box.width && y >= box.y &&
                               y < box.y + box.height;
                    }))
                    return false;
        return true;
    };
    if (!eventually(bare, start_limit)) {
        why = "the output does not show the solid desktop: " + log();
        return false;
    }
    return true;
}

// HEADLESS-1 is the name wlroots gives the first output of its headless backend. A setting that is
// refused throws, through run_tool().
void OneOutputDesktop::wlr_randr(const std::vector<std::string> &setting) const
{
    std::vector<std::string> command{find_executable("wlr-randr"), "--output", "HEADLESS-1"};
    command.insert(command.end(), setting.begin(), setting.end());
    run_tool(command, {{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", wayland_display_}});
}

// Phoc takes mode and scale from its configuration file, so its output has them from the start;
// wlr-randr is required for set_scale() later.
std::unique_ptr<Phoc> Phoc::start(const Rgb &background, const Output &output, std::string &why)
{
    why = missing_tool({"phoc", "wlr-randr", "grim", "setpriv", "dbus-daemon"});
    if (!why.empty())
        return nullptr;
    std::unique_ptr<Phoc> phoc(new Phoc);
    if (!phoc->prepare("phoc", why) || !give_to_unprivileged(phoc->runtime_dir_, why))
        return nullptr;
    const std::string config = phoc->runtime_dir_ + "/phoc.ini";
    std::ofstream(config) << "[core]\n"
                          << "xwayland=false\n"
                          << "[output:HEADLESS-1]\n"
                          << "mode=" << output.width << "x" << output.height << "\n"
                          << "scale=" << output.scale << "\n";
    chmod(config.c_str(), 0644);
    Environment env = phoc->compositor_environment();
    headless_wlroots(env);
    phoc->start_compositor(as_unprivileged({find_executable("phoc"), "-C", config}), env);
    // The runtime directory is new, so the first free socket name is wayland-0. The order counts:
    // the desktop's client needs the display name that the first call sets.
    if (!phoc->wait_for_socket("wayland-0", why) || !phoc->show_desktop(background, why))
        return nullptr;
    return phoc;
}

Screenshot Phoc::capture() const
{
    return grim();
}

// Returns once wlr-randr has ended, without waiting for the desktop to be drawn at the new scale.
void Phoc::set_scale(double scale)
{
    wlr_randr({"--scale", decimal(scale)});
}

// Unlike phoc, labwc starts with the backend's default output, which is given its size and scale
// through wlr-randr once the socket is there.
std::unique_ptr<Labwc> Labwc::start(const Rgb &background, const Output &output, std::string &why)
{
    why = missing_tool({"labwc", "wlr-randr", "grim", "setpriv", "dbus-daemon"});
    if (!why.empty())
        return nullptr;
    std::unique_ptr<Labwc> labwc(new Labwc);
    if (!labwc->prepare("labwc", why) || !give_to_unprivileged(labwc->runtime_dir_, why))
        return nullptr;
    // An empty configuration directory: labwc's defaults, not the machine's.
    const std::string config = labwc->runtime_dir_ + "/config";
    mkdir(config.c_str(), 0755);
    Environment env = labwc->compositor_environment();
    headless_wlroots(env);
    env["XCURSOR_SIZE"] = "24"; // the size own_pixels() allows for
    labwc->start_compositor(as_unprivileged({find_executable("labwc"), "-C", config}), env);
    if (!labwc->wait_for_socket("wayland-0", why))
        return nullptr;
    try {
        labwc->wlr_randr({"--custom-mode",
                          std::to_string(output.width) + "x" + std::to_string(output.height),
                          "--scale", decimal(output.scale)});
    } catch (const std::runtime_error &error) {
        why = error.what() + labwc->log();
        return nullptr;
    }
    // own_pixels() computes the cursor's box from this, so it must be set before show_desktop()
    // asks for it.
    labwc->scale_ = output.scale;
    if (!labwc->show_desktop(background, why))
        return nullptr;
    return labwc;
}

Screenshot Labwc::capture() const
{
    return grim();
}

void Labwc::set_scale(double scale)
{
    wlr_randr({"--scale", decimal(scale)});
    // Set after the change has gone through: if wlr_randr() throws, own_pixels() still fits the
    // old scale.
    scale_ = scale;
}

// Layout 96 to 132 in both directions, in device pixels and rounded outwards so that partly
// covered pixels are included. At scale 1.5 that is 144 to 198, a box of 54; at 1.33 it is 127 to
// 176, where rounding to the nearest would begin at 128.
std::vector<Box> Labwc::own_pixels() const
{
    // The cursor's image, drawn from its hot spot at layout 100,100 down and right, a
    // little more than its 24 layout pixels.
    const int from = static_cast<int>(std::floor(96 * scale_));
    const int to = static_cast<int>(std::ceil(132 * scale_));
    return {{from, from, to - from, to - from}};
}

// Asks the program for its version first, because the two ways to start it differ: version 5 runs
// on a virtual output, others in a window on an Xvfb. Only the latter needs Xvfb, so the tools are
// checked a second time once the version is known.
std::unique_ptr<KWin> KWin::start(const Rgb &background, const Output &output, std::string &why)
{
    why = missing_tool({"kwin_wayland", "dbus-daemon"});
    if (!why.empty())
        return nullptr;
    std::unique_ptr<KWin> kwin(new KWin);
    if (!kwin->prepare("kwin", why))
        return nullptr;
    // kwin_wayland 5 carries a file capability that a container may refuse to grant: a copy
    // (under the same name, which it needs) runs without it.
    const std::string copy = kwin->runtime_dir_ + "/kwin_wayland";
    // The copy takes the file's contents but not its extended attributes, which is where a file
    // capability is kept.
    std::filesystem::copy_file(find_executable("kwin_wayland"), copy);
    chmod(copy.c_str(), 0755);
    std::string version;
    try {
        version = kwin->run_tool({copy, "--version"});
    } catch (const std::runtime_error &error) {
        why = error.what();
        return nullptr;
    }
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    const bool kwin5 = version.rfind("kwin 5.", 0) == 0;
    why = missing_tool(kwin5 ? std::vector<std::string>{"kscreen-doctor"}
                             : std::vector<std::string>{"kscreen-doctor", "Xvfb"});
    if (!why.empty())
        return nullptr;
    const bool started =
        kwin5 ? kwin->start_virtual(copy, output, why) : kwin->start_nested(output, why);
    if (!started || !kwin->show_desktop(background, why))
        return nullptr;
    return kwin;
}

// The X server is a member of this class and would be destroyed before the base destructor runs,
// taking the display away from a KWin still running. Ending the compositor here reverses that.
KWin::~KWin()
{
    // The nested KWin goes before the X server it shows on.
    end_compositor();
}

// Turns device pixels into the layout pixels that the options take: 1920 at scale 1.5 is passed as
// 1280. A quotient that is not whole is rounded to the nearest.
bool KWin::start_virtual(const std::string &binary, const Output &output, std::string &why)
{
    Environment env = compositor_environment();
    env["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1";
    // The virtual output's size is in layout pixels.
    start_compositor({binary, "--virtual", "--output-count", "1", "--width",
                      std::to_string(std::lround(output.width / output.scale)), "--height",
                      std::to_string(std::lround(output.height / output.scale)), "--scale",
                      decimal(output.scale), "--socket", "wayland-areaframe"},
                     env);
    return wait_for_socket("wayland-areaframe", why);
}

// The window's size fixes the output's device pixels; the scale is set afterwards from outside,
// which needs the socket because kscreen-doctor is a Wayland client.
bool KWin::start_nested(const Output &output, std::string &why)
{
    host_ = XServer::xvfb(output.width, output.height);
    // The output's name for set_scale(), which must be known before the call below.
    output_name_ = "X11-0";
    Environment env = compositor_environment();
    env["DISPLAY"] = host_->name();
    // Its window on the Xvfb is the output's mode.
    start_compositor({find_executable("kwin_wayland"), "--x11-display", host_->name(), "--width",
                      std::to_string(output.width), "--height", std::to_string(output.height),
                      "--socket", "wayland-areaframe"},
                     env);
    if (!wait_for_socket("wayland-areaframe", why))
        return false;
    try {
        set_scale(output.scale);
    } catch (const std::runtime_error &error) {
        why = error.what() + log();
        return false;
    }
    return true;
}

std::string KWin::kscreen_doctor(const std::string &argument) const
{
    // Qt's Wayland platform, not X11's: it reaches KWin through WAYLAND_DISPLAY.
    Environment env = environment();
    env["QT_QPA_PLATFORM"] = "wayland";
    return run_tool({find_executable("kscreen-doctor"), argument}, env);
}

// Builds a setting such as "output.X11-0.scale.1.5" and sends it again on each try until KWin
// reports the scale. Both a failed run and a report of another scale mean "not yet"; when the
// limit runs out it throws.
void KWin::set_scale(double scale)
{
    const std::string setting = "output." + output_name_ + ".scale." + decimal(scale);
    // kscreen-doctor reaches KWin once it has set up its output; KWin has taken the change
    // once kscreen-doctor reports it.
    const bool set = eventually(
        [&] {
            try {
                kscreen_doctor(setting);
                return scaled_to(decimal(scale));
            } catch (const std::runtime_error &) {
                return false;
            }
        },
        start_limit);
    if (!set)
        throw std::runtime_error("kscreen-doctor could not set " + setting);
}

// Whether kscreen-doctor reports the output at the scale, as its JSON writes it.
bool KWin::scaled_to(const std::string &scale) const
{
    const std::string json = kscreen_doctor("--json");
    const std::string key = "\"scale\": " + scale;
    // Looks at the first "scale" with this beginning, and accepts it only if the number ends
    // there. Without that, a search for 1 would also match "scale": 1.5, where the next character
    // is a point.
    const size_t at = json.find(key);
    return at != std::string::npos &&
           (at + key.size() == json.size() ||
            std::string(",\n\r }").find(json[at + key.size()]) != std::string::npos);
}

// A nested KWin's output is the Xvfb's screen, so the picture is read from that server. A virtual
// one has no such screen, and a helper program fetches the picture from KWin as a PPM.
Screenshot KWin::capture() const
{
    if (host_)
        return host_->screenshot();
    const char *screenshooter = std::getenv("AREAFRAME_KWIN_SCREENSHOT");
    if (screenshooter == nullptr)
        throw std::runtime_error("AREAFRAME_KWIN_SCREENSHOT must name the tests' kwin-screenshot");
    return screenshot_from_ppm(run_tool({screenshooter, output_name_}, environment()));
}

// Compares exact names. Xlib allocates each name, so the result is kept in `named` and the name
// freed before returning, whether it matched or not.
bool Mutter::shows_x_window(const std::string &name) const
{
    for (const WindowFacts &window : mapped_x_windows()) {
        char *window_name = nullptr;
        const bool named = XFetchName(x_display(), window.id, &window_name) != 0 &&
                           window_name != nullptr && name == window_name;
        if (window_name != nullptr)
            XFree(window_name);
        if (named)
            return true;
    }
    return false;
}

// Runs mutter with one virtual monitor and learns its displays from the session file, as with
// sway, but with the X cookie's file as third field. It runs as the test's own user and gets no
// solid desktop.
std::unique_ptr<Mutter> Mutter::start(int width, int height, std::string &why)
{
    why = missing_tool({"mutter", "Xwayland", "setpriv", "dbus-daemon"});
    if (!why.empty())
        return nullptr;
    std::unique_ptr<Mutter> mutter(new Mutter);
    if (!mutter->prepare("mutter", why))
        return nullptr;
    const std::string &dir = mutter->runtime_dir_;
    // mutter gives its session's displays only to the command it runs, which keeps the
    // session open while it lives; it dies with mutter.
    const std::string command = write_session_file(dir, "$WAYLAND_DISPLAY $DISPLAY $XAUTHORITY") +
                                " && exec setpriv --pdeathsig KILL sleep infinity";
    mutter->start_compositor(
        {find_executable("mutter"), "--headless", "--wayland", "--virtual-monitor",
         std::to_string(width) + "x" + std::to_string(height), "--", "sh", "-c", command},
        mutter->compositor_environment());
    const auto fields = wait_for_fields(dir + "/session", 3, mutter->compositor());
    if (fields.empty()) {
        why = "mutter did not start: " + mutter->log();
        return nullptr;
    }
    mutter->wayland_display_ = fields[0];
    mutter->x_display_name_ = fields[1];
    // Must be set before connect_x(), which points Xlib at this file; environment() passes it on
    // to clients as well.
    mutter->xauthority_ = fields[2];
    if (!mutter->connect_x(why))
        return nullptr;
    // The last of mutter's own windows that it maps on Xwayland.
    if (!eventually([&] { return mutter->shows_x_window("mutter guard window"); }, start_limit)) {
        why = "mutter did not take Xwayland's screen: " + mutter->log();
        return nullptr;
    }
    return mutter;
}

} // namespace test
