// areaframe: marks an area of the screen with a red frame until it is ended.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "caller_channel.h"
#include "command_line.h"
#include "messages.h"
#include "quit_wait.h"
#include "rect_overlay.h"
#include "stream_write.h"

namespace
{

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
// output on a full disk, or a pipe nobody reads) is reported, so that the caller does not
// take it as shown.
[[noreturn]] void print_usage()
{
    const std::string name = program_name;
    const std::string usage = "Usage: " + name +
                              " -p <left>x<top> -s <width>x<height> [-c <rrggbb>] [-w] [-n]\n"
                              "       " +
                              name +
                              " -f [-p <left>x<top> -s <width>x<height>] [-c <rrggbb>] [-w] [-n]\n";
    size_t done = 0;
    while (done < usage.size()) {
        const ssize_t written =
            write_without_sigpipe(STDOUT_FILENO, usage.data() + done, usage.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            say("cannot write the usage line: %s", std::strerror(written < 0 ? errno : EIO));
            std::exit(1);
        }
        done += static_cast<size_t>(written);
    }
    std::exit(0);
}

// The options passed over, in getopt's words.
void say_complaints(const std::vector<OptionComplaint> &complaints)
{
    for (const OptionComplaint &complaint : complaints) {
        if (complaint.kind == OptionComplaint::Kind::missing_value)
            say("option requires an argument -- '%c'", complaint.option);
        else
            say("invalid option -- '%c'", complaint.option);
    }
}

// What to do, or the end of the run when the command line says so.
CommandLine run_from_command_line(int argc, char **argv)
{
    CommandLine line = read_command_line(argc, argv);
    say_complaints(line.complaints);
    switch (line.outcome) {
    case CommandLine::Outcome::usage:
        print_usage();
    case CommandLine::Outcome::bad_position:
        say("failed reading position from %s", line.rejected);
        std::exit(255);
    case CommandLine::Outcome::bad_size:
        say("failed reading size from %s", line.rejected);
        std::exit(255);
    case CommandLine::Outcome::bad_colour:
        say("failed reading colour from %s", line.rejected);
        std::exit(255);
    case CommandLine::Outcome::missing_options:
        say("position and size are required arguments");
        std::exit(255);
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
    CallerChannel caller(line.tell_states, line.end_with_input, line.follow_input);
    // Opening the display may block for as long as it does not answer; -w must still end
    // the run then.
    caller.watch_input_while_starting();
    // Shows the frame; returns only once the overlay's main loop has ended, with the frame
    // off the screen.
    const FrameRequest request{line.area, line.position, line.colour, frame_width};
    RectOverlay *overlay = new RectOverlay(request, caller);
    // Standard input ended under -w: the caller is done with the frame, or gone.
    if (caller.input_ended()) {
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
