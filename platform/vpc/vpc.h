// The virtual PC: one machine per process, shared by every module that links
// libvpc.so (a host program and the libraries it loads see the same machine).
//
// The system's code talks to it the way a DOS program talks to a PC: I/O
// ports, interrupt vectors, BIOS services and video memory at A000h.  The few
// calls beyond that (clock mode, display choice, logs, scripted keys) are the
// machine's own controls, used by hosts, frontends and tests.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#define VPC_API __attribute__((visibility("default")))

namespace vpc {

// ---------------------------------------------------------------- clocks
// Machine time is counted in PIT input clocks since power-on.
constexpr uint32_t kPitHz = 1193181;
// The VGA's vertical retrace, 70 times a second of machine time.
constexpr uint32_t kRetraceHz = 70;

enum class ClockMode : uint8_t {
  Real,       // a tick thread delivers IRQ 0 on absolute deadlines
  Simulated,  // time moves only when the program idles; fully deterministic
};

VPC_API void SetClockMode(ClockMode mode);
VPC_API ClockMode GetClockMode();
VPC_API uint64_t Now();  // PIT input clocks since power-on
// When the last IRQ 0 came (the PIT's period began): a program acts at its
// interrupts, so on either clock what it did since happened "then".
VPC_API uint64_t LastIrq0();

// The idle primitive of busy-wait loops.  Real time: sleeps until the next
// interrupt has been handled.  Simulated time: advances the clock to the end of
// the current PIT period and delivers that IRQ 0 (and any retrace that falls
// in between) on the caller's thread.
VPC_API void Idle();

// Idle until the interrupt path has brought `count` to `target` or more, the
// way a processor waits on a monitored address: in real time the caller
// sleeps through the interrupts in between (one wake-up per wait, not one per
// tick); in simulated time it takes one Idle step after another, each with
// what an Idle does first, until the count is there or a tenth of a second
// of machine time has gone by.  It may return early (after at most 50 ms,
// or when nothing could be watched), so callers test and loop.
// One watcher at a time: the program's thread.
// Idle and IdleUntil are where the machine sees the program wait; the
// picture stream takes its pictures there.
VPC_API void IdleUntil(const std::atomic<int32_t>& count, int32_t target);

// The host's turn at every wait and key test of the program, on its thread,
// before it waits: `often` when it comes at a simulated wait's ticks
// (thousands a real millisecond: a few loads then, please), `key_test` at
// a key test (KeyPressed, ReadKey) rather than a wait.  It may throw, to
// unwind out of the wait.  nullptr: none.
using WaitTap = void (*)(bool often, bool key_test);
VPC_API void SetWaitTap(WaitTap tap);
// The clock held (a pause): Now() stands, no interrupt and no retrace come,
// and every wait of the program holds too, the turns above going on, until
// the clock is let go; real time then carries on from where it stood.
VPC_API void HoldClock(bool hold);
VPC_API bool ClockHeld();
// A run ahead (a player's seek): from now until machine time `until` the
// clock runs as fast as the program does, as the simulated clock runs (the
// same events in the same order, no real time waited for).  At the last
// IRQ 0 at or before it (at once when none comes before it) the run ends:
// the clock is held there with `hold`, goes on at the real clock's pace
// when that is the one it ran on, and `reached` is called with the machine
// time, on the thread of the wait.  The program acts only at interrupts,
// so the picture its next wait shows is the one up at `until`.  Asked again before it ends, the
// new target and call replace the old; until <= Now() just ends it.  On
// the program's thread (a wait tap's turn) or while no program runs.
VPC_API void RunAhead(uint64_t until, bool hold, void (*reached)(uint64_t now));
// Whether a run ahead is on: the pictures the stream shows meanwhile are
// passed over, and a live display may leave them undrawn.
VPC_API bool RunningAhead();
// The real clock's speed: machine time per real time (a player's speed),
// 1 at power-on; machine time goes on from where it stands.  The simulated
// clock has no real time, and the pictures are those of every speed.  A
// rate outside kMinClockRate..kMaxClockRate is not taken.
constexpr double kMinClockRate = 1.0 / 64, kMaxClockRate = 64;
VPC_API void SetClockRate(double rate);
VPC_API double ClockRate();

// Simulated time only: advance the clock by `clocks`, delivering every IRQ 0
// and retrace that falls in between, in order.
VPC_API void Advance(uint64_t clocks);

// ---------------------------------------------------------------- I/O ports
// Byte and word outs dispatched to the device that owns the port.  A word out
// writes the low byte to `port` and the high byte to `port + 1`, as an
// index/data pair on the VGA.
VPC_API void Out8(uint16_t port, uint8_t value);
VPC_API void Out16(uint16_t port, uint16_t value);
VPC_API uint8_t In8(uint16_t port);

// ---------------------------------------------------------------- interrupts
// A handler is a plain function.  Vector 8 holds the BIOS timer handler at
// power-on, which counts the BIOS time of day and sends its own EOI.
using IntHandler = void (*)();
VPC_API IntHandler GetIntVec(uint8_t vector);                // int 21h, 35h
VPC_API void SetIntVec(uint8_t vector, IntHandler handler);  // int 21h, 25h
// Calls a saved handler as the processor calls it on an interrupt.
VPC_API void CallInterrupt(IntHandler handler);
// The BIOS time-of-day count (the dword at 0040:006C).
VPC_API uint32_t BiosTicks();

// ---------------------------------------------------------------- keyboard
VPC_API bool KeyPressed();           // int 16h, 01h: is a key waiting? does not take it
VPC_API uint16_t ReadKey();          // int 16h, 00h: takes a key, idling until one comes
VPC_API void PushKey(uint16_t key);  // frontends and tests put keys in the buffer
// Tests: a key arrives in the buffer when KeyPressed has been asked `polls`
// times (the call that makes the count reach `polls` already sees it), or
// when the simulated clock reaches `clock`.
VPC_API void ScriptKeyAfterPolls(uint32_t polls, uint16_t key);
VPC_API void ScriptKeyAt(uint64_t clock, uint16_t key);
VPC_API uint32_t KeyPolls();  // how often KeyPressed has been asked
// The scripted keys not yet released go (a playback that ended before its
// last pass leaves its key behind).
VPC_API void DropKeyScripts();

// int 16h, 05h: a key into the buffer as if typed, offered to no key
// handler.  False when the buffer is full.
VPC_API bool StoreKey(uint16_t key);
// A resident key handler, the host's (a player's keys): every key a frontend
// pushes or standard input brings is offered to it first, on the thread it
// came on; true takes it (it never reaches the buffer, and the program's
// thread looks again at its wait).  With one set, standard input is read as
// keys arrive, whenever the program idles or tests for a key, not only
// looked at.  Scripted keys go straight to the buffer.  nullptr: none.
using KeyTap = bool (*)(uint16_t key);
VPC_API void SetKeyTap(KeyTap tap);
// Whether standard input can bring keys: a terminal whose foreground is this
// process's group, or a pipe; not /dev/null, nor a terminal in the background.
VPC_API bool StdinKeys();

// ---------------------------------------------------------------- stops
// A playback ended from above the program (a player's quit, a host's stop,
// a lost window), never the process: on the program's thread inside a
// QuitUnwinds, an idle or key test throws QuitAsked, to be caught where the
// QuitUnwinds stands.
struct VPC_API QuitAsked {
  // 0: q, Esc, the window closed; SIGINT: Ctrl+C as a key, a host's stop;
  // kLostDisplay: the window was lost (its display server ended, its module
  // failed), which ends a playback whose host takes keys (a key handler set);
  // kFileDropped: a file was dropped on the window (FileDropped), likewise.
  int signal;
  static constexpr int kLostDisplay = 0x100;
  static constexpr int kFileDropped = 0x101;
};
class VPC_API QuitUnwinds {
 public:
  QuitUnwinds();
  ~QuitUnwinds();
  QuitUnwinds(const QuitUnwinds&) = delete;
  QuitUnwinds& operator=(const QuitUnwinds&) = delete;
  // Whether the calling thread stands inside one.
  static bool Here();
};
// A stop from outside the program (a host's Ctrl+C on another thread): the
// playback whose token is `token` (SetPlaybackToken, nonzero) ends at its
// next idle or key test with QuitAsked{SIGINT} (on the thread inside a
// QuitUnwinds), whether a player's keys are on or not.  A stop for a token no longer playing is dropped.  Any
// thread; only stores.
VPC_API void AskStop(uint64_t token);
// A file dropped on the window (a frontend's), for the host to play next:
// kept until taken, and the playback of a host that takes keys (a key
// handler set) ends at its next idle or key test with QuitAsked
// {kFileDropped}.  Any thread.
VPC_API void FileDropped(const std::string& path);
// The file dropped last and not taken yet, "" when none; it is forgotten.
VPC_API std::string TakeDroppedFile();
VPC_API void SetPlaybackToken(uint64_t token);  // 0: none plays

// ---------------------------------------------------------------- memory
// The memory the DOS extender hands out: a capacity fixed at power-on (the
// setting, or what the process can really have if that is less), blocks of
// at most 65520 bytes.  Largest block and total free are the run time's
// MaxAvail and MemAvail.  MemMaxAvail makes sure of its answer: it gets that
// block from the system and keeps it for the next MemAlloc; when the system
// refuses, the heap shrinks to what the system still gives.
constexpr size_t kMaxBlock = 65520;
constexpr size_t kDefaultMemory = size_t(256) << 20;
// nullptr when it cannot be met.  `slack` more bytes follow the block,
// outside the count: room for reads that run a little past what a block holds.
VPC_API void* MemAlloc(size_t size, size_t slack = 0);
VPC_API void MemFree(void* block, size_t size);
VPC_API size_t MemMaxAvail();
VPC_API size_t MemAvail();
// Tests and hosts: make the free total exactly `bytes` (capacity = in use +
// bytes).
VPC_API void SetMemoryFree(size_t bytes);

// ---------------------------------------------------------------- video
// Video BIOS, int 10h.
VPC_API void BiosSetMode(uint8_t mode);  // 00h: 03h, 07h (text), 13h (320x200x256)
VPC_API uint8_t BiosGetMode();           // 0Fh
VPC_API void BiosSetDacBlock(uint8_t first, uint16_t count, const uint8_t* rgb);  // 1012h
// The segment value of video memory at A000h, as a program's selector.
constexpr uint16_t kSegA000 = 0xA000;
// CPU writes into video memory at A000:offset, through the sequencer's map
// mask and memory mode (chain-4 in mode 13h).  Byte k goes to offset + k and
// comes from src[k * src_stride].
VPC_API void VideoWrite(uint32_t offset, const uint8_t* src, size_t count, size_t src_stride = 1);
VPC_API void VideoFill(uint32_t offset, uint8_t value, size_t count);
// A run of writes to the card made as one, such as a page copy: between
// VideoHold and VideoRelease the calling thread holds the card, so its port
// writes, stores and reads of it take no lock each, and nobody else reaches
// the card meanwhile (a frontend's scan-out waits for the release).  Holds
// nest.  Inside a hold a store may be made at any time up to the release:
// the bytes it reads from stay as they are until then.  The page copy takes
// a shorter way to the card while it holds it (private/held_card.h).
VPC_API void VideoHold();
VPC_API void VideoRelease();

// A line for whoever watches (a player's state): the terminal shows it on
// its last line, a window on the picture; "" shows none.  `brief` is the
// same in short, for a window's title (none: the note).
VPC_API void SetPictureNote(const std::string& note, const std::string& brief = "");
VPC_API std::string PictureNote();
VPC_API std::string PictureBrief();  // the brief, else the note
// A player's key help, for a window to draw on its picture while it is not
// "": a line a key, "KEYS\tWHAT DO".
VPC_API void SetPictureHelp(const std::string& help);
VPC_API std::string PictureHelp();
// A window shown goes to full screen, or back; nothing without one.
VPC_API void ToggleFullscreen();
// How often that was asked since power-on: the window toggles once for each
// ask it has not seen.
VPC_API uint32_t FullscreenAsks();

// Inspection, for tests (the frontends take the stream's pictures).
VPC_API uint8_t PlaneByte(unsigned plane, uint32_t offset);
VPC_API void DacRead(uint8_t out[768]);  // 256 x (r, g, b), 6-bit
struct Picture {
  int width = 0, height = 0;  // the picture's size; 0x0 in a text mode
  std::vector<uint8_t> rgb;   // width * height * 3, 8-bit components
  // The shape of one pixel, width to height (StreamPicture's).
  int pixel_x = 1, pixel_y = 1;
};
// Scan-out of what the display shows now, by the VGA registers.  Each 6-bit
// component v becomes (v << 2) | (v >> 4).  Safe from any thread.
VPC_API void ScanOut(Picture& out);
VPC_API uint64_t Retraces();  // retraces since power-on
// Changes whenever what ScanOut shows may have changed (video memory, the
// DAC, a register): the VGA feeds the picture stream at a wait only when it
// has.
VPC_API uint64_t PictureVersion();

// ---------------------------------------------------------------- picture stream
// The one way pictures leave the machine: what the display shows, as a
// sequence of pictures, each with how long it stayed.  At every wait of the
// program (Idle, IdleUntil) the machine's VGA feeds the stream its scan-out,
// when it may have changed.  When some pixel's colour differs from the
// picture shown now (or the picture's size does), that picture leaves (it
// stayed from the wait it was first seen at until this one) and the new one
// is shown.  A palette entry no pixel uses
// and indices that give the same colours make no new picture.  A text mode,
// a change of display (SetDisplay) and EndPictureStream end the stream: the
// picture up leaves with the time it has stayed, and the next wait in a
// graphics mode shows a new one.  On the simulated clock the stream is the
// same every run.  Frontends (capture, window, terminal) and the host's
// handlers are its consumers, each woken by the stream; nobody listening,
// the VGA feeds nothing.
struct StreamPicture {
  int width = 0, height = 0;         // the VGA's 320x200 or 320x400, or a fed picture's any size
  const uint8_t* pixels = nullptr;   // width * height palette indices, row after row
  const uint8_t* palette = nullptr;  // 256 x (r, g, b), 8-bit: each 6-bit v is (v << 2) | (v >> 4)
  uint64_t index = 0;                // 0, 1, 2, ... since power-on
  uint64_t shown_clock = 0;          // Now() at the wait it was first seen at
  uint64_t clocks = 0;               // PIT clocks it stayed; 0 when it is shown
  // The shape of one pixel, width to height: the VGA's two modes fill the
  // monitor's 4:3 box (5:6 at 200 lines, 5:3 at 400); a fed picture says.
  int pixel_x = 1, pixel_y = 1;
};
// Called on the thread of the wait (the program's) or of the end, in order,
// the picture's pointers valid only during the call.  `shown` as a picture
// comes on screen (live displays), `left` as it leaves (recorders).  A
// handler may call into the machine; a stream end it causes then (a text
// mode) is seen at the next wait.  nullptr turns one off.  May be set before
// the machine is powered on.
using PictureHandler = void (*)(const StreamPicture& picture, void* user);
VPC_API void SetPictureHandlers(PictureHandler shown, PictureHandler left, void* user);
// The picture up leaves now (a host's playback is over).
VPC_API void EndPictureStream();
// A producer of pictures of its own, beside the VGA (the library's player of
// the files the system refuses): from FeedPictures(true) on, the stream takes
// its pictures from PutPicture rather than from the scan-out, and the
// window or terminal opens as at a graphics mode; FeedPictures(false) ends
// the picture up and gives the stream back to the VGA.  PutPicture is a
// look with that picture on screen now (the same comparison and the same
// times, Now() as it is shown), on the program's thread.
struct FedPicture {
  int width = 0, height = 0;
  const uint8_t* pixels = nullptr;   // width * height palette indices
  const uint8_t* palette = nullptr;  // 256 x (r, g, b), 8-bit
  int pixel_x = 1, pixel_y = 1;
};
VPC_API void FeedPictures(bool on);
VPC_API void PutPicture(const FedPicture& picture);
// The stream's picture on screen now, for a frontend drawing on a thread of
// its own (the window): 8-bit RGB, 0x0 in a text mode or before anything
// was shown.  `serial` is the caller's, 0 at first: false, and `out` left
// alone, while the picture is still the one the call that set it returned.
// Safe from any thread.
VPC_API bool ShownPicture(Picture& out, uint64_t& serial);
// How many pictures the stream has shown since power-on: the index the next
// one takes.
VPC_API uint64_t PicturesShown();
// When the picture up now was shown (its shown_clock); 0 with none up.
VPC_API uint64_t PictureShownAt();
// The stream's picture on screen now as a PNG, exactly as a capture writes
// one (8-bit indexed, the picture's size, its palette as shown), in a new
// file: never over one there, never through a link.  `name` gives the path
// for the picture's index in the stream and a try (1, 2, ...: the next try
// when that path is there, up to 99).  0 with the path written in `path`,
// or the errno of what failed (ENOENT: nothing is shown).  `factors`, when
// given, says how many times across and down each pixel is written (1 to
// 16 each) for the picture's size and pixel shape.  Native builds only (the
// web build has no PNG writer).  Safe from any thread.
using PictureName = std::string (*)(uint64_t index, int attempt, void* user);
using PictureFactors = void (*)(int width, int height, int pixel_x, int pixel_y, int& x, int& y);
VPC_API int SaveShownPicture(PictureName name, void* user, std::string& path,
                             PictureFactors factors = nullptr);
// Milliseconds of machine time at `clock`, rounded to the nearest: a
// picture's milliseconds are Ms(shown_clock + clocks) - Ms(shown_clock), so
// that the sum over the stream is the stream's machine time, never drifting.
constexpr uint64_t Ms(uint64_t clock) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(clock) * 1000 + kPitHz / 2) / kPitHz);
}

// ---------------------------------------------------------------- text screen
// The 80x25 text screen the console writes to, kept for tests.
constexpr int kTextCols = 80, kTextRows = 25;
VPC_API void TextClear();                         // clears, cursor to the top left
VPC_API void TextWrite(const char* s, size_t n);  // CR, LF, scrolling
VPC_API std::string TextRow(int row);             // without trailing blanks

// ---------------------------------------------------------------- frontends
enum class Display : uint8_t {
  Auto,      // window when a display server is reachable, else terminal when
             // standard output is a terminal, else none
  None,      // nothing shown; keys from standard input, not consumed
  Window,    // SDL2 window, scaled to 4:3
  Terminal,  // 24-bit colour half blocks in the terminal
  Capture,   // a PNG (8-bit, the picture's palette) of every picture the
             // stream shows
};
// Changes the frontend after power-on.  An empty `capture_dir` for Capture
// means the one the machine was powered on with.  A window or a terminal
// opens when something is first to be shown: at the next graphics mode, or
// at once when one is up; the capture opens at once.
VPC_API void SetDisplay(Display display, const std::string& capture_dir = "");
// The frontend showing the machine; before anything has been shown, the one
// that will be tried.
VPC_API Display GetDisplay();
// A window or a terminal that was wanted and cannot open is known when it is
// chosen (no display server named; standard output no terminal of this
// job's) or else when it is opened (no display server answering, or only
// SDL's offscreen or dummy drivers).  The machine then goes on with nothing
// shown (Auto: with the terminal when standard output is one) and calls the
// handler once, on the thread that chose or set the mode, with what failed
// and why; GetDisplay tells what shows instead.  nullptr: nobody is told.  The machine itself prints
// nothing.  May be set before the machine is powered on.
using DisplayFailedHandler = void (*)(Display failed, const char* why);
VPC_API void SetDisplayFailedHandler(DisplayFailedHandler handler);
// The window's title, "Zindelo" until a host names it; an open window takes
// a new one at once.  May be set before the machine is powered on.
VPC_API void SetWindowTitle(const std::string& title);
VPC_API std::string WindowTitle();
// How the window opens: full screen or not, and its size as `scale` times
// 320x240 (0: the largest whole multiple within four fifths of the screen).
// Read when the window is made (the host's Configure or SetDisplay, else when
// it opens); may be set before power-on.
struct WindowShape {
  bool fullscreen = false;
  int scale = 0;
};
VPC_API void SetWindowShape(const WindowShape& shape);
VPC_API WindowShape GetWindowShape();
// The usable size of the screen a window opens on; false when no display
// server answers (or none is named).  Connects to it when no window has.
VPC_API bool WindowScreen(int& width, int& height);

// ---------------------------------------------------------------- settings
// How the machine is set up at power-on.  Each field has an environment
// variable that the machine reads when nothing else configured it:
enum class KeySource : uint8_t {
  Stdin,  // keys typed on standard input (a terminal goes to raw mode)
  None,   // only keys pushed by frontends, hosts and test scripts
};
constexpr uint64_t kMaxMemory = uint64_t(4) << 30;  // a FLIC file of 65535 largest frames fits
struct Settings {
  Display display = Display::Auto;  // VPC_DISPLAY: auto, none, window, terminal, capture
  std::string capture_dir = ".";    // VPC_CAPTURE_DIR: where Capture writes its PNGs
  // The capture directory is made when missing.  One that already holds
  // numbered captures (000001.png, ...) is refused, so that it never mixes
  // two runs, unless this is set: they are removed before the first picture.
  // No variable: the host's choice.
  bool replace_captures = false;
  ClockMode clock = ClockMode::Real;  // VPC_CLOCK: real, simulated
  // VPC_MEMORY: the heap's capacity in bytes, 0 to kMaxMemory; decimal digits
  // with an optional K, M or G (binary multiples).  Power-on gives the heap
  // less when the process cannot have that much (its address-space and data
  // limits, the memory the system has available).
  uint64_t memory = kDefaultMemory;
  KeySource keys = KeySource::Stdin;  // VPC_KEYS: stdin, none
};
// The defaults above with the VPC_* variables of the environment applied.  A
// value that is not exactly one of the accepted forms (no blanks around it) is
// refused with one line on standard error naming the variable and the value,
// and the default stays.
VPC_API Settings EnvironmentSettings();
// Powers the machine on with `settings` (the environment is not read).  The
// first call into the machine decides: false, and nothing changed, once the
// machine is on, including when an earlier call powered it on from the
// environment.  A host that wants the user's VPC_* variables to count starts
// from EnvironmentSettings().
VPC_API bool Configure(const Settings& settings);
// Configure for a host that comes after the machine is on (a library's start
// powers it on from the environment): as long as no program has written a
// port or set a video mode since, the machine powers on again with
// `settings` (its heap and shutdown hooks stay).  False, and nothing
// changed, after that.
VPC_API bool Reconfigure(const Settings& settings);
// Whether the machine can run a program: false, with the reason in `why`,
// when a thread it needs cannot be started (the real clock's tick thread,
// under a limit of threads or of address space).  Tries again each time.
VPC_API bool MachineReady(std::string& why);
// The settings the machine runs with; `memory` is the capacity power-on gave
// the heap.  Powers the machine on (from the environment) when it is not.
VPC_API Settings CurrentSettings();

// The capture display could not go on: `path` is the picture (or the
// directory) it could not write, `error` the errno.  The capture stops
// (GetDisplay says None from then on) and the hook, when one is set, is
// called once, on the thread that met the failure, with no lock of the
// machine held: a host may end the process from it.  The machine itself
// prints nothing.  May be set before the machine is powered on.
using CaptureFailureHook = void (*)(const char* path, int error);
VPC_API void SetCaptureFailureHook(CaptureFailureHook hook);

// Hooks run once, newest first, when SIGINT or SIGTERM ends the process (each
// module's run time puts its exit chain here), before the terminal is put back
// and the signal's conventional status is returned.
VPC_API void AddShutdownHook(void (*hook)());
VPC_API void RemoveShutdownHook(void (*hook)());

// ---------------------------------------------------------------- tests
// One log of what the programs did to the machine, in order.
enum class Ev : uint8_t {
  Out8,        // a = port, b = value
  Out16,       // a = port, b = value
  SetVec,      // a = vector, p = handler
  VideoWrite,  // a = map mask, b = offset, c = count (also fills)
  DacBlock,    // a = first, b = count
  SetMode,     // a = mode
};
struct Event {
  uint64_t seq;
  uint64_t clock;  // Now() when it happened
  Ev kind;
  uint16_t a;
  uint32_t b;
  uint32_t c;
  uintptr_t p;
};
VPC_API void LogEnable(bool on);       // clears the log
VPC_API std::vector<Event> LogTake();  // returns and clears

// Device state that only tests look at.  EOIs written to port 20h while no
// IRQ was in service, and whether IRQ 0 is in service now:
VPC_API uint32_t PicSpuriousEois();
VPC_API bool PicIrq0InService();
// The PIT's channel 0 divisor, 1..65536 (a programmed 0 means 65536).
VPC_API uint32_t PitDivisor();
// Whether standard input is a key source (tests turn it off and on).
VPC_API void KeyboardUseStdin(bool on);

// Power-on state again, for tests: vectors, PIT, PIC, keyboard, VGA in text
// mode 3, text screen, scripted keys, log.  Memory blocks stay where they are.
VPC_API void Reset();

}  // namespace vpc
