// The program's fixed message texts (message boxes and button captions set at run time), shared by
// the Windows program and the command-line tool.
#pragma once

namespace msg
{
constexpr const wchar_t* kPortOpenFailed = L"Не удалось открыть COM-порт.";
// The same for a port that is no COMn (a device path such as /dev/ttyUSB0, a pseudo-terminal).
constexpr const wchar_t* kDeviceOpenFailed = L"Не удалось открыть порт.";
constexpr const wchar_t* kNoData = L"Устройство не отвечает. Нет данных от устройства.";
constexpr const wchar_t* kStoppedAnswering = L"Устройство перестало отвечать.";
// The two above when damaged frames came meanwhile: the device speaks, the line spoils it.
constexpr const wchar_t* kNoDataDamaged = L"От устройства приходят только искажённые кадры: линия связи плохая.";
constexpr const wchar_t* kStoppedAnsweringDamaged =
    L"От устройства перестали приходить целые кадры, только искажённые: линия связи плохая.";
constexpr const wchar_t* kServerClosed = L"Сервер портов закрыл соединение.";
// A serial device that went away while open (an adapter unplugged).
constexpr const wchar_t* kDeviceGone = L"Порт пропал: устройство отключено от компьютера (например, вынут USB-адаптер).";
constexpr const wchar_t* kConnectFirst = L"Сначала необходимо подключиться к устройству.";
constexpr const wchar_t* kFinishPlugAndPlay = L"Завершите PlugAndPlay, записав стек или отключитесь.";

// The connect button's captions, its mnemonic (Alt+Д) the same in each: no other control of the
// main window underlines that letter.
constexpr const wchar_t* kButtonConnecting = L"По&дключение...";
constexpr const wchar_t* kButtonConnected = L"По&дключено";
constexpr const wchar_t* kButtonConnect = L"По&дключение";
} // namespace msg
