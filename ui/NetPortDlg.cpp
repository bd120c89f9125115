/*
 * Reads the two fields on OK and lets CheckNetPortInput judge them. A good pair stores the name
 * and closes the dialog; a bad one brings a message and returns the user to the field at fault.
 */
#include "ui/NetPortDlg.h"

#include "framework/App.h"
#include "platform/Platform.h"
#include "res/AppIds.h"
#include "res/StringIds.h"
#include "ui/NetPortInput.h"

CNetPortDlg::CNetPortDlg(HWND hParent) : CDialog(IDD_NET_PORT, hParent)
{
}

BOOL CNetPortDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (HWND hHost = GetDlgItem(IDC_EDIT_NET_HOST))
        ::SetFocus(hHost);
    return FALSE; // the focus is set
}

void CNetPortDlg::OnOK()
{
    const std::wstring host = CWnd(GetDlgItem(IDC_EDIT_NET_HOST)).GetWindowText();
    const std::wstring port = CWnd(GetDlgItem(IDC_EDIT_NET_PORT)).GetWindowText();
    std::wstring name;
    const NetPortInput verdict = CheckNetPortInput(host, port, name);
    if (verdict == NetPortInput::Ok)
    {
        // Written only for a good pair, and before the dialog ends, so the caller finds it ready
        // after IDOK.
        m_strName = name;
        EndDialog(IDOK);
        return;
    }
    const bool bHost = verdict == NetPortInput::BadHost;
    AppMessageBox(LoadText(bHost ? IDS_NET_BAD_HOST : IDS_NET_BAD_PORT), MB_OK);
    // The field to mend, its text selected so that typing replaces it.
    HWND hField = GetDlgItem(bHost ? IDC_EDIT_NET_HOST : IDC_EDIT_NET_PORT);
    // Inside a dialog this message moves the focus and keeps the default button's state in step,
    // which a bare SetFocus does not. TRUE says that wParam is a window handle.
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hField), TRUE);
    ::SendMessageW(hField, EM_SETSEL, 0, -1);
}
