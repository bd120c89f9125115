// The few platform services that the portable layers call. One body per platform:
// PlatformPosix.cpp (Linux, for native builds and tests) and, on Windows, PlatformWin32.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Debugger output: the engine's and the link worker's status texts go here and nowhere else.
// On Windows this is OutputDebugStringW.
void DebugOutput(const std::wstring& text);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
uint32_t TickCount();

#ifdef _WIN32
// The system's text for a Windows error code (FormatMessageW), line ends and trailing blanks
// trimmed; empty when the system has none. Callers add their own fallback.
std::wstring SystemMessage(uint32_t code);
#endif

// Who works at this computer, for the records of what was done: the user's full name where the
// system has one, else the login name; and the computer's name. Empty when the system cannot say.
std::wstring UserDisplayName();
std::wstring ComputerName();

// Text of the string table by id (the ids of res/strings.txt); the empty text for an id the table
// does not hold.
std::wstring LoadText(unsigned id);

// Where debugger output goes besides the platform's own sink. Tests install a sink to capture the
// texts, the command-line tool one that prints them. On Linux the texts are dropped while no sink is
// installed; on Windows they always go to OutputDebugStringW as well.
// The sink may be called from any thread; calls are serialised.
using DebugSink = std::function<void(const std::wstring&)>;
void SetDebugOutputSink(DebugSink sink);
// Hands a text to the installed sink, if any (the platform bodies of DebugOutput call it).
void ForwardToDebugSink(const std::wstring& text);
