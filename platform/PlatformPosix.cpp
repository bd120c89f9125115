// Native (Linux) bodies of the platform services.
#include "platform/Platform.h"
#include "platform/StringTable.h"

#include "platform/TextFormat.h"

#include <chrono>
#include <vector>

#include <pwd.h>
#include <unistd.h>

void DebugOutput(const std::wstring& text)
{
    ForwardToDebugSink(text);
}

uint32_t TickCount()
{
    using namespace std::chrono;
    // Truncation to 32 bits is the point: the tick wraps like GetTickCount.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::wstring LoadText(unsigned id)
{
    const wchar_t* text = FindStringTableText(id);
    return text ? std::wstring(text) : std::wstring();
}

std::wstring UserDisplayName()
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
    {
        const char* login = ::getlogin();
        return login ? FromUtf8(login) : std::wstring();
    }
    // The comment field's first part is the full name ("Name,room,phone,...").
    std::string full = found->pw_gecos ? found->pw_gecos : "";
    full = full.substr(0, full.find(','));
    return FromUtf8(!full.empty() ? full : std::string(found->pw_name ? found->pw_name : ""));
}

std::wstring ComputerName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return std::wstring();
    return FromUtf8(name);
}
