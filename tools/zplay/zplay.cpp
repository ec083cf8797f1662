// zplay: plays a FLIC file through libzindelo.so, in the order every host
// uses the library: INITFLIC, READFRAMES, ZINDELO, back to text mode,
// DONEFLIC.  The library is loaded at run time and bound by name or by its
// ordinal table; everything else a host does (the machine's settings, the
// text mode and the key after playback) goes through its host side,
// zindelo_host.h.
//
// A run is a row of steps over one value (Run): the command line read, the
// input opened, the library bound, the machine configured, the file loaded,
// then told about (--info), exported (--export) or played.  What goes wrong
// inside a library call (a hook, a callback) is held in the run, and the
// step that made the call says it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/flicfile.h"
#include "export/zindelo_export.h"
#include "flic/facts.h"
#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "platform/pictures/window/size.h"
#include "tools/zplay/batch.h"
#include "tools/zplay/input.h"
#include "tools/zplay/options.h"
#include "tools/zplay/progress.h"
#include "tools/zplay/thumbnail.h"

#ifndef ZPLAY_VERSION
#define ZPLAY_VERSION "0"
#endif
#ifndef ZPLAY_LIBDIR
#define ZPLAY_LIBDIR "lib"
#endif

namespace {

using zplay::Quoted;

// Statuses of zplay's own, apart from the library's result codes 1..8 (the
// sysexits values; standard input's own are input.cpp's).
constexpr int kUsageStatus = 64;    // EX_USAGE: a bad command line
constexpr int kUnseenStatus = 69;   // EX_UNAVAILABLE: nothing shown and no key can come
constexpr int kLibraryStatus = 70;  // EX_SOFTWARE: the player library cannot be loaded or bound
constexpr int kMachineStatus = 71;  // EX_OSERR: the machine cannot be set up (a thread, too late)
constexpr int kCaptureStatus = 73;  // EX_CANTCREAT: a capture, an export or the spool could not be written
// A step's answer when the run goes on to the next step.
constexpr int kGoOn = -1;

struct Api {
  uint8_t (*InitFlic)(const uint8_t*) = nullptr;
  uint16_t (*NumberOfFrames)() = nullptr;
  uint8_t (*ReadFrames)(uint16_t, uint16_t) = nullptr;
  uint8_t (*Play)(uint16_t) = nullptr;
  void (*DoneFlic)() = nullptr;
  void (*ErrorStr)(uint8_t, uint8_t*) = nullptr;
  // The host side, by name.
  int (*DefaultSettings)(zindelo_settings*) = nullptr;
  int (*Configure)(const zindelo_settings*) = nullptr;
  unsigned (*Showing)() = nullptr;
  int (*PlayerKeys)(int) = nullptr;
  int (*SpeedFactor)(double) = nullptr;
  int (*SetName)(const char*) = nullptr;
  int (*StopAfterPasses)(uint32_t) = nullptr;
  int (*TextMode)() = nullptr;
  int32_t (*TakeKey)() = nullptr;
  int (*OnCaptureFailure)(void (*)(const char*, int)) = nullptr;
  int (*OnDisplayFailed)(void (*)(int, const char*)) = nullptr;
  int (*SetTitle)(const char*) = nullptr;
  int (*SetWindow)(int, int) = nullptr;
  int (*SetTiming)(int) = nullptr;
  int (*EndedBy)() = nullptr;
  int (*DroppedFile)(char*, size_t) = nullptr;
  const char* (*Failure)() = nullptr;
  int (*PlayFile)(zindelo_playback*, zindelo_playback_result*) = nullptr;
  int (*Interrupt)() = nullptr;
  // The files the system refuses shown anyway (nullptr: a library without).
  int (*ShowAny)(int) = nullptr;
};

// The exporter (libzindelo_export.so, beside the library), bound by name
// for --export.
struct ExportApi {
  int (*Format)(const char*) = nullptr;
  const char* (*Formats)() = nullptr;
  zindelo_exporter* (*Begin)(const char*, int, uint32_t) = nullptr;
  void (*Picture)(const zindelo_picture*, void*) = nullptr;
  int (*Status)(const zindelo_exporter*, zindelo_export_result*) = nullptr;
  int (*End)(zindelo_exporter*, zindelo_export_result*) = nullptr;
  int (*Cancel)(zindelo_exporter*) = nullptr;
  int (*CheckLength)(int, uint16_t, uint32_t, int, zindelo_export_result*) = nullptr;
  int (*Scale)(zindelo_exporter*, int) = nullptr;
  int (*ScaleFactors)(int, int, int, int*, int*) = nullptr;
  int (*Transparent)(zindelo_exporter*, int) = nullptr;
};

const char kUsageKeys[] =
    "usage: zplay [options] FILE...\n"
    "       zplay --thumbnail IN OUT SIZE\n"
    "Plays a FLIC animation (.fli, .flc, 8-bit, any size; FILE - reads standard\n"
    "input) until a key is pressed; several FILEs play one after the other.  A file\n"
    "the system itself refuses (not 320x200 or 320x400, a prefix chunk, frames of\n"
    "magic F5FAh, cut off) is shown anyway, after one line that says why.  Keys:\n"
    "  q, Esc, Ctrl+C     end it at once (as closing the window does)\n"
    "  space, p           pause and resume\n"
    "  Right, Left        1 s on and back, within the pass\n"
    "  Up, Down           5 s on and back, within the pass\n"
    "  Home               the pass's first picture\n"
    "  ., Shift+Right     on to the next picture, then paused\n"
    "  ,, Shift+Left      back to the picture before, then paused\n"
    "  l                  a loop: its start here, then its end, then no loop\n"
    "  f, Alt+Enter       full screen and back (a window)\n"
    "  [, ]               speed 0.9 and 1.1 times what it is\n"
    "  {, }               speed half and twice what it is\n"
    "  Backspace          the file's own speed again\n"
    "  s                  the picture on screen, exact, into ./FILE-NUMBER.png\n"
    "  S                  as shown in the 4:3 box, into ./FILE-NUMBER-4x3.png\n"
    "  ?, h               show these keys for a few seconds\n"
    "  >, Enter           on to the next FILE (after the last: the end)\n"
    "  <                  back to the FILE before (the first: it again)\n"
    "  any other key      ends it after the pass over the frames\n"
    "\n";
// After the options' lines (options.cpp's table).
const char kUsageStatuses[] =
    "\n"
    "Exit status: 0 played (130 after Ctrl+C); 1..8 the library's result code\n"
    "(1 not a FLIC file, 2 read error, 3 wrong resolution, 4 invalid file,\n"
    "5 not found, 6 not enough memory, 7 bad input, 8 fatal error); 64 bad\n"
    "command line; 65 standard input longer than any FLIC file; 66 no standard\n"
    "input to read (closed, or a terminal); 69 the window asked for cannot be\n"
    "shown, or was lost (its display server ended), or nothing can be shown\n"
    "and no key can end playback (give --passes or --frames-to); 70 the player\n"
    "library cannot be loaded; 71 the player's machine cannot be set up (the\n"
    "message says why); 73 a capture or an export could not be written (the\n"
    "message names the file and why), or standard input could not be kept in\n"
    "TMPDIR.\n";

std::string ProgramDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string path(buf.data(), size_t(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Beside the program first (a build tree or an installed prefix), then
// wherever the system's loader looks.
void* LoadLibrary(std::string& errors, const std::string& name = "libzindelo") {
  const std::string soname = name + ".so." + std::to_string(ZINDELO_VERSION_MAJOR);
  std::vector<std::string> tries;
  std::string dir = ProgramDir();
  if (!dir.empty()) {
    for (std::string sub : {std::string("lib"), std::string(ZPLAY_LIBDIR)}) {
      tries.push_back(dir + "/../" + sub + "/" + soname);
      tries.push_back(dir + "/../" + sub + "/" + name + ".so");
    }
  }
  tries.push_back(soname);
  tries.push_back(name + ".so");
  for (const std::string& path : tries) {
    if (path.find('/') != std::string::npos && access(path.c_str(), F_OK) != 0) continue;
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    const char* e = dlerror();
    if (e && errors.empty()) errors = e;
  }
  if (errors.empty()) errors = name + ".so not found";
  return nullptr;
}

template <typename F>
void Bind(F& slot, void* entry) {
  slot = reinterpret_cast<F>(entry);
}

// A function the player looks up by name, and where its address goes.
struct Symbol {
  const char* name;
  void** slot;
};

// Every symbol of `symbols` out of `lib`: the name of the first it lacks, or
// nullptr.
template <size_t N>
const char* BindSymbols(void* lib, const Symbol (&symbols)[N]) {
  for (const Symbol& s : symbols) {
    *s.slot = dlsym(lib, s.name);
    if (!*s.slot) return s.name;
  }
  return nullptr;
}

// Returns the name of the first export that could not be bound, or "".
std::string BindApi(void* lib, bool byOrdinal, Api& api) {
  static const char* const kNames[] = {"INITFLIC", "NUMBEROFFRAMES", "READFRAMES",
                                       "ZINDELO",  "DONEFLIC",       "FLICERRORSTR"};
  void* entries[6] = {};
  if (byOrdinal) {
    auto* table = reinterpret_cast<const zindelo_export*>(dlsym(lib, "ZINDELO_EXPORTS"));
    if (!table) return "ZINDELO_EXPORTS";
    // Ordinals 1..6 in any order of the table; the table ends with ordinal 0.
    for (size_t i = 0; i < 64 && table[i].ordinal != 0; ++i)
      if (table[i].ordinal >= 1 && table[i].ordinal <= 6) entries[table[i].ordinal - 1] = table[i].entry;
  } else {
    for (int k = 0; k < 6; ++k) entries[k] = dlsym(lib, kNames[k]);
  }
  for (int k = 0; k < 6; ++k)
    if (!entries[k]) return byOrdinal ? "ordinal " + std::to_string(k + 1) : kNames[k];
  Bind(api.InitFlic, entries[0]);
  Bind(api.NumberOfFrames, entries[1]);
  Bind(api.ReadFrames, entries[2]);
  Bind(api.Play, entries[3]);
  Bind(api.DoneFlic, entries[4]);
  Bind(api.ErrorStr, entries[5]);
  api.ShowAny = reinterpret_cast<int (*)(int)>(dlsym(lib, "zindelo_show_any"));
  const Symbol host[] = {{"zindelo_default_settings", reinterpret_cast<void**>(&api.DefaultSettings)},
                         {"zindelo_configure", reinterpret_cast<void**>(&api.Configure)},
                         {"zindelo_showing", reinterpret_cast<void**>(&api.Showing)},
                         {"zindelo_player_keys", reinterpret_cast<void**>(&api.PlayerKeys)},
                         {"zindelo_speed_factor", reinterpret_cast<void**>(&api.SpeedFactor)},
                         {"zindelo_set_name", reinterpret_cast<void**>(&api.SetName)},
                         {"zindelo_stop_after_passes", reinterpret_cast<void**>(&api.StopAfterPasses)},
                         {"zindelo_text_mode", reinterpret_cast<void**>(&api.TextMode)},
                         {"zindelo_take_key", reinterpret_cast<void**>(&api.TakeKey)},
                         {"zindelo_on_capture_failure", reinterpret_cast<void**>(&api.OnCaptureFailure)},
                         {"zindelo_on_display_failed", reinterpret_cast<void**>(&api.OnDisplayFailed)},
                         {"zindelo_set_title", reinterpret_cast<void**>(&api.SetTitle)},
                         {"zindelo_set_window", reinterpret_cast<void**>(&api.SetWindow)},
                         {"zindelo_set_timing", reinterpret_cast<void**>(&api.SetTiming)},
                         {"zindelo_ended_by", reinterpret_cast<void**>(&api.EndedBy)},
                         {"zindelo_dropped_file", reinterpret_cast<void**>(&api.DroppedFile)},
                         {"zindelo_play", reinterpret_cast<void**>(&api.PlayFile)},
                         {"zindelo_interrupt", reinterpret_cast<void**>(&api.Interrupt)},
                         {"zindelo_failure", reinterpret_cast<void**>(&api.Failure)}};
  const char* missing = BindSymbols(lib, host);
  return missing ? missing : "";
}

// The exporter beside the library; false with `why` when it is missing.
bool BindExporter(ExportApi& x, std::string& why) {
  void* xlib = LoadLibrary(why, "libzindelo_export");
  if (!xlib) {
    why = "cannot load the exporter library: " + why;
    return false;
  }
  const Symbol entries[] = {{"zindelo_export_format", reinterpret_cast<void**>(&x.Format)},
                            {"zindelo_export_formats", reinterpret_cast<void**>(&x.Formats)},
                            {"zindelo_export_begin", reinterpret_cast<void**>(&x.Begin)},
                            {"zindelo_export_picture", reinterpret_cast<void**>(&x.Picture)},
                            {"zindelo_export_status", reinterpret_cast<void**>(&x.Status)},
                            {"zindelo_export_end", reinterpret_cast<void**>(&x.End)},
                            {"zindelo_export_cancel", reinterpret_cast<void**>(&x.Cancel)},
                            {"zindelo_export_check_length", reinterpret_cast<void**>(&x.CheckLength)},
                            {"zindelo_export_scale", reinterpret_cast<void**>(&x.Scale)},
                            {"zindelo_export_scale_factors", reinterpret_cast<void**>(&x.ScaleFactors)},
                            {"zindelo_export_transparent", reinterpret_cast<void**>(&x.Transparent)}};
  if (const char* missing = BindSymbols(xlib, entries)) {
    why = std::string("the exporter library lacks ") + missing;
    return false;
  }
  return true;
}

// "FILE - zplay" with FILE's last part, as players name their windows.
std::string WindowTitle(const std::string& file) {
  if (file == "-") return "standard input - zplay";
  std::string base = file;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (size_t slash = base.find_last_of('/'); slash != std::string::npos && base.size() > 1)
    base = base.substr(slash + 1);
  return base + " - zplay";
}

std::string ErrorMessage(const Api& api, uint8_t code) {
  uint8_t buf[256] = {};
  api.ErrorStr(code, buf);
  return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]);
}

// A terminal whose foreground is this process's group (not a background job).
bool OwnsTerminal(int fd) { return isatty(fd) && tcgetpgrp(fd) == getpgrp(); }

const char kUnseen[] =
    "zplay: nothing can be shown here and no key can end playback; give --passes N or --frames-to DIR\n";

// What a window or the terminal said before the file had loaded.
struct DisplayFailure {
  int failed;
  std::string why;
};

// A capture DIR refused when the machine is set up.
struct CaptureFailure {
  std::string path;
  int error = 0;
};

// An export under way: the pictures go to the exporter as they leave the
// screen, and on a terminal a bar shows how much of the playback is done.
struct ExportRun {
  const ExportApi* x = nullptr;
  zindelo_exporter* e = nullptr;
  std::string out;
  bool bar = false;
  uint64_t expected = 0, seen = 0;  // machine milliseconds
  int drawn = -1;                   // the percentage on the bar
};

// One run of zplay over one file: what each step found, for the next.
struct Run {
  zplay::Options opt;
  std::string file;   // as given
  std::string shown;  // as messages name it
  zplay::Input input;
  flic::Facts first;     // what the file is, before the library reads it
  bool refused = false;  // the system refuses it, and zplay can show it
  void* lib = nullptr;
  Api api;
  ExportApi xapi;
  ExportRun exporting;
  // Playback runs until a key (no --passes); the window was asked for
  // (--display window or VPC_DISPLAY=window), so playing without it is no
  // answer.
  bool untilKey = false;
  bool windowAsked = false;
  bool showingAnyway = false;  // the files the system refuses are shown
  // A window or terminal that cannot open is known when the machine is set
  // up or when playback sets its first graphics mode.  Until the file has
  // loaded, what the display said is held back: a file that cannot be
  // played is told alone and first.
  std::atomic<bool> fileLoaded{false};
  std::vector<DisplayFailure> heldFailures;  // main thread only, before the file has loaded
  CaptureFailure heldCapture;                // the same
  // A window lost while it showed the playback: zplay ends with 69 once the
  // library's calls are done.
  std::string windowLost;
  // The directories a capture made, innermost first: a run that fails takes
  // away those still empty, so that a refused capture leaves nothing behind.
  std::vector<std::string> madeDirs;
  zplay::ProgressBar bar;
  // --info: what the file holds, and the GIF export of a pass, or its line.
  flic::Facts facts;
  zindelo_exporter* gif = nullptr;
  std::string gifLine;
  // A failure met inside one of the library's calls: zplay's status for it
  // and what to say, for the step that made the call.
  int failed = 0;
  std::string failure;
  // How the playback ended (a ZINDELO_ENDED_*), when it played; -1 else.
  int endedBy = -1;
  // The machine is set up once, for the first file that opens; the files
  // after it play on the same machine.
  bool configured = false;
  // Several files: the library stays loaded from one to the next, and the
  // size of the largest (bytes) sets the machine's memory.
  bool several = false;
  uint64_t largest = 0;

  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (lib) dlclose(lib);
    zplay::CloseInput(input);
  }
};

// The library's failure hooks (zindelo_on_capture_failure,
// zindelo_on_display_failed) take no user pointer: the run they report to
// is reached through this one, set for the run's library calls.  zplay's
// only file-scope mutable value.
Run* hooked = nullptr;

// The next file of several: what the run knew of the one before goes,
// the library and the machine stay.
void StartFile(Run& run, const std::string& file) {
  zplay::CloseInput(run.input);
  run.file = file;
  run.shown.clear();
  run.first = flic::Facts{};
  run.refused = false;
  run.facts = flic::Facts{};
  run.gif = nullptr;
  run.gifLine.clear();
  run.failed = 0;
  run.failure.clear();
  run.endedBy = -1;
  run.exporting.e = nullptr;
  run.exporting.seen = 0;
  run.exporting.drawn = -1;
}

// The library closed before a message that no longer needs it: what it
// holds (a file short of memory took all there was) is given back first.
void CloseLibrary(Run& run) {
  if (run.several) return;
  if (run.lib) dlclose(run.lib);
  run.lib = nullptr;
}

// A failure met inside a library call, held for the step that made the
// call: the first one is told.  `stop`: the playback in progress is asked
// to end at its next wait (a hook that returns a value of its own ends it
// by that).
void Record(Run& run, int status, const std::string& text, bool stop) {
  if (run.failed != 0) return;
  run.failed = status;
  run.failure = text;
  if (stop && run.api.Interrupt) run.api.Interrupt();
}

void RemoveMadeDirs(Run& run) {
  for (const std::string& d : run.madeDirs) {
    if (rmdir(d.c_str()) != 0) break;
  }
  run.madeDirs.clear();
}

// Before a capture starts: which of DIR and the directories above it are
// not there yet (and so will be made by it).
void NoteMissingDirs(Run& run, const std::string& dir) {
  std::string d = dir;
  for (;;) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    struct stat st;
    if (d.empty() || d == "/" || d == "." || d == ".." || lstat(d.c_str(), &st) == 0 || errno != ENOENT)
      return;
    run.madeDirs.push_back(d);
    const size_t slash = d.rfind('/');
    if (slash == std::string::npos) return;
    d.resize(slash);
  }
}

// One line for what the display said, and playback goes on unseen, unless
// the window was asked for or nobody could watch or stop it: then the run
// ends with 69 (false).
bool TellDisplayFailed(Run& run, int failed, const char* why, bool stop) {
  if (failed == ZINDELO_DISPLAY_WINDOW && run.windowAsked) {
    Record(run, kUnseenStatus, std::string("zplay: cannot show a window: ") + why + "\n", stop);
    return false;
  }
  const unsigned showing = run.api.Showing();
  const char* instead =
      showing & ZINDELO_SHOWING_TERMINAL ? "showing it in the terminal" : "nothing is shown";
  if (failed == ZINDELO_DISPLAY_WINDOW)
    std::fprintf(stderr, "zplay: no window can be opened here (%s); %s\n", why, instead);
  else
    std::fprintf(stderr, "zplay: %s; %s\n", why, instead);
  if (run.untilKey &&
      !(showing & (ZINDELO_SHOWING_WINDOW | ZINDELO_SHOWING_TERMINAL | ZINDELO_KEYS_FROM_STDIN))) {
    Record(run, kUnseenStatus, kUnseen, stop);
    return false;
  }
  return true;
}

// A window lost while it showed the playback (its display server ended,
// another program killed it): playback ends at once, and zplay with 69 once
// the library's calls are done.  The library words why so.
constexpr char kLost[] = "the window was lost: ";

void SayDisplayFailed(int failed, const char* why) {
  Run& run = *hooked;
  if (failed == ZINDELO_DISPLAY_WINDOW && why && std::strncmp(why, kLost, sizeof kLost - 1) == 0) {
    run.windowLost = why;
    return;
  }
  if (!run.fileLoaded.load()) {
    run.heldFailures.push_back({failed, why ? why : ""});
    return;
  }
  TellDisplayFailed(run, failed, why ? why : "", true);
}

// Every frame is loaded on a terminal in about 40 steps with a bar, so a long
// file shows that it is getting somewhere (the playback's loading hook).
void Loading(unsigned done, unsigned total, void* user) {
  if (total < 2) return;
  Run& run = *static_cast<Run*>(user);
  char count[32];
  // The count as wide as the total, so that the bar keeps its length.
  std::snprintf(count, sizeof count, " %*u/%u", int(std::to_string(total).size()), done, total);
  zplay::DrawProgress(run.bar, "loading", done, total, count);
}

// The capture display met a failure: the run ends, so that a capture that
// ends with status 0 holds every picture.
void CaptureFailed(Run& run, const char* path, int error, bool stop) {
  Record(run, kCaptureStatus,
         "zplay: " + Quoted(path) + ": " + std::strerror(error) +
             (error == EEXIST  ? " (earlier captures: --overwrite removes them)"
              : error == EBUSY ? " (another capture is writing there)"
                               : "") +
             "\n",
         stop);
}

// A DIR refused when the machine is set up waits, like what a window or the
// terminal said, until the file has loaded: the file's own fault comes
// first.  Later failures end the playback where they are met.
void OnCaptureFailure(const char* path, int error) {
  Run& run = *hooked;
  if (!run.fileLoaded.load()) {
    if (run.heldCapture.error == 0) run.heldCapture = {path ? path : "", error};
    return;
  }
  CaptureFailed(run, path ? path : "", error, true);
}

// The exporter's "OUT: why" with OUT as zplay shows names.
std::string ExportMessage(const ExportRun& run, const zindelo_export_result& r) {
  std::string m = r.message;
  if (m.compare(0, run.out.size() + 2, run.out + ": ") == 0) m = Quoted(run.out) + m.substr(run.out.size());
  return m;
}

// An export that failed ends the playback (nothing of OUT is left), so that
// status 0 means OUT holds every picture.
void ExportPicture(const zindelo_picture* picture, void* user) {
  Run& run = *static_cast<Run*>(user);
  ExportRun& ex = run.exporting;
  if (!ex.e) return;  // failed already
  ex.x->Picture(picture, ex.e);
  zindelo_export_result r;
  if (ex.x->Status(ex.e, &r) != 0) {
    zplay::ClearProgress(run.bar);
    ex.x->End(ex.e, &r);
    ex.e = nullptr;
    Record(run, kCaptureStatus, "zplay: " + ExportMessage(ex, r) + "\n", true);
    return;
  }
  ex.seen += picture->milliseconds;
  if (!ex.bar) return;
  const uint64_t done = ex.seen < ex.expected ? ex.seen : ex.expected;
  const int percent = ex.expected ? int(done * 100 / ex.expected) : 100;
  if (percent == ex.drawn) return;
  ex.drawn = percent;
  char count[16];
  std::snprintf(count, sizeof count, " %3d%%", percent);
  zplay::DrawProgress(run.bar, "exporting", unsigned(percent), 100, count);
}

// About how long the passes take, for the bar: one delay per chunk (per
// frame, timed by frames) and one at the end of each pass.
uint64_t ExpectedMs(const flic::Facts& f, uint16_t speed, uint32_t passes, int timing) {
  return flic::PassMs(f, speed, timing == ZINDELO_TIMING_FRAMES) * passes;
}

// --info's line on a GIF export of one pass: how many frames, and how many
// pictures too short for a GIF are merged into the next.  The pass is played
// in simulated time with nothing shown; one longer than an export may be (an
// hour of machine time, simulated a tick at a time, would take minutes) is
// not.
const std::string kGifKey = "gif export";
const std::string kGifPad(22 - kGifKey.size(), ' ');

// Before the pass: whether it is played, into which export (`e`); else the
// line, maybe none.
bool GifMergesBegin(const ExportApi& x, int fd, uint16_t speed, int timing, zindelo_exporter*& e,
                    std::string& line) {
  if (x.CheckLength(fd, speed, 1, timing, nullptr) != 0) {
    line = kGifKey + kGifPad + "not counted (a pass of over an hour)\n";
    return false;
  }
  e = x.Begin(nullptr, ZINDELO_EXPORT_GIF, 0);
  return e != nullptr;
}

// After the pass (played, `rc` its result).
// --info's line on the exports' size: as the pictures are, and at --scale
// 4:3 (whole factors per axis; every other scale N times that).
std::string ExportSizes(const ExportApi* x, const flic::Facts& f) {
  int sx = 1, sy = 1;
  if (!x || f.width == 0 || f.height == 0 ||
      x->ScaleFactors(ZINDELO_EXPORT_SCALE_4_3, f.width, f.height, &sx, &sy) != 0)
    return "";
  const std::string key = "export size";
  std::string line = key + std::string(22 - key.size(), ' ') + std::to_string(f.width) + "x" +
                     std::to_string(f.height) + "; --scale 4:3: " + std::to_string(f.width * sx) + "x" +
                     std::to_string(f.height * sy);
  if (sx != 1 || sy != 1)
    line += " (each pixel " + std::to_string(sx) + " x " + std::to_string(sy) + "), --scale N: N times that";
  else
    line += " (square pixels: its own shape), --scale N: N times that";
  return line + "\n";
}

std::string GifMergesEnd(const ExportApi& x, zindelo_exporter* e, uint8_t rc) {
  zindelo_export_result r;
  if (x.End(e, &r) != 0 || rc != 0) return "";
  return kGifKey + kGifPad + std::to_string(r.frames) + (r.frames == 1 ? " frame" : " frames") + ", " +
         std::to_string(r.merged_short) + (r.merged_short == 1 ? " picture" : " pictures") +
         " under 2/100 s merged into the next\n";
}

// What zplay reads of a loaded file says that playback will refuse it: a
// height other than the display's 200 and 400 lines (known before anything
// is shown), or a frame that ends the first pass with a result code.
bool FailsInPlayback(const Run& run, const flic::Facts& f) {
  if (run.showingAnyway && !f.load.verdict.why.empty() && flic::Showable(f)) return false;
  return (f.height != 200 && f.height != 400) || f.load.badTypeFrame != 0 || f.load.shortFrame != 0;
}

// The library's message for `code`, or zplay's own explanation of it.
std::string Why(const Api& api, uint8_t code, int fd, bool playing) {
  std::string why = flic::Explain(code, flic::Examine(fd), playing);
  if (!why.empty()) return why;
  why = ErrorMessage(api, code);
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = char(why[0] - 'A' + 'a');
  return why;
}

// What the playback's loaded hook returns, besides 0 (plays): --info has
// loaded the file and there is no pass to play; the run holds a failure.
constexpr int kInfoOnly = 256;
constexpr int kRecorded = 257;

// The loaded hook for --info: what the file holds, read again, and the
// pass a GIF export would take, when the exporter is there.
int InfoLoaded(Run& run, zindelo_playback* p) {
  run.facts = flic::Examine(run.input.fd);
  if (run.facts.changed) {
    // What the look saw is not what was loaded: no report of either.
    Record(run, ZINDELO_READ_ERROR, "zplay: " + run.shown + " changed while it was read\n", false);
    return kRecorded;
  }
  ExportRun& exporting = run.exporting;
  if (!exporting.x ||
      !GifMergesBegin(*exporting.x, run.input.fd, run.opt.speed, run.opt.timing, run.gif, run.gifLine))
    return kInfoOnly;
  p->on_picture = exporting.x->Picture;
  p->user = run.gif;
  return 0;
}

// The loaded hook for --export: OUT begun (only now: a file refused while
// loading leaves nothing).
int ExportLoaded(Run& run) {
  const zplay::Options& opt = run.opt;
  const int fd = run.input.fd;
  ExportRun& exporting = run.exporting;
  const ExportApi& xapi = *exporting.x;
  zindelo_export_result r;
  auto refuse = [&](const std::string& line) {
    Record(run, kCaptureStatus, "zplay: " + line + "\n", false);
    return kRecorded;
  };
  // Refused before it plays: the simulated clock would take minutes.
  if (xapi.CheckLength(fd, opt.speed, opt.passes, opt.timing, &r) != 0)
    return refuse(run.shown + ": not exported: " + r.message);
  // An existing OUT stays unless --overwrite (which replaces that file
  // alone, once the new one is complete).
  struct stat there;
  if (!opt.overwrite && lstat(opt.exportTo.c_str(), &there) == 0 && !S_ISDIR(there.st_mode))
    return refuse(Quoted(opt.exportTo) + ": " + std::strerror(EEXIST) + " (--overwrite replaces it)");
  exporting.e = xapi.Begin(opt.exportTo.c_str(), 0, opt.loop);
  if (!exporting.e || xapi.Status(exporting.e, &r) != 0) {
    if (exporting.e)
      xapi.End(exporting.e, &r);
    else
      std::snprintf(r.message, sizeof r.message, "%s: %s", opt.exportTo.c_str(), std::strerror(ENOMEM));
    exporting.e = nullptr;
    return refuse(ExportMessage(exporting, r));
  }
  if ((opt.exportScale != 0 && xapi.Scale(exporting.e, opt.exportScale) != 0) ||
      (opt.transparent != ZINDELO_EXPORT_TRANSPARENT_NONE &&
       xapi.Transparent(exporting.e, opt.transparent) != 0)) {
    xapi.Cancel(exporting.e);
    exporting.e = nullptr;
    return refuse(Quoted(opt.exportTo) + ": the exporter refuses --scale or --transparent");
  }
  exporting.bar = OwnsTerminal(STDERR_FILENO);
  exporting.expected = ExpectedMs(flic::Examine(fd), opt.speed, opt.passes, opt.timing);
  return 0;
}

// The file has loaded: what the display said, whether anyone can watch,
// and what --info or --export do now.  0 plays; else kInfoOnly or
// kRecorded.
int Loaded(zindelo_playback* p, void* user) {
  Run& run = *static_cast<Run*>(user);
  zplay::ClearProgress(run.bar);
  if (run.opt.info) return InfoLoaded(run, p);
  const unsigned showing = run.api.Showing();
  const bool unseen =
      !(showing & (ZINDELO_SHOWING_WINDOW | ZINDELO_SHOWING_TERMINAL | ZINDELO_KEYS_FROM_STDIN));
  // The look through the file matters only where it changes what is said:
  // an endless playback, or a display's failure told before the file's own.
  const bool lookMatters =
      run.untilKey || run.windowAsked || !run.heldFailures.empty() || run.heldCapture.error != 0;
  if (unseen && lookMatters && FailsInPlayback(run, flic::Examine(run.input.fd))) {
    // Loaded, but playback will refuse it (a height the display does not
    // show, a chunk it does not read): that is what the user hears, not
    // that nothing can be shown.  Bounded by one pass in case it plays.
    run.fileLoaded.store(true);
    run.heldFailures.clear();
    run.heldCapture = CaptureFailure{};
    run.untilKey = false;
    run.windowAsked = false;
    p->passes = 1;
  } else {
    // The file plays: now what the display said, and whether anyone can
    // watch.  Nothing to see and nothing that could end it: an endless
    // playback that nobody can watch or stop is refused.
    run.fileLoaded.store(true);
    if (run.heldCapture.error != 0) {
      CaptureFailed(run, run.heldCapture.path.c_str(), run.heldCapture.error, false);
      return kRecorded;
    }
    for (const DisplayFailure& f : run.heldFailures)
      if (!TellDisplayFailed(run, f.failed, f.why.c_str(), false)) return kRecorded;
    run.heldFailures.clear();
    if (run.untilKey && unseen) {
      Record(run, kUnseenStatus, kUnseen, false);
      return kRecorded;
    }
  }
  return run.opt.exportTo.empty() ? 0 : ExportLoaded(run);
}

// ---- The steps, in the order they run.

// The command line into `opt`: kGoOn, or the status to end with (--help,
// --version, or a command line refused, the line said).
int Parse(int argc, char** argv, zplay::Options& opt) {
  std::string error;
  if (!zplay::ParseOptions(argc, argv, zplay::kZplay, opt, error)) {
    std::fprintf(stderr, "zplay: %s (try 'zplay --help')\n", error.c_str());
    return kUsageStatus;
  }
  if (opt.help) {
    std::fputs(kUsageKeys, stdout);
    std::fputs(zplay::OptionsHelp(zplay::kZplay).c_str(), stdout);
    std::fputs(kUsageStatuses, stdout);
    return 0;
  }
  if (opt.version) {
    std::printf("zplay %s\n", ZPLAY_VERSION);
    return 0;
  }
  return kGoOn;
}

// The file open, and what it is: a file the system refuses that zplay can
// show is played through the library's own path, with one line that says
// so.
int OpenTheInput(Run& run) {
  zplay::Options& opt = run.opt;
  run.shown = Quoted(run.file == "-" ? "standard input" : run.file);
  if (int status = 0; !zplay::OpenInput(run.file, run.input, status)) return status;
  const flic::Facts& first = run.first = flic::Examine(run.input.fd);
  if (!opt.info && first.header &&
      (first.magic == Brenmoor::kFliMagic || first.magic == Brenmoor::kFlcMagic) &&
      !flic::EightBit(first.head)) {
    std::fprintf(stderr,
                 "zplay: %s: a FLC of %u-bit pixels, which zplay does not show (8-bit pictures only)\n",
                 run.shown.c_str(), unsigned(first.head.depth));
    return ZINDELO_INVALID_TYPE;
  }
  run.refused = !first.load.verdict.why.empty() && flic::Showable(first);
  // The machine's memory, when the user sets none: enough for the file's
  // frames (the system loads every one), however long it is; of several,
  // for the largest (the machine is set up once).
  if (!getenv("VPC_MEMORY") && !run.refused && !run.configured) {
    const uint64_t size = std::max<uint64_t>(first.fileSize, run.largest);
    const uint64_t want = std::min<uint64_t>(
        uint64_t(4) << 30, std::max<uint64_t>(uint64_t(256) << 20, size * 5 / 4 + (uint64_t(64) << 20)));
    setenv("VPC_MEMORY", std::to_string(want).c_str(), 1);
  }
  if (opt.info) {
    // Nothing is shown and nothing waits: the library only loads.
    opt.display = ZINDELO_DISPLAY_NONE;
    opt.displaySet = true;
    opt.simulated = true;
    opt.framesTo.clear();
  }
  return kGoOn;
}

// The player library loaded and bound, and the exporter for --export (and
// for --info, which counts what a GIF would merge, and leaves that out
// without it).
int BindLibrary(Run& run) {
  const zplay::Options& opt = run.opt;
  std::string loadError;
  run.lib = LoadLibrary(loadError);
  if (!run.lib) {
    std::fprintf(stderr, "zplay: cannot load the player library: %s\n", loadError.c_str());
    return kLibraryStatus;
  }
  if (std::string missing = BindApi(run.lib, opt.byOrdinal, run.api); !missing.empty()) {
    std::fprintf(stderr, "zplay: the player library lacks %s\n", missing.c_str());
    return kLibraryStatus;
  }
  if (opt.exportTo.empty() && !opt.info) return kGoOn;
  std::string why;
  const bool bound = BindExporter(run.xapi, why);
  if (!bound && !opt.info) {
    std::fprintf(stderr, "zplay: %s\n", why.c_str());
    return kLibraryStatus;
  }
  if (bound && !opt.info && run.xapi.Format(opt.exportTo.c_str()) == 0) {
    std::fprintf(stderr, "zplay: %s: not a format known here (known: %s)\n", Quoted(opt.exportTo).c_str(),
                 run.xapi.Formats());
    return kUsageStatus;
  }
  if (bound) run.exporting.x = &run.xapi;
  run.exporting.out = opt.exportTo;
  return kGoOn;
}

// The machine set up before anything is shown or timed: the user's VPC_*
// settings, then the options over them.
int ConfigureMachine(Run& run) {
  const zplay::Options& opt = run.opt;
  const Api& api = run.api;
  zindelo_settings settings;
  api.DefaultSettings(&settings);
  if (!opt.framesTo.empty()) {
    NoteMissingDirs(run, opt.framesTo);
    api.OnCaptureFailure(&OnCaptureFailure);  // also for a DIR refused at once
    settings.clock = ZINDELO_CLOCK_SIMULATED;
    settings.display = ZINDELO_DISPLAY_CAPTURE;
    settings.capture_dir = opt.framesTo.c_str();
    settings.replace_captures = opt.overwrite ? 1 : 0;
  } else if (!opt.exportTo.empty() || (opt.info && run.exporting.x)) {
    // As fast as decoding allows, the same pictures and times every run.
    settings.clock = ZINDELO_CLOCK_SIMULATED;
    settings.display = ZINDELO_DISPLAY_PICTURES;
    settings.keys = ZINDELO_KEYS_NONE;
  } else {
    if (opt.simulated) settings.clock = ZINDELO_CLOCK_SIMULATED;
    if (opt.displaySet) settings.display = opt.display;
  }
  // Standard input holds the file: it brings no keys.
  if (run.input.fromStdin) settings.keys = ZINDELO_KEYS_NONE;
  // A display that cannot be shown here is known when playback first sets
  // a graphics mode: say so rather than play unseen until a key comes.
  run.untilKey = opt.passes == 0 && !opt.info && opt.framesTo.empty() && opt.exportTo.empty();
  run.windowAsked = settings.display == ZINDELO_DISPLAY_WINDOW;
  api.OnDisplayFailed(&SayDisplayFailed);
  api.SetTitle(WindowTitle(run.file).c_str());
  if (const int fits = api.SetWindow(opt.fullscreen ? 1 : 0, int(opt.scale));
      fits > 0 && fits < int(opt.scale)) {
    std::fprintf(stderr,
                 "zplay: --scale %u makes a %ux%u window, larger than the screen; at most --scale %d fits\n",
                 opt.scale, vpc::kWindowWidth * opt.scale, vpc::kWindowHeight * opt.scale, fits);
    return kUsageStatus;
  }
  // Settings that did not take would leave the file played where nobody
  // asked for it (or not at all): a failure of its own, never success.
  if (api.Configure(&settings) != 0) {
    std::fprintf(stderr, "zplay: the player's machine cannot be set up: %s\n", api.Failure());
    RemoveMadeDirs(run);
    return kMachineStatus;
  }
  return kGoOn;
}

// The playback itself: the library's one sequence, held from the open to
// the close; what zplay does once the file has loaded is its hook.
int Load(Run& run, zindelo_playback_result& played) {
  const zplay::Options& opt = run.opt;
  const Api& api = run.api;
  zindelo_playback p{};
  p.size = sizeof p;
  p.file = run.input.libName.c_str();
  p.timing = uint8_t(opt.timing);
  p.loaded = &Loaded;
  p.user = &run;
  p.speed = opt.speed;
  p.passes = opt.passes;
  if (opt.info) {
    p.passes = 1;
  } else {
    p.load_steps = OwnsTerminal(STDERR_FILENO) ? 40 : 0;
    p.loading = &Loading;
  }
  if (!opt.info && !opt.exportTo.empty()) {
    p.on_picture = &ExportPicture;
  } else if (!opt.info) {
    // q, Esc, closing the window and Ctrl+C stop playback at once; space
    // pauses.
    // > and Enter end it for the next file, < for the one before.
    p.player_keys = ZINDELO_PLAYER_KEYS_PLAYING | ZINDELO_PLAYER_KEYS_FILES;
    // A capture is taken at every wait and does not depend on its length:
    // the shortest delay there is (1 in the file's unit) keeps every
    // wait, where a speed of 0 would have none, and a file's huge delay
    // would be simulated one interrupt at a time.
    if (!opt.framesTo.empty()) p.speed = 1;
  }
  // A file the system refuses plays through the library's own path, after
  // one line that says why and how it is shown.
  if (run.refused && !opt.info && api.ShowAny && api.ShowAny(1) == 0) {
    run.showingAnyway = true;
    std::fprintf(stderr, "zplay: %s: %s\n", run.shown.c_str(),
                 flic::Note(run.first.load.verdict, run.first.head, run.first.walk).c_str());
  }
  // The speed's factor is the real clock's rate, for this playback and the
  // player's keys to change.
  if (!opt.info && opt.exportTo.empty()) api.SpeedFactor(opt.speedFactor);
  // s names its pictures after the file as given (standard input: "stdin").
  api.SetName(run.file == "-" ? "stdin" : run.file.c_str());
  const int answer = api.PlayFile(&p, &played);
  zplay::ClearProgress(run.bar);  // a load that failed
  return answer;
}

// --info's report, once the file has loaded (or the system refused it, and
// zplay shows it); kGoOn for a file that cannot be told about.
int Info(Run& run, int answer, const zindelo_playback_result& played) {
  const zplay::Options& opt = run.opt;
  if (!played.played && answer >= 1 && answer <= 8) {
    // A file the system refuses is still told about, when it is a FLIC
    // zplay shows: the report says why the system does not play it.
    const flic::Facts facts = flic::Examine(run.input.fd);
    // (A file of 15-, 16- or 24-bit pixels too: the report names its depth.)
    const bool deep = facts.header && facts.magic == Brenmoor::kFlcMagic && !flic::EightBit(facts.head);
    if ((flic::Showable(facts) || deep) && !facts.changed) {
      CloseLibrary(run);
      std::printf("%s\n%s", run.shown.c_str(), flic::Report(facts, opt.speed).c_str());
      return 0;
    }
  }
  if (played.played || answer == kInfoOnly) {
    const std::string gif = run.gif ? GifMergesEnd(run.xapi, run.gif, uint8_t(answer)) : run.gifLine;
    const std::string sizes = ExportSizes(run.exporting.x, run.facts);
    CloseLibrary(run);
    std::printf("%s\n%s%s%s", run.shown.c_str(), flic::Report(run.facts, opt.speed).c_str(), gif.c_str(),
                sizes.c_str());
    return 0;
  }
  return kGoOn;
}

// --export's end: OUT complete and its line, or cancelled.
int Export(Run& run, uint8_t rc, const zindelo_playback_result& played) {
  ExportRun& exporting = run.exporting;
  if (!played.played) {
    if (exporting.e) run.xapi.Cancel(exporting.e);
    exporting.e = nullptr;
    return kGoOn;
  }
  zindelo_export_result r;
  zplay::ClearProgress(run.bar);
  if (rc != 0) {
    run.xapi.Cancel(exporting.e);
  } else if (run.xapi.End(exporting.e, &r) != 0) {
    std::fprintf(stderr, "zplay: %s\n", ExportMessage(exporting, r).c_str());
    return kCaptureStatus;
  } else {
    std::printf("%s: %u frames, %.3f s", Quoted(run.opt.exportTo).c_str(), r.frames,
                double(r.file_milliseconds) / 1000.0);
    if (r.merged_short > 0)
      std::printf("; %u picture%s shorter than the format allows merged into the next", r.merged_short,
                  r.merged_short == 1 ? "" : "s");
    std::printf("\n");
  }
  exporting.e = nullptr;
  return kGoOn;
}

// How the playback ended, said: 0, the file's result code with why, 69 for
// a lost window, or Ctrl+C's end.
int Played(Run& run, uint8_t rc, const zindelo_playback_result& played) {
  const Api& api = run.api;
  // A refusal of the library's own (the machine cannot run) says why; the
  // file is not to blame.  A file shown on the library's own path: its own
  // reason (the system's messages would speak of what the system does).
  const std::string failure =
      rc == ZINDELO_GENERAL_ERROR || (run.showingAnyway && rc != 0) ? api.Failure() : "";
  const bool interrupted = played.played && rc == 0 && api.EndedBy() == ZINDELO_ENDED_BY_INTERRUPT;
  // The frames went first (the playback closed the file): the explanation
  // may need memory that they held (a file short of memory took all there
  // was).
  const std::string message = !failure.empty() ? failure
                              : rc             ? Why(api, rc, run.input.fd, played.played)
                                               : "";
  CloseLibrary(run);
  if (!run.windowLost.empty()) {
    RemoveMadeDirs(run);
    std::fprintf(stderr, "zplay: %s\n", run.windowLost.c_str());
    return kUnseenStatus;
  }
  if (interrupted) {
    // Ctrl+C as the window's key ends zplay as Ctrl+C in a terminal does.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return 128 + SIGINT;
  }
  if (rc != 0) {
    RemoveMadeDirs(run);
    std::fprintf(stderr, "zplay: %s: %s\n", run.shown.c_str(), message.c_str());
    return rc;
  }
  return 0;
}

// One file, step by step: its status.
int PlayOne(Run& run) {
  hooked = &run;
  int status = OpenTheInput(run);
  if (status == kGoOn && !run.lib) status = BindLibrary(run);
  if (status == kGoOn && !run.configured) {
    status = ConfigureMachine(run);
    run.configured = status == kGoOn;
  } else if (status == kGoOn) {
    run.api.SetTitle(WindowTitle(run.file).c_str());
  }
  if (status != kGoOn) return status;
  zindelo_playback_result played{};
  const int answer = Load(run, played);
  if (played.played) run.endedBy = played.ended_by;
  if (run.failed != 0) {
    // Met inside the library's calls, said now that they are done.
    RemoveMadeDirs(run);
    if (run.exporting.e) run.xapi.Cancel(run.exporting.e);
    run.exporting.e = nullptr;
    CloseLibrary(run);
    std::fputs(run.failure.c_str(), stderr);
    return run.failed;
  }
  if (run.opt.info) {
    if ((status = Info(run, answer, played)) != kGoOn) return status;
  } else if (!run.opt.exportTo.empty()) {
    if ((status = Export(run, uint8_t(answer), played)) != kGoOn) return status;
  }
  return Played(run, uint8_t(answer), played);
}

// Several files, one after the other on one machine, as a file manager
// opens a selection: > and Enter go on to the next, < back to the one
// before (the first plays again), q, Esc and the window closed end them
// all, Ctrl+C ends zplay.  A file dropped on the window plays next.  A
// file refused says why and is passed over; the status is the worst of them.
int PlayFiles(Run& run) {
  run.several = true;
  for (const std::string& f : run.opt.files)
    if (struct stat st; stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      run.largest = std::max<uint64_t>(run.largest, uint64_t(st.st_size));
  std::vector<std::string> files = run.opt.files;
  int worst = 0;
  bool back = false;  // going back (<): a file refused on the way is passed over backwards too
  for (size_t i = 0; i < files.size();) {
    StartFile(run, files[i]);
    const int status = PlayOne(run);
    worst = std::max(worst, status);
    // What none of the files after it could get past: the library, the
    // machine, the window asked for or lost, a window too large.
    if (status == kUsageStatus || status == kUnseenStatus || status == kLibraryStatus ||
        status == kMachineStatus || run.endedBy == ZINDELO_ENDED_BY_QUIT)
      break;
    const bool played = run.endedBy >= 0;
    if (char path[4096]; run.endedBy == ZINDELO_ENDED_BY_DROP &&
                         size_t(run.api.DroppedFile(path, sizeof path) - 1) < sizeof path - 1) {  // whole
      files.insert(files.begin() + long(i) + 1, path);  // (its memory: the machine's as it was set up)
      back = false;
      ++i;
      continue;
    }
    if (run.endedBy == ZINDELO_ENDED_BY_PREVIOUS)
      back = true;
    else if (played)
      back = false;
    if (!back) {
      ++i;
    } else if (i > 0) {
      --i;
    } else if (!played) {
      back = false;  // the first refused on the way back: on from it
      ++i;
    }  // else < on the first: it plays again
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--thumbnail") == 0) {
    std::string loadError;
    return zplay::Thumbnail(LoadLibrary(loadError), loadError, argc - 2, argv + 2);
  }
  Run run;
  if (const int status = Parse(argc, argv, run.opt); status != kGoOn) return status;
  const zplay::Options& opt = run.opt;
  if (opt.exportDir)
    return zplay::ExportEach(argv[0], opt.each, opt.files, opt.exportTo,
                             opt.format.empty() ? "gif" : opt.format);
  // Shown, even one file is of several: another may be dropped on its window.
  if (opt.files.size() > 1 || (!opt.info && opt.exportTo.empty())) return PlayFiles(run);
  run.file = opt.files[0];
  return PlayOne(run);
}
