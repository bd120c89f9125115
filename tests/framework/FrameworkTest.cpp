// The framework's dialogs, data exchange, dynamic layout, link control, message boxes and application
// object, with real windows and real input.
#include "Harness.h"

#include "framework/App.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "framework/LinkCtrl.h"
#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr WORD IDC_ADDRESS = 1005;
constexpr WORD IDC_LIST = 1002;
constexpr WORD IDC_MAIL = 1009;
constexpr WORD IDC_SITE = 1010;

// A window to own the modal dialogs.
class COwner
{
public:
    COwner() : m_template(WS_POPUP | WS_BORDER | WS_VISIBLE, 100, 60, L"Owner"), m_dlg(m_template.Get())
    {
        m_dlg.Create();
        ::SetWindowPos(m_dlg.m_hWnd, HWND_TOP, 10, 10, 0, 0, SWP_NOSIZE);
        ::SetForegroundWindow(m_dlg.m_hWnd);
        // Lets the messages from showing and activating the window be handled before a test opens
        // its dialog.
        PumpUntilIdle();
    }
    ~COwner()
    {
        m_dlg.DestroyWindow();
        // Handles what the destruction left in the queue, so that it does not reach the next test.
        PumpUntilIdle();
    }
    HWND Handle() const { return m_dlg.m_hWnd; }

private:
    // Must stay declared before m_dlg. Members are constructed in this order, and m_dlg is given a
    // pointer into the template.
    DialogTemplate m_template;
    CDialog m_dlg;
};

// The address list of a small modal dialog: bound with DDX_Control, its text exchanged with
// DDX_CBString. Once its loop runs, it presses the keys it was given.
class CAddressDlg : public CDialog
{
public:
    CAddressDlg(const DLGTEMPLATE* pTemplate, HWND hOwner) : CDialog(pTemplate, hOwner) {}

    CComboBox m_combo;
    // Goes both ways: it selects the list item when the dialog opens and receives the selection
    // when the dialog ends with OK.
    std::wstring m_strAddress;
    std::vector<WORD> m_keys;
    // Sampled while the modal loop runs, since the owner is enabled again by the time DoModal
    // returns.
    bool m_bOwnerDisabled = false;
    std::wstring m_strSelectedAtStart;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, IDC_ADDRESS, m_combo);
        DDX_CBString(pDX, IDC_ADDRESS, m_strAddress);
    }
    BOOL OnInitDialog() override
    {
        // The base handler has to run first: it leads to DoDataExchange, which binds m_combo to
        // its window. AddString needs that window.
        CDialog::OnInitDialog();
        for (int address = 0x40; address <= 0x47; ++address)
            m_combo.AddString(FormatText(L"%02x", address).c_str());
        // The exchange is repeated because the list was still empty the first time, when
        // m_strAddress had no item to select.
        UpdateData(FALSE);
        // Posted, not sent, so it is handled only once the modal loop fetches messages. Pressing
        // the keys here would come too early.
        PostMessage(WM_APP);
        // TRUE lets the system give the focus to the first tab stop. That is the combo box, so
        // VK_DOWN reaches it.
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_APP)
        {
            m_bOwnerDisabled = !::IsWindowEnabled(m_hParent);
            // Read before the keys are pressed, so it shows the selection that came from
            // m_strAddress.
            m_strSelectedAtStart = m_combo.GetLBText(m_combo.GetCurSel());
            for (WORD key : m_keys)
                PressKey(key);
            return 0;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
};

// The caller must keep the returned template until its dialog is finished, because the dialog
// holds only the pointer from Get(). The combo box is added first to be the first tab stop, and OK
// is the default button so that Enter presses it.
std::unique_ptr<DialogTemplate> AddressTemplate()
{
    auto pTemplate = std::make_unique<DialogTemplate>(WS_POPUP | WS_BORDER | WS_VISIBLE, 139, 91, L"Address");
    pTemplate->Add(L"COMBOBOX", IDC_ADDRESS, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 74, 29, 38, 60);
    pTemplate->Add(L"BUTTON", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 30, 70, 50, 14, L"OK");
    pTemplate->Add(L"BUTTON", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 82, 70, 50, 14, L"Cancel");
    return pTemplate;
}
} // namespace

TEST(FrameworkDialog, EnterEndsAModalDialogWithOkAndSavesTheControls)
{
    COwner owner;
    auto pTemplate = AddressTemplate();
    CAddressDlg dlg(pTemplate->Get(), owner.Handle());
    dlg.m_strAddress = L"45";
    dlg.m_keys = {VK_DOWN, VK_RETURN};
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_strSelectedAtStart, L"45");
    // VK_DOWN moved the selection from 45 to 46, and ending with OK wrote it back.
    EXPECT_EQ(dlg.m_strAddress, L"46");
    EXPECT_TRUE(dlg.m_bOwnerDisabled);
    EXPECT_TRUE(::IsWindowEnabled(owner.Handle()));
    EXPECT_EQ(dlg.m_hWnd, nullptr);      // the window is gone
    EXPECT_EQ(dlg.m_combo.m_hWnd, nullptr);
}

TEST(FrameworkDialog, EscapeEndsItWithCancelAndSavesNothing)
{
    COwner owner;
    auto pTemplate = AddressTemplate();
    CAddressDlg dlg(pTemplate->Get(), owner.Handle());
    dlg.m_strAddress = L"42";
    dlg.m_keys = {VK_DOWN, VK_ESCAPE};
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_strSelectedAtStart, L"42");
    // The selection had moved on to 43, but Cancel skips the saving exchange, so the string keeps
    // its starting value.
    EXPECT_EQ(dlg.m_strAddress, L"42");
    EXPECT_TRUE(::IsWindowEnabled(owner.Handle()));
}

TEST(FrameworkDialog, AMissingTemplateGivesMinusOne)
{
    CDialog dlg(31999u);
    // -1 cannot be mistaken for IDOK or IDCANCEL, so a caller can tell a dialog that did not open
    // from one that was cancelled.
    EXPECT_EQ(dlg.DoModal(), -1);
}

namespace
{
class CLayoutDlg : public CDialog
{
public:
    using CDialog::CDialog;

protected:
    BOOL OnInitDialog() override
    {
        // Only the list is named as growing. The button is not, and the test expects it to keep
        // its place and size.
        GrowWithDialog(IDC_LIST);
        return CDialog::OnInitDialog();
    }
};

// Gives a control's rectangle in the dialog's client coordinates, so the results can be compared
// wherever the window stands. The RECT is converted as two points, its top left and bottom right
// corners.
RECT ChildRect(HWND hDlg, int nID)
{
    RECT rc;
    ::GetWindowRect(::GetDlgItem(hDlg, nID), &rc);
    ::MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}
} // namespace

TEST(FrameworkDialog, AGrowingControlFollowsTheDialogsSize)
{
    DialogTemplate tmpl(WS_POPUP | WS_THICKFRAME | WS_VISIBLE, 200, 120, L"Layout");
    tmpl.Add(WC_LISTVIEWW, IDC_LIST, LVS_REPORT | WS_BORDER, 7, 20, 150, 80);
    tmpl.Add(L"BUTTON", IDOK, BS_PUSHBUTTON, 7, 3, 50, 14, L"OK");
    CLayoutDlg dlg(tmpl.Get());
    ASSERT_TRUE(dlg.Create());
    const RECT list = ChildRect(dlg.m_hWnd, IDC_LIST);
    const RECT button = ChildRect(dlg.m_hWnd, IDOK);
    RECT rcDlg;
    dlg.GetWindowRect(&rcDlg);

    // The offsets count from the starting size, not from the current one. After resize(60, 40),
    // resize(-20, 10) makes the dialog 20 narrower than at the start.
    auto resize = [&](int dx, int dy) {
        ::SetWindowPos(dlg.m_hWnd, nullptr, 0, 0, rcDlg.right - rcDlg.left + dx, rcDlg.bottom - rcDlg.top + dy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        PumpUntilIdle();
    };
    resize(60, 40);
    RECT now = ChildRect(dlg.m_hWnd, IDC_LIST);
    EXPECT_EQ(now.left, list.left);
    EXPECT_EQ(now.top, list.top);
    EXPECT_EQ(now.right, list.right + 60);
    EXPECT_EQ(now.bottom, list.bottom + 40);
    now = ChildRect(dlg.m_hWnd, IDOK);
    EXPECT_TRUE(::EqualRect(&now, &button));

    resize(-20, 10);
    now = ChildRect(dlg.m_hWnd, IDC_LIST);
    // Measured against the first rectangle again, so an error left over from the earlier resize
    // would show here. One side shrinks while the other grows.
    EXPECT_EQ(now.right, list.right - 20);
    EXPECT_EQ(now.bottom, list.bottom + 10);
    dlg.DestroyWindow();
}

namespace
{
// The opener lambda captures nothing and reports through this vector.
std::vector<std::wstring> g_opened;

class CLinkDlg : public CDialog
{
public:
    using CDialog::CDialog;
    CLinkCtrl m_mail;
    CLinkCtrl m_site;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, IDC_MAIL, m_mail);
        DDX_Control(pDX, IDC_SITE, m_site);
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // Must follow the base handler, which binds m_mail. The site link gets no URL, so it has
        // to fall back on its text.
        m_mail.SetURL(L"mailto:support@example.com");
        return TRUE;
    }
};

// The centre in screen coordinates, as GetWindowRect delivers them.
POINT CentreOf(HWND hWnd)
{
    RECT rc;
    ::GetWindowRect(hWnd, &rc);
    return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}
} // namespace

TEST(FrameworkLink, ALinkOpensItsUrlOrElseItsText)
{
    DialogTemplate tmpl(WS_POPUP | WS_BORDER | WS_VISIBLE, 191, 81, L"Links");
    tmpl.Add(kLinkControlClass, IDC_MAIL, WS_TABSTOP, 42, 27, 100, 14, L"support@example.com");
    tmpl.Add(kLinkControlClass, IDC_SITE, WS_TABSTOP, 42, 45, 100, 14, L"www.example.com");
    CLinkDlg dlg(tmpl.Get());
    ASSERT_TRUE(dlg.Create()); // registers the window class before the template needs it
    ::SetForegroundWindow(dlg.m_hWnd);
    // The vector outlives a single test run, so earlier entries have to go.
    g_opened.clear();
    SetLinkOpener([](const std::wstring& url) { g_opened.push_back(url); });

    Click(CentreOf(dlg.m_mail.m_hWnd));
    Click(CentreOf(dlg.m_site.m_hWnd));
    PressKey(VK_SPACE); // the site link has the focus now
    // Takes the recording opener out before the checks, so it does not stay installed for later
    // tests.
    SetLinkOpener(nullptr);

    EXPECT_EQ(g_opened, (std::vector<std::wstring>{L"mailto:support@example.com", L"www.example.com", L"www.example.com"}));
    // SetURL changes only the target; the text shown stays that of the template.
    EXPECT_EQ(dlg.m_mail.GetWindowText(), L"support@example.com");
    dlg.DestroyWindow();
    PumpUntilIdle();
}

namespace
{
// A timer procedure has no parameter for a caller's pointer, so the caption and text come back
// through these globals.
std::wstring g_boxCaption;
std::wstring g_boxText;

// EnumThreadWindows calls this for each window of the thread until it returns FALSE. The first
// visible window of the system's dialog class is stored through lParam; if there is none, the
// caller's handle stays null.
BOOL CALLBACK FindMessageBox(HWND hWnd, LPARAM lParam)
{
    wchar_t cls[32] = {};
    ::GetClassNameW(hWnd, cls, 32);
    if (std::wstring(cls) != L"#32770" || !::IsWindowVisible(hWnd))
        return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hWnd;
    return FALSE;
}

// Runs inside the message box's own loop: reads the box and closes it.
void CALLBACK CloseMessageBox(HWND, UINT, UINT_PTR nID, DWORD)
{
    HWND hBox = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindMessageBox, reinterpret_cast<LPARAM>(&hBox));
    // The box is not up yet. The timer keeps running, so the next tick tries again; it is stopped
    // only after a box has been found.
    if (!hBox)
        return;
    ::KillTimer(nullptr, nID);
    g_boxCaption = CWnd(hBox).GetWindowText();
    // The control with id 0xFFFF holds the box's text. Both strings are read before IDOK is
    // posted, since the box closes as soon as its loop handles that command.
    g_boxText = CWnd(::GetDlgItem(hBox, 0xFFFF)).GetWindowText();
    ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
}
} // namespace

TEST(FrameworkApp, TheProgramsNameIsTheExecutablesAndCaptionsItsMessageBoxes)
{
    EXPECT_EQ(ProgramName(), L"kordex_tests_gui");
    EXPECT_EQ(GetApp(), nullptr);
    {
        // The inner block limits the object's life: GetApp() returns it from construction to
        // destruction and null before and after.
        CWinApp app;
        EXPECT_EQ(GetApp(), &app);
        EXPECT_EQ(app.m_strAppName, L"kordex_tests_gui");
        EXPECT_TRUE(app.InitInstance());
        EXPECT_FALSE(app.m_bRestartRegistered); // not asked for
        // Has to be set before InitInstance, which looks at it to decide on the restart
        // registration. The call above, without the flag, registered nothing.
        app.m_dwRestartManagerSupportFlags = APP_RESTART_MANAGER_SUPPORT_RESTART;
        EXPECT_TRUE(app.InitInstance());
        EXPECT_TRUE(app.m_bRestartRegistered);
    }
    EXPECT_EQ(GetApp(), nullptr);

    ::SetTimer(nullptr, 0, 20, &CloseMessageBox);
    const std::wstring text = L"\u0423\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432\u043e"; // "Устройство"
    // Blocks until the box is closed, so the timer had to be started first; its ticks are
    // delivered by the box's own loop. No application object exists any more, so the caption must
    // come from the program's name alone.
    EXPECT_EQ(AppMessageBox(text, MB_OK), IDOK);
    EXPECT_EQ(g_boxCaption, L"kordex_tests_gui");
    EXPECT_EQ(g_boxText, text);
}
