/*
 * Shows the link counters as a column of values beside fixed labels, with a health sentence.
 * OnInitDialog writes the labels once, fills the rest through Refresh and starts the timer. Each
 * timer tick and each click on the reset button then goes through Refresh again, and other
 * messages and commands pass on to CDialog.
 */
#include "ui/LinkDlg.h"

#include "res/AppIds.h"
#include "ui/LinkCounterLabels.h"

namespace
{
// Sets the control's text only when it changed, so that a refresh does not flicker.
void SetTextIfChanged(HWND hDlg, int nID, const std::wstring& text)
{
    HWND hItem = ::GetDlgItem(hDlg, nID);
    if (hItem && CWnd(hItem).GetWindowText() != text)
        ::SetWindowTextW(hItem, text.c_str());
}
} // namespace

CLinkDlg::CLinkDlg(LinkCounterSource source, HWND hParent) : CDialog(IDD_LINK_COUNTERS, hParent), m_source(std::move(source))
{
}

BOOL CLinkDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetTextIfChanged(m_hWnd, IDC_STATIC_LINK_LABELS, LinkCounterLabelColumn());
    Refresh();
    SetTimer(TIMER_LINK_REFRESH, TIMER_LINK_REFRESH_MS);
    return TRUE;
}

void CLinkDlg::Refresh()
{
    // One snapshot feeds both texts, so they describe the same moment; with no snapshot function
    // set, a default LinkCounters is shown. Calling an empty std::function would throw.
    const LinkCounters c = m_source.m_snapshot ? m_source.m_snapshot() : LinkCounters();
    SetTextIfChanged(m_hWnd, IDC_STATIC_LINK_VALUES, LinkCounterValueColumn(c));
    SetTextIfChanged(m_hWnd, IDC_STATIC_LINK_HEALTH, LinkHealthText(c));
}

bool CLinkDlg::OnCommand(UINT nID, UINT nCode, HWND hSender)
{
    if (nID == IDC_BUTTON_LINK_RESET && nCode == BN_CLICKED)
    {
        if (m_source.m_reset)
            m_source.m_reset();
        // Shows the result at once instead of up to 500 ms later.
        Refresh();
        return true;
    }
    return CDialog::OnCommand(nID, nCode, hSender);
}

LRESULT CLinkDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == TIMER_LINK_REFRESH)
    {
        Refresh();
        return 0;
    }
    if (message == WM_DESTROY)
        KillTimer(TIMER_LINK_REFRESH);
    return CDialog::WindowProc(message, wParam, lParam);
}
