// Areas too thin for the stroke to leave a hollow, two pixels wide or high: each is framed by
// the solid bar or block that its stroke covers, on a bare X server as on a composited one,
// with no black pixels around it and no side missing, at GDK scale 2 as at 1.
#include <gtest/gtest.h>

#include "support/desktop.h"

namespace
{

using test::Box;
using test::desktop;
using test::patience;

struct ThinArea {
    const char *what;
    std::vector<std::string> args;
    test::Environment env;
    Box full;    // the pixels the stroke covers fully
    Box painted; // every pixel it touches
};

// The stroke reaches 1.5 logical pixels either side of a path one pixel inside the area: at
// scale 1 half a pixel past the area, at scale 2 a whole device pixel.
const ThinArea thin_areas[] = {
    {"2x2", {"-p", "100x100", "-s", "2x2"}, {}, {100, 100, 2, 2}, {99, 99, 4, 4}},
    {"2x8", {"-p", "100x100", "-s", "2x8"}, {}, {100, 100, 2, 8}, {99, 99, 4, 10}},
    {"8x2", {"-p", "100x100", "-s", "8x2"}, {}, {100, 100, 8, 2}, {99, 99, 10, 4}},
    {"4x4 at GDK_SCALE=2",
     {"-p", "100x100", "-s", "4x4"},
     {{"GDK_SCALE", "2"}},
     {99, 99, 6, 6},
     {99, 99, 6, 6}},
};

enum class Screen { bare, composited };

class ThinAreas : public ::testing::TestWithParam<Screen>
{
protected:
    void SetUp() override
    {
        server = test::XServer::xvfb(1920, 1080);
        if (GetParam() == Screen::composited)
            server->start_compositor();
        server->show_backdrop(desktop);
        ASSERT_TRUE(server->wait_for_pixel(100, 100, desktop, patience));
    }

    std::unique_ptr<test::XServer> server;
};

TEST_P(ThinAreas, FramedByTheSolidBarOrBlockTheStrokeCovers)
{
    const bool blended = GetParam() == Screen::composited;
    for (const ThinArea &area : thin_areas) {
        SCOPED_TRACE(area.what);
        std::vector<std::string> args{"-n"};
        args.insert(args.end(), area.args.begin(), area.args.end());
        auto program = test::run_on(*server, args, area.env);
        EXPECT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
        std::string unlike;
        test::eventually(
            [&] {
                unlike = test::unlike_solid_frame(server->screenshot(), area.full, area.painted,
                                                  blended);
                return unlike.empty();
            },
            patience);
        EXPECT_EQ(unlike, "");
        EXPECT_EQ(program->err(), "");
        program.reset();
        EXPECT_TRUE(test::eventually([&] { return server->mapped_windows().empty(); }, patience));
        EXPECT_TRUE(server->wait_for_pixel(100, 100, desktop, patience));
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ThinAreas, ::testing::Values(Screen::bare, Screen::composited),
                         [](const ::testing::TestParamInfo<Screen> &info) {
                             return std::string(info.param == Screen::bare ? "Bare"
                                                                           : "WithXcompmgr");
                         });

} // namespace
