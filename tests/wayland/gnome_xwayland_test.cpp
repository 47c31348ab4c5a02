// The frame on GNOME Shell through Xwayland, as on a GNOME desktop without the program's
// Shell extension: every -f move shows every band at its new place, and under mutter's
// native scaling for Xwayland the stroke at 200 % is 6 device pixels wide, as it is
// without fractional scaling. Pixels come from the Shell's own screenshots.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/desktop.h"
#include "support/wayland_session.h"

namespace
{

using test::Cover;
using test::milliseconds;
using test::patience;
using test::Rgb;
using test::Screenshot;

const milliseconds start_limit(30000);
const char *const fractional_scaling = "'scale-monitor-framebuffer'";
const char *const native_scaling = "'scale-monitor-framebuffer', 'xwayland-native-scaling'";

// What lies between the first and the last single quote of a gdbus reply.
std::string quoted(const std::string &reply)
{
    const size_t first = reply.find('\'');
    const size_t last = reply.rfind('\'');
    return first == std::string::npos || last <= first ? std::string()
                                                       : reply.substr(first + 1, last - first - 1);
}

// The process whose parent is `parent` and whose command begins with `name`: its arguments.
std::vector<std::string> child_command(pid_t parent, const std::string &name)
{
    std::vector<std::string> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        const std::string stat = test::read_file(dir + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        pid_t its_parent = 0;
        if (!(fields >> state >> its_parent) || its_parent != parent)
            continue;
        std::vector<std::string> args;
        std::istringstream all(test::read_file(dir + "/cmdline"));
        for (std::string arg; std::getline(all, arg, '\0');)
            args.push_back(arg);
        if (!args.empty() && args[0].find(name) != std::string::npos)
            found = args;
    }
    closedir(proc);
    return found;
}

// GNOME Shell, headless on one 1920x1080 virtual monitor, with none of the program's
// extension: a desktop-coloured background, no animations, out of the overview, and
// mutter's experimental features as given (its fractional or native scaling).
class GnomeXwayland : public test::WaylandSession
{
public:
    // The monitor starts at `scale`, as a session does once Settings has saved it.
    static std::unique_ptr<GnomeXwayland> start(const std::string &features, double scale,
                                                std::string &why)
    {
        for (const char *tool : {"gnome-shell", "gdbus", "dbus-daemon", "Xwayland"}) {
            if (test::find_executable(tool).empty()) {
                why = std::string(tool) + " is not installed (scripts/test installs it)";
                return nullptr;
            }
        }
        std::unique_ptr<GnomeXwayland> shell(new GnomeXwayland);
        if (!shell->prepare("gnome-xwayland", why))
            return nullptr;
        const std::string &dir = shell->runtime_dir_;
        write_settings(dir + "/config", features);
        write_monitors(dir + "/config", scale);
        shell->shots_dir_ = dir + "/shots";
        mkdir(shell->shots_dir_.c_str(), 0700);

        test::Environment env = shell->compositor_environment();
        const std::string system_bus = dir + "/system-bus";
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + system_bus;
        env["XDG_CONFIG_HOME"] = dir + "/config";
        env["XDG_DATA_HOME"] = dir + "/data";
        env["XDG_CACHE_HOME"] = dir + "/cache";
        env["XDG_SESSION_TYPE"] = "wayland";
        env["XDG_CURRENT_DESKTOP"] = "GNOME";
        env["GSETTINGS_BACKEND"] = "keyfile";
        // The Shell wants a system bus as well: one of its own, in the Shell's process group.
        shell->start_compositor(
            {test::find_executable("sh"), "-c",
             "dbus-daemon --session --nofork --address=unix:path=\"$0\" & i=0; "
             "while [ ! -S \"$0\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done; "
             "exec \"$@\"",
             system_bus, test::find_executable("gnome-shell"), "--headless", "--wayland",
             "--unsafe-mode", "--wayland-display=wayland-gnome-xwayland", "--virtual-monitor",
             "1920x1080"},
            env);
        shell->wayland_display_ = "wayland-gnome-xwayland";
        if (!shell->wait_until_started(why) || !shell->connect_x(why))
            return nullptr;
        char wanted[32];
        std::snprintf(wanted, sizeof wanted, "%.17g", scale);
        const std::string taken = shell->eval("String(global.display.get_monitor_scale(0))");
        if (taken != wanted)
            throw std::runtime_error("the Shell runs at scale " + taken + ", not " + wanted);
        return shell;
    }

    // Whether mutter lays monitors out in logical pixels, as with its fractional scaling.
    bool logical_layout() const
    {
        return gdbus({"call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig",
                      "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method",
                      "org.gnome.Mutter.DisplayConfig.GetCurrentState"})
                   .find("'layout-mode': <uint32 1>") != std::string::npos;
    }

    // How wide Xwayland's screen is now.
    int x_screen_width() const
    {
        Window root_of = None;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        XGetGeometry(x_display(), DefaultRootWindow(x_display()), &root_of, &x, &y, &width, &height,
                     &border, &depth);
        return static_cast<int>(width);
    }

    // The whole stage in device pixels, as the Shell has painted it.
    Screenshot capture() const
    {
        const std::string path = shots_dir_ + "/shot.png";
        gdbus({"call", "--session", "--dest", "org.gnome.Shell.Screenshot", "--object-path",
               "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot",
               "false", "false", path});
        return test::screenshot_from_png(path);
    }

private:
    GnomeXwayland() = default;

    // The Shell's settings, in GLib's keyfile backend under the session's own directory.
    static void write_settings(const std::string &config_dir, const std::string &features)
    {
        std::filesystem::create_directories(config_dir + "/glib-2.0/settings");
        std::ofstream(config_dir + "/glib-2.0/settings/keyfile")
            << "[org/gnome/shell]\n"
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
            << "primary-color='#204060'\n"
            << "[org/gnome/mutter]\n"
            << "experimental-features=" << (features.empty() ? "@as []" : "[" + features + "]")
            << "\n";
    }

    // The monitor's configuration as mutter saves it for the user.
    static void write_monitors(const std::string &config_dir, double scale)
    {
        std::ofstream(config_dir + "/monitors.xml")
            << "<monitors version=\"2\"><configuration><logicalmonitor>"
            << "<x>0</x><y>0</y><scale>" << scale << "</scale><primary>yes</primary>"
            << "<monitor><monitorspec><connector>Meta-0</connector><vendor>MetaVendor</vendor>"
            << "<product>MetaVirtualMonitor</product><serial>0x00</serial></monitorspec>"
            << "<mode><width>1920</width><height>1080</height><rate>60.000</rate></mode>"
            << "</monitor></logicalmonitor></configuration></monitors>\n";
    }

    // Started once the Shell answers, has finished starting up and left the overview, and
    // its Xwayland (a child of its own, with its display and cookie as arguments) is known.
    bool wait_until_started(std::string &why)
    {
        const bool ready = test::eventually(
            [&] {
                if (!compositor_running())
                    return false;
                try {
                    return eval("Main.layoutManager._startingUp") == "false" &&
                           eval("Main.overview.hide(); Main.overview.visible || "
                                "Main.overview.animationInProgress") == "false";
                } catch (const std::runtime_error &) {
                    return false;
                }
            },
            start_limit);
        if (!ready) {
            why = "GNOME Shell did not start: " + log();
            return false;
        }
        std::vector<std::string> xwayland;
        test::eventually(
            [&] {
                xwayland = child_command(compositor()->pid(), "Xwayland");
                return !xwayland.empty();
            },
            start_limit);
        for (size_t i = 1; i < xwayland.size(); ++i) {
            if (xwayland[i][0] == ':')
                x_display_name_ = xwayland[i];
            if (xwayland[i] == "-auth" && i + 1 < xwayland.size())
                xauthority_ = xwayland[i + 1];
        }
        if (x_display_name_.empty())
            why = "GNOME Shell started no Xwayland: " + log();
        return !x_display_name_.empty();
    }

    std::string gdbus(const std::vector<std::string> &args) const
    {
        std::vector<std::string> command{test::find_executable("gdbus")};
        command.insert(command.end(), args.begin(), args.end());
        return run_tool(command, environment());
    }

    std::string eval(const std::string &script) const
    {
        const std::string reply =
            gdbus({"call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                   "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", script});
        if (reply.rfind("(true,", 0) != 0)
            throw std::runtime_error("the Shell refused " + script + ": " + reply);
        // A string result comes back as JSON inside the quotes.
        std::string value = quoted(reply);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }

    std::string shots_dir_;
};

// An area in Xwayland's screen pixels.
struct Area {
    int x, y, width, height;
};

// How a session maps the program's area onto the Shell's device pixels.
struct Scaling {
    int gdk_scale;          // the frame's logical pixel, in Xwayland's screen pixels
    double device_per_x;    // device pixels per Xwayland screen pixel
    Cover at_stroke_centre; // what the middle of the stroke shows there
};

// A pixel on the middle line of each side's stroke, halfway along the side, in device
// pixels: the stroke's path lies one logical pixel inside the area.
struct StrokePoint {
    const char *side;
    int x, y;
};

std::vector<StrokePoint> stroke_centres(const Area &area, const Scaling &scaling)
{
    const double f = scaling.device_per_x;
    const int g = scaling.gdk_scale;
    const auto device = [f](int x) { return static_cast<int>(std::floor(x * f)); };
    const int middle_x = device(area.x + area.width / 2);
    const int middle_y = device(area.y + area.height / 2);
    return {{"left", device(area.x + g), middle_y},
            {"right", device(area.x + area.width - g) - 1, middle_y},
            {"top", middle_x, device(area.y + g)},
            {"bottom", middle_x, device(area.y + area.height - g) - 1}};
}

// Whether a device pixel lies within `margin` of the area, where the frame around it, or
// the window it follows, may lie.
bool near_the_area(const Area &area, const Scaling &scaling, const StrokePoint &point, int margin)
{
    const double f = scaling.device_per_x;
    return point.x >= static_cast<int>(area.x * f) - margin &&
           point.x < static_cast<int>((area.x + area.width) * f) + margin &&
           point.y >= static_cast<int>(area.y * f) - margin &&
           point.y < static_cast<int>((area.y + area.height) * f) + margin;
}

bool shows(const Cover wanted, const Rgb &colour)
{
    const Cover cover = test::cover_of(colour);
    return wanted == Cover::part ? cover == Cover::part || cover == Cover::full : cover == wanted;
}

// What a screenshot lacks of the frame around `now`, with the frame around `before` gone:
// each side's stroke shown, and nothing of the stroke left on the old sides.
std::string missing(const Screenshot &shot, const Area &now, const Area *before,
                    const Scaling &scaling)
{
    std::ostringstream faults;
    for (const StrokePoint &point : stroke_centres(now, scaling))
        if (!shows(scaling.at_stroke_centre, shot.pixel(point.x, point.y)))
            faults << point.side << " side missing at (" << point.x << "," << point.y
                   << "): " << test::describe(shot.pixel(point.x, point.y)) << "; ";
    if (before != nullptr)
        for (const StrokePoint &point : stroke_centres(*before, scaling))
            if (!near_the_area(now, scaling, point, 12) &&
                shows(Cover::part, shot.pixel(point.x, point.y)))
                faults << "old " << point.side << " side left at (" << point.x << "," << point.y
                       << "): " << test::describe(shot.pixel(point.x, point.y)) << "; ";
    return faults.str();
}

// Areas all over a screen of `width` by `height` Xwayland pixels, on whole logical pixels,
// always the same ones.
std::vector<Area> moves_over(int width, int height, int gdk_scale, size_t count)
{
    std::minstd_rand random(26);
    const auto between = [&](int low, int high) {
        const int value = low + static_cast<int>(random() % static_cast<unsigned>(high - low));
        return value / gdk_scale * gdk_scale;
    };
    std::vector<Area> areas;
    while (areas.size() < count) {
        const int w = between(60, width / 2);
        const int h = between(60, height / 2);
        areas.push_back({between(20, width - w - 20), between(60, height - h - 20), w, h});
    }
    return areas;
}

// Moves a frame through `count` areas with -f, and after each `shown` waits for the Shell
// to show every band at the new place and none at the old one. Where asked, an X window
// managed by the Shell goes to each area first, four pixels inside its edges, as
// examples/follow-window.py keeps a frame around a window.
void expect_every_move_shown(const GnomeXwayland &shell, const test::Environment &env, int x_width,
                             int x_height, const Scaling &scaling, size_t count, bool follow)
{
    const Window followed = follow ? shell.open_x_window("followed", {64, 160, 64}) : None;
    test::Pipe input;
    auto program = test::run_with_descriptor(input.read_end, "<&", {"-f", "-n"}, [&] {
        test::Environment whole = shell.environment();
        for (const auto &[name, value] : env)
            whole[name] = value;
        return whole;
    }());
    input.close_read();
    const std::vector<Area> areas = moves_over(x_width, x_height, scaling.gdk_scale, count);
    std::string shown;
    for (size_t i = 0; i < areas.size(); ++i) {
        const Area &area = areas[i];
        const std::string line = std::to_string(area.x) + "x" + std::to_string(area.y) + " " +
                                 std::to_string(area.width) + "x" + std::to_string(area.height);
        SCOPED_TRACE("move " + std::to_string(i) + " to " + line);
        if (followed != None) {
            XMoveResizeWindow(shell.x_display(), followed, area.x + 4, area.y + 4,
                              static_cast<unsigned>(area.width - 8),
                              static_cast<unsigned>(area.height - 8));
            XSync(shell.x_display(), False);
        }
        ASSERT_TRUE(input.write_all(line + "\n"));
        shown += "shown\n";
        ASSERT_TRUE(program->wait_for_out(shown, patience)) << program->out() << program->err();
        const Area *before = i == 0 ? nullptr : &areas[i - 1];
        std::string faults;
        test::eventually(
            [&] {
                faults = missing(shell.capture(), area, before, scaling);
                return faults.empty();
            },
            patience);
        ASSERT_EQ(faults, "");
    }
    EXPECT_EQ(program->err(), "");
}

struct MoveCase {
    const char *features;
    double scale;
    int x_width, x_height; // Xwayland's screen at that scale
    Scaling scaling;
    test::Environment env; // the scale GNOME's settings daemon gives GDK
    bool follow = false;   // around a window moved to each area first
};

void run_moves(const MoveCase &c)
{
    std::string why;
    auto shell = GnomeXwayland::start(c.features, c.scale, why);
    if (shell == nullptr)
        GTEST_SKIP() << why;
    EXPECT_TRUE(test::eventually([&] { return shell->x_screen_width() == c.x_width; }, patience))
        << "Xwayland's screen is " << shell->x_screen_width() << " pixels wide";
    expect_every_move_shown(*shell, c.env, c.x_width, c.x_height, c.scaling, 40, c.follow);
}

TEST(GnomeXwayland, EveryMoveShowsEveryBandAtItsNewPlace)
{
    run_moves({"", 1, 1920, 1080, {1, 1, Cover::full}, {}});
}

TEST(GnomeXwayland, EveryMoveAroundAFollowedWindowShowsEveryBandAtItsNewPlace)
{
    run_moves({"", 1, 1920, 1080, {1, 1, Cover::full}, {}, true});
}

TEST(GnomeXwayland, EveryMoveShowsEveryBandAtItsNewPlaceAt200Percent)
{
    run_moves({"", 2, 1920, 1080, {2, 1, Cover::full}, {{"GDK_SCALE", "2"}}});
}

// With fractional scaling mutter magnifies the X screen's logical pixels: the stroke is
// smeared, but still there.
TEST(GnomeXwayland, EveryMoveShowsEveryBandAtItsNewPlaceAt125PercentFractional)
{
    run_moves({fractional_scaling, 1.25, 1536, 864, {1, 1.25, Cover::part}, {}});
}

// A frame's first move is where a band used to stay behind: each of twenty frames in turn
// is shown, seen on the screen, and moved once.
TEST(GnomeXwayland, FirstMoveOfEachOfTwentyFramesShowsEveryBandAtItsNewPlace)
{
    std::string why;
    auto shell = GnomeXwayland::start("", 1, why);
    if (shell == nullptr)
        GTEST_SKIP() << why;
    const Scaling scaling{1, 1, Cover::full};
    const Area first{1330, 140, 506, 370};
    const Area moved{604, 430, 450, 270};
    const auto line = [](const Area &area) {
        return std::to_string(area.x) + "x" + std::to_string(area.y) + " " +
               std::to_string(area.width) + "x" + std::to_string(area.height) + "\n";
    };
    for (int frame = 0; frame < 20; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        test::Pipe input;
        auto program =
            test::run_with_descriptor(input.read_end, "<&", {"-f", "-n"}, shell->environment());
        input.close_read();
        std::string faults;
        ASSERT_TRUE(input.write_all(line(first)));
        ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
        test::eventually(
            [&] {
                faults = missing(shell->capture(), first, nullptr, scaling);
                return faults.empty();
            },
            patience);
        ASSERT_EQ(faults, "") << "before the move";
        ASSERT_TRUE(input.write_all(line(moved)));
        ASSERT_TRUE(program->wait_for_out("shown\nshown\n", patience)) << program->err();
        test::eventually(
            [&] {
                faults = missing(shell->capture(), moved, &first, scaling);
                return faults.empty();
            },
            patience);
        ASSERT_EQ(faults, "") << "after the move";
        program.reset();
        ASSERT_TRUE(test::eventually(
            [&] { return test::band_windows(shell->mapped_x_windows()).empty(); }, patience));
    }
}

// -p 280x260 -s 800x600 at GDK scale 2: the stroke's device pixels 279 to 284 on the left,
// and likewise on every side, with nothing of it past them.
void expect_six_pixel_stroke(const GnomeXwayland &shell)
{
    auto program = shell.run({"-p", "280x260", "-s", "800x600", "-n"}, {{"GDK_SCALE", "2"}});
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
    const std::vector<Cover> across{Cover::none, Cover::none, Cover::full, Cover::full,
                                    Cover::full, Cover::full, Cover::full, Cover::full,
                                    Cover::none, Cover::none};
    Screenshot shot;
    test::eventually(
        [&] {
            shot = shell.capture();
            return shot.pixel(281, 560) == test::frame_red;
        },
        patience);
    test::expect_cover(shot, "left side", 277, 560, 1, 0, across);
    test::expect_cover(shot, "right side", 1082, 560, -1, 0, across);
    test::expect_cover(shot, "top side", 680, 257, 0, 1, across);
    test::expect_cover(shot, "bottom side", 680, 862, 0, -1, across);
    EXPECT_EQ(program->err(), "");
}

TEST(GnomeXwayland, StrokeIsSixDevicePixelsAt200Percent)
{
    std::string why;
    auto shell = GnomeXwayland::start("", 2, why);
    if (shell == nullptr)
        GTEST_SKIP() << why;
    EXPECT_EQ(shell->x_screen_width(), 1920);
    expect_six_pixel_stroke(*shell);
}

// Native scaling keeps Xwayland's screen in device pixels at 200 % with fractional
// scaling on, where it would otherwise be the logical 960x540.
TEST(GnomeXwayland, StrokeIsSixDevicePixelsAt200PercentUnderNativeScaling)
{
    std::string why;
    auto shell = GnomeXwayland::start(native_scaling, 2, why);
    if (shell == nullptr)
        GTEST_SKIP() << why;
    if (!shell->logical_layout() || shell->x_screen_width() != 1920)
        GTEST_SKIP() << "this mutter has no xwayland-native-scaling (mutter 47 and later have "
                        "it): with it asked for, Xwayland's screen is "
                     << shell->x_screen_width() << " pixels wide at 200 %, and the layout "
                     << (shell->logical_layout() ? "logical" : "physical");
    expect_six_pixel_stroke(*shell);
}

} // namespace
