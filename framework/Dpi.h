// The scale of the screen a window is on. The program is aware of each monitor's DPI (its
// manifest): Windows draws nothing of it stretched, so every size the program gives in pixels is
// scaled by the DPI of the window's monitor, and a window moved to a monitor of another scale gets
// WM_DPICHANGED (CDialog handles it, see framework/Dialog.h). The calls of newer Windows are looked
// up when first used, so that the program still starts where they are missing (the screen's one DPI
// is then the answer).
#pragma once

#include <windows.h>

#include <string>

constexpr UINT FRAMEWORK_DPI_BASE = 96;

// The DPI of the window's monitor (the system's DPI where Windows has no per-monitor DPI).
UINT WindowDpi(HWND hWnd);
// A size at 96 DPI at `dpi`, rounded as MulDiv rounds.
int ScaleForDpi(int px96, UINT dpi);
// A system metric (SM_CXICON, SM_CXVSCROLL, ...) at `dpi`.
int MetricForDpi(int nIndex, UINT dpi);
// The program's icon `nId` drawn for the size of the metrics (SM_CXICON / SM_CXSMICON) at `dpi`,
// from the icon resource's image of that size; to be freed with DestroyIcon.
HICON LoadIconForDpi(UINT nId, int nMetricX, int nMetricY, UINT dpi);
// The width of `text` in the font of window `hWnd` (WM_GETFONT), in pixels; 0 when unknown.
int TextWidthInFont(HWND hWnd, const std::wstring& text);
// Every column of list view `hList` from `from` DPI to `to` DPI.
void RescaleListColumns(HWND hList, UINT from, UINT to);
