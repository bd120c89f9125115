// Serial ports on Windows: the COMn names among the system's DOS device names, each with the
// device it stands for.
#include "cli/Ports.h"

#include "platform/TextFormat.h"

#include <windows.h>

#include <algorithm>

namespace
{
// The port number of a "COMn" name (up to 8 digits, as CComPort takes), 0 when the name is not one.
unsigned long PortNumber(const std::wstring& name)
{
    if (name.size() < 4 || name.size() > 11 || name.compare(0, 3, L"COM") != 0)
        return 0;
    unsigned long n = 0;
    for (std::size_t i = 3; i < name.size(); ++i)
    {
        if (name[i] < L'0' || name[i] > L'9')
            return 0;
        n = n * 10 + static_cast<unsigned long>(name[i] - L'0');
    }
    return n;
}

// All DOS device names, a list of zero-terminated names; empty when the system will not tell.
std::wstring DosDeviceNames()
{
    std::wstring buf(16384, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const DWORD len = QueryDosDeviceW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (len != 0)
        {
            buf.resize(len);
            return buf;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        buf.assign(buf.size() * 2, L'\0');
    }
    return std::wstring();
}
} // namespace

std::vector<SerialDevice> ListSerialDevices()
{
    struct Port
    {
        unsigned long number;
        SerialDevice device;
    };
    std::vector<Port> ports;
    const std::wstring names = DosDeviceNames();
    for (std::size_t pos = 0; pos < names.size();)
    {
        const std::size_t end = std::min(names.find(L'\0', pos), names.size());
        const std::wstring name = names.substr(pos, end - pos);
        pos = end + 1;
        const unsigned long number = PortNumber(name);
        if (number == 0)
            continue;
        wchar_t target[1024] = {};
        std::wstring note;
        if (QueryDosDeviceW(name.c_str(), target, sizeof(target) / sizeof(target[0])) != 0)
            note = target; // the first target, e.g. \Device\Serial0
        ports.push_back({number, {ToUtf8(name), ToUtf8(note)}});
    }
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) { return a.number < b.number; });
    ports.erase(std::unique(ports.begin(), ports.end(),
                            [](const Port& a, const Port& b) { return a.number == b.number; }),
                ports.end());
    std::vector<SerialDevice> devices;
    for (Port& p : ports)
        devices.push_back(std::move(p.device));
    return devices;
}
