// examples/record-area.sh and examples/record-area.py as a recorder uses them: the
// recording holds exactly the area and none of the frame, for odd values at scale 2 too,
// while the screen shows the frame around the area with a clean pixel between them; the
// margin older versions advised records the frame; and the frame is gone once the script
// ends, however it ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/desktop.h"

namespace
{

using test::Cover;
using test::frame_red;
using test::milliseconds;
using test::patience;
using test::Rgb;

// What the area shows: a window of one colour covering exactly it, below the frame. Its
// values are odd, which at scale 2 each lose a pixel when halved on their own.
const Rgb area_colour{0, 160, 0};
const int left = 101, top = 201, width = 641, height = 481;
const int recorded_frames = 45;

class Recording : public test::CompositedDesktop
{
protected:
    void SetUp() override
    {
        const char *path = std::getenv("AREAFRAME_RECORD_AREA");
        ASSERT_NE(path, nullptr) << "AREAFRAME_RECORD_AREA must name examples/record-area.sh";
        shell_script = path;
        python_script = shell_script.substr(0, shell_script.rfind('.')) + ".py";
        ffmpeg = test::find_executable("ffmpeg");
        ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed (scripts/test installs it)";
        char dir_template[] = "/tmp/areaframe-recording-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
    }
    void TearDown() override
    {
        for (const char *file : {"/area.mkv", "/area.rgb"})
            unlink((dir + file).c_str());
        rmdir(dir.c_str());
        CompositedDesktop::TearDown();
    }

    std::unique_ptr<test::Process> record(const std::string &script,
                                          const std::vector<std::string> &args,
                                          const test::Environment &env = {},
                                          test::Group group = test::Group::shared)
    {
        std::vector<std::string> argv{script.substr(script.rfind('/') + 1)};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Environment full = server->environment();
        full["AREAFRAME"] = test::program_path();
        for (const auto &[name, value] : env)
            full[name] = value;
        return std::make_unique<test::Process>(script, argv, full, -1, group);
    }

    // The recording's pixels, decoded to 8-bit RGB, frame after frame.
    std::string decoded_pixels()
    {
        test::Process decode(ffmpeg, {"ffmpeg", "-nostdin", "-y", "-v", "error", "-i",
                                      dir + "/area.mkv", "-fps_mode", "passthrough", "-f",
                                      "rawvideo", "-pix_fmt", "rgb24", dir + "/area.rgb"});
        const auto status = decode.wait_for_exit(patience);
        EXPECT_TRUE(status && test::exit_code(*status) == 0) << decode.err();
        std::ifstream file(dir + "/area.rgb", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string shell_script;
    std::string python_script;
    std::string ffmpeg;
    std::string dir;
};

// The frame's pixels beside the area: left of its left edge (x 92 to 100) and right of its
// right edge (x 742 to 750), and how many of each recorded frame's pixels are red.
struct Case {
    const char *name;
    bool python;
    test::Environment env;
    std::vector<Cover> left_of_area;
    std::vector<Cover> right_of_area;
    size_t red_per_frame;
};

// Each recorded pixel is the area's own or, where the frame reached into the recording,
// the frame's full red; counts the red ones.
size_t red_pixels(const std::string &pixels)
{
    size_t red = 0;
    size_t others = 0;
    for (size_t i = 0; i < pixels.size(); i += 3) {
        const Rgb colour{static_cast<unsigned char>(pixels[i]),
                         static_cast<unsigned char>(pixels[i + 1]),
                         static_cast<unsigned char>(pixels[i + 2])};
        if (colour == frame_red)
            ++red;
        else if (!(colour == area_colour) && others++ == 0)
            ADD_FAILURE() << "recorded pixel " << i / 3 % (width * height) << " of frame "
                          << i / 3 / (width * height) << " is " << test::describe(colour);
    }
    EXPECT_EQ(others, 0u) << "recorded pixels that are neither the area's nor the frame's";
    return red;
}

TEST_F(Recording, HoldsExactlyTheAreaWithoutTheFrameWhileTheScreenShowsIt)
{
    const Cover none = Cover::none, part = Cover::part, full = Cover::full;
    const std::vector<Cover> scale_1_left{none, none, none, none, part, full, full, part, none};
    const std::vector<Cover> scale_1_right{none, part, full, full, part, none, none, none, none};
    const std::vector<Cover> scale_2_left{full, full, full, full, full, none, none, none, none};
    const std::vector<Cover> scale_2_right{none, full, full, full, full, full, full, none, none};
    const Case cases[] = {
        {"scale 1", false, {}, scale_1_left, scale_1_right, 0},
        {"scale 1, from Python", true, {}, scale_1_left, scale_1_right, 0},
        {"scale 2", false, {{"GDK_SCALE", "2"}}, scale_2_left, scale_2_right, 0},
        {"scale 2, from Python", true, {{"GDK_SCALE", "2"}}, scale_2_left, scale_2_right, 0},
        // The margin of 6 once advised for scale 2 leaves the recording's last column and
        // row red, as the right and bottom edges each lose a pixel to the halving.
        {"scale 2, the old margin of 6",
         false,
         {{"GDK_SCALE", "2"}, {"FRAME_MARGIN", "6"}},
         {none, full, full, full, full, full, full, none, none},
         {full, full, full, full, full, none, none, none, none},
         static_cast<size_t>(width + height - 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Window area = server->cover(left, top, width, height, area_colour);
        auto script_run =
            record(c.python ? python_script : shell_script,
                   {std::to_string(left) + "x" + std::to_string(top),
                    std::to_string(width) + "x" + std::to_string(height), dir + "/area.mkv",
                    std::to_string(recorded_frames), "-c:v", "ffv1"},
                   c.env);
        ASSERT_TRUE(
            test::eventually([] { return !(server->pixel(96, 440) == test::desktop); }, patience))
            << script_run->err();
        test::expect_cover(*server, "left of the area", 92, 440, 1, 0, c.left_of_area);
        test::expect_cover(*server, "right of the area", 742, 440, 1, 0, c.right_of_area);
        EXPECT_EQ(test::describe(server->pixel(left, 440)), test::describe(area_colour));

        const auto status = script_run->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value()) << "the recording did not end";
        EXPECT_EQ(test::exit_code(*status), 0) << script_run->err();
        XDestroyWindow(server->display(), area);
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
        // The next case looks for its frame where this one's was drawn.
        server->wait_for_pixel(96, 440, test::desktop, patience);

        const std::string pixels = decoded_pixels();
        ASSERT_EQ(pixels.size(), size_t{width} * height * 3u * recorded_frames);
        EXPECT_EQ(red_pixels(pixels), c.red_per_frame * recorded_frames);
    }
}

TEST_F(Recording, EndsTheFrameWhenTheRecordingFailsOrIsInterrupted)
{
    // Reaching past the screen's right edge, which x11grab refuses to capture.
    auto failed = record(shell_script, {"1500x200", "640x480", dir + "/area.mkv", "100s"});
    const auto failed_status = failed->wait_for_exit(patience);
    ASSERT_TRUE(failed_status.has_value()) << "a failed recording left the script running";
    EXPECT_EQ(test::exit_code(*failed_status), 1);
    EXPECT_NE(failed->err().find("record-area.sh: ffmpeg failed"), std::string::npos)
        << failed->err();
    EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));

    // SIGTERM runs the script's cleanup; SIGKILL leaves none, and only the pipe it held
    // ends the frame. The script's group holds the recorder, ended with it at the end.
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        auto interrupted = record(shell_script, {"100x200", "640x480", dir + "/area.mkv", "100s"},
                                  {}, test::Group::own);
        ASSERT_TRUE(server->wait_for_pixel(97, 440, frame_red, patience)) << interrupted->err();
        interrupted->send(sig);
        const auto interrupted_status = interrupted->wait_for_exit(patience);
        ASSERT_TRUE(interrupted_status.has_value()) << "the signal did not end the script";
        EXPECT_EQ(test::exit_code(*interrupted_status), sig == SIGTERM ? 128 + SIGTERM : -SIGKILL);
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
        EXPECT_TRUE(server->wait_for_pixel(97, 440, test::desktop, patience));
    }
}

} // namespace
