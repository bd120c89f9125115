/*
 * Turns the module list, the check of a write, the link counters and the session state into text
 * and JSON for output. The module outputs share their sources: headings come from MODULE_COLUMNS
 * and cells from ModuleRowTexts, so table, CSV and JSON show the same columns in the same order.
 * ModuleCsvRows and ModuleJson build the data, and the matching Format functions serialise it.
 * Text is put together in wide strings, where column widths can be counted, and converted to UTF-8
 * at the end.
 */
#include "cli/Report.h"

#include "catalogue/Catalogue.h"
#include "catalogue/ModuleRow.h"
#include "catalogue/TableText.h"
#include "platform/TextFormat.h"

#include <nlohmann/json.hpp>

#include <algorithm>

// Needs two passes: the first collects the rows and the widest text of each column, headings
// included, and only then can a line be padded. An empty list still gives the heading line.
std::string FormatModuleTable(const std::vector<ModuleEntry>& modules)
{
    std::vector<std::array<std::wstring, MODULE_COLUMN_COUNT>> rows;
    std::array<std::wstring, MODULE_COLUMN_COUNT> headings;
    std::array<std::size_t, MODULE_COLUMN_COUNT> widths{};
    for (std::size_t c = 0; c < MODULE_COLUMN_COUNT; ++c)
    {
        headings[c] = LoadText(MODULE_COLUMNS[c].m_nHeadingId);
        widths[c] = headings[c].size();
    }
    for (const ModuleEntry& e : modules)
    {
        rows.push_back(ModuleRowTexts(e));
        for (std::size_t c = 0; c < MODULE_COLUMN_COUNT; ++c)
            widths[c] = std::max(widths[c], rows.back()[c].size());
    }
    // The padding is the column's width less the cell's length, plus 2: a cell of 4 characters in
    // a column of 10 gets 8 blanks. The subtraction is unsigned and stays above zero only because
    // `widths` already covers the headings and every row.
    auto line = [&widths](const std::array<std::wstring, MODULE_COLUMN_COUNT>& cells) {
        std::wstring out;
        for (std::size_t c = 0; c < MODULE_COLUMN_COUNT; ++c)
        {
            out += cells[c];
            if (c + 1 < MODULE_COLUMN_COUNT)
                out += std::wstring(widths[c] - cells[c].size() + 2, L' ');
        }
        // When the last cell is empty, the padding of the column before it would end the line.
        while (!out.empty() && out.back() == L' ')
            out.pop_back();
        return ToUtf8(out) + "\n";
    };
    std::string text = line(headings);
    for (const auto& row : rows)
        text += line(row);
    return text;
}

// Copies the fixed-size cell arrays into vectors, which DelimitedText takes and a caller can
// extend. The heading row is there even for an empty list.
std::vector<std::vector<std::wstring>> ModuleCsvRows(const std::vector<ModuleEntry>& modules)
{
    std::vector<std::vector<std::wstring>> rows;
    std::vector<std::wstring> headings;
    for (const ModuleColumn& c : MODULE_COLUMNS)
        headings.push_back(LoadText(c.m_nHeadingId));
    rows.push_back(headings);
    for (const ModuleEntry& e : modules)
    {
        const auto cells = ModuleRowTexts(e);
        rows.emplace_back(cells.begin(), cells.end());
    }
    return rows;
}

// Quoting is left to DelimitedText, so the cells must reach it raw.
std::string FormatModuleCsv(const std::vector<ModuleEntry>& modules)
{
    return ToUtf8(DelimitedText(ModuleCsvRows(modules), L','));
}

// `result` has to be valid UTF-8, because dump() throws on a string that is not. The line end is
// added here since dump() writes none.
std::string FormatModuleJson(const std::vector<ModuleEntry>& modules, uint32_t state, uint32_t cpuSerial,
                             const uint32_t (&stackTable)[STACK_SLOTS], const std::string& result)
{
    return ModuleJson(modules, state, cpuSerial, stackTable, result).dump(2) + "\n";
}

nlohmann::ordered_json ModuleJson(const std::vector<ModuleEntry>& modules, uint32_t state, uint32_t cpuSerial,
                                  const uint32_t (&stackTable)[STACK_SLOTS], const std::string& result)
{
    // ordered_json keeps the order of insertion, so the order of these assignments is the order in
    // the output.
    nlohmann::ordered_json doc;
    doc["result"] = result;
    doc["state"] = state;
    doc["cpu_serial"] = cpuSerial;
    doc["stack_table"] = nlohmann::json::array();
    for (uint32_t slot : stackTable)
        doc["stack_table"].push_back(slot);
    doc["columns"] = nlohmann::json::array();
    for (const ModuleColumn& c : MODULE_COLUMNS)
        doc["columns"].push_back(ToUtf8(LoadText(c.m_nHeadingId)));
    // Set before the loop so that an empty list gives [] and not a document without the member.
    doc["modules"] = nlohmann::json::array();
    for (const ModuleEntry& e : modules)
    {
        nlohmann::ordered_json m;
        m["serial"] = e.Serial();
        // The address is the top byte of the identity word. JSON has no hexadecimal, so an
        // identity of 0x41000123 shows its address as 65.
        m["address"] = e.Address();
        // A planned change rewrites only the identity word, so this differs from "address" for a
        // module that is to move.
        m["old_address"] = e.m_nOldAddress;
        m["identity"] = e.m_nIdentity;
        m["modification"] = e.m_nModification;
        m["firmware"] = e.m_nFirmware;
        m["board_serial"] = e.m_nBoardSerial;
        m["assembly_serial"] = e.m_nAssemblySerial;
        m["found_poll"] = e.m_nFoundPoll;
        m["found"] = e.m_bFound != 0;
        m["name"] = ToUtf8(ModuleName(e));
        m["label"] = ToUtf8(e.m_strNow);
        m["comment"] = ToUtf8(ModificationComment(e.TypeCode(), static_cast<uint32_t>(e.m_nModification)));
        // In the order of "columns", so a reader can pair cells[i] with columns[i].
        m["cells"] = nlohmann::json::array();
        for (const std::wstring& cell : ModuleRowTexts(e))
            m["cells"].push_back(ToUtf8(cell));
        doc["modules"].push_back(m);
    }
    return doc;
}

// For display only: a backslash already in the text is not doubled, so the result cannot be turned
// back into the original.
std::wstring OneLineText(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
    {
        const auto code = static_cast<uint32_t>(c);
        // The three named escapes come first because their codes are below 0x20 too, and the
        // general test would show a line feed as \x0a.
        if (c == L'\n')
            out += L"\\n";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'\t')
            out += L"\\t";
        else if (code < 0x20 || code == 0x7F)
            out += FormatText(L"\\x%02x", code);
        // Line separators, and the marks that turn the order of what follows them on a terminal
        // (a name could show another text than it holds).
        else if ((code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029 || code == 0x061C ||
                 code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                 (code >= 0x2066 && code <= 0x2069))
            out += FormatText(L"\\u%04x", code);
        else
            out += c;
    }
    return out;
}

// Escapes a copy of the cells before measuring, since an escape is longer than the character it
// replaces: a tab becomes two characters, an ESC four.
std::string AlignedText(const std::vector<std::vector<std::wstring>>& cells)
{
    std::vector<std::vector<std::wstring>> rows = cells;
    for (auto& row : rows)
        for (std::wstring& cell : row)
            cell = OneLineText(cell);
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
    {
        // Rows may differ in length. `widths` grows to the longest row so far and never shrinks; a
        // new column starts at 0.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    std::string text;
    for (const auto& row : rows)
    {
        std::wstring line;
        for (std::size_t c = 0; c < row.size(); ++c)
        {
            // The last cell of a row gets no padding, even when other rows have more cells.
            line += row[c];
            if (c + 1 < row.size())
                line += std::wstring(widths[c] - row[c].size() + 2, L' ');
        }
        while (!line.empty() && line.back() == L' ') // an empty last cell leaves no blanks behind
            line.pop_back();
        text += ToUtf8(line) + "\n";
    }
    return text;
}

std::string FormatCheckTable(const WriteCheck& check)
{
    std::vector<std::vector<std::wstring>> modules = {{L"Сер. номер", L"Записано", L"Прочитано", L"Итог"}};
    // Matches() is asked before m_bSeen, so "другой адрес" is left for a module that was seen but
    // does not match: meant 41, found 42. A module that was not seen shows a dash in place of
    // m_nFound.
    for (const WriteCheck::Module& m : check.m_modules)
        modules.push_back({FormatText(L"%06x", m.m_nSerial), FormatText(L"%02x", m.m_nMeant),
                           m.m_bSeen ? FormatText(L"%02x", m.m_nFound) : std::wstring(L"—"),
                           m.Matches() ? L"совпадает" : m.m_bSeen ? L"другой адрес" : L"не найден при чтении"});
    std::string text = AlignedText(modules);
    const std::vector<WriteCheck::Slot> slots = check.DifferingSlots();
    if (!slots.empty())
    {
        std::vector<std::vector<std::wstring>> rows = {{L"Слот", L"Записано", L"Прочитано"}};
        // Slots are numbered from 0 inside and from 1 for the reader, so m_nSlot 0 prints as 1.
        for (const WriteCheck::Slot& s : slots)
            rows.push_back({FormatText(L"%d", s.m_nSlot + 1), FormatText(L"%02x", s.m_nMeant), FormatText(L"%02x", s.m_nFound)});
        text += "Слоты таблицы стека, которые отличаются:\n" + AlignedText(rows);
    }
    return text;
}

// Unlike the text table, this keeps slots numbered from 0 and addresses as plain numbers, and it
// lists the slots that match as well.
nlohmann::ordered_json CheckJson(const WriteCheck& check)
{
    nlohmann::ordered_json j;
    j["matches"] = check.Matches();
    j["slots"] = nlohmann::ordered_json::array();
    for (const WriteCheck::Slot& s : check.m_slots)
    {
        nlohmann::ordered_json slot;
        slot["slot"] = s.m_nSlot;
        slot["meant"] = s.m_nMeant;
        slot["found"] = s.m_nFound;
        slot["matches"] = s.m_nMeant == s.m_nFound;
        j["slots"].push_back(slot);
    }
    j["modules"] = nlohmann::ordered_json::array();
    for (const WriteCheck::Module& m : check.m_modules)
    {
        nlohmann::ordered_json module;
        module["serial"] = m.m_nSerial;
        module["meant"] = m.m_nMeant;
        // Both branches are wrapped because ?: needs one common type. Null keeps "not seen" apart
        // from a real address of 0.
        module["found"] = m.m_bSeen ? nlohmann::ordered_json(m.m_nFound) : nlohmann::ordered_json(nullptr);
        module["seen"] = m.m_bSeen;
        module["matches"] = m.Matches();
        j["modules"].push_back(module);
    }
    return j;
}

// States that share a case show the same text, so the line stays the same while the engine steps
// between them, unless a number in it changes.
std::wstring ProgressText(const SessionProgress& p)
{
    switch (p.state)
    {
    case STATE_READ_BEGIN:
    case STATE_READ_CPU_SERIAL:
        return L"Чтение стека: центральный блок";
    case STATE_READ_STACK:
        // stackPos counts from 0, so 0 shows as slot 1 and 15 as slot 16. The 16 is part of the
        // text and does not follow STACK_SLOTS.
        return FormatText(L"Чтение стека: таблица стека, слот %d из 16", p.stackPos + 1);
    case STATE_READ_FIRMWARE:
    case STATE_READ_IDENTITY:
    case STATE_READ_MODIFICATION:
        return FormatText(L"Чтение стека: модуль %u", static_cast<unsigned>(p.modules));
    case STATE_PNP_BEGIN:
    case STATE_PNP_SETTLE:
    case STATE_PNP_CPU_SERIAL:
    case STATE_PNP_OLD_STACK:
        return L"PlugAndPlay: подготовка";
    case STATE_PNP_POLL:
        return FormatText(L"PlugAndPlay, поиск модулей: опрос %d из %d, найдено %u", p.pollCount, p.pollLimit,
                          static_cast<unsigned>(p.modules));
    case STATE_PNP_STOP:
    case STATE_PNP_MODIFICATION:
    case STATE_PNP_BOARD_SERIAL:
    case STATE_PNP_ASSEMBLY_SERIAL:
        return FormatText(L"PlugAndPlay, сведения о найденном модуле: опрос %d из %d, найдено %u", p.pollCount,
                          p.pollLimit, static_cast<unsigned>(p.modules));
    case STATE_PNP_DONE:
        return FormatText(L"PlugAndPlay завершён, найдено модулей: %u", static_cast<unsigned>(p.modules));
    case STATE_WRITE_AFTER_PNP:
    case STATE_WRITE_ADDRESSES:
    case STATE_WRITE_ALL:
        return FormatText(L"Запись: адреса модулей, %u", p.writePos);
    case STATE_WRITE_STACK:
        return FormatText(L"Запись: таблица стека, слот %d из 16", p.stackPos + 1);
    // Every state without a case above, STATE_IDLE among them, ends here. A new working state
    // needs its own case, or it reads as finished.
    default:
        return L"Готово";
    }
}

nlohmann::ordered_json LinkJson(const LinkCounters& c)
{
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    // `k` is both the LinkCount value and the index into m_counts, so the kinds must run from 0
    // without gaps.
    for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
        doc[LinkCountName(static_cast<LinkCount>(k))] = c.m_counts[k];
    doc["health"] = ToUtf8(LinkHealthText(c));
    return doc;
}
