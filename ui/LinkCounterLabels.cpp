/*
 * Builds the two text columns of the link dialog from one table that pairs a counter id with its
 * label. Both builders walk that table by index, so line N of the labels and line N of the values
 * belong to the same counter, and moving a row moves it in both columns.
 */
#include "ui/LinkCounterLabels.h"

const LinkCounterLabel LINK_COUNTER_LABELS[] = {
    {LINK_BYTES_RECEIVED, L"Принято байтов"},
    {LINK_FRAMES_KIND0, L"Кадры вида 0"},
    {LINK_FRAMES_KIND1, L"Кадры вида 1"},
    {LINK_FRAMES_KIND2, L"Кадры вида 2"},
    {LINK_FRAMES_KIND3, L"Кадры вида 3"},
    {LINK_FRAMES_KIND4, L"Кадры вида 4"},
    {LINK_DAMAGED_CHECKSUM, L"Кадры с неверной контрольной суммой"},
    {LINK_DAMAGED_LENGTH, L"Кадры неизвестного вида"},
    {LINK_BYTES_SKIPPED, L"Пропущено байтов"},
    {LINK_REQUESTS_SENT, L"Отправлено запросов"},
    {LINK_REQUESTS_RESENT, L"Повторено запросов"},
    {LINK_REPLIES_MATCHED, L"Получено ответов"},
    {LINK_REQUESTS_UNANSWERED, L"Запросы без ответа"},
    {LINK_STALE_DRAINED, L"Отброшено старых кадров"},
    {LINK_PORT_ERRORS, L"Ошибки порта"},
};
const std::size_t LINK_COUNTER_LABEL_COUNT = sizeof(LINK_COUNTER_LABELS) / sizeof(LINK_COUNTER_LABELS[0]);

std::wstring LinkCounterLabelColumn()
{
    std::wstring text;
    // The break goes before each line except the first, so the text ends without an empty line.
    for (std::size_t i = 0; i < LINK_COUNTER_LABEL_COUNT; ++i)
        text += (i ? L"\r\n" : L"") + std::wstring(LINK_COUNTER_LABELS[i].m_pszLabel) + L":";
    return text;
}

std::wstring LinkCounterValueColumn(const LinkCounters& c)
{
    std::wstring text;
    // The value is looked up by the row's own id, not by i, so the table's order need not follow
    // the ids.
    for (std::size_t i = 0; i < LINK_COUNTER_LABEL_COUNT; ++i)
        text += (i ? L"\r\n" : L"") + std::to_wstring(c[LINK_COUNTER_LABELS[i].m_nCount]);
    return text;
}
