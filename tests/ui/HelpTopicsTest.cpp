// Which section of the user's guide F1 opens: a window's by its template, a message box's by the
// text it was made from.
#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/AppIds.h"
#include "res/Messages.h"
#include "res/StringIds.h"
#include "ui/HelpTopics.h"

#include <gtest/gtest.h>

TEST(HelpTopics, DialogsOpenTheirSections)
{
    EXPECT_EQ(HelpAnchorOfDialog(IDD_KORDEX_DIALOG), L"main-window");
    EXPECT_EQ(HelpAnchorOfDialog(IDD_EDIT_MODULE), L"edit-module");
    EXPECT_EQ(HelpAnchorOfDialog(IDD_REASON), L"reason");
    EXPECT_EQ(HelpAnchorOfDialog(IDD_HISTORY), L"history");
    EXPECT_EQ(HelpAnchorOfDialog(9999), L"") << "a dialog without a section opens the guide's start";
}

TEST(HelpTopics, MessageBoxesOpenTheEntryOfTheTextTheyWereMadeFrom)
{
    struct Case
    {
        std::wstring text;
        std::wstring anchor;
    };
    const Case cases[] = {
        // A string-table text with its values filled in, and the system's reason after it.
        {FormatTextId(IDS_SAVE_FAILED, std::wstring(L"C:\\Данные\\stack.csv")) + L"\nОтказано в доступе.", L"msg-213"},
        {FormatTextId(IDS_RESTORE_OTHER, 0xa002u, 0xa003u), L"msg-233"},
        // Its conversions first: the fixed parts after them decide.
        {FormatTextId(IDS_RESTORE_BAD_FILE, std::wstring(L"b.json"), 3, std::wstring(L"нет поля")), L"msg-231"},
        // A question built of several texts: the head's entry.
        {FormatTextId(IDS_RESTORE_ASK_HEAD, std::wstring(L"b.json"), 0xa002u) + L"\n" +
             FormatTextId(IDS_RESTORE_ASK_MOVE, 0x10203u, 0x05u, 0x04u) + L"\n" + LoadText(IDS_RESTORE_ASK_END),
         L"msg-224"},
        // The fixed texts of the code, alone and with the system's reason.
        {msg::kConnectFirst, L"msg-connect-first"},
        {std::wstring(msg::kPortOpenFailed) + L"\n(Доступ запрещён)", L"msg-port-open-failed"},
        // Nothing the program says, and a label that only begins a text: the list of all messages.
        {L"Что-то совсем другое.", L"messages"},
        {LoadText(IDS_COL_MODULE) + L" 010203", L"messages"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HelpAnchorOfMessage(c.text), c.anchor) << ToUtf8(c.text);
}
