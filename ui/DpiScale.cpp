/*
 * Converts pixel sizes between screen scales through one rounding routine and derives a table's
 * first column widths from it.
 */
#include "ui/DpiScale.h"

#include <algorithm>
#include <cstdint>

int RescaleDpi(int px, unsigned from, unsigned to)
{
    // A source of 0 DPI gives the size back unchanged, which also keeps the division below from
    // dividing by zero.
    if (from == 0 || from == to)
        return px;
    // Rounded half away from zero, as Windows' MulDiv does.
    const int64_t num = static_cast<int64_t>(px) * to;
    const int64_t half = from / 2;
    // 70 px from 96 to 144 DPI: (10080 + 48) / 96 = 105. Division truncates toward zero, so
    // negative sizes subtract the half.
    return static_cast<int>(num >= 0 ? (num + half) / from : (num - half) / from);
}

int ScaleToDpi(int px96, unsigned dpi)
{
    return RescaleDpi(px96, DPI_BASE, dpi);
}

int UnscaleFromDpi(int px, unsigned dpi)
{
    return RescaleDpi(px, dpi, DPI_BASE);
}

std::vector<int> FirstStartWidths(const std::vector<int>& described96, const std::vector<int>& headingExtents, unsigned dpi)
{
    std::vector<int> widths;
    const int margins = 2 * ScaleToDpi(HEADING_MARGIN, dpi);
    for (std::size_t i = 0; i < described96.size(); ++i)
    {
        const int extent = i < headingExtents.size() ? headingExtents[i] : 0;
        widths.push_back(std::max(ScaleToDpi(described96[i], dpi), extent > 0 ? extent + margins : 0));
    }
    return widths;
}
