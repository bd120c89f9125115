/*
 * Fills the two edit fields from the members when the dialog opens and copies the typed text back
 * on OK.
 */
#include "ui/ReasonDlg.h"

#include "res/AppIds.h"

CReasonDlg::CReasonDlg(HWND hParent) : CDialog(IDD_REASON, hParent)
{
}

BOOL CReasonDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CWnd(GetDlgItem(IDC_EDIT_REASON)).SetWindowText(m_strReason);
    CWnd(GetDlgItem(IDC_EDIT_ENGINEER)).SetWindowText(m_strEngineer);
    // The reason is what is to be typed now.
    ::SetFocus(GetDlgItem(IDC_EDIT_REASON));
    // FALSE keeps the focus set above; TRUE would hand it to the dialog's default control.
    return FALSE;
}

void CReasonDlg::OnOK()
{
    m_strReason = CWnd(GetDlgItem(IDC_EDIT_REASON)).GetWindowText();
    m_strEngineer = CWnd(GetDlgItem(IDC_EDIT_ENGINEER)).GetWindowText();
    CDialog::OnOK();
}
