// The serial devices present on this machine, for `kordex-cli ports`.
#pragma once

#include <string>
#include <vector>

struct SerialDevice
{
    std::string m_strName; // what --port takes: "COMn" on Windows, a device path elsewhere
    std::string m_strNote; // what kind of device, when known
};

std::vector<SerialDevice> ListSerialDevices();
