// The entry point of a Windows program built on the framework (target kordex_framework_main, linked
// as an object so the C runtime finds it): runs the program's application object.
#include "framework/App.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    return RunApplication(hInstance);
}
