// Native (Linux) bodies of the platform services.
#include "platform/Platform.h"
#include "platform/StringTable.h"

#include <chrono>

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
