#include "ui/PortList.h"

#include <cwchar>

std::vector<PortName> ParsePortNames(const wchar_t* list, std::size_t length)
{
    std::vector<PortName> ports;
    std::size_t pos = 0;
    while (pos < length && list[pos] != L'\0')
    {
        std::size_t end = pos;
        while (end < length && list[end] != L'\0')
            ++end;
        const std::wstring name(list + pos, end - pos);
        if (name.compare(0, 3, L"COM") == 0)
        {
            const long number = std::wcstol(name.c_str() + 3, nullptr, 10);
            if (number != 0)
                ports.push_back({name, number});
        }
        pos = end + 1;
    }
    return ports;
}
