/*
 * Finds the guide's file and opens it at an anchor, either through an opener set from outside or
 * through the shell. InstallHelp connects the framework's dialog and message-box hooks to
 * ShowHelp, which looks for the file anew at each call and reports failure in a message box. The
 * opener, the file override and the flag for that box are shared by these functions without a
 * lock.
 */
#include "ui/Help.h"

#include "framework/App.h"
#include "framework/Dialog.h"
#include "platform/TextFormat.h"
#include "res/StringIds.h"
#include "ui/HelpTopics.h"

#include <shellapi.h>

#include <cstdio>
#include <vector>

namespace
{
GuideOpener g_opener;
std::wstring g_strGuideFile;
bool g_bSayingMissing = false; // the box that says the guide is missing has no section of its own

std::wstring ExecutableFolder()
{
    const std::wstring path = ProgramPath();
    const std::size_t slash = path.find_last_of(L"\\/");
    // The separator stays on the folder, so a file name can be appended directly.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// file:///C:/Program%20Files/Kordex/kordex-guide.html#anchor: every byte outside the plain
// characters of a path goes as %XX of its UTF-8.
std::wstring FileUrl(const std::wstring& file, const std::wstring& anchor)
{
    std::wstring url = L"file:///";
    // The bytes are taken as unsigned, so c >> 4 stays within 0 to 15 for UTF-8 bytes above 0x7F.
    // A space, 0x20, becomes %20.
    for (unsigned char c : ToUtf8(file))
    {
        if (c == '\\')
            url += L'/';
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':')
            url += static_cast<wchar_t>(c);
        else
        {
            const wchar_t* hex = L"0123456789ABCDEF";
            url += L'%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    if (!anchor.empty())
        url += L"#" + anchor;
    return url;
}

bool OpenWithShell(const std::wstring& file, const std::wstring& anchor)
{
    std::wstring target = file;
    if (!anchor.empty())
    {
        // A page of our own that moves on to the anchor: the shell drops the #anchor of a file.
        wchar_t temp[MAX_PATH + 1] = {};
        if (::GetTempPathW(MAX_PATH + 1, temp) == 0)
            return false;
        target = std::wstring(temp) + L"kordex-guide-open.html";
        const std::string url = ToUtf8(FileUrl(file, anchor));
        const std::string page = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; url=" +
                                 url + "\">\n<a href=\"" + url + "\">" + url + "</a>\n";
        FILE* f = _wfopen(target.c_str(), L"wb");
        if (!f)
            return false;
        const bool bWritten = std::fwrite(page.data(), 1, page.size(), f) == page.size();
        // fclose stands first in the test so that the file is closed even after a short write; it
        // can also fail itself, when the last buffered bytes do not reach the disk.
        if (std::fclose(f) != 0 || !bWritten)
            return false;
    }
    const HINSTANCE h = ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32; the result is not a real handle.
    return reinterpret_cast<INT_PTR>(h) > 32;
}

void SayOnce(const std::wstring& text)
{
    // The flag is up for as long as the box is open, so F1 in it does not call ShowHelp again and
    // stack a second box on the first.
    g_bSayingMissing = true;
    AppMessageBox(text, MB_OK | MB_ICONINFORMATION);
    g_bSayingMissing = false;
}
} // namespace

void SetGuideOpener(GuideOpener opener)
{
    g_opener = std::move(opener);
}

void SetGuideFile(const std::wstring& file)
{
    g_strGuideFile = file;
}

std::wstring InstalledGuide()
{
    const std::wstring file = g_strGuideFile.empty() ? ExecutableFolder() + GUIDE_FILE_NAME : g_strGuideFile;
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    // A folder that happens to bear the guide's name does not count as the guide.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::wstring();
    return file;
}

bool ShowHelp(const std::wstring& anchor)
{
    const std::wstring file = InstalledGuide();
    if (file.empty())
    {
        // InstalledGuide returned an empty text, so the path it tried is put together again here
        // for the message.
        SayOnce(FormatTextId(IDS_GUIDE_MISSING, g_strGuideFile.empty() ? ExecutableFolder() + GUIDE_FILE_NAME : g_strGuideFile));
        return false;
    }
    if (g_opener)
    {
        // An opener that is set replaces the shell entirely. It returns nothing, so the call
        // counts as a success.
        g_opener(file, anchor);
        return true;
    }
    if (OpenWithShell(file, anchor))
        return true;
    SayOnce(FormatTextId(IDS_GUIDE_OPEN_FAILED, file));
    return false;
}

void InstallHelp()
{
    SetDialogHelpHandler([](CDialog&, UINT nIDTemplate) { ShowHelp(HelpAnchorOfDialog(nIDTemplate)); });
    SetMessageBoxHelpHandler([](const std::wstring& text) {
        if (!g_bSayingMissing)
            ShowHelp(HelpAnchorOfMessage(text));
    });
}
