// What every part of the program shares: the area to frame, the frame's colour, and the
// name the program gives itself in every message.
#pragma once

#include <cstdint>

// The area to frame, in the units of the screen's layout: device pixels on X11, the
// compositor's layout coordinates in a Wayland session of its own.
struct Rect {
    int32_t left;
    int32_t top;
    uint32_t width;
    uint32_t height;
};

// A colour, each channel from 0 to 1.
struct Rgba {
    double red;
    double green;
    double blue;
    double alpha;
};

// Names the program in every message; set by main before anything is printed.
extern const char *program_name;
