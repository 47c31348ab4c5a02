// The frame's pixels at any scale, integer or fractional, apart from any display: where
// each band of the stroke lies in layout and in device pixels, and how much of each
// device pixel the stroke covers.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_surface.h"
#include "geometry.h"

// Device pixels per layout pixel of an output, from its current mode (before the
// output's rotation by a quarter turn or three, if `rotated`) and its size in the layout.
// A scale a little off the compositor's own, as the layout's whole pixels leave it, is
// taken for the nearest multiple of 1/120 that gives the same layout size. Never below 1;
// 1 when a size is not known (0 or less).
double mode_scale(int32_t mode_width, int32_t mode_height, bool rotated, int32_t layout_width,
                  int32_t layout_height);

// The layout-pixel boxes, relative to the output's top-left corner and clipped to it, that
// hold the frame's stroke: up to four bands, or one block where the sides overlap. Each
// box reaches at least half a layout pixel past the stroke, so that its device box holds
// every device pixel the stroke touches at any scale of 1 or more. At a fractional
// `scale` that a small grid of layout pixels meets in whole device pixels (every 4 at
// 1.25, every 2 at 1.5), each edge lies on that grid, so that each box is a whole number
// of device pixels from and to wherever the compositor puts it: none rescales its buffer.
std::vector<PixelRect> frame_bands(const Frame &frame, const LogicalRect &output, double scale);

// The smallest number of layout pixels, up to a few, that is a whole number of device
// pixels at `scale`; 1 where none is.
int64_t whole_device_grid(double scale);

// The device pixels that a compositor of the wlroots family (sway among them) shows a box
// of layout pixels on at `scale`: each edge at its own position times the scale, rounded,
// with the scale held as a float as wlroots holds it. A buffer of exactly that size is
// shown pixel for pixel.
PixelRect device_box(const PixelRect &layout, double scale);

// Paints the part of the frame on `output` (as in frame_bands) that lies in the device box
// `device` at `scale`, into `pixels`: device.width by device.height pixels, `stride` pixels
// apart from one row to the next, each 0xAARRGGBB with premultiplied colour (wl_shm's
// ARGB8888 and cairo's ARGB32 on a little-endian machine). Each pixel's alpha is the share
// of it that the stroke covers, rounded as cairo rounds it, so that at integer scales the
// pixels are those cairo's stroke of the same frame gives.
void paint_band(const Frame &frame, const LogicalRect &output, double scale,
                const PixelRect &device, uint32_t *pixels, int64_t stride);
