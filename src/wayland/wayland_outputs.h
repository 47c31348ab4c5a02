// The compositor's outputs as the program's Wayland client knows them: each wl_output's mode,
// scale and rotation, its place in the layout from xdg-output where the compositor offers
// it, and the scale the compositor prefers for the frame's surfaces on it. What an output
// tells is taken in whole on its done.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frame_surface.h"

struct wl_output;
struct wl_registry;
struct zxdg_output_v1;
struct zxdg_output_manager_v1;

// What the compositor says of an output.
struct OutputState {
    int32_t mode_width = 0;
    int32_t mode_height = 0;
    int32_t transform = 0; // WL_OUTPUT_TRANSFORM_NORMAL
    int32_t scale = 1;
    int32_t x = 0; // wl_output's position in the layout
    int32_t y = 0;
    LogicalRect layout{}; // xdg-output's
    bool operator==(const OutputState &other) const = default;
};

class WaylandOutputs;

struct Output {
    Output(WaylandOutputs &outputs, uint32_t name) : outputs(outputs), name(name) {}
    WaylandOutputs &outputs;
    uint32_t name; // the registry's
    wl_output *wl = nullptr;
    zxdg_output_v1 *xdg = nullptr;
    OutputState pending; // told since the last done
    OutputState current;
    uint32_t preferred_scale = 0; // in 120ths, for the frame's surfaces on it; 0 if not told

    // A quarter turn or three, flipped or not.
    bool rotated() const { return current.transform % 2 == 1; }
    // Its place in the layout, in layout pixels.
    LogicalRect layout() const;
    // Whether it has told enough of itself to show the frame on.
    bool known() const;
    // Its device pixels per layout pixel.
    double scale() const;
    // The buffer scale to draw at where surfaces cannot be given a fractional one.
    int32_t integer_scale() const { return current.scale > 1 ? current.scale : 1; }
};

class WaylandOutputs
{
public:
    WaylandOutputs() = default;
    ~WaylandOutputs();
    WaylandOutputs(const WaylandOutputs &) = delete;
    WaylandOutputs &operator=(const WaylandOutputs &) = delete;

    // Asks the compositor for every output's place in the layout, from now on.
    void use_xdg_manager(zxdg_output_manager_v1 *manager, uint32_t version);
    bool watching_layout() const { return xdg_manager != nullptr; }
    // Binds the registry's output `name`, offered at `version`.
    void add(wl_registry *registry, uint32_t name, uint32_t version);
    // The output of the registry's `name`, or nothing.
    const Output *find(uint32_t name) const;
    // Forgets that output, if it is one.
    void remove(uint32_t name);
    // The compositor prefers `scale` (in 120ths) for the frame's surfaces on `output`; 0
    // forgets what it preferred, as the frame has left that output.
    void prefer_scale(wl_output *output, uint32_t scale);
    // The outputs known well enough to show the frame on, in the compositor's order.
    std::vector<Monitor> monitors() const;

    // What has changed since the last call: the outputs themselves (added, removed, or
    // told anew) or only a preferred scale.
    struct Changes {
        bool outputs = false;
        bool scales = false;
    };
    Changes take_changes();

    // Takes in what the output's wl_output or xdg-output, or both, have told since their
    // last done.
    void take_in(Output &output, bool from_wl_output, bool from_xdg_output);
    // Whether xdg-output's events are taken in on wl_output's done (since its version 3).
    bool xdg_done_with_wl_output() const { return xdg_manager_version >= 3; }

private:
    void watch(Output &output);

    std::vector<std::unique_ptr<Output>> outputs; // in the compositor's order
    zxdg_output_manager_v1 *xdg_manager = nullptr;
    uint32_t xdg_manager_version = 0;
    Changes changes;
};
