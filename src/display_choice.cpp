// Which way onto the screen the frame takes, and the loading of the X11 module for it.
#include "display_choice.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend_names.h"
#include "messages.h"
#include "shell/shell_bus.h"
#include "shell/shell_fallback.h"
#include "wayland/wayland_display.h"
#include "x11/x11_display.h"

namespace
{

// How long the session bus and the GNOME Shell extension may take, all told, to say at the
// start whether the extension draws the frame; past it the frame goes through Xwayland.
constexpr std::chrono::milliseconds shell_patience(2000);

const char x11_module_name[] = "areaframe-x11.so";

// The directory of the running program, with its trailing slash; empty if unknown.
std::string program_directory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || path[0] != '/')
        return {};
    const std::string whole(path, static_cast<size_t>(length));
    return whole.substr(0, whole.rfind('/') + 1);
}

// Where the X11 module may be: beside the program in a build tree, else where it is
// installed. Always full paths, so that the dynamic loader's search path (and a current
// directory it may name) never decides which code runs.
std::vector<std::string> x11_module_paths()
{
    std::vector<std::string> paths;
    const std::string beside = program_directory();
    if (!beside.empty())
        paths.push_back(beside + x11_module_name);
    paths.emplace_back(AREAFRAME_X11_MODULE);
    return paths;
}

// Loads the X11 module, or ends the run: without it the installation is broken.
void *load_x11_module()
{
    const std::vector<std::string> paths = x11_module_paths();
    for (const std::string &path : paths) {
        if (access(path.c_str(), R_OK) != 0)
            continue;
        if (void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        say("error: cannot load the X11 module: %s", dlerror());
        std::exit(1);
    }
    std::string places = paths.front();
    for (size_t i = 1; i < paths.size(); ++i)
        places += " or " + paths[i];
    say("error: no X11 module at %s", places.c_str());
    std::exit(1);
}

std::unique_ptr<FrameSurface> open_x11(DisplayEvents &events)
{
    // Only X11 is usable here: a GDK_BACKEND of the user's own that names nothing else
    // usable would otherwise keep GDK from opening any display.
    const char *requested = g_getenv("GDK_BACKEND");
    if (requested != nullptr && !names_usable_backend(requested, "x11"))
        g_unsetenv("GDK_BACKEND");
    void *module = load_x11_module();
    // The module stays loaded for the rest of the run: GDK cannot be unloaded.
    using Open = decltype(&areaframe_open_x11);
    const auto open = reinterpret_cast<Open>(dlsym(module, "areaframe_open_x11"));
    if (open == nullptr) {
        say("error: cannot load the X11 module: %s", dlerror());
        std::exit(1);
    }
    return std::unique_ptr<FrameSurface>(open(program_name, &events));
}

// A Wayland session is one that says so: libwayland would otherwise fall back to a
// wayland-0 in the runtime directory, which may be another session's compositor (on
// another seat or VT, or a nested one) while the user looks at an X screen.
bool in_wayland_session()
{
    const char *display = g_getenv("WAYLAND_DISPLAY");
    const char *socket = g_getenv("WAYLAND_SOCKET");
    return (display != nullptr && display[0] != '\0') || (socket != nullptr && socket[0] != '\0');
}

// In a Wayland session without the layer shell: the GNOME Shell extension where the
// session bus has it, and Xwayland otherwise, following the extension as it comes and goes.
// Without a session bus (or one that does not let the program in) X11 alone, as ever.
std::unique_ptr<FrameSurface> open_shell_or_x11(DisplayEvents &events)
{
    const StartDeadline deadline = std::chrono::steady_clock::now() + shell_patience;
    std::unique_ptr<ShellBus> bus = ShellBus::connect(deadline);
    if (bus == nullptr)
        return open_x11(events);
    auto fallback = std::make_unique<ShellFallback>(
        std::move(bus), [&events] { return open_x11(events); }, events);
    fallback->start(deadline);
    if (!fallback->has_way())
        return nullptr; // neither the extension nor an X display: said as such
    return fallback;
}

} // namespace

std::unique_ptr<FrameSurface> open_display(DisplayEvents &events)
{
    if (in_wayland_session()) {
        if (auto wayland = open_wayland(events))
            return wayland;
        return open_shell_or_x11(events);
    }
    return open_x11(events);
}
