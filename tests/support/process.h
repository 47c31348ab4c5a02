// Child processes for the tests: started with default signal dispositions, their output
// kept in files, and killed when the test is done with them.
#pragma once

#include <sys/types.h>

#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test
{

using std::chrono::milliseconds;

// Environment changes for a child: a value sets the variable, no value removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Whether a child shares the test's process group or leads one of its own, which then
// holds whatever it starts in turn (a session bus and the services it activates).
enum class Group { shared, own };

// Standard descriptors of a child set up otherwise than usual (standard input reading
// /dev/null, standard output and error kept in files): each named descriptor is opened on
// the given file for reading and writing, or left closed where the path is empty.
using Streams = std::map<int, std::string>;

class Process
{
public:
    // Runs `path` with exactly `argv` (which may be empty) and the test's environment
    // changed by `env`. `inherited_fd`, if not -1, stays open in the child. Descriptors
    // named in `streams` replace the usual ones; out() and err() then read empty for them.
    Process(const std::string &path, const std::vector<std::string> &argv,
            const Environment &env = {}, int inherited_fd = -1, Group group = Group::shared,
            const Streams &streams = {});
    // Ends the process; a group of its own is ended with everything still in it.
    ~Process();

    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;

    // The wait status once the process has ended, or nothing if it still runs after `limit`.
    std::optional<int> wait_for_exit(milliseconds limit);
    bool running();
    // Waits until standard error contains `text`.
    bool wait_for_err(const std::string &text, milliseconds limit);
    // Waits until standard output holds as many bytes as `lines`; whether it is exactly
    // those.
    bool wait_for_out(const std::string &lines, milliseconds limit) const;
    void send(int signal_number);

    // CPU time (clock ticks) and voluntary context switches so far, over all threads.
    struct Usage {
        long ticks;
        long voluntary_switches;
    };
    Usage usage() const;
    // Waits until the process has gone quiet: no voluntary context switch for `quiet`.
    bool wait_until_quiet(milliseconds quiet, milliseconds limit) const;

    // CPU time so far over all threads, in nanoseconds, as the scheduler counts it.
    long long cpu_ns() const;
    // The peak resident set size so far (VmHWM), in KiB.
    long peak_rss_kib() const;
    // The resident set size now (VmRSS), in KiB.
    long rss_kib() const;

private:
    // A field of /proc/PID/status given in KiB, or -1.
    long status_kib(const std::string &key) const;

    pid_t pid_ = -1;
    Group group_ = Group::shared;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
};

// Polls `condition` every few milliseconds until it holds or `limit` has passed.
template <typename Condition> bool eventually(Condition condition, milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        struct timespec pause {
            0, 5'000'000
        };
        nanosleep(&pause, nullptr);
    }
}

// A pipe whose ends the test closes as it goes; neither end reaches a child unless given.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    void close_read();
    void close_write();
    // Bytes in the pipe that nobody has read.
    int unread() const;
    // Writes all of `text` to the write end, however the pipe takes it; whether it did.
    bool write_all(const std::string &text) const;
};

// Runs a program (the built one unless another is named) with a descriptor of the test's as
// its standard input ("<&"), output (">&") or error ("2>&"): bash puts it there and execs
// the program, which keeps bash's process.
std::unique_ptr<Process> run_with_descriptor(int fd, const std::string &redirect,
                                             const std::vector<std::string> &args,
                                             const Environment &env,
                                             const std::string &program = {});

// As run_with_descriptor, with several descriptors of the test's at once, each with its
// redirection, e.g. {{pipe.read_end, "<&"}, {terminal, "2>&"}}. A `launcher` (such as
// {"setpriv", "--reuid=nobody", ...}) execs the program in turn.
std::unique_ptr<Process> run_with_descriptors(const std::vector<std::pair<int, std::string>> &fds,
                                              const std::vector<std::string> &args,
                                              const Environment &env,
                                              const std::string &program = {},
                                              const std::vector<std::string> &launcher = {});

// Exit code of a normal exit, or -signal for a process ended by a signal.
int exit_code(int wait_status);

// The built program, as the test runner was told.
std::string program_path();

// The whole of a file, or an empty string if it cannot be read.
std::string read_file(const std::string &path);

// Finds an executable on PATH, or returns an empty string.
std::string find_executable(const std::string &name);

// bash's path; an exception where it is not installed.
std::string bash();

} // namespace test
