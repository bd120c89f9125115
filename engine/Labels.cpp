// The engine's labelling of its list for the table, through the catalogue's rules.
#include "catalogue/Catalogue.h"
#include "engine/StackEngine.h"

void CStackEngine::LabelPositions()
{
    LabelModules(m_modules, true);
}

void CStackEngine::LabelPositionsAfterPlugAndPlay()
{
    LabelModules(m_modules, NeedsWideGasIndex());
}

void CStackEngine::LabelForTable()
{
    if (m_nState == STATE_PNP_DONE)
        LabelPositionsAfterPlugAndPlay();
    else
        LabelPositions();
}

bool CStackEngine::NeedsWideGasIndex() const
{
    return ::NeedsWideGasIndex(m_modules);
}
