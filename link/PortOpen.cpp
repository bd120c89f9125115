#include "link/PortOpen.h"

#include "link/PortNames.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

PortChoice ChoosePort(const std::string& name)
{
    PortChoice c;
    if (IsNetPortName(name))
    {
        std::string host;
        uint16_t port = 0;
        if (ParseNetPortName(name, host, port))
            c.m_route = PortRoute::Net;
        else
            c.m_refusal = NetNameFailure();
        return c;
    }
    c.m_nCom = ComPortNumber(name);
    if (c.m_nCom > 0)
    {
        c.m_route = PortRoute::Serial;
        return c;
    }
#ifdef _WIN32
    c.m_refusal.m_kind = PortFailureKind::Missing;
    c.m_refusal.m_strReason = L"имя порта должно быть COMn или tcp://УЗЕЛ:ПОРТ";
#else
    // A regular file, a folder or a pipe opens, but no instrument is behind it. A path that is not
    // there is tried all the same: the open says it is missing, in the system's words.
    struct stat st{};
    // stat follows symbolic links, so a link to a character device passes.
    if (::stat(name.c_str(), &st) == 0 && !S_ISCHR(st.st_mode))
    {
        c.m_refusal.m_kind = PortFailureKind::NotSerial;
        c.m_refusal.m_strReason = S_ISREG(st.st_mode)   ? L"это обычный файл"
                                  : S_ISDIR(st.st_mode) ? L"это папка"
                                                        : L"это не символьное устройство";
        return c;
    }
    c.m_route = PortRoute::Device;
#endif
    return c;
}

bool OpenPortNamed(const std::string& name, CComPort& com, CNetPort& net, bool& isNet, PortFailure& failure)
{
    com.Close();
    net.Close();
    // Clears what an earlier attempt left, since a success below does not write to it.
    failure = PortFailure();
    const PortChoice c = ChoosePort(name);
    isNet = IsNetPortName(name);
    bool opened = false;
    switch (c.m_route)
    {
    case PortRoute::Refused:
        failure = c.m_refusal;
        return false;
    case PortRoute::Net:
        opened = net.Open(name);
        if (!opened)
            failure = net.LastFailure();
        return opened;
    case PortRoute::Serial:
        opened = com.Open(c.m_nCom);
        break;
    case PortRoute::Device:
#ifndef _WIN32
        opened = com.OpenDevice(name);
#endif
        break;
    }
    // Serial and Device share this step; Net has already returned with its own failure.
    if (!opened)
        failure = com.LastOpenFailure();
    return opened;
}
