// The framework's dialogs, data exchange, dynamic layout, link control, message boxes and application
// object, with real windows and real input.
#include "Harness.h"

#include "framework/App.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "framework/LinkCtrl.h"
#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    // The constructor shows the owner, brings it to the foreground and drains the queue, so a
    // modal dialog opened next finds its owner settled.
    COwner() : m_template(WS_POPUP | WS_BORDER | WS_VISIBLE, 100, 60, L"Owner"), m_dlg(m_template.Get())
    {
        m_dlg.Create();
        ::SetWindowPos(m_dlg.m_hWnd, HWND_TOP, 10, 10, 0, 0, SWP_NOSIZE);
        ::SetForegroundWindow(m_dlg.m_hWnd);
        PumpUntilIdle();
    }
    ~COwner()
    {
        // The window is destroyed here, while m_dlg and m_template are still alive, and the
        // messages this causes are drained before the next test starts.
        m_dlg.DestroyWindow();
        PumpUntilIdle();
    }
    HWND Handle() const { return m_dlg.m_hWnd; }

private:
    // Has to stay declared before m_dlg: members are constructed in this order, and m_dlg's
    // initializer takes the pointer from m_template.Get().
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
    // In: the text to select when the dialog opens. Out: the selected text after OK; Cancel leaves
    // it as it was.
    std::wstring m_strAddress;
    // Virtual key codes, pressed in this order. The last one has to close the dialog (Enter or
    // Escape), or DoModal would not return.
    std::vector<WORD> m_keys;
    // This field and the two below are sampled while the modal loop runs, because after DoModal
    // the owner is enabled again and the dialog's window is gone.
    bool m_bOwnerDisabled = false;
    std::wstring m_strSelectedAtStart;
    RECT m_rcAtStart = {};

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, IDC_ADDRESS, m_combo);
        DDX_CBString(pDX, IDC_ADDRESS, m_strAddress);
    }
    BOOL OnInitDialog() override
    {
        // The base call comes first because it binds m_combo through DoDataExchange; before it
        // AddString would have no window to work on.
        CDialog::OnInitDialog();
        for (int address = 0x40; address <= 0x47; ++address)
            m_combo.AddString(FormatText(L"%02x", address).c_str());
        // A second exchange towards the controls: during the one above the list was still empty,
        // so m_strAddress had no entry to select.
        UpdateData(FALSE);
        // Posted rather than sent, so it is handled once the modal loop takes messages, by which
        // time the owner should be disabled and the dialog in its place.
        PostMessage(WM_APP);
        // TRUE lets the dialog manager set the focus to the first tab stop, here the combo box, so
        // the arrow keys reach it.
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_APP)
        {
            // The state is recorded before the keys are pressed, since they change the selection
            // and then close the dialog.
            m_bOwnerDisabled = !::IsWindowEnabled(m_hParent);
            ::GetWindowRect(m_hWnd, &m_rcAtStart);
            m_strSelectedAtStart = m_combo.GetLBText(m_combo.GetCurSel());
            for (WORD key : m_keys)
                PressKey(key);
            return 0;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
};

// The caller has to keep the returned template alive as long as the dialog, which is given just
// the raw pointer from Get(). The combo box is added first, which makes it the first tab stop.
std::unique_ptr<DialogTemplate> AddressTemplate()
{
    auto pTemplate = std::make_unique<DialogTemplate>(WS_POPUP | WS_BORDER | WS_VISIBLE, 139, 91, L"Address");
    // For a drop-down combo box the height of 60 takes in the opened list, not just the closed
    // field.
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
    // The list holds 40 to 47 in order, so Down moves from 45 to 46; Enter then presses the
    // default button, IDOK, and the exchange back stores 46 in m_strAddress.
    dlg.m_keys = {VK_DOWN, VK_RETURN};
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_strSelectedAtStart, L"45");
    EXPECT_EQ(dlg.m_strAddress, L"46");
    EXPECT_TRUE(dlg.m_bOwnerDisabled);
    EXPECT_TRUE(::IsWindowEnabled(owner.Handle()));
    EXPECT_EQ(dlg.m_hWnd, nullptr);      // the window is gone
    // The bound control has to let go of its handle too, or m_combo would keep one to a destroyed
    // window.
    EXPECT_EQ(dlg.m_combo.m_hWnd, nullptr);
}

TEST(FrameworkDialog, EscapeEndsItWithCancelAndSavesNothing)
{
    COwner owner;
    auto pTemplate = AddressTemplate();
    CAddressDlg dlg(pTemplate->Get(), owner.Handle());
    dlg.m_strAddress = L"42";
    // Down does move the selection to 43, so an m_strAddress still at 42 shows that Cancel skips
    // the exchange back.
    dlg.m_keys = {VK_DOWN, VK_ESCAPE};
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_strSelectedAtStart, L"42");
    EXPECT_EQ(dlg.m_strAddress, L"42");
    EXPECT_TRUE(::IsWindowEnabled(owner.Handle()));
}

TEST(FrameworkDialog, ADialogOpensCentredOnItsOwner)
{
    COwner owner;
    ::SetWindowPos(owner.Handle(), nullptr, 300, 250, 500, 400, SWP_NOZORDER);
    // The owner's real rectangle is read back instead of relying on the numbers requested above.
    RECT rcOwner;
    ASSERT_TRUE(::GetWindowRect(owner.Handle(), &rcOwner));
    auto pTemplate = AddressTemplate();
    CAddressDlg dlg(pTemplate->Get(), owner.Handle());
    dlg.m_keys = {VK_ESCAPE};
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    const RECT& rc = dlg.m_rcAtStart;
    // An all-zero rectangle would mean that WM_APP was not handled and nothing was measured.
    ASSERT_GT(rc.right - rc.left, 0);
    // The sum of two opposite edges is twice the centre, which avoids a division. An owner at 300
    // to 800 gives 1100, as does a dialog at 410 to 690; a difference of 2 allows the centre to be
    // one pixel off for rounding.
    EXPECT_LE(std::abs((rc.left + rc.right) - (rcOwner.left + rcOwner.right)), 2);
    EXPECT_LE(std::abs((rc.top + rc.bottom) - (rcOwner.top + rcOwner.bottom)), 2);
}

TEST(FrameworkDialog, AMissingTemplateGivesMinusOne)
{
    CDialog dlg(31999u);
    // A failure to open has to be told apart from IDCANCEL, which a user's Escape returns.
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
        // The list is the one control registered to grow; the OK button is left out on purpose of
        // comparison, and the test expects it to stay put.
        GrowWithDialog(IDC_LIST);
        return CDialog::OnInitDialog();
    }
};

// Gives a child's rectangle in the dialog's client coordinates, so that rectangles taken before
// and after a resize can be compared directly. The mapping treats the RECT as two points.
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

    // dx and dy are measured from the starting size in rcDlg, not from the last call. The frame
    // keeps its thickness, so the client area changes by the same amounts.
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

    // Coming from +60, +40 this shrinks the width by 80 pixels and the height by 30, yet the list
    // must land at its starting right edge minus 20: offsets must not add up over several resizes.
    resize(-20, 10);
    now = ChildRect(dlg.m_hWnd, IDC_LIST);
    EXPECT_EQ(now.right, list.right - 20);
    EXPECT_EQ(now.bottom, list.bottom + 10);
    dlg.DestroyWindow();
}

namespace
{
// Collects what the links ask to open, in order. The test clears it before installing the opener
// that fills it.
std::vector<std::wstring> g_opened;

class CLinkDlg : public CDialog
{
public:
    using CDialog::CDialog;
    CLinkCtrl m_mail;
    // Is given no URL, so opening it falls back to its window text.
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
        // Needs the base call above, which binds m_mail to its window.
        m_mail.SetURL(L"mailto:support@example.com");
        return TRUE;
    }
};

// The centre in screen coordinates, as real mouse input needs it.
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
    g_opened.clear();
    // Replaces the real opening, so the test starts no browser or mail program. No ASSERT stands
    // between this and the reset below, so a failed check cannot leave the replacement installed.
    SetLinkOpener([](const std::wstring& url) { g_opened.push_back(url); });

    Click(CentreOf(dlg.m_mail.m_hWnd));
    Click(CentreOf(dlg.m_site.m_hWnd));
    PressKey(VK_SPACE); // the site link has the focus now
    SetLinkOpener(nullptr);

    EXPECT_EQ(g_opened, (std::vector<std::wstring>{L"mailto:support@example.com", L"www.example.com", L"www.example.com"}));
    // SetURL changes where the link leads, not the text it shows.
    EXPECT_EQ(dlg.m_mail.GetWindowText(), L"support@example.com");
    dlg.DestroyWindow();
    PumpUntilIdle();
}

namespace
{
// This and g_boxText are filled by the timer callback while AppMessageBox blocks, and are read
// after it returns.
std::wstring g_boxCaption;
std::wstring g_boxText;

// Stops at the thread's first visible window of class #32770. Ordinary dialogs share that class
// with message boxes, so a test using this must have no dialog of its own on screen.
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
    // The box is not up yet: the timer is left running and looks again at its next tick, 20 ms
    // later.
    if (!hBox)
        return;
    ::KillTimer(nullptr, nID);
    g_boxCaption = CWnd(hBox).GetWindowText();
    // 0xFFFF is the id of the static control that holds a message box's text.
    g_boxText = CWnd(::GetDlgItem(hBox, 0xFFFF)).GetWindowText();
    ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
}
} // namespace

TEST(FrameworkApp, TheProgramsNameIsTheExecutablesAndCaptionsItsMessageBoxes)
{
    EXPECT_EQ(ProgramName(), L"kordex_tests_gui");
    // Without an application object there is none to find; the block below shows that constructing
    // a CWinApp registers it and that leaving its scope clears it again.
    EXPECT_EQ(GetApp(), nullptr);
    {
        CWinApp app;
        EXPECT_EQ(GetApp(), &app);
        EXPECT_EQ(app.m_strAppName, L"kordex_tests_gui");
        EXPECT_TRUE(app.InitInstance());
        EXPECT_FALSE(app.m_bRestartRegistered); // not asked for
        // InitInstance is run a second time on the same object, so the changed flag alone accounts
        // for the different result.
        app.m_dwRestartManagerSupportFlags = APP_RESTART_MANAGER_SUPPORT_RESTART;
        EXPECT_TRUE(app.InitInstance());
        EXPECT_TRUE(app.m_bRestartRegistered);
    }
    EXPECT_EQ(GetApp(), nullptr);

    ::SetTimer(nullptr, 0, 20, &CloseMessageBox);
    const std::wstring text = L"\u0423\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432\u043e"; // "Устройство"
    // Blocks until the box closes. The timer has to be set beforehand, as its ticks are dispatched
    // by the box's own loop. The CWinApp is gone by now, so the caption checked below comes
    // without one.
    EXPECT_EQ(AppMessageBox(text, MB_OK), IDOK);
    EXPECT_EQ(g_boxCaption, L"kordex_tests_gui");
    EXPECT_EQ(g_boxText, text);
}

namespace
{
constexpr UINT WM_COUNTED = WM_APP + 1;
constexpr WORD IDC_ACTION = 2000;

// A modeless dialog that records what reaches its command and notification hooks and counts
// WM_COUNTED.
class CHookDlg : public CDialog
{
public:
    explicit CHookDlg(const DLGTEMPLATE* pTemplate) : CDialog(pTemplate) {}

    struct Command
    {
        UINT id, code;
        HWND sender;
    };
    std::vector<Command> m_commands;
    std::vector<std::pair<UINT_PTR, UINT>> m_notes;
    // OnOK counts without calling the base, so the dialog stays open and the test can go on using
    // it.
    int m_nOK = 0;
    int m_nCounted = 0;

protected:
    bool OnCommand(UINT nID, UINT nCode, HWND hSender) override
    {
        m_commands.push_back({nID, nCode, hSender});
        // IDC_ACTION ends here as handled. Other commands are recorded and passed on, which is how
        // IDOK gets to OnOK.
        if (nID == IDC_ACTION)
            return true;
        return CDialog::OnCommand(nID, nCode, hSender);
    }
    bool OnNotify(UINT_PTR nIDFrom, UINT nCode, NMHDR* pHdr, LRESULT* pResult) override
    {
        if (nCode == 77 || nCode == 78) // the buttons' own drawing notifications pass here too
            m_notes.push_back({nIDFrom, nCode});
        // Code 77 is answered with 5 and goes no further; 78 is recorded but left to the base, so
        // the test sees both outcomes of the hook.
        if (nCode == 77 && pHdr->idFrom == nIDFrom)
        {
            *pResult = 5;
            return true;
        }
        return CDialog::OnNotify(nIDFrom, nCode, pHdr, pResult);
    }
    void OnOK() override { ++m_nOK; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COUNTED)
        {
            ++m_nCounted;
            return 0;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
};

std::unique_ptr<DialogTemplate> HookTemplate()
{
    auto pTemplate = std::make_unique<DialogTemplate>(WS_POPUP | WS_BORDER | WS_VISIBLE, 120, 40, L"Hooks");
    pTemplate->Add(L"BUTTON", IDC_ACTION, BS_PUSHBUTTON | WS_TABSTOP, 5, 5, 50, 14, L"Action");
    pTemplate->Add(L"BUTTON", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 60, 5, 50, 14, L"OK");
    return pTemplate;
}
} // namespace

TEST(FrameworkWnd, CommandsAndNotificationsReachTheHooksDecoded)
{
    auto pTemplate = HookTemplate();
    CHookDlg dlg(pTemplate->Get());
    ASSERT_TRUE(dlg.Create());
    PumpUntilIdle();
    HWND hAction = dlg.GetDlgItem(IDC_ACTION);

    // A button's click, a menu's command (code 0, no sender) and an accelerator's (code 1).
    ::SendMessageW(hAction, BM_CLICK, 0, 0);
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(3000, 0), 0);
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(3001, 1), 0);
    // ASSERT rather than EXPECT, because the lines below index the three entries.
    ASSERT_EQ(dlg.m_commands.size(), 3u);
    EXPECT_EQ(dlg.m_commands[0].id, IDC_ACTION);
    EXPECT_EQ(dlg.m_commands[0].code, static_cast<UINT>(BN_CLICKED));
    EXPECT_EQ(dlg.m_commands[0].sender, hAction);
    EXPECT_EQ(dlg.m_commands[1].id, 3000u);
    EXPECT_EQ(dlg.m_commands[1].code, 0u);
    EXPECT_EQ(dlg.m_commands[1].sender, nullptr);
    EXPECT_EQ(dlg.m_commands[2].code, 1u);
    // The dialog's own handling of OK goes on through the base hook.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(dlg.GetDlgItem(IDOK)));
    EXPECT_EQ(dlg.m_nOK, 1);

    // A notification: the hook's answer is the message's result; one it leaves goes on as before.
    NMHDR hdr = {hAction, IDC_ACTION, 77};
    EXPECT_EQ(dlg.SendMessage(WM_NOTIFY, IDC_ACTION, reinterpret_cast<LPARAM>(&hdr)), 5);
    hdr.code = 78;
    // 0 is the result when no hook claims the notification, though m_notes shows that the hook did
    // see it.
    EXPECT_EQ(dlg.SendMessage(WM_NOTIFY, IDC_ACTION, reinterpret_cast<LPARAM>(&hdr)), 0);
    EXPECT_EQ(dlg.m_notes, (std::vector<std::pair<UINT_PTR, UINT>>{{IDC_ACTION, 77u}, {IDC_ACTION, 78u}}));
    dlg.DestroyWindow();
    PumpUntilIdle();
}

TEST(FrameworkLoop, TheOneLoopRunsUntilToldOrIdleAndHandsBackTheQuit)
{
    auto pTemplate = HookTemplate();
    CHookDlg dlg(pTemplate->Get());
    ASSERT_TRUE(dlg.Create());
    PumpUntilIdle();
    auto post = [&](int n) {
        for (int i = 0; i < n; ++i)
            dlg.PostMessage(WM_COUNTED);
    };

    // Until idle: everything waiting, then back.
    post(3);
    // A null condition sets no stopping rule of its own; with true the loop returns once the queue
    // is empty. The result is true because no quit was met.
    EXPECT_TRUE(RunMessageLoop(nullptr, true));
    EXPECT_EQ(dlg.m_nCounted, 3);
    // Waiting for messages, until told to stop: what is left stays queued.
    post(2);
    // The count stands at 3 with two messages waiting. The first makes it 4, the condition turns
    // false and the loop returns, leaving the second for the pump below.
    EXPECT_TRUE(RunMessageLoop([&] { return dlg.m_nCounted < 4; }, false));
    EXPECT_EQ(dlg.m_nCounted, 4);
    EXPECT_TRUE(PumpWaitingMessages());
    EXPECT_EQ(dlg.m_nCounted, 5);

    // The quit ends the loop with its code and is not posted again...
    post(1);
    ::PostQuitMessage(7);
    int nExitCode = 0;
    // The system hands out WM_QUIT after the other posted messages, so the one posted before it is
    // still counted, which makes 6.
    EXPECT_FALSE(RunMessageLoop(nullptr, false, &nExitCode));
    EXPECT_EQ(nExitCode, 7);
    EXPECT_EQ(dlg.m_nCounted, 6);
    MSG msg;
    // The message should be gone from the queue, since the caller already has the exit code.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // ...unless the pump is the one that took it: a loop outside still sees it.
    ::PostQuitMessage(9);
    EXPECT_FALSE(PumpWaitingMessages());
    // Taking the quit out also protects what follows: left in the queue, it would be met by the
    // next loop to run, starting with the PumpUntilIdle below.
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 9u);
    dlg.DestroyWindow();
    PumpUntilIdle();
}
