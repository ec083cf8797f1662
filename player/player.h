// The player: the keys a person watching expects, above the machine.  It
// asks the machine (its clock, its picture, its key buffer, the note the
// frontends show) and is asked by nobody below it: it sees keys as the
// machine's resident key handler and the program's waits as its wait turn.
//
// With the keys on (a host's choice; off, a program that only tests for a
// key keeps that rule): q, Q and Esc (closing the window is Esc) and Ctrl+C
// as a key ask to quit; space or p pause the clock (no interrupt, no
// retrace, Now() stands) and resume it; ? or h show the keys for a few
// seconds; f toggles a window's full screen; [ and ] make the speed 0.9 and
// 1.1 times what it is, { and } half and twice, and Backspace the file's
// own again (the real clock's rate: the pictures stay those of every
// speed); s writes the picture on screen, exactly (indexed, its own size,
// its palette as shown), into the current directory and says where in the
// note, and S the same as shown in the 4:3 box at whole factors.
//
// The moves in the pass: Right and Left go 1 s on and back, Up and Down 5 s,
// within the pass (past its ends, its first or its last picture), Home to
// its first picture; . and Shift+Right step on to the next picture, , and
// Shift+Left back to the one before, and both hold there (paused); l marks
// a loop's start, then its end (the loop plays from there on), then ends
// it.  The pass is the program's: it tests for a key once at the end of
// each, and each shows what the first showed at the same moments.  The
// player learns the first pass as it plays (where each picture starts);
// until it is over its length is not known, and a step on before then runs
// the clock to the program's next picture.  Every move is the machine's run
// ahead (vpc::RunAhead) to that moment of the pass, or of the next one when
// it lies behind, so the picture there is exactly the one the pass shows
// then on the simulated clock, and playback goes on from there at the
// file's pace (a move while paused stays paused).
//
// These keys never reach the buffer; every other key does, as before.  They
// act whenever the program idles or tests for a key.
//
// A quit never ends the process: on a thread inside a vpc::QuitUnwinds it
// throws vpc::QuitAsked out of that idle or key test, to be caught where the
// QuitUnwinds stands; elsewhere it becomes a key in the buffer, Esc (Ctrl+C:
// 2E03h; the file keys: Enter, <), and a pause ends.
#pragma once

#include <cstddef>
#include <cstdint>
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
// A move a key asked for (a seek, a step, the loop's turn back) is not over
// yet: asked, or on its way.
bool Moving();
// The speed as a factor of the file's own (the keys' and a host's): false,
// and nothing changed, outside vpc::kMinClockRate..kMaxClockRate.
bool SetSpeed(double factor);
double Speed();
// The file played, for the names of screenshots (s, S): NAME-NUMBER.png with
// the file's name without directory and extension.
void SetName(const std::string& file);

// Where we are, for whoever shows it (a window drawing it on the picture):
struct NoteState {
  bool started = false;    // a picture of the pass is up
  size_t number = 0;       // the picture's number in the pass, from 1
  size_t count = 0;        // the pass's pictures; 0 while the first pass plays
  uint64_t at_ms = 0;      // the moment of the pass (machine time)
  uint64_t length_ms = 0;  // the pass's length; 0 while not known
  double speed = 1;        // of the file's own
  int loop = 0;            // 0 none, 1 its start marked, 2 on
  uint64_t loop_a_ms = 0, loop_b_ms = 0;
  bool paused = false;
  bool help = false;  // the key help is up
  std::string said;   // what a screenshot said, for a few seconds
};
NoteState State();
// The note, one line: "picture 12 of 80; 1.20 s of 5.60 s; speed 1.10x;
// loop 1.00 s to 2.00 s; paused" (each part only when it has something to
// say).  It shows for 2 s after any player key, and while paused, while the
// help is up and while a screenshot's words are; "" otherwise.  The
// machine's picture note says the same (the terminal's last line).
std::string Note();
// The same in short, for a window's title: "12/80 1.2/5.6s 1.10x loop paused".
std::string TitleNote();
// The keys, one line each: the keys, a tab, what they do (the keys table).
std::string KeyHelp();

}  // namespace player
