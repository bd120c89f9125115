// Windows bodies of the platform services: the debugger output, the system tick count and the
// STRINGTABLE resource (generated from res/strings.txt and compiled into every program).
#include "platform/Platform.h"

#include <windows.h>

void DebugOutput(const std::wstring& text)
{
    OutputDebugStringW(text.c_str());
    ForwardToDebugSink(text);
}

uint32_t TickCount()
{
    return GetTickCount();
}

std::wstring LoadText(unsigned id)
{
    // With a zero buffer size LoadStringW hands out the resource's own text, whatever its length.
    const wchar_t* text = nullptr;
    const int len = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (len <= 0 || !text)
        return std::wstring();
    return std::wstring(text, static_cast<std::size_t>(len));
}
