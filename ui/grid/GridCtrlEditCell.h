// CGridCtrlEditCell: the one-line edit box that CGridCtrl::BeginCellEdit opens over a cell. It holds
// the cell's text, all of it selected; Enter or any loss of the focus ends the edit and reports the
// text to the grid as the list's own LVN_ENDLABELEDITW (Escape reports no text). The editor owns
// itself: it deletes itself once its window is destroyed at the end of the edit.
#pragma once

#include "framework/Controls.h"

#include <string>

class CGridCtrlEditCell : public CEdit
{
public:
    static constexpr UINT kControlId = 9801;

    CGridCtrlEditCell(int nItem, int nSubItem, const std::wstring& strInitText);

    int m_nItem;
    int m_nSubItem;
    std::wstring m_strInitText;
    BOOL m_bCancelled = FALSE;

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

private:
    friend class CGridCtrl;
    bool m_bOwnsSelf = false; // set once its window exists; a failed creation leaves it to the creator
    LRESULT OnKillFocus(WPARAM wParam, LPARAM lParam);
};
