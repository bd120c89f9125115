// CReasonDlg: asked before a Write or a restore reaches the instrument: why (the reason the
// service record keeps) and who (the engineer's name, shown as the window last kept it). OK goes on
// to the job's own question; Cancel writes nothing.
#pragma once
#include "framework/Dialog.h"

#include <string>

class CReasonDlg : public CDialog
{
public:
    explicit CReasonDlg(HWND hParent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;

    std::wstring m_strReason;   // in: proposed; out: as typed
    std::wstring m_strEngineer; // in: the kept name (else the system's user); out: as typed
};
