// CKordexApp: the program's application object. Its start-up runs the main window as a modal dialog;
// the dialog's loop is the program's only loop, and the program ends when the dialog closes.
#pragma once
#include "framework/App.h"

#include <string>

class CKordexApp : public CWinApp
{
public:
    CKordexApp();
    BOOL InitInstance() override;
};
