// Which display the frame goes on, and through which way of drawing it.
#pragma once

enum class Backend {
    x11,         // an X server, which in a Wayland session means Xwayland
    layer_shell, // a Wayland compositor that offers the layer shell
};

// Whether a backend list in GDK_BACKEND's form ("x11", "wayland,x11", "*") names any of
// the backends in `usable`, a list of the same form without "*".
bool names_usable_backend(const char *requested, const char *usable);

// Opens GDK's default display: Wayland where the compositor offers the layer shell, X11
// everywhere else. A GDK_BACKEND of the user's own still decides where it names one of
// these. Returns false when no display could be opened.
bool open_display(Backend &backend);
