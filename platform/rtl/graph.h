// The graphics kernel: just what switching into a driver's mode needs.
// Drivers are data images (a name, a mode list and the register writes of
// each mode's set-up) registered from memory or looked for as files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtl {

constexpr int16_t Detect = 0;
constexpr int16_t grOk = 0;
constexpr int16_t grNoInitGraph = -1;
constexpr int16_t grNotDetected = -2;
constexpr int16_t grFileNotFound = -3;
constexpr int16_t grInvalidDriver = -4;
constexpr int16_t grNoLoadMem = -5;
constexpr int16_t grInvalidMode = -10;
constexpr int16_t grError = -11;

using AutoDetectFunc = int16_t (*)();

// The kernel's defaults; touches no hardware.
void GraphInit();
// Returns the driver number (>= 1) or grError when the table is full.
int16_t InstallUserDriver(const char* name, AutoDetectFunc detect);
// Registers a driver image held in memory; returns its driver number, or
// grInvalidDriver for a malformed image.
int16_t RegisterBGIdriver(const void* image);
// With driver == Detect asks every user driver's auto-detect function; the
// first result of 0 or more selects that driver in that mode.  The driver is
// taken from its registered image, else from the file NAME.BGI under `path`.
void InitGraph(int16_t& driver, int16_t& mode, const char* path);
int16_t GraphResult();  // the last status, cleared by asking

// Our tweak driver's image: "TWK256", mode 0 "VGA Tweaked 320x400x256".
extern const uint8_t TWEAK[];
extern const size_t TWEAK_size;

}  // namespace rtl
