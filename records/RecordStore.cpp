/*
 * Keeps service records as files in one folder and chains them per instrument: a record holds the
 * name and SHA-256 of the one before it. SaveRecord finds the last record, links the new one to it
 * and tries again when another writer takes the number. LoadRecords reads the folder into
 * StoredRecord entries, damaged ones included, and VerifyRecords walks these to find where a chain
 * breaks. Saving and loading share ListRecords and ParseName, so they agree on which names are
 * records. The rest measures beforehand the room a job's records need, and compares a stack with
 * the last one recorded and puts the differences into words.
 */
#include "records/RecordStore.h"

#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "records/Sha256.h"
#include "res/StringIds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <type_traits>

namespace fs = std::filesystem;

namespace
{
constexpr std::size_t kRecordMaxBytes = 4 << 20; // a record of a full stack is some 20 kB
constexpr int kSaveAttempts = 64;                // numbers taken by other writers before giving up

std::wstring WithReason(const std::wstring& sentence, const std::string& reason)
{
    return sentence + L" (" + FromUtf8(reason) + L")";
}

// The reason arrives as a finished string, so a caller's errno is read before the formatting here
// can change it.
std::wstring FolderFailure(const fs::path& folder, const std::string& reason)
{
    return WithReason(FormatText(L"Не удалось сохранить запись обслуживания в папке %s.", PathText(folder)), reason);
}

// The record's serial and number from a file name "<hex>-<digits>.json"; false for other files.
bool ParseName(const std::string& name, uint32_t& cpu, uint32_t& sequence)
{
    const std::string ext = ".json";
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    // Splits at the first dash; a second one lands in the digits and is refused there.
    // "00a001-000012.json" gives serial 0xa001 and number 12.
    const std::string stem = name.substr(0, name.size() - ext.size());
    const std::size_t dash = stem.find('-');
    if (dash == std::string::npos)
        return false;
    const std::string hex = stem.substr(0, dash), digits = stem.substr(dash + 1);
    // The length limits also guard the conversions below: 8 hex digits and 9 decimal digits both
    // fit 32 bits, so stoul gets nothing it could throw on or that would be cut. Upper-case hex is
    // refused, as RecordFileName writes lower case.
    if (hex.size() < 6 || hex.size() > 8 || hex.find_first_not_of("0123456789abcdef") != std::string::npos ||
        digits.size() < 6 || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    cpu = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    sequence = static_cast<uint32_t>(std::stoul(digits));
    // One spelling per record: another one ("0000a001-000001.json") would take the place of the
    // record itself in the listing, whichever the folder happens to list last.
    return sequence > 0 && name == RecordFileName(cpu, sequence);
}

// A file's name as ParseName reads it: only a name of ASCII characters can be a record's, and it
// reads the same in any encoding, so nothing is converted; any other name is "".
std::string AsciiName(const fs::path& path)
{
    const fs::path file = path.filename();
    std::string name;
    for (const auto c : file.native())
    {
        // Where the path character is a signed char, a byte of 0x80 or more would be negative and
        // slip past the check below; the unsigned type prevents that.
        const auto code = static_cast<std::make_unsigned_t<fs::path::value_type>>(c);
        if (code >= 0x80)
            return std::string();
        name += static_cast<char>(code);
    }
    return name;
}

bool ReadRecordText(const fs::path& path, std::string& text)
{
    // Binary mode matters because the SHA-256 is taken over this text: a translated line end would
    // give another hash than the bytes on disk.
    std::FILE* f = OpenFile(path, "rb");
    if (!f)
        return false;
    text.clear();
    char buf[4096];
    std::size_t n;
    // The size is checked before a block is added, so the text ends at most one buffer past the
    // limit: 4194304 + 4096 bytes. A longer file comes back cut there and still counts as read.
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && text.size() <= kRecordMaxBytes)
        text.append(buf, n);
    // Has to be asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
}

// Why an entry is no file a record can be read from (a folder, a link to one, a link that leads
// nowhere or round in a loop, a device); empty for a plain file or a link to one.
std::wstring NotPlainFile(const fs::path& p)
{
    std::error_code ec;
    // symlink_status looks at the entry itself and status at what it leads to. The second call
    // overwrites ec, so the tests below speak of the target.
    const bool link = fs::is_symlink(fs::symlink_status(p, ec));
    const fs::file_status target = fs::status(p, ec);
    if (fs::is_regular_file(target))
        return {};
    if (fs::is_directory(target))
        return LoadText(link ? IDS_RECORD_ENTRY_LINK_TO_FOLDER : IDS_RECORD_ENTRY_FOLDER);
    if (ec == std::errc::too_many_symbolic_link_levels)
        return LoadText(IDS_RECORD_ENTRY_LINK_LOOP);
    // Comes before the general error test, since a missing target can set ec as well and would
    // then be reported as an unknown error.
    if (link && target.type() == fs::file_type::not_found)
        return LoadText(IDS_RECORD_ENTRY_LINK_NOWHERE);
    if (ec)
        return FormatTextId(IDS_RECORD_ENTRY_UNKNOWN, FromUtf8(ec.message()));
    return LoadText(IDS_RECORD_ENTRY_NOT_FILE);
}

using RecordKey = std::pair<uint32_t, uint32_t>;

// The records of the folder by name only, as (serial, number) -> path. Entries with a record's name
// that are no plain file go to `notFiles` with why, when asked for, else they are left out.
bool ListRecords(const fs::path& dir, std::map<RecordKey, fs::path>& out, std::string& reason,
                 std::map<RecordKey, std::pair<fs::path, std::wstring>>* notFiles = nullptr)
{
    // A folder that does not exist yet holds no records and is no error, as before the first save.
    // The map sorts by serial and then by number, which SaveRecord relies on to find the last
    // record and LoadRecords for its order.
    std::error_code ec;
    if (!fs::exists(dir, ec))
        return true;
    // Both the constructor and increment report through ec instead of throwing. An error midway
    // ends the loop and gives false, though the map may already hold some entries.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    {
        uint32_t cpu = 0, sequence = 0;
        if (!ParseName(AsciiName(it->path()), cpu, sequence))
            continue;
        const std::wstring why = NotPlainFile(it->path()); // its own error: the listing goes on
        if (why.empty())
            out[{cpu, sequence}] = it->path();
        else if (notFiles)
            (*notFiles)[{cpu, sequence}] = {it->path(), why};
    }
    if (ec)
        reason = ec.message();
    return !ec;
}

std::string NameOf(const StoredRecord& r)
{
    return r.m_strName;
}
} // namespace

// Returns an empty path when the environment names no usable place, and CheckRecordsFolder turns
// that into a message. Outside Windows an absolute XDG_DATA_HOME goes before HOME.
fs::path DefaultRecordsFolder()
{
#ifdef _WIN32
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    return local && *local ? fs::path(std::wstring(local) + L"\\Kordex\\records") : fs::path();
#else
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') // a relative one is to be ignored
        return fs::path(std::string(data) + "/kordex/records");
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(std::string(home) + "/.local/share/kordex/records") : fs::path();
#endif
}

// The counterpart of ParseName, which accepts a name only if this function would write it the same
// way; a change to the format has to be made in both. Serial 0xa001 with number 1 gives
// "00a001-000001.json". The widths are minimums, so larger values grow longer.
std::string RecordFileName(uint32_t cpuSerial, uint32_t sequence)
{
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%06x-%06u.json", static_cast<unsigned>(cpuSerial), static_cast<unsigned>(sequence));
    return buf;
}

// Tries the folder by really writing to it, so that a missing right or a full disk shows up here
// as an error text.
bool CheckRecordsFolder(const fs::path& folder, std::wstring& error)
{
    if (folder.empty())
    {
        error = L"Не удалось определить папку записей обслуживания (нет папки данных пользователя).";
        return false;
    }
    std::error_code ec;
    // A folder that is already there is no error; missing parents are made as well.
    fs::create_directories(folder, ec);
    if (ec)
    {
        error = FolderFailure(folder, ec.message());
        return false;
    }
    // A file as large as a job's records on a full stack and their reserve, written and removed
    // again: a name of its own, so that runs beside each other do not meet.
    ServiceRecord full;
    // The text's size is what counts here, so the fields get wide values and long filler instead
    // of real data.
    RecordModule m = RecordModuleOf(0xFFFFFF, 0xFF, -2000000000, 0xFFFF);
    m.m_strKind = std::string(96, 'x');
    full.m_before.m_bRead = true;
    full.m_before.m_modules.assign(STACK_SLOTS * 2, m);
    full.m_plan = full.m_before.m_modules;
    full.m_strEngineer = full.m_strComputer = full.m_strReason = full.m_strBackup = std::string(512, 'x');
    full.m_strStage = RECORD_STAGE_BEGUN;
    full.m_strJobId = NewJobId();
    // Adds up both stages of a job: the record as begun, and what CompletionRoom reckons for the
    // closed one.
    const std::size_t room = FormatRecord(full).size() + CompletionRoom(full);
    HeldFile probe;
    // What stands before the first dash in this name is not hex, so ParseName refuses it and a
    // listing made meanwhile does not take the probe for a record.
    if (!CreateHeldFile(folder / (".kordex-probe-" + full.m_strJobId), room, probe))
    {
        error = FolderFailure(folder, std::strerror(errno));
        return false;
    }
    ReleaseHeldFile(probe);
    return true;
}

// Reckons the room for the closing record by building a large one: the fields filled in at the end
// get long filler, and the formatted text is measured. The closing text should stay within these
// lengths; a longer verdict or more modules need larger filler here.
std::size_t CompletionRoom(const ServiceRecord& begun)
{
    // Works on a copy, so fields left alone below, such as the engineer and the plan, count with
    // their real size.
    ServiceRecord r = begun;
    RecordModule m = RecordModuleOf(0xFFFFFF, 0xFF, -2000000000, 0xFFFF);
    m.m_strKind = std::string(96, 'x');
    // Uses the longest kind known from the plan and the stack before, and at least the 96
    // characters set above, since the read-back may find a module that neither of them has.
    for (const RecordModule& k : begun.m_plan)
        m.m_strKind = k.m_strKind.size() > m.m_strKind.size() ? k.m_strKind : m.m_strKind;
    for (const RecordModule& k : begun.m_before.m_modules)
        m.m_strKind = k.m_strKind.size() > m.m_strKind.size() ? k.m_strKind : m.m_strKind;
    // A read-back finds at most the modules the table names and those the plan or the stack before
    // held; the verdict is a few sentences; the counters are numbers.
    const std::size_t modules =
        std::max<std::size_t>({STACK_SLOTS, begun.m_plan.size(), begun.m_before.m_modules.size()}) * 2;
    r.m_after.m_bRead = true;
    r.m_after.m_modules.assign(modules, m);
    r.m_nSequence = 0xFFFFFFFF;
    r.m_strStage = RECORD_STAGE_CLOSED;
    r.m_ended = {std::string(32, '0'), std::string(32, '0')};
    r.m_strOutcome = std::string(32, 'x');
    r.m_strVerdict = std::string(8192, 'x');
    r.m_strClosedBy = std::string(1024, 'x');
    r.m_strBegun = std::string(64, 'x');
    // A SHA-256 written in hex is 64 characters long.
    r.m_strBegunSha256 = r.m_strPrevious = std::string(64, '0');
    r.m_strPreviousName = std::string(64, 'x');
    r.m_line.clear();
    // Counts every kind with the largest 64-bit value; the list is cleared first so that counters
    // already in the record are not counted twice.
    for (uint32_t i = 0; i < LINK_COUNT_KINDS; ++i)
        r.m_line.emplace_back(LinkCountName(static_cast<LinkCount>(i)), UINT64_MAX);
    constexpr std::size_t kBlock = 16 * 1024; // file-system blocks: the record, its file beside, the folder
    return FormatRecord(r).size() + kBlock;
}

// The same folder and job id give the same path, so the file can be found again from the id alone.
// Like the probe's, its name cannot pass ParseName.
fs::path RoomFilePath(const fs::path& folder, const std::string& jobId)
{
    return folder / (".kordex-room-" + jobId); // a name of ASCII characters: nothing to convert
}

// Fills in the record's number and its link to the previous one itself, overwriting what the
// caller had there; after a failure they may hold the values of the last attempt. The saved path
// is set on success alone.
bool SaveRecord(const fs::path& folder, ServiceRecord& record, fs::path& saved, std::wstring& error)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
    {
        error = FolderFailure(folder, ec.message());
        return false;
    }
    // Each attempt lists the folder anew, because the last record may have changed since the one
    // before.
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt)
    {
        std::map<RecordKey, fs::path> names;
        std::string reason;
        if (!ListRecords(folder, names, reason))
        {
            error = FolderFailure(folder, reason);
            return false;
        }
        // The last record of this instrument, whatever came before it: the new one chains to it.
        record.m_nSequence = 1;
        // Without this, a first record would keep links the caller's record brought along.
        record.m_strPrevious.clear();
        record.m_strPreviousName.clear();
        // Finds the first key past this instrument's numbers, so the entry before it is its last
        // record. With (a001,1), (a001,2) and (b000,1) in the folder, serial a001 lands on
        // (b000,1) and steps back to (a001,2).
        const auto last = names.lower_bound({record.m_nCpuSerial + 1, 0});
        if (last != names.begin() && std::prev(last)->first.first == record.m_nCpuSerial)
        {
            const auto& [key, path] = *std::prev(last);
            std::string text;
            // Gives up rather than starting a new chain: without the text there is no hash to link
            // to.
            if (!ReadRecordText(path, text))
            {
                error = WithReason(FormatText(L"Не удалось прочитать последнюю запись обслуживания %s.", PathText(path)),
                                   std::strerror(errno));
                return false;
            }
            // The number comes from the file name and the hash from the bytes on disk, so a last
            // record that no longer parses can still be chained to.
            record.m_nSequence = key.second + 1;
            record.m_strPrevious = Sha256Hex(text);
            record.m_strPreviousName = AsciiName(path);
        }
        const fs::path path = folder / RecordFileName(record.m_nCpuSerial, record.m_nSequence);
        // Gives 1 when the file was written and a negative value on failure; anything else means
        // the name is taken. If two writers both see 5 as the last number and try 6, the one that
        // loses goes round again, links to the new 6 and saves as 7.
        const int r = WriteNewFile(path, FormatRecord(record));
        if (r == 1)
        {
            saved = path;
            return true;
        }
        if (r < 0)
        {
            error = FolderFailure(folder, std::strerror(errno));
            return false;
        }
        // Another writer took this number meanwhile: read its record and chain after it.
    }
    // Reached when every attempt found its number taken.
    error = FormatText(L"Не удалось сохранить запись обслуживания в папке %s: номер следующей записи прибора %06x всё "
                       L"время занимают другие.",
                       PathText(folder), record.m_nCpuSerial);
    return false;
}

// False means that the folder itself could not be listed. A single damaged record does not stop
// the loading: it stays in the list with its error, so VerifyRecords can report it. The result is
// sorted by serial and then by number.
bool LoadRecords(const fs::path& folder, std::vector<StoredRecord>& records, std::wstring& error)
{
    records.clear();
    std::map<RecordKey, fs::path> names;
    std::map<RecordKey, std::pair<fs::path, std::wstring>> notFiles;
    std::string reason;
    if (!ListRecords(folder, names, reason, &notFiles))
    {
        error = WithReason(FormatText(L"Не удалось прочитать папку записей обслуживания %s.", PathText(folder)), reason);
        return false;
    }
    // Whatever bears a record's name is listed, as a damaged record when it is no plain file.
    std::map<RecordKey, std::pair<fs::path, std::wstring>> entries = std::move(notFiles);
    // Plain files get an empty reason, by which the loop below tells them from entries that cannot
    // be read.
    for (const auto& [key, path] : names)
        entries[key] = {path, std::wstring()};
    for (const auto& [key, entry] : entries)
    {
        const auto& [path, notFile] = entry;
        StoredRecord s;
        s.m_path = path;
        s.m_strName = AsciiName(path);
        // Taken from the file name, so they are there even when the content cannot be read.
        // VerifyRecords compares them with the numbers inside the record.
        s.m_nCpuSerial = key.first;
        s.m_nSequence = key.second;
        std::string text;
        if (!notFile.empty())
            s.m_strError = notFile;
        else if (!ReadRecordText(path, text))
            s.m_strError = WithReason(L"не удалось прочитать файл", std::strerror(errno));
        else
        {
            // The hash covers the text as read and is kept even if parsing fails.
            s.m_strSha256 = Sha256Hex(text);
            s.m_bIntact = RecordTextIntact(text);
            s.m_bParsed = ParseRecord(text, s.m_record, s.m_strError);
        }
        records.push_back(std::move(s));
    }
    return true;
}

bool FindRecord(const fs::path& folder, const std::string& name, StoredRecord& record, std::wstring& error)
{
    // A record's bare name is looked up in the records folder, whatever the current folder holds;
    // anything else is a path.
    fs::path path;
    uint32_t cpu = 0, sequence = 0;
    // A record may be named with or without its extension. This completed form serves the lookup
    // in the folder; a path is used as it was given.
    const std::string file = name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0 ? name : name + ".json";
#ifdef _WIN32
    const bool bare = name.find_first_of("/\\:") == std::string::npos;
#else
    const bool bare = name.find('/') == std::string::npos;
#endif
    // "00a001-000003" is looked up in the records folder, while "./00a001-000003.json" holds a
    // separator and is opened as a path.
    if (bare && ParseName(file, cpu, sequence))
        path = folder / RecordFileName(cpu, sequence);
    else
        path = PathFromUtf8(name);
    std::error_code ec;
    // Asks about the entry itself, so a link that leads nowhere counts as there and gets its own
    // explanation. A name that does not exist skips that step and fails in the read below, which
    // supplies the system's reason.
    const bool there = fs::symlink_status(path, ec).type() != fs::file_type::not_found;
    if (const std::wstring why = there ? NotPlainFile(path) : std::wstring(); !why.empty())
    {
        error = FormatText(L"Не удалось открыть запись обслуживания %s: %s.", FromUtf8(name), why);
        return false;
    }
    std::string text;
    if (!ReadRecordText(path, text))
    {
        error = WithReason(FormatText(L"Не удалось открыть запись обслуживания %s.", FromUtf8(name)), std::strerror(errno));
        return false;
    }
    // Clears what the caller's object held before. From here on a failed parse still leaves the
    // path, name, hash and error filled in.
    record = StoredRecord();
    record.m_path = path;
    record.m_strName = Utf8OfPath(path.filename()); // a path the user named may be any name
    record.m_strSha256 = Sha256Hex(text);
    record.m_bIntact = RecordTextIntact(text);
    if (!ParseRecord(text, record.m_record, record.m_strError))
    {
        error = FormatText(L"%s: %s.", FromUtf8(name), record.m_strError);
        return false;
    }
    record.m_bParsed = true;
    // Here the serial and number come from the content, unlike in LoadRecords, since a file given
    // by path may have any name.
    record.m_nCpuSerial = record.m_record.m_nCpuSerial;
    record.m_nSequence = record.m_record.m_nSequence;
    return true;
}

// Reports at most one break per instrument: a chain is followed up to its first fault, because
// what comes after can no longer be judged against a sound predecessor. An empty result means that
// no chain showed a fault.
std::vector<ChainBreak> VerifyRecords(const std::vector<StoredRecord>& records)
{
    // Holds pointers into the caller's list, which therefore must not change during the check.
    std::map<uint32_t, std::vector<const StoredRecord*>> chains;
    for (const StoredRecord& r : records)
        chains[r.m_nCpuSerial].push_back(&r);
    std::vector<ChainBreak> breaks;
    for (auto& [cpu, chain] : chains)
    {
        // Orders by number here, so the caller may pass the records in any order.
        std::sort(chain.begin(), chain.end(),
                  [](const StoredRecord* a, const StoredRecord* b) { return a->m_nSequence < b->m_nSequence; });
        uint32_t expected = 1;
        const StoredRecord* prev = nullptr;
        for (const StoredRecord* r : chain)
        {
            const std::wstring name = FromUtf8(NameOf(*r));
            auto broken = [&](ChainBreakKind kind, const std::wstring& text) {
                breaks.push_back({NameOf(*r), kind, text});
            };
            // Comes first because the later checks read the parsed fields, which mean nothing if
            // parsing failed.
            if (!r->m_bParsed)
            {
                broken(ChainBreakKind::Edited, FormatText(L"Запись %s испорчена: %s.", name, r->m_strError));
                break;
            }
            if (!r->m_bIntact)
            {
                broken(ChainBreakKind::Edited,
                       FormatText(L"Запись %s изменена после сохранения: её текст не сходится с её SHA-256.", name));
                break;
            }
            // Catches a file that was renamed or copied to another number: the name says one thing
            // and the content another.
            if (r->m_record.m_nCpuSerial != cpu || r->m_record.m_nSequence != r->m_nSequence)
            {
                broken(ChainBreakKind::OutOfOrder,
                       FormatText(L"Запись %s стоит не на своём месте: она сохранена как %s.", name,
                                  FromUtf8(RecordFileName(r->m_record.m_nCpuSerial, r->m_record.m_nSequence))));
                break;
            }
            // Names the gap. With records 1, 2 and 5, number 5 meets an expected 3, and the text
            // lists 3 … 4; with 4 in place of 5 the difference is 1 and 3 is named alone.
            if (r->m_nSequence != expected)
            {
                const std::wstring missing = FromUtf8(RecordFileName(cpu, expected)) +
                                             (r->m_nSequence - expected > 1
                                                  ? L" … " + FromUtf8(RecordFileName(cpu, r->m_nSequence - 1))
                                                  : std::wstring());
                broken(ChainBreakKind::MissingBefore,
                       FormatText(L"Перед записью %s нет записей цепочки: %s.", name, missing));
                break;
            }
            const std::string& previous = r->m_record.m_strPrevious;
            // Number 1 starts the chain and must not refer to anything before it.
            if (!prev && !previous.empty())
            {
                broken(ChainBreakKind::MissingBefore,
                       FormatText(L"Перед записью %s нет предыдущей записи, на которую она ссылается.", name));
                break;
            }
            // The name is compared before the hash, so a record saved after a different one is
            // reported as misplaced and not as an edit of its neighbour.
            if (prev && r->m_record.m_strPreviousName != NameOf(*prev))
            {
                broken(ChainBreakKind::OutOfOrder,
                       FormatText(L"Запись %s стоит не на своём месте: она сохранена после %s, а не после %s.", name,
                                  FromUtf8(r->m_record.m_strPreviousName), FromUtf8(NameOf(*prev))));
                break;
            }
            if (prev && previous != prev->m_strSha256)
            {
                // The name fits but the hash does not. If another record of the chain has that
                // hash, the order is wrong; if none has, the previous record changed after this
                // one was saved, and the break is put down to that previous record.
                const auto other = std::find_if(chain.begin(), chain.end(), [&](const StoredRecord* o) {
                    return o != r && o->m_strSha256 == previous;
                });
                if (other != chain.end())
                    broken(ChainBreakKind::OutOfOrder,
                           FormatText(L"Запись %s стоит не на своём месте: она сохранена после %s, а не после %s.", name,
                                      FromUtf8(NameOf(**other)), FromUtf8(NameOf(*prev))));
                else
                    breaks.push_back({NameOf(*prev), ChainBreakKind::Edited,
                                      FormatText(L"Запись %s изменена или подменена после того, как за ней сохранена "
                                                 L"запись %s: та хранит другой её SHA-256.",
                                                 FromUtf8(NameOf(*prev)), name)});
                break;
            }
            expected = r->m_nSequence + 1;
            prev = r;
        }
    }
    return breaks;
}

// Matches modules by serial number, so one that changed its address is a move and not a loss and a
// gain. With a at 02 and b at 03 before, and a at 03 and c at 02 now, the result is a moved, c
// added, b gone. Address 0 fills the side where the module was absent.
std::vector<StackChange> CompareStacks(const RecordStack& earlier, const RecordStack& now)
{
    std::vector<StackChange> changes;
    for (const RecordModule& m : now.m_modules)
    {
        const auto was = std::find_if(earlier.m_modules.begin(), earlier.m_modules.end(),
                                      [&](const RecordModule& e) { return e.m_nSerial == m.m_nSerial; });
        if (was == earlier.m_modules.end())
            changes.push_back({StackChange::Added, m.m_nSerial, 0, m.m_nAddress, m.m_strKind});
        else if (was->m_nAddress != m.m_nAddress)
            changes.push_back({StackChange::Moved, m.m_nSerial, was->m_nAddress, m.m_nAddress, m.m_strKind});
    }
    for (const RecordModule& e : earlier.m_modules)
        if (std::none_of(now.m_modules.begin(), now.m_modules.end(),
                         [&](const RecordModule& m) { return m.m_nSerial == e.m_nSerial; }))
            changes.push_back({StackChange::Gone, e.m_nSerial, e.m_nAddress, 0, e.m_strKind});
    return changes;
}

// Slots are counted from 1, as in the report: a difference at index 0 gives 1.
std::vector<int> DifferingSlots(const RecordStack& earlier, const RecordStack& now)
{
    std::vector<int> slots;
    for (int i = 0; i < STACK_SLOTS; ++i)
        if (earlier.m_table[i] != now.m_table[i])
            slots.push_back(i + 1);
    return slots;
}

// Turns a table and module list just read into the form records hold, so it can be stored or
// compared with an earlier one. The stack is marked as read even if it is not complete.
RecordStack RecordStackOf(const uint32_t (&table)[STACK_SLOTS], const std::vector<ModuleEntry>& modules, bool complete)
{
    RecordStack s;
    s.m_bRead = true;
    s.m_bComplete = complete;
    std::copy(std::begin(table), std::end(table), s.m_table);
    for (const ModuleEntry& e : modules)
        if (e.m_nIdentity != 0) // an entry whose identity never came names no module
            s.m_modules.push_back(RecordModuleOf(e));
    return s;
}

// Takes the highest-numbered record of this instrument that parsed and holds a stack read after
// the job. A later record without a read-back is passed over, so the comparison may go back
// further than the last record.
SinceLastRecord CompareWithLastRecord(const std::vector<StoredRecord>& records, uint32_t cpuSerial,
                                      const RecordStack& now)
{
    SinceLastRecord since;
    const StoredRecord* last = nullptr;
    for (const StoredRecord& r : records)
        if (r.m_bParsed && r.m_record.m_nCpuSerial == cpuSerial && r.m_record.m_after.m_bRead &&
            (!last || r.m_nSequence > last->m_nSequence))
            last = &r;
    // The default result has nothing found, and SinceLastRecordText gives an empty text for it.
    if (!last)
        return since;
    since.m_bFound = true;
    since.m_strRecord = last->m_strName;
    since.m_strWhen = last->m_record.m_ended.m_strLocal;
    since.m_strEngineer = last->m_record.m_strEngineer;
    since.m_changes = CompareStacks(last->m_record.m_after, now);
    since.m_slots = DifferingSlots(last->m_record.m_after, now);
    return since;
}

SinceLastRecord CompareWithLastRecord(const fs::path& folder, uint32_t cpuSerial, const RecordStack& now)
{
    std::vector<StoredRecord> records;
    std::wstring error;
    // A folder that cannot be listed gives the same answer as one without a record for this
    // instrument; the error text is dropped.
    if (!LoadRecords(folder, records, error))
        return SinceLastRecord();
    return CompareWithLastRecord(records, cpuSerial, now);
}

std::wstring RecordDateText(const std::string& local)
{
    // "YYYY-MM-DDTHH:MM:SS+hh:mm" -> "DD.MM.YYYY HH:MM"
    if (local.size() < 16)
        return FromUtf8(local);
    // Day, month and year sit at positions 8, 5 and 0, the time at 11. The last piece ends at
    // position 15, hence the minimum of 16 characters; seconds and offset are left out, and a
    // shorter text is returned unchanged.
    return FromUtf8(local.substr(8, 2) + "." + local.substr(5, 2) + "." + local.substr(0, 4) + " " + local.substr(11, 5));
}

std::wstring StackChangesText(const std::vector<StackChange>& changes, const std::vector<int>& slots)
{
    std::wstring text;
    // Puts the separator before every part but the first.
    auto add = [&text](const std::wstring& part) { text += (text.empty() ? L"" : L"; ") + part; };
    for (const StackChange& c : changes)
    {
        const std::wstring kind = c.m_strKind.empty() ? std::wstring() : L" (" + FromUtf8(c.m_strKind) + L")";
        switch (c.m_nKind)
        {
        case StackChange::Added:
            add(FormatText(L"добавлен %06x%s на адресе %02x", c.m_nSerial, kind, c.m_nTo));
            break;
        case StackChange::Gone:
            add(FormatText(L"нет %06x%s (был на адресе %02x)", c.m_nSerial, kind, c.m_nFrom));
            break;
        case StackChange::Moved:
            add(FormatText(L"%06x%s перенесён с %02x на %02x", c.m_nSerial, kind, c.m_nFrom, c.m_nTo));
            break;
        }
    }
    // Slots are mentioned only when no module change is listed, since an added, moved or missing
    // module already accounts for a different table. Slots 2 and 5 alone give "таблица стека
    // (ячейки 2, 5)".
    if (changes.empty() && !slots.empty())
    {
        std::wstring list;
        for (int s : slots)
            list += (list.empty() ? L"" : L", ") + std::to_wstring(s);
        add(L"таблица стека (ячейки " + list + L")");
    }
    return text;
}

// An empty text means there is no earlier record to compare with, which is not the same as an
// unchanged stack: that gets a sentence of its own.
std::wstring SinceLastRecordText(const SinceLastRecord& since)
{
    if (!since.m_bFound)
        return std::wstring();
    const std::wstring when = RecordDateText(since.m_strWhen);
    if (!since.Changed())
        return FormatText(L"Стек не менялся с %s (%s).", when, FromUtf8(since.m_strEngineer));
    return FormatText(L"С %s изменилось: %s.", when, StackChangesText(since.m_changes, since.m_slots));
}
