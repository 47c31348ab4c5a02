// A caller's pipe to or from the program: the test holds one end, the program the other as
// its standard input or output, put there by bash, which then execs the program.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"

namespace test
{

inline std::string bash()
{
    const std::string path = find_executable("bash");
    if (path.empty())
        throw std::runtime_error("bash is not installed");
    return path;
}

// Runs the program (the built one unless another is named) with a descriptor of the test's
// as its standard input ("<&") or output (">&"); the program keeps bash's process.
inline std::unique_ptr<Process> run_with_descriptor(int fd, const std::string &redirect,
                                                    const std::vector<std::string> &args,
                                                    const Environment &env,
                                                    const std::string &binary = {})
{
    const std::string n = std::to_string(fd);
    std::vector<std::string> argv{"bash", "-c",
                                  "exec \"$0\" \"$@\" " + redirect + n + " " + n + "<&-",
                                  binary.empty() ? program_path() : binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(bash(), argv, env, fd);
}

// A pipe whose ends the test closes as it goes; neither end reaches a child unless given.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    void close_read() { read_end = close_fd(read_end); }
    void close_write() { write_end = close_fd(write_end); }
    // Bytes in the pipe that nobody has read.
    int unread() const
    {
        int bytes = -1;
        ioctl(read_end >= 0 ? read_end : write_end, FIONREAD, &bytes);
        return bytes;
    }
    // Writes all of `text` to the write end, however the pipe takes it; whether it did.
    bool write_all(const std::string &text) const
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

private:
    static int close_fd(int fd)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
};

} // namespace test
