// Child processes for the tests, and the pipes the tests hand them.
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace test
{
namespace
{

std::string make_temp_file(const char *tag)
{
    std::string path = std::string("/tmp/areaframe-test-") + tag + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    return path;
}

std::vector<std::string> child_environment(const Environment &changes)
{
    std::vector<std::string> result;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        if (changes.count(name) == 0)
            result.push_back(variable);
    }
    for (const auto &[name, value] : changes)
        if (value)
            result.push_back(name + "=" + *value);
    return result;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (auto &text : strings)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A descriptor of the child set up otherwise than usual: opened on `path`, or closed where
// that is empty.
struct Stream {
    int fd;
    const char *path;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char *path, char **argv, char **envp, int out_fd, int err_fd,
                             int inherited_fd, Group group, const std::vector<Stream> &streams)
{
    if (group == Group::own)
        setpgid(0, 0);
    // A shell's background job starts with SIGINT and SIGQUIT ignored; the program under
    // test must see every signal with its default action, as a normal process would.
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a crashed test
    const struct rlimit no_core {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &no_core); // SIGQUIT's default action would write one
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const Stream &stream : streams) {
        close(stream.fd);
        if (stream.path[0] == '\0')
            continue;
        // The lowest free descriptor may be the one wanted, or another to move it from.
        const int opened = open(stream.path, O_RDWR);
        if (opened >= 0 && opened != stream.fd) {
            dup2(opened, stream.fd);
            close(opened);
        }
    }
    if (inherited_fd >= 0)
        fcntl(inherited_fd, F_SETFD, 0);
    execve(path, argv, envp);
    _exit(127);
}

} // namespace

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

Process::Process(const std::string &path, const std::vector<std::string> &argv,
                 const Environment &env, int inherited_fd, Group group, const Streams &streams)
    : group_(group), out_path_(make_temp_file("out")), err_path_(make_temp_file("err"))
{
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = child_environment(env);
    std::vector<char *> arg_pointers = pointers(args);
    std::vector<char *> env_pointers = pointers(environment);
    std::vector<Stream> stream_list;
    for (const auto &[fd, file] : streams)
        stream_list.push_back({fd, file.c_str()});
    const int out_fd = open(out_path_.c_str(), O_WRONLY | O_CLOEXEC);
    const int err_fd = open(err_path_.c_str(), O_WRONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0)
        exec_child(path.c_str(), arg_pointers.data(), env_pointers.data(), out_fd, err_fd,
                   inherited_fd, group, stream_list);
    if (pid_ > 0 && group == Group::own)
        setpgid(pid_, pid_); // as the child does, so that the group exists before exec
    close(out_fd);
    close(err_fd);
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

Process::~Process()
{
    if (group_ == Group::own && pid_ > 0) {
        // Asked first, so that a session bus can take down what it activated. The leader
        // is not reaped before the end (see wait_for_exit), so its number still names this
        // group and no process of another test that took the number since.
        kill(-pid_, SIGTERM);
        wait_for_exit(milliseconds(5000));
        kill(-pid_, SIGKILL);
    }
    if (pid_ > 0) {
        if (running()) {
            kill(pid_, SIGKILL);
            wait_for_exit(milliseconds(5000));
        }
        waitpid(pid_, nullptr, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

std::string Process::out() const
{
    return read_file(out_path_);
}

std::string Process::err() const
{
    return read_file(err_path_);
}

// The child's end is seen without reaping it: until the destructor reaps it, its process
// number cannot be given to another process, which a later signal would then hit.
std::optional<int> Process::wait_for_exit(milliseconds limit)
{
    eventually(
        [this] {
            siginfo_t info{};
            if (!status_ &&
                waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                // As waitpid would have put it: the exit code, or the signal that ended it.
                status_ = info.si_code == CLD_EXITED
                              ? info.si_status << 8
                              : info.si_status | (info.si_code == CLD_DUMPED ? 0x80 : 0);
            }
            return status_.has_value();
        },
        limit);
    return status_;
}

bool Process::running()
{
    return !wait_for_exit(milliseconds(0)).has_value();
}

bool Process::wait_for_err(const std::string &text, milliseconds limit)
{
    return eventually([&] { return err().find(text) != std::string::npos; }, limit);
}

bool Process::wait_for_out(const std::string &lines, milliseconds limit) const
{
    eventually([&] { return out().size() >= lines.size(); }, limit);
    return out() == lines;
}

void Process::send(int signal_number)
{
    if (running())
        kill(pid_, signal_number);
}

namespace
{

// Calls `visit` with the /proc directory of each of a process's threads.
template <typename Visit> void for_each_task(pid_t pid, Visit visit)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *directory = opendir(tasks.c_str());
    if (directory == nullptr)
        return;
    while (const dirent *entry = readdir(directory))
        if (entry->d_name[0] != '.')
            visit(tasks + "/" + entry->d_name);
    closedir(directory);
}

} // namespace

bool Process::wait_until_quiet(milliseconds quiet, milliseconds limit) const
{
    auto last = usage().voluntary_switches;
    auto changed = std::chrono::steady_clock::now();
    return eventually(
        [&] {
            const auto now = usage().voluntary_switches;
            if (now != last) {
                last = now;
                changed = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - changed >= quiet;
        },
        limit);
}

long long Process::cpu_ns() const
{
    long long total = 0;
    for_each_task(pid_, [&](const std::string &task) {
        std::istringstream fields(read_file(task + "/schedstat"));
        long long on_cpu = 0;
        if (fields >> on_cpu)
            total += on_cpu;
    });
    return total;
}

Process::Usage Process::usage() const
{
    Usage total{0, 0};
    for_each_task(pid_, [&](const std::string &task) {
        // The fields after the parenthesised command: utime and stime are the 12th and 13th.
        const std::string stat = read_file(task + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 1; i <= 13 && fields >> field; ++i)
            if (i >= 12)
                total.ticks += std::stol(field);
        const std::string status = read_file(task + "/status");
        const std::string key = "voluntary_ctxt_switches:";
        const auto at = status.find("\n" + key);
        if (at != std::string::npos)
            total.voluntary_switches += std::stol(status.substr(at + key.size() + 1));
    });
    return total;
}

long Process::peak_rss_kib() const
{
    return status_kib("VmHWM:");
}

long Process::rss_kib() const
{
    return status_kib("VmRSS:");
}

long Process::status_kib(const std::string &key) const
{
    const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
    const auto at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

int exit_code(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return -WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

std::string program_path()
{
    const char *path = std::getenv("AREAFRAME");
    if (path == nullptr)
        throw std::runtime_error("AREAFRAME must name the built program");
    return path;
}

std::string find_executable(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream directories(path ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

Pipe::Pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    read_end = ends[0];
    write_end = ends[1];
}

Pipe::~Pipe()
{
    close_read();
    close_write();
}

void Pipe::close_read()
{
    if (read_end >= 0)
        close(read_end);
    read_end = -1;
}

void Pipe::close_write()
{
    if (write_end >= 0)
        close(write_end);
    write_end = -1;
}

int Pipe::unread() const
{
    int bytes = -1;
    ioctl(read_end >= 0 ? read_end : write_end, FIONREAD, &bytes);
    return bytes;
}

bool Pipe::write_all(const std::string &text) const
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(write_end, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string bash()
{
    const std::string path = find_executable("bash");
    if (path.empty())
        throw std::runtime_error("bash is not installed");
    return path;
}

std::unique_ptr<Process> run_with_descriptor(int fd, const std::string &redirect,
                                             const std::vector<std::string> &args,
                                             const Environment &env, const std::string &program)
{
    const std::string n = std::to_string(fd);
    std::vector<std::string> argv{"bash", "-c",
                                  "exec \"$0\" \"$@\" " + redirect + n + " " + n + "<&-",
                                  program.empty() ? program_path() : program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(bash(), argv, env, fd);
}

std::unique_ptr<Process> run_with_descriptors(const std::vector<std::pair<int, std::string>> &fds,
                                              const std::vector<std::string> &args,
                                              const Environment &env, const std::string &program,
                                              const std::vector<std::string> &launcher)
{
    std::string command = "exec";
    for (const std::string &word : launcher)
        command += " '" + word + "'";
    command += " \"$0\" \"$@\"";
    for (const auto &[fd, redirect] : fds)
        command += " " + redirect + std::to_string(fd);
    for (const auto &[fd, redirect] : fds)
        command += " " + std::to_string(fd) + "<&-";
    std::vector<std::string> argv{"bash", "-c", command,
                                  program.empty() ? program_path() : program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child inherits only one descriptor of its own accord; the others are let through
    // for as long as it takes to start it.
    for (size_t i = 1; i < fds.size(); ++i)
        fcntl(fds[i].first, F_SETFD, 0);
    auto process = std::make_unique<Process>(bash(), argv, env, fds.at(0).first);
    for (size_t i = 1; i < fds.size(); ++i)
        fcntl(fds[i].first, F_SETFD, FD_CLOEXEC);
    return process;
}

} // namespace test
