// The module catalogue: what a module's address and modification number mean as text.
//
// The members it defines are declared with their classes: ModuleEntry::ModuleName (the name for
// the "Модуль" column), CStackEngine::LabelPositions and CStackEngine::LabelPositionsAfterPlugAndPlay
// (the position label written into every entry's m_strNow), the gas-controller predicates and
// CStackEngine::NeedsWideGasIndex. Every text is loaded from the string table at each use; the
// catalogue keeps no text and caches nothing.
#pragma once

#include <cstdint>
#include <string>

// The comment that decodes a modification number, for the "Комментарий" column. The type code is
// that of the module's current address (0..31); the modification number is taken unsigned. Type
// codes without a rule give the empty text.
std::wstring ModificationComment(uint32_t typeCode, uint32_t modification);
