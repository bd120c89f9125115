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
// The service records: their folder (a text; IT may point it at a shared folder), the engineer's
// name as last typed (a text), and whether every write needs a reason (a number, 1: yes). The
// last one also under the machine's policy key (SETTINGS_POLICY_KEY below HKEY_LOCAL_MACHINE),
// where IT sets it for every user of a laboratory.
constexpr const wchar_t* SETTING_RECORDS = L"RecordsFolder";
constexpr const wchar_t* SETTING_ENGINEER = L"Engineer";
constexpr const wchar_t* SETTING_REQUIRE_REASON = L"RequireReason";
constexpr const wchar_t* SETTINGS_POLICY_KEY = L"Software\\Policies\\Kordex";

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

// The text without the spaces, tabs and line breaks around it.
std::wstring TrimmedText(const std::wstring& text);
// The engineer's name to keep as the setting: empty (the system's user is the default) when the
// typed name is blank or is the system's own.
std::wstring EngineerToKeep(const std::wstring& typed, const std::wstring& systemName);
// Whether a reason is required by either setting (a value of 1; anything else is not set).
bool ReasonRequired(int userSetting, int policySetting);

// A saved size the window may take: between its smallest and largest tracking size.
bool PlaceUsable(const PlaceRect& place, int minWidth, int minHeight, int maxWidth, int maxHeight);
// The place moved (and, where it does not fit, shrunk) into the work area of a monitor.
PlaceRect PullInto(const PlaceRect& place, const PlaceRect& work);
