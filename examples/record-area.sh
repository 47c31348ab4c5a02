#!/bin/sh
# Records an area of an X screen with ffmpeg's x11grab while areaframe marks it, and keeps
# the frame out of the recording.
#
# Usage: record-area.sh LEFTxTOP WIDTHxHEIGHT OUTPUT LENGTH [FFMPEG_OPTION...]
#   LEFTxTOP, WIDTHxHEIGHT  the area to record, in device pixels (as areaframe takes them)
#   OUTPUT                  the file ffmpeg writes (overwritten)
#   LENGTH                  a number of frames (150) or of seconds ending in s (5s)
#   FFMPEG_OPTION...        output options for ffmpeg, e.g. -c:v ffv1 for a lossless file
# Environment: DISPLAY; AREAFRAME, the program to run (default: areaframe on PATH);
# FRAMERATE (default 30); FRAME_MARGIN (default 4, or 8 where GDK_SCALE is 2).
#
# areaframe strokes its frame mostly inside the area it is given, from half a pixel outside
# to two and a half inside, so a recording of exactly that area would hold the frame. It is
# therefore given the area grown by 4 pixels on every side: the frame then lies around the
# recorded area, wholly outside it, with one clean pixel between them. With GDK_SCALE=2 the
# frame is twice as wide and areaframe halves each value on its own, which can move an
# edge of the frame inwards by a pixel more: the margin is 8 there.
#
# The frame is shown from before the first recorded frame to after the last: areaframe
# says "shown" once its frame is on the screen (-n), and this script holds its standard
# input (-w), so that the frame ends with the script however the script ends, SIGKILL
# included. On the usual paths it is ended with SIGTERM: the recording's end, a failure,
# or a signal to this script.
set -eu

program=$(basename "$0")
fail() {
    echo "$program: $*" >&2
    exit 1
}

[ $# -ge 4 ] || fail "usage: $program LEFTxTOP WIDTHxHEIGHT OUTPUT LENGTH [FFMPEG_OPTION...]"
position=$1
size=$2
output=$3
length=$4
shift 4

# Checks a value of two decimal numbers joined by x.
check_pair() {
    case $1 in
    *[!0-9x]* | x* | *x | *x*x* | "") fail "not two numbers joined by x: $1" ;;
    *x*) ;;
    *) fail "not two numbers joined by x: $1" ;;
    esac
}

# Prints a number without leading zeros, which the shell's arithmetic would read as octal.
decimal() {
    digits=$(echo "$1" | sed 's/^0*//')
    echo "${digits:-0}"
}

check_pair "$position"
check_pair "$size"
left=$(decimal "${position%x*}")
top=$(decimal "${position#*x}")
width=$(decimal "${size%x*}")
height=$(decimal "${size#*x}")
case $length in
*[!0-9s]* | *s*s | s* | "") fail "LENGTH is a number of frames or of seconds ending in s: $length" ;;
*s) length_option="-t ${length%s}" ;;
*) length_option="-frames:v $length" ;;
esac

if [ "${GDK_SCALE:-1}" = 2 ]; then
    margin=${FRAME_MARGIN:-8}
else
    margin=${FRAME_MARGIN:-4}
fi
if [ "$left" -lt "$margin" ] || [ "$top" -lt "$margin" ]; then
    fail "the area must lie at least $margin pixels from the screen's left and top edges"
fi
[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set"

work=$(mktemp -d)
frame_pid=""
recorder_pid=""
cleanup() {
    if [ -n "$recorder_pid" ]; then
        kill -TERM "$recorder_pid" 2>/dev/null || true # ffmpeg finishes the file
        wait "$recorder_pid" 2>/dev/null || true
    fi
    if [ -n "$frame_pid" ]; then
        kill -TERM "$frame_pid" 2>/dev/null || true
        wait "$frame_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# areaframe reads the pipe only to see it end; the open of each side waits for the other.
mkfifo "$work/input"
"${AREAFRAME:-areaframe}" -w -n -p "$((left - margin))x$((top - margin))" \
    -s "$((width + 2 * margin))x$((height + 2 * margin))" \
    <"$work/input" >"$work/states" 2>"$work/frame.err" &
frame_pid=$!
exec 4>"$work/input"

# Any line from areaframe on standard error means that it cannot show the frame; it keeps
# running regardless.
tries=100
until grep -qx shown "$work/states" 2>/dev/null; do
    [ ! -s "$work/frame.err" ] || fail "areaframe: $(cat "$work/frame.err")"
    kill -0 "$frame_pid" 2>/dev/null || fail "areaframe ended before its frame showed"
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "areaframe's frame did not show within 10 seconds"
    sleep 0.1
done

# In the background, so that a signal to this script is handled at once, not after ffmpeg;
# without the pipe, which would keep the frame on screen after this script died.
# shellcheck disable=SC2086 # the length option is two words
ffmpeg -nostdin -hide_banner -loglevel error -y -f x11grab -draw_mouse 0 \
    -framerate "${FRAMERATE:-30}" -video_size "${width}x${height}" -i "$DISPLAY+$left,$top" \
    $length_option "$@" "$output" 4>&- &
recorder_pid=$!
status=0
wait "$recorder_pid" || status=$?
recorder_pid=""
[ "$status" -eq 0 ] || fail "ffmpeg failed with status $status"
