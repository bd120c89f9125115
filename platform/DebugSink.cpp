// The capturable side of the debugger output, the same on every platform: tests install a sink to
// capture the status texts, the command-line tool one that prints them.
#include "platform/Platform.h"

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

void ForwardToDebugSink(const std::wstring& text)
{
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink)
        g_sink(text);
}
