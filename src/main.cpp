// areaframe: marks an area of the screen with a red frame until it is ended.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "caller_signals.h"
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

// A starter may leave standard input, output or error closed; the next file opened, the
// display connection above all, would then take its number and messages written to
// standard error would go into the X protocol stream. Each open of /dev/null takes the
// lowest free descriptor, so opening it until that is above 2 fills exactly the gaps.
void fill_closed_standard_descriptors()
{
    for (;;) {
        const int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        if (fd > STDERR_FILENO) {
            close(fd);
            return;
        }
    }
}

// Prints the usage line and ends the run; a line that could not be written (standard
// output on a full disk, say) is reported, so that the caller does not take it as shown.
[[noreturn]] void print_usage()
{
    const int printed =
        std::printf("Usage: %s -p <left>x<top> -s <width>x<height> [-w] [-n]\n", program_name);
    // errno is that of whichever call failed.
    if (printed < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write the usage line: %s\n", program_name,
                     std::strerror(errno));
        std::exit(1);
    }
    std::exit(0);
}

[[noreturn]] void fail_with(const char *format, const char *argument = nullptr)
{
    std::fprintf(stderr, format, program_name, argument);
    std::exit(255);
}

// What to do, or the end of the run when the command line says so.
CommandLine run_from_command_line(int argc, char **argv)
{
    const CommandLine line = read_command_line(argc, argv);
    switch (line.outcome) {
    case CommandLine::Outcome::usage:
        print_usage();
    case CommandLine::Outcome::bad_position:
        fail_with("%s: failed reading position from %s\n", line.rejected);
    case CommandLine::Outcome::bad_size:
        fail_with("%s: failed reading size from %s\n", line.rejected);
    case CommandLine::Outcome::missing_options:
        fail_with("%s: position and size are required arguments\n");
    case CommandLine::Outcome::run:
        break;
    }
    return line;
}

} // namespace

extern "C" void on_quit_signal(int)
{
    quit_requested.store(true);
}

int main(int argc, char **argv)
{
    fill_closed_standard_descriptors();
    std::string name_storage;
    program_name = name_from_argv0(argc > 0 ? argv[0] : nullptr, name_storage);

    const CommandLine line = run_from_command_line(argc, argv);
    CallerSignals callers(line.tell_states, line.end_with_input);
    // Shows the frame; returns only once the overlay's main loop has ended, with the frame
    // off the screen.
    RectOverlay *overlay = new RectOverlay(line.area, frame_color, frame_width, callers);
    // Standard input ended under -w: the caller is done with the frame, or gone.
    if (callers.input_ended()) {
        delete overlay;
        return 0;
    }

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
