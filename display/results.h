// The system's result codes, one byte each (0 is success).  A leaf header:
// the engine returns every code, and the display returns two of them when it
// sets up its pages, so the codes live here, at the lower of the two layers,
// and the display includes nothing of the engine.
#pragma once

#include <cstdint>

namespace Brenmoor {

constexpr uint8_t fe_NotAFlic = 1;
constexpr uint8_t fe_FlicReadError = 2;
constexpr uint8_t fe_WrongResolution = 3;
constexpr uint8_t fe_InvalidType = 4;
constexpr uint8_t fe_FileNotFound = 5;
constexpr uint8_t fe_NotEnoughMemory = 6;
constexpr uint8_t fe_InvalidInPut = 7;
constexpr uint8_t fe_GeneralError = 8;

}  // namespace Brenmoor
