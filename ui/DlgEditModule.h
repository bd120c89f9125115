// CDlgEditModule: the small modal dialog in which the user picks a new bus address for one module,
// among the addresses of the module's own kind (the range of its old address).
#pragma once
#include "protocol/ModuleEntry.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"

#include <string>

class CStackEngine;

class CDlgEditModule : public CDialog
{
public:
    explicit CDlgEditModule(HWND hParent = nullptr);

    const RuntimeClass* GetRuntimeClass() const override { return &s_class; }
    static const RuntimeClass s_class; // "CDlgEditModule", not creatable by name

    CStackEngine* m_pEngine = nullptr; // set by the caller before every showing; not used here
    ModuleEntry m_module;              // the caller's copy of the module being edited
    CComboBox m_comboAddress;          // control 1005
    std::wstring m_strAddress;         // the text exchanged with control 1005

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    bool OnCommand(UINT nID, UINT nCode, HWND hSender) override;

    // The OK button (and Enter): the chosen address goes into the identity word, then the usual OK.
    void OnBnClickedOk();
};
