// The program's frame on GNOME Shell among windows and changes, at 150 % with fractional
// scaling: clicks pass through its stroke to the window below, a full-screen window opened
// later stays below it, it goes when the program is killed outright while another
// program's frame stays, a -f line moves it, and at 100 %, with the extension turned off
// and on, it comes back exact through Xwayland, then through the extension again, while
// the program does nothing.
#include <gtest/gtest.h>

#include <csignal>

#include "gnome/on_shell.h"
#include "support/process.h"

namespace
{

using test::GnomeShell;
using test::patience;
using test::Rgb;
using test::Shown;

// An application's window, in a colour the frame's blends over it are recognisable in.
const Rgb window_colour{96, 96, 32};
const double scale = 1.5;

class AmongWindows : public test::OnShell<AmongWindows>
{
public:
    static GnomeShell::Options options() { return {}; }

protected:
    void SetUp() override
    {
        OnShell::SetUp();
        if (session != nullptr)
            session->lay_out({{0, 0, scale}});
    }
    void TearDown() override
    {
        if (session == nullptr)
            return;
        if (window != 0)
            session->close_x_window(window);
        // A test that failed half-way leaves the next one the extension as it found it.
        if (!session->extension_on_bus())
            session->set_extension(true);
    }

    // Opens a full-screen window and waits until the Shell shows it where the top bar was.
    void open_full_screen_window()
    {
        window = session->open_window(window_colour, true);
        ASSERT_TRUE(test::eventually(
            [] { return session->capture(0).pixel(10, 10) == window_colour; }, patience))
            << "the full-screen window does not show";
    }

    Window window = 0;
};

const Shown first_area{140, 130, 400, 300, scale};
const std::vector<std::string> first_args = test::area_args(140, 130, 400, 300);

TEST_F(AmongWindows, ClickOnTheStrokeReachesTheWindowBelow)
{
    open_full_screen_window();
    auto program = show(first_args);
    ASSERT_TRUE(wait_for(0, first_area, window_colour).empty());
    session->clicked(window); // nothing before the click counts
    // The middle of the left side's stroke, fully red: layout x 139.5 to 142.5.
    session->click(141, 280);
    EXPECT_TRUE(test::eventually([&] { return session->clicked(window); }, patience))
        << "the click on the stroke did not reach the window";
}

TEST_F(AmongWindows, FullScreenWindowOpenedLaterStaysBelowTheFrame)
{
    auto program = show(first_args);
    ASSERT_TRUE(wait_for(0, first_area).empty());
    open_full_screen_window();
    const auto wrong = wait_for(0, first_area, window_colour);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels unlike the frame over the window, "
                               << wrong.front();
}

TEST_F(AmongWindows, FrameGoesWhenTheProgramIsKilledOutrightAndAnothersStays)
{
    auto program = show(first_args);
    auto other = show(test::area_args(700, 150, 300, 200));
    const Shown other_area{700, 150, 300, 200, scale};
    ASSERT_TRUE(wait_for(0, first_area).empty());
    ASSERT_TRUE(wait_for(0, other_area).empty());
    program->send(SIGKILL);
    ASSERT_TRUE(program->wait_for_exit(patience));
    const auto left = wait_for(0, first_area, test::desktop, false);
    EXPECT_TRUE(left.empty()) << "the frame stays after kill -9: " << left.front();
    test::expect_exact_frame(session->capture(0), other_area);
    EXPECT_EQ(other->err(), "");
}

TEST_F(AmongWindows, LineMovesTheFrameInOneChange)
{
    test::Pipe pipe;
    auto program =
        test::run_with_descriptor(pipe.read_end, "<&", {"-f", "-n"}, session->environment());
    pipe.close_read();
    ASSERT_TRUE(pipe.write_all("140,130 400x300\n"));
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
    test::expect_exact_frame(session->capture(0), first_area);

    ASSERT_TRUE(pipe.write_all("601,333 211x97\n"));
    ASSERT_TRUE(program->wait_for_out("shown\nshown\n", patience)) << program->err();
    const test::Screenshot moved = session->capture(0);
    test::expect_exact_frame(moved, {601, 333, 211, 97, scale});
    const auto left = test::unlike_the_exact_frame(moved, first_area, test::desktop, false);
    EXPECT_TRUE(left.empty()) << "the frame stays at its first place: " << left.front();
    EXPECT_EQ(program->err(), "");
}

TEST_F(AmongWindows, FrameStaysExactAt100PercentAsTheExtensionGoesAndComes)
{
    // At 100 %, where the frame through Xwayland is exact too.
    session->lay_out({{0, 0, 1}});
    const Shown area{140, 130, 400, 300, 1};
    auto program = show(first_args);
    ASSERT_TRUE(wait_for(0, area).empty());
    EXPECT_FALSE(through_xwayland());

    session->set_extension(false);
    EXPECT_TRUE(test::eventually([] { return through_xwayland(); }, patience))
        << "no frame through Xwayland once the extension is off: " << program->err();
    const auto through_x = wait_for(0, area, test::desktop, true, test::xwayland_slack);
    EXPECT_TRUE(through_x.empty()) << "through Xwayland: " << through_x.front();

    session->set_extension(true);
    EXPECT_TRUE(test::eventually([] { return !through_xwayland(); }, patience))
        << "the frame stays on Xwayland once the extension is back: " << program->err();
    const auto back = wait_for(0, area);
    EXPECT_TRUE(back.empty()) << "through the extension again: " << back.front();
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), "");
}

} // namespace
