// A test dialog that hosts a CGridCtrl bound to its list view (control 1002), records every
// notification of the grid that reaches it and answers them as each test sets.
#pragma once

#include "Harness.h"

#include "framework/Dialog.h"
#include "ui/grid/GridCtrl.h"
#include "ui/grid/GridCtrlEditCell.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

constexpr WORD IDC_GRID = 1002;
constexpr WORD IDC_NEXT = 1100; // a push button after the grid in the tab order

// A grid that also records the header's resize and drag notifications that reach it, with the
// grid's answer to the header.
class CSpyGrid : public CGridCtrl
{
public:
    struct HeaderNote
    {
        UINT code;
        int column;
        LRESULT result;
    };
    std::vector<HeaderNote> m_headerNotes;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

struct Note
{
    UINT code;
    int first;   // NMGRID: the first value; GRIDN_DBLCLK: iItem; LVN_ITEMCHANGED: iItem
    int second;  // NMGRID: the second value; GRIDN_DBLCLK: iSubItem; LVN_ITEMCHANGED: uNewState
    int third;   // LVN_ITEMCHANGED: uOldState
};

class CGridHostDlg : public CDialog
{
public:
    explicit CGridHostDlg(const DLGTEMPLATE* pTemplate) : CDialog(pTemplate) {}

    CSpyGrid m_grid;
    std::map<UINT, LRESULT> m_answers;   // the answer to each GRIDN_ code (0 when not set)
    std::map<int, int> m_sortKinds;      // the answer to GRIDN_SORT per column
    std::function<void(NMGRIDDBLCLK*)> m_onDblClk;
    std::vector<Note> m_notes;           // every WM_NOTIFY from the grid that reached the dialog
    DWORD m_dwExStyleBeforeAttach = 0;
    int m_nOK = 0;
    int m_nCancel = 0;

    int Count(UINT code) const;
    const Note* Last(UINT code) const;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override { ++m_nOK; }
    void OnCancel() override { ++m_nCancel; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
