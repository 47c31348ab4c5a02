// The program under valgrind's memcheck while the screen changes around its frame: the
// root's properties changing as any client and window manager change them, windows
// mapped over the frame, and enlightenment restacking its windows. None of it may lead
// the program into a read of memory never set, or any other memory error.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/desktop.h"

namespace
{

using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::Rgb;

// The program starts many times slower under memcheck.
constexpr milliseconds memcheck_patience(180000);

// The program run by memcheck on a server, its report kept in a file of its own.
class UnderMemcheck
{
public:
    UnderMemcheck(const test::XServer &server, const std::vector<std::string> &args)
    {
        char log_template[] = "/tmp/areaframe-memcheck-XXXXXX";
        const int fd = mkstemp(log_template);
        if (fd >= 0)
            close(fd);
        log_ = log_template;
        std::vector<std::string> argv{"valgrind", "--tool=memcheck", "--num-callers=40",
                                      "--log-file=" + log_, test::program_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        program_ = std::make_unique<test::Process>(test::find_executable("valgrind"), argv,
                                                   server.environment());
    }
    ~UnderMemcheck() { unlink(log_.c_str()); }

    UnderMemcheck(const UnderMemcheck &) = delete;
    UnderMemcheck &operator=(const UnderMemcheck &) = delete;

    test::Process &program() { return *program_; }

    // Ends the program as a caller does, and gives memcheck's report on it: empty where it
    // found no error, otherwise the whole report.
    std::string errors_at_end()
    {
        program_->send(SIGTERM);
        if (!program_->wait_for_exit(memcheck_patience))
            return "the program did not end on SIGTERM";
        const std::string report = test::read_file(log_);
        return report.find("ERROR SUMMARY: 0 errors") != std::string::npos ? "" : report;
    }

private:
    std::string log_;
    std::unique_ptr<test::Process> program_;
};

// Memcheck cannot run a program built with the address sanitizer, which watches its memory
// itself in that build.
bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

class Memcheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (sanitized_build())
            GTEST_SKIP() << "memcheck cannot run a sanitized build";
        // scripts/test installs it, so that CI never passes these by skipping.
        if (test::find_executable("valgrind").empty()) {
            if (std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
                FAIL() << "valgrind is not installed";
            GTEST_SKIP() << "valgrind is not installed (scripts/test installs it)";
        }
        server = test::XServer::xvfb(1920, 1080);
    }

    // Waits until the sides of the frame around 100x200 640x480 are red.
    bool frame_shows() const
    {
        return test::eventually(
            [&] {
                for (const auto &[x, y] : {std::pair{101, 440}, {738, 440}, {420, 201}, {420, 678}})
                    if (!(server->pixel(x, y) == frame_red))
                        return false;
                return true;
            },
            memcheck_patience);
    }

    std::unique_ptr<test::XServer> server;
};

void set_root_property(Display *display, const char *name, Atom type, int format, const void *data,
                       int count)
{
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), type,
                    format, PropModeReplace, static_cast<const unsigned char *>(data), count);
    XSync(display, False);
}

TEST_F(Memcheck, RootPropertiesAndWindowsMappedOverTheFrame)
{
    server->paint_root(desktop);
    UnderMemcheck run(*server, {"-n", "-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(run.program().wait_for_out("shown\n", memcheck_patience)) << run.program().err();
    Display *display = server->display();
    // Any property, as `xprop -root -f _P 8s -set _P x` sets one, and the window manager's
    // stacking list, as one publishes it.
    set_root_property(display, "_P", XA_STRING, 8, "x", 1);
    const long stacking[] = {static_cast<long>(DefaultRootWindow(display))};
    set_root_property(display, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, 32, stacking, 1);
    // An application's window mapped over the frame, which rises above it again.
    const Rgb green{0, 160, 0};
    server->open_window(green);
    ASSERT_TRUE(server->wait_for_pixel(420, 440, green, memcheck_patience));
    EXPECT_TRUE(frame_shows()) << "the frame stayed below the window";
    ASSERT_TRUE(run.program().wait_until_quiet(milliseconds(500), memcheck_patience));
    const std::string errors = run.errors_at_end();
    EXPECT_TRUE(errors.empty()) << errors;
}

TEST_F(Memcheck, EnlightenmentRestackingItsWindows)
{
    std::string why;
    const auto manager = test::WindowManager::start(*server, "enlightenment", why);
    if (!manager && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
        FAIL() << why;
    if (!manager)
        GTEST_SKIP() << why;
    UnderMemcheck run(*server, {"-n", "-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(run.program().wait_for_out("shown\n", memcheck_patience)) << run.program().err();
    ASSERT_TRUE(frame_shows()) << run.program().err();
    // Each window it maps changes its stacking list, and its compositor's order, which the
    // frame follows to stay above.
    for (const Rgb &colour : {Rgb{0, 160, 0}, Rgb{0, 0, 160}}) {
        SCOPED_TRACE(describe(colour) + " window");
        server->open_window(colour);
        ASSERT_TRUE(server->wait_for_pixel(420, 440, colour, memcheck_patience));
        EXPECT_TRUE(frame_shows()) << "the frame stayed below the window";
    }
    ASSERT_TRUE(run.program().wait_until_quiet(milliseconds(500), memcheck_patience));
    const std::string errors = run.errors_at_end();
    EXPECT_TRUE(errors.empty()) << errors;
}

} // namespace
