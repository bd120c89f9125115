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
// The network ports used, most recent first (see RememberNetPort).
constexpr const wchar_t* SETTING_NET_PORTS = L"NetworkPorts";

constexpr int COLUMN_WIDTH_MAX = 2000; // no column is wider than the window may be
constexpr std::size_t NET_PORTS_KEPT = 8;   // the network ports the port list offers again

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

// The network ports used (serial device servers, "tcp://HOST:PORT"), most recent first, as one
// text: "tcp://10.0.5.21:4001;tcp://lab-server:4001". A name that would not read back (one holding
// the separator, or no valid network port name) is left out.
std::wstring FormatNetPorts(const std::vector<std::wstring>& ports);
// The ports of a saved text in its order: each a valid network port name (ParseNetPortName), a
// repeat of an earlier one dropped (names differing in case only are one, as the port list finds
// them), at most NET_PORTS_KEPT.
std::vector<std::wstring> ParseNetPorts(const std::wstring& text);
// The list with `port` first (moved there when it was in it already), at most NET_PORTS_KEPT.
std::vector<std::wstring> RememberNetPort(const std::vector<std::wstring>& ports, const std::wstring& port);
