// The module catalogue: what a module's address and modification number mean as text.
//
// It reads the plain ModuleEntry of the protocol floor. The engine labels its list through
// LabelModules and NeedsWideGasIndex (engine/Labels.cpp) and plans through the gas-controller
// classes; the catalogue knows nothing of the engine.
// Every text is loaded from the string table at each use; the catalogue keeps no text and caches
// nothing.
#pragma once

#include "protocol/ModuleEntry.h"

#include <cstdint>
#include <string>
#include <vector>

// The module's name for the "Модуль" column: the type's name, or a unified gas controller's by its
// function, with the position index (the gas slot for a unified gas controller) counted from 1.
std::wstring ModuleName(const ModuleEntry& e);
// The same name without the position index: the module's kind ("ИМТ", "ГН"), as a census counts it.
std::wstring ModuleKindName(const ModuleEntry& e);
// Every kind name the catalogue knows, unknown modules' name included.
std::vector<std::wstring> ModuleKindNames();

// Gas controllers (type codes 16 and 17) by their modification number (catalogue/GasClass.cpp).
bool IsUnifiedGasController(const ModuleEntry& e);
bool IsCarrierGasController(const ModuleEntry& e);
bool IsHydrogenAirController(const ModuleEntry& e);
bool IsGasIndicator(const ModuleEntry& e);

// Writes every entry's position label (m_strNow) in list order: detectors numbered 1, 2, ... in
// their order, the other kinds by their address. With `wideGasIndex` a unified gas controller counts
// its gas index over the whole gas slot (address & 7), otherwise over the position index (address & 3).
void LabelModules(std::vector<ModuleEntry>& modules, bool wideGasIndex);

// Whether the list's gas controllers need the wide index: a gas indicator, or more than four
// carrier-gas or hydrogen-air controllers.
bool NeedsWideGasIndex(const std::vector<ModuleEntry>& modules);

// The comment that decodes a modification number, for the "Комментарий" column. The type code is
// that of the module's current address (0..31); the modification number is taken unsigned. Type
// codes without a rule give the empty text.
std::wstring ModificationComment(uint32_t typeCode, uint32_t modification);
