/*
 * Formats wide text in the manner of printf, converts between wide text and UTF-8, checks UTF-8
 * and finds the known name closest to a typed one. FormatTextArgs builds the body of a conversion
 * first, with Digits for numbers, and Pad then brings it to its width; the argument's own kind
 * decides which of its values is read. FromUtf8 puts U+FFFD for a sequence that breaks off and
 * goes on, where IsUtf8 stops with false. The optional conversion counter is the only state that
 * outlives a call.
 */
#include "platform/TextFormat.h"

#include <algorithm>
#ifdef KORDEX_COUNT_CONVERSIONS
#include <atomic>
#endif

namespace
{
// Appends body to out, filled up to width; a longer body goes in uncut. Zeros go after the first
// signLen characters: "-5" with width 4 and signLen 1 gives "-005". Left alignment wins over zero
// fill, since zeros at the end would change the number.
void Pad(std::wstring& out, const std::wstring& body, int width, bool left, wchar_t fill,
         std::size_t signLen)
{
    if (width <= 0 || static_cast<std::size_t>(width) <= body.size())
    {
        out += body;
        return;
    }
    std::size_t pad = static_cast<std::size_t>(width) - body.size();
    if (left)
        out += body + std::wstring(pad, L' ');
    else if (fill == L'0')
        out += body.substr(0, signLen) + std::wstring(pad, L'0') + body.substr(signLen);
    else
        out += std::wstring(pad, L' ') + body;
}

std::wstring Digits(uint64_t v, unsigned base, bool upper)
{
    const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring s;
    // Runs at least once, so 0 gives "0" and not an empty text. The lowest digit comes first,
    // hence the insert at the front: 26 in base 16 gives "a", then "1a".
    do
    {
        s.insert(s.begin(), digits[v % base]);
        v /= base;
    } while (v != 0);
    return s;
}
} // namespace

std::wstring FormatTextArgs(const wchar_t* format, const FormatArg* args, std::size_t count)
{
    std::wstring out;
    if (!format)
        return out;
    std::size_t next = 0;
    for (const wchar_t* p = format; *p; ++p)
    {
        if (*p != L'%')
        {
            out += *p;
            continue;
        }
        ++p;
        if (*p == L'%')
        {
            out += L'%';
            continue;
        }
        bool left = false;
        wchar_t fill = L' ';
        for (;; ++p)
        {
            if (*p == L'-')
                left = true;
            else if (*p == L'0')
                fill = L'0';
            else
                break;
        }
        // Leading zeros were taken as flags above, so "%08x" arrives here with fill '0' and reads
        // width 8.
        int width = 0;
        while (*p >= L'0' && *p <= L'9')
            width = width * 10 + (*p++ - L'0');
        // -1 means that no precision was given, unlike a dot without digits, which means 0: "%.s"
        // gives an empty text.
        int precision = -1;
        if (*p == L'.')
        {
            ++p;
            precision = 0;
            while (*p >= L'0' && *p <= L'9')
                precision = precision * 10 + (*p++ - L'0');
        }
        // Length letters have no effect, as the argument carries its own type: "%lu" and "%u" act
        // alike.
        while (*p == L'l' || *p == L'h')
            ++p;
        // The format ended inside a conversion, as in "50%". Leaving here keeps the loop's ++p
        // from stepping past the terminating zero.
        if (*p == 0)
            break;
        const wchar_t conv = *p;
        if (next >= count)
            continue; // no argument: the conversion is left out
        // Even an unknown letter uses up its argument, so the conversions after it still get their
        // own.
        const FormatArg& a = args[next++];
        std::wstring body;
        std::size_t signLen = 0;
        switch (conv)
        {
        case L'd':
        case L'i':
        case L'u':
        case L'x':
        case L'X':
        {
            // A text argument under a number letter leaves this at 0 and shows as 0.
            uint64_t magnitude = 0;
            bool negative = false;
            if (a.m_kind == FormatArg::Signed)
            {
                if (conv == L'd' || conv == L'i')
                {
                    negative = a.m_signed < 0;
                    // Negating in unsigned arithmetic also works for the lowest value, whose
                    // signed negation would overflow.
                    magnitude = negative ? 0 - static_cast<uint64_t>(a.m_signed)
                                         : static_cast<uint64_t>(a.m_signed);
                }
                else // as printf: a signed value shown unsigned keeps its 32-bit pattern
                    magnitude = static_cast<uint32_t>(a.m_signed);
            }
            else if (a.m_kind == FormatArg::Unsigned)
                magnitude = a.m_unsigned;
            const unsigned base = (conv == L'x' || conv == L'X') ? 16 : 10;
            body = Digits(magnitude, base, conv == L'X');
            if (precision >= 0)
            {
                // As in printf, a precision switches the zero flag off and sets the least number
                // of digits: "%08.3d" of 5 gives five blanks and "005".
                fill = L' ';
                if (body.size() < static_cast<std::size_t>(precision))
                    body.insert(0, static_cast<std::size_t>(precision) - body.size(), L'0');
            }
            if (negative)
            {
                // Added after the precision zeros, so the sign does not count as a digit: "%.3d"
                // of -5 gives "-005".
                body.insert(body.begin(), L'-');
                signLen = 1;
            }
            break;
        }
        case L'c':
            body = std::wstring(1, static_cast<wchar_t>(
                                       a.m_kind == FormatArg::Signed ? a.m_signed : a.m_unsigned));
            fill = L' ';
            break;
        case L's':
            body = a.m_kind == FormatArg::Text ? a.m_text : L"";
            // For a text the precision is a maximum: "%.3s" of "abcdef" gives "abc".
            if (precision >= 0 && body.size() > static_cast<std::size_t>(precision))
                body.resize(static_cast<std::size_t>(precision));
            fill = L' ';
            break;
        default:
            // Goes on with the format loop and so passes Pad by: not even the width's blanks
            // appear.
            continue; // unknown conversion: left out
        }
        Pad(out, body, width, left, fill, signLen);
    }
    return out;
}

#ifdef KORDEX_COUNT_CONVERSIONS
namespace
{
std::atomic<unsigned long long> g_conversions{0}; // the link thread converts too
}

unsigned long long TextConversionCount()
{
    return g_conversions.load();
}
// Relaxed order is enough, since no other data depends on the counter.
#define KORDEX_COUNT_CONVERSION() g_conversions.fetch_add(1, std::memory_order_relaxed)
#else
#define KORDEX_COUNT_CONVERSION() ((void)0)
#endif

std::string ToUtf8(const std::wstring& text)
{
    KORDEX_COUNT_CONVERSION();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
        {
            const uint32_t lo = static_cast<uint32_t>(text[i + 1]);
            if (lo >= 0xDC00 && lo < 0xE000)
            {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // The extra ++i then skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD; // a lone surrogate
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            // U+00E9 gives C3 A9: its upper bits are 3, its low six 0x29.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            if (c > 0x10FFFF)
                c = 0xFFFD;
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring FromUtf8(const std::string& text)
{
    KORDEX_COUNT_CONVERSION();
    std::wstring out;
    auto put = [&out](uint32_t c) {
        if (sizeof(wchar_t) == 2 && c >= 0x10000)
        {
            // Leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, which gives D83D and
            // DE00.
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        }
        else
            out += static_cast<wchar_t>(c);
    };
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits tell how many bytes follow: 110 one, 1110 two, 11110 three. A
        // continuation byte in this place gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) // bad lead byte or cut short
        {
            put(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's value bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further
        // bytes.
        uint32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80)
            {
                ok = false;
                break;
            }
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok)
        {
            // Only the lead byte is given up, and the next one is read afresh: C3 41 gives U+FFFD
            // and then "A".
            put(0xFFFD);
            ++i;
            continue;
        }
        put(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

bool IsUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        uint32_t c = 0;
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0)
            more = 1, c = b & 0x1F;
        else if ((b & 0xF0) == 0xE0)
            more = 2, c = b & 0x0F;
        else if ((b & 0xF8) == 0xF0)
            more = 3, c = b & 0x07;
        else
            return false;
        // The remaining size includes the lead byte, hence <=: with more = 2, three bytes must be
        // left. This keeps the loop below inside the text.
        if (text.size() - i <= more)
            return false;
        for (std::size_t k = 1; k <= more; ++k)
        {
            const auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (n & 0x3F);
        }
        // Refuses values written longer than needed, such as C0 80, which gives 0 in two bytes, as
        // well as surrogates and values past Unicode's end.
        if ((more == 1 && c < 0x80) || (more == 2 && c < 0x800) || (more == 3 && c < 0x10000) ||
            (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        i += more + 1;
    }
    return true;
}

namespace
{
// Edit distance (Levenshtein) of two texts, byte by byte.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    // One row serves for the whole table: before round i, row[j] is the distance between the first
    // i - 1 bytes of a and the first j bytes of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const std::size_t above = row[j];
            // The cheapest of dropping a byte of a, adding one of b, and replacing or keeping one.
            // `diagonal` is the previous round's row[j - 1], which this round has already
            // overwritten.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}
} // namespace

std::string ClosestName(const std::string& typed, const std::vector<std::string>& names)
{
    std::string best;
    // The starting limit is a third of the typed length, but at least 2; the + 1 lets the limit
    // itself pass the < below. Four letters allow 2 edits, twelve allow 4.
    std::size_t bestDistance = std::max<std::size_t>(2, typed.size() / 3) + 1;
    for (const std::string& candidate : names)
    {
        const std::size_t d = EditDistance(typed, candidate);
        // rfind from position 0 tests the start only. While nothing has been found, a typed
        // beginning of three letters or more is accepted at any distance.
        const bool prefix = typed.size() >= 3 && candidate.rfind(typed, 0) == 0;
        if (d < bestDistance || (prefix && best.empty()))
        {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}
