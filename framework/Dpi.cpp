/*
 * Works out sizes for the monitor a window is on: its DPI, scaled pixel values, system metrics,
 * icons, text widths and list columns. WindowDpi and MetricForDpi each look up a newer user32
 * function by name once, and fall back on ScreenDpi where it is missing. The value WindowDpi
 * returns is what the scaling functions take as `dpi`.
 */
#include "framework/Dpi.h"

#include <commctrl.h>

namespace
{
template <typename Fn>
Fn User32Call(const char* name)
{
    HMODULE hUser = ::GetModuleHandleW(L"user32.dll");
    return hUser ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(hUser, name))) : nullptr;
}

UINT ScreenDpi()
{
    HDC hdc = ::GetDC(nullptr);
    const int dpi = hdc ? ::GetDeviceCaps(hdc, LOGPIXELSX) : 0;
    if (hdc)
        ::ReleaseDC(nullptr, hdc);
    // Never returns 0, which MetricForDpi relies on when it divides by this value.
    return dpi > 0 ? static_cast<UINT>(dpi) : FRAMEWORK_DPI_BASE;
}
} // namespace

UINT WindowDpi(HWND hWnd)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const GetDpiForWindowFn pfn = User32Call<GetDpiForWindowFn>("GetDpiForWindow");
    if (pfn && hWnd)
        if (const UINT dpi = pfn(hWnd))
            return dpi;
    return ScreenDpi();
}

int ScaleForDpi(int px96, UINT dpi)
{
    return ::MulDiv(px96, static_cast<int>(dpi), static_cast<int>(FRAMEWORK_DPI_BASE));
}

int MetricForDpi(int nIndex, UINT dpi)
{
    using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const GetSystemMetricsForDpiFn pfn = User32Call<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (pfn)
        return pfn(nIndex, dpi);
    // GetSystemMetrics answers for the screen's DPI, so the ratio starts from that and not from
    // 96: a metric of 20 on a 120 DPI screen becomes 24 at 144.
    return ::MulDiv(::GetSystemMetrics(nIndex), static_cast<int>(dpi), static_cast<int>(ScreenDpi()));
}

HICON LoadIconForDpi(UINT nId, int nMetricX, int nMetricY, UINT dpi)
{
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(nId), IMAGE_ICON,
                                           MetricForDpi(nMetricX, dpi), MetricForDpi(nMetricY, dpi), LR_DEFAULTCOLOR));
}

int TextWidthInFont(HWND hWnd, const std::wstring& text)
{
    HDC hdc = ::GetDC(hWnd);
    if (!hdc)
        return 0;
    HGDIOBJ hFont = reinterpret_cast<HGDIOBJ>(::SendMessageW(hWnd, WM_GETFONT, 0, 0));
    HGDIOBJ hOld = hFont ? ::SelectObject(hdc, hFont) : nullptr;
    SIZE size = {};
    const BOOL bOk = ::GetTextExtentPoint32W(hdc, text.c_str(), static_cast<int>(text.size()), &size);
    if (hOld)
        ::SelectObject(hdc, hOld);
    ::ReleaseDC(hWnd, hdc);
    return bOk ? size.cx : 0;
}

void RescaleListColumns(HWND hList, UINT from, UINT to)
{
    // MulDiv returns -1 for a zero divisor, so a `from` of 0 leaves the widths alone.
    if (from == to || from == 0)
        return;
    // The first index that LVM_GETCOLUMNW refuses ends the loop, so no column count is needed.
    // From 96 to 144 DPI, a width of 80 becomes 120.
    for (int i = 0;; ++i)
    {
        LVCOLUMNW column = {};
        column.mask = LVCF_WIDTH;
        if (!::SendMessageW(hList, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)))
            break;
        ::SendMessageW(hList, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i),
                       MAKELPARAM(::MulDiv(column.cx, static_cast<int>(to), static_cast<int>(from)), 0));
    }
}
