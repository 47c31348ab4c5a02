// The program on the layer-shell compositors besides sway: phoc, labwc and kwin_wayland, each
// headless with one output of 1280x720 layout pixels at scale 1, 1.5 or 2 and a desktop of
// one colour. The frame is sharp at the output's device resolution, exactly as wide as the
// scale makes it, there once the program says "shown" (where a capture shows the output as
// it is), and gone with the program, which says nothing on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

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

class OnLayerShellDesktop : public ::testing::TestWithParam<std::tuple<size_t, double>>
{
protected:
    void SetUp() override
    {
        const Compositor &compositor = compositors[std::get<0>(GetParam())];
        if (test::find_executable(compositor.binary).empty() && compositor.elsewhere != nullptr)
            GTEST_SKIP() << compositor.elsewhere;
        const double scale = std::get<1>(GetParam());
        const OneOutputDesktop::Output output{static_cast<int>(1280 * scale),
                                              static_cast<int>(720 * scale), scale};
        std::string why;
        session = compositor.start(desktop, output, why);
        // scripts/test demands every compositor, so that CI never passes these by skipping.
        if (session == nullptr && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
            FAIL() << compositor.name << " did not start: " << why;
        if (session == nullptr)
            GTEST_SKIP() << compositor.name << " cannot run here: " << why;
    }

    std::unique_ptr<OneOutputDesktop> session;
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
    test::Screenshot shot = session->capture();
    // Nested in an X server, the output reaches it a moment after the compositor has drawn it.
    if (session->capture_lags())
        test::eventually(
            [&] {
                shot = session->capture();
                return test::unlike_a_sharp_frame(shot, area, own).empty();
            },
            patience);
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

} // namespace
