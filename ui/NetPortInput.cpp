#include "ui/NetPortInput.h"

#include "link/NetPort.h"
#include "platform/TextFormat.h"

#include <cstdint>

namespace
{
std::wstring Trimmed(const std::wstring& text)
{
    const std::size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return {};
    // A character other than a blank exists here, so the second search cannot fail: " ab " gives
    // first 1, last 2, length 2.
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}
} // namespace

NetPortInput CheckNetPortInput(const std::wstring& host, const std::wstring& port, std::wstring& name)
{
    // Each field in a name whose other half is sound: the tool's own parser judges it.
    const std::string h = ToUtf8(Trimmed(host));
    const std::string p = ToUtf8(Trimmed(port));
    std::string parsedHost;
    uint16_t number = 0;
    if (!ParseNetPortName("tcp://" + h + ":1", parsedHost, number) || parsedHost.empty())
        return NetPortInput::BadHost;
    if (!ParseNetPortName("tcp://localhost:" + p, parsedHost, number))
        return NetPortInput::BadPort;
    // The port is printed from the parsed number, so "0502" is written as "502".
    const std::string whole = "tcp://" + h + ":" + std::to_string(number);
    if (!ParseNetPortName(whole, parsedHost, number))
        return NetPortInput::BadHost;
    name = FromUtf8(whole);
    return NetPortInput::Ok;
}
