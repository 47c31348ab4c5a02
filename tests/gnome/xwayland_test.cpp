// The frame on GNOME Shell through Xwayland, as on a GNOME desktop without the program's
// Shell extension: every -f move shows every band at its new place, and under mutter's
// native scaling for Xwayland the stroke at 200 % is 6 device pixels wide, as it is
// without fractional scaling. Pixels come from the Shell's own screenshots.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "support/desktop.h"
#include "support/gnome_shell.h"

namespace
{

using test::Cover;
using test::milliseconds;
using test::patience;
using test::Rgb;
using test::Screenshot;

using test::GnomeShell;

// GNOME Shell on one 1920x1080 virtual monitor at `scale` from its start, without the
// program's extension, and with mutter's fractional or native scaling where asked.
enum class Scaler { none, fractional, native };

std::unique_ptr<GnomeShell> start_shell(Scaler scaler, double scale, std::string &why)
{
    GnomeShell::Options options;
    options.extension = false;
    options.fractional = scaler != Scaler::none;
    options.native_scaling = scaler == Scaler::native;
    options.scale = scale;
    return GnomeShell::start(options, {32, 64, 96}, why);
}

// How wide Xwayland's screen is now.
int x_screen_width(const GnomeShell &shell)
{
    Window root_of = None;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(shell.x_display(), DefaultRootWindow(shell.x_display()), &root_of, &x, &y, &width,
                 &height, &border, &depth);
    return static_cast<int>(width);
}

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
void expect_every_move_shown(const GnomeShell &shell, const test::Environment &env, int x_width,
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
                faults = missing(shell.capture(0), area, before, scaling);
                return faults.empty();
            },
            patience);
        ASSERT_EQ(faults, "");
    }
    EXPECT_EQ(program->err(), "");
}

struct MoveCase {
    Scaler scaler;
    double scale;
    int x_width, x_height; // Xwayland's screen at that scale
    Scaling scaling;
    test::Environment env; // the scale GNOME's settings daemon gives GDK
    bool follow = false;   // around a window moved to each area first
};

void run_moves(const MoveCase &c)
{
    std::string why;
    auto shell = start_shell(c.scaler, c.scale, why);
    if (shell == nullptr)
        GTEST_SKIP() << why;
    EXPECT_TRUE(test::eventually([&] { return x_screen_width(*shell) == c.x_width; }, patience))
        << "Xwayland's screen is " << x_screen_width(*shell) << " pixels wide";
    expect_every_move_shown(*shell, c.env, c.x_width, c.x_height, c.scaling, 40, c.follow);
}

TEST(Xwayland, EveryMoveShowsEveryBandAtItsNewPlace)
{
    run_moves({Scaler::none, 1, 1920, 1080, {1, 1, Cover::full}, {}});
}

TEST(Xwayland, EveryMoveAroundAFollowedWindowShowsEveryBandAtItsNewPlace)
{
    run_moves({Scaler::none, 1, 1920, 1080, {1, 1, Cover::full}, {}, true});
}

TEST(Xwayland, EveryMoveShowsEveryBandAtItsNewPlaceAt200Percent)
{
    run_moves({Scaler::none, 2, 1920, 1080, {2, 1, Cover::full}, {{"GDK_SCALE", "2"}}});
}

// With fractional scaling mutter magnifies the X screen's logical pixels: the stroke is
// smeared, but still there.
TEST(Xwayland, EveryMoveShowsEveryBandAtItsNewPlaceAt125PercentFractional)
{
    run_moves({Scaler::fractional, 1.25, 1536, 864, {1, 1.25, Cover::part}, {}});
}

// A frame's first move is where a band used to stay behind: each of twenty frames in turn
// is shown, seen on the screen, and moved once.
TEST(Xwayland, FirstMoveOfEachOfTwentyFramesShowsEveryBandAtItsNewPlace)
{
    std::string why;
    auto shell = start_shell(Scaler::none, 1, why);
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
                faults = missing(shell->capture(0), first, nullptr, scaling);
                return faults.empty();
            },
            patience);
        ASSERT_EQ(faults, "") << "before the move";
        ASSERT_TRUE(input.write_all(line(moved)));
        ASSERT_TRUE(program->wait_for_out("shown\nshown\n", patience)) << program->err();
        test::eventually(
            [&] {
                faults = missing(shell->capture(0), moved, &first, scaling);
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
void expect_six_pixel_stroke(const GnomeShell &shell)
{
    auto program = shell.run({"-p", "280x260", "-s", "800x600", "-n"}, {{"GDK_SCALE", "2"}});
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
    const std::vector<Cover> across{Cover::none, Cover::none, Cover::full, Cover::full,
                                    Cover::full, Cover::full, Cover::full, Cover::full,
                                    Cover::none, Cover::none};
    Screenshot shot;
    test::eventually(
        [&] {
            shot = shell.capture(0);
            return shot.pixel(281, 560) == test::frame_red;
        },
        patience);
    test::expect_cover(shot, "left side", 277, 560, 1, 0, across);
    test::expect_cover(shot, "right side", 1082, 560, -1, 0, across);
    test::expect_cover(shot, "top side", 680, 257, 0, 1, across);
    test::expect_cover(shot, "bottom side", 680, 862, 0, -1, across);
    EXPECT_EQ(program->err(), "");
}

TEST(Xwayland, StrokeIsSixDevicePixelsAt200Percent)
{
    std::string why;
    auto shell = start_shell(Scaler::none, 2, why);
    if (shell == nullptr)
        GTEST_SKIP() << why;
    EXPECT_EQ(x_screen_width(*shell), 1920);
    expect_six_pixel_stroke(*shell);
}

// Native scaling keeps Xwayland's screen in device pixels at 200 % with fractional
// scaling on, where it would otherwise be the logical 960x540.
TEST(Xwayland, StrokeIsSixDevicePixelsAt200PercentUnderNativeScaling)
{
    std::string why;
    auto shell = start_shell(Scaler::native, 2, why);
    if (shell == nullptr)
        GTEST_SKIP() << why;
    if (!shell->logical_layout() || x_screen_width(*shell) != 1920)
        GTEST_SKIP() << "this mutter has no xwayland-native-scaling (mutter 47 and later have "
                        "it): with it asked for, Xwayland's screen is "
                     << x_screen_width(*shell) << " pixels wide at 200 %, and the layout "
                     << (shell->logical_layout() ? "logical" : "physical");
    expect_six_pixel_stroke(*shell);
}

} // namespace
