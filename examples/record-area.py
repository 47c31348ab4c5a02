#!/usr/bin/env python3
"""Records an area of an X screen with ffmpeg's x11grab while areaframe marks it, and keeps
the frame out of the recording: areaframe as a Python program spawns it.

Usage: record-area.py LEFTxTOP WIDTHxHEIGHT OUTPUT LENGTH [FFMPEG_OPTION...]
  LEFTxTOP, WIDTHxHEIGHT  the area to record, in device pixels (as areaframe takes them)
  OUTPUT                  the file ffmpeg writes (overwritten)
  LENGTH                  a number of frames (150) or of seconds ending in s (5s)
Environment: DISPLAY; AREAFRAME, the program to run (default: areaframe on PATH);
FRAME_MARGIN (default 4, or 8 where GDK_SCALE is 2).

areaframe gets a pipe as its standard input and -w, so that it ends when this script
closes the pipe, and also when the script dies in any way, SIGKILL included; and -n, so
that it says "shown" once its frame is on the screen, before the recording starts. It is
given the area grown by the margin on every side, which keeps the frame wholly outside
the recorded area, with one clean pixel between them.
"""

import os
import re
import select
import subprocess
import sys
import time

PROGRAM = os.path.basename(sys.argv[0])


def fail(message):
    sys.exit(f"{PROGRAM}: {message}")


def pair(text):
    match = re.fullmatch(r"(\d+)x(\d+)", text)
    if not match:
        fail(f"not two numbers joined by x: {text}")
    return int(match[1]), int(match[2])


def wait_for_line(stream, expected, seconds):
    """Reads lines until `expected`; False at the end of the stream or after `seconds`."""
    deadline = time.monotonic() + seconds
    pending = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], deadline - time.monotonic())
        if not ready:
            break
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            break
        pending += chunk
        if expected.encode() + b"\n" in pending.splitlines(keepends=True):
            return True
    return False


def main():
    if len(sys.argv) < 5:
        fail("usage: record-area.py LEFTxTOP WIDTHxHEIGHT OUTPUT LENGTH [FFMPEG_OPTION...]")
    (left, top), (width, height) = pair(sys.argv[1]), pair(sys.argv[2])
    output, length, options = sys.argv[3], sys.argv[4], sys.argv[5:]
    if re.fullmatch(r"\d+s", length):
        length_option = ["-t", length[:-1]]
    elif re.fullmatch(r"\d+", length):
        length_option = ["-frames:v", length]
    else:
        fail(f"LENGTH is a number of frames or of seconds ending in s: {length}")
    default_margin = "8" if os.environ.get("GDK_SCALE") == "2" else "4"
    margin = int(os.environ.get("FRAME_MARGIN", default_margin))
    if left < margin or top < margin:
        fail(f"the area must lie at least {margin} pixels from the screen's left and top edges")
    display = os.environ.get("DISPLAY") or fail("DISPLAY is not set")

    frame = subprocess.Popen(
        [os.environ.get("AREAFRAME", "areaframe"), "-w", "-n",
         "-p", f"{left - margin}x{top - margin}",
         "-s", f"{width + 2 * margin}x{height + 2 * margin}"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        # Any line from areaframe on standard error (passed through) means that it cannot
        # show the frame; it keeps running regardless.
        if not wait_for_line(frame.stdout, "shown", 10):
            fail("areaframe's frame did not show within 10 seconds")
        recording = subprocess.run(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
             "-f", "x11grab", "-draw_mouse", "0", "-framerate", os.environ.get("FRAMERATE", "30"),
             "-video_size", f"{width}x{height}", "-i", f"{display}+{left},{top}",
             *length_option, *options, output],
            check=False)
        if recording.returncode != 0:
            fail(f"ffmpeg failed with status {recording.returncode}")
    finally:
        # The end of areaframe's input ends the frame; it exits with 0 once it is gone.
        frame.stdin.close()
        frame.wait()


if __name__ == "__main__":
    main()
