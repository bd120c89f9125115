// The main window's port list: filled from the system's lists (the MS-DOS device names, the serial
// ports the registry lists as present, the names Windows gives their devices), refreshed when the
// user drops it down and when Windows says a device arrived or left, with the selected port kept
// by its name; and the port whose device went away while connected, said at once.
//
// Under Wine 8.0 (measured) the COM names come from HKLM\Software\Wine\Ports, read once when the
// wineserver starts: QueryDosDeviceW and HARDWARE\DEVICEMAP\SERIALCOMM list every mapped port
// whether or not anything is behind it, a mapping added or removed later changes neither until the
// wineserver restarts, SetupAPI knows no device of the Ports class (so no friendly names), and a
// top-level window gets no WM_DEVICECHANGE when the pseudo-terminal behind a mapped port comes or
// goes. There the drop-down is what refreshes the list.
#include "ui/KordexDlg.h"

#include "framework/App.h"
#include "link/PortNames.h"
#include "platform/TextFormat.h"
#include "res/AppIds.h"
#include "res/StringIds.h"
#include "ui/PortList.h"

#include <dbt.h>
#include <setupapi.h>

#include <string>
#include <vector>

namespace
{
// The device interface class of COM ports ({86E0D1E0-8089-11D0-9CE4-08003E301F73}) and the Ports
// setup class ({4D36E978-E325-11CE-BFC1-08002BE10318}), spelled out here: the headers that name
// them are the driver kit's.
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// The COM names of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: the serial ports present now (the value
// data is "COMn").
std::vector<std::wstring> PresentPortNames()
{
    std::vector<std::wstring> names;
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i)
    {
        wchar_t value[256];
        DWORD valueLen = 256;
        wchar_t data[64] = {};
        DWORD dataBytes = sizeof(data) - sizeof(wchar_t); // room for the terminating zero
        DWORD type = 0;
        const LONG rc = ::RegEnumValueW(hKey, i, value, &valueLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS && type == REG_SZ)
            names.emplace_back(data, wcsnlen(data, dataBytes / sizeof(wchar_t)));
    }
    ::RegCloseKey(hKey);
    return names;
}

// The present devices of one class or interface with their friendly names and port names.
void AddPortDevices(const GUID& guid, DWORD flags, std::vector<PortDevice>& devices)
{
    HDEVINFO hInfo = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags | DIGCF_PRESENT);
    if (hInfo == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA info = {};
    info.cbSize = sizeof(info);
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(hInfo, i, &info); ++i)
    {
        PortDevice device;
        wchar_t text[256] = {};
        DWORD type = 0;
        if (::SetupDiGetDeviceRegistryPropertyW(hInfo, &info, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(text),
                                                sizeof(text) - sizeof(wchar_t), nullptr) &&
            type == REG_SZ)
            device.m_strFriendly = text;
        HKEY hKey = ::SetupDiOpenDevRegKey(hInfo, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (hKey != INVALID_HANDLE_VALUE)
        {
            wchar_t port[64] = {};
            DWORD bytes = sizeof(port) - sizeof(wchar_t);
            if (::RegQueryValueExW(hKey, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &bytes) == ERROR_SUCCESS &&
                type == REG_SZ)
                device.m_strPort = port;
            ::RegCloseKey(hKey);
        }
        if (!device.m_strFriendly.empty())
            devices.push_back(device);
    }
    ::SetupDiDestroyDeviceInfoList(hInfo);
}
} // namespace

void CKordexDlg::FillPortList()
{
    // The choice comes after the fill: entries of other kinds go at the end of the list, after
    // the serial ports, and the kept one is found among all of them by its name.
    const std::wstring keep = PortToKeep();
    FillSerialPorts();
    AppendNetworkEntries();
    SelectPortNamed(keep);
}

void CKordexDlg::FillSerialPorts()
{
    // The system's device list as the tool lists it too (link/PortNames); the window picks its
    // ports from it by its own rule (ui/PortList.h). A list that cannot be read leaves the combo
    // box as it was.
    const std::wstring dosNames = DosDeviceNames();
    if (dosNames.empty())
        return;
    std::vector<PortDevice> devices;
    AddPortDevices(kComPortInterface, DIGCF_DEVICEINTERFACE, devices);
    AddPortDevices(kPortsClass, 0, devices);
    const std::vector<PortEntry> entries =
        MergePorts(ParsePortNames(dosNames.data(), dosNames.size()), PresentPortNames(), devices);
    m_comboPort.ResetContent();
    for (const PortEntry& e : entries)
    {
        const int nIndex = m_comboPort.AddString(PortEntryText(e).c_str());
        if (nIndex >= 0)
            m_comboPort.SetItemData(nIndex, static_cast<DWORD_PTR>(e.m_nNumber));
    }
}

std::wstring CKordexDlg::SelectedPortName() const
{
    // "Сетевой порт…" names no port yet: it asks for one.
    const int nSel = m_comboPort.GetCurSel();
    return nSel == CB_ERR || NetEntrySelected() ? std::wstring() : PortNameOfEntryText(m_comboPort.GetLBText(nSel));
}

std::wstring CKordexDlg::PortToKeep() const
{
    // The port the window's link (or a Write's or a restore's) is on stays selected while it runs.
    if (m_bPortOpen || m_bWriting || m_bRestoring)
        return m_activity.m_strPort;
    return SelectedPortName();
}

bool CKordexDlg::SelectPortNamed(const std::wstring& name)
{
    std::vector<std::wstring> names;
    for (int i = 0, n = m_comboPort.GetCount(); i < n; ++i)
        names.push_back(PortNameOfEntryText(m_comboPort.GetLBText(i)));
    const int nIndex = ChoosePortIndex(names, name);
    if (nIndex >= 0)
        m_comboPort.SetCurSel(nIndex);
    return nIndex >= 0 && names[static_cast<std::size_t>(nIndex)] == name;
}

void CKordexDlg::OnDeviceChange(WPARAM event)
{
    // A port's arrival or removal (broadcast to every top-level window), and any change of the
    // device tree. The registry and the device names follow the device's driver a little later, and
    // changes come in bursts: the list is refreshed once, shortly after the last.
    if (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE || event == DBT_DEVNODES_CHANGED)
        SetTimer(TIMER_PORTS, TIMER_PORTS_MS);
}

void CKordexDlg::CheckPortGone()
{
    // The Write's and the restore's links say it themselves when they end.
    if (!m_bPortOpen || m_bWriting || m_bRestoring)
        return;
    // The serial device that went away, or the device server that closed the connection: looked
    // at every quarter second, not only at the silence watch's once a second.
    const SessionResult lost = m_activePort.Lost();
    if (lost == SessionResult::Ok)
        return;
    // As after a silence: the link is torn down and the window says why, at once.
    KillTimer(TIMER_CONNECT);
    DropLostLink();
    if (lost != SessionResult::DeviceGone)
    {
        AppMessageBox(LinkFailureText(lost, LinkSawDamage()), MB_OK);
        return;
    }
    FillPortList();
    AppMessageBox(FormatTextId(IDS_PORT_GONE, m_activity.m_strPort), MB_OK);
}
