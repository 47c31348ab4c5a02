#!/usr/bin/env python3
"""Keeps a frame around an X11 window while it moves, resizes, hides and comes back:
areaframe -f reads each new place from standard input, and this script learns the places
from the window's own configure events (python3-xlib), never by polling.

Usage: follow-window.py WINDOW
  WINDOW  the window's id, as xwininfo or xdotool print it (0x1c00007 or 29360135)
Environment: DISPLAY; AREAFRAME, the program to run (default: areaframe on PATH);
FRAME_MARGIN, how far outside the window the frame lies (default 4).

areaframe gets a pipe as standard input and -w, so that the frame goes with this script
however it ends, SIGKILL included; the script ends when the window is destroyed. X11 has
no place left of or above the screen's corner, so a window partly past it is framed from
the screen's edge.
"""

import os
import subprocess
import sys

from Xlib import X, display, error

PROGRAM = os.path.basename(sys.argv[0])


def fail(message):
    sys.exit(f"{PROGRAM}: {message}")


def window_id(text):
    try:
        return int(text, 0)
    except ValueError:
        fail(f"not a window id: {text}")


def watch(window):
    """Asks for the configure, map, unmap and destroy events of the window and of every
    ancestor below the root: a window manager moves its frame, not the window in it."""
    while True:
        window.change_attributes(event_mask=X.StructureNotifyMask)
        tree = window.query_tree()
        if tree.parent == 0 or tree.parent.id == tree.root.id:
            return
        window = tree.parent


def area_line(x_display, window, margin):
    """The window's area grown by the margin, as areaframe -f reads it, or "hide" while the
    window is not viewable."""
    if window.get_attributes().map_state != X.IsViewable:
        return "hide\n"
    geometry = window.get_geometry()
    root = x_display.screen().root
    corner = root.translate_coords(window, 0, 0)
    left, top = corner.x - margin, corner.y - margin
    right = corner.x + geometry.width + margin
    bottom = corner.y + geometry.height + margin
    left, top = max(left, 0), max(top, 0)
    return f"{left}x{top} {max(right - left, 0)}x{max(bottom - top, 0)}\n"


def main():
    if len(sys.argv) != 2:
        fail("usage: follow-window.py WINDOW")
    margin = int(os.environ.get("FRAME_MARGIN", "4"))
    x_display = display.Display()
    window = x_display.create_resource_object("window", window_id(sys.argv[1]))
    try:
        watch(window)
        line = area_line(x_display, window, margin)
    except error.BadWindow:
        fail(f"no such window: {sys.argv[1]}")

    frame = subprocess.Popen([os.environ.get("AREAFRAME", "areaframe"), "-f", "-w"],
                             stdin=subprocess.PIPE, text=True)
    try:
        while True:
            frame.stdin.write(line)
            frame.stdin.flush()
            # Blocks until the next event; a burst of them is answered once, at its end.
            event = x_display.next_event()
            while x_display.pending_events():
                event = x_display.next_event()
            if event.type == X.DestroyNotify and event.window.id == window.id:
                return
            try:
                line = area_line(x_display, window, margin)
            except error.BadWindow:
                return
    except BrokenPipeError:
        fail("areaframe ended")
    finally:
        try:
            frame.stdin.close()  # with -w, the frame leaves the screen and areaframe exits 0
        except BrokenPipeError:
            pass
        frame.wait()


if __name__ == "__main__":
    main()
