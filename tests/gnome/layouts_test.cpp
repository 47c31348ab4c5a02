// The program on GNOME Shells set up otherwise: two monitors of different scales, each
// showing a program's frame at its own resolution at once, and the second turned off and
// on under a frame; 200 % without fractional
// scaling, where the stage is in device pixels; and a Shell without the extension, where
// the frame goes through Xwayland as before.
#include <gtest/gtest.h>

#include "gnome/on_shell.h"

namespace
{

using test::GnomeShell;
using test::Shown;

class OnTwoMonitors : public test::OnShell<OnTwoMonitors>
{
public:
    static GnomeShell::Options options()
    {
        GnomeShell::Options two;
        two.monitors = 2;
        return two;
    }
};

TEST_F(OnTwoMonitors, EachProgramsFrameIsExactOnItsMonitorsPixels)
{
    // 1920x1080 at 125 % is 1536 layout pixels wide; the second monitor, at 200 %, is
    // 960x540 beside it.
    session->lay_out({{0, 0, 1.25}, {1536, 0, 2}});
    auto first = show(test::area_args(140, 130, 400, 300));
    auto second = show(test::area_args(1536 + 101, 121, 500, 301));
    test::expect_exact_frame(session->capture(0), {140, 130, 400, 300, 1.25});
    test::expect_exact_frame(session->capture(1), {101, 121, 500, 301, 2});
    EXPECT_FALSE(through_xwayland());
    EXPECT_EQ(first->err() + second->err(), "");
}

TEST_F(OnTwoMonitors, FrameLeavesWithItsMonitorAndComesBackWithIt)
{
    session->lay_out({{0, 0, 1}, {1920, 0, 1.5}});
    auto program = show(test::area_args(1920 + 101, 121, 500, 301));
    const Shown area{101, 121, 500, 301, 1.5};
    test::expect_exact_frame(session->capture(1), area);

    // The second monitor turned off: no monitor holds the area's centre.
    session->lay_out({{0, 0, 1}});
    EXPECT_TRUE(program->wait_for_out("shown\nhidden\n", test::patience)) << program->out();
    EXPECT_TRUE(program->wait_for_err("areaframe: could not identify monitor\n", test::patience))
        << program->err();

    session->lay_out({{0, 0, 1}, {1920, 0, 1.5}});
    EXPECT_TRUE(program->wait_for_out("shown\nhidden\nshown\n", test::patience)) << program->out();
    const auto wrong = wait_for(1, area);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels unlike the frame, " << wrong.front();
    EXPECT_EQ(program->err(), "areaframe: could not identify monitor\n");
}

class WithoutFractionalScaling : public test::OnShell<WithoutFractionalScaling>
{
public:
    static GnomeShell::Options options()
    {
        GnomeShell::Options integer;
        integer.fractional = false;
        return integer;
    }
};

TEST_F(WithoutFractionalScaling, FrameAt200PercentIsSixDevicePixelsWide)
{
    // The stage is in device pixels here; the area is still in the layout's logical ones.
    session->lay_out({{0, 0, 2}});
    auto program = show(test::area_args(140, 130, 400, 300));
    test::expect_exact_frame(session->capture(0), {140, 130, 400, 300, 2});
    EXPECT_FALSE(through_xwayland());
    EXPECT_EQ(program->err(), "");
}

class WithoutTheExtension : public test::OnShell<WithoutTheExtension>
{
public:
    static GnomeShell::Options options()
    {
        GnomeShell::Options bare;
        bare.extension = false;
        return bare;
    }
};

TEST_F(WithoutTheExtension, FrameGoesThroughXwayland)
{
    ASSERT_FALSE(session->extension_on_bus());
    auto program = show(test::area_args(140, 130, 400, 300));
    EXPECT_TRUE(through_xwayland());
    const auto wrong =
        wait_for(0, {140, 130, 400, 300, 1}, test::desktop, true, test::xwayland_slack);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels unlike the frame, " << wrong.front();
    EXPECT_EQ(program->err(), "");
}

} // namespace
