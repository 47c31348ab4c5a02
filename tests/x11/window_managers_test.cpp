// The frame on X screens without a compositor: as the users of i3, openbox, fluxbox,
// awesome and icewm run them, and with no window manager at all, as test harnesses run a
// bare Xvfb. The ring's own pixels reach the screen and nothing else of the window does,
// the frame stays above the windows opened after it, and a compositor that starts later
// blends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "support/desktop.h"

namespace
{

using test::Cover;
using test::desktop;
using test::frame_red;
using test::patience;
using test::Rgb;
using test::Screenshot;

const std::vector<Cover> across_an_edge{Cover::none, Cover::part, Cover::full,
                                        Cover::full, Cover::part, Cover::none};

// Rows across the worked example's stroke (area 100x200, 640x480), from outside inwards.
struct Edge {
    const char *name;
    int x, y, dx, dy;
};
const Edge edges[] = {
    {"left", 98, 440, 1, 0},
    {"right", 741, 440, -1, 0},
    {"top", 420, 198, 0, 1},
    {"bottom", 420, 681, 0, -1},
};

// Rows clear of every bar these window managers draw at the top or bottom.
constexpr int first_row = 100;
constexpr int last_row = 900;

// Where the worked example's stroke may touch: from one pixel outside the area to three
// inside it.
bool on_the_ring(int x, int y)
{
    const bool outer = x >= 99 && x <= 740 && y >= 199 && y <= 680;
    const bool inner = x >= 103 && x <= 736 && y >= 203 && y <= 676;
    return outer && !inner;
}

// What the server shows of the window where nothing blends it: the stroke's red, fully
// or partly covering, and black where it does not cover at all.
bool unblended(const Rgb &colour)
{
    return colour.green == 0 && colour.blue == 0 && colour.red > 0 && colour.red <= frame_red.red;
}

// Between the bars, every pixel off the ring as it was before the frame, and every pixel
// of the ring either still the desktop or the window's own red; empty where so.
std::string changes_beside_the_ring(const Screenshot &before, const Screenshot &now)
{
    std::ostringstream list;
    int count = 0;
    for (int y = first_row; y < last_row; ++y) {
        for (int x = 0; x < now.width; ++x) {
            const Rgb &was = before.at(x, y);
            const Rgb &is = now.at(x, y);
            if (is == was || (on_the_ring(x, y) && unblended(is)))
                continue;
            if (++count <= 8)
                list << " (" << x << "," << y << ") " << describe(was) << " -> " << describe(is)
                     << ";";
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels changed:" + list.str();
}

// The frames' band windows among those mapped, from left to right: override-redirect, 32
// bits deep and asking for no shadow (awesome's bar is 32 bits deep too).
std::vector<test::WindowFacts> bands_on(const test::XServer &server)
{
    std::vector<test::WindowFacts> bands;
    for (const test::WindowFacts &w : test::band_windows(server.mapped_windows()))
        if (server.property(w.id, "_COMPTON_SHADOW").values == std::vector<long>{0})
            bands.push_back(w);
    std::stable_sort(bands.begin(), bands.end(),
                     [](const auto &a, const auto &b) { return a.x < b.x; });
    return bands;
}

// The top-level window that holds a window: a window manager's frame where it has one.
Window top_level(Display *display, Window window)
{
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        if (children != nullptr)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
}

// The stacking, bottom to top, of an application's window and the frames' bands (four a
// frame, in order), as "window" and each run of one frame's bands ("4 bands").
std::string stacking_of(const test::XServer &server, Window window,
                        const std::vector<test::WindowFacts> &bands)
{
    const Window top = top_level(server.display(), window);
    std::ostringstream order;
    size_t last_frame = SIZE_MAX;
    int run = 0;
    const auto end_run = [&] {
        if (run > 0)
            order << (order.tellp() > 0 ? ", " : "") << run << " bands";
        run = 0;
    };
    for (const test::WindowFacts &w : server.mapped_windows()) {
        const auto band = std::find_if(bands.begin(), bands.end(),
                                       [&](const test::WindowFacts &b) { return b.id == w.id; });
        const size_t frame = band == bands.end() ? SIZE_MAX : (band - bands.begin()) / 4;
        if (w.id != top && band == bands.end())
            continue;
        if (frame != last_frame || w.id == top)
            end_run();
        last_frame = frame;
        if (w.id == top)
            order << (order.tellp() > 0 ? ", " : "") << "window";
        else
            ++run;
    }
    end_run();
    return order.str();
}

// Xvfb without a compositor, with the window manager the test is given ("none": no
// window manager at all) and the desktop's colour on the root.
class Uncomposited : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        server = test::XServer::xvfb(1920, 1080);
        const std::string name = GetParam();
        if (name != "none") {
            std::string why;
            manager = test::WindowManager::start(*server, name, why);
            // scripts/test installs them all, so that CI never passes these by skipping.
            if (!manager && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
                FAIL() << why;
            if (!manager)
                GTEST_SKIP() << why;
        }
        server->paint_root(desktop);
        ASSERT_TRUE(server->wait_for_pixel(420, 440, desktop, patience));
    }

    // Frames an area and waits until its left side shows.
    std::unique_ptr<test::Process> show_frame(const std::vector<std::string> &args, int x, int y)
    {
        auto program = test::run_on(*server, args);
        EXPECT_TRUE(server->wait_for_pixel(x, y, frame_red, patience)) << program->err();
        return program;
    }

    std::unique_ptr<test::XServer> server;
    std::unique_ptr<test::WindowManager> manager;
};

TEST_P(Uncomposited, ShowsTheRingAsItIsAndNothingElse)
{
    const Screenshot before = server->screenshot();
    auto program = show_frame({"-p", "100x200", "-s", "640x480"}, 100, 440);
    const Screenshot shown = server->screenshot();
    for (const Edge &edge : edges) {
        test::expect_cover(shown, edge.name, edge.x, edge.y, edge.dx, edge.dy, across_an_edge);
        const Rgb half = shown.pixel(edge.x + edge.dx, edge.y + edge.dy);
        EXPECT_TRUE(unblended(half))
            << edge.name << " edge's half-covered pixel is " << describe(half);
    }
    EXPECT_EQ(changes_beside_the_ring(before, shown), "");
    EXPECT_EQ(program->err(), "");
}

TEST_P(Uncomposited, FramesStayAboveWindowsOpenedAfterThem)
{
    // Two frames side by side; each window opened later covers both.
    auto left = show_frame({"-p", "100x200", "-s", "640x480"}, 100, 440);
    auto right = show_frame({"-p", "1000x200", "-s", "640x480"}, 1000, 440);
    // Four bands each, and each frame's bands within its own ring.
    const std::vector<test::WindowFacts> bands = bands_on(*server);
    ASSERT_EQ(bands.size(), 8u);
    const auto left_bands = std::vector(bands.begin(), bands.begin() + 4);
    const auto right_bands = std::vector(bands.begin() + 4, bands.end());
    EXPECT_EQ(test::bounds_of(left_bands), (test::Box{99, 199, 642, 482}));
    EXPECT_EQ(test::bounds_of(right_bands), (test::Box{999, 199, 642, 482}));
    test::RestackCounter counter(*server);
    const bool managed = GetParam() != std::string("none");

    struct Case {
        const char *what;
        bool fullscreen;
        // How often each band of each frame may rise over it: once without a window
        // manager, never where the window manager keeps the frame above, once where it
        // stacks the window above all others (i3 does so for full-screen windows).
        int most_restacks;
    };
    const Case cases[] = {{"normal window", false, managed ? 0 : 1},
                          {"full-screen window", true, 1}};
    const Rgb window_colour{0, 160, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> before;
        for (const test::WindowFacts &band : bands)
            before.push_back(counter.restacks(band.id));
        const Window window = server->open_window(window_colour, c.fullscreen);
        // The window shows inside both areas, and both frames on it.
        for (const int x : {420, 1320})
            EXPECT_TRUE(server->wait_for_pixel(x, 440, window_colour, patience)) << "at x " << x;
        for (const int x : {100, 1000})
            EXPECT_TRUE(server->wait_for_pixel(x, 440, frame_red, patience)) << "at x " << x;
        ASSERT_TRUE(left->wait_until_quiet(test::milliseconds(300), patience));
        ASSERT_TRUE(right->wait_until_quiet(test::milliseconds(300), patience));
        for (size_t i = 0; i < bands.size(); ++i)
            EXPECT_LE(counter.restacks(bands[i].id) - before[i], c.most_restacks)
                << "frame " << i / 4 << ", band "
                << test::Box{bands[i].x, bands[i].y, bands[i].width, bands[i].height};
        // The frames' bands rose, if at all, together: each frame's bands lie above the
        // window, and directly above one another.
        EXPECT_EQ(stacking_of(*server, window, bands), "window, 4 bands, 4 bands");
        XDestroyWindow(server->display(), window);
    }
    EXPECT_EQ(left->err() + right->err(), "");
}

TEST_P(Uncomposited, LateCompositorBlendsTheFrame)
{
    auto program = show_frame({"-p", "100x200", "-s", "640x480"}, 100, 440);
    server->start_compositor();
    // A half-covered pixel blended with the desktop shows the compositor's work.
    ASSERT_TRUE(test::eventually(
        [&] {
            const Rgb half = server->pixel(99, 440);
            return test::cover_of(half) == Cover::part && half.green > 0 && half.blue > 0;
        },
        patience))
        << "the frame is not blended: " << describe(server->pixel(99, 440));
    for (const Edge &edge : edges)
        test::expect_cover(*server, edge.name, edge.x, edge.y, edge.dx, edge.dy, across_an_edge);
    EXPECT_EQ(server->pixel(420, 440), desktop);
    EXPECT_EQ(program->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, Uncomposited,
                         ::testing::Values("none", "i3", "openbox", "fluxbox", "awesome", "icewm"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// enlightenment composites every window itself and stacks them in its compositor by an
// order of its own, not the server's: a normal window mapped after the frame must go
// below it there too, for good.
class OnEnlightenment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = test::XServer::xvfb(1920, 1080);
        std::string why;
        manager = test::WindowManager::start(*server, "enlightenment", why);
        if (!manager && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
            FAIL() << why;
        if (!manager)
            GTEST_SKIP() << why;
    }

    std::unique_ptr<test::XServer> server;
    std::unique_ptr<test::WindowManager> manager;
};

TEST_F(OnEnlightenment, LaterWindowsGoBelowTheFrame)
{
    // Two frames side by side, which must not restack each other in turn either.
    auto left = test::run_on(*server, {"-p", "100x200", "-s", "640x480"});
    auto right = test::run_on(*server, {"-p", "1000x200", "-s", "640x480"});
    ASSERT_TRUE(server->wait_for_pixel(101, 440, frame_red, patience)) << left->err();
    ASSERT_TRUE(server->wait_for_pixel(1001, 440, frame_red, patience)) << right->err();
    // Two windows in turn, the second mapped while the first is still there.
    const Rgb green{0, 160, 0};
    const Rgb blue{0, 0, 160};
    for (const Rgb &colour : {green, blue}) {
        SCOPED_TRACE(describe(colour) + " window");
        server->open_window(colour);
        ASSERT_TRUE(server->wait_for_pixel(420, 440, colour, patience));
        ASSERT_TRUE(
            server->wait_until_still(first_row, last_row, test::milliseconds(500), patience));
        // The stroke's fully covered pixels, one on each side of each frame, over the window.
        for (const int dx : {0, 900})
            for (const auto &[x, y] : {std::pair{101, 440}, {738, 440}, {420, 201}, {420, 678}})
                EXPECT_EQ(server->pixel(x + dx, y), frame_red)
                    << "at (" << x + dx << "," << y << ")";
        // The frames' restacking has come to an end.
        EXPECT_TRUE(left->wait_until_quiet(test::milliseconds(300), patience));
        EXPECT_TRUE(right->wait_until_quiet(test::milliseconds(300), patience));
    }
    EXPECT_EQ(left->err() + right->err(), "");
}

} // namespace
