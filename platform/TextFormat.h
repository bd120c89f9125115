// Text formatting that behaves the same on every platform.
//
// The C library's wide printf family disagrees between platforms on "%s" (msvcrt reads a wide
// string, glibc a narrow one), so our texts are formatted here instead. Supported conversions:
// %d %i (signed), %u, %x %X (unsigned hex), %c (a wide character), %s (a wide text), %%; with the
// flags '-' and '0', a field width and, for numbers, a precision (minimum digits). Length
// modifiers (l, ll, h) are accepted and ignored: the argument's own type decides. A conversion
// without an argument, or an unknown one, is left out of the result.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class FormatArg
{
public:
    enum Kind { Signed, Unsigned, Text };

    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : m_kind(Signed), m_signed(v) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : m_kind(Unsigned), m_unsigned(v) {}
    FormatArg(const wchar_t* text) : m_kind(Text), m_text(text ? text : L"") {}
    FormatArg(const std::wstring& text) : m_kind(Text), m_text(text.c_str()) {}

    Kind m_kind;
    int64_t m_signed = 0;
    uint64_t m_unsigned = 0;
    const wchar_t* m_text = nullptr;
};

std::wstring FormatTextArgs(const wchar_t* format, const FormatArg* args, std::size_t count);

template <typename... Args>
std::wstring FormatText(const wchar_t* format, const Args&... args)
{
    const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
    return FormatTextArgs(format, list, sizeof...(Args));
}

// Formats with the string-table text of `id` as the format (the empty text for a missing id).
template <typename... Args>
std::wstring FormatTextId(unsigned id, const Args&... args);

// UTF-8 <-> wide text (UTF-32 where wchar_t is 32 bits, UTF-16 where it is 16). FromUtf8 takes
// each byte that is no UTF-8 for U+FFFD.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
// Whether `text` is UTF-8 as the standard has it: no overlong forms, no surrogates, nothing beyond
// U+10FFFF, no sequence cut short. Files people write are checked with it before FromUtf8 would
// quietly mend them.
bool IsUtf8(const std::string& text);
#ifdef KORDEX_COUNT_CONVERSIONS
// How many times ToUtf8 and FromUtf8 ran in this process: a measurement build's figure (the CMake
// option KORDEX_COUNT_CONVERSIONS), never compiled into a release.
unsigned long long TextConversionCount();
#endif

// The name of `names` that `typed` most likely meant (a mistyped command-line option or command),
// or "" when none is close: the fewest edits (insertions, deletions, substitutions), at most
// max(2, length / 3); failing that, a name that starts with `typed` (three characters or more).
std::string ClosestName(const std::string& typed, const std::vector<std::string>& names);

#include "platform/Platform.h"

template <typename... Args>
std::wstring FormatTextId(unsigned id, const Args&... args)
{
    const std::wstring format = LoadText(id);
    return FormatText(format.c_str(), args...);
}
