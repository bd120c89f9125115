/*
 * Turns a stack's state into backup JSON and back, and decides whether a saved state can be put
 * back on an instrument. Saving goes from BackupOfStack to FormatBackup. Loading is ParseBackup's
 * work in two passes: LineSax builds the document and notes the line of every value, then
 * BackupReader checks the fields and uses those lines to place its errors. RestoreList turns a
 * parsed backup into a module list once CheckBackupAddresses has accepted its addresses.
 * CheckRestoreMoves stands apart because it also needs to know where the modules answer now.
 */
#include "policy/Backup.h"

#include "platform/Files.h"
#include "policy/TimeParts.h"

#include "catalogue/AddressRanges.h"

#include "platform/TextFormat.h"
#include "res/StringIds.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

namespace
{
using json = nlohmann::json;

constexpr std::size_t kMaxDepth = 16;            // a backup nests three levels deep

// `digits` is a minimum width, so no digit is ever cut off: 0x5 with 2 gives "05", while 0x12345
// with 4 gives "12345". A 32-bit value needs at most 8 digits, which the buffer holds with room to
// spare.
std::string HexText(uint32_t value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%0*x", digits, static_cast<unsigned>(value));
    return buf;
}

// Walks the text like the JSON lexer does and remembers the last character it took, so that every
// parse event knows where in the text it is.
class TrackingIterator
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    // All copies share the caller's one `last` pointer, so the lexer may copy the iterator and the
    // position is still seen outside.
    TrackingIterator(const char* p, const char** last) : m_p(p), m_ppLast(last) {}
    reference operator*() const
    {
        // The position is noted on reading, not on advancing: after an increment m_p already
        // points at a character not yet taken, or at the end of the text.
        if (m_ppLast)
            *m_ppLast = m_p;
        return *m_p;
    }
    TrackingIterator& operator++()
    {
        ++m_p;
        return *this;
    }
    TrackingIterator operator++(int)
    {
        TrackingIterator old = *this;
        ++m_p;
        return old;
    }
    bool operator==(const TrackingIterator& o) const { return m_p == o.m_p; }
    bool operator!=(const TrackingIterator& o) const { return m_p != o.m_p; }

private:
    const char* m_p = nullptr;
    const char** m_ppLast = nullptr;
};

// Builds the document from the parser's events and notes the line of every value by its path
// ("/modules/1/address"), so that problems found afterwards can say where they are.
class LineSax
{
public:
    // Keeps a reference to the text and the address of `last`, so both must outlive this object.
    LineSax(const std::string& text, const char** last) : m_text(text), m_ppLast(last) {}

    json m_root;
    std::map<std::string, int> m_lines;
    BackupError m_error;

    // The line of the token the parser has just taken: that of the last character read. After a
    // number the lexer has read one character more, at most the line break that ends its line.
    int CurrentLine() const
    {
        return *m_ppLast ? LineOf(static_cast<std::size_t>(*m_ppLast - m_text.data())) : 1;
    }
    // Counts the line breaks before `pos`, so a break belongs to the line it ends. Each call scans
    // from the start of the text; BACKUP_MAX_BYTES bounds that cost.
    int LineOf(std::size_t pos) const
    {
        pos = std::min(pos, m_text.size());
        return 1 + static_cast<int>(std::count(m_text.begin(), m_text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    }

    bool null() { return Value(json(nullptr)); }
    bool boolean(bool v) { return Value(json(v)); }
    bool number_integer(json::number_integer_t v) { return Value(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return Value(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return Value(json(v)); }
    bool string(json::string_t& v) { return Value(json(v)); }
    // JSON text has no binary values, but the parser's event interface requires this handler.
    bool binary(json::binary_t&) { return Fail(L"двоичные данные в JSON не ожидаются"); }
    bool start_object(std::size_t) { return Open(json::object()); }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(json::array()); }
    bool end_array() { return Close(); }
    bool key(json::string_t& k)
    {
        // A key arrives only inside an open object, so the stack is not empty here. Without this
        // check Place would silently overwrite the first value of a repeated key.
        if (m_stack.back()->contains(k))
            return Fail(FormatText(L"ключ \"%s\" повторяется", FromUtf8(k)));
        // Kept until the next value or container is placed. Keys of a nested object may replace
        // it, as Place has used it by then.
        m_strKey = k;
        return true;
    }
    bool parse_error(std::size_t position, const std::string& lastToken, const json::exception&)
    {
        // The position counts from 1, so one less is the index of the last character read.
        m_error.m_nLine = LineOf(position > 0 ? position - 1 : 0);
        std::string token = lastToken.substr(0, 40);
        for (char& c : token)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
                c = '?'; // what was read may be cut inside a character or hold control bytes
        // Blank text is tested first: the parser runs into its end as well, and it would otherwise
        // be reported as cut short.
        if (m_text.find_first_not_of(" \t\r\n") == std::string::npos)
            m_error.m_strText = L"файл пуст";
        else if (position >= m_text.size())
            m_error.m_strText = L"текст JSON обрывается";
        else
            m_error.m_strText = FormatText(L"ошибка в записи JSON (прочитано: %s)", FromUtf8(token));
        return false;
    }

private:
    // A false from an event handler stops the parser, so the error set here is the one ParseBackup
    // hands on.
    bool Fail(const std::wstring& text)
    {
        m_error = {CurrentLine(), text};
        return false;
    }

    // Puts a value where the parser is: the root, the next element of an array, or under the last key.
    json* Place(json v, std::string& path)
    {
        // The stack is empty only when the root arrives. Its path is the empty string, under which
        // BackupReader finds the line of the document itself.
        if (m_stack.empty())
        {
            m_root = std::move(v);
            path.clear();
            return &m_root;
        }
        json& top = *m_stack.back();
        if (top.is_array())
        {
            // The size before the append is the new element's index: the second module is placed
            // while the size is 1 and gets "/modules/1".
            path = m_paths.back() + "/" + std::to_string(top.size());
            // Growing the array may move its elements and break pointers to them. None is held at
            // this point: m_stack has only open containers, and the earlier elements of the top
            // one are already closed.
            top.push_back(std::move(v));
            return &top.back();
        }
        path = m_paths.back() + "/" + m_strKey;
        json& slot = top[m_strKey];
        slot = std::move(v);
        return &slot;
    }
    bool Value(json v)
    {
        std::string path;
        Place(std::move(v), path);
        m_lines[path] = CurrentLine();
        return true;
    }
    bool Open(json v)
    {
        // The sixteenth open container still fits and the seventeenth is refused. In a backup the
        // document, its module array and one module make three.
        if (m_stack.size() >= kMaxDepth)
            return Fail(L"слишком глубокая вложенность");
        std::string path;
        json* p = Place(std::move(v), path);
        // This is the line of the opening bracket, so a field missing from an object is reported
        // where the object begins.
        m_lines[path] = CurrentLine();
        // m_stack and m_paths grow and shrink together; Place relies on their tops describing the
        // same container.
        m_stack.push_back(p);
        m_paths.push_back(path);
        return true;
    }
    bool Close()
    {
        m_stack.pop_back();
        m_paths.pop_back();
        return true;
    }

    const std::string& m_text;
    const char** m_ppLast;
    std::vector<json*> m_stack; // the open objects and arrays; each is inside the one before
    std::vector<std::string> m_paths;
    std::string m_strKey;
};

// Reads the fields of the document, with the line of each problem.
class BackupReader
{
public:
    BackupReader(const LineSax& sax, BackupError& error) : m_sax(sax), m_error(error) {}

    bool Fail(const std::string& path, const std::wstring& text)
    {
        const auto it = m_sax.m_lines.find(path);
        m_error = {it != m_sax.m_lines.end() ? it->second : 1, text};
        return false;
    }

    // A member that must be there; missing, the object's own line is named.
    const json* Member(const json& object, const std::string& path, const char* key)
    {
        const auto it = object.find(key);
        if (it == object.end())
        {
            Fail(path, FormatText(L"нет поля \"%s\"", FromUtf8(key)));
            return nullptr;
        }
        return &*it;
    }

    // Hex digits only (as the table shows them), at most `limit`.
    bool Hex(const json& v, const std::string& path, const wchar_t* what, uint32_t limit, uint32_t& out)
    {
        // get_ptr gives null for a value that is not a string, so a bare number such as 12 is
        // refused rather than read as hex. At most eight digits, leading zeros included, keep the
        // value within 32 bits.
        const std::string* s = v.get_ptr<const std::string*>();
        bool ok = s && !s->empty() && s->size() <= 8;
        uint64_t value = 0;
        for (std::size_t i = 0; ok && i < s->size(); ++i)
        {
            const char c = (*s)[i];
            const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            ok = d >= 0;
            // "1a3" gives 1, then 1 * 16 + 10 = 26, then 26 * 16 + 3 = 419, which is 0x1a3.
            value = value * 16 + static_cast<uint64_t>(d < 0 ? 0 : d);
        }
        if (!ok)
            return Fail(path, FormatText(L"%s: ожидается шестнадцатеричное число в кавычках", what));
        // Well-formed digits may still be too large: "100" is 256 and fails a limit of 0xFF. `out`
        // is written only after both tests, so a refused field leaves it unchanged.
        if (value > limit)
            return Fail(path, FormatText(L"%s: %s больше %x", what, FromUtf8(*s), limit));
        out = static_cast<uint32_t>(value);
        return true;
    }

    // A signed 32-bit decimal number (as the table shows board and assembly serials).
    bool Signed(const json& v, const std::string& path, const wchar_t* what, int32_t& out)
    {
        // The parser stores a non-negative integer as unsigned, and reading a huge one as int64_t
        // would wrap: 18446744073709551615 would become -1 and pass. So the unsigned case is
        // compared unsigned. A number written with a fraction, even 1.0, is not an integer here
        // and is refused.
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() ? v.get<uint64_t>() > 0x7FFFFFFFu
                                    : (v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX)))
            return Fail(path, FormatText(L"%s: ожидается целое число от -2147483648 до 2147483647", what));
        out = static_cast<int32_t>(v.get<int64_t>());
        return true;
    }

private:
    const LineSax& m_sax;
    BackupError& m_error;
};
} // namespace

StackBackup BackupOfStack(uint32_t cpuSerial, const uint32_t (&table)[STACK_SLOTS],
                          const std::vector<ModuleEntry>& modules)
{
    StackBackup b;
    b.m_nCpuSerial = cpuSerial;
    std::copy(std::begin(table), std::end(table), b.m_stackTable);
    for (const ModuleEntry& e : modules)
    {
        // ParseBackup refuses a module with serial 0, so one such entry would make the whole file
        // unreadable.
        if (e.Serial() == 0)
            continue;
        // The values match BackupModule's fields by position, so a change in the order of those
        // fields must be followed here. The mask keeps the address within the 0x7F that
        // ParseBackup accepts.
        b.m_modules.push_back({e.Serial(), e.Address() & 0x7F, e.m_nModification, e.m_nFirmware, e.m_nBoardSerial,
                               e.m_nAssemblySerial});
    }
    return b;
}

std::string FormatBackup(const StackBackup& b)
{
    // ordered_json keeps the fields in the order they are added; the plain json type would sort
    // them by name.
    nlohmann::ordered_json doc;
    doc["format"] = BACKUP_FORMAT;
    doc["version"] = BACKUP_VERSION;
    // The one optional field: ParseBackup accepts a file without it.
    if (!b.m_strSavedUtc.empty())
        doc["saved_utc"] = b.m_strSavedUtc;
    doc["cpu_serial"] = HexText(b.m_nCpuSerial, 6);
    doc["stack"] = nlohmann::ordered_json::array();
    for (uint32_t slot : b.m_stackTable)
        doc["stack"].push_back(HexText(slot, 2));
    // Set even when there are no modules, so that the file then holds an empty array; ParseBackup
    // refuses a file that lacks the field.
    doc["modules"] = nlohmann::ordered_json::array();
    for (const BackupModule& m : b.m_modules)
    {
        nlohmann::ordered_json j;
        j["serial"] = HexText(m.m_nSerial, 6);
        j["address"] = HexText(m.m_nAddress, 2);
        j["modification"] = m.m_nModification;
        j["firmware"] = HexText(m.m_nFirmware, 4);
        // Written signed, and cast back by ParseBackup: 0xFFFFFFFF is saved as -1 and read as
        // 0xFFFFFFFF again. Written unsigned, a value above 2147483647 would fail the range check
        // in Signed.
        j["board_serial"] = static_cast<int32_t>(m.m_nBoardSerial);
        j["assembly_serial"] = static_cast<int32_t>(m.m_nAssemblySerial);
        doc["modules"].push_back(j);
    }
    return doc.dump(2) + "\n";
}

// Goes from the general to the particular (size, syntax, format name, version, fields) and stops
// at the first problem. On false `backup` may already hold the fields read before it, so the
// caller must not use them.
bool ParseBackup(const std::string& text, StackBackup& backup, BackupError& error)
{
    backup = StackBackup();
    error = BackupError();
    if (text.size() > BACKUP_MAX_BYTES)
    {
        error = {1, L"файл слишком велик для резервной копии"};
        return false;
    }
    // The iterators write here as the lexer reads, and `sax` looks here for the current line.
    const char* last = nullptr;
    LineSax sax(text, &last);
    const TrackingIterator first(text.data(), &last), end(text.data() + text.size(), &last);
    if (!json::sax_parse(first, end, &sax))
    {
        error = sax.m_error;
        // Gives a general message to a failure that brought none, so that false never comes with
        // an empty text.
        if (error.m_strText.empty())
            error = {1, L"текст не разобран"};
        return false;
    }

    // From here on `r` writes straight into `error`. Member does so too before it returns null,
    // which is why the checks below can simply return false.
    BackupReader r(sax, error);
    const json& doc = sax.m_root;
    if (!doc.is_object())
        return r.Fail("", L"ожидается объект JSON");
    const json* format = r.Member(doc, "", "format");
    if (!format)
        return false;
    // Format name and version are settled before the other fields, so a file with a different one
    // is refused for that and not for a field it happens to lack.
    if (!format->is_string() || format->get<std::string>() != BACKUP_FORMAT)
        return r.Fail("/format", FormatText(L"это не резервная копия стека (ожидается \"format\": \"%s\")",
                                            FromUtf8(BACKUP_FORMAT)));
    const json* version = r.Member(doc, "", "version");
    if (!version)
        return false;
    if (!version->is_number_integer() || version->get<int64_t>() != BACKUP_VERSION)
        return r.Fail("/version", FormatText(L"версия формата не поддерживается (ожидается %d)", BACKUP_VERSION));
    if (const auto it = doc.find("saved_utc"); it != doc.end())
    {
        if (!it->is_string())
            return r.Fail("/saved_utc", L"saved_utc: ожидается строка");
        backup.m_strSavedUtc = it->get<std::string>();
    }

    const json* cpu = r.Member(doc, "", "cpu_serial");
    if (!cpu || !r.Hex(*cpu, "/cpu_serial", L"cpu_serial", 0xFFFFFFFF, backup.m_nCpuSerial))
        return false;

    const json* stack = r.Member(doc, "", "stack");
    if (!stack)
        return false;
    // The size must match exactly because the loop below indexes every slot without a further
    // check.
    if (!stack->is_array() || stack->size() != STACK_SLOTS)
        return r.Fail("/stack", FormatText(L"stack: ожидается массив из %d слотов", STACK_SLOTS));
    for (int i = 0; i < STACK_SLOTS; ++i)
    {
        const std::string path = "/stack/" + std::to_string(i);
        // A slot may hold a full byte, unlike a module's address, which ends at 0x7F. RestoreList
        // still refuses a slot above 0x7F, as no parsed module can have that address.
        if (!r.Hex((*stack)[static_cast<std::size_t>(i)], path, FormatText(L"stack[%d]", i).c_str(), 0xFF,
                   backup.m_stackTable[i]))
            return false;
    }

    const json* modules = r.Member(doc, "", "modules");
    if (!modules)
        return false;
    if (!modules->is_array() || modules->size() > STACK_SLOTS)
        return r.Fail("/modules", FormatText(L"modules: ожидается массив не более чем из %d модулей", STACK_SLOTS));
    for (std::size_t i = 0; i < modules->size(); ++i)
    {
        const json& m = (*modules)[i];
        const std::string path = "/modules/" + std::to_string(i);
        const std::wstring name = FormatText(L"modules[%u]", static_cast<unsigned>(i));
        if (!m.is_object())
            return r.Fail(path, name + L": ожидается объект");
        BackupModule out;
        const json* serial = r.Member(m, path, "serial");
        // The limit is 24 bits because RestoreList puts the address into the top byte of the same
        // 32-bit word.
        if (!serial || !r.Hex(*serial, path + "/serial", (name + L".serial").c_str(), 0xFFFFFF, out.m_nSerial))
            return false;
        if (out.m_nSerial == 0)
            return r.Fail(path + "/serial", name + L".serial: серийный номер 0 не бывает у модуля");
        const json* address = r.Member(m, path, "address");
        if (!address || !r.Hex(*address, path + "/address", (name + L".address").c_str(), 0x7F, out.m_nAddress))
            return false;
        const json* modification = r.Member(m, path, "modification");
        if (!modification ||
            !r.Signed(*modification, path + "/modification", (name + L".modification").c_str(), out.m_nModification))
            return false;
        const json* firmware = r.Member(m, path, "firmware");
        if (!firmware ||
            !r.Hex(*firmware, path + "/firmware", (name + L".firmware").c_str(), 0xFFFFFFFF, out.m_nFirmware))
            return false;
        int32_t board = 0, assembly = 0;
        const json* boardJson = r.Member(m, path, "board_serial");
        if (!boardJson || !r.Signed(*boardJson, path + "/board_serial", (name + L".board_serial").c_str(), board))
            return false;
        const json* assemblyJson = r.Member(m, path, "assembly_serial");
        if (!assemblyJson ||
            !r.Signed(*assemblyJson, path + "/assembly_serial", (name + L".assembly_serial").c_str(), assembly))
            return false;
        out.m_nBoardSerial = static_cast<uint32_t>(board);
        out.m_nAssemblySerial = static_cast<uint32_t>(assembly);
        // A read lists a module once per slot that names it, always at one address.
        for (const BackupModule& earlier : backup.m_modules)
            if (earlier.m_nSerial == out.m_nSerial && earlier.m_nAddress != out.m_nAddress)
                return r.Fail(path + "/address",
                              FormatText(L"%s: модуль %06x указан ещё и с другим адресом (%02x)", name, out.m_nSerial,
                                         earlier.m_nAddress));
        // A serial repeated at the same address stays a separate entry, since RestoreList uses up
        // one entry for each slot.
        backup.m_modules.push_back(out);
    }
    return true;
}

std::string UtcStamp(std::time_t when)
{
    const std::tm t = TimeParts(when, true);
    char buf[32];
    // Moment 0 gives "19700101T000000Z"; those 16 characters fit the buffer easily.
    std::strftime(buf, sizeof(buf), "%Y%m%dT%H%M%SZ", &t);
    return buf;
}

// Serial 0x1a2b with the stamp of moment 0 gives "kordex-backup-001a2b-19700101T000000Z.json".
// With stamps from UtcStamp, the names for one serial sort by time, and they hold no colon, which
// Windows does not allow in file names.
std::string DefaultBackupName(uint32_t cpuSerial, const std::string& utcStamp)
{
    return "kordex-backup-" + HexText(cpuSerial, 6) + "-" + utcStamp + ".json";
}

std::filesystem::path DefaultBackupPath(const std::filesystem::path& folder, uint32_t cpuSerial, const std::string& utcStamp)
{
    return PathInFolder(folder, DefaultBackupName(cpuSerial, utcStamp)); // an ASCII name: nothing to convert
}

bool CheckBackupAddresses(const StackBackup& backup, std::wstring& error)
{
    for (std::size_t i = 0; i < backup.m_modules.size(); ++i)
    {
        const BackupModule& m = backup.m_modules[i];
        if (m.m_nAddress == CPU_ADDR || m.m_nAddress == PNP_ADDR)
        {
            error = FormatText(L"Модуль %06x: адрес %02x — адрес %s, модулю его дать нельзя.", m.m_nSerial,
                               m.m_nAddress, m.m_nAddress == CPU_ADDR ? L"центрального блока" : L"PlugAndPlay");
            return false;
        }
        // Each module is compared with those before it, so a pair is met once and the message
        // names the earlier one first. Equal serials are passed over: they are one module listed
        // for several slots.
        for (std::size_t k = 0; k < i; ++k)
            if (backup.m_modules[k].m_nAddress == m.m_nAddress && backup.m_modules[k].m_nSerial != m.m_nSerial)
            {
                error = FormatText(L"Модули %06x и %06x: оба на адресе %02x, а у двух модулей адрес один быть не может.",
                                   backup.m_modules[k].m_nSerial, m.m_nSerial, m.m_nAddress);
                return false;
            }
    }
    for (int i = 0; i < STACK_SLOTS; ++i)
    {
        const uint32_t a = backup.m_stackTable[i];
        if (a == CPU_ADDR || a == PNP_ADDR)
        {
            // These messages count slots from 1, while ParseBackup's "stack[0]" follows the JSON
            // index.
            error = FormatText(L"Слот %d сохранённой таблицы стека: %02x — не адрес модуля.", i + 1, a);
            return false;
        }
    }
    return true;
}

bool CheckRestoreMoves(const StackBackup& backup, const std::vector<ModuleEntry>& onBus, RestoreMove& bad)
{
    for (const BackupModule& m : backup.m_modules)
    {
        const auto it = std::find_if(onBus.begin(), onBus.end(), [&m](const ModuleEntry& e) {
            return e.m_nIdentity != 0 && e.Serial() == m.m_nSerial;
        });
        if (it == onBus.end())
            continue;
        const uint32_t now = static_cast<uint32_t>(it->m_nOldAddress) & 0x7F;
        // This test comes before the range lookup so that a module whose address lies in no range
        // may still stay where it is.
        if (now == m.m_nAddress)
            continue; // left where it is
        // The range is looked up by the present address, and the file's address is then tested
        // against it. Both ends belong to it: if it ran from 0x10 to 0x1f, 0x1f would pass and
        // 0x20 would not.
        const AddressRange* range = FindAddressRange(static_cast<int32_t>(now));
        if (range != nullptr && m.m_nAddress >= range->first && m.m_nAddress <= range->last)
            continue;
        // Reset first, so that no range from an earlier call remains when this module has none.
        bad = RestoreMove();
        bad.m_nSerial = m.m_nSerial;
        bad.m_nNow = now;
        bad.m_nTo = m.m_nAddress;
        bad.m_bHasRange = range != nullptr;
        if (range != nullptr)
        {
            bad.m_nFirst = range->first;
            bad.m_nLast = range->last;
        }
        return false;
    }
    return true;
}

std::wstring RestoreMoveText(const RestoreMove& bad)
{
    // The arguments fill the conversions of the text by position, so their order must agree with
    // the string table. The range goes before the present address, and is passed only when there
    // is one.
    if (bad.m_bHasRange)
        return FormatTextId(IDS_RESTORE_KIND_RANGE, bad.m_nSerial, bad.m_nTo, bad.m_nFirst, bad.m_nLast, bad.m_nNow);
    return FormatTextId(IDS_RESTORE_NO_RANGE, bad.m_nSerial, bad.m_nTo, bad.m_nNow);
}

// Gives each filled slot one module entry not used before, then requires that no entry is left
// over, so table and modules match one to one. `list` is empty whenever the result is false.
bool RestoreList(const StackBackup& backup, std::vector<ModuleEntry>& list, std::wstring& error)
{
    list.clear();
    // Without this test, no modules and an all-zero table would pass the matching below and give
    // an empty list as a success.
    if (backup.m_modules.empty())
    {
        error = L"В резервной копии нет ни одного модуля: восстанавливать нечего.";
        return false;
    }
    if (!CheckBackupAddresses(backup, error))
        return false;
    std::vector<bool> used(backup.m_modules.size(), false);
    // Counts the occupied slots at the start; the rest must be zero. The table 05 07 00 09 gives
    // 2, and the loop after this finds slot 4 occupied behind the empty slot 3. A full table gives
    // STACK_SLOTS, and that loop does not run.
    int filled = 0;
    while (filled < STACK_SLOTS && backup.m_stackTable[filled] != 0)
        ++filled;
    for (int i = filled; i < STACK_SLOTS; ++i)
        if (backup.m_stackTable[i] != 0)
        {
            error = FormatText(L"В сохранённой таблице стека пропуск: слот %d пуст, а слот %d занят (%02x). Такую "
                               L"таблицу запись не воспроизводит.",
                               filled + 1, i + 1, backup.m_stackTable[i]);
            return false;
        }
    for (int i = 0; i < filled; ++i)
    {
        const uint32_t address = backup.m_stackTable[i];
        // Takes the first unused entry at this address. Slots 05 05 need two entries at 05, one
        // each; with a single entry the second slot is refused. CheckBackupAddresses has already
        // made sure that entries sharing an address share a serial.
        std::size_t k = 0;
        while (k < backup.m_modules.size() && (used[k] || backup.m_modules[k].m_nAddress != address))
            ++k;
        if (k == backup.m_modules.size())
        {
            error = FormatText(L"Слот %d сохранённой таблицы стека (%02x) не называет ни одного модуля из файла: такую "
                               L"таблицу запись не воспроизводит.",
                               i + 1, address);
            list.clear(); // a refused file leaves no list
            return false;
        }
        used[k] = true;
        const BackupModule& m = backup.m_modules[k];
        ModuleEntry e;
        // The address goes into the top byte and the serial into the lower 24 bits: 0x12 and
        // 0x00abcd give 0x1200abcd. The two cannot overlap within the ranges ParseBackup enforces.
        e.m_nIdentity = (m.m_nAddress << 24) | m.m_nSerial;
        e.m_nOldAddress = static_cast<int32_t>(m.m_nAddress);
        e.m_nModification = m.m_nModification;
        e.m_nFirmware = m.m_nFirmware;
        e.m_nBoardSerial = m.m_nBoardSerial;
        e.m_nAssemblySerial = m.m_nAssemblySerial;
        list.push_back(e);
    }
    // An entry still unused has no slot. An all-zero table with modules ends here too: no slot
    // asked for a match, so the first module is reported.
    for (std::size_t k = 0; k < used.size(); ++k)
        if (!used[k])
        {
            error = FormatText(L"Модуль %06x (адрес %02x) из файла не указан в сохранённой таблице стека: запись "
                               L"поставила бы его в таблицу.",
                               backup.m_modules[k].m_nSerial, backup.m_modules[k].m_nAddress);
            list.clear();
            return false;
        }
    return true;
}
