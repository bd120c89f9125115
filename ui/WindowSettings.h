// What the main window keeps between runs, as text and rectangles: the rules that need no window
// (what a saved value must look like to be used, and how a place off every monitor is pulled back),
// portable and tested natively. The window reads and writes them through the application's profile
// calls (framework/App.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The section and entries under the program's registry key.
constexpr const wchar_t* SETTINGS_SECTION = L"Settings";
constexpr const wchar_t* SETTING_PORT = L"Port";
constexpr const wchar_t* SETTING_LEFT = L"WindowLeft";
constexpr const wchar_t* SETTING_TOP = L"WindowTop";
constexpr const wchar_t* SETTING_RIGHT = L"WindowRight";
constexpr const wchar_t* SETTING_BOTTOM = L"WindowBottom";
constexpr const wchar_t* SETTING_MAXIMIZED = L"WindowMaximized";
constexpr const wchar_t* SETTING_COLUMNS = L"ColumnWidths";

constexpr int COLUMN_WIDTH_MAX = 2000; // no column is wider than the window may be

struct PlaceRect
{
    int m_nLeft = 0;
    int m_nTop = 0;
    int m_nRight = 0;
    int m_nBottom = 0;
    int Width() const { return m_nRight - m_nLeft; }
    int Height() const { return m_nBottom - m_nTop; }
    bool operator==(const PlaceRect&) const = default;
};

// "70,70,70,...": the widths in column order.
std::wstring FormatColumnWidths(const std::vector<int>& widths);
// The widths of a saved text, or empty when it is not exactly `count` numbers from 0 to
// COLUMN_WIDTH_MAX separated by commas.
std::vector<int> ParseColumnWidths(const std::wstring& text, std::size_t count);

// A saved size the window may take: between its smallest and largest tracking size.
bool PlaceUsable(const PlaceRect& place, int minWidth, int minHeight, int maxWidth, int maxHeight);
// The place moved (and, where it does not fit, shrunk) into the work area of a monitor.
PlaceRect PullInto(const PlaceRect& place, const PlaceRect& work);
