// The frame as the GNOME Shell extension takes it, apart from any bus: the bands of the
// stroke on one monitor, each a block of device pixels from the monitor's top-left corner
// with its pixels as bytes, ready to be sent as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "frame_surface.h"
#include "geometry.h"

// The most the extension takes: pixels along a band's side, and bands in one frame.
constexpr int64_t shell_band_side_limit = 32767;
constexpr size_t shell_band_count_limit = 16;

struct ShellBand {
    PixelRect device; // device pixels from the monitor's top-left corner
    // device.width * device.height pixels, rows tightly packed, each 0xAARRGGBB with
    // premultiplied colour as four bytes in little-endian order (B, G, R, A).
    std::vector<uint8_t> pixels;
};

// The bands that show `frame` on a monitor at `geometry` (the layout's logical pixels)
// drawn at `scale` device pixels per logical pixel: the stroke's ring as frame_bands lays
// it out, each band at device_box of its layout box, which holds every device pixel the
// stroke touches there. The extension places each at the device pixels it is given, so no
// pixel is resampled. Empty where the monitor holds none of the stroke; nothing where a
// band would be larger than the extension takes (a monitor past 32767 device pixels).
std::optional<std::vector<ShellBand>> shell_bands(const Frame &frame, const LogicalRect &geometry,
                                                  double scale);
