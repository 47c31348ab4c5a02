// The program in Wayland sessions, each compositor headless with Xwayland and started once
// per suite. On sway, which offers the layer shell, the frame is a surface of its own on the
// output holding the area's centre, above every window, letting every click through; on
// weston and mutter, which do not, it is the X11 frame through Xwayland.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop.h"
#include "support/wayland_session.h"

namespace
{

using test::Cover;
using test::desktop;
using test::frame_red;
using test::patience;
using test::Rgb;
using test::Screenshot;
using test::Sway;

const Cover none = Cover::none;
const Cover part = Cover::part;
const Cover full = Cover::full;
const std::vector<std::string> first_example{"-p", "100x200", "-s", "640x480"};
const Sway::Output first_output{0, 0, 1280, 720, 1};

// An area as it shows in a screenshot, in its device pixels, and the output's scale.
struct Shown {
    int left, top, right, bottom, scale;
    int middle_x() const { return (left + right) / 2; }
    int middle_y() const { return (top + bottom) / 2; }
};

// Checks the stroke across the middle of each edge, from outside in, and that the inside
// and the surroundings show the desktop.
void expect_frame(const Screenshot &shot, const Shown &area)
{
    const int s = area.scale;
    // At scale 1 the stroke's half-covered pixels lie 0.5 px outside and 2.5 px inside; at
    // scale 2 those are whole device pixels.
    const std::vector<Cover> across =
        s == 1 ? std::vector<Cover>{none, part, full, full, part, none}
               : std::vector<Cover>{none, none, full, full, full, full, full, full, none, none};
    const int x = area.middle_x();
    const int y = area.middle_y();
    test::expect_cover(shot, "left edge", area.left - s - 1, y, 1, 0, across);
    test::expect_cover(shot, "right edge", area.right + s, y, -1, 0, across);
    test::expect_cover(shot, "top edge", x, area.top - s - 1, 0, 1, across);
    test::expect_cover(shot, "bottom edge", x, area.bottom + s, 0, -1, across);
    const int inside = 3 * s + 1;
    for (const auto &[px, py] : {std::pair{x, y},
                                 {area.left + inside, area.top + inside},
                                 {area.left - 4 * s, area.top - 4 * s}})
        EXPECT_EQ(shot.pixel(px, py), desktop) << "at (" << px << "," << py << ")";
}

// How many of a screenshot's pixels differ from a colour.
int pixels_unlike(const Screenshot &shot, const Rgb &colour)
{
    int count = 0;
    for (const Rgb &pixel : shot.pixels)
        count += pixel == colour ? 0 : 1;
    return count;
}

// Whether sway's tree (as swaymsg prints it) holds a node of a process.
bool has_node_of(const std::string &tree, pid_t pid)
{
    const std::string key = "\"pid\": ";
    for (size_t at = tree.find(key); at != std::string::npos; at = tree.find(key, at + 1))
        if (std::atol(tree.c_str() + at + key.size()) == pid)
            return true;
    return false;
}

// A compositor shared by one suite's tests. Where it cannot start the tests are skipped,
// with the reason, except under scripts/test, which demands every one of them.
template <typename Session> class InSession : public ::testing::Test
{
protected:
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        if (session == nullptr && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
            FAIL() << why;
        if (session == nullptr)
            GTEST_SKIP() << "cannot run here: " << why;
    }

    inline static Session *session = nullptr;
    inline static std::string why;
};

class OnSway : public InSession<Sway>
{
protected:
    static void SetUpTestSuite() { session = Sway::start(desktop, why).release(); }

    static bool managed(const std::string &title)
    {
        return session->command("[title=\"^" + title + "$\"] nop");
    }
    static bool focused(const std::string &title)
    {
        return session->command("[con_id=__focused__ title=\"^" + title + "$\"] nop");
    }

    // An ordinary window that sway manages, gone again at the end of the test.
    class ClientWindow
    {
    public:
        ClientWindow(const std::string &title, const Rgb &colour)
            : title_(title), window_(session->open_x_window(title, colour))
        {
        }
        ~ClientWindow()
        {
            session->close_x_window(window_);
            EXPECT_TRUE(test::eventually([this] { return !managed(title_); }, patience));
        }
        ClientWindow(const ClientWindow &) = delete;
        ClientWindow &operator=(const ClientWindow &) = delete;

        // Where sway has put the window's left edge, on Xwayland's screen.
        int left_edge() const
        {
            Display *display = session->x_display();
            int x = 0;
            int y = 0;
            Window child = 0;
            XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, 0, &x, &y,
                                  &child);
            return x;
        }

    private:
        std::string title_;
        Window window_;
    };
};

TEST_F(OnSway, FrameIsAnUnmanagedSurfaceOnTheOutputHoldingTheCentre)
{
    struct Case {
        const char *what;
        std::vector<Sway::Output> outputs;
        std::vector<std::string> args;
        size_t output; // where the frame shows
        Shown area;
    };
    const Case cases[] = {
        {"one output", {first_output}, first_example, 0, {100, 200, 740, 680, 1}},
        {"the second of two side by side",
         {first_output, {1280, 0, 1280, 720, 1}},
         {"-p", "1380x200", "-s", "640x480"},
         1,
         {100, 200, 740, 680, 1}},
        // HEADLESS-2 holds device x 2560..5119: the area Xwayland shows for
        // -p 1380x200 -s 640x480, in device pixels, with a stroke 6 device pixels wide.
        {"the second at scale 2",
         {first_output, {1280, 0, 2560, 1440, 2}},
         {"-p", "2760x400", "-s", "1280x960"},
         1,
         {200, 400, 1480, 1360, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        session->lay_out(c.outputs);
        const std::string output = Sway::output_name(c.output);
        auto program = session->run(c.args);
        ASSERT_TRUE(
            session->wait_for_pixel(output, c.area.left, c.area.middle_y(), frame_red, patience))
            << "no left edge on " << output << "; the program said: " << program->err();
        expect_frame(session->capture(output), c.area);
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            if (i != c.output) {
                EXPECT_EQ(pixels_unlike(session->capture(Sway::output_name(i)), desktop), 0)
                    << "frame pixels on " << Sway::output_name(i);
            }
        }
        EXPECT_FALSE(has_node_of(session->tree(), program->pid()))
            << "the frame is a window that sway manages";
        EXPECT_EQ(program->err(), "");

        program.reset();
        EXPECT_TRUE(
            session->wait_for_pixel(output, c.area.left, c.area.middle_y(), desktop, patience))
            << "the frame outlived the program";
    }
}

TEST_F(OnSway, ClicksInTheAreaAndOnTheStrokeReachTheWindowsBelow)
{
    session->lay_out({first_output});
    // Tiled side by side: "left" over x 0..639, "right" over x 640..1279. A new window
    // goes after the focused one, so the second is opened once sway manages the first.
    const ClientWindow left("left", {0, 160, 0});
    ASSERT_TRUE(test::eventually([] { return managed("left"); }, patience));
    const ClientWindow right("right", {0, 0, 160});
    ASSERT_TRUE(test::eventually(
        [&] { return managed("right") && left.left_edge() == 0 && right.left_edge() == 640; },
        patience));
    auto program = session->run(first_example);
    ASSERT_TRUE(session->wait_for_pixel("HEADLESS-1", 100, 440, frame_red, patience))
        << program->err();

    // A click moves the focus to the window under it (and only a click: the focus does not
    // follow the pointer in this session), unless a surface above takes it.
    struct Click {
        const char *what;
        int x, y;
        const char *from, *to;
    };
    const Click clicks[] = {
        {"the area's centre", 420, 440, "right", "left"},
        {"the left edge's stroke", 100, 440, "right", "left"},
        {"the right edge's stroke", 739, 440, "left", "right"},
    };
    for (const Click &click : clicks) {
        SCOPED_TRACE(click.what);
        ASSERT_TRUE(session->command("[title=\"^" + std::string(click.from) + "$\"] focus"));
        ASSERT_TRUE(test::eventually([&] { return focused(click.from); }, patience));
        ASSERT_TRUE(session->command("seat seat0 cursor set " + std::to_string(click.x) + " " +
                                     std::to_string(click.y)));
        ASSERT_TRUE(session->command("seat seat0 cursor press button1"));
        ASSERT_TRUE(session->command("seat seat0 cursor release button1"));
        EXPECT_TRUE(test::eventually([&] { return focused(click.to); }, patience))
            << "the click did not reach \"" << click.to << "\"";
    }
}

TEST_F(OnSway, FrameStaysAboveAFullScreenWindow)
{
    session->lay_out({first_output});
    const Rgb green{0, 160, 0};
    const ClientWindow cover("cover", green);
    ASSERT_TRUE(test::eventually(
        [] { return session->command("[title=\"^cover$\"] fullscreen enable"); }, patience));
    ASSERT_TRUE(session->wait_for_pixel("HEADLESS-1", 420, 440, green, patience));

    auto program = session->run(first_example);
    ASSERT_TRUE(session->wait_for_pixel("HEADLESS-1", 100, 440, frame_red, patience))
        << program->err();
    const Screenshot shot = session->capture("HEADLESS-1");
    for (const auto &[x, y] : {std::pair{101, 440}, {739, 440}, {420, 201}, {420, 679}})
        EXPECT_EQ(shot.pixel(x, y), frame_red) << "at (" << x << "," << y << ")";
    for (const auto &[x, y] : {std::pair{420, 440}, {0, 0}})
        EXPECT_EQ(shot.pixel(x, y), green) << "at (" << x << "," << y << ")";
}

// The windows mapped on a session's Xwayland that were not there before.
std::vector<test::WindowFacts> new_windows(const test::WaylandSession &session,
                                           const std::vector<test::WindowFacts> &before)
{
    std::vector<test::WindowFacts> result;
    for (const test::WindowFacts &window : session.mapped_x_windows()) {
        bool known = false;
        for (const test::WindowFacts &old : before)
            known = known || old.id == window.id;
        if (!known)
            result.push_back(window);
    }
    return result;
}

// Checks that the program shows one override-redirect, depth-32 window over the whole
// monitor that takes no input, as on an X server of its own.
void expect_x11_frame(const test::WaylandSession &session,
                      const std::vector<test::WindowFacts> &before, const test::Process &program,
                      const std::vector<int> &monitor)
{
    std::vector<test::WindowFacts> windows;
    const bool one = test::eventually(
        [&] {
            windows = new_windows(session, before);
            return windows.size() == 1;
        },
        patience);
    ASSERT_TRUE(one) << windows.size()
                     << " new windows on Xwayland; the program said: " << program.err();
    const test::WindowFacts &window = windows[0];
    EXPECT_TRUE(window.override_redirect);
    EXPECT_EQ(window.depth, 32);
    EXPECT_EQ((std::vector<int>{window.x, window.y, window.width, window.height}), monitor);
    EXPECT_EQ(window.input_rectangles, 0);
}

class OnWeston : public InSession<test::Weston>
{
protected:
    static void SetUpTestSuite()
    {
        session = test::Weston::start(desktop, 1280, 720, why).release();
    }
};

TEST_F(OnWeston, FrameIsTheX11FrameThroughXwayland)
{
    const auto before = session->mapped_x_windows();
    // The area lies below the shell's 32-pixel panel.
    auto program = session->run(first_example);
    ASSERT_TRUE(session->wait_for_pixel(100, 440, frame_red, patience))
        << "no left edge; the program said: " << program->err();
    expect_frame(session->capture(), {100, 200, 740, 680, 1});
    expect_x11_frame(*session, before, *program, {0, 0, 1280, 720});
    EXPECT_EQ(program->err(), "");
}

class OnMutter : public InSession<test::Mutter>
{
protected:
    static void SetUpTestSuite() { session = test::Mutter::start(1280, 720, why).release(); }
};

TEST_F(OnMutter, FrameIsTheX11FrameThroughXwayland)
{
    const auto before = session->mapped_x_windows();
    auto program = session->run(first_example);
    expect_x11_frame(*session, before, *program, {0, 0, 1280, 720});
    EXPECT_EQ(program->err(), "");
}

} // namespace
