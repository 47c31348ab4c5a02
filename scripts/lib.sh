# Shared by the project's scripts: packages a fresh Debian 12 machine lacks.

# Packages every script needs to build the program and its tests.
build_packages="meson ninja-build g++ pkg-config libgtk-3-dev libgtest-dev libx11-dev libxext-dev libxtst-dev"
# Packages for running the program and the tests on private X servers.
display_packages="xvfb xcompmgr x11-utils x11-xserver-utils xserver-xorg-core xserver-xorg-video-dummy imagemagick"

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
