// A caller of the program's X11 module of the tests' own, for a frame that moves while it
// is shown, as a later caller of the program will move it: it shows the frame for each
// area read from standard input, one a line ("LEFT TOP WIDTH HEIGHT"), on the monitor that
// holds the area's centre, with the program's colour and width, and writes "shown" each
// time the server has taken the paint of every band. The module is named by its path.
//   x11-mover MODULE
#include <dlfcn.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "frame_surface.h"
#include "geometry.h"

namespace
{

class Mover final : public DisplayEvents
{
public:
    void monitors_changed() override {}
    void frame_shown() override
    {
        std::printf("shown\n");
        std::fflush(stdout);
    }
    void report(const Problem &problem) override { std::fprintf(stderr, "%s\n", problem.message); }

    // Shows the frame for the area a line names; false where the line names none.
    bool move_to(const std::string &line)
    {
        std::istringstream values(line);
        Rect area{};
        if (!(values >> area.left >> area.top >> area.width >> area.height))
            return false;
        for (const Monitor &monitor : surface->monitors()) {
            if (monitor_holds(monitor.geometry, monitor.area_units, area_centre(area))) {
                surface->show({area, {0.8, 0.0, 0.0, 1.0}, 3}, monitor);
                return true;
            }
        }
        std::fprintf(stderr, "no monitor holds the area\n");
        return true;
    }

    FrameSurface *surface = nullptr;
    std::string pending;
};

gboolean read_areas(gint fd, GIOCondition, gpointer data)
{
    auto *mover = static_cast<Mover *>(data);
    char bytes[256];
    const ssize_t count = read(fd, bytes, sizeof bytes);
    if (count <= 0)
        std::_Exit(0);
    mover->pending.append(bytes, static_cast<size_t>(count));
    for (size_t end = mover->pending.find('\n'); end != std::string::npos;
         end = mover->pending.find('\n')) {
        const std::string line = mover->pending.substr(0, end);
        mover->pending.erase(0, end + 1);
        if (!mover->move_to(line))
            std::fprintf(stderr, "not an area: %s\n", line.c_str());
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return 1;
    using Open = FrameSurface *(*)(const char *, DisplayEvents *);
    const auto open = reinterpret_cast<Open>(dlsym(module, "areaframe_open_x11"));
    Mover mover;
    mover.surface = open == nullptr ? nullptr : open("x11-mover", &mover);
    if (mover.surface == nullptr)
        return 1;
    g_unix_fd_add(STDIN_FILENO, G_IO_IN, read_areas, &mover);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
