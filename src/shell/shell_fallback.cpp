// The GNOME Shell extension as the way onto the screen while its name has an owner, and
// Xwayland while it has none.
#include "shell_fallback.h"

ShellFallback::ShellFallback(std::unique_ptr<ShellBus> bus, OpenX11 open_x11, DisplayEvents &events)
    : bus(std::move(bus)), open_x11(std::move(open_x11)), events(events)
{
}

ShellFallback::~ShellFallback()
{
    // Each way takes its frame off the screen as it goes, before the bus is closed.
    coming.reset();
    shell.reset();
    x11.reset();
}

void ShellFallback::start(StartDeadline deadline)
{
    // Watched before the owner is asked, so that no change after the answer goes unheard.
    bus->watch_owner([this](const std::string &now) { owner_changed(now); });
    owner = bus->owner(deadline);
    if (!owner.empty()) {
        auto listed = std::make_unique<ShellDisplay>(bus->connection(), owner, events);
        if (listed->list_monitors(deadline)) {
            shell = std::move(listed);
            return;
        }
        // Too slow for the start: it takes over from Xwayland once it answers.
        coming = std::move(listed);
        coming->list_monitors_later([this] { take_shell(std::move(coming)); });
    }
    x11 = open_x11();
}

FrameSurface *ShellFallback::current() const
{
    if (shell != nullptr)
        return shell.get();
    return x11.get();
}

std::vector<Monitor> ShellFallback::monitors() const
{
    const FrameSurface *way = current();
    return way != nullptr ? way->monitors() : std::vector<Monitor>{};
}

bool ShellFallback::takes_negative_positions() const
{
    const FrameSurface *way = current();
    return way != nullptr && way->takes_negative_positions();
}

void ShellFallback::show(const Frame &frame, const Monitor &monitor)
{
    if (FrameSurface *way = current())
        way->show(frame, monitor);
}

void ShellFallback::hide()
{
    if (FrameSurface *way = current())
        way->hide();
}

// The extension gone: the frame, which it took with it, comes back through Xwayland. The
// extension back: it takes over once it has listed its monitors, the frame through Xwayland
// staying until then.
void ShellFallback::owner_changed(const std::string &now)
{
    if (now == owner)
        return;
    owner = now;
    coming.reset();
    if (owner.empty()) {
        if (shell != nullptr)
            take_x11();
        return;
    }
    coming = std::make_unique<ShellDisplay>(bus->connection(), owner, events);
    coming->list_monitors_later([this] { take_shell(std::move(coming)); });
}

void ShellFallback::take_shell(std::unique_ptr<ShellDisplay> listed)
{
    shell = std::move(listed);
    if (x11 != nullptr) {
        x11.reset();
        events.frame_gone();
    }
    events.monitors_changed();
}

void ShellFallback::take_x11()
{
    shell.reset();
    events.frame_gone();
    if (x11 == nullptr)
        x11 = open_x11();
    events.monitors_changed();
}
