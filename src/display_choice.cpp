#include "display_choice.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "backend_names.h"
#include "wayland_display.h"
#include "x11_display.h"

namespace
{

// The directory of the running program, with its trailing slash; empty if unknown.
std::string program_directory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string whole(path, static_cast<size_t>(length));
    return whole.substr(0, whole.rfind('/') + 1);
}

// Loads the X11 module: beside the program in a build tree, else where it is installed.
void *load_x11_module()
{
    const std::string beside = program_directory() + "areaframe-x11.so";
    for (const std::string &path : {beside, std::string(AREAFRAME_X11_MODULE)}) {
        if (access(path.c_str(), R_OK) != 0)
            continue;
        if (void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        std::fprintf(stderr, "%s: error: %s\n", program_name, dlerror());
    }
    return nullptr;
}

std::unique_ptr<FrameSurface> open_x11(const Frame &frame, DisplayEvents &events)
{
    // Only X11 is usable here: a GDK_BACKEND of the user's own that names nothing else
    // usable would otherwise keep GDK from opening any display.
    const char *requested = g_getenv("GDK_BACKEND");
    if (requested != nullptr && !names_usable_backend(requested, "x11"))
        g_unsetenv("GDK_BACKEND");
    void *module = load_x11_module();
    if (module == nullptr)
        return nullptr;
    // The module stays loaded for the rest of the run: GDK cannot be unloaded.
    using Open = decltype(&areaframe_open_x11);
    const auto open = reinterpret_cast<Open>(dlsym(module, "areaframe_open_x11"));
    return std::unique_ptr<FrameSurface>(open != nullptr ? open(program_name, &frame, &events)
                                                         : nullptr);
}

} // namespace

std::unique_ptr<FrameSurface> open_display(const Frame &frame, DisplayEvents &events)
{
    if (auto wayland = open_wayland(frame, events))
        return wayland;
    return open_x11(frame, events);
}
