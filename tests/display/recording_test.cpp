// examples/record-area.sh as a recorder uses it: the recording holds exactly the area and
// none of the frame, while the screen shows the frame around the area; and the frame is
// gone once the script ends, however it ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "desktop.h"

namespace
{

using test::Cover;
using test::frame_red;
using test::milliseconds;
using test::patience;
using test::Rgb;

// What the area shows: a window of one colour covering exactly it, below the frame.
const Rgb area_colour{0, 160, 0};
// Also decides how long the frame stays up: the on-screen checks run while the script is still
// recording, so too few frames would end it before they finish.
const int recorded_frames = 45;

class Recording : public test::CompositedDesktop
{
protected:
    void SetUp() override
    {
        const char *path = std::getenv("AREAFRAME_RECORD_AREA");
        ASSERT_NE(path, nullptr) << "AREAFRAME_RECORD_AREA must name examples/record-area.sh";
        script = path;
        ffmpeg = test::find_executable("ffmpeg");
        ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed (scripts/test installs it)";
        // mkdtemp replaces the X's in place, so the template has to be a writable array, and dir
        // is taken from it only once the directory exists.
        char dir_template[] = "/tmp/areaframe-recording-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so both files go first. A test that never decodes
        // has no area.rgb, and the failing unlink is ignored.
        for (const char *file : {"/area.mkv", "/area.rgb"})
            unlink((dir + file).c_str());
        rmdir(dir.c_str());
        CompositedDesktop::TearDown();
    }

    // Returns while the script is still running, so that a test can look at the screen or send a
    // signal before waiting for the exit. Entries in env are applied last and win over the
    // server's environment and AREAFRAME.
    std::unique_ptr<test::Process> record(const std::vector<std::string> &args,
                                          const test::Environment &env = {})
    {
        std::vector<std::string> argv{"record-area.sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Environment full = server->environment();
        full["AREAFRAME"] = test::program_path();
        for (const auto &[name, value] : env)
            full[name] = value;
        return std::make_unique<test::Process>(script, argv, full);
    }

    // The recording's pixels, decoded to 8-bit RGB, frame after frame.
    std::string decoded_pixels()
    {
        // Passthrough writes each recorded frame once, neither repeated nor dropped, so the
        // output's size tells how many were recorded. -y lets a later case overwrite the previous
        // area.rgb.
        test::Process decode(ffmpeg, {"ffmpeg", "-nostdin", "-y", "-v", "error", "-i",
                                      dir + "/area.mkv", "-fps_mode", "passthrough", "-f",
                                      "rawvideo", "-pix_fmt", "rgb24", dir + "/area.rgb"});
        // EXPECT rather than ASSERT, which cannot be used in a function returning a value; after a
        // failure the caller's size check still stops the test.
        const auto status = decode.wait_for_exit(patience);
        EXPECT_TRUE(status && test::exit_code(*status) == 0) << decode.err();
        std::ifstream file(dir + "/area.rgb", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string script;
    std::string ffmpeg;
    std::string dir;
};

// The frame's pixels left of the area's left edge (x 100), from x 91 to 99, for each scale.
struct Case {
    const char *name;
    test::Environment env;
    std::vector<Cover> left_of_area;
};

TEST_F(Recording, HoldsExactlyTheAreaWithoutTheFrameWhileTheScreenShowsIt)
{
    const Cover none = Cover::none, part = Cover::part, full = Cover::full;
    // Index 0 is x 91. At scale 1 the stroke covers x 97 and 98 fully and 96 and 99 in part; at
    // scale 2 it fills x 93 to 98 and leaves 99 clear.
    const Case cases[] = {
        {"scale 1", {}, {none, none, none, none, none, part, full, full, part}},
        {"scale 2",
         {{"GDK_SCALE", "2"}, {"FRAME_MARGIN", "6"}},
         {none, none, full, full, full, full, full, full, none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Window area = server->cover(100, 200, 640, 480, area_colour);
        // ffv1 is lossless, which lets the recorded pixels be compared for exact equality.
        auto script_run = record({"100x200", "640x480", dir + "/area.mkv",
                                  std::to_string(recorded_frames), "-c:v", "ffv1"},
                                 c.env);
        // x 98 is fully covered at both scales, so one probe serves both cases; y 440 is the
        // middle of the area's height.
        ASSERT_TRUE(
            test::eventually([] { return !(server->pixel(98, 440) == test::desktop); }, patience))
            << script_run->err();
        test::expect_cover(*server, "left of the area", 91, 440, 1, 0, c.left_of_area);
        EXPECT_EQ(test::describe(server->pixel(100, 440)), test::describe(area_colour));

        const auto status = script_run->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value()) << "the recording did not end";
        EXPECT_EQ(test::exit_code(*status), 0) << script_run->err();
        XDestroyWindow(server->display(), area);
        // Waits for the frame and the covering window to go, or the next case could take a
        // leftover frame for its own.
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));

        const std::string pixels = decoded_pixels();
        // 640 x 480 x 3 x 45 is 41,472,000 bytes. Stopping here on any other size also keeps the i
        // + 2 below within the string.
        ASSERT_EQ(pixels.size(), 640u * 480u * 3u * recorded_frames);
        size_t others = 0;
        for (size_t i = 0; i < pixels.size(); i += 3) {
            const Rgb colour{static_cast<unsigned char>(pixels[i]),
                             static_cast<unsigned char>(pixels[i + 1]),
                             static_cast<unsigned char>(pixels[i + 2])};
            // others++ runs only on a mismatch, so all are counted but just the first is reported.
            // For i = 921,603 the pixel index is 307,201, which is pixel 1 of frame 1, both
            // counted from 0.
            if (!(colour == area_colour) && others++ == 0)
                ADD_FAILURE() << "recorded pixel " << i / 3 % (640 * 480) << " of frame "
                              << i / 3 / (640 * 480) << " is " << test::describe(colour);
        }
        EXPECT_EQ(others, 0u) << "recorded pixels that are not the area's own";
    }
}

TEST_F(Recording, EndsTheFrameWhenTheRecordingFailsOrIsInterrupted)
{
    // Reaching past the screen's right edge, which x11grab refuses to capture.
    auto failed = record({"1500x200", "640x480", dir + "/area.mkv", "100s"});
    const auto failed_status = failed->wait_for_exit(patience);
    ASSERT_TRUE(failed_status.has_value()) << "a failed recording left the script running";
    EXPECT_EQ(test::exit_code(*failed_status), 1);
    // The message ties the exit code 1 to ffmpeg's failure rather than to some other early exit.
    EXPECT_NE(failed->err().find("record-area.sh: ffmpeg failed"), std::string::npos)
        << failed->err();
    EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));

    auto interrupted = record({"100x200", "640x480", dir + "/area.mkv", "100s"});
    // The signal must arrive with the frame already up, or its disappearance would prove nothing.
    ASSERT_TRUE(server->wait_for_pixel(97, 440, frame_red, patience)) << interrupted->err();
    interrupted->send(SIGTERM);
    const auto interrupted_status = interrupted->wait_for_exit(patience);
    ASSERT_TRUE(interrupted_status.has_value()) << "SIGTERM did not end the script";
    // The shell convention for death by a signal: 128 + 15 = 143.
    EXPECT_EQ(test::exit_code(*interrupted_status), 128 + SIGTERM);
    EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    EXPECT_TRUE(server->wait_for_pixel(97, 440, test::desktop, patience));
}

} // namespace
