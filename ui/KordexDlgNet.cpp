// The main window's network ports: serial device servers in raw TCP mode, reached by the name
// "tcp://HOST:PORT" as kordex-cli reaches them. The port list ends with the servers used (kept in
// the settings, most recent first) and "Сетевой порт…", which asks for another one.
#include "ui/KordexDlg.h"

#include "framework/App.h"
#include "framework/Dpi.h"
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

// The width of the longest item in the box's font.
LONG WidestItem(CComboBox& combo)
{
    LONG widest = 0;
    for (int i = 0; i < combo.GetCount(); ++i)
        widest = std::max<LONG>(widest, TextWidthInFont(combo.m_hWnd, combo.GetLBText(i)));
    return widest;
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
    FitPortBox();
}

void CKordexDlg::NotePortRow()
{
    m_portRow.clear();
    for (int id : {IDC_COMBO_PORT, IDC_BUTTON_CONNECT, IDC_BUTTON_DISCONNECT, IDC_BUTTON_PNP, IDC_BUTTON_WRITE})
        if (HWND hControl = GetDlgItem(id))
        {
            RECT rc;
            ::GetWindowRect(hControl, &rc);
            if (id == IDC_COMBO_PORT)
            {
                // A combo box's height is that of its open list too: kept as the template gave it.
                RECT rcDropped;
                if (::SendMessageW(hControl, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&rcDropped)))
                    rc.bottom = std::max(rc.bottom, rcDropped.bottom);
            }
            ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rc), 2);
            m_portRow.push_back({hControl, rc});
        }
    RECT rcList;
    ::GetWindowRect(m_grid.m_hWnd, &rcList);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rcList), 2);
    m_nPortRowRight = rcList.right;
}

void CKordexDlg::FitPortBox()
{
    if (!m_comboPort.m_hWnd || m_portRow.empty() || m_portRow.front().hWnd != m_comboPort.m_hWnd)
        return;
    // The text, the arrow button and the edges; never narrower than the template made it.
    const LONG widest = WidestItem(m_comboPort);
    const LONG chrome = MetricForDpi(SM_CXVSCROLL, m_nDpi) + 2 * MetricForDpi(SM_CXEDGE, m_nDpi) + ScaleForDpi(8, m_nDpi);
    const RECT& box = m_portRow.front().rect;
    LONG rowRight = box.right;
    for (const PortRowControl& c : m_portRow)
        rowRight = std::max(rowRight, c.rect.right);
    const LONG room = std::max<LONG>(0, m_nPortRowRight - rowRight);
    const LONG grow = std::clamp<LONG>(widest + chrome - (box.right - box.left), 0, room);
    for (std::size_t i = 0; i < m_portRow.size(); ++i)
    {
        // The box grows; the buttons move by as much. Places and sizes all given: after a change of
        // the screen's scale they are the rescaled ones.
        const RECT& rc = m_portRow[i].rect;
        const LONG x = i == 0 ? rc.left : rc.left + grow;
        const LONG cx = rc.right - rc.left + (i == 0 ? grow : 0);
        ::SetWindowPos(m_portRow[i].hWnd, nullptr, x, rc.top, cx, rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The open list is at least as wide as its longest item, whatever room the closed box had.
    const LRESULT now = m_comboPort.SendMessage(CB_GETDROPPEDWIDTH);
    if (now != CB_ERR && widest + chrome > now)
        m_comboPort.SendMessage(CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + chrome));
}

void CKordexDlg::NoteNetPortUsed(const std::wstring& name)
{
    // Every change of the port list redraws its box (about 0.1 s under Wine, on the window's thread
    // as a connection starts): a server that is already the most recent and the one shown leaves
    // the settings and the list as they are.
    const std::vector<std::wstring> used = NetPortsUsed();
    const std::vector<std::wstring> remembered = RememberNetPort(used, name);
    const int nShown = m_comboPort.m_hWnd ? m_comboPort.GetCurSel() : CB_ERR;
    if (remembered == used && nShown != CB_ERR && m_comboPort.GetLBText(nShown) == name)
    {
        m_strLastChosen = name;
        return;
    }
    if (const CWinApp* pApp = GetApp())
        pApp->WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, FormatNetPorts(remembered));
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
    if (m_bPortOpen || m_bWriting || m_bRestoring || m_bOpening || m_openThread.joinable())
        return;
    OnConnect();
}
