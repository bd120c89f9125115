// The progress line's texts: the phase and, during PlugAndPlay, the poll against its moving limit.
#include "cli/Report.h"

#include <gtest/gtest.h>

TEST(ProgressText, PlugAndPlayShowsThePhaseAndThePollingLimit)
{
    struct Case
    {
        SessionProgress p;
        const wchar_t* text;
    };
    const Case cases[] = {
        {{STATE_PNP_SETTLE, 0, 40, 0, 0, 0}, L"PlugAndPlay: подготовка"},
        {{STATE_PNP_POLL, 17, 40, 4, 0, 0}, L"PlugAndPlay, поиск модулей: опрос 17 из 40, найдено 4"},
        {{STATE_PNP_BOARD_SERIAL, 13, 48, 2, 0, 0}, L"PlugAndPlay, сведения о найденном модуле: опрос 13 из 48, найдено 2"},
        {{STATE_WRITE_STACK, 0, 0, 3, 4, 0}, L"Запись: таблица стека, слот 5 из 16"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressText(c.p), c.text);
}
