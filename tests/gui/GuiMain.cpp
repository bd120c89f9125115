// The window tests' main: the common controls of version 6 through the tests' own manifest, then
// GoogleTest. Run under Wine and Xvfb by ctest.
#include "GuiTestIds.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <windows.h>
#include <commctrl.h>

int main(int argc, char** argv)
{
    ACTCTXW actCtx = {};
    actCtx.cbSize = sizeof(actCtx);
    actCtx.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    actCtx.hModule = ::GetModuleHandleW(nullptr);
    actCtx.lpResourceName = MAKEINTRESOURCEW(IDR_GUI_TEST_MANIFEST);
    HANDLE hActCtx = ::CreateActCtxW(&actCtx);
    ULONG_PTR cookie = 0;
    if (hActCtx == INVALID_HANDLE_VALUE || !::ActivateActCtx(hActCtx, &cookie))
    {
        fprintf(stderr, "cannot activate the common controls of version 6\n");
        return 2;
    }
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
