// The frame in a Wayland session without the layer shell: through the GNOME Shell extension
// while its bus name has an owner, through Xwayland while it has none, going from one to
// the other at run time as the extension is turned off and on or the Shell restarts, with
// nothing asked of the caller.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frame_surface.h"
#include "shell_bus.h"
#include "shell_display.h"

class ShellFallback final : public FrameSurface
{
public:
    // `open_x11` opens the X11 way (null where no X display opens); it may be called again
    // after the X11 way it gave has been destroyed.
    using OpenX11 = std::function<std::unique_ptr<FrameSurface>()>;
    ShellFallback(std::unique_ptr<ShellBus> bus, OpenX11 open_x11, DisplayEvents &events);
    ~ShellFallback() override;
    ShellFallback(const ShellFallback &) = delete;
    ShellFallback &operator=(const ShellFallback &) = delete;

    // Takes the extension where its name has an owner that lists its monitors by
    // `deadline`, X11 otherwise.
    void start(StartDeadline deadline);
    // Whether the frame has a way onto the screen now, the extension or X11.
    bool has_way() const { return current() != nullptr; }

    std::vector<Monitor> monitors() const override;
    bool takes_negative_positions() const override;
    void show(const Frame &frame, const Monitor &monitor) override;
    void hide() override;

private:
    FrameSurface *current() const;
    void owner_changed(const std::string &owner);
    void take_shell(std::unique_ptr<ShellDisplay> listed);
    void take_x11();

    std::unique_ptr<ShellBus> bus;
    OpenX11 open_x11;
    DisplayEvents &events;
    std::string owner; // the extension's name's owner, as last heard
    std::unique_ptr<ShellDisplay> shell;
    std::unique_ptr<FrameSurface> x11;
    std::unique_ptr<ShellDisplay> coming; // the extension's, until it has listed its monitors
};
