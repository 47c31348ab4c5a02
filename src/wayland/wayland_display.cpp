// The program's own Wayland client as a way onto the screen: it binds the compositor's
// globals as the registry offers them, lists the outputs as monitors, and shows the frame on
// one of them through the layer shell.
#include "wayland_display.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "fractional-scale-v1-client-protocol.h"
#include "layer_shell_protocol.h"
#include "layer_surface.h"
#include "viewporter-client-protocol.h"
#include "wayland_connection.h"
#include "wayland_outputs.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace
{

// The registry and the globals bound from it, released when it goes.
struct BoundGlobals {
    BoundGlobals() = default;
    ~BoundGlobals();
    BoundGlobals(const BoundGlobals &) = delete;
    BoundGlobals &operator=(const BoundGlobals &) = delete;

    wl_registry *registry = nullptr;
    SurfaceGlobals surface{};
    uint32_t layer_shell_version = 0;
};

BoundGlobals::~BoundGlobals()
{
    if (surface.fractional_scale != nullptr)
        wp_fractional_scale_manager_v1_destroy(surface.fractional_scale);
    if (surface.viewporter != nullptr)
        wp_viewporter_destroy(surface.viewporter);
    if (surface.layer_shell != nullptr) {
        if (layer_shell_version >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
            zwlr_layer_shell_v1_destroy(surface.layer_shell);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(surface.layer_shell));
    }
    if (surface.shm != nullptr)
        wl_shm_destroy(surface.shm);
    if (surface.compositor != nullptr)
        wl_compositor_destroy(surface.compositor);
    if (registry != nullptr)
        wl_registry_destroy(registry);
}

class WaylandDisplay final : public FrameSurface
{
public:
    WaylandDisplay(wl_display *display, DisplayEvents &events)
        : connection(display, events), events(events)
    {
    }
    ~WaylandDisplay() override;
    WaylandDisplay(const WaylandDisplay &) = delete;
    WaylandDisplay &operator=(const WaylandDisplay &) = delete;

    // Learns the globals and outputs; false where the compositor lacks what the frame needs.
    bool open();

    std::vector<Monitor> monitors() const override { return outputs.monitors(); }
    bool takes_negative_positions() const override { return true; }
    void show(const Frame &frame, const Monitor &monitor) override;
    void hide() override { layer_frame->hide(); }

    void add_global(uint32_t name, const char *interface, uint32_t version);
    void remove_global(uint32_t name);

private:
    void after_dispatch();

    // In the order of their making, so that each goes before what it was made with: the
    // frame, the outputs, the globals, and last the connection.
    WaylandConnection connection;
    DisplayEvents &events;
    BoundGlobals bound;
    WaylandOutputs outputs;
    std::unique_ptr<LayerFrame> layer_frame;
};

void on_global(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version)
{
    static_cast<WaylandDisplay *>(data)->add_global(name, interface, version);
}

void on_global_remove(void *data, wl_registry *, uint32_t name)
{
    static_cast<WaylandDisplay *>(data)->remove_global(name);
}

template <typename Proxy>
Proxy *bind(wl_registry *registry, uint32_t name, const wl_interface &interface, uint32_t offered,
            uint32_t wanted)
{
    return static_cast<Proxy *>(
        wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

void WaylandDisplay::add_global(uint32_t name, const char *interface, uint32_t version)
{
    const auto is = [interface](const wl_interface &known) {
        return std::strcmp(interface, known.name) == 0;
    };
    if (is(wl_compositor_interface) && bound.surface.compositor == nullptr) {
        bound.surface.compositor =
            bind<wl_compositor>(bound.registry, name, wl_compositor_interface, version, 4);
    } else if (is(wl_shm_interface) && bound.surface.shm == nullptr) {
        bound.surface.shm = bind<wl_shm>(bound.registry, name, wl_shm_interface, version, 1);
    } else if (is(zwlr_layer_shell_v1_interface) && bound.surface.layer_shell == nullptr) {
        bound.layer_shell_version = std::min(version, 4u);
        bound.surface.layer_shell = bind<zwlr_layer_shell_v1>(
            bound.registry, name, zwlr_layer_shell_v1_interface, version, 4);
    } else if (is(wp_viewporter_interface) && bound.surface.viewporter == nullptr) {
        bound.surface.viewporter =
            bind<wp_viewporter>(bound.registry, name, wp_viewporter_interface, version, 1);
    } else if (is(wp_fractional_scale_manager_v1_interface) &&
               bound.surface.fractional_scale == nullptr) {
        bound.surface.fractional_scale = bind<wp_fractional_scale_manager_v1>(
            bound.registry, name, wp_fractional_scale_manager_v1_interface, version, 1);
    } else if (is(zxdg_output_manager_v1_interface) && !outputs.watching_layout()) {
        outputs.use_xdg_manager(bind<zxdg_output_manager_v1>(bound.registry, name,
                                                             zxdg_output_manager_v1_interface,
                                                             version, 3),
                                std::min(version, 3u));
    } else if (is(wl_output_interface) && version >= WL_OUTPUT_DONE_SINCE_VERSION) {
        outputs.add(bound.registry, name, version);
    }
}

void WaylandDisplay::remove_global(uint32_t name)
{
    const Output *output = outputs.find(name);
    if (output == nullptr)
        return;
    if (layer_frame != nullptr && layer_frame->output() == output->wl)
        layer_frame->hide();
    outputs.remove(name);
}

// After each batch of events: draws what they changed, then tells the overlay.
void WaylandDisplay::after_dispatch()
{
    const WaylandOutputs::Changes changes = outputs.take_changes();
    if (changes.outputs)
        layer_frame->outputs_changed();
    layer_frame->draw_changes();
    if (changes.outputs || changes.scales)
        events.monitors_changed();
}

bool WaylandDisplay::open()
{
    static const wl_registry_listener registry_listener{
        .global = on_global,
        .global_remove = on_global_remove,
    };
    bound.registry = wl_display_get_registry(connection.display());
    wl_registry_add_listener(bound.registry, &registry_listener, this);
    connection.round_trip();
    if (bound.surface.compositor == nullptr || bound.surface.shm == nullptr ||
        bound.surface.layer_shell == nullptr)
        return false;
    bound.surface.display = connection.display();
    // The outputs bound in the first round trip tell of themselves in the second.
    connection.round_trip();
    layer_frame = std::make_unique<LayerFrame>(
        bound.surface, events,
        [this](wl_output *output, uint32_t scale) { outputs.prefer_scale(output, scale); });
    outputs.take_changes(); // the overlay chooses a monitor once this returns
    connection.attach([this] { after_dispatch(); });
    return true;
}

WaylandDisplay::~WaylandDisplay()
{
    // Nothing is dispatched to the members while they go, the frame first.
    connection.detach();
}

void WaylandDisplay::show(const Frame &frame, const Monitor &monitor)
{
    const Output *output = outputs.find(static_cast<uint32_t>(monitor.id));
    if (output == nullptr || !output->known()) {
        layer_frame->hide();
        return;
    }
    layer_frame->show(frame,
                      {output->wl, output->layout(), output->scale(), output->integer_scale()});
}

} // namespace

std::unique_ptr<FrameSurface> open_wayland(DisplayEvents &events)
{
    // libwayland would write its own line on a protocol error; the program writes one of
    // its own as it ends.
    wl_log_set_handler_client([](const char *, va_list) {});
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr)
        return nullptr;
    auto wayland = std::make_unique<WaylandDisplay>(display, events);
    if (!wayland->open())
        return nullptr;
    return wayland;
}
