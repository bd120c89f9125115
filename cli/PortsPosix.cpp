// Serial devices on Linux: USB and ACM adapters and on-board UARTs that the kernel found hardware
// for (the kernel keeps ttyS nodes whether or not there is a UART behind them).
#include "cli/Ports.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
bool HasUart(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal. A port that cannot be opened counts as having no UART.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    const bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    // Searching backwards from position 0 compares at the start only.
    return s.rfind(prefix, 0) == 0;
}
} // namespace

std::vector<SerialDevice> ListSerialDevices()
{
    std::vector<SerialDevice> devices;
    DIR* dir = ::opendir("/dev");
    if (!dir)
        return devices;
    while (const dirent* d = ::readdir(dir))
    {
        const std::string name = d->d_name;
        const std::string path = "/dev/" + name;
        if (StartsWith(name, "ttyUSB"))
            devices.push_back({path, "USB"});
        else if (StartsWith(name, "ttyACM"))
            devices.push_back({path, "USB ACM"});
        else if (StartsWith(name, "ttyS") && HasUart(path))
            devices.push_back({path, "UART"});
    }
    ::closedir(dir);
    // readdir gives no particular order. Names compare as text, so ttyUSB10 comes before ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.m_strName < b.m_strName; });
    return devices;
}

std::string ComPortKey(int number)
{
    // COM1 becomes /dev/ttyS0; going through DevicePortKey gives both spellings the same key.
    return DevicePortKey("/dev/ttyS" + std::to_string(number - 1));
}

std::string DevicePortKey(const std::string& path)
{
    // stat follows symbolic links, so a link gets the number of its target: /dev/ttyS0 and any
    // link to it give "device 4:64".
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return "device " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    // A path that cannot be resolved is its own key.
    return path;
}
