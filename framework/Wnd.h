// The window wrapper of our framework: one CWnd object per window handle, messages dispatched to a
// virtual WindowProc that derived classes override with a switch over the messages they handle
// (calling the base for the rest).
//
// A wrapper gets its window in one of two ways:
// - SubclassWindow / SubclassDlgItem: an existing window (a dialog's control) is attached; its
//   window procedure is replaced, so the wrapper sees the control's messages before the control's
//   own class does (DefWindowProc passes them on);
// - CreateEx: the wrapper is attached while the window is being created, so it sees WM_NCCREATE
//   and WM_CREATE too.
// The wrapper lets go of its window on WM_NCDESTROY and then calls PostNcDestroy (a self-owning
// window deletes itself there).
//
// Notification reflection: a WM_NOTIFY that arrives at any of our windows is first offered to the
// wrapper of the window that sent it (NMHDR::hwndFrom), through OnNotifyReflect. A control thus
// handles its own notifications; what it handles never reaches the parent's WindowProc.
//
// Commands and notifications: the base WindowProc decodes WM_COMMAND and WM_NOTIFY and hands them to
// OnCommand and OnNotify, so a window overrides those instead of taking the messages apart itself.
//
// The message loop: RunMessageLoop is the one loop of the framework. The application's loop, a modal
// dialog's loop and the pump that processes what is waiting all run it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class CWnd;

// A run-time class record: a class's name and, for classes that can be created by name, a factory.
// Records register themselves when the program starts; Find looks one up by name.
struct RuntimeClass
{
    RuntimeClass(const wchar_t* pszName, CWnd* (*pfnCreate)());

    const wchar_t* m_pszName;
    CWnd* (*m_pfnCreate)(); // null when the class cannot be created by name
    const RuntimeClass* m_pNext;

    CWnd* CreateObject() const { return m_pfnCreate ? m_pfnCreate() : nullptr; }
    static const RuntimeClass* Find(const wchar_t* pszName);
};

class CWnd
{
public:
    CWnd() = default;
    // A plain view of a window handle: no subclassing, nothing happens to the window when the
    // object goes.
    explicit CWnd(HWND hWnd) : m_hWnd(hWnd) {}
    virtual ~CWnd();

    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    // The wrapper attached to a window, or null.
    static CWnd* FromHandle(HWND hWnd);

    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(int nID, HWND hParent);
    HWND UnsubclassWindow();

    BOOL CreateEx(DWORD dwExStyle, const wchar_t* pszClass, const wchar_t* pszText, DWORD dwStyle,
                  const RECT& rect, HWND hParent, UINT nID);
    BOOL DestroyWindow();

    // Called by SubclassWindow once the window is attached (not for windows made by CreateEx).
    virtual void PreSubclassWindow() {}
    // Called by CreateEx before the window is made; FALSE stops the creation.
    virtual BOOL PreCreateWindow(CREATESTRUCTW&) { return TRUE; }
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // A notification that this window sent (or that names this window as its sender); true when
    // handled, with the notification's result in *pResult.
    virtual bool OnNotifyReflect(NMHDR* pHdr, LRESULT* pResult);
    // WM_COMMAND, decoded: the command's id, the control's notification code (0 from a menu, 1 from
    // an accelerator) and the control that sent it (null from a menu or an accelerator). True when
    // handled: the message's result is then 0. The base handles nothing.
    virtual bool OnCommand(UINT nID, UINT nCode, HWND hSender);
    // WM_NOTIFY that the sender did not handle itself, decoded: the sender's id and the code, with the
    // whole header for the payload. True when handled, with the result in *pResult. The base handles
    // nothing.
    virtual bool OnNotify(UINT_PTR nIDFrom, UINT nCode, NMHDR* pHdr, LRESULT* pResult);
    // Input messages pass here (from the window up to its top-level window) before the message
    // loop translates and dispatches them; TRUE when handled.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual void PostNcDestroy() {}
    virtual const RuntimeClass* GetRuntimeClass() const { return nullptr; }

    // The processing of the window's own class (or DefWindowProc for windows of our own classes).
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Thin helpers over the window handle.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    void ModifyStyle(DWORD dwRemove, DWORD dwAdd);
    int GetDlgCtrlID() const;
    HWND GetParent() const;
    HWND GetDlgItem(int nID) const;
    std::wstring GetWindowText() const;
    void SetWindowText(const std::wstring& text);
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int nCmdShow);
    HWND SetFocus();
    void GetClientRect(RECT* pRect) const;
    void GetWindowRect(RECT* pRect) const;
    void ClientToScreen(POINT* pPoint) const;
    UINT_PTR SetTimer(UINT_PTR nID, UINT nElapse);
    BOOL KillTimer(UINT_PTR nID);
    BOOL Invalidate(BOOL bErase = TRUE);

protected:
    static LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void Attach(HWND hWnd);
    void Detach();
    static LRESULT CALLBACK CreationHook(int nCode, WPARAM wParam, LPARAM lParam);

    WNDPROC m_pfnSuper = nullptr; // the window's procedure before we attached; null for a view
};

// Offers a message taken from the queue to the wrappers from its window up to the top-level
// window (PreTranslateMessage); true when one of them handled it.
bool PreTranslateInput(MSG* pMsg);

// The thread's message loop: while keepRunning() holds (always, when it is empty), takes a message,
// offers input to PreTranslateInput and translates and dispatches what that leaves. It waits for
// messages, or with bUntilIdle returns as soon as none is waiting. Returns false when it took
// WM_QUIT, with the quit code in *pnExitCode; whether the quit goes on to a loop outside is the
// caller's decision.
bool RunMessageLoop(const std::function<bool()>& keepRunning, bool bUntilIdle, int* pnExitCode = nullptr);

// Processes every message waiting in the thread's queue (RunMessageLoop until idle) and returns.
// Returns false when WM_QUIT was taken (it is posted again).
bool PumpWaitingMessages();
