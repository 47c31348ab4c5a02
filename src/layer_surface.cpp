// The frame in a Wayland session whose compositor offers the layer shell: a transparent
// layer surface over the whole output that holds the area, on the overlay layer (above
// full-screen windows), moving nothing aside, taking no keyboard focus and letting every
// click through. GTK draws it at the output's integer scale.
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <initializer_list>

#include "frame_surface.h"

namespace
{

class LayerSurface final : public FrameSurface
{
public:
    LayerSurface(const Frame &frame, GdkVisual *visual) : frame(frame), visual(visual) {}
    ~LayerSurface() override { hide(); }

    LayerSurface(const LayerSurface &) = delete;
    LayerSurface &operator=(const LayerSurface &) = delete;

    void show_on(const Placement &where) override;
    void hide() override;

private:
    friend gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data);
    friend void on_destroy(GtkWidget *widget, gpointer data);

    void create();

    Frame frame;
    GdkVisual *visual;
    Placement placement{};
    GtkWidget *window = nullptr;
    bool startup_completed = false;
};

gboolean on_draw(GtkWidget *, cairo_t *cr, gpointer data)
{
    const auto *surface = static_cast<LayerSurface *>(data);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    stroke_frame(cr, surface->frame, surface->placement);
    return TRUE; // nothing of the theme's window background is drawn
}

// The compositor closes the surface when its output goes away.
void on_destroy(GtkWidget *, gpointer data)
{
    static_cast<LayerSurface *>(data)->window = nullptr;
}

void LayerSurface::create()
{
    GdkMonitor *monitor = gdk_display_get_monitor(gdk_display_get_default(), placement.index);
    GtkWindow *layer = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window = GTK_WIDGET(layer);
    gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_decorated(layer, FALSE);
    gtk_layer_init_for_window(layer);
    gtk_layer_set_namespace(layer, "areaframe");
    gtk_layer_set_layer(layer, GTK_LAYER_SHELL_LAYER_OVERLAY);
    for (const auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT,
                            GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM})
        gtk_layer_set_anchor(layer, edge, TRUE);
    gtk_layer_set_exclusive_zone(layer, -1);
    gtk_layer_set_keyboard_mode(layer, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_layer_set_monitor(layer, monitor);
    cairo_region_t *nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, nothing);
    cairo_region_destroy(nothing);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show(window);
}

void LayerSurface::show_on(const Placement &where)
{
    if (window != nullptr && where.index == placement.index) {
        placement = where;
        gtk_widget_queue_draw(window);
        return;
    }
    // A layer surface stays on the output it was made for.
    hide();
    placement = where;
    create();
    if (!startup_completed) {
        gdk_notify_startup_complete();
        startup_completed = true;
    }
}

void LayerSurface::hide()
{
    if (window != nullptr)
        gtk_widget_destroy(window); // clears `window` through on_destroy
    gdk_display_flush(gdk_display_get_default());
}

} // namespace

std::unique_ptr<FrameSurface> make_layer_surface(const Frame &frame, GdkVisual *visual)
{
    return std::make_unique<LayerSurface>(frame, visual);
}
