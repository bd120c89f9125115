// The program's fixed message texts (message boxes and button captions set at run time), shared by
// the Windows program and the command-line tool.
#pragma once

namespace msg
{
constexpr const wchar_t* kPortOpenFailed = L"Не удалось открыть COM-порт.";
constexpr const wchar_t* kNoData = L"Устройство не отвечает. Нет данных от устройства.";
constexpr const wchar_t* kStoppedAnswering = L"Устройство перестало отвечать.";
constexpr const wchar_t* kConnectFirst = L"Сначала необходимо подключиться к устройству.";
constexpr const wchar_t* kFinishPlugAndPlay = L"Завершите PlugAndPlay, записав стек или отключитесь.";

constexpr const wchar_t* kButtonConnecting = L"Подключение...";
constexpr const wchar_t* kButtonConnected = L"Подключено";
constexpr const wchar_t* kButtonConnect = L"Подключение";
} // namespace msg
