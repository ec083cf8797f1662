// The player: the keys a person watching expects, above the machine.  It
// asks the machine (its clock, its picture, its key buffer, the note the
// frontends show) and is asked by nobody below it: it sees keys as the
// machine's resident key handler and the program's waits as its wait turn.
//
// With the keys on (a host's choice; off, a program that only tests for a
// key keeps that rule): q, Q and Esc (closing the window is Esc) and Ctrl+C
// as a key ask to quit; space or p pause the clock (no interrupt, no
// retrace, Now() stands) and resume it; . steps: the clock runs until the
// program has put up its next picture and is held at its next wait (Right
// does the same while paused, and is an ordinary key while playing); ? or h
// show the keys for a few seconds; f toggles a window's full screen; [ and ]
// make the speed 0.9 and 1.1 times what it is, { and } half and twice, and
// Backspace the file's own again (the real clock's rate: the pictures stay
// those of every speed); s writes the picture on screen, exactly (indexed,
// its own size, its palette as shown), into the current directory and says
// where in the note.  These
// keys never reach the buffer; every other key does, as before.  They act
// whenever the program idles or tests for a key.
//
// A quit never ends the process: on a thread inside a vpc::QuitUnwinds it
// throws vpc::QuitAsked out of that idle or key test, to be caught where the
// QuitUnwinds stands; elsewhere it becomes a key in the buffer, Esc (Ctrl+C:
// 2E03h; the file keys: Enter, <), and a pause ends.
#pragma once

#include <string>

namespace player {

void SetKeys(bool on);
bool Keys();
// With the keys on, the keys of a host that plays several files: > and
// Enter quit with kNextFile, < with kPreviousFile (vpc::QuitAsked's
// signal).  Off, they are keys like any other.
void SetFileKeys(bool on);
constexpr int kNextFile = 0x200, kPreviousFile = 0x300;
bool Paused();
// The speed as a factor of the file's own (the keys' and a host's): false,
// and nothing changed, outside vpc::kMinClockRate..kMaxClockRate.
bool SetSpeed(double factor);
double Speed();
// The file played, for the names of screenshots (s): NAME-NUMBER.png with
// the file's name without directory and extension.
void SetName(const std::string& file);
// What the keys have to tell, for a title or a status line: "paused" (also
// after a step), the keys for a few seconds after ? or h, else "".  The
// machine's picture note says the same.
std::string Note();

}  // namespace player
