/*
 * Reads the number from a COM port name and, on Windows, fetches the list of device names. Both
 * ComPortNumber overloads use one template, so narrow and wide names obey the same rule.
 */
#include "link/PortNames.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace
{
template <typename Text>
int NumberOf(Text name)
{
    // "\\.\COMn" is how the system names the device COMn.
    if (name.size() > 4 && name[0] == '\\' && name[1] == '\\' && name[2] == '.' && name[3] == '\\')
        name = name.substr(4);
    // 11 characters leave at most 8 digits, so n peaks at 99999999 and cannot overflow an int.
    // Capitals are required: "com3" gives 0.
    if (name.size() < 4 || name.size() > 11 || name[0] != 'C' || name[1] != 'O' || name[2] != 'M')
        return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i)
    {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + static_cast<int>(name[i] - '0');
    }
    // "COM007" gives 7; "COM0" gives 0, the same as no port.
    return n;
}
} // namespace

int ComPortNumber(const std::string& name)
{
    return NumberOf(name);
}

int ComPortNumber(const std::wstring& name)
{
    return NumberOf(name);
}

#ifdef _WIN32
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
        // Doubling from 16384 makes the eighth and last try 2097152 characters.
        buf.assign(buf.size() * 2, L'\0');
    }
    return std::wstring();
}
#endif
