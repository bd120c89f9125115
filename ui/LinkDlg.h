// CLinkDlg: the "Связь…" dialog of the system menu: the window's link counters, one line per
// counter (labels from ui/LinkCounterLabels.h), and the health sentence, refreshed by a timer while
// the dialog is open; "Сбросить" sets every counter to 0, "Закрыть" (Escape) closes it. The counters
// are atomics of the link worker (link/LinkCounters.h): the dialog reads and resets them from the
// UI thread while the link thread counts, without the engine's lock.
#pragma once
#include "framework/Dialog.h"
#include "link/LinkCounters.h"

constexpr UINT_PTR TIMER_LINK_REFRESH = 1;
constexpr UINT TIMER_LINK_REFRESH_MS = 500;

class CLinkDlg : public CDialog
{
public:
    explicit CLinkDlg(CLinkCounters* pCounters, HWND hParent = nullptr);

    BOOL OnInitDialog() override;
    bool OnCommand(UINT nID, UINT nCode, HWND hSender) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Shows the counters as they stand now.
    void Refresh();

private:
    CLinkCounters* m_pCounters; // not owned
};
