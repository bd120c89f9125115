// Dialogs from templates: modal (DoModal, with the framework's message loop so that controls see
// their keys before the dialog manager) or modeless (Create). The dialog window is attached to its
// CDialog when WM_INITDIALOG arrives; from then on it dispatches like any other CWnd.
//
// Defaults: OnInitDialog centres the dialog on its owner (on the screen without one), kept on the
// owner's monitor, and loads the controls from the members (UpdateData(FALSE)); the OK command
// (the OK button, or Enter when no push button has the focus) runs OnOK, which saves the controls
// into the members and ends the dialog with IDOK; the Cancel command (Escape, the close box) runs
// OnCancel, which ends it with IDCANCEL.
//
// The screen's scale: m_nDpi is the DPI of the dialog's monitor (framework/Dpi.h). On WM_DPICHANGED
// (moved to a monitor of another scale, or the scale changed) the dialog tells OnDpiChanged first,
// scales its anchored controls' places, then takes the rectangle Windows suggests.
#pragma once

#include "framework/Wnd.h"

#include <functional>
#include <string>
#include <vector>

class CDialog;

// What DoDataExchange is asked to do: load the controls (m_bSaveAndValidate false) or save them.
struct CDataExchange
{
    CDialog* m_pDlg;
    bool m_bSaveAndValidate;
};

class CDialog : public CWnd
{
public:
    // A template from the program's resources, or one in memory (kept by the caller).
    explicit CDialog(UINT nIDTemplate, HWND hParent = nullptr);
    explicit CDialog(const DLGTEMPLATE* pTemplate, HWND hParent = nullptr);

    // Shows the dialog modally and returns what ended it (IDOK, IDCANCEL, ...), or -1 when the
    // window could not be made. The owner is disabled while the dialog is shown.
    INT_PTR DoModal();
    // Makes the dialog as a modeless window (shown if its template says WS_VISIBLE).
    BOOL Create();
    // Ends the dialog: a modal loop returns the result; a modeless dialog is hidden.
    void EndDialog(INT_PTR nResult);

    virtual BOOL OnInitDialog();
    // Centres the dialog on its owner window, or on the work area of the screen when it has none
    // (or the owner is hidden or minimised), and keeps it inside that monitor's work area.
    void CenterWindow();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange*) {}
    // The dialog's monitor changed scale (m_nDpi is still the old one): what the dialog sized in
    // pixels itself is to be scaled from nOldDpi to nNewDpi. The base does nothing.
    virtual void OnDpiChanged(UINT nOldDpi, UINT nNewDpi);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // Dynamic layout: the control keeps its top-left corner and its width and height follow the
    // change of the dialog's size one to one. Call once the dialog exists (in OnInitDialog).
    void GrowWithDialog(int nID);
    // Dynamic layout in general: of the change of the dialog's client size, the control moves by
    // nMoveX / nMoveY per cent and grows by nSizeX / nSizeY per cent.
    void AnchorToDialog(int nID, int nMoveX, int nMoveY, int nSizeX, int nSizeY);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // IDOK runs OnOK, IDCANCEL runs OnCancel.
    bool OnCommand(UINT nID, UINT nCode, HWND hSender) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    HWND m_hParent;
    INT_PTR m_nResult = 0;
    UINT m_nDpi = 96; // the DPI of the dialog's monitor, known from WM_INITDIALOG on

private:
    struct GrowingControl
    {
        HWND hWnd;
        RECT rect; // its place in the client area when it was registered
        int nMoveX, nMoveY, nSizeX, nSizeY; // per cent of the change of the client size
    };

    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND CreateDialogWindow(HWND hOwner);
    void Relayout();
    void TakeDpiChange(UINT nNewDpi, const RECT* pSuggested);

    UINT m_nIDTemplate = 0;
    const DLGTEMPLATE* m_pTemplate = nullptr;
    bool m_bModal = false;
    bool m_bEnded = false;
    SIZE m_sizeClientStart = {0, 0}; // client size when the first anchored control was registered
    std::vector<GrowingControl> m_growing;
};

// What F1 does in a dialog: the system sends WM_HELP to the dialog when F1 is pressed in it or in
// one of its controls. The handler is told the dialog and its template id (0 for a template in
// memory); without one, the system's default.
using DialogHelpHandler = std::function<void(CDialog& dlg, UINT nIDTemplate)>;
void SetDialogHelpHandler(DialogHelpHandler handler);

// Binds a member wrapper to the dialog's control (once).
void DDX_Control(CDataExchange* pDX, int nID, CWnd& control);
// A combo box's text: loading selects the first item that begins with the text (and sets the
// text of an editable combo box when none does); saving reads the control's current text.
void DDX_CBString(CDataExchange* pDX, int nID, std::wstring& value);
