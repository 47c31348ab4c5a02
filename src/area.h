// What every part of the program shares: the area to frame and the frame's colour.
#pragma once

#include <cstdint>

// The area to frame, in the units of the screen's layout: device pixels on X11, the
// compositor's layout coordinates in a Wayland session of its own.
struct Rect {
    int32_t left;
    int32_t top;
    uint32_t width;
    uint32_t height;
    bool operator==(const Rect &other) const = default;
};

// A colour, each channel from 0 to 1.
struct Rgba {
    double red;
    double green;
    double blue;
    double alpha;
    bool operator==(const Rgba &other) const = default;
};
