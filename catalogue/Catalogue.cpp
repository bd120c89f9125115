// Module names, position labels and modification comments.
//
// A type code (address >> 2) picks a row of the type table: the string id of the module name, the
// string id of the position label and the rule that turns the position index into the label's
// arguments. Unified gas controllers (type codes 16 and 17 with a modification number whose
// ten-thousands digit is 1 to 3) take their name and label from that digit instead.
#include "catalogue/Catalogue.h"

#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/StringIds.h"

#include <vector>

namespace
{
// How a position index i becomes the label's arguments.
enum class LabelRule
{
    None,     // no label
    Detector, // the detector number n, counted in list order
    Pair,     // 2i+1, 2i+2
    Same,     // i+1, i+1
    Quad,     // 4i+1, 4i+4
    Single,   // i+1
};

struct TypeRow
{
    unsigned nameId;
    unsigned labelId;
    LabelRule rule;
};

constexpr TypeRow UNKNOWN_TYPE{IDS_NAME_UNKNOWN, 0, LabelRule::None};

// Indexed by type code.
constexpr TypeRow TYPE_TABLE[32] = {
    UNKNOWN_TYPE,                                                           // 0
    {IDS_NAME_IMT, IDS_DETECTOR, LabelRule::Detector},                      // 1
    {IDS_NAME_TCD, IDS_DETECTOR, LabelRule::Detector},                      // 2
    {IDS_NAME_ADC, 0, LabelRule::None},                                     // 3
    UNKNOWN_TYPE, UNKNOWN_TYPE, UNKNOWN_TYPE, UNKNOWN_TYPE,                 // 4..7
    UNKNOWN_TYPE, UNKNOWN_TYPE, UNKNOWN_TYPE, UNKNOWN_TYPE,                 // 8..11
    UNKNOWN_TYPE, UNKNOWN_TYPE, UNKNOWN_TYPE, UNKNOWN_TYPE,                 // 12..15
    {IDS_NAME_CARRIER, IDS_CARRIER_LABEL, LabelRule::Pair},                 // 16
    {IDS_NAME_HYDROGEN_AIR, IDS_HYDROGEN_AIR_LABEL, LabelRule::Same},       // 17
    {IDS_NAME_TAPS2, IDS_TAPS_LABEL, LabelRule::Pair},                      // 18
    {IDS_NAME_TAPS4, IDS_TAPS_LABEL, LabelRule::Quad},                      // 19
    {IDS_NAME_IGNITION, IDS_IGNITION_LABEL, LabelRule::Single},             // 20
    {IDS_NAME_COOLING, IDS_COOLING_LABEL, LabelRule::Single},               // 21
    {IDS_NAME_VALVES, IDS_VALVES_LABEL, LabelRule::Pair},                   // 22
    {IDS_NAME_EVAPORATOR, IDS_EVAPORATOR_LABEL, LabelRule::Single},         // 23
    {IDS_NAME_HELIUM_CRYO, IDS_HELIUM_CRYO_LABEL, LabelRule::Single},       // 24
    {IDS_NAME_LEAK_INDICATOR, IDS_LEAK_INDICATOR_LABEL, LabelRule::Single}, // 25
    {IDS_NAME_HV_RID, IDS_HV_RID_LABEL, LabelRule::Single},                 // 26
    {IDS_NAME_TRANSFER_LINE, IDS_TRANSFER_LINE_LABEL, LabelRule::Single},   // 27
    UNKNOWN_TYPE, UNKNOWN_TYPE, UNKNOWN_TYPE, UNKNOWN_TYPE,                 // 28..31
};

const TypeRow& TypeOf(uint32_t typeCode)
{
    return typeCode < 32 ? TYPE_TABLE[typeCode] : UNKNOWN_TYPE;
}

// The function digit of a modification number: 1 carrier gas, 2 hydrogen-air, 3 gas indicator.
uint32_t FunctionDigit(uint32_t modification)
{
    return modification % 100000 / 10000;
}

// The label of one entry. `detector` is the next detector number and goes up when this entry is a
// detector; `wide` says whether a unified gas controller counts its gas index over the whole gas
// slot (address & 7) or over the position index (address & 3).
std::wstring PositionLabel(const ModuleEntry& e, int& detector, bool wide)
{
    const TypeRow& row = TypeOf(e.TypeCode());
    const uint32_t i = e.PositionIndex();
    std::wstring label;
    switch (row.rule)
    {
    case LabelRule::None: break;
    case LabelRule::Detector: label = FormatTextId(row.labelId, detector++); break;
    case LabelRule::Pair: label = FormatTextId(row.labelId, 2 * i + 1, 2 * i + 2); break;
    case LabelRule::Same: label = FormatTextId(row.labelId, i + 1, i + 1); break;
    case LabelRule::Quad: label = FormatTextId(row.labelId, 4 * i + 1, 4 * i + 4); break;
    case LabelRule::Single: label = FormatTextId(row.labelId, i + 1); break;
    }

    if (IsUnifiedGasController(e))
    {
        const uint32_t k = wide ? e.GasSlot() : e.PositionIndex();
        if (IsGasIndicator(e))
            label = FormatTextId(IDS_INDICATOR_LABEL, 2 * k + 1, 2 * k + 2);
        else if (IsCarrierGasController(e))
            label = FormatTextId(IDS_CARRIER_LABEL, 2 * k + 1, 2 * k + 2);
        else if (IsHydrogenAirController(e))
            label = FormatTextId(IDS_HYDROGEN_AIR_LABEL, 2 * k + 1, 2 * k + 2);
    }
    return label;
}

std::wstring CommentDetectorImt(uint32_t m)
{
    if (m == 0)
        return LoadText(IDS_LOGARITHMIC_IMT);
    if (m >= 1000 && m <= 1998)
        return LoadText(IDS_LINEAR_IMT);
    if (m == 1999)
        return LoadText(IDS_LINEAR_IMT_DIVIDER);
    if (m >= 2000 && m <= 2999)
        return LoadText(m % 10 == 1 ? IDS_ECD_WITH_300V : IDS_ECD_WITHOUT_300V);
    if (m == 4010)
        return LoadText(IDS_IMT_PED);
    return LoadText(IDS_IMT);
}

std::wstring CommentDetectorTcd(uint32_t m)
{
    std::wstring text = LoadText((m & 1) ? IDS_PULSED : IDS_CONSTANT_VOLTAGE);
    if (m & 2)
        text += LoadText(IDS_TCD);
    if (m & 4)
        text += LoadText(IDS_MICRO_TCD);
    if (m & 8)
        text += LoadText(IDS_UM_FACTOR);
    return text;
}

std::wstring CommentGasController(uint32_t typeCode, uint32_t m)
{
    if (m == 0 || m == 1000)
        return LoadText(typeCode == 16 ? IDS_CARRIER_ANALOG : IDS_HYDROGEN_AIR_ANALOG);

    std::wstring range;
    switch (m % 10)
    {
    case 0: range = LoadText(IDS_RANGE_ANALOG); break;
    case 1: range = LoadText(IDS_RANGE_DIGITAL); break;
    case 2: range = LoadText(IDS_RANGE_EXTENDED); break;
    default: break; // the placeholder stays empty
    }
    switch (FunctionDigit(m))
    {
    case 1: return FormatTextId(IDS_CARRIER_UNIFIED, range);
    case 2: return FormatTextId(IDS_HYDROGEN_AIR_UNIFIED, range);
    case 3: return LoadText(IDS_GAS_INDICATOR);
    default: return FormatTextId(IDS_UNKNOWN_RANGE, range);
    }
}

std::wstring CommentTaps(uint32_t m)
{
    const std::wstring current = LoadText((m & 1) ? IDS_TAPS_2A : IDS_TAPS_1A);
    const std::wstring drp = LoadText((m & 2) ? IDS_TAPS_DRP_YES : IDS_TAPS_DRP_NO);
    const std::wstring tz = LoadText((m & 0x10) ? IDS_TAPS_TZ_YES : IDS_TAPS_TZ_NO);
    return FormatText(L"%s, %s, %s", current, drp, tz);
}

std::wstring CommentValves(uint32_t m)
{
    if (m == 1)
        return LoadText(IDS_VALVES_3X50);
    if (m == 2)
        return LoadText(IDS_FID_OFF);
    return LoadText(IDS_VALVES_16X10);
}
} // namespace

namespace
{
unsigned NameId(const ModuleEntry& e)
{
    if (!IsUnifiedGasController(e))
        return TypeOf(e.TypeCode()).nameId;
    switch (FunctionDigit(static_cast<uint32_t>(e.m_nModification)))
    {
    case 1: return IDS_NAME_CARRIER;
    case 2: return IDS_NAME_HYDROGEN_AIR;
    default: return IDS_NAME_INDICATOR; // unified means the digit is 1 to 3
    }
}
} // namespace

std::wstring ModuleName(const ModuleEntry& e)
{
    const uint32_t index = IsUnifiedGasController(e) ? e.GasSlot() : e.PositionIndex();
    return LoadText(NameId(e)) + FormatTextId(IDS_NAME_SUFFIX, index + 1);
}

std::wstring ModuleKindName(const ModuleEntry& e)
{
    return LoadText(NameId(e));
}

std::vector<std::wstring> ModuleKindNames()
{
    std::vector<std::wstring> names;
    auto add = [&names](unsigned id) {
        std::wstring name = LoadText(id);
        for (const std::wstring& n : names)
            if (n == name)
                return;
        names.push_back(std::move(name));
    };
    for (const TypeRow& row : TYPE_TABLE)
        add(row.nameId);
    add(IDS_NAME_INDICATOR);
    return names;
}

void LabelModules(std::vector<ModuleEntry>& modules, bool wideGasIndex)
{
    int detector = 1;
    for (ModuleEntry& e : modules)
        e.m_strNow = PositionLabel(e, detector, wideGasIndex);
}

std::wstring ModificationComment(uint32_t typeCode, uint32_t modification)
{
    switch (typeCode)
    {
    case 1: return CommentDetectorImt(modification);
    case 2: return CommentDetectorTcd(modification);
    case 16:
    case 17: return CommentGasController(typeCode, modification);
    case 19: return CommentTaps(modification);
    case 20: return LoadText((modification & 1) ? IDS_IGNITION_300V_OFF : IDS_IGNITION_EXTRA);
    case 22: return CommentValves(modification);
    case 26: return LoadText(modification == 1 ? IDS_HV_PED : IDS_HV_RID);
    default: return std::wstring();
    }
}
