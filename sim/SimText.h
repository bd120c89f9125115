// Messages of the simulator: formatted by our own formatter, handed out as UTF-8.
#pragma once

#include "platform/TextFormat.h"

#include <string>

template <typename... Args>
std::string SimText(const wchar_t* format, const Args&... args)
{
    return ToUtf8(FormatText(format, args...));
}

// A UTF-8 text (a path, a JSON key) as an argument of SimText.
inline std::wstring SimArg(const std::string& text)
{
    return FromUtf8(text);
}
