// The program on the layer-shell compositors besides sway: phoc, labwc and kwin_wayland, each
// headless with one output of 1280x720 layout pixels at scale 1, 1.5 or 2 and a desktop of
// one colour, or with one whose scale changes under the frame. The frame is sharp at the output's
// device resolution, exactly as wide as the scale makes it, there once the program says "shown"
// (where a capture shows the output as it is), and gone with the program, which says nothing on
// standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/desktop.h"
#include "support/sharp_frame.h"
#include "support/wayland_session.h"

namespace
{

using test::desktop;
using test::OneOutputDesktop;
using test::patience;

using Start = std::function<std::unique_ptr<OneOutputDesktop>(
    const test::Rgb &, const OneOutputDesktop::Output &, std::string &)>;

struct Compositor {
    const char *name;
    const char *binary;
    // Where the compositor is on one Debian release only, what the tests say elsewhere.
    const char *elsewhere;
    Start start;
};

template <typename Session> Start starter()
{
    return [](const test::Rgb &background, const OneOutputDesktop::Output &output,
              std::string &why) -> std::unique_ptr<OneOutputDesktop> {
        return Session::start(background, output, why);
    };
}

const Compositor compositors[] = {
    {"phoc", "phoc", nullptr, starter<test::Phoc>()},
    {"labwc", "labwc", "labwc is in Debian 13, not in Debian 12: its stage runs these",
     starter<test::Labwc>()},
    {"kwin", "kwin_wayland", nullptr, starter<test::KWin>()},
};
const double scales[] = {1, 1.5, 2};

// Odd edges put the stroke's ends on different device pixels at each scale; the area keeps
// clear of labwc's cursor at 100,100.
const std::vector<std::string> odd_area{"-n", "-p", "201x163", "-s", "641x479"};

// Starts one of the compositors with its output as given, or skips the test saying why.
class LayerShellDesktop
{
protected:
    void start(const Compositor &compositor, const OneOutputDesktop::Output &output)
    {
        if (test::find_executable(compositor.binary).empty() && compositor.elsewhere != nullptr)
            GTEST_SKIP() << compositor.elsewhere;
        std::string why;
        session = compositor.start(desktop, output, why);
        // scripts/test demands every compositor, so that CI never passes these by skipping.
        if (session == nullptr && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
            FAIL() << compositor.name << " did not start: " << why;
        if (session == nullptr)
            GTEST_SKIP() << compositor.name << " cannot run here: " << why;
    }

    // The output's screenshot once it shows the frame, sharp, where its scale puts it, or the
    // last one taken.
    test::Screenshot wait_for_frame(const test::Shown &area) const
    {
        test::Screenshot shot;
        test::eventually(
            [&] {
                try {
                    shot = session->capture();
                } catch (const std::runtime_error &) {
                    return false; // KWin 5 brings its screenshots back a moment after a change
                }
                return test::unlike_a_sharp_frame(shot, area, session->own_pixels()).empty();
            },
            patience);
        return shot;
    }

    std::unique_ptr<OneOutputDesktop> session;
};

// A compositor started at a scale, its output 1280x720 layout pixels.
class OnLayerShellDesktop : public LayerShellDesktop,
                            public ::testing::TestWithParam<std::tuple<size_t, double>>
{
protected:
    void SetUp() override
    {
        const double scale = std::get<1>(GetParam());
        start(compositors[std::get<0>(GetParam())],
              {static_cast<int>(1280 * scale), static_cast<int>(720 * scale), scale});
    }
};

// A compositor whose output's scale changes under the frame, its mode 1920x1080 throughout:
// a whole number of layout pixels at each scale.
class ScaleChangeOnLayerShellDesktop : public LayerShellDesktop,
                                       public ::testing::TestWithParam<size_t>
{
protected:
    void SetUp() override { start(compositors[GetParam()], {1920, 1080, 1}); }
};

std::string name_of(const ::testing::TestParamInfo<std::tuple<size_t, double>> &info)
{
    std::ostringstream name;
    name << compositors[std::get<0>(info.param)].name << "_at_"
         << static_cast<int>(std::get<1>(info.param) * 100) << "_percent";
    return name.str();
}

TEST_P(OnLayerShellDesktop, FrameIsSharpOnceShownAndGoneWithTheProgram)
{
    const test::Shown area{201, 163, 641, 479, std::get<1>(GetParam())};
    auto program = session->run(odd_area);
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->out() << program->err();
    const std::vector<test::Box> own = session->own_pixels();
    // Nested in an X server, the output reaches it a moment after the compositor has drawn it.
    const test::Screenshot shot =
        session->capture_lags() ? wait_for_frame(area) : session->capture();
    test::expect_frame(shot, area, own);
    EXPECT_EQ(program->err(), "");

    program.reset();
    const auto bare = [&] { return test::pixels_unlike(session->capture(), desktop, own) == 0; };
    EXPECT_TRUE(test::eventually(bare, patience)) << "the frame outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Compositors, OnLayerShellDesktop,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(compositors)),
                                            ::testing::ValuesIn(scales)),
                         name_of);

// A live change of the output's scale: the frame is drawn anew at the new scale, sharp and
// as wide as the scale makes it, and the program goes on without a word.
TEST_P(ScaleChangeOnLayerShellDesktop, FrameFollowsTheOutputsScale)
{
    // Within the output's 960x540 layout pixels at scale 2, clear of labwc's cursor.
    auto program = session->run({"-n", "-p", "151x121", "-s", "401x241"});
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->out() << program->err();
    test::expect_frame(wait_for_frame({151, 121, 401, 241, 1}), {151, 121, 401, 241, 1},
                       session->own_pixels());
    for (const double scale : {1.5, 2.0, 1.25, 1.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        session->set_scale(scale);
        const test::Shown area{151, 121, 401, 241, scale};
        test::expect_frame(wait_for_frame(area), area, session->own_pixels());
    }
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Compositors, ScaleChangeOnLayerShellDesktop,
                         ::testing::Range<size_t>(0, std::size(compositors)),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(compositors[info.param].name);
                         });

} // namespace
