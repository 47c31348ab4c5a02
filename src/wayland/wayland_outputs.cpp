// The compositor's outputs: their wl_output and xdg-output listeners, and what the frame
// needs of each (its place in the layout and its scale).
#include "wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>

#include "frame_pixels.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace
{

// Each listener is registered with its Output as the data. The vector holds outputs by unique_ptr,
// so this address stays valid when the vector grows or another output is erased.
Output &output_of(void *data)
{
    return *static_cast<Output *>(data);
}

void on_geometry(void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                 const char *, const char *, int32_t transform)
{
    // Kept apart in pending until a done event, so that a half-told state is never read as the
    // current one.
    OutputState &pending = output_of(data).pending;
    pending.x = x;
    pending.y = y;
    pending.transform = transform;
}

void on_mode(void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    // A compositor may list several modes; those not flagged as current are passed over.
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0)
        return;
    OutputState &pending = output_of(data).pending;
    pending.mode_width = width;
    pending.mode_height = height;
}

void on_output_done(void *data, wl_output *)
{
    // The layout is taken in here only if the output has an xdg-output object whose events end
    // with wl_output's done; otherwise on_xdg_done takes it in.
    Output &output = output_of(data);
    output.outputs.take_in(output, true,
                           output.xdg != nullptr && output.outputs.xdg_done_with_wl_output());
}

void on_scale(void *data, wl_output *, int32_t factor)
{
    output_of(data).pending.scale = factor;
}

// The output's name and description mean nothing to the frame.
void on_output_text(void *, wl_output *, const char *) {}

void on_logical_position(void *data, zxdg_output_v1 *, int32_t x, int32_t y)
{
    LogicalRect &layout = output_of(data).pending.layout;
    layout.x = x;
    layout.y = y;
}

void on_logical_size(void *data, zxdg_output_v1 *, int32_t width, int32_t height)
{
    LogicalRect &layout = output_of(data).pending.layout;
    layout.width = width;
    layout.height = height;
}

void on_xdg_done(void *data, zxdg_output_v1 *)
{
    Output &output = output_of(data);
    // With an older xdg-output manager this event ends the layout's update; with a newer one
    // on_output_done does, and this one is ignored.
    if (!output.outputs.xdg_done_with_wl_output())
        output.outputs.take_in(output, false, true);
}

void on_xdg_text(void *, zxdg_output_v1 *, const char *) {}

// The xdg-output goes first, as it was made from the wl_output. Release tells the compositor that
// the output is no longer used, but older versions lack that request and only the proxy can be
// freed.
void destroy_output(Output &output)
{
    if (output.xdg != nullptr)
        zxdg_output_v1_destroy(output.xdg);
    if (wl_output_get_version(output.wl) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output.wl);
    else
        wl_output_destroy(output.wl);
}

} // namespace

LogicalRect Output::layout() const
{
    if (xdg != nullptr)
        return current.layout;
    // Without xdg-output: the mode over the integer scale, from wl_output's position.
    const int32_t width = rotated() ? current.mode_height : current.mode_width;
    // A mode of 3840 by 2160 with transform 1 and scale 2 swaps its sides and gives a place of
    // 1080 by 1920.
    const int32_t height = rotated() ? current.mode_width : current.mode_height;
    return {current.x, current.y, width / integer_scale(), height / integer_scale()};
}

bool Output::known() const
{
    // Sizes start at zero, so an output stays unknown until its mode, and its layout size where
    // there is an xdg-output, have been taken in.
    const LogicalRect place = layout();
    return current.mode_width > 0 && current.mode_height > 0 && place.width > 0 && place.height > 0;
}

double Output::scale() const
{
    // A preferred 180 gives 1.5, while 90 would give 0.75 and is raised to 1. Without a preference
    // the scale comes from the mode and the layout size.
    if (preferred_scale > 0)
        return std::max(preferred_scale / 120.0, 1.0);
    const LogicalRect place = layout();
    return mode_scale(current.mode_width, current.mode_height, rotated(), place.width,
                      place.height);
}

// The connection must still be open here, since every destroy call works on it.
WaylandOutputs::~WaylandOutputs()
{
    for (const auto &output : outputs)
        destroy_output(*output);
    if (xdg_manager != nullptr)
        zxdg_output_manager_v1_destroy(xdg_manager);
}

void WaylandOutputs::use_xdg_manager(zxdg_output_manager_v1 *manager, uint32_t version)
{
    xdg_manager = manager;
    xdg_manager_version = version;
    // Catches up on outputs that were added before the manager was known; later ones are watched
    // by add.
    for (const auto &output : outputs)
        watch(*output);
}

void WaylandOutputs::add(wl_registry *registry, uint32_t name, uint32_t version)
{
    static const wl_output_listener listener{
        .geometry = on_geometry,
        .mode = on_mode,
        .done = on_output_done,
        .scale = on_scale,
        .name = on_output_text,
        .description = on_output_text,
    };
    outputs.push_back(std::make_unique<Output>(*this, name));
    Output &output = *outputs.back();
    // Bound at version 4 at most, the last version whose events the listener above has handlers
    // for.
    output.wl = static_cast<wl_output *>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
    wl_output_add_listener(output.wl, &listener, &output);
    watch(output);
}

// Asks for the output's place in the layout, where the compositor tells of it.
void WaylandOutputs::watch(Output &output)
{
    static const zxdg_output_v1_listener listener{
        .logical_position = on_logical_position,
        .logical_size = on_logical_size,
        .done = on_xdg_done,
        .name = on_xdg_text,
        .description = on_xdg_text,
    };
    // This check lets add and use_xdg_manager come in either order, and no output gets a second
    // xdg-output.
    if (xdg_manager == nullptr || output.xdg != nullptr)
        return;
    output.xdg = zxdg_output_manager_v1_get_xdg_output(xdg_manager, output.wl);
    zxdg_output_v1_add_listener(output.xdg, &listener, &output);
}

const Output *WaylandOutputs::find(uint32_t name) const
{
    for (const auto &output : outputs)
        if (output->name == name)
            return output.get();
    return nullptr;
}

void WaylandOutputs::remove(uint32_t name)
{
    for (auto at = outputs.begin(); at != outputs.end(); ++at) {
        if ((*at)->name == name) {
            destroy_output(**at);
            outputs.erase(at);
            changes.outputs = true;
            // The erase has invalidated the iterator, so the loop must end here.
            return;
        }
    }
}

void WaylandOutputs::take_in(Output &output, bool from_wl_output, bool from_xdg_output)
{
    const OutputState before = output.current;
    if (from_wl_output) {
        // Pending also carries the layout, which may not have had its done yet. The current layout
        // is saved and put back so that copying the rest does not bring it in early.
        const LogicalRect layout = output.current.layout;
        output.current = output.pending;
        output.current.layout = layout;
    }
    if (from_xdg_output)
        output.current.layout = output.pending.layout;
    // A done that repeats the known values counts as no change.
    if (!(output.current == before))
        changes.outputs = true;
}

void WaylandOutputs::prefer_scale(wl_output *wl, uint32_t scale)
{
    for (const auto &output : outputs) {
        if (output->wl == wl && output->preferred_scale != scale) {
            output->preferred_scale = scale;
            changes.scales = true;
        }
    }
}

std::vector<Monitor> WaylandOutputs::monitors() const
{
    std::vector<Monitor> known;
    for (const auto &output : outputs)
        if (output->known())
            known.push_back({output->layout(), 1, output->scale(), output->name});
    return known;
}

WaylandOutputs::Changes WaylandOutputs::take_changes()
{
    // Reading clears the flags, so each change is handed out once.
    const Changes taken = changes;
    changes = {};
    return taken;
}
