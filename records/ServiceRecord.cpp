/*
 * Turns a service record into JSON text and back, and seals that text with its own SHA-256.
 * FormatRecord writes the fields with 64 zeros where the hash belongs, hashes that text and then
 * puts the digits in; RecordTextIntact puts the zeros back and hashes again. ParseRecord checks
 * the form and not the seal, so a caller that wants both has to call both. The remaining functions
 * bring modules, times, counters and job ids into the shape a record stores. Writing and checking
 * meet in kSelfKey and kZeros, which have to match the layout the JSON is dumped in.
 */
#include "records/ServiceRecord.h"

#include "catalogue/Catalogue.h"
#include "catalogue/ModuleRow.h"
#include "link/LinkCounters.h"
#include "platform/TextFormat.h"
#include "records/Sha256.h"
#include "res/StringIds.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

namespace
{
using json = nlohmann::ordered_json;

// Searched for as plain text, so it has to match the dump to the character: one space after the
// colon, then the value's opening quote. A dump without indentation leaves that space out, and the
// hash would not be found.
const char kSelfKey[] = "\"content_sha256\": \"";
const std::string kZeros(64, '0');

// `digits` is a minimum width: Hex(0x1f, 6) gives "00001f", while a value that needs more digits
// is written whole, not cut.
std::string Hex(uint32_t value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%0*x", digits, static_cast<unsigned>(value));
    return buf;
}

// Takes 1 to 8 hex digits and nothing else: no sign, space or "0x". With that checked first,
// std::stoul can neither throw nor return more than 32 bits hold.
bool HexValue(const json& v, uint32_t& out)
{
    if (!v.is_string())
        return false;
    const std::string s = v.get<std::string>();
    if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out = static_cast<uint32_t>(std::stoul(s, nullptr, 16));
    return true;
}

json ModuleJson(const RecordModule& m, bool plan)
{
    json j;
    j["serial"] = Hex(m.m_nSerial, 6);
    if (plan)
        j["old_address"] = Hex(m.m_nOldAddress, 2);
    j["address"] = Hex(m.m_nAddress, 2);
    j["kind"] = m.m_strKind;
    j["modification"] = m.m_nModification;
    // Null keeps "nobody read it" apart from a version that was read as 0, which is "0000".
    j["firmware"] = m.m_bFirmwareRead ? json(Hex(m.m_nFirmware, 4)) : json(nullptr);
    return j;
}

json StackJson(const RecordStack& s)
{
    json j;
    j["read"] = s.m_bRead;
    // A stack that was not read is just {"read": false}; ReadStack stops at the same point and
    // asks for no other field.
    if (!s.m_bRead)
        return j;
    j["complete"] = s.m_bComplete;
    j["stack_table"] = json::array();
    for (uint32_t a : s.m_table)
        j["stack_table"].push_back(Hex(a, 2));
    j["modules"] = json::array();
    for (const RecordModule& m : s.m_modules)
        j["modules"].push_back(ModuleJson(m, false));
    return j;
}

bool ReadModule(const json& j, RecordModule& m, bool plan)
{
    // A missing key comes back as null and fails its type check like a wrong value does. The
    // object test has to stay first, because value() throws on anything that is not an object.
    if (!j.is_object() || !HexValue(j.value("serial", json()), m.m_nSerial) ||
        !HexValue(j.value("address", json()), m.m_nAddress) || !j.value("kind", json()).is_string() ||
        !j.value("modification", json()).is_number_integer())
        return false;
    // No version (null or none at all) is one nobody read.
    const json& firmware = j.value("firmware", json());
    m.m_bFirmwareRead = !firmware.is_null();
    if (m.m_bFirmwareRead && !HexValue(firmware, m.m_nFirmware))
        return false;
    if (plan && !HexValue(j.value("old_address", json()), m.m_nOldAddress))
        return false;
    m.m_strKind = j["kind"].get<std::string>();
    m.m_nModification = j["modification"].get<int32_t>();
    return true;
}

bool ReadStack(const json& j, RecordStack& s)
{
    if (!j.is_object() || !j.value("read", json()).is_boolean())
        return false;
    s.m_bRead = j["read"].get<bool>();
    if (!s.m_bRead)
        return true;
    const json& table = j.value("stack_table", json());
    // The exact size is required here so that the loop below can index both tables by slot; a
    // shorter or longer table refuses the whole stack.
    if (!j.value("complete", json()).is_boolean() || !table.is_array() || table.size() != STACK_SLOTS ||
        !j.value("modules", json()).is_array())
        return false;
    s.m_bComplete = j["complete"].get<bool>();
    for (std::size_t i = 0; i < STACK_SLOTS; ++i)
        if (!HexValue(table[i], s.m_table[i]))
            return false;
    for (const json& m : j["modules"])
    {
        // Modules are appended and filled in place, so `s` has to come in empty, and after a false
        // return it may hold half a stack.
        s.m_modules.emplace_back();
        if (!ReadModule(m, s.m_modules.back(), false))
            return false;
    }
    return true;
}

// For fields a record may lack: a missing key or a value that is no string gives an empty text
// instead of an error.
std::string Text(const json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text with its own hash's digits as zeros; false when the text has no such place, or two.
bool Unsealed(const std::string& text, std::string& out, std::string& digest)
{
    const std::size_t at = text.find(kSelfKey);
    if (at == std::string::npos || text.find(kSelfKey, at + 1) != std::string::npos)
        return false;
    // sizeof counts the terminating zero, hence the -1: `start` is the first digit of the hash.
    const std::size_t start = at + sizeof(kSelfKey) - 1;
    if (start + 64 > text.size())
        return false;
    digest = text.substr(start, 64);
    out = text;
    out.replace(start, 64, kZeros);
    return true;
}
} // namespace

std::string NewJobId()
{
    std::random_device device;
    std::string id;
    // Four 32-bit draws of 8 digits each, zero-padded, so an id always has 32 digits.
    for (int i = 0; i < 4; ++i)
        id += Hex(static_cast<uint32_t>(device()), 8);
    return id;
}

RecordTime RecordTimeOf(std::time_t when)
{
    std::tm utc{}, local{};
#ifdef _WIN32
    gmtime_s(&utc, &when);
    localtime_s(&local, &when);
#else
    gmtime_r(&when, &utc);
    localtime_r(&when, &local);
#endif
    // The offset from the two calendars: at most a day apart.
    int days = local.tm_yday - utc.tm_yday;
    // Across New Year the day numbers can't be subtracted. Local 02:30 on 1 January against 23:30
    // UTC on 31 December: days = 1, so 1440 + (2 - 23) * 60 + 0 = 180 minutes, "+03:00".
    if (local.tm_year != utc.tm_year)
        days = local.tm_year > utc.tm_year ? 1 : -1;
    const int minutes = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    // The sign is printed apart from the digits, so both parts need the magnitude: -210 minutes
    // becomes "-03:30", where dividing the negative number would put a minus in each part.
    const int magnitude = minutes < 0 ? -minutes : minutes;
    char l[64], u[64];
    std::snprintf(l, sizeof(l), "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    std::snprintf(u, sizeof(u), "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return {l, u};
}

RecordModule RecordModuleOf(const ModuleEntry& e)
{
    RecordModule m;
    m.m_nSerial = e.Serial();
    m.m_nAddress = e.Address();
    m.m_nOldAddress = static_cast<uint32_t>(e.m_nOldAddress);
    m.m_strKind = ToUtf8(ModuleName(e));
    m.m_nModification = e.m_nModification;
    m.m_nFirmware = e.m_nFirmware;
    m.m_bFirmwareRead = e.m_nFoundPoll < 0; // a module discovery found was never asked its version
    return m;
}

RecordModule RecordModuleOf(uint32_t serial, uint32_t address, int32_t modification, uint32_t firmware)
{
    ModuleEntry e;
    // Packs both into one identity, the address in the top byte and the serial in the lower 24
    // bits: address 05 and serial 010203 give 0x05010203. Going through a ModuleEntry lets the
    // other overload find the kind, so both name modules alike.
    e.m_nIdentity = (address << 24) | (serial & 0xFFFFFF);
    e.m_nModification = modification;
    e.m_nFirmware = firmware;
    e.m_nOldAddress = static_cast<int32_t>(address);
    return RecordModuleOf(e);
}

std::wstring RecordFirmwareText(const RecordModule& m)
{
    return m.m_bFirmwareRead ? FirmwareText(m.m_nFirmware) : LoadText(IDS_RECORD_FIRMWARE_NOT_READ);
}

std::vector<std::pair<std::string, uint64_t>> RecordLineOf(const LinkCounters& c)
{
    std::vector<std::pair<std::string, uint64_t>> line;
    for (uint32_t i = 0; i < LINK_COUNT_KINDS; ++i)
        line.emplace_back(LinkCountName(static_cast<LinkCount>(i)), c[static_cast<LinkCount>(i)]);
    return line;
}

// The same record has to give the same bytes each time: CServiceRecorder::SaveBegun formats a
// saved record again to get its file's SHA-256. Nothing such as the current time may be added
// here. The keys keep the order they are set in, because `json` is the ordered variant.
std::string FormatRecord(const ServiceRecord& r)
{
    json j;
    j["format"] = RECORD_FORMAT;
    j["version"] = RECORD_VERSION;
    j["instrument"] = {{"cpu_serial", Hex(r.m_nCpuSerial, 6)}};
    j["sequence"] = r.m_nSequence;
    j["previous_record"] = r.m_strPreviousName;
    j["previous_sha256"] = r.m_strPrevious;
    j["engineer"] = r.m_strEngineer;
    j["computer"] = r.m_strComputer;
    j["started"] = r.m_started.m_strLocal;
    j["started_utc"] = r.m_started.m_strUtc;
    j["ended"] = r.m_ended.m_strLocal;
    j["ended_utc"] = r.m_ended.m_strUtc;
    j["reason"] = r.m_strReason;
    j["job"] = r.m_strJob;
    j["before"] = StackJson(r.m_before);
    j["plan"] = json::array();
    for (const RecordModule& m : r.m_plan)
        j["plan"].push_back(ModuleJson(m, true));
    j["after"] = StackJson(r.m_after);
    j["outcome"] = r.m_strOutcome;
    j["verdict"] = r.m_strVerdict;
    j["line"] = json::object();
    for (const auto& [name, value] : r.m_line)
        j["line"][name] = value;
    j["backup"] = {{"file", r.m_strBackup}, {"sha256", r.m_strBackupSha256}};
    j["tool"] = {{"name", r.m_strTool}, {"version", r.m_strToolVersion}};
    j["stage"] = r.m_strStage;
    j["job_id"] = r.m_strJobId;
    j["begun"] = {{"record", r.m_strBegun}, {"sha256", r.m_strBegunSha256}};
    if (!r.m_strClosedBy.empty())
        j["closed_by"] = r.m_strClosedBy;
    // The placeholder is as long as the digest, so putting the digest in later moves no other
    // character.
    j["content_sha256"] = kZeros;
    // Bytes that are not valid UTF-8 are replaced instead of making dump throw, so an odd name
    // can't stop a record from being written. The final newline is part of the hashed text.
    std::string text = j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::string unsealed, zeros;
    Unsealed(text, unsealed, zeros); // the key is ours and once in the text: strings escape their quotes
    const std::size_t at = text.find(kSelfKey) + sizeof(kSelfKey) - 1;
    text.replace(at, 64, Sha256Hex(unsealed));
    return text;
}

// Works on the raw text, not on the parsed fields, so indenting the file anew breaks the seal even
// when no value changes. A text with no hash, or with two, is not intact either.
bool RecordTextIntact(const std::string& text)
{
    std::string unsealed, digest;
    return Unsealed(text, unsealed, digest) && Sha256Hex(unsealed) == digest;
}

bool ParseRecord(const std::string& text, ServiceRecord& r, std::wstring& error)
{
    // With exceptions switched off, a syntax error gives a discarded value, which the next test
    // catches.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
    {
        error = L"это не текст JSON";
        return false;
    }
    if (Text(j, "format") != RECORD_FORMAT || !j.value("version", json()).is_number_integer())
    {
        error = L"это не запись обслуживания";
        return false;
    }
    if (j["version"].get<int>() > RECORD_VERSION)
    {
        error = L"запись сделана более новой версией программы";
        return false;
    }
    // Cleared before reading, since the stacks, plan and counters are appended to. A failure
    // before this point leaves the caller's record as it was; a later one leaves it partly filled.
    r = ServiceRecord();
    const json& instrument = j.value("instrument", json());
    // These fields are required, unlike the texts read through Text further down. The order
    // matters: `instrument` has to be known as an object before value() is called on it.
    if (!instrument.is_object() || !HexValue(instrument.value("cpu_serial", json()), r.m_nCpuSerial) ||
        !j.value("sequence", json()).is_number_unsigned() || !ReadStack(j.value("before", json()), r.m_before) ||
        !ReadStack(j.value("after", json()), r.m_after) || !j.value("plan", json()).is_array())
    {
        error = L"в записи нет нужных полей";
        return false;
    }
    r.m_nSequence = j["sequence"].get<uint32_t>();
    for (const json& m : j["plan"])
    {
        r.m_plan.emplace_back();
        if (!ReadModule(m, r.m_plan.back(), true))
        {
            error = L"в плане записи неверный модуль";
            return false;
        }
    }
    r.m_strPrevious = Text(j, "previous_sha256");
    r.m_strPreviousName = Text(j, "previous_record");
    r.m_strEngineer = Text(j, "engineer");
    r.m_strComputer = Text(j, "computer");
    r.m_started = {Text(j, "started"), Text(j, "started_utc")};
    r.m_ended = {Text(j, "ended"), Text(j, "ended_utc")};
    r.m_strReason = Text(j, "reason");
    r.m_strJob = Text(j, "job");
    r.m_strOutcome = Text(j, "outcome");
    r.m_strVerdict = Text(j, "verdict");
    if (const auto line = j.find("line"); line != j.end() && line->is_object())
        for (const auto& [name, value] : line->items())
            if (value.is_number_unsigned())
                r.m_line.emplace_back(name, value.get<uint64_t>());
    const json& backup = j.value("backup", json::object());
    const json& tool = j.value("tool", json::object());
    if (backup.is_object())
    {
        r.m_strBackup = Text(backup, "file");
        r.m_strBackupSha256 = Text(backup, "sha256");
    }
    if (tool.is_object())
    {
        r.m_strTool = Text(tool, "name");
        r.m_strToolVersion = Text(tool, "version");
    }
    const std::string stage = Text(j, "stage");
    if (!stage.empty() && stage != RECORD_STAGE_BEGUN && stage != RECORD_STAGE_ENDED && stage != RECORD_STAGE_CLOSED)
    {
        error = L"неизвестная стадия работы в записи";
        return false;
    }
    // An absent stage is stored as ended, so later code such as Begun() never meets an empty one.
    // An unknown stage was refused above and is not treated as a finished job.
    r.m_strStage = stage.empty() ? RECORD_STAGE_ENDED : stage;
    r.m_strJobId = Text(j, "job_id");
    if (const auto begun = j.find("begun"); begun != j.end() && begun->is_object())
    {
        r.m_strBegun = Text(*begun, "record");
        r.m_strBegunSha256 = Text(*begun, "sha256");
    }
    r.m_strClosedBy = Text(j, "closed_by");
    return true;
}
