#include "display_choice.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

void note_global(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
        *static_cast<bool *>(data) = true;
}

void note_global_removed(void *, wl_registry *, uint32_t) {}

// Asks the Wayland compositor that GDK would connect to whether it offers the layer
// shell: one connection and one round trip, before GDK opens a display of its own.
bool compositor_offers_layer_shell()
{
    // Without a runtime directory GDK does not try Wayland, and libwayland would complain.
    if (g_getenv("XDG_RUNTIME_DIR") == nullptr)
        return false;
    // A connection handed over as a descriptor can be used only once: leave it to GDK.
    if (g_getenv("WAYLAND_SOCKET") != nullptr)
        return false;
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr)
        return false;
    bool offered = false;
    static const wl_registry_listener listener{note_global, note_global_removed};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

} // namespace

bool names_usable_backend(const char *requested, const char *usable)
{
    const std::string list = std::string(",") + usable + ",";
    const std::string names(requested);
    size_t start = 0;
    while (start <= names.size()) {
        const size_t end = std::min(names.find(',', start), names.size());
        const std::string name = names.substr(start, end - start);
        if (name == "*" || (!name.empty() && list.find("," + name + ",") != std::string::npos))
            return true;
        start = end + 1;
    }
    return false;
}

bool open_display(Backend &backend)
{
    const bool layer_shell = compositor_offers_layer_shell();
    const char *usable = layer_shell ? "wayland,x11" : "x11";
    const char *requested = g_getenv("GDK_BACKEND");
    if (requested != nullptr && !names_usable_backend(requested, usable))
        g_unsetenv("GDK_BACKEND");
    gdk_set_allowed_backends(usable);
    // The frame takes no input, so GDK need not set up the input devices: a third of the
    // round trips before the frame shows.
    gdk_disable_multidevice();
    if (!gdk_init_check(nullptr, nullptr))
        return false;
    backend =
        GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) ? Backend::layer_shell : Backend::x11;
    return true;
}
