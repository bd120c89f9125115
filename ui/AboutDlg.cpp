/*
 * Fills the About box when it opens: the version comes from the running executable's version
 * resource, the links from the address macros. The template's own text for the version control
 * serves as the format string, so the base OnInitDialog runs before it is read.
 */
#include "ui/AboutDlg.h"

#include "framework/LinkCtrl.h"
#include "res/AppIds.h"
#include "ui/VersionString.h"

#include <vector>

std::wstring GetVersionString()
{
    wchar_t path[MAX_PATH] = {};
    if (!::GetModuleFileNameW(nullptr, path, MAX_PATH))
        return {};
    DWORD dwHandle = 0;
    const DWORD dwSize = ::GetFileVersionInfoSizeW(path, &dwHandle);
    if (dwSize == 0)
        return {};
    std::vector<BYTE> data(dwSize);
    if (!::GetFileVersionInfoW(path, 0, dwSize, data.data()))
        return {};
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT nLen = 0;
    // The block `\` is the fixed version structure. pInfo points into data, so it must be used
    // before the vector goes.
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&pInfo), &nLen) || !pInfo ||
        nLen < sizeof(VS_FIXEDFILEINFO))
        return {};
    return FormatFileVersion(pInfo->dwFileVersionMS, pInfo->dwFileVersionLS);
}

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX)
{
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    FormatDlgItemText(m_hWnd, IDC_STATIC_VERSION, GetVersionString());
    // The links show the addresses from the template; what they open is set here, from the same
    // definitions.
    CLinkCtrl link;
    // One wrapper serves both links in turn, so it lets go of the first before it takes the
    // second.
    if (link.SubclassDlgItem(IDC_LINK_SUPPORT, m_hWnd))
    {
        link.SetURL(L"mailto:" KORDEX_SUPPORT_EMAIL);
        link.SizeToText(); // the template's width cuts the address off
        link.UnsubclassWindow();
    }
    if (link.SubclassDlgItem(IDC_LINK_SITE, m_hWnd))
    {
        link.SetURL(L"" KORDEX_WEB_SITE);
        link.SizeToText();
        link.UnsubclassWindow();
    }
    return TRUE;
}
