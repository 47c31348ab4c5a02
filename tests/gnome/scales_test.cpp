// The program on GNOME Shell with fractional scaling, through its extension: at each of
// GNOME's scales every device pixel of the monitor is the frame's exact coverage over the
// desktop, drawn at the monitor's own resolution, and `shown` comes once the Shell has
// painted it. The extension refuses bands it cannot draw, with its errors' names.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "gnome/on_shell.h"

namespace
{

using test::GnomeShell;
using test::Shown;

class AtEachScale : public test::OnShell<AtEachScale>
{
public:
    static GnomeShell::Options options() { return {}; }

protected:
    // Calls ShowFrame with gdbus on a connection of its own: gdbus's exit status and what it
    // printed.
    static std::pair<int, std::string> show_frame(const std::string &monitor,
                                                  const std::string &bands)
    {
        test::Process call(test::find_executable("gdbus"),
                           {"gdbus", "call", "--session", "--dest", "org.areaframe.Shell",
                            "--object-path", "/org/areaframe/Shell", "--method",
                            "org.areaframe.Shell1.ShowFrame", monitor, bands},
                           session->environment());
        const auto status = call.wait_for_exit(test::patience);
        return {status ? test::exit_code(*status) : -1, call.out() + call.err()};
    }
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

TEST_F(AtEachScale, ExtensionRefusesBandsItCannotDraw)
{
    session->lay_out({{0, 0, 1}});
    // "([(uint32 ID, 0, 0, 1920, 1080, 1.0)],)"
    const std::string listed = session->extension_monitors();
    const std::string id = std::to_string(std::stoul(listed.substr(listed.find("uint32 ") + 7)));
    const std::string pixel = "[byte 0, 0, 0xcc, 0xff]";
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen +=
            (i ? ", " : "") + std::string("(0, ") + std::to_string(i) + ", 1, 1, " + pixel + ")";
    struct Case {
        const char *what;
        std::string monitor, bands, error;
    };
    const Case cases[] = {
        {"a monitor listed nowhere", "0", "@a(iiiiay) []", "Error.UnknownMonitor"},
        {"a band of no width", id, "[(0, 0, 0, 1, @ay [])]", "Error.BadBand"},
        {"a band wider than 32767", id, "[(0, 0, 32768, 1, " + pixel + ")]", "Error.BadBand"},
        {"a byte short", id, "[(0, 0, 1, 1, [byte 0, 0, 0xcc])]", "Error.BadBand"},
        {"17 bands", id, "[" + seventeen + "]", "Error.BadBand"},
    };
    for (const Case &c : cases) {
        const auto [status, said] = show_frame(c.monitor, c.bands);
        EXPECT_NE(status, 0) << c.what;
        EXPECT_NE(said.find("org.areaframe.Shell1." + c.error), std::string::npos)
            << c.what << ": " << said;
    }
    // And a band it can draw is taken, with the caller's first serial.
    const auto [status, said] = show_frame(id, "[(0, 0, 1, 1, " + pixel + ")]");
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "(uint32 1,)\n");
}

} // namespace
