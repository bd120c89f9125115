/*
 * Runs dialogs made from templates, modal or modeless, and lays out their controls when the size
 * or the screen's scale changes. Both ways of opening share CreateDialogWindow; the object's
 * pointer travels with the creation call to DialogProc, which attaches the window and calls
 * OnInitDialog before the creation returns. EndDialog only records the result and sets a flag;
 * DoModal's loop watches that flag and destroys the window itself. Layout works from the places
 * recorded by AnchorToDialog, which Relayout applies on each size change and TakeDpiChange
 * converts to a new scale.
 */
#include "framework/Dialog.h"

#include "framework/Dpi.h"
#include "framework/LinkCtrl.h"

#include <algorithm>

namespace
{
// One handler shared by all dialogs, looked up each time WM_HELP arrives, so a change also affects
// dialogs already open.
DialogHelpHandler g_dialogHelp;
}

void SetDialogHelpHandler(DialogHelpHandler handler)
{
    g_dialogHelp = std::move(handler);
}

CDialog::CDialog(UINT nIDTemplate, HWND hParent) : m_hParent(hParent), m_nIDTemplate(nIDTemplate)
{
}

CDialog::CDialog(const DLGTEMPLATE* pTemplate, HWND hParent) : m_hParent(hParent), m_pTemplate(pTemplate)
{
}

HWND CDialog::CreateDialogWindow(HWND hOwner)
{
    RegisterLinkControlClass(); // templates may hold link controls
    // Must be reset before the window is made: OnInitDialog runs inside the creation call and may
    // already end the dialog.
    m_bEnded = false;
    HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    if (m_pTemplate)
        return ::CreateDialogIndirectParamW(hInstance, m_pTemplate, hOwner, &CDialog::DialogProc,
                                            reinterpret_cast<LPARAM>(this));
    return ::CreateDialogParamW(hInstance, MAKEINTRESOURCEW(m_nIDTemplate), hOwner, &CDialog::DialogProc,
                                reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam)
{
    // The dialog manager's procedure only brings WM_INITDIALOG here; after it the window is ours
    // and every message goes through WindowProc (whose default lands back in the dialog manager).
    if (message != WM_INITDIALOG)
        return FALSE;
    CDialog* pDlg = reinterpret_cast<CDialog*>(lParam);
    if (!pDlg || !pDlg->SubclassWindow(hWnd))
        return TRUE;
    // Set before OnInitDialog, so that overrides can size their contents with the right scale.
    pDlg->m_nDpi = WindowDpi(hWnd);
    // TRUE lets the dialog manager give the focus to its default control; an override that sets
    // the focus itself returns FALSE.
    return pDlg->OnInitDialog();
}

INT_PTR CDialog::DoModal()
{
    HWND hOwner = m_hParent ? m_hParent : ::GetActiveWindow();
    // A child window cannot own a dialog, and disabling it would leave the rest of its window
    // usable, so the top-level window is taken.
    if (hOwner)
        hOwner = ::GetAncestor(hOwner, GA_ROOT);
    m_bModal = true;
    // Remains the result if the window goes away without EndDialog.
    m_nResult = -1;
    HWND hWnd = CreateDialogWindow(hOwner);
    if (!hWnd)
    {
        m_bModal = false;
        return -1;
    }

    // An owner that was already disabled, for instance by another modal dialog, is left alone here
    // and is therefore not enabled too early at the end.
    const bool bDisabledOwner = hOwner && ::IsWindowEnabled(hOwner);
    if (bDisabledOwner)
        ::EnableWindow(hOwner, FALSE);
    // A dialog ended in OnInitDialog is never shown by this call, and the loop below finds its
    // condition false.
    if (!m_bEnded && !::IsWindowVisible(hWnd))
        ::ShowWindow(hWnd, SW_SHOWNORMAL);

    int nExitCode = 0;
    if (!RunMessageLoop([this, hWnd] { return !m_bEnded && ::IsWindow(hWnd); }, false, &nExitCode))
        ::PostQuitMessage(nExitCode); // for the loop outside ours

    // The owner comes back before the dialog goes, so the activation returns to it.
    if (bDisabledOwner)
        ::EnableWindow(hOwner, TRUE);
    // The window may already be gone if something destroyed it during the loop.
    if (::IsWindow(hWnd))
    {
        ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::DestroyWindow(hWnd);
    }
    m_bModal = false;
    return m_nResult;
}

BOOL CDialog::Create()
{
    m_bModal = false;
    return CreateDialogWindow(m_hParent) != nullptr;
}

void CDialog::EndDialog(INT_PTR nResult)
{
    m_nResult = nResult;
    m_bEnded = true;
    // The window is not destroyed here, so the caller, often one of the dialog's own handlers, can
    // still use it afterwards. The posted empty message matters because the loop may be waiting
    // for input and would not look at the flag until something arrived.
    if (m_bModal)
        PostMessage(WM_NULL); // wake the modal loop
    else if (m_hWnd)
        ShowWindow(SW_HIDE);
}

BOOL CDialog::OnInitDialog()
{
    CenterWindow();
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::CenterWindow()
{
    RECT rc;
    if (!m_hWnd || !::GetWindowRect(m_hWnd, &rc))
        return;
    HWND hOwner = ::GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    // The owner picks the monitor, even when it is hidden or minimised and the dialog is centred
    // on the work area instead.
    if (!::GetMonitorInfoW(::MonitorFromWindow(hOwner ? hOwner : m_hWnd, MONITOR_DEFAULTTONEAREST), &mi))
        return;
    const RECT area = mi.rcWork;
    RECT around = area;
    if (hOwner && ::IsWindowVisible(hOwner) && !::IsIconic(hOwner))
        ::GetWindowRect(hOwner, &around);
    const LONG w = rc.right - rc.left;
    const LONG h = rc.bottom - rc.top;
    // An owner spanning 0 to 400 and a dialog 600 wide give 0 + (400 - 600) / 2 = -100, which the
    // limits below bring back to the work area's left edge.
    LONG x = around.left + (around.right - around.left - w) / 2;
    LONG y = around.top + (around.bottom - around.top - h) / 2;
    // The left and top limits are applied last, so a dialog larger than the work area keeps its
    // top left corner, with the title bar, in view.
    x = std::max(area.left, std::min(x, area.right - w));
    y = std::max(area.top, std::min(y, area.bottom - h));
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDialog::OnOK()
{
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// Both directions run through the same DoDataExchange; each DDX function there looks at the flag
// to decide which way to copy.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx = {this, bSaveAndValidate != FALSE};
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::GrowWithDialog(int nID)
{
    AnchorToDialog(nID, 0, 0, 100, 100);
}

void CDialog::AnchorToDialog(int nID, int nMoveX, int nMoveY, int nSizeX, int nSizeY)
{
    HWND hControl = GetDlgItem(nID);
    if (!hControl)
        return;
    RECT rcControl;
    ::GetWindowRect(hControl, &rcControl);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rcControl), 2);
    // The starting size is taken only once, so all controls must be registered before the dialog
    // is resized; a later one would be measured against the wrong size.
    if (m_growing.empty())
    {
        RECT rcClient;
        GetClientRect(&rcClient);
        m_sizeClientStart = {rcClient.right, rcClient.bottom};
    }
    m_growing.push_back({hControl, rcControl, nMoveX, nMoveY, nSizeX, nSizeY});
}

// Places are always computed from the recorded ones and not from the current ones, so rounding
// does not add up over many size changes.
void CDialog::Relayout()
{
    if (m_growing.empty())
        return;
    RECT rcClient;
    GetClientRect(&rcClient);
    const LONG dx = rcClient.right - m_sizeClientStart.cx;
    const LONG dy = rcClient.bottom - m_sizeClientStart.cy;
    for (const GrowingControl& c : m_growing)
    {
        // For a dialog widened from 400 to 500, dx is 100: a control at 300 with nMoveX 100 goes
        // to 400, and one with nMoveX 50 goes to 350.
        const LONG x = c.rect.left + dx * c.nMoveX / 100;
        const LONG y = c.rect.top + dy * c.nMoveY / 100;
        // SetWindowPos is never given a negative size, however small the dialog gets.
        const LONG cx = std::max(0L, c.rect.right - c.rect.left + dx * c.nSizeX / 100);
        const LONG cy = std::max(0L, c.rect.bottom - c.rect.top + dy * c.nSizeY / 100);
        // Moved too when anchored to the top left: its place changes with the screen's scale.
        ::SetWindowPos(c.hWnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CDialog::OnDpiChanged(UINT, UINT)
{
}

// The order matters: OnDpiChanged still sees the old m_nDpi, and the recorded places must be
// converted before the window is resized, because that sends WM_SIZE and so runs Relayout at once.
void CDialog::TakeDpiChange(UINT nNewDpi, const RECT* pSuggested)
{
    const UINT nOld = m_nDpi;
    if (nNewDpi == 0 || nNewDpi == nOld)
        return;
    OnDpiChanged(nOld, nNewDpi);
    m_nDpi = nNewDpi;
    // The anchored controls' places were taken at the old scale; the layout follows the new one.
    const auto scale = [&](LONG v) { return static_cast<LONG>(::MulDiv(v, static_cast<int>(nNewDpi), static_cast<int>(nOld))); };
    // From 96 to 144 DPI a recorded width of 400 becomes 600, so the same dialog at the new scale
    // counts as unchanged in size.
    m_sizeClientStart = {scale(m_sizeClientStart.cx), scale(m_sizeClientStart.cy)};
    for (GrowingControl& c : m_growing)
        c.rect = {scale(c.rect.left), scale(c.rect.top), scale(c.rect.right), scale(c.rect.bottom)};
    if (pSuggested)
        ::SetWindowPos(m_hWnd, nullptr, pSuggested->left, pSuggested->top, pSuggested->right - pSuggested->left,
                       pSuggested->bottom - pSuggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Needed even after the resize above, since no WM_SIZE comes when the size stays the same or
    // no rectangle was suggested.
    Relayout();
}

bool CDialog::OnCommand(UINT nID, UINT nCode, HWND)
{
    // The OK and Cancel commands: from the buttons, from Enter and Escape through the dialog
    // manager, and from the close box.
    if (nCode != BN_CLICKED)
        return false;
    if (nID == IDOK)
    {
        OnOK();
        return true;
    }
    if (nID == IDCANCEL)
    {
        OnCancel();
        return true;
    }
    return false;
}

// Scale changes, help and resizing are dealt with here; everything else goes to CWnd.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DPICHANGED)
    {
        TakeDpiChange(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    }
    if (message == WM_HELP && g_dialogHelp)
    {
        g_dialogHelp(*this, m_nIDTemplate);
        return TRUE;
    }
    if (message == WM_SIZE)
    {
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        // A minimised window has an empty client area, which would squeeze the anchored controls
        // for nothing.
        if (wParam != SIZE_MINIMIZED)
            Relayout();
        return result;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// Gives the dialog manager its keys, such as Tab, Enter and Escape; TRUE means the message has
// been handled and must not be dispatched again.
BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    return ::IsDialogMessageW(m_hWnd, pMsg);
}

void DDX_Control(CDataExchange* pDX, int nID, CWnd& control)
{
    // DoDataExchange runs on every load and save, but a control may be attached only once; later
    // passes find the handle set and do nothing.
    if (!control.m_hWnd)
        control.SubclassDlgItem(nID, pDX->m_pDlg->m_hWnd);
}

void DDX_CBString(CDataExchange* pDX, int nID, std::wstring& value)
{
    HWND hCombo = pDX->m_pDlg->GetDlgItem(nID);
    if (!hCombo)
        return;
    if (pDX->m_bSaveAndValidate)
    {
        value = CWnd(hCombo).GetWindowText();
        return;
    }
    // Starting at -1 searches from the first item. Since a beginning is enough, "10" selects "100"
    // if that comes first in the list.
    const LRESULT found = ::SendMessageW(hCombo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(value.c_str()));
    // The low two bits hold the combo box's kind, and CBS_DROPDOWNLIST has both set. That kind has
    // no edit field, so without a match its selection stays as it was.
    const bool editable = (::GetWindowLongPtrW(hCombo, GWL_STYLE) & 3) != CBS_DROPDOWNLIST;
    if (found == CB_ERR && editable)
        ::SetWindowTextW(hCombo, value.c_str());
}
