// The frame on a headless GNOME Shell: the time from exec to its pixels through the
// program's Shell extension against through Xwayland (the extension turned off), on the
// same Shell.
#pragma once

// `runs` runs of each way, interleaved; prints a table, or why it measured nothing (no
// gnome-shell here, say).
void bench_gnome(int runs);
