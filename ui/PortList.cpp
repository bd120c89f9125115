/*
 * Gathers serial ports from several sources into one sorted list and converts its entries to
 * display text and back. MergePorts is the centre: it collects names, using ParsePortNames for the
 * registry's, then attaches device descriptions with the help of PortInFriendlyName and
 * DeviceNameWithoutPort. PortNameOfEntryText undoes PortEntryText, and ChoosePortIndex picks an
 * entry by bare port name. The functions share no state.
 */
#include "ui/PortList.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

// Splits a list of names separated by NULs. It stops at an empty name or at `length`, whichever
// comes first, so a missing final NUL does not lead past the end. "COM3\0LPT1\0COM10\0\0" gives
// COM3 and COM10.
std::vector<PortName> ParsePortNames(const wchar_t* list, std::size_t length)
{
    std::vector<PortName> ports;
    std::size_t pos = 0;
    while (pos < length && list[pos] != L'\0')
    {
        std::size_t end = pos;
        while (end < length && list[end] != L'\0')
            ++end;
        const std::wstring name(list + pos, end - pos);
        if (name.compare(0, 3, L"COM") == 0)
        {
            // wcstol returns 0 when no digits follow, so a bare "COM" is dropped along with
            // "COM0".
            const long number = std::wcstol(name.c_str() + 3, nullptr, 10);
            if (number != 0)
                ports.push_back({name, number});
        }
        pos = end + 1;
    }
    return ports;
}

namespace
{
std::wstring Trimmed(const std::wstring& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && std::iswspace(text[first]))
        ++first;
    while (last > first && std::iswspace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}
} // namespace

// Accepts only a bracketed group at the very end that holds COM and digits: "Adapter (B) (COM5)"
// gives "COM5", while "(COM5) Adapter" gives an empty string.
std::wstring PortInFriendlyName(const std::wstring& friendly)
{
    const std::wstring text = Trimmed(friendly);
    if (text.size() < 2 || text.back() != L')')
        return std::wstring();
    const std::size_t open = text.rfind(L'(');
    if (open == std::wstring::npos)
        return std::wstring();
    // The length leaves out both brackets: in "A (COM5)" the size is 8 and open is 2, so 4
    // characters remain.
    const std::wstring inside = Trimmed(text.substr(open + 1, text.size() - open - 2));
    if (inside.size() < 4 || inside.compare(0, 3, L"COM") != 0)
        return std::wstring();
    for (std::size_t i = 3; i < inside.size(); ++i)
        if (!std::iswdigit(inside[i]))
            return std::wstring();
    return inside;
}

// Cuts the last group only when it names this very port; a name ending in other brackets is kept
// whole, merely trimmed.
std::wstring DeviceNameWithoutPort(const std::wstring& friendly, const std::wstring& port)
{
    const std::wstring text = Trimmed(friendly);
    if (port.empty() || PortInFriendlyName(text) != port)
        return text;
    return Trimmed(text.substr(0, text.rfind(L'(')));
}

std::vector<PortEntry> MergePorts(const std::vector<PortName>& dosPorts, const std::vector<std::wstring>& present,
                                  const std::vector<PortDevice>& devices)
{
    std::vector<PortEntry> entries;
    // The first source to name a port creates its entry; later duplicates are ignored.
    auto add = [&entries](const std::wstring& name, long number) {
        for (const PortEntry& e : entries)
            if (e.m_strName == name)
                return;
        PortEntry e;
        e.m_strName = name;
        e.m_nNumber = number;
        entries.push_back(e);
    };
    for (const PortName& p : dosPorts)
        add(p.m_strName, p.m_nNumber);
    for (const std::wstring& name : present)
    {
        // The registry's values name ports by the same rule as the device list.
        const std::wstring one = name + L'\0';
        for (const PortName& p : ParsePortNames(one.c_str(), one.size()))
            add(p.m_strName, p.m_nNumber);
    }
    for (PortEntry& e : entries)
        for (const PortDevice& d : devices)
        {
            // The device's own port field wins; its friendly name is searched only when that field
            // is empty.
            const std::wstring port = d.m_strPort.empty() ? PortInFriendlyName(d.m_strFriendly) : d.m_strPort;
            if (port != e.m_strName)
                continue;
            e.m_strDevice = DeviceNameWithoutPort(d.m_strFriendly, port);
            // An empty description does not end the search, so a later device on the same port can
            // still supply one.
            if (!e.m_strDevice.empty())
                break;
        }
    // Ordering by number puts COM2 before COM10, which comparing the names as text would reverse.
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        if (a.m_nNumber != b.m_nNumber)
            return a.m_nNumber < b.m_nNumber;
        return a.m_strName < b.m_strName;
    });
    return entries;
}

std::wstring PortEntryText(const PortEntry& entry)
{
    if (entry.m_strDevice.empty())
        return entry.m_strName;
    return entry.m_strName + L" (" + entry.m_strDevice + L")";
}

// Cuts at the first " (", since the description may hold brackets too: "COM5 (Adapter (B))" gives
// "COM5".
std::wstring PortNameOfEntryText(const std::wstring& text)
{
    const std::size_t open = text.find(L" (");
    return open == std::wstring::npos ? text : text.substr(0, open);
}

// Returns -1 only for an empty list; an empty or unmatched `wanted` falls back to the first entry.
int ChoosePortIndex(const std::vector<std::wstring>& names, const std::wstring& wanted)
{
    if (names.empty())
        return -1;
    if (!wanted.empty())
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == wanted)
                return static_cast<int>(i);
    return 0;
}
