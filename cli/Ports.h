// The serial devices present on this machine, for `kordex-cli ports`, and what makes two names of
// ports one port.
#pragma once

#include <string>
#include <vector>

struct SerialDevice
{
    std::string m_strName; // what --port takes: "COMn" on Windows, a device path elsewhere
    std::string m_strNote; // what kind of device, when known
};

std::vector<SerialDevice> ListSerialDevices();

// What the port COMn is on this machine, and the device a path leads to, as keys that are equal for
// one port however it is named: on Linux the device number of a character device (COMn is
// /dev/ttyS<n-1>, as the port opens it; a symbolic link and its target are one), a path that leads
// to no device resolved as far as it goes; on Windows "COMn" and a path in upper case.
std::string ComPortKey(int number);
std::string DevicePortKey(const std::string& path);
