// The console layer: the text screen and the keyboard, as a program's
// console unit offers them.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

constexpr uint8_t BW40 = 0, CO40 = 1, BW80 = 2, CO80 = 3, Mono = 7;

// Console start: a display in a non-text mode (not 0..3, not 7) is switched
// to 80x25 colour text; the mode after that is recorded in LastMode.
void CrtInit();
extern uint8_t LastMode;

void ClrScr();  // clears the screen, cursor top left
// Lines end in CR LF.  Writes go to standard output and to the machine's text
// screen; the clear-screen escape goes to standard output only when it is a
// terminal.  A failed write is fatal run-time error 101.
void Write(const std::string& text);
void WriteLn(const std::string& text);
void WriteLn(int32_t number);  // plain decimal
void TextMode(uint8_t mode);   // sets a text mode, which clears the screen

bool KeyPressed();  // does not take the key
uint16_t ReadKey();

}  // namespace rtl
