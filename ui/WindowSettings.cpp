/*
 * Converts the window's saved settings to and from text and decides which values are fit to use.
 * Column widths are taken whole or not at all, while a list of network ports loses just its bad
 * entries. The port functions that build a list do so through AddNetPort, which keeps it valid,
 * free of repeats and within NET_PORTS_KEPT.
 */
#include "ui/WindowSettings.h"

#include "link/NetPort.h"
#include "platform/TextFormat.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>

namespace
{
constexpr wchar_t kNetPortSeparator = L';';

bool IsNetPort(const std::wstring& name)
{
    std::string host;
    uint16_t port = 0;
    return ParseNetPortName(ToUtf8(name), host, port);
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

// `ports` with `port` added at the end, unless it is there already or the list is full.
void AddNetPort(std::vector<std::wstring>& ports, const std::wstring& port)
{
    // A full list turns away what comes later, so callers add the most recent port first and the
    // oldest ones drop out.
    if (ports.size() >= NET_PORTS_KEPT || !IsNetPort(port) ||
        std::any_of(ports.begin(), ports.end(), [&](const std::wstring& p) { return SameName(p, port); }))
        return;
    ports.push_back(port);
}
} // namespace

std::wstring FormatColumnWidths(const std::vector<int>& widths)
{
    std::wstring text;
    for (int w : widths)
        text += (text.empty() ? L"" : L",") + std::to_wstring(w);
    return text;
}

std::vector<int> ParseColumnWidths(const std::wstring& text, std::size_t count)
{
    std::vector<int> widths;
    std::size_t pos = 0;
    // The test is <= so that an empty field at the end is still seen: "70," fails on it instead of
    // passing as one width.
    while (pos <= text.size())
    {
        const std::size_t comma = std::min(text.find(L',', pos), text.size());
        const std::wstring field = text.substr(pos, comma - pos);
        // Four digits at most, and digits alone, keep std::stoi below from throwing. A sign or a
        // space fails the whole text.
        if (field.empty() || field.size() > 4 ||
            !std::all_of(field.begin(), field.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            return {};
        const int w = std::stoi(field);
        if (w > COLUMN_WIDTH_MAX)
            return {};
        widths.push_back(w);
        pos = comma + 1;
    }
    if (widths.size() != count)
        return {};
    return widths;
}

bool PlaceUsable(const PlaceRect& place, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    return place.Width() >= minWidth && place.Height() >= minHeight && place.Width() <= maxWidth &&
           place.Height() <= maxHeight;
}

// Size is settled before position: once the width and height fit the work area, the upper bounds
// given to std::clamp cannot fall below the lower ones. A place of {1900, 100, 2700, 700} in a
// work area of {0, 0, 1920, 1040} keeps its 800 by 600 size and moves to {1120, 100, 1920, 700}.
PlaceRect PullInto(const PlaceRect& place, const PlaceRect& work)
{
    const int w = std::min(place.Width(), work.Width());
    const int h = std::min(place.Height(), work.Height());
    const int left = std::clamp(place.m_nLeft, work.m_nLeft, work.m_nRight - w);
    const int top = std::clamp(place.m_nTop, work.m_nTop, work.m_nBottom - h);
    return {left, top, left + w, top + h};
}

std::wstring TrimmedText(const std::wstring& text)
{
    const wchar_t* blank = L" \t\r\n";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::wstring::npos)
        return {};
    // A character that is not blank exists by now, so find_last_not_of finds one too.
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::wstring EngineerToKeep(const std::wstring& typed, const std::wstring& systemName)
{
    const std::wstring name = TrimmedText(typed);
    // Both names are trimmed before comparing, but case counts: a name typed in another case than
    // the system's is kept.
    return name == TrimmedText(systemName) ? std::wstring() : name;
}

bool ReasonRequired(int userSetting, int policySetting)
{
    return userSetting == 1 || policySetting == 1;
}

std::wstring FormatNetPorts(const std::vector<std::wstring>& ports)
{
    std::wstring text;
    for (const std::wstring& p : ports)
    {
        // The separator needs its own test, since ParseNetPorts would cut such a name in two.
        if (p.find(kNetPortSeparator) != std::wstring::npos || !IsNetPort(p))
            continue;
        if (!text.empty())
            text += kNetPortSeparator;
        text += p;
    }
    return text;
}

std::vector<std::wstring> ParseNetPorts(const std::wstring& text)
{
    std::vector<std::wstring> ports;
    std::size_t pos = 0;
    while (pos <= text.size())
    {
        const std::size_t end = std::min(text.find(kNetPortSeparator, pos), text.size());
        AddNetPort(ports, text.substr(pos, end - pos));
        pos = end + 1;
    }
    return ports;
}

std::vector<std::wstring> RememberNetPort(const std::vector<std::wstring>& ports, const std::wstring& port)
{
    std::vector<std::wstring> list;
    // Going in first, the port keeps its place and its old entry is dropped as a repeat. If it is
    // no network port name, nothing is added and the old list keeps its order.
    AddNetPort(list, port);
    for (const std::wstring& p : ports)
        AddNetPort(list, p);
    return list;
}
