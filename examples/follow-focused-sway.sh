#!/bin/sh
# Keeps a frame around sway's focused window: every window event sway sends (swaymsg's
# subscription) has the focused window's rectangle read from sway's tree with jq, and
# areaframe -f moves the frame there. The frame lies FRAME_MARGIN layout pixels (default 4)
# outside the window, in sway's layout coordinates, left of or above the origin included;
# while no window has the focus (an empty workspace), or the focused one is not laid out yet
# (no size), the frame is hidden.
#
#   examples/follow-focused-sway.sh
#
# sway sends window events when the focus moves, a window opens, closes, floats, goes full
# screen or moves to another workspace or output; sway 1.7 sends none when a floating window
# is dragged or placed with "move position", so the frame catches up at the next event.
#
# Needs swaymsg and jq; runs areaframe from PATH unless AREAFRAME names another build. Ends
# with Ctrl-C, or when sway goes away; the frame goes with it (-w).
set -eu

margin=${FRAME_MARGIN:-4}
areaframe=${AREAFRAME:-areaframe}

# The focused window's area grown by the margin, as an area line, or "hide".
focused_area() {
    swaymsg -t get_tree | jq -r --argjson m "$margin" '
        [.. | objects | select(.focused? == true)][0]
        | if . == null or .type == "workspace" or .type == "output" or .rect.width == 0
             or .rect.height == 0 then "hide"
          else .rect | "\(.x - $m),\(.y - $m) \(.width + 2 * $m)x\(.height + 2 * $m)" end'
}

{
    focused_area
    swaymsg -m -t subscribe '["window"]' | while read -r _event; do focused_area; done
} | "$areaframe" -f -w
