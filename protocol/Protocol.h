// The instrument's fixed addresses, its registers and the central unit's stack size: what the host
// and the simulated instrument both speak.
#pragma once

#include <cstdint>

// Fixed bus addresses.
constexpr uint32_t CPU_ADDR = 0x7C; // central unit: stack table and REG_SERIAL
constexpr uint32_t PNP_ADDR = 0x28; // requests that name their module by serial number or identity

// Registers (bits 0..13 of the register word).
constexpr uint32_t REG_PNP_START = 0x3FE0;
constexpr uint32_t REG_PNP_POLL = 0x3FE1;
constexpr uint32_t REG_PNP_STOP = 0x3FE2;
constexpr uint32_t REG_IDENTITY = 0x3FE3;
constexpr uint32_t REG_PNP_MODIFICATION = 0x3FE4;
constexpr uint32_t REG_PNP_BOARD_SERIAL = 0x3FE5;
constexpr uint32_t REG_PNP_ASSEMBLY_SERIAL = 0x3FE6;
constexpr uint32_t REG_MODIFICATION = 0x3FFC;
constexpr uint32_t REG_FIRMWARE = 0x3FFD;
constexpr uint32_t REG_SERIAL = 0x3FFF;
constexpr uint32_t REG_STACK = 0xB0; // + slot 0..STACK_SLOTS-1

// Register word flags.
constexpr uint32_t REG_NUMBER_MASK = 0x3FFF;
constexpr uint32_t REG_FLAG_NO_VALUE = 0x4000; // in replies: answered without a value
constexpr uint32_t REG_FLAG_WRITE = 0x8000;    // in requests: a write

// Slots of the central unit's stack table.
constexpr int STACK_SLOTS = 16;
