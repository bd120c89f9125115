// Serial ports on Windows: the COMn names among the system's DOS device names, each with the
// device it stands for.
#include "cli/Ports.h"

#include "link/PortNames.h"
#include "platform/TextFormat.h"

#include <windows.h>

#include <algorithm>
#include <string>

std::vector<SerialDevice> ListSerialDevices()
{
    struct Port
    {
        int number;
        SerialDevice device;
    };
    std::vector<Port> ports;
    const std::wstring names = DosDeviceNames();
    for (std::size_t pos = 0; pos < names.size();)
    {
        const std::size_t end = std::min(names.find(L'\0', pos), names.size());
        const std::wstring name = names.substr(pos, end - pos);
        pos = end + 1;
        const int number = ComPortNumber(name);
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

std::string ComPortKey(int number)
{
    return "COM" + std::to_string(number);
}

std::string DevicePortKey(const std::string& path)
{
    // Windows' device names are the same in any case.
    std::wstring upper = FromUtf8(path);
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    return ToUtf8(upper);
}
