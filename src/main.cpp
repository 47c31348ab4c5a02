// areaframe: marks an area of the screen with a red frame until it is ended.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "command_line.h"
#include "quit_wait.h"
#include "rect_overlay.h"

const char *program_name = "areaframe";

namespace {

constexpr Rgba frame_color{0.8, 0.0, 0.0, 1.0};
constexpr double frame_width = 3.0;

// The signal handler may only store into this flag, so it must never need a lock.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> quit_requested{false};
std::mutex quit_mutex;
std::condition_variable quit_cond;

[[noreturn]] void fail_with(const char *format, const char *argument = nullptr)
{
    std::fprintf(stderr, format, program_name, argument);
    std::exit(255);
}

Rect read_command_line(int argc, char **argv)
{
    Rect area{};
    bool position_given = false;
    bool size_given = false;
    int option;
    while ((option = getopt(argc, argv, "p:s:h")) != -1) {
        switch (option) {
        case 'p':
            if (!read_pair(optarg, area.left, area.top))
                fail_with("%s: failed reading position from %s\n", optarg);
            position_given = true;
            break;
        case 's': {
            int32_t width = 0;
            int32_t height = 0;
            if (!read_pair(optarg, width, height))
                fail_with("%s: failed reading size from %s\n", optarg);
            area.width = static_cast<uint32_t>(width);
            area.height = static_cast<uint32_t>(height);
            size_given = true;
            break;
        }
        case 'h':
            std::printf("Usage: %s -p <left>x<top> -s <width>x<height>\n", program_name);
            std::exit(0);
        default:
            // getopt has already said what was wrong; the option is passed over.
            break;
        }
    }
    if (!size_given || !position_given)
        fail_with("%s: position and size are required arguments\n");
    return area;
}

} // namespace

extern "C" void on_quit_signal(int)
{
    quit_requested.store(true);
}

int main(int argc, char **argv)
{
    std::string name_storage;
    program_name = name_from_argv0(argc > 0 ? argv[0] : nullptr, name_storage);

    const Rect area = read_command_line(argc, argv);
    // Shows the frame; returns only once the overlay's main loop has ended.
    RectOverlay *overlay = new RectOverlay(area, frame_color, frame_width);

    std::signal(SIGQUIT, on_quit_signal);
    std::unique_lock<std::mutex> lock(quit_mutex);
    wait_for_request(
        quit_requested, [] { return std::chrono::system_clock::now(); },
        [&lock](std::chrono::system_clock::time_point deadline) {
            quit_cond.wait_until(lock, deadline);
        });
    delete overlay;
    lock.unlock();
    return 0;
}
