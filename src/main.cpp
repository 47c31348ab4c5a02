// areaframe: marks an area of the screen with a red frame until it is ended.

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

namespace
{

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

// The area to frame, or the end of the run when the command line says so.
Rect area_from_command_line(int argc, char **argv)
{
    const CommandLine line = read_command_line(argc, argv);
    switch (line.outcome) {
    case CommandLine::Outcome::usage:
        std::printf("Usage: %s -p <left>x<top> -s <width>x<height>\n", program_name);
        std::exit(0);
    case CommandLine::Outcome::bad_position:
        fail_with("%s: failed reading position from %s\n", line.rejected);
    case CommandLine::Outcome::bad_size:
        fail_with("%s: failed reading size from %s\n", line.rejected);
    case CommandLine::Outcome::missing_options:
        fail_with("%s: position and size are required arguments\n");
    case CommandLine::Outcome::run:
        break;
    }
    return line.area;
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

    const Rect area = area_from_command_line(argc, argv);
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
