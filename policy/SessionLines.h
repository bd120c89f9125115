// The lines of a session log, as kordex-cli's --log writes them and the window keeps them: one
// writer of the format for both front-ends (the file, the trace and the window's memory only differ
// in where the lines go).
//
// Line forms (TIME is HH:MM:SS.mmm, local time):
//   TIME -> запрос чтение адрес=7c регистр=3fff значение=00000000
//   TIME -> запрос запись адрес=28 регистр=3fe0 значение=00000000
//   TIME <- кадр 2 адрес=7c регистр=3fff значение=00000001 [без значения]
//   TIME <- кадр 0, 138 байт
//   TIME == текст состояния
// Addresses, registers and values are hexadecimal; "без значения" marks a reply with the no-value
// flag. Frames that cannot be decoded are written as bytes ("кадр ?" and hexadecimal).
#pragma once

#include "link/LinkCounters.h"

#include <cstdint>
#include <string>
#include <vector>

// The decoded form of one frame without the timestamp: "-> запрос ..." or "<- кадр ...".
std::string DescribeFrame(bool sent, const uint8_t* frame, uint32_t len);

// The local time of day with milliseconds, "HH:MM:SS.mmm".
std::string LogTimestamp();

// The header: program name and version, port, date and time with the time zone, and the key.
std::vector<std::string> SessionHeaderLines(const std::string& program, const std::string& version,
                                            const std::string& port);
// One frame, timestamped now.
std::string FrameLine(bool sent, const uint8_t* frame, uint32_t len);
// A status text (surrounding line breaks dropped, inner ones made spaces), timestamped now.
std::string StatusLogLine(const std::wstring& text);
// Where a log kept in memory gave its oldest lines away: how many.
std::string DroppedLinesLine(uint64_t count);

// The line's counters for the end of a session log: "link NAME: VALUE", one per counter in the order
// of LinkCount, then the health sentence. Both front-ends end their logs with these lines.
std::vector<std::wstring> LinkCounterLines(const LinkCounters& c);
