// Address planning and reordering at the end of PlugAndPlay discovery: detectors first, the rest
// sorted by identity word, position indexes made unique and gap-free per type code, and gas
// controllers placed into the eight gas slots (0x40..0x47) by function. The plan lives in the list
// only: an entry's new address is the top byte of its identity word; nothing is sent from here.
#include "engine/StackEngine.h"

#include "catalogue/Catalogue.h"

#include <algorithm>

namespace
{
bool IsGasController(const ModuleEntry& e)
{
    return e.TypeCode() == 16 || e.TypeCode() == 17;
}

bool IsDetector(const ModuleEntry& e)
{
    const uint32_t t = e.TypeCode();
    return t >= 1 && t <= 3;
}

bool IsClassicCarrier(const ModuleEntry& e)
{
    return IsGasController(e) && IsCarrierGasController(e) && !IsUnifiedGasController(e);
}

bool IsUnifiedCarrier(const ModuleEntry& e)
{
    return IsUnifiedGasController(e) && IsCarrierGasController(e);
}

bool IsUnifiedHydrogenAir(const ModuleEntry& e)
{
    return IsUnifiedGasController(e) && IsHydrogenAirController(e);
}

bool IsClassicHydrogenAir(const ModuleEntry& e)
{
    return IsGasController(e) && IsHydrogenAirController(e) && !IsUnifiedGasController(e);
}

void SetPositionIndex(ModuleEntry& e, uint32_t index)
{
    e.m_nIdentity = (e.m_nIdentity & ~0x03000000u) | (index << 24);
}

void SetGasSlot(ModuleEntry& e, uint32_t slot)
{
    e.m_nIdentity = (e.m_nIdentity & ~0x07000000u) | (slot << 24);
}

bool InRange(uint32_t w, uint32_t first, uint32_t end)
{
    return w >= first && w < end;
}
} // namespace

bool CStackEngine::SwapEntries(int32_t a, int32_t b)
{
    if (a == b)
        return true;
    const auto n = static_cast<int32_t>(m_modules.size());
    if (a < 0 || b < 0 || a >= n || b >= n)
        return false;
    std::swap(m_modules[static_cast<std::size_t>(a)], m_modules[static_cast<std::size_t>(b)]);
    return true;
}

bool CStackEngine::MoveEntry(int32_t from, int32_t to)
{
    if (from == to)
        return true;
    const auto n = static_cast<int32_t>(m_modules.size());
    if (from < 0 || to < 0 || from >= n || to >= n)
        return false;
    ModuleEntry moved = m_modules[static_cast<std::size_t>(from)];
    m_modules.erase(m_modules.begin() + from);
    m_modules.insert(m_modules.begin() + to, moved);
    return true;
}

bool CStackEngine::TableMatchesModules() const
{
    std::size_t slots = 0;
    for (int i = 0; i < STACK_SLOTS; ++i)
    {
        if (m_stackTable[i] == 0)
            continue;
        ++slots;
        for (int k = i + 1; k < STACK_SLOTS; ++k)
            if (m_stackTable[k] == m_stackTable[i])
                return false; // a value in two slots
    }
    if (slots != m_modules.size())
        return false;
    for (std::size_t a = 0; a < m_modules.size(); ++a)
        for (std::size_t b = a + 1; b < m_modules.size(); ++b)
            if (m_modules[a].Address() == m_modules[b].Address())
                return false; // two entries with one address
    // Empty slots pair with nothing: counted literally, an entry at address 0 would pair with every
    // empty slot and make up for entries the table does not hold, so a table that names none of
    // the found modules could pass as matching them (a mend of an obvious fault).
    std::size_t pairs = 0;
    for (const ModuleEntry& e : m_modules)
        for (int i = 0; i < STACK_SLOTS; ++i)
            if (m_stackTable[i] != 0 && m_stackTable[i] == e.Address())
                ++pairs;
    return pairs == m_modules.size();
}

void CStackEngine::SortFallback()
{
    const std::size_t n = m_modules.size();
    for (std::size_t pass = 0; pass < n; ++pass)
    {
        for (std::size_t j = 0; j + 1 < n; ++j)
        {
            const ModuleEntry& x = m_modules[j];
            const ModuleEntry& y = m_modules[j + 1];
            bool exchange = false;
            if (!IsGasController(x) || !IsGasController(y))
                exchange = x.m_nIdentity > y.m_nIdentity;
            else if (IsHydrogenAirController(x) && IsCarrierGasController(y))
                exchange = true;
            else if (IsGasIndicator(x) &&
                     (IsCarrierGasController(y) || IsHydrogenAirController(y)))
                exchange = true;
            else if ((IsCarrierGasController(x) && IsCarrierGasController(y)) ||
                     (IsHydrogenAirController(x) && IsHydrogenAirController(y)))
                exchange = x.m_nIdentity > y.m_nIdentity;
            if (exchange)
                std::swap(m_modules[j], m_modules[j + 1]);
        }
    }
}

void CStackEngine::PlanAddresses()
{
    const std::size_t n = m_modules.size();
    std::size_t detectors = 0;
    for (const ModuleEntry& e : m_modules)
        detectors += IsDetector(e);

    // Gas controllers: only when there is a unified one.
    const bool anyUnified = std::any_of(m_modules.begin(), m_modules.end(), [](const ModuleEntry& e) {
        return IsUnifiedGasController(e);
    });
    if (anyUnified)
    {
        if (NeedsWideGasIndex())
            PlanGasControllers();
        else
        {
            for (ModuleEntry& e : m_modules)
            {
                if (!IsUnifiedGasController(e))
                    continue;
                // The type code follows the function; serial number and position index stay.
                if (IsCarrierGasController(e))
                    e.m_nIdentity = (e.m_nIdentity & 0x03FFFFFF) | 0x40000000;
                if (IsHydrogenAirController(e))
                    e.m_nIdentity = (e.m_nIdentity & 0x03FFFFFF) | 0x44000000;
            }
        }
    }

    // Detectors to the front, keeping their relative order.
    for (std::size_t k = 0; k < detectors; ++k)
    {
        if (IsDetector(m_modules[k]))
            continue;
        std::size_t m = k + 1;
        while (m < n && !IsDetector(m_modules[m]))
            ++m;
        if (m == n)
            break;
        MoveEntry(static_cast<int32_t>(m), static_cast<int32_t>(k));
    }

    NormalizeIndexes();

    // The rest by identity word: address first, then serial number. Detectors are not sorted.
    for (std::size_t pass = detectors; pass < n; ++pass)
        for (std::size_t l = detectors; l + 1 < n; ++l)
            if (m_modules[l].m_nIdentity > m_modules[l + 1].m_nIdentity)
                std::swap(m_modules[l], m_modules[l + 1]);
}

bool CStackEngine::NormalizeIndexes()
{
    // First entry in list order of type code t with position index i, or null.
    auto firstWith = [this](uint32_t t, uint32_t i) -> ModuleEntry* {
        for (ModuleEntry& e : m_modules)
            if (e.TypeCode() == t && e.PositionIndex() == i)
                return &e;
        return nullptr;
    };

    for (uint32_t t = 1; t <= 30; ++t)
    {
        int cnt[4] = {0, 0, 0, 0};
        int total = 0;
        for (const ModuleEntry& e : m_modules)
            if (e.TypeCode() == t)
            {
                ++cnt[e.PositionIndex()];
                ++total;
            }
        if (total > 4)
            return false; // t and the type codes after it stay as they are

        for (uint32_t i = 0; i < 4; ++i)
        {
            if (cnt[i] == 0)
            {
                // A gap: filled from the highest index that has an entry.
                for (uint32_t k = 3; k > i; --k)
                {
                    ModuleEntry* e = firstWith(t, k);
                    if (!e)
                        continue;
                    SetPositionIndex(*e, i);
                    cnt[i] = 1;
                    --cnt[k];
                    break;
                }
            }
            else if (cnt[i] >= 2)
            {
                // A clash: all but the last clashing entry in list order move to free indexes.
                const int moves = cnt[i] - 1;
                for (int m = 0; m < moves; ++m)
                {
                    ModuleEntry* e = firstWith(t, i);
                    if (!e)
                        return false;
                    uint32_t f = i + 1;
                    while (f < 4 && cnt[f] != 0)
                        ++f;
                    if (f == 4)
                        return false;
                    SetPositionIndex(*e, f);
                    --cnt[i];
                    ++cnt[f];
                }
            }
        }
    }
    return true;
}

GasCounts CStackEngine::CountGasControllers() const
{
    GasCounts c;
    for (const ModuleEntry& e : m_modules)
    {
        if (!IsGasController(e))
            continue;
        if (IsClassicCarrier(e))
            ++c.m_nClassicCarriers;
        else if (IsUnifiedCarrier(e))
            ++c.m_nUnifiedCarriers;
        else if (IsUnifiedHydrogenAir(e))
            ++c.m_nUnifiedHydrogenAir;
        else if (IsGasIndicator(e))
            ++c.m_nIndicators;
        else if (!IsUnifiedGasController(e))
            ++c.m_nOtherClassic; // classic hydrogen-air and those of no known function
    }
    return c;
}

bool CStackEngine::PlanGasControllers()
{
    if (m_modules.empty())
        return true;
    const GasCounts counts = CountGasControllers();
    if (counts.m_nClassicCarriers > 4 || counts.m_nOtherClassic > 4 || counts.Total() > 8)
        return false;
    OrderGasControllers(counts.Total());
    return PlaceGasControllers(counts);
}

void CStackEngine::OrderGasControllers(uint32_t passes)
{
    // Sorts the gas controllers among themselves, in a fixed number of passes; other entries keep
    // their places.
    auto mustPrecede = [this](const ModuleEntry& k, const ModuleEntry& i) {
        if (IsHydrogenAirController(i) && IsCarrierGasController(k))
            return true;
        if (IsGasIndicator(i) && (IsCarrierGasController(k) || IsHydrogenAirController(k)))
            return true;
        if (IsCarrierGasController(i) && IsCarrierGasController(k) &&
            IsUnifiedGasController(i) && !IsUnifiedGasController(k))
            return true;
        if (IsHydrogenAirController(i) && IsHydrogenAirController(k) &&
            !IsUnifiedGasController(i) && IsUnifiedGasController(k))
            return true;
        if (SameGasClass(i, k) && i.GasSlot() > k.GasSlot())
            return true;
        return SameGasClass(i, k) && i.GasSlot() == k.GasSlot() && i.Serial() > k.Serial();
    };
    const std::size_t n = m_modules.size();
    for (uint32_t pass = 0; pass < passes; ++pass)
        for (std::size_t I = 0; I + 1 < n; ++I)
        {
            if (!IsGasController(m_modules[I]))
                continue;
            for (std::size_t K = I + 1; K < n; ++K)
                if (IsGasController(m_modules[K]) && mustPrecede(m_modules[K], m_modules[I]))
                    SwapEntries(static_cast<int32_t>(I), static_cast<int32_t>(K));
        }
}

bool CStackEngine::PlaceGasControllers(const GasCounts& counts)
{
    // Slot by slot: the first controller that already holds a slot it fits keeps it; a second
    // holder moves on to a later free slot it fits; an empty slot takes the first unplaced
    // controller that fits it.
    for (ModuleEntry& e : m_modules)
        e.m_bPlaced = 0;

    const uint32_t N = counts.Total();
    auto fits = [&](const ModuleEntry& e, uint32_t w) { return FitsGasSlot(e, w, counts); };
    for (uint32_t w = 0; w < N; ++w)
    {
        bool kept = false;
        for (ModuleEntry& e : m_modules)
        {
            if (!IsGasController(e) || e.GasSlot() != w || !fits(e, w))
                continue;
            if (!kept)
            {
                kept = true;
                e.m_bPlaced = 1;
                continue;
            }
            // A second holder of w must move on to a later slot that it fits and nobody holds.
            if (w == N - 1)
                return false;
            for (uint32_t L = w + 1; L < N; ++L)
            {
                if (!fits(e, L))
                    continue;
                const bool held = std::any_of(m_modules.begin(), m_modules.end(), [&](const ModuleEntry& g) {
                    return IsGasController(g) && g.GasSlot() == L && fits(g, L);
                });
                if (held)
                    continue;
                SetGasSlot(e, L);
                break;
            }
        }
        if (kept)
            continue;
        for (ModuleEntry& e : m_modules)
        {
            if (IsGasController(e) && !e.m_bPlaced && fits(e, w))
            {
                SetGasSlot(e, w);
                e.m_bPlaced = 1;
                break;
            }
        }
    }
    return true;
}

bool CStackEngine::SameGasClass(const ModuleEntry& x, const ModuleEntry& y) const
{
    // Not symmetric: a gas indicator x and a unified carrier y are of one class, not the reverse.
    if (IsCarrierGasController(x) && !IsCarrierGasController(y))
        return false;
    if (IsHydrogenAirController(x) && !IsHydrogenAirController(y))
        return false;
    return IsUnifiedGasController(x) == IsUnifiedGasController(y);
}

bool CStackEngine::FitsGasSlot(const ModuleEntry& e, uint32_t w, const GasCounts& c) const
{
    const uint32_t carriersEnd = c.m_nClassicCarriers + c.m_nUnifiedCarriers;
    const uint32_t hydrogenAirStart = carriersEnd + c.m_nOtherClassic; // of the classic range
    const uint32_t hydrogenAirEnd = hydrogenAirStart + c.m_nUnifiedHydrogenAir;
    const uint32_t indicatorsEnd = hydrogenAirEnd + c.m_nIndicators;
    return (InRange(w, 0, c.m_nClassicCarriers) && IsClassicCarrier(e)) ||
           (InRange(w, c.m_nClassicCarriers, carriersEnd) && IsUnifiedCarrier(e)) ||
           // The unified range starts right after the carriers; the classic one after the other
           // classic controllers too, so the two may overlap.
           (InRange(w, carriersEnd, carriersEnd + c.m_nUnifiedHydrogenAir) && IsUnifiedHydrogenAir(e)) ||
           (InRange(w, hydrogenAirStart, hydrogenAirEnd) && IsClassicHydrogenAir(e)) ||
           (InRange(w, hydrogenAirEnd, indicatorsEnd) && IsGasIndicator(e));
}
