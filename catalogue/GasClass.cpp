// Classification of gas controllers (type codes 16 and 17) by their modification number m, with
// r = m mod 100000: unified controllers carry their function in r's ten-thousands digit
// (1 carrier gas, 2 hydrogen-air, 3 gas indicator); classic ones have m below 10000 and their
// function from the type code.
#include "engine/ModuleEntry.h"
#include "catalogue/Catalogue.h"

namespace
{
bool IsGasType(const ModuleEntry& e)
{
    return e.TypeCode() == 16 || e.TypeCode() == 17;
}

uint32_t Rest(const ModuleEntry& e)
{
    return static_cast<uint32_t>(e.m_nModification) % 100000;
}

uint32_t Unsigned(const ModuleEntry& e)
{
    return static_cast<uint32_t>(e.m_nModification);
}
} // namespace

bool ModuleEntry::IsUnifiedGasController() const
{
    return IsGasType(*this) && Rest(*this) >= 10000 && Rest(*this) <= 39999;
}

bool ModuleEntry::IsCarrierGasController() const
{
    return IsGasType(*this) && ((TypeCode() == 16 && Unsigned(*this) < 10000) ||
                                (Rest(*this) >= 10000 && Rest(*this) <= 19999));
}

bool ModuleEntry::IsHydrogenAirController() const
{
    return IsGasType(*this) && ((TypeCode() == 17 && Unsigned(*this) < 10000) ||
                                (Rest(*this) >= 20000 && Rest(*this) <= 29999));
}

bool ModuleEntry::IsGasIndicator() const
{
    return IsGasType(*this) && Rest(*this) >= 30000 && Rest(*this) <= 39999;
}

bool NeedsWideGasIndex(const std::vector<ModuleEntry>& modules)
{
    int carriers = 0;
    int hydrogenAir = 0;
    for (const ModuleEntry& e : modules)
    {
        if (e.IsGasIndicator())
            return true;
        carriers += e.IsCarrierGasController();
        hydrogenAir += e.IsHydrogenAirController();
    }
    return carriers > 4 || hydrogenAir > 4;
}
