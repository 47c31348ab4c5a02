// The program on GNOME Shell with fractional scaling, through its extension: at each of
// GNOME's scales every device pixel of the monitor is the frame's exact coverage over the
// desktop, drawn at the monitor's own resolution, and `shown` comes once the Shell has
// painted it.
#include <gtest/gtest.h>

#include "gnome/on_shell.h"

namespace
{

using test::GnomeShell;
using test::Shown;

class AtEachScale : public test::OnShell<AtEachScale>
{
public:
    static GnomeShell::Options options() { return {}; }
};

// GNOME's scales for a 1920x1080 monitor: 100 %, 125 %, 150 %, 175 % (really 1.739...)
// and 200 %.
const double scales[] = {1, 1.25, 1.5, 1.7391303777694702, 2};

TEST_F(AtEachScale, EveryDevicePixelIsTheStrokesExactCoverage)
{
    for (const double scale : scales) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        session->lay_out({{0, 0, scale}});
        const Shown area{140, 130, 400, 300, scale};
        {
            auto program = show(test::area_args(140, 130, 400, 300));
            // Once the program says `shown`, the Shell has painted the frame.
            test::expect_exact_frame(session->capture(0), area);
            EXPECT_FALSE(through_xwayland());
            EXPECT_EQ(program->err(), "");
        }
        // The program ended; its frame goes with its bus connection.
        const auto left = wait_for(0, area, test::desktop, false);
        EXPECT_TRUE(left.empty()) << "the frame stays: " << left.front();
    }
}

} // namespace
