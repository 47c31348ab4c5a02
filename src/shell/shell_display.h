// The frame through the GNOME Shell extension of the program's own: the Shell's monitors as
// the extension lists them, and the frame's bands, drawn by the program, handed to it in
// one call per change. Every call but the first listing is made without waiting, so that
// an extension that never answers never holds up the main loop.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "frame_surface.h"
#include "shell_bus.h"

class ShellDisplay final : public FrameSurface
{
public:
    // Talks to the extension at `owner`, the unique name that owns its bus name.
    ShellDisplay(GDBusConnection *connection, std::string owner, DisplayEvents &events);
    ~ShellDisplay() override;
    ShellDisplay(const ShellDisplay &) = delete;
    ShellDisplay &operator=(const ShellDisplay &) = delete;

    // Lists the monitors, waiting for the extension until `deadline`; false where it did not
    // list them in time.
    bool list_monitors(StartDeadline deadline);
    // Lists them without waiting: `listed` hears from the main loop once the extension has
    // listed them (where it fails to, at its next change of them).
    void list_monitors_later(std::function<void()> listed);

    std::vector<Monitor> monitors() const override { return listed; }
    bool takes_negative_positions() const override { return true; }
    void show(const Frame &frame, const Monitor &monitor) override;
    void hide() override;

private:
    struct Call;
    static void on_signal(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                          const gchar *signal, GVariant *parameters, gpointer data);
    static void on_monitors(GObject *source, GAsyncResult *result, gpointer data);
    static void on_shown(GObject *source, GAsyncResult *result, gpointer data);

    void call(const char *method, GVariant *parameters, const char *reply_type,
              GAsyncReadyCallback done, uint64_t number);
    void take_monitors(GVariant *reply);
    void monitors_reply(GVariant *reply);
    void shown_reply(uint64_t number, GVariant *reply, const GError *error);
    void painted(uint32_t serial);

    GDBusConnection *connection;
    const std::string owner;
    DisplayEvents &events;
    GCancellable *cancellable;
    guint subscription = 0;
    std::vector<Monitor> listed;
    std::function<void()> first_listing; // until a later listing has been answered
    bool listing = false;                // a listing is on its way
    bool list_again = false;             // the monitors changed while it was

    bool holding = false; // the extension may hold a frame of the program's
    bool sent = false;    // the one it holds is this frame on this monitor
    Frame shown_frame{};
    Monitor shown_monitor{};
    uint64_t calls = 0;         // the number of the latest ShowFrame or HideFrame
    uint32_t latest_serial = 0; // the extension's serial of the latest frame, once it says
    uint32_t painted_serial = 0;
    bool awaiting_paint = false;
};
