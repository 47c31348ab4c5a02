// Linked into a test build of the program in place of nothing: the program itself never
// ends its main loop, so this lets a test end it with SIGUSR1 and watch what follows.
// It wraps GLib's g_main_loop_run, which the program's own code calls from this executable.
#include <dlfcn.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <csignal>

namespace
{

int wake_pipe[2] = {-1, -1};

void on_end_loop_signal(int)
{
    const char byte = 0;
    if (write(wake_pipe[1], &byte, 1) < 0) {
        // Nothing to be done inside a signal handler; the test sees the loop go on.
    }
}

gboolean end_loop(gint, GIOCondition, gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

extern "C" void g_main_loop_run(GMainLoop *loop)
{
    using Run = void (*)(GMainLoop *);
    static const auto real_run = reinterpret_cast<Run>(dlsym(RTLD_NEXT, "g_main_loop_run"));
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        std::signal(SIGUSR1, on_end_loop_signal);
        g_unix_fd_add(wake_pipe[0], G_IO_IN, end_loop, loop);
    }
    real_run(loop);
}
