// The program's version line: the four parts of the executable's file version, with a word for the
// pre-release builds. Portable, so the rule is tested natively; GetVersionString (AboutDlg.h) reads
// the numbers from the version resource.
#pragma once
#include <cstdint>
#include <string>

// "a.b.c.d" from the two 32-bit halves of a file version (dwFileVersionMS, dwFileVersionLS); a
// fourth part of 1 appends " beta", of 2 " alpha".
std::wstring FormatFileVersion(uint32_t versionMS, uint32_t versionLS);
