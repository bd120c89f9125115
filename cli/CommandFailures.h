// What kordex-cli says when an operation on an instrument fails, and the exit code it gives: one
// sentence per way a link session can end early, in the tool's words.
#pragma once

#include "policy/LinkSession.h"

#include <string>

// Why a reply is missing: none came, or what came was damaged (the line showed damaged frames
// while the operation ran), which is no silent instrument but a poor line.
std::wstring NoReply(bool damaged);
std::wstring CpuNoReply(bool damaged);
// PlugAndPlay that ended early, before a write (`write`) or on its own.
std::wstring PnpEnded(bool damaged, bool write);
// Says why an operation failed; `damaged`: the line showed damaged frames while it ran;
// `incomplete` says what an operation that ended early means, `stopped` what a stop by Ctrl+C
// means there.
std::wstring FailureText(SessionResult r, const std::string& device, bool damaged, const std::wstring& incomplete = {},
                         const wchar_t* stopped = nullptr);
// The exit code of a failed operation.
int FailureCode(SessionResult r);
// Says why an operation failed and gives its exit code (FailureText's arguments).
int ReportFailure(SessionResult r, const std::string& device, bool damaged, const std::wstring& incomplete = {},
                  const wchar_t* stopped = nullptr);
