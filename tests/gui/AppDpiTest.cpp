// The main window at the screen's scale: at 100 % in every run, at 150 % and 200 % when
// run-gui-dpi.sh starts the program with Wine's LogPixels at 144 and 192 (--dpi). Every size the
// program gives is a size at 96 DPI scaled to the window's DPI; at the first start no heading is
// cut; the window fits the screens such laptops have; a move to a monitor of another scale rescales
// it and the widths kept stay in 96-DPI units.
#include "AppHarness.h"
#include "framework/Dpi.h"
#include "ui/DpiScale.h"

namespace
{
// Forgets the window's settings, so that the next start is a first one.
std::wstring FreshSettings()
{
    CWinApp app;
    app.SetRegistryKey(L"Kordex");
    const std::wstring key = app.ProfileKey(SETTINGS_SECTION);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    return key;
}

std::vector<int> ColumnWidths(HWND hList)
{
    std::vector<int> widths;
    for (std::size_t c = 0; c < MODULE_COLUMNS.size(); ++c)
        widths.push_back(static_cast<int>(::SendMessageW(hList, LVM_GETCOLUMNWIDTH, c, 0)));
    return widths;
}

RECT ClientRectOf(HWND hChild, HWND hParent)
{
    RECT rc;
    ::GetWindowRect(hChild, &rc);
    ::MapWindowPoints(nullptr, hParent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// The size of a screen at 100 % with its taskbar (48 pixels at 96 DPI) at `dpi`.
SIZE WorkArea(int cx, int cy, unsigned dpi)
{
    return {cx, cy - ScaleToDpi(48, dpi)};
}
} // namespace

TEST(Dpi, FirstStartScalesTheColumnsAndCutsNoHeading)
{
    FreshSettings();
    CWinApp app;
    app.SetRegistryKey(L"Kordex");
    // A long network port name in the port list: the closed box shows it whole.
    const std::wstring longName = L"tcp://lab-server-12.example:4001";
    app.WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, longName);
    RunMainWindow([&](const Ui& ui) {
        const unsigned dpi = WindowDpi(ui.hWnd);
        if (g_dpi != 0)
        {
            ASSERT_EQ(dpi, g_dpi) << "Wine's LogPixels did not set the window's DPI";
        }
        EXPECT_EQ(ui.dlg.m_nDpi, dpi);
        HWND hList = ui.Item(IDC_LIST_MODULES);
        HWND hHeader = reinterpret_cast<HWND>(::SendMessageW(hList, LVM_GETHEADER, 0, 0));
        const std::vector<int> widths = ColumnWidths(hList);
        const int margins = 2 * ScaleToDpi(HEADING_MARGIN, dpi);
        int sum = 0;
        for (std::size_t c = 0; c < widths.size(); ++c)
        {
            SCOPED_TRACE(testing::Message() << "column " << c << " at " << dpi << " DPI");
            const int scaled = ScaleToDpi(MODULE_COLUMNS[c].m_nWidth, dpi);
            const int extent = TextWidthInFont(hHeader, ui.Heading(static_cast<int>(c)));
            ASSERT_GT(extent, 0);
            EXPECT_LE(extent + margins, widths[c]); // the heading is whole
            EXPECT_EQ(widths[c], std::max(scaled, extent + margins));
            sum += widths[c];
        }
        // A cut cell shows its text on hover; columns wider than the list scroll sideways.
        EXPECT_TRUE(::SendMessageW(hList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_LABELTIP);
        RECT rcList;
        ::GetClientRect(hList, &rcList);
        if (sum > rcList.right)
        {
            EXPECT_TRUE(::GetWindowLongW(hList, GWL_STYLE) & WS_HSCROLL);
        }

        // The window fits a laptop's screen: 1366x768 at 100 %, 1920x1080 at 150 %.
        RECT rc;
        ::GetWindowRect(ui.hWnd, &rc);
        const SIZE fits = dpi <= 96 ? WorkArea(1366, 768, dpi) : dpi <= 144 ? WorkArea(1920, 1080, dpi) : WorkArea(3840, 2160, dpi);
        EXPECT_LE(rc.right - rc.left, fits.cx);
        EXPECT_LE(rc.bottom - rc.top, fits.cy);

        // The closed port box holds the long name whole, and the buttons beside it stay in line.
        HWND hCombo = ui.Item(IDC_COMBO_PORT);
        const RECT rcCombo = ClientRectOf(hCombo, ui.hWnd);
        const RECT rcConnect = ClientRectOf(ui.Item(IDC_BUTTON_CONNECT), ui.hWnd);
        EXPECT_GE(rcCombo.right - rcCombo.left, TextWidthInFont(hCombo, longName) + MetricForDpi(SM_CXVSCROLL, dpi));
        EXPECT_GT(rcConnect.left, rcCombo.right);
        EXPECT_LE(ClientRectOf(ui.Item(IDC_BUTTON_WRITE), ui.hWnd).right, ClientRectOf(hList, ui.hWnd).right);

        if (g_full.empty())
            return;
        // The full instrument read: the picture for docs/ at this scale.
        ASSERT_TRUE(ui.SelectPort(g_full));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_IDLE && ui.Modules().size() == 16; }, 60000));
        ASSERT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 5000));
        ::SendMessageW(hCombo, CB_SETCURSEL, ::SendMessageW(hCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                            reinterpret_cast<LPARAM>(g_full.c_str())), 0);
        SaveShot(ui.hWnd, L"main-window-" + std::to_wstring(dpi * 100 / 96) + L"-percent");
        // Every cell whole, names and comments included: with no widths chosen the table widens a
        // column to its longest text.
        const std::vector<int> read = ColumnWidths(hList);
        for (int r = 0; r < ui.Rows(); ++r)
            for (std::size_t c = 0; c < read.size(); ++c)
            {
                const std::wstring text = ui.Cell(r, static_cast<int>(c));
                const int need = static_cast<int>(::SendMessageW(hList, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
                EXPECT_LE(need + margins, read[c]) << "column " << c << ": " << testing::PrintToString(text);
                EXPECT_GE(read[c], widths[c]); // widened only
            }
    });
    ::RegDeleteTreeW(HKEY_CURRENT_USER, app.ProfileKey(SETTINGS_SECTION).c_str());
}

// Windows sends WM_DPICHANGED with the new DPI and a suggested place when the window moves to a
// monitor of another scale; Wine has one scale for every monitor, so the test sends it.
TEST(Dpi, AMoveToAnotherScaleRescalesAndTheWidthsKeptStayAt96Dpi)
{
    const std::wstring key = FreshSettings();
    CWinApp app; // the window keeps its settings through the application's profile
    app.SetRegistryKey(L"Kordex");
    std::vector<int> before, after;
    unsigned from = 0, to = 0;
    RunMainWindow([&](const Ui& ui) {
        from = ui.dlg.m_nDpi;
        to = from == 144 ? 192 : 144;
        HWND hList = ui.Item(IDC_LIST_MODULES);
        before = ColumnWidths(hList);
        RECT rc, rcClient;
        ::GetWindowRect(ui.hWnd, &rc);
        ::GetClientRect(ui.hWnd, &rcClient);
        const LONG listMargin = rcClient.right - ClientRectOf(hList, ui.hWnd).right;
        const SIZE minTrack = ui.dlg.m_sizeMinTrack;
        RECT suggested = {rc.left, rc.top, rc.left + RescaleDpi(rc.right - rc.left, from, to),
                          rc.top + RescaleDpi(rc.bottom - rc.top, from, to)};
        ::SendMessageW(ui.hWnd, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));

        EXPECT_EQ(ui.dlg.m_nDpi, to);
        ::GetWindowRect(ui.hWnd, &rc);
        EXPECT_EQ(rc.left, suggested.left);
        EXPECT_EQ(rc.top, suggested.top);
        EXPECT_EQ(rc.right, suggested.right);
        EXPECT_EQ(rc.bottom, suggested.bottom);
        EXPECT_EQ(ui.dlg.m_sizeMinTrack.cx, RescaleDpi(minTrack.cx, from, to));
        EXPECT_EQ(ui.dlg.m_sizeMinTrack.cy, RescaleDpi(minTrack.cy, from, to));
        after = ColumnWidths(hList);
        for (std::size_t c = 0; c < before.size(); ++c)
            EXPECT_EQ(after[c], RescaleDpi(before[c], from, to)) << "column " << c;
        // The table keeps its place against the window's edge, at the new scale.
        ::GetClientRect(ui.hWnd, &rcClient);
        EXPECT_NEAR(rcClient.right - ClientRectOf(hList, ui.hWnd).right, RescaleDpi(listMargin, from, to), 1);
    });
    ASSERT_EQ(after.size(), MODULE_COLUMNS.size());
    // Kept in 96-DPI units, whatever the scale the window ended at.
    std::vector<int> kept;
    for (int w : after)
        kept.push_back(UnscaleFromDpi(w, to));
    EXPECT_EQ(app.GetProfileString(SETTINGS_SECTION, SETTING_COLUMNS), FormatColumnWidths(kept));
    for (std::size_t c = 0; c < kept.size(); ++c)
        EXPECT_NEAR(kept[c], UnscaleFromDpi(before[c], from), 1) << "column " << c;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}
