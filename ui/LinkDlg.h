// CLinkDlg: the "Связь…" dialog of the system menu: the window's link counters, one line per
// counter (labels from ui/LinkCounterLabels.h), and the health sentence, refreshed by a timer while
// the dialog is open; "Сбросить" sets every counter to 0, "Закрыть" (Escape) closes it. The window
// hands the dialog where its counts come from: its own link's counters, and while a Write runs on a
// link of its own those too, so the dialog stays live through a Write as the status line does. The
// counters are atomics (link/LinkCounters.h), read and reset from the UI thread without the engine's
// lock.
#pragma once
#include "framework/Dialog.h"
#include "link/LinkCounters.h"

#include <functional>

constexpr UINT_PTR TIMER_LINK_REFRESH = 1;
constexpr UINT TIMER_LINK_REFRESH_MS = 500;

// The counts the dialog shows, and their reset (both on the UI thread).
struct LinkCounterSource
{
    std::function<LinkCounters()> m_snapshot;
    std::function<void()> m_reset;
};

class CLinkDlg : public CDialog
{
public:
    explicit CLinkDlg(LinkCounterSource source, HWND hParent = nullptr);

    BOOL OnInitDialog() override;
    bool OnCommand(UINT nID, UINT nCode, HWND hSender) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Shows the counters as they stand now.
    void Refresh();

private:
    LinkCounterSource m_source;
};
