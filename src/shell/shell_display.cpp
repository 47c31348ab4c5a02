// The GNOME Shell way onto the screen: the extension's monitors, and ShowFrame, HideFrame
// and FramePainted on its interface.
#include "shell_display.h"

#include <cmath>
#include <cstring>

#include "shell_bands.h"

namespace
{

constexpr Problem too_large{"error: cannot draw the frame at the size the compositor asks for"};
constexpr Problem refused{"error: the GNOME Shell extension did not take the frame"};

// How long the extension may take to take the frame off the screen as the program ends.
constexpr int hide_patience_ms = 1000;

// The extension's scale, as the frame is drawn with it: never below 1, as no monitor is.
double usable_scale(double scale)
{
    return std::isfinite(scale) && scale > 1 ? scale : 1;
}

std::vector<Monitor> read_monitors(GVariant *reply)
{
    std::vector<Monitor> monitors;
    GVariantIter *iter = nullptr;
    g_variant_get(reply, "(a(uiiiid))", &iter);
    guint32 id = 0;
    gint32 x = 0;
    gint32 y = 0;
    gint32 width = 0;
    gint32 height = 0;
    double scale = 1;
    while (g_variant_iter_next(iter, "(uiiiid)", &id, &x, &y, &width, &height, &scale)) {
        if (width > 0 && height > 0)
            monitors.push_back({{x, y, width, height}, 1, usable_scale(scale), id});
    }
    g_variant_iter_free(iter);
    return monitors;
}

GVariant *frame_parameters(uint32_t monitor_id, const std::vector<ShellBand> &bands)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiiiay)"));
    for (const ShellBand &band : bands) {
        GVariant *pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, band.pixels.data(),
                                                     band.pixels.size(), 1);
        g_variant_builder_add(&builder, "(iiii@ay)", static_cast<gint32>(band.device.x),
                              static_cast<gint32>(band.device.y),
                              static_cast<gint32>(band.device.width),
                              static_cast<gint32>(band.device.height), pixels);
    }
    return g_variant_new("(u@a(iiiiay))", monitor_id, g_variant_builder_end(&builder));
}

bool is_cancelled(const GError *error)
{
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// An answer that tells of a change about to be heard of, not of a fault: a monitor gone
// meanwhile (the change of the list follows, and the overlay chooses again then), or the
// extension itself gone (its name's owner changes, and the frame takes another way).
bool is_passing(const GError *error)
{
    if (error == nullptr || error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        return true;
    default:
        break;
    }
    gchar *name = g_dbus_error_get_remote_error(error);
    const bool unknown_monitor =
        name != nullptr && std::strcmp(name, "org.areaframe.Shell1.Error.UnknownMonitor") == 0;
    g_free(name);
    return unknown_monitor;
}

} // namespace

// What a call's answer is matched with; freed with the answer. The display is looked at
// only where the call was not cancelled, as it is once the display has gone.
struct ShellDisplay::Call {
    ShellDisplay *display;
    uint64_t number;
};

ShellDisplay::ShellDisplay(GDBusConnection *connection, std::string owner, DisplayEvents &events)
    : connection(connection), owner(std::move(owner)), events(events),
      cancellable(g_cancellable_new())
{
    g_object_ref(connection);
    // Before the first listing, so that no change after it goes unheard.
    subscription = g_dbus_connection_signal_subscribe(
        connection, this->owner.c_str(), shell_names::interface, nullptr, shell_names::object_path,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

ShellDisplay::~ShellDisplay()
{
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    // The frame leaves the screen before the run goes on or ends, as on the other ways; an
    // extension gone meanwhile answers at once, and one that hangs is not waited for long.
    if (holding) {
        GVariant *reply =
            g_dbus_connection_call_sync(connection, owner.c_str(), shell_names::object_path,
                                        shell_names::interface, "HideFrame", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, hide_patience_ms, nullptr, nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
    }
    g_object_unref(connection);
}

void ShellDisplay::call(const char *method, GVariant *parameters, const char *reply_type,
                        GAsyncReadyCallback done, uint64_t number)
{
    g_dbus_connection_call(connection, owner.c_str(), shell_names::object_path,
                           shell_names::interface, method, parameters,
                           reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable, done, new Call{this, number});
}

bool ShellDisplay::list_monitors(StartDeadline deadline)
{
    GVariant *reply = g_dbus_connection_call_sync(
        connection, owner.c_str(), shell_names::object_path, shell_names::interface, "GetMonitors",
        nullptr, G_VARIANT_TYPE("(a(uiiiid))"), G_DBUS_CALL_FLAGS_NONE, milliseconds_left(deadline),
        nullptr, nullptr);
    if (reply == nullptr)
        return false;
    listed = read_monitors(reply);
    g_variant_unref(reply);
    return true;
}

void ShellDisplay::list_monitors_later(std::function<void()> listed_now)
{
    first_listing = std::move(listed_now);
    if (listing)
        return;
    listing = true;
    call("GetMonitors", nullptr, "(a(uiiiid))", on_monitors, 0);
}

void ShellDisplay::on_monitors(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *call = static_cast<Call *>(data);
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!is_cancelled(error))
        call->display->monitors_reply(reply);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
    delete call;
}

// A listing that failed is tried again at the next change of the monitors.
void ShellDisplay::monitors_reply(GVariant *reply)
{
    listing = false;
    if (list_again) {
        list_again = false;
        listing = true;
        call("GetMonitors", nullptr, "(a(uiiiid))", on_monitors, 0);
    }
    if (reply == nullptr)
        return;
    std::vector<Monitor> now = read_monitors(reply);
    const bool changed = now != listed;
    listed = std::move(now);
    if (first_listing) {
        const std::function<void()> first = std::move(first_listing);
        first_listing = nullptr;
        first();
    } else if (changed) {
        events.monitors_changed();
    }
}

void ShellDisplay::on_signal(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                             const gchar *signal, GVariant *parameters, gpointer data)
{
    auto *display = static_cast<ShellDisplay *>(data);
    if (std::strcmp(signal, "MonitorsChanged") == 0) {
        if (display->listing) {
            display->list_again = true;
            return;
        }
        display->listing = true;
        display->call("GetMonitors", nullptr, "(a(uiiiid))", on_monitors, 0);
    } else if (std::strcmp(signal, "FramePainted") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
        guint32 serial = 0;
        g_variant_get(parameters, "(u)", &serial);
        display->painted(serial);
    }
}

// An unchanged frame on an unchanged monitor is left as the extension holds it.
void ShellDisplay::show(const Frame &frame, const Monitor &monitor)
{
    if (sent && frame == shown_frame && monitor == shown_monitor)
        return;
    const auto bands = shell_bands(frame, monitor.geometry, monitor.device_scale);
    if (!bands) {
        hide();
        events.report(too_large);
        return;
    }
    holding = true;
    sent = true;
    shown_frame = frame;
    shown_monitor = monitor;
    awaiting_paint = true;
    latest_serial = 0;
    call("ShowFrame", frame_parameters(static_cast<uint32_t>(monitor.id), *bands), "(u)", on_shown,
         ++calls);
}

void ShellDisplay::on_shown(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *call = static_cast<Call *>(data);
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!is_cancelled(error))
        call->display->shown_reply(call->number, reply, error);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
    delete call;
}

// The answer to a ShowFrame: only the latest call's counts, as later ones replace it.
void ShellDisplay::shown_reply(uint64_t number, GVariant *reply, const GError *error)
{
    if (number != calls || !awaiting_paint)
        return;
    if (reply == nullptr) {
        // The extension keeps what it held before: the frame is sent again at the next call.
        sent = false;
        awaiting_paint = false;
        if (!is_passing(error))
            events.report(refused);
        return;
    }
    guint32 serial = 0;
    g_variant_get(reply, "(u)", &serial);
    latest_serial = serial;
    painted(painted_serial);
}

// Serials grow with each call, so a later frame painted means the latest one was too; a
// FramePainted may come before the answer that names its serial.
void ShellDisplay::painted(uint32_t serial)
{
    if (serial > painted_serial)
        painted_serial = serial;
    if (!awaiting_paint || latest_serial == 0 || painted_serial < latest_serial)
        return;
    awaiting_paint = false;
    events.frame_shown();
}

void ShellDisplay::hide()
{
    if (!holding)
        return;
    holding = false;
    sent = false;
    awaiting_paint = false;
    ++calls; // an answer still on its way is for a frame no longer wanted
    g_dbus_connection_call(connection, owner.c_str(), shell_names::object_path,
                           shell_names::interface, "HideFrame", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}
