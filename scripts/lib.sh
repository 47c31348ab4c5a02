# Shared by the project's scripts: packages a fresh Debian 12 machine lacks.

# Packages every script needs to build the program and its tests.
build_packages="meson ninja-build g++ pkg-config libgtk-3-dev libwayland-dev wayland-protocols libgtest-dev libx11-dev libxext-dev libxrandr-dev libxtst-dev libpng-dev"
# Packages for running the program and the tests on private X servers.
display_packages="xvfb xcompmgr x11-utils x11-xserver-utils xserver-xorg-core xserver-xorg-video-dummy imagemagick"
# Packages for building and checking the Debian package.
package_packages="debhelper dpkg-dev lintian build-essential git man-db groff-base"
# Packages for the tests on other desktops: X11 compositors and window managers, Wayland
# compositors with Xwayland, a screen recorder, Python (with Xlib) and jq for the examples that
# spawn the program and make it follow a window.
desktop_packages="picom xfwm4 xfconf dbus-daemon sway swaybg grim weston mutter phoc kwin-wayland kscreen qtwayland5 qt6-wayland wlr-randr xwayland ffmpeg python3 python3-xlib jq i3-wm openbox fluxbox awesome icewm enlightenment"
# Packages for the tests on GNOME Shell (headless, with the program's extension): the Shell
# and gdbus, which sets its monitors, turns the extension off and on and takes screenshots.
gnome_packages="gnome-shell libglib2.0-bin"

# Packages of the Debian 13 root (scripts/debian13) beside those: Debian 13's compositors
# (labwc with wlr-randr, phoc, KDE's kwin with kscreen-doctor, GNOME Shell), D-Bus, PipeWire
# and GStreamer for mutter's screen casts, what setpriv and gsettings need, and valgrind for
# the memcheck tests.
debian13_packages="$build_packages $display_packages $desktop_packages labwc phoc kwin-wayland kscreen wlr-randr gnome-shell dbus-bin dbus-daemon pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good libglib2.0-bin dconf-gsettings-backend xauth util-linux valgrind"

# Installs whichever of the named packages are missing: with apt-get as root, otherwise
# by printing the command to run and stopping.
ensure_packages() {
    missing=""
    for package in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $package" ;;
        esac
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages; install them with:" >&2
        echo "  sudo apt-get install -y --no-install-recommends$missing" >&2
        exit 1
    fi
    echo "installing:$missing" >&2
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >/dev/null
}

# Configures (once) and builds a Meson build directory; extra arguments go to setup.
build_in() {
    dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        meson setup "$dir" "$@" >/dev/null
    fi
    ninja -C "$dir" >/dev/null
}

# Runs a command every tenth of a second until it succeeds, for at most $1 seconds, or
# until it fails with status 2, which says it never will; whether it succeeded. The limits
# are generous: a busy machine is slow, not broken.
poll_for() {
    poll_end=$(($(date +%s) + $1))
    shift
    while :; do
        poll_status=0
        "$@" || poll_status=$?
        [ "$poll_status" -eq 0 ] && return 0
        [ "$poll_status" -ne 2 ] && [ "$(date +%s)" -lt "$poll_end" ] || return 1
        sleep 0.1
    done
}

# Starts a private Xvfb (1920x1080) with xcompmgr and exports DISPLAY for it. The caller
# must call stop_private_display on every path (trap it). Sets $private_dir.
start_private_display() {
    private_dir=$(mktemp -d)
    private_pids=""
    # A number well above the low ones that compositors' Xwayland servers take, and the
    # tests' own servers' from 100 up: where another server takes it first, this one gives
    # up and the next is tried.
    number=400
    while :; do
        if [ ! -e "/tmp/.X$number-lock" ]; then
            Xvfb ":$number" -screen 0 "${1:-1920x1080}x24" -nolisten tcp \
                2>"$private_dir/xvfb.log" &
            private_pids="$!"
            poll_for 30 private_server_up "$private_pids" "$number" && break
            kill "$private_pids" 2>/dev/null || true
        fi
        number=$((number + 1))
        if [ "$number" -ge 440 ]; then
            cat "$private_dir/xvfb.log" >&2
            echo "Xvfb did not start" >&2
            return 1
        fi
    done
    DISPLAY=":$number"
    export DISPLAY
    xcompmgr 2>"$private_dir/xcompmgr.log" &
    private_pids="$private_pids $!"
    # xcompmgr's window appears once it owns the compositing selection.
    if ! poll_for 30 compositor_shown; then
        cat "$private_dir/xcompmgr.log" >&2
        echo "xcompmgr did not start" >&2
        return 1
    fi
}

# Whether the Xvfb of process $1 answers on display $2; fails for good once it has ended.
private_server_up() {
    kill -0 "$1" 2>/dev/null || return 2
    xdpyinfo -display ":$2" >/dev/null 2>&1
}

compositor_shown() {
    xwininfo -root -children 2>/dev/null | grep -q "xcompmgr" && return 0
    return 1
}

stop_private_display() {
    for pid in ${private_pids:-}; do kill "$pid" 2>/dev/null || true; done
    [ -n "${private_dir:-}" ] && rm -rf "$private_dir"
    private_pids=""
    private_dir=""
}

# Whether a mapped 32-bit window (the frame's) is on the screen.
frame_shown() {
    for id in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
        info=$(xwininfo -id "$id")
        case "$info" in *"Depth: 32"*"IsViewable"*) return 0 ;; esac
    done
    return 1
}

# Whether the frame shows while process $1 runs; fails for good once it has ended.
frame_shown_by() {
    frame_shown && return 0
    kill -0 "$1" 2>/dev/null || return 2
    return 1
}

# Waits up to $2 seconds (default 30) for the frame of process $1; fails if it never
# shows or the process ends first.
wait_for_frame() {
    poll_for "${2:-30}" frame_shown_by "$1" && return 0
    frame_shown
}
