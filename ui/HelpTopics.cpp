/*
 * Maps dialogs and message texts to anchors in the guide. Dialogs are looked up by template id. A
 * message arrives as finished text, so HelpAnchorOfMessage works backwards: it compares the text
 * with the fixed messages and with the fixed parts of each string-table template, and keeps the
 * candidate that accounts for the most characters.
 */
#include "ui/HelpTopics.h"

#include "platform/StringTable.h"
#include "res/AppIds.h"
#include "res/Messages.h"

#include <cwctype>
#include <iterator>

namespace
{
struct DialogSection
{
    unsigned id;
    const wchar_t* anchor;
};

const DialogSection kDialogSections[] = {
    {IDD_KORDEX_DIALOG, L"main-window"}, {IDD_EDIT_MODULE, L"edit-module"}, {IDD_ABOUTBOX, L"about"},
    {IDD_LINK_COUNTERS, L"link-counters"}, {IDD_REASON, L"reason"}, {IDD_HISTORY, L"history"},
    {IDD_NET_PORT, L"net-port"},
};

struct FixedMessage
{
    const wchar_t* text;
    const wchar_t* anchor;
};

const FixedMessage kFixedMessages[] = {
    {msg::kPortOpenFailed, L"msg-port-open-failed"},
    {msg::kDeviceOpenFailed, L"msg-device-open-failed"},
    {msg::kNoData, L"msg-no-data"},
    {msg::kStoppedAnswering, L"msg-stopped-answering"},
    {msg::kNoDataDamaged, L"msg-no-data-damaged"},
    {msg::kStoppedAnsweringDamaged, L"msg-stopped-answering-damaged"},
    {msg::kServerClosed, L"msg-server-closed"},
    {msg::kDeviceGone, L"msg-device-gone"},
    {msg::kConnectFirst, L"msg-connect-first"},
    {msg::kFinishPlugAndPlay, L"msg-finish-plugandplay"},
};

// A match shorter than this is a label or a word that happens to begin the text, not its message.
constexpr std::size_t kMinMatched = 10;

// The fixed parts of a printf-style template, in order (the parts between its conversions).
std::vector<std::wstring> FixedParts(const std::wstring& format)
{
    // The list starts with one part, so parts[0] is what stands before the first conversion, and
    // is empty when the template begins with one. "Port %ls: %02x" gives "Port ", ": " and an
    // empty last part.
    std::vector<std::wstring> parts(1);
    for (std::size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != L'%')
        {
            parts.back() += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%')
        {
            parts.back() += L'%';
            ++i;
            continue;
        }
        // Flags, width, precision and length, then the conversion letter.
        ++i;
        // For "%-5ls" this skips "-5", the next loop skips "l", and the for loop's own step then
        // passes the "s".
        while (i < format.size() && !std::iswalpha(format[i]))
            ++i;
        while (i < format.size() && (format[i] == L'l' || format[i] == L'h' || format[i] == L'z'))
            ++i;
        parts.emplace_back();
    }
    return parts;
}

// How many characters of the template's fixed parts the text holds in order, the first part at
// its start; 0 when it does not hold them so.
std::size_t Matched(const std::wstring& text, const std::wstring& format)
{
    const std::vector<std::wstring> parts = FixedParts(format);
    std::size_t at = 0, matched = 0;
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        if (parts[i].empty())
            continue;
        const std::size_t found = text.find(parts[i], at);
        // The search goes on from the end of the previous part, so parts cannot overlap or change
        // order. Only parts[0] is tied to the start; when it is empty, the next part may lie
        // anywhere.
        if (found == std::wstring::npos || (i == 0 && found != 0))
            return 0;
        at = found + parts[i].size();
        // Only fixed characters count, not the arguments. "Port COM3: 1f" scores 5 + 2 = 7 against
        // "Port %ls: %02x", which is too short to be accepted.
        matched += parts[i].size();
    }
    return matched;
}
} // namespace

std::wstring HelpAnchorOfDialog(unsigned nIDTemplate)
{
    for (const DialogSection& s : kDialogSections)
        if (s.id == nIDTemplate)
            return s.anchor;
    return std::wstring();
}

std::wstring HelpAnchorOfMessage(const std::wstring& text)
{
    std::wstring best = L"messages";
    // Starting one below the minimum lets the strict comparisons below accept a match of exactly
    // kMinMatched characters.
    std::size_t bestMatched = kMinMatched - 1;
    for (const FixedMessage& m : kFixedMessages)
    {
        const std::wstring fixed = m.text;
        // The fixed text need only begin the message, so anything may follow it.
        if (text.compare(0, fixed.size(), fixed) == 0 && fixed.size() > bestMatched)
        {
            best = m.anchor;
            bestMatched = fixed.size();
        }
    }
    std::size_t count = 0;
    const StringTableEntry* entries = StringTableEntries(&count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t matched = Matched(text, entries[i].text);
        // On a tie the earlier candidate stays, so a fixed message wins over a template of equal
        // score, and a lower table index over a higher one.
        if (matched > bestMatched)
        {
            best = L"msg-" + std::to_wstring(entries[i].id);
            bestMatched = matched;
        }
    }
    return best;
}

std::vector<std::wstring> FixedHelpAnchors()
{
    std::vector<std::wstring> anchors{L"messages"};
    for (const DialogSection& s : kDialogSections)
        anchors.push_back(s.anchor);
    for (const FixedMessage& m : kFixedMessages)
        anchors.push_back(m.anchor);
    return anchors;
}
