// Windows bodies of the platform services: the debugger output, the system tick count and the
// STRINGTABLE resource (generated from res/strings.txt and compiled into every program).
#include "platform/Platform.h"

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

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

std::wstring UserDisplayName()
{
    // The full name where the account has one (a domain's directory), else the login name.
    wchar_t name[512];
    ULONG size = 512;
    if (GetUserNameExW(NameDisplay, name, &size) && size > 0)
        return std::wstring(name, size);
    DWORD login = 512;
    if (GetUserNameW(name, &login) && login > 1)
        return std::wstring(name, login - 1); // the count includes the terminating zero
    return std::wstring();
}

std::wstring ComputerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
}
