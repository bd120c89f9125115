/*
 * Builds the service report as one HTML string, appended piece by piece in page order: facts,
 * verdict, stack table, module table, hashes, signatures. The stack table goes by slot and finds
 * modules by address, while the module table goes by serial number and sets before, plan and after
 * side by side. Record text is escaped on its way into the page: Cell does it itself, while the
 * fact lambda takes finished HTML, so its callers escape first. A stack that was not read
 * afterwards is shown as unread, not as changed.
 */
#include "records/RecordReport.h"

#include "link/LinkCounters.h"
#include "platform/TextFormat.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace
{
// Works on single characters, so an ampersand it has just produced is not escaped again. Bytes of
// multi-byte UTF-8 characters match no case and pass through unchanged. The result suits element
// text and double-quoted attributes; a single quote is left as it is.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text)
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}

// Converts to UTF-8 first, the encoding the page declares in its head.
std::string Esc(const std::wstring& text)
{
    return Escape(ToUtf8(text));
}

// The digit count is a minimum width, not a limit: 0x2a with 6 gives 00002a, while a wider value
// prints in full. A 32-bit value needs at most 8 digits, so the buffer holds any value at the
// widths used here, 2 and 6.
std::string Hex(uint32_t value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%0*x", digits, static_cast<unsigned>(value));
    return buf;
}

// The result points into the stack's own list and is good as long as that list stays unchanged.
// Null means no listed module has this address; of several, the first is taken.
const RecordModule* At(const RecordStack& s, uint32_t address)
{
    for (const RecordModule& m : s.m_modules)
        if (m.m_nAddress == address)
            return &m;
    return nullptr;
}

// As At, but by serial number, which stays with a module when its address changes.
const RecordModule* BySerial(const std::vector<RecordModule>& list, uint32_t serial)
{
    for (const RecordModule& m : list)
        if (m.m_nSerial == serial)
            return &m;
    return nullptr;
}

// A cell, marked when it differs from the other side.
std::string Cell(const std::string& text, bool changed)
{
    // Takes plain text and escapes it here, so callers must not escape it first. The star repeats
    // what the colour says, for prints without background colours; the note under the module table
    // explains it.
    return changed ? "<td class=\"chg\">" + Escape(text) + "&#8202;*</td>" : "<td>" + Escape(text) + "</td>";
}


// For print, table-header-group repeats the headings on each page a table runs over, and
// page-break-inside keeps a row in one piece. Long unbroken text may wrap anywhere, except in
// .mono, which holds the hashes on one line.
const char kStyle[] = R"(
@page { size: A4; margin: 14mm 12mm 14mm 12mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 9pt; color: #000; margin: 0; }
h1 { font-size: 14pt; margin: 0 0 2mm 0; }
h2 { font-size: 10.5pt; margin: 4mm 0 1.5mm 0; }
table { border-collapse: collapse; width: 100%; }
th, td, div, p, h1, h2 { overflow-wrap: anywhere; word-break: break-word; }
th, td { border: 0.3mm solid #555; padding: 0.6mm 1.2mm; text-align: left; vertical-align: top; }
th { background: #e8e8e8; font-weight: bold; }
td.chg { background: #ffe08a; font-weight: bold; }
table.facts td, table.facts th { border: none; padding: 0.4mm 1.5mm 0.4mm 0; }
table.facts th { background: none; width: 34mm; }
.mono { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 7.5pt; white-space: nowrap; }
.verdict { font-size: 11pt; font-weight: bold; margin: 1mm 0; }
.note { font-size: 8pt; color: #333; }
.sign { margin-top: 8mm; width: 100%; border: none; }
.sign td { border: none; padding: 6mm 2mm 0 0; width: 50%; }
.line { border-bottom: 0.3mm solid #000; height: 7mm; }
thead { display: table-header-group; }
tr { page-break-inside: avoid; }
@media screen { body { max-width: 190mm; margin: 8mm auto; } }
)";
} // namespace

std::wstring RecordLineHealth(const ServiceRecord& record)
{
    // The record keeps its counters by name, so they are matched back to their index here and
    // their order in the record does not matter. A name that matches no kind is passed over, and a
    // kind the record lacks keeps its initial value.
    LinkCounters c;
    for (const auto& [name, value] : record.m_line)
        for (uint32_t i = 0; i < LINK_COUNT_KINDS; ++i)
            if (name == LinkCountName(static_cast<LinkCount>(i)))
                c.m_counts[i] = value;
    return LinkHealthText(c);
}

std::string ServiceReportHtml(const StoredRecord& stored, uint32_t chainLength, const std::wstring& chainState)
{
    const ServiceRecord& r = stored.m_record;
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<title>Акт обслуживания прибора " + Hex(r.m_nCpuSerial, 6) + " — " + Escape(stored.m_strName) + "</title>\n";
    h += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    h += "<h1>Акт обслуживания прибора</h1>\n<table class=\"facts\">\n";
    // Inserts the value as it stands, so that callers can pass tags; text from the record has to
    // go through Escape or Esc before it gets here.
    auto fact = [&h](const std::string& name, const std::string& value) {
        h += "<tr><th>" + name + "</th><td>" + value + "</td></tr>\n";
    };
    fact("Прибор", "центральный блок, серийный номер <b>" + Hex(r.m_nCpuSerial, 6) + "</b>");
    fact("Инженер", Escape(r.m_strEngineer) + (r.m_strComputer.empty() ? "" : " (компьютер " + Escape(r.m_strComputer) + ")"));
    fact("Время", Esc(RecordDateText(r.m_started.m_strLocal)) + " — " + Esc(RecordDateText(r.m_ended.m_strLocal)) +
                      " (UTC " + Escape(r.m_started.m_strUtc) + " — " + Escape(r.m_ended.m_strUtc) + ")");
    fact("Причина", r.m_strReason.empty() ? "<i>не указана</i>" : Escape(r.m_strReason));
    fact("Работа", Escape(r.m_strJob));
    fact("Программа", Escape(r.m_strTool + " " + r.m_strToolVersion));
    h += "</table>\n";

    h += "<h2>Итог</h2>\n<div class=\"verdict\">" + Escape(r.m_strVerdict) + "</div>\n";
    h += "<div>Линия связи: " + Esc(RecordLineHealth(r)) + "</div>\n";

    // The stack table slot by slot, before and after side by side.
    h += "<h2>Таблица стека до и после</h2>\n<table>\n<thead><tr><th rowspan=\"2\">Ячейка</th>"
         "<th colspan=\"3\">До</th><th colspan=\"3\">После</th></tr>\n"
         "<tr><th>Адрес</th><th>Сер. номер</th><th>Модуль</th><th>Адрес</th><th>Сер. номер</th><th>Модуль</th></tr></thead>\n<tbody>\n";
    // Rows run to the last slot used on either side, and empty slots between used ones keep their
    // row, so row numbers match slot numbers. With slots 1, 2 and 5 in use there are five rows;
    // with none, -1 leaves the body empty.
    int lastUsed = -1;
    for (int i = 0; i < STACK_SLOTS; ++i)
        if (r.m_before.m_table[i] != 0 || (r.m_after.m_bRead && r.m_after.m_table[i] != 0))
            lastUsed = i;
    for (int i = 0; i <= lastUsed; ++i)
    {
        const uint32_t a = r.m_before.m_table[i];
        const uint32_t b = r.m_after.m_bRead ? r.m_after.m_table[i] : 0;
        // Address 0 marks an empty slot and is not looked up. An address in the table without a
        // listed module still shows, with its serial and kind left blank.
        const RecordModule* ma = a ? At(r.m_before, a) : nullptr;
        const RecordModule* mb = b && r.m_after.m_bRead ? At(r.m_after, b) : nullptr;
        const std::string sa = ma ? Hex(ma->m_nSerial, 6) : "", sb = mb ? Hex(mb->m_nSerial, 6) : "";
        const std::string ka = ma ? ma->m_strKind : "", kb = mb ? mb->m_strKind : "";
        h += "<tr><td>" + std::to_string(i + 1) + "</td>";
        h += "<td>" + (a ? Hex(a, 2) : std::string("—")) + "</td><td>" + Escape(sa) + "</td><td>" + Escape(ka) + "</td>";
        // Without a read-back there is nothing to compare, so one cell spans the three columns and
        // no change is marked.
        if (!r.m_after.m_bRead)
            h += "<td colspan=\"3\"><i>не прочитано</i></td>";
        else
            h += Cell(b ? Hex(b, 2) : "—", a != b) + Cell(sb, sa != sb) + Cell(kb, ka != kb);
        h += "</tr>\n";
    }
    h += "</tbody></table>\n";

    // Every module by serial number: where it was, where the plan put it, where it was found.
    std::vector<uint32_t> serials;
    // Collects serials in order of first appearance: modules of the stack before come first, then
    // those the plan adds, then those found afterwards. A module in several lists gets one row.
    for (const auto* list : {&r.m_before.m_modules, &r.m_plan, &r.m_after.m_modules})
        for (const RecordModule& m : *list)
            if (std::find(serials.begin(), serials.end(), m.m_nSerial) == serials.end())
                serials.push_back(m.m_nSerial);
    h += "<h2>Модули</h2>\n<table>\n<thead><tr><th>Сер. номер</th><th>Модуль</th><th>Модиф.</th><th>Прошивка</th>"
         "<th>Адрес до</th><th>По плану</th><th>Адрес после</th></tr></thead>\n<tbody>\n";
    for (uint32_t serial : serials)
    {
        const RecordModule* before = BySerial(r.m_before.m_modules, serial);
        const RecordModule* plan = BySerial(r.m_plan, serial);
        const RecordModule* after = r.m_after.m_bRead ? BySerial(r.m_after.m_modules, serial) : nullptr;
        // Kind and modification come from the first source that has the module: before, then plan,
        // then after.
        const RecordModule* any = before ? before : plan ? plan : after;
        // The version as read: a plan made by discovery holds none, the read-back does.
        const RecordModule* version = before ? before : after ? after : plan;
        const std::string was = before ? Hex(before->m_nAddress, 2) : "—";
        const std::string meant = plan ? Hex(plan->m_nAddress, 2) : "—";
        // Tells three cases apart: the stack was not read, the module was found at an address, or
        // the stack was read and the module is not in it.
        const std::string now = !r.m_after.m_bRead ? "не прочитано" : after ? Hex(after->m_nAddress, 2) : "нет";
        // Both marks compare the printed text with the address before, dashes included. A module
        // at 02 that was planned for and found at 05 gets both cells marked; one that is not in
        // the plan shows a marked dash there. An unread stack leaves the last cell unmarked.
        h += "<tr><td>" + Hex(serial, 6) + "</td><td>" + Escape(any->m_strKind) + "</td><td>" +
             std::to_string(any->m_nModification) + "</td><td>" + Esc(RecordFirmwareText(*version)) + "</td><td>" + was +
             "</td>" + Cell(meant, meant != was) + Cell(now, r.m_after.m_bRead && now != was) + "</tr>\n";
    }
    h += "</tbody></table>\n<p class=\"note\">* — отличается от стека до работы.</p>\n";

    h += "<h2>Подлинность записи</h2>\n<table class=\"facts\">\n";
    fact("Запись", Escape(stored.m_strName) + ", № " + std::to_string(r.m_nSequence) + " в цепочке прибора" +
                       (chainLength ? " (записей в цепочке: " + std::to_string(chainLength) + ")" : std::string()));
    if (!chainState.empty())
        fact("Цепочка", Esc(chainState));
    fact("SHA-256 записи", "<span class=\"mono\">" + Escape(stored.m_strSha256) + "</span>");
    // An empty previous hash is how SaveRecord stores the first record of an instrument.
    fact("SHA-256 предыдущей", r.m_strPrevious.empty() ? "— (первая запись прибора)"
                                                       : "<span class=\"mono\">" + Escape(r.m_strPrevious) + "</span>");
    fact("Резервная копия", Escape(r.m_strBackup) + (r.m_strBackupSha256.empty() ? std::string()
                                                                                  : "<br><span class=\"mono\">SHA-256 " +
                                                                                        Escape(r.m_strBackupSha256) + "</span>"));
    h += "</table>\n<p class=\"note\">Запись хранится в папке записей обслуживания; совпадение её SHA-256 с "
         "напечатанным здесь показывает, что она не изменена и не подменена.</p>\n";

    h += "<table class=\"sign\"><tr><td>Инженер<div class=\"line\"></div>" + Escape(r.m_strEngineer) +
         "</td><td>Представитель заказчика<div class=\"line\"></div>Ф. И. О., должность</td></tr>\n"
         "<tr><td>Дата<div class=\"line\"></div></td><td>Дата<div class=\"line\"></div></td></tr></table>\n";
    h += "</body>\n</html>\n";
    return h;
}
