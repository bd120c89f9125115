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

std::wstring SystemMessage(uint32_t code)
{
    wchar_t* buffer = nullptr;
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                     nullptr);
    std::wstring text;
    if (len && buffer)
        text.assign(buffer, len);
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}
