// What kordex-cli prints: the module table as aligned text and as JSON, and the progress line.
#pragma once

#include "policy/LinkSession.h"
#include "policy/SessionLines.h"
#include "protocol/ModuleEntry.h"
#include "policy/WriteCheck.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The module table with the eleven columns of the program's table, headings included, one line per
// module, columns aligned by characters. UTF-8.
std::string FormatModuleTable(const std::vector<ModuleEntry>& modules);

// The same table as CSV: the headings first, then one line per module with the eleven cell texts;
// comma-separated, fields quoted where they need it, lines ended by CR LF. UTF-8.
std::string FormatModuleCsv(const std::vector<ModuleEntry>& modules);
// The cells of that CSV before quoting: the headings, then a row per module (the inventory puts
// columns of its own in front).
std::vector<std::vector<std::wstring>> ModuleCsvRows(const std::vector<ModuleEntry>& modules);

// The same as a JSON document: the engine's state and stack table, and per module its numbers,
// name, label, comment and the eleven cell texts. UTF-8, indented.
std::string FormatModuleJson(const std::vector<ModuleEntry>& modules, uint32_t state, uint32_t cpuSerial,
                             const uint32_t (&stackTable)[STACK_SLOTS], const std::string& result);
// The same document as an object, for callers that add to it.
nlohmann::ordered_json ModuleJson(const std::vector<ModuleEntry>& modules, uint32_t state, uint32_t cpuSerial,
                                  const uint32_t (&stackTable)[STACK_SLOTS], const std::string& result);

// A text on one line of a terminal: line breaks, tabs and other control characters (which could
// also steer the terminal) shown escaped, as \n, \r, \t, \x1b, \u0085, \u2028.
std::wstring OneLineText(const std::wstring& text);

// Rows of cells as aligned text (the first row usually the headings): two spaces between columns,
// widths counted in characters, no blanks at a line's end, every cell on one line (OneLineText).
// UTF-8.
std::string AlignedText(const std::vector<std::vector<std::wstring>>& rows);

// The check of a write as aligned text: every module with the address it was to get and the one
// the read found it at, then the stack slots that differ. UTF-8.
std::string FormatCheckTable(const WriteCheck& check);

// The same as a JSON object: "matches", every slot and every module with meant and found.
nlohmann::ordered_json CheckJson(const WriteCheck& check);

// The line's counters as a JSON object ("link" in every --json document of a command on an
// instrument): one member per counter, names as in LinkCounters.h, and "health", the sentence.
nlohmann::ordered_json LinkJson(const LinkCounters& c);
// The same counters as lines for the end of the session log: LinkCounterLines (policy/SessionLines.h).

// One line saying what the engine is doing, for a terminal.
std::wstring ProgressText(const SessionProgress& p);
