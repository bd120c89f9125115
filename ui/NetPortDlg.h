// CNetPortDlg: the small modal dialog of "Сетевой порт…" in the port list: the host and the TCP
// port of a serial device server in raw TCP mode. OK checks them as kordex-cli checks a tcp://
// name (ui/NetPortInput.h): a wrong field is said in a message, and the dialog stays with that
// field selected; a right pair ends it with the port's name.
#pragma once
#include "framework/Dialog.h"

#include <string>

class CNetPortDlg : public CDialog
{
public:
    explicit CNetPortDlg(HWND hParent = nullptr);

    std::wstring m_strName; // after IDOK: "tcp://HOST:PORT"

    BOOL OnInitDialog() override;
    void OnOK() override;
};
