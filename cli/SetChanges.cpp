/*
 * Parses the --set options into pairs of serial number and address, then applies them to the
 * engine's module list. ParseSets looks at the text alone; ApplyChanges needs its pairs and a
 * stack that has already been read. The changes go into a copy that replaces the list at the end,
 * so either all take effect or none.
 */
#include "cli/SetChanges.h"

#include "catalogue/AddressRanges.h"
#include "cli/Console.h"
#include "platform/TextFormat.h"

namespace
{
// Takes bare digits, without 0x or a sign, and sets `out` only on success. Eight digits at most
// keep `v` within 32 bits. With a limit of 0x7F, "7f" gives 7 * 16 + 15 = 127 and passes; "80"
// gives 128 and fails.
bool ParseHex(const std::string& text, uint32_t limit, uint32_t& out)
{
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text)
    {
        const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    if (v > limit)
        return false;
    out = v;
    return true;
}
} // namespace

// On a refusal `changes` still holds the pairs before the bad one, so the return code must be
// checked first.
int ParseSets(const CliOptions& o, SetChanges& changes)
{
    for (const std::string& s : o.sets)
    {
        // Splits at the first '='; a second one falls into the address part, where ParseHex
        // refuses it.
        const std::size_t eq = s.find('=');
        uint32_t serial = 0, address = 0;
        if (eq == std::string::npos || !ParseHex(s.substr(0, eq), 0xFFFFFF, serial) ||
            !ParseHex(s.substr(eq + 1), 0x7F, address))
            return Fail(EXIT_REFUSED, L"Неверное значение --set: " + FromUtf8(s) +
                                          L" (ожидается СЕРИЙНЫЙ=АДРЕС, оба шестнадцатеричные, адрес до 7f).");
        for (const auto& [earlier, unused] : changes)
            if (earlier == serial)
                return Fail(EXIT_REFUSED, FormatText(L"Модуль %04x указан в --set дважды: оставьте одно значение.", serial));
        changes.emplace_back(serial, address);
    }
    return EXIT_OK_;
}

int ApplyChanges(CLinkSession& session, const CliOptions& o, const SetChanges& changes)
{
    std::wstring problem;
    session.WithEngine([&](CStackEngine& e) {
        std::vector<ModuleEntry> planned = e.m_modules;
        for (const auto& [serial, address] : changes)
        {
            ModuleEntry* target = nullptr;
            for (ModuleEntry& m : planned)
                if (m.Serial() == serial)
                {
                    target = &m;
                    break;
                }
            if (!target)
            {
                problem = FormatText(L"Модуль с серийным номером %04x не найден в стеке.", serial);
                return;
            }
            // Looked up by the old address, so the permitted range does not shift with an address
            // already planned.
            const AddressRange* range = FindAddressRange(target->m_nOldAddress);
            if (!range)
            {
                problem = FormatText(L"Адрес модуля %04x (%02x) сменить нельзя: для модулей его типа нет "
                                     L"диапазона адресов.",
                                     serial, target->m_nOldAddress);
                return;
            }
            if (address < range->first || address > range->last)
            {
                problem = FormatText(L"Адрес %02x вне диапазона модуля %04x: %02x..%02x.", address, serial,
                                     range->first, range->last);
                return;
            }
            // Only the top byte changes; the serial number stays.
            target->m_nIdentity = (target->m_nIdentity & 0x00FFFFFF) | (address << 24);
        }
        // Compared only after all changes are in, so two modules can swap 40 and 41, although the
        // first change alone would clash.
        for (std::size_t a = 0; a < planned.size() && !o.force; ++a)
            for (std::size_t b = a + 1; b < planned.size(); ++b)
                if (planned[a].Address() == planned[b].Address())
                {
                    problem = FormatText(L"Два модуля получили бы адрес %02x (%04x и %04x). Чтобы записать "
                                         L"всё равно, добавьте --force.",
                                         planned[a].Address(), planned[a].Serial(), planned[b].Serial());
                    return;
                }
        e.m_modules = planned;
    });
    return problem.empty() ? EXIT_OK_ : Fail(EXIT_REFUSED, problem);
}
