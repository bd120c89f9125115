// Pixel sizes against the screen's scale: every size the window gives is a size at 96 DPI (100 %),
// scaled by the DPI of the window's monitor; widths the program remembers are kept at 96 DPI, so
// that they keep their proportions on a screen of another scale. Portable arithmetic, tested
// natively; the window asks Windows for the DPI (framework/Dpi.h).
#pragma once

#include <vector>

constexpr unsigned DPI_BASE = 96;

// A size at 96 DPI at `dpi`, rounded to the nearest pixel (70 at 144 DPI: 105).
int ScaleToDpi(int px96, unsigned dpi);
// A size at `dpi` as a size at 96 DPI, rounded to the nearest pixel.
int UnscaleFromDpi(int px, unsigned dpi);
// A size at `from` DPI at `to` DPI (the window moved to a monitor of another scale).
int RescaleDpi(int px, unsigned from, unsigned to);

// The gap a list's heading keeps on either side of its text, at 96 DPI.
constexpr int HEADING_MARGIN = 8;

// The widths of a table's columns at its first start: each described width (at 96 DPI) scaled to
// `dpi`, widened where its heading's text (`headingExtents`, in pixels at `dpi`) with its margins
// would not fit. Missing extents count as 0.
std::vector<int> FirstStartWidths(const std::vector<int>& described96, const std::vector<int>& headingExtents, unsigned dpi);
