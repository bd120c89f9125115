// Classification of gas controllers (type codes 16 and 17) by their modification number m, with
// r = m mod 100000: unified controllers carry their function in r's ten-thousands digit
// (1 carrier gas, 2 hydrogen-air, 3 gas indicator); classic ones have m below 10000 and their
// function from the type code.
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

bool IsUnifiedGasController(const ModuleEntry& e)
{
    return IsGasType(e) && Rest(e) >= 10000 && Rest(e) <= 39999;
}

bool IsCarrierGasController(const ModuleEntry& e)
{
    return IsGasType(e) && ((e.TypeCode() == 16 && Unsigned(e) < 10000) || (Rest(e) >= 10000 && Rest(e) <= 19999));
}

bool IsHydrogenAirController(const ModuleEntry& e)
{
    return IsGasType(e) && ((e.TypeCode() == 17 && Unsigned(e) < 10000) || (Rest(e) >= 20000 && Rest(e) <= 29999));
}

bool IsGasIndicator(const ModuleEntry& e)
{
    return IsGasType(e) && Rest(e) >= 30000 && Rest(e) <= 39999;
}

bool NeedsWideGasIndex(const std::vector<ModuleEntry>& modules)
{
    int carriers = 0;
    int hydrogenAir = 0;
    for (const ModuleEntry& e : modules)
    {
        if (IsGasIndicator(e))
            return true;
        carriers += IsCarrierGasController(e);
        hydrogenAir += IsHydrogenAirController(e);
    }
    return carriers > 4 || hydrogenAir > 4;
}
