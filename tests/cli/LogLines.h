// Reading the session log's lines in tests, without std::regex (GCC 12 under the sanitizers warns
// inside <regex>, and warnings are errors).
#pragma once

#include <string>

// `text` with every decimal digit replaced by '9': a shape to compare with, e.g. "99:99:99.999".
inline std::string DigitShape(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        if (c >= '0' && c <= '9')
            c = '9';
    return s;
}

// A timed line, "HH:MM:SS.mmm TEXT": sets `time` and `text`; false for any other line.
inline bool SplitTimedLine(const std::string& line, std::string& time, std::string& text)
{
    if (line.size() < 13 || DigitShape(line.substr(0, 12)) != "99:99:99.999" || line[12] != ' ')
        return false;
    time = line.substr(0, 12);
    text = line.substr(13);
    return true;
}

// At `pos` of `text`: `key` and then exactly `digits` lower-case hex digits; moves `pos` past them.
inline bool TakeHexField(const std::string& text, std::size_t& pos, const std::string& key, std::size_t digits,
                         unsigned long& out)
{
    if (text.compare(pos, key.size(), key) != 0 || pos + key.size() + digits > text.size())
        return false;
    const std::string hex = text.substr(pos + key.size(), digits);
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    out = std::stoul(hex, nullptr, 16);
    pos += key.size() + digits;
    return true;
}

// One line of the session log after its time: a request, a register frame, another frame or a
// status text.
struct LogEvent
{
    enum Kind
    {
        None,
        Request,  // "-> запрос чтение|запись адрес=.. регистр=.... значение=........"
        Register, // "<- кадр 2 адрес=.. регистр=.... значение=........[ без значения]"
        Frame,    // "<- кадр K, N байт" for the other kinds
        Status,   // "== TEXT"
    } kind = None;
    bool write = false;
    bool noValue = false;
    unsigned long address = 0, reg = 0, value = 0;
};

inline LogEvent ParseLogEvent(const std::string& text)
{
    LogEvent e;
    std::size_t pos = 0;
    auto fields = [&]() {
        return TakeHexField(text, pos, "адрес=", 2, e.address) && TakeHexField(text, pos, " регистр=", 4, e.reg) &&
               TakeHexField(text, pos, " значение=", 8, e.value);
    };
    const std::string request = "-> запрос ", reply = "<- кадр 2 ", frame = "<- кадр ";
    if (text.rfind(request, 0) == 0)
    {
        pos = request.size();
        for (const char* how : {"чтение ", "запись "})
            if (text.compare(pos, std::string(how).size(), how) == 0)
            {
                e.write = std::string(how) == "запись ";
                pos += std::string(how).size();
                if (fields() && pos == text.size())
                    e.kind = LogEvent::Request;
                return e;
            }
        return e;
    }
    if (text.rfind(reply, 0) == 0)
    {
        pos = reply.size();
        if (!fields())
            return e;
        const std::string noValue = " без значения";
        e.noValue = text.compare(pos, noValue.size(), noValue) == 0;
        if (e.noValue)
            pos += noValue.size();
        if (pos == text.size())
            e.kind = LogEvent::Register;
        return e;
    }
    if (text.rfind(frame, 0) == 0 && text.size() > frame.size() + 1)
    {
        const char k = text[frame.size()];
        const std::string rest = text.substr(frame.size() + 1);
        const std::string bytes = " байт";
        if ((k == '0' || k == '1' || k == '3' || k == '4') && rest.rfind(", ", 0) == 0 && rest.size() > 2 + bytes.size() &&
            rest.compare(rest.size() - bytes.size(), bytes.size(), bytes) == 0 &&
            DigitShape(rest.substr(2, rest.size() - 2 - bytes.size())).find_first_not_of('9') == std::string::npos)
            e.kind = LogEvent::Frame;
        return e;
    }
    if (text.rfind("== ", 0) == 0 && text.size() > 3)
        e.kind = LogEvent::Status;
    return e;
}
