// The frame's bands and their bytes for the GNOME Shell extension.
#include "shell_bands.h"

#include "frame_pixels.h"

namespace
{

// The pixels of one band as bytes, least significant first whatever the machine's order.
std::vector<uint8_t> band_bytes(const Frame &frame, const LogicalRect &geometry, double scale,
                                const PixelRect &device)
{
    // The caller lets through only sides from 1 to shell_band_side_limit, so the product stays
    // within 64 bits: at most 32767 * 32767, or 1,073,676,289 pixels.
    std::vector<uint32_t> pixels(static_cast<size_t>(device.width * device.height));
    paint_band(frame, geometry, scale, device, pixels.data(), device.width);
    std::vector<uint8_t> bytes;
    bytes.reserve(pixels.size() * 4);
    // Shifting makes the order independent of the machine: 0x80402010 goes out as 10, 20, 40, 80.
    for (const uint32_t pixel : pixels)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(pixel >> shift));
    return bytes;
}

bool fits(const PixelRect &device)
{
    return device.width >= 1 && device.height >= 1 && device.width <= shell_band_side_limit &&
           device.height <= shell_band_side_limit;
}

} // namespace

std::optional<std::vector<ShellBand>> shell_bands(const Frame &frame, const LogicalRect &geometry,
                                                  double scale)
{
    std::vector<ShellBand> bands;
    for (const PixelRect &layout : frame_bands(frame, geometry, scale)) {
        const PixelRect device = device_box(layout, scale);
        // Skipped before fits() sees it, since that would refuse an empty box and lose the whole
        // frame.
        if (device.width <= 0 || device.height <= 0)
            continue;
        // One band too large gives up the whole frame, before any memory is taken for its pixels.
        if (!fits(device))
            return std::nullopt;
        bands.push_back({device, band_bytes(frame, geometry, scale, device)});
    }
    // Empty boxes were skipped above and do not count here.
    if (bands.size() > shell_band_count_limit)
        return std::nullopt;
    return bands;
}
