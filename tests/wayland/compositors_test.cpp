// The program in Wayland sessions, each compositor headless with Xwayland and started once
// per suite. On sway, which offers the layer shell, the area is in layout coordinates and
// the frame is thin surfaces of the program's own on the output holding the area's centre,
// drawn at that output's device resolution whatever its scale or rotation, above every
// window, letting every click through; on weston and mutter, which do not, it is the X11
// frame through Xwayland.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "support/desktop.h"
#include "support/in_session.h"
#include "support/notify_socket.h"
#include "support/sharp_frame.h"
#include "support/wayland_session.h"

namespace
{

using test::desktop;
using test::expect_frame;
using test::frame_red;
using test::patience;
using test::pixels_unlike;
using test::Rgb;
using test::Screenshot;
using test::Shown;
using test::Sway;
using test::unlike_a_sharp_frame;

const std::vector<std::string> first_example{"-p", "100x200", "-s", "640x480"};
const Sway::Output first_output{0, 0, 1280, 720, 1};

// Whether sway's tree (as swaymsg prints it) holds a node of a process.
bool has_node_of(const std::string &tree, pid_t pid)
{
    const std::string key = "\"pid\": ";
    for (size_t at = tree.find(key); at != std::string::npos; at = tree.find(key, at + 1))
        if (std::atol(tree.c_str() + at + key.size()) == pid)
            return true;
    return false;
}

using test::InSession;

// Outputs laid out, an area given in layout coordinates, and the frame it gives.
struct Placement {
    const char *what;
    std::vector<Sway::Output> outputs;
    std::vector<std::string> args; // the area in layout coordinates
    size_t output;                 // where the frame shows
    Shown area;
};

class OnSway : public InSession<Sway>
{
protected:
    static void SetUpTestSuite() { session = Sway::start(desktop, why).release(); }

    // The output's screenshot once it shows the frame, sharp, where its scale puts it, or
    // the last one taken.
    static Screenshot wait_for_frame(const std::string &output, const Shown &area)
    {
        Screenshot shot;
        test::eventually(
            [&] {
                shot = session->capture(output);
                return unlike_a_sharp_frame(shot, area).empty();
            },
            patience);
        return shot;
    }

    // Runs the program for the placement's area and checks its frame, on the output where it
    // belongs and nowhere else, unmanaged, gone with the program.
    static void expect_placement(const Placement &c)
    {
        SCOPED_TRACE(c.what);
        session->lay_out(c.outputs);
        const std::string output = Sway::output_name(c.output);
        auto program = session->run(c.args);
        expect_frame(wait_for_frame(output, c.area), c.area);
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
        EXPECT_TRUE(test::eventually(
            [&] { return pixels_unlike(session->capture(output), desktop) == 0; }, patience))
            << "the frame outlived the program";
    }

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
    using Case = Placement;
    const std::vector<std::string> on_second{"-p", "1380x200", "-s", "640x480"};
    const Sway::Output second_output{1280, 0, 1280, 720, 1};
    const Sway::Output doubled{0, 0, 2560, 1440, 2};
    const Sway::Output second_doubled{1280, 0, 2560, 1440, 2};
    const Case cases[] = {
        {"one output", {first_output}, first_example, 0, {100, 200, 640, 480, 1}},
        {"the second of two side by side",
         {first_output, second_output},
         on_second,
         1,
         {100, 200, 640, 480, 1}},
        // HEADLESS-2 holds layout x 1280..2559: the area shows on its device pixels
        // 200..1480 across, with a stroke 6 device pixels wide.
        {"scale 1 then scale 2: the second",
         {first_output, second_doubled},
         on_second,
         1,
         {100, 200, 640, 480, 2}},
        {"scale 1 then scale 2: the first",
         {first_output, second_doubled},
         first_example,
         0,
         {100, 200, 640, 480, 1}},
        {"scale 2 then scale 1: the first",
         {doubled, second_output},
         first_example,
         0,
         {100, 200, 640, 480, 2}},
        {"scale 2 then scale 1: the second",
         {doubled, second_output},
         on_second,
         1,
         {100, 200, 640, 480, 1}},
        // sway 1.7 tells its clients scale 2 for these, and the layout size mode / scale.
        {"scale 1.25", {{0, 0, 1600, 900, 2, 1.25}}, first_example, 0, {100, 200, 640, 480, 1.25}},
        {"scale 1.5", {{0, 0, 1920, 1080, 2, 1.5}}, first_example, 0, {100, 200, 640, 480, 1.5}},
        {"scale 1.5, odd edges",
         {{0, 0, 1920, 1080, 2, 1.5}},
         {"-p", "101x203", "-s", "641x479"},
         0,
         {101, 203, 641, 479, 1.5}},
        {"scale 1.25 beside scale 1",
         {first_output, {1280, 0, 1600, 900, 2, 1.25}},
         on_second,
         1,
         {100, 200, 640, 480, 1.25}},
        // Margins are relative to the output, wherever it lies in the layout.
        {"an output reaching left of the origin",
         {{-640, 0, 1280, 720, 1}},
         {"-p", "100x200", "-s", "400x300"},
         0,
         {740, 200, 400, 300, 1}},
        {"an output reaching above the origin",
         {{0, -360, 1280, 720, 1}},
         {"-p", "100x100", "-s", "640x200"},
         0,
         {100, 460, 640, 200, 1}},
        {"an output reaching left of and above the origin at scale 2",
         {{-640, -360, 2560, 1440, 2}},
         {"-p", "100x100", "-s", "400x200"},
         0,
         {740, 460, 400, 200, 2}},
        {"turned a quarter",
         {{0, 0, 1280, 720, 1, 0, 90}},
         {"-p", "100x200", "-s", "400x800"},
         0,
         {100, 200, 400, 800, 1}},
        {"turned a quarter at scale 1.5",
         {{0, 0, 1920, 1080, 2, 1.5, 90}},
         {"-p", "100x200", "-s", "400x800"},
         0,
         {100, 200, 400, 800, 1.5}},
    };
    for (const Case &c : cases)
        expect_placement(c);
}

// An area at negative layout coordinates, on an output left of or above the origin: the
// frame is on the output holding its centre, placed relative to that output's corner.
TEST_F(OnSway, FrameOnAnOutputLeftOfOrAboveTheOriginFromANegativePosition)
{
    const Placement placements[] = {
        {"left of the origin",
         {first_output, {-1280, 0, 1280, 720, 1}},
         {"-p", "-1180x200", "-s", "640x480"},
         1,
         {100, 200, 640, 480, 1}},
        {"above the origin",
         {first_output, {0, -720, 1280, 720, 1}},
         {"-p", "100x-520", "-s", "640x480"},
         1,
         {100, 200, 640, 480, 1}},
        {"left of and above the origin at scale 2",
         {first_output, {-1280, -720, 2560, 1440, 2}},
         {"-p", "-1180x-520", "-s", "640x480"},
         1,
         {100, 200, 640, 480, 2}},
        {"left of the origin at scale 1.5",
         {first_output, {-1280, 0, 1920, 1080, 2, 1.5}},
         {"-p", "-1179x203", "-s", "641x479"},
         1,
         {101, 203, 641, 479, 1.5}},
    };
    for (const Placement &placement : placements)
        expect_placement(placement);
}

// Areas too thin for the stroke to leave a hollow, two layout pixels wide or high: each is
// framed by the solid bar or block its stroke covers, at scale 2 as at 1.
TEST_F(OnSway, ThinAreasAreFramedByTheSolidBarOrBlockTheStrokeCovers)
{
    const Sway::Output doubled{0, 0, 2560, 1440, 2};
    struct Case {
        const char *what;
        Sway::Output output;
        const char *size;
        test::Box full;    // the device pixels the stroke covers fully
        test::Box painted; // every one it touches
    };
    // The stroke reaches 1.5 layout pixels either side of a path one pixel inside the area:
    // at scale 1 half a pixel past the area, at scale 2 a whole device pixel.
    const Case cases[] = {
        {"2x2", first_output, "2x2", {100, 100, 2, 2}, {99, 99, 4, 4}},
        {"2x8", first_output, "2x8", {100, 100, 2, 8}, {99, 99, 4, 10}},
        {"8x2", first_output, "8x2", {100, 100, 8, 2}, {99, 99, 10, 4}},
        {"2x2 at scale 2", doubled, "2x2", {199, 199, 6, 6}, {199, 199, 6, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        session->lay_out({c.output});
        auto program = session->run({"-n", "-p", "100x100", "-s", c.size});
        EXPECT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
        std::string unlike;
        test::eventually(
            [&] {
                unlike = test::unlike_solid_frame(session->capture("HEADLESS-1"), c.full, c.painted,
                                                  true);
                return unlike.empty();
            },
            patience);
        EXPECT_EQ(unlike, "");
        EXPECT_EQ(program->err(), "");
        program.reset();
        EXPECT_TRUE(test::eventually(
            [&] { return pixels_unlike(session->capture("HEADLESS-1"), desktop) == 0; }, patience))
            << "the frame outlived the program";
    }
}

TEST_F(OnSway, FrameFollowsItsOutputsScaleAndIgnoresAnotherOutputs)
{
    // Modes that each scale below divides into whole layout pixels (at 1.5 sway's own
    // background is not quite its colour where it does not), of which the area fits the
    // smallest, 960x540 at scale 2.
    session->lay_out({{0, 0, 1920, 1080, 1}, {1920, 0, 1920, 1080, 1}});
    auto program = session->run({"-p", "100x100", "-s", "400x200"});
    struct Step {
        const char *command;
        double scale;      // the first output's, after the command
        bool other_output; // the command changes only the second output
    };
    const Step steps[] = {
        {"output HEADLESS-1 scale 1", 1, false},  {"output HEADLESS-2 scale 1.5", 1, true},
        {"output HEADLESS-1 scale 2", 2, false},  {"output HEADLESS-1 scale 1.5", 1.5, false},
        {"output HEADLESS-2 scale 2", 1.5, true}, {"output HEADLESS-1 scale 1", 1, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.command);
        const Screenshot before = session->capture("HEADLESS-1");
        ASSERT_TRUE(session->command(step.command));
        const Shown area{100, 100, 400, 200, step.scale};
        if (step.other_output) {
            // Once the program has taken the change in, nothing of its frame has moved.
            ASSERT_TRUE(program->wait_until_quiet(test::milliseconds(300), patience));
            EXPECT_TRUE(session->capture("HEADLESS-1").pixels == before.pixels)
                << "the frame changed with another output's scale";
        }
        expect_frame(wait_for_frame("HEADLESS-1", area), area);
        EXPECT_TRUE(test::eventually(
            [] { return pixels_unlike(session->capture("HEADLESS-2"), desktop) == 0; }, patience))
            << "frame pixels on HEADLESS-2";
    }
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), "");
    session->command("output HEADLESS-2 scale 1");
}

// A live change of the output's scale, to a fractional one among them, leaves the frame
// pixel for pixel as a program started at the new scale draws it, and where the mode is a
// whole number of layout pixels at that scale, sharp where the scale puts it. Odd edges put
// the stroke's ends on different device pixels at each scale. At 1280x720 and 1.5 (a layout
// 853.33 pixels wide) sway blends everything it shows on the output a little, its own
// background too, so there the two are only compared.
TEST_F(OnSway, LiveScaleChangeDrawsAsAStartAtThatScale)
{
    const std::vector<std::string> odd_area{"-n", "-p", "101x61", "-s", "401x241"};
    struct Change {
        int width, height; // the mode
        double from, to;
        bool whole; // the mode is whole layout pixels at both scales
    };
    const Change changes[] = {
        {1920, 1080, 1, 1.5, true},  {1920, 1080, 1.5, 1.25, true}, {1920, 1080, 1.25, 1, true},
        {1920, 1080, 1, 1.25, true}, {1920, 1080, 2, 1.5, true},    {1920, 1080, 1.5, 2, true},
        {1280, 720, 1, 1.5, false},
    };
    const auto setting = [](double scale) {
        std::ostringstream text;
        text << "output HEADLESS-1 scale " << scale;
        return text.str();
    };
    const auto shows = [](const Screenshot &wanted) {
        return test::eventually(
            [&] { return session->capture("HEADLESS-1").pixels == wanted.pixels; }, patience);
    };
    // The output once sway shows nothing but its background there, drawn anew for a change
    // of scale (within a unit of each channel where sway blends it: at 1280x720 and 1.5 its
    // top row).
    const auto bare_output = [] {
        const auto near = [](const Rgb &pixel) {
            return std::abs(pixel.red - desktop.red) <= 1 &&
                   std::abs(pixel.green - desktop.green) <= 1 &&
                   std::abs(pixel.blue - desktop.blue) <= 1;
        };
        Screenshot shot;
        const bool settled = test::eventually(
            [&] {
                shot = session->capture("HEADLESS-1");
                return std::all_of(shot.pixels.begin(), shot.pixels.end(), near);
            },
            patience);
        EXPECT_TRUE(settled) << "HEADLESS-1 shows more than its background";
        return shot;
    };
    // HEADLESS-2, which headless sway cannot turn off, laid out too, away at scale 1: left
    // beside HEADLESS-1 at another fractional scale by an earlier test, it made sway 1.7
    // show HEADLESS-1 at 1.5 rescaled, its own background blended at the edges.
    const Sway::Output aside{4000, 0, 1280, 720, 1};
    for (const Change &c : changes) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " from " +
                     setting(c.from) + " to " + setting(c.to));
        const Shown before{101, 61, 401, 241, c.from};
        const Shown after{101, 61, 401, 241, c.to};
        session->lay_out({{0, 0, c.width, c.height, 1, c.to}, aside});
        const Screenshot bare = bare_output();

        auto started = session->run(odd_area);
        ASSERT_TRUE(started->wait_for_out("shown\n", patience)) << started->err();
        const Screenshot fresh = session->capture("HEADLESS-1");
        if (c.whole)
            expect_frame(fresh, after);
        started.reset();
        ASSERT_TRUE(shows(bare)) << "the frame outlived the program";

        session->lay_out({{0, 0, c.width, c.height, 1, c.from}, aside});
        bare_output();
        auto program = session->run(odd_area);
        ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
        if (c.whole)
            expect_frame(session->capture("HEADLESS-1"), before);
        ASSERT_TRUE(session->command(setting(c.to)));
        EXPECT_TRUE(shows(fresh)) << "the live change differs from a start at the new scale";
        EXPECT_EQ(program->err(), "");
        program.reset();
        EXPECT_TRUE(shows(bare)) << "the frame outlived the program";
    }
    session->lay_out({first_output});
}

TEST_F(OnSway, FrameAppearsOnAnOutputAddedWhereTheAreaLies)
{
    session->lay_out({first_output});
    // Far to the right of any output the suite's tests lay out.
    auto program = session->run({"-p", "9100x100", "-s", "400x200"});
    const std::string lost = "areaframe: could not identify monitor\n";
    ASSERT_TRUE(program->wait_for_err(lost, patience)) << program->err();
    const std::string added = session->add_output({9000, 0, 1280, 720, 1});
    const Shown area{100, 100, 400, 200, 1};
    expect_frame(wait_for_frame(added, area), area);
    EXPECT_EQ(program->err(), lost);
}

// With -n the program says "shown" once sway has taken the frame's buffers, so a capture
// made at once finds every side; "hidden" once the output has moved from under the area.
TEST_F(OnSway, ShownAndHiddenLinesFollowTheFrame)
{
    session->lay_out({first_output});
    auto program = session->run({"-n", "-p", "100x200", "-s", "640x480"});
    const auto every_side_shows = [&] {
        const Screenshot shot = session->capture("HEADLESS-1");
        for (const auto &[x, y] : {std::pair{101, 440}, {739, 440}, {420, 201}, {420, 679}})
            if (!(shot.pixel(x, y) == frame_red))
                return false;
        return true;
    };
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->out() << program->err();
    EXPECT_TRUE(every_side_shows()) << "\"shown\" came before the frame's pixels";

    session->lay_out({{2000, 0, 1280, 720, 1}});
    EXPECT_TRUE(program->wait_for_out("shown\nhidden\n", patience)) << program->out();
    session->lay_out({first_output});
    ASSERT_TRUE(program->wait_for_out("shown\nhidden\nshown\n", patience)) << program->out();
    EXPECT_TRUE(every_side_shows()) << "\"shown\" came before the frame's pixels";
    EXPECT_EQ(program->err(), "areaframe: could not identify monitor\n");
}

// An area whose centre lies on an output that holds none of its stroke: the frame is in
// place there, drawn nowhere (it is cut off at that output's edges), and the caller hears
// that it is shown, as on X11.
TEST_F(OnSway, ShownComesWhereTheCentresOutputHoldsNoneOfTheStroke)
{
    session->lay_out({first_output, {1280, 720, 1280, 720, 1}});
    const test::NotifySocket notify("@areaframe-sway-" + std::to_string(getpid()));
    auto program = session->run({"-n", "-p", "1000x500", "-s", "2000x1000"},
                                {{"NOTIFY_SOCKET", notify.name()}});
    EXPECT_TRUE(program->wait_for_out("shown\n", patience)) << program->out() << program->err();
    EXPECT_EQ(notify.next(patience), "READY=1");
    ASSERT_TRUE(program->wait_until_quiet(test::milliseconds(300), patience));
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(pixels_unlike(session->capture(Sway::output_name(i)), desktop), 0)
            << "frame pixels on " << Sway::output_name(i);
    EXPECT_EQ(program->out(), "shown\n");
    EXPECT_EQ(program->err(), "");
}

TEST_F(OnSway, ShownFrameUsesNoCpuAndNeverWakesUp)
{
    session->lay_out({first_output});
    auto program = session->run(first_example);
    ASSERT_TRUE(session->wait_for_pixel("HEADLESS-1", 100, 440, frame_red, patience))
        << program->err();
    ASSERT_TRUE(program->wait_until_quiet(test::milliseconds(500), patience));
    const auto before = program->usage();
    EXPECT_FALSE(program->wait_for_exit(test::milliseconds(3000)).has_value());
    const auto after = program->usage();
    EXPECT_EQ(after.ticks - before.ticks, 0);
    EXPECT_EQ(after.voluntary_switches - before.voluntary_switches, 0);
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
        [&] {
            if (!managed("right"))
                return false;
            // Where sway has put the second window first all the same (seen on sway 1.10
            // under load), the two are put in order.
            if (left.left_edge() == 640 && right.left_edge() == 0)
                session->command("[title=\"^left$\"] move left");
            return left.left_edge() == 0 && right.left_edge() == 640;
        },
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

// Checks that the program shows the worked example's frame as four override-redirect,
// depth-32 band windows that take no input, as on an X server of its own.
void expect_x11_frame(const test::WaylandSession &session,
                      const std::vector<test::WindowFacts> &before, const test::Process &program)
{
    std::vector<test::WindowFacts> windows;
    const bool four = test::eventually(
        [&] {
            windows = new_windows(session, before);
            return windows.size() == 4;
        },
        patience);
    ASSERT_TRUE(four) << windows.size()
                      << " new windows on Xwayland; the program said: " << program.err();
    EXPECT_EQ(test::unlike_bands(windows), "");
    EXPECT_EQ(test::boxes_of(windows),
              (std::vector<test::Box>{
                  {99, 199, 642, 4}, {99, 203, 4, 474}, {737, 203, 4, 474}, {99, 677, 642, 4}}));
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
    expect_frame(session->capture(), {100, 200, 640, 480, 1}, {{0, 0, 1280, 32}});
    expect_x11_frame(*session, before, *program);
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
    expect_x11_frame(*session, before, *program);
    EXPECT_EQ(program->err(), "");
}

} // namespace

namespace
{

// An X11 session (DISPLAY set, WAYLAND_DISPLAY not) whose runtime directory also holds a
// wayland-0 of a layer-shell compositor, as the same user's session on another seat or VT
// or a nested compositor leaves it: the frame goes on the X screen in front of the user,
// and nothing of it into that compositor.
TEST_F(OnSway, X11SessionIgnoresAnotherSessionsCompositor)
{
    session->lay_out({first_output});
    auto x_screen = test::XServer::xvfb(1280, 720);
    x_screen->start_compositor();
    x_screen->show_backdrop(desktop);
    const std::string fallback = session->runtime_dir() + "/wayland-0";
    ASSERT_EQ(symlink(session->wayland_display().c_str(), fallback.c_str()), 0);
    auto program =
        test::run_on(*x_screen, first_example, {{"XDG_RUNTIME_DIR", session->runtime_dir()}});
    EXPECT_TRUE(x_screen->wait_for_pixel(100, 440, frame_red, patience)) << program->err();
    EXPECT_EQ(session->capture("HEADLESS-1").pixel(100, 440), desktop)
        << "the frame went into the other session's compositor";
    EXPECT_EQ(program->err(), "");
    unlink(fallback.c_str());
}

// A standard error whose reader has gone (a logger that went away) loses the message of a
// monitor change and nothing else: the run goes on and the frame comes back.
TEST_F(OnSway, DeadErrorStreamNeverEndsTheRun)
{
    session->lay_out({first_output});
    test::Pipe errors;
    errors.close_read();
    std::vector<std::string> args{"-n"};
    args.insert(args.end(), first_example.begin(), first_example.end());
    auto program = test::run_with_descriptor(errors.write_end, "2>&", args, session->environment());
    errors.close_write();
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->out();
    session->lay_out({{2000, 0, 1280, 720, 1}});
    EXPECT_TRUE(program->wait_for_out("shown\nhidden\n", patience)) << program->out();
    session->lay_out({first_output});
    EXPECT_TRUE(program->wait_for_out("shown\nhidden\nshown\n", patience)) << program->out();
    EXPECT_TRUE(program->running()) << "the message ended the run";
    EXPECT_TRUE(session->wait_for_pixel("HEADLESS-1", 100, 440, frame_red, patience));
}

} // namespace
