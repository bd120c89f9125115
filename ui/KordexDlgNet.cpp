// The main window's network ports: serial device servers in raw TCP mode, reached by the name
// "tcp://HOST:PORT" as kordex-cli reaches them. The port list ends with the servers used (kept in
// the settings, most recent first) and "Сетевой порт…", which asks for another one.
#include "ui/KordexDlg.h"

#include "framework/App.h"
#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/AppIds.h"
#include "res/StringIds.h"
#include "ui/NetPortDlg.h"
#include "ui/WindowSettings.h"

#include <algorithm>

namespace
{
bool IsNetEntry(const std::wstring& text)
{
    return text == LoadText(IDS_NET_PORT_ENTRY);
}

// Selects the item of exactly this name (the list's search ignores case); false when none.
bool SelectByName(CComboBox& combo, const std::wstring& name)
{
    for (int i = 0; i < combo.GetCount(); ++i)
        if (combo.GetLBText(i) == name)
        {
            combo.SetCurSel(i);
            return true;
        }
    return false;
}

// Widens the drop-down list to its longest item: a server's name is longer than a COM port's.
void FitDroppedWidth(CComboBox& combo)
{
    HDC hdc = ::GetDC(combo.m_hWnd);
    if (!hdc)
        return;
    HGDIOBJ hOld = ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(combo.SendMessage(WM_GETFONT)));
    LONG widest = 0;
    for (int i = 0; i < combo.GetCount(); ++i)
    {
        const std::wstring text = combo.GetLBText(i);
        SIZE size = {};
        if (::GetTextExtentPoint32W(hdc, text.c_str(), static_cast<int>(text.size()), &size))
            widest = std::max(widest, size.cx);
    }
    ::SelectObject(hdc, hOld);
    ::ReleaseDC(combo.m_hWnd, hdc);
    const LRESULT now = combo.SendMessage(CB_GETDROPPEDWIDTH);
    const LONG wanted = widest + ::GetSystemMetrics(SM_CXVSCROLL) + 2 * ::GetSystemMetrics(SM_CXEDGE) + 8;
    if (now != CB_ERR && wanted > now)
        combo.SendMessage(CB_SETDROPPEDWIDTH, static_cast<WPARAM>(wanted));
}
} // namespace

std::vector<std::wstring> CKordexDlg::NetPortsUsed() const
{
    const CWinApp* pApp = GetApp();
    return pApp ? ParseNetPorts(pApp->GetProfileString(SETTINGS_SECTION, SETTING_NET_PORTS)) : std::vector<std::wstring>();
}

void CKordexDlg::AppendNetworkEntries()
{
    if (!m_comboPort.m_hWnd)
        return;
    const std::wstring selected = m_comboPort.GetCurSel() != CB_ERR ? m_comboPort.GetLBText(m_comboPort.GetCurSel()) : L"";
    for (int i = m_comboPort.GetCount() - 1; i >= 0; --i)
    {
        const std::wstring text = m_comboPort.GetLBText(i);
        if (IsNetEntry(text) || IsNetPortName(ToUtf8(text)))
            m_comboPort.SendMessage(CB_DELETESTRING, static_cast<WPARAM>(i));
    }
    // Inserted, not added: the list's sorting must keep them at its end, in their order.
    std::vector<std::wstring> entries = NetPortsUsed();
    entries.push_back(LoadText(IDS_NET_PORT_ENTRY));
    for (const std::wstring& text : entries)
        m_comboPort.SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    if (!selected.empty() && !SelectByName(m_comboPort, selected) && m_comboPort.GetCount() > 0)
        m_comboPort.SetCurSel(0);
    FitDroppedWidth(m_comboPort);
}

void CKordexDlg::NoteNetPortUsed(const std::wstring& name)
{
    if (const CWinApp* pApp = GetApp())
        pApp->WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, FormatNetPorts(RememberNetPort(NetPortsUsed(), name)));
    AppendNetworkEntries();
    // Listed now (unless the settings could not keep it): the list shows the port in use.
    if (!SelectByName(m_comboPort, name))
        m_comboPort.SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(m_comboPort.GetCount() - 1),
                                reinterpret_cast<LPARAM>(name.c_str()));
    SelectByName(m_comboPort, name);
    m_strLastChosen = name;
}

bool CKordexDlg::NetEntrySelected() const
{
    const int nSel = m_comboPort.GetCurSel();
    return nSel != CB_ERR && IsNetEntry(m_comboPort.GetLBText(nSel));
}

bool CKordexDlg::AskNetworkPort(std::wstring& name)
{
    m_bAskingNet = true;
    CNetPortDlg dlg(m_hWnd);
    const bool bChosen = dlg.DoModal() == IDOK;
    m_bAskingNet = false;
    if (bChosen)
    {
        name = dlg.m_strName;
        return true;
    }
    // Nothing chosen: the list shows the port it showed before, or nothing.
    if (m_strLastChosen.empty() || !SelectByName(m_comboPort, m_strLastChosen))
        m_comboPort.SetCurSel(-1);
    return false;
}

void CKordexDlg::OnPortListNotify(UINT nCode)
{
    // After the list has done its own work: the closed list's selection counts, not one passed by
    // with the arrow keys while it is open.
    if (nCode == CBN_SELCHANGE || nCode == CBN_CLOSEUP)
        PostMessage(WM_PORT_CHOSEN);
}

void CKordexDlg::OnPortChosen()
{
    if (m_bAskingNet || m_comboPort.SendMessage(CB_GETDROPPEDSTATE) != FALSE)
        return;
    if (!NetEntrySelected())
    {
        if (const std::wstring name = SelectedPortName(); !name.empty())
            m_strLastChosen = name;
        return;
    }
    // Chosen while the line is in use, the entry waits for the next Connect.
    if (m_bPortOpen || m_bWriting || m_bRestoring)
        return;
    OnConnect();
}
