// Native (Linux) bodies of the platform services.
#include "platform/Platform.h"
#include "platform/StringTable.h"

#include <chrono>
#include <mutex>

namespace
{
std::mutex g_sinkLock;
DebugSink g_sink;
} // namespace

void SetDebugOutputSink(DebugSink sink)
{
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

void DebugOutput(const std::wstring& text)
{
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink)
        g_sink(text);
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
