// zplay: plays a FLIC file through libzindelo.so, in the order every host
// uses the library: INITFLIC, READFRAMES, ZINDELO, back to text mode,
// DONEFLIC.  The library is loaded at run time and bound by name or by its
// ordinal table; everything else a host does (the machine's settings, the
// text mode and the key after playback) goes through its host side,
// zindelo_host.h.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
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

#include "export/zindelo_export.h"
#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "tools/zplay/flicfacts.h"
#include "tools/zplay/batch.h"
#include "tools/zplay/several.h"
#include "tools/zplay/thumbnail.h"

#ifndef ZPLAY_VERSION
#define ZPLAY_VERSION "0"
#endif
#ifndef ZPLAY_LIBDIR
#define ZPLAY_LIBDIR "lib"
#endif

namespace {

// Statuses of zplay's own, apart from the library's result codes 1..8 (the
// sysexits values).
constexpr int kUsageStatus = 64;    // EX_USAGE: a bad command line
constexpr int kDataStatus = 65;     // EX_DATAERR: standard input longer than any FLIC file
constexpr int kNoInputStatus = 66;  // EX_NOINPUT: standard input cannot be the file
constexpr int kUnseenStatus = 69;   // EX_UNAVAILABLE: nothing shown and no key can come
constexpr int kLibraryStatus = 70;  // EX_SOFTWARE: the player library cannot be loaded or bound
constexpr int kMachineStatus = 71;  // EX_OSERR: the machine cannot be set up (a thread, too late)
constexpr int kCaptureStatus = 73;  // EX_CANTCREAT: a capture, an export or the spool could not be written

struct Options {
  uint16_t speed = 0;
  double speedFactor = 1;  // the real clock's rate: a factor of the file's speed
  bool displaySet = false;
  uint8_t display = ZINDELO_DISPLAY_AUTO;
  uint32_t passes = 0;  // 0: until a key is pressed
  std::string framesTo;
  bool overwrite = false;
  bool simulated = false;
  bool byOrdinal = false;
  bool info = false;
  bool fullscreen = false;
  uint32_t scale = 0;  // 0: the machine chooses from the screen's size
  int timing = ZINDELO_TIMING_SYSTEM;
  std::string exportTo;
  bool exportDir = false;  // --export DIR/: each FILE to DIR/NAME.FORMAT
  std::string format;      // with DIR/: gif (the default) or webp
  std::string scaleGiven;  // --scale as given
  int exportScale = 0;     // a ZINDELO_EXPORT_SCALE_* or N
  int transparent = ZINDELO_EXPORT_TRANSPARENT_NONE;
  std::vector<int> batchSkip;  // argv's --export, --format, their values, --: not for each file's run
  bool loopSet = false;
  uint32_t loop = 0;  // times an export plays, 0 for ever
  std::string file;
  std::vector<int> fileArgs;  // where the files stand in argv (several: each in turn)
};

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
  const char* (*Failure)() = nullptr;
  int (*PlayFile)(zindelo_playback*, zindelo_playback_result*) = nullptr;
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

const char kUsage[] =
    "usage: zplay [options] FILE...\n"
    "       zplay --thumbnail IN OUT SIZE\n"
    "Plays a FLIC animation (.fli, .flc, 8-bit, any size; FILE - reads standard\n"
    "input) until a key is pressed; several FILEs play one after the other.  A file\n"
    "the system itself refuses (not 320x200 or 320x400, a prefix chunk, frames of\n"
    "magic F5FAh, cut off) is shown anyway, after one line that says why.  Keys:\n"
    "  q, Esc, Ctrl+C     end it at once (as closing the window does)\n"
    "  space, p           pause and resume\n"
    "  . (Right, paused)  on to the next picture, then paused\n"
    "  f, Alt+Enter       full screen and back (a window)\n"
    "  [, ]               speed 0.9 and 1.1 times what it is\n"
    "  {, }               speed half and twice what it is\n"
    "  Backspace          the file's own speed again\n"
    "  s                  the picture on screen, exact, into ./FILE-NUMBER.png\n"
    "  ?, h               show these keys for a few seconds\n"
    "  any other key      ends it after the pass over the frames\n"
    "\n"
    "  --speed N          frame delay in the file's own unit (1/70 s for .fli,\n"
    "                     ms for .flc); 0, the default, keeps the file's speed\n"
    "  --speed-factor X   play X times as fast (1/64 to 64; the same pictures,\n"
    "                     their times divided by X), as [ ] { } do while playing\n"
    "  --display MODE     auto, window, terminal or none (default: auto)\n"
    "  --passes N         stop after N passes over the frames\n"
    "  --timing T         system (the default: one wait and one picture per chunk,\n"
    "                     as this player shows it) or frames (one picture per\n"
    "                     frame after all its chunks, each up for the file's\n"
    "                     speed: what the file's author timed, what other\n"
    "                     players show)\n"
    "  --fullscreen       open the window full screen (Alt+Enter toggles)\n"
    "  --scale N          open the window N times 320x240, N 1..8; refused when\n"
    "                     larger than the screen (default: the largest within\n"
    "                     four fifths of it); with --export: 4:3 makes 320x200\n"
    "                     and 320x400 1600x1200 (each pixel 5x6 or 5x3 times,\n"
    "                     every other size as it is), N (1..64) N times that\n"
    "  --frames-to DIR    write each picture that stays on screen as\n"
    "                     DIR/000001.png, ... (simulated time, nothing shown,\n"
    "                     1 pass unless --passes; delays are not waited out, so\n"
    "                     any speed gives the same pictures); a DIR holding\n"
    "                     earlier captures is refused\n"
    "  --overwrite        with --frames-to: remove DIR's earlier captures first;\n"
    "                     with --export: replace an existing OUT (refused without)\n"
    "  --export OUT       write the animation to OUT, an animated GIF (OUT.gif)\n"
    "                     or a lossless animated WebP (OUT.webp), every picture\n"
    "                     in its exact colours for as long as it stays on screen\n"
    "                     (simulated time, nothing shown, 1 pass unless --passes)\n"
    "                     OUT ending in / is a directory: each FILE goes to\n"
    "                     OUT/NAME.gif (or --format's), one line each, then one\n"
    "                     that names every file not written (status: the worst)\n"
    "  --format F         with --export DIR/: gif (the default) or webp\n"
    "  --transparent I    with --export: palette index I (0..255, or auto: the\n"
    "                     first picture's top-left pixel's) transparent throughout\n"
    "  --loop N           with --export: the file plays N times, 0 (the default)\n"
    "                     for ever\n"
    "  --simulated-time   run the machine's clock in virtual time\n"
    "  --by-ordinal       bind the library's exports by ordinal, not by name\n"
    "  --info             tell what FILE holds (header, chunks, how long a pass\n"
    "                     lasts) instead of playing it\n"
    "  --thumbnail IN OUT SIZE\n"
    "                     write IN's first picture in more than one colour to\n"
    "                     OUT, a PNG SIZE pixels on its long side (exact\n"
    "                     colours, the picture's shape), as file managers ask\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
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

// A name as messages show it: as it is, or in single quotes with C escapes
// when it holds a control character (a newline would split the message).
// `always`: in quotes in any case.
std::string Quoted(const std::string& name, bool always = false) {
  bool control = false;
  for (unsigned char c : name) control = control || c < 0x20 || c == 0x7F;
  if (!control && !always) return name;
  std::string q = "'";
  for (unsigned char c : name) {
    switch (c) {
      case '\n':
        q += "\\n";
        break;
      case '\t':
        q += "\\t";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\\':
        q += control ? "\\\\" : "\\";
        break;
      case '\'':
        q += control ? "\\'" : "'";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02X", c);
          q += b;
        } else {
          q += char(c);
        }
    }
  }
  return q + "'";
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "zplay: %s (try 'zplay --help')\n", message.c_str());
  std::exit(kUsageStatus);
}

bool ParseNumber(const std::string& text, uint32_t max, uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) return false;
  out = uint32_t(v);
  return true;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  bool passesSet = false;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
      if (o.file.empty()) o.file = arg;
      o.fileArgs.push_back(i);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      o.batchSkip.push_back(i);
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("zplay %s\n", ZPLAY_VERSION);
      std::exit(0);
    }
    if (arg == "--simulated-time") {
      o.simulated = true;
      continue;
    }
    if (arg == "--by-ordinal") {
      o.byOrdinal = true;
      continue;
    }
    if (arg == "--info") {
      o.info = true;
      continue;
    }
    if (arg == "--fullscreen") {
      o.fullscreen = true;
      continue;
    }
    if (arg == "--overwrite") {
      o.overwrite = true;
      continue;
    }
    // Options with a value: "--name VALUE" or "--name=VALUE".
    std::string name = arg, value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    if (name != "--speed" && name != "--speed-factor" && name != "--display" && name != "--passes" &&
        name != "--frames-to" && name != "--scale" && name != "--timing" && name != "--export" &&
        name != "--loop" && name != "--format" && name != "--transparent")
      UsageError("unknown option '" + arg + "'");
    if (name == "--export" || name == "--format") o.batchSkip.push_back(i);
    if (!hasValue) {
      if (i + 1 >= argc) UsageError("option '" + name + "' needs a value");
      value = argv[++i];
      if (name == "--export" || name == "--format") o.batchSkip.push_back(i);
    }
    uint32_t n = 0;
    if (name == "--speed") {
      if (!ParseNumber(value, 0xFFFF, n)) UsageError("--speed wants a number 0..65535, not '" + value + "'");
      o.speed = uint16_t(n);
    } else if (name == "--speed-factor") {
      // Digits with one point at most: no sign, exponent, nan or inf.
      char* end = nullptr;
      const bool plain = !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos &&
                         value.find('.') == value.rfind('.') && value != ".";
      const double f = plain ? std::strtod(value.c_str(), &end) : 0;
      if (!plain || *end != '\0' || !(f >= 1.0 / 64 && f <= 64))
        UsageError("--speed-factor wants a factor from 0.015625 (1/64) to 64, not '" + value + "'");
      o.speedFactor = f;
    } else if (name == "--passes") {
      if (!ParseNumber(value, 0xFFFFFFFFu, n) || n == 0)
        UsageError("--passes wants a number of at least 1, not '" + value + "'");
      o.passes = n;
      passesSet = true;
    } else if (name == "--export") {
      if (value.empty()) UsageError("--export wants a file name");
      o.exportTo = value;
    } else if (name == "--loop") {
      if (!ParseNumber(value, 0xFFFF, n)) UsageError("--loop wants a number 0..65535, not '" + value + "'");
      o.loop = n;
      o.loopSet = true;
    } else if (name == "--scale") {
      // A window's, or (with --export, read once every option is in) an
      // export's.
      o.scaleGiven = value.empty() ? "-" : value;
    } else if (name == "--format") {
      if (value != "gif" && value != "webp") UsageError("--format wants gif or webp, not '" + value + "'");
      o.format = value;
    } else if (name == "--transparent") {
      if (value == "auto")
        o.transparent = ZINDELO_EXPORT_TRANSPARENT_AUTO;
      else if (ParseNumber(value, 255, n))
        o.transparent = int(n);
      else
        UsageError("--transparent wants a palette index 0..255 or auto, not '" + value + "'");
    } else if (name == "--timing") {
      if (value == "system")
        o.timing = ZINDELO_TIMING_SYSTEM;
      else if (value == "frames")
        o.timing = ZINDELO_TIMING_FRAMES;
      else
        UsageError("--timing wants system or frames, not '" + value + "'");
    } else if (name == "--display") {
      o.displaySet = true;
      if (value == "auto")
        o.display = ZINDELO_DISPLAY_AUTO;
      else if (value == "window")
        o.display = ZINDELO_DISPLAY_WINDOW;
      else if (value == "terminal")
        o.display = ZINDELO_DISPLAY_TERMINAL;
      else if (value == "none")
        o.display = ZINDELO_DISPLAY_NONE;
      else
        UsageError("--display wants auto, window, terminal or none, not '" + value + "'");
    } else {
      if (value.empty()) UsageError("--frames-to wants a directory");
      o.framesTo = value;
    }
  }
  if (o.file.empty()) UsageError("no FILE given");
  o.exportDir = !o.exportTo.empty() && o.exportTo.back() == '/';
  if (!o.scaleGiven.empty()) {
    uint32_t n = 0;
    if (!o.exportTo.empty()) {
      if (o.scaleGiven == "4:3")
        o.exportScale = ZINDELO_EXPORT_SCALE_4_3;
      else if (ParseNumber(o.scaleGiven, 64, n) && n > 0)
        o.exportScale = int(n);
      else
        UsageError("--scale with --export wants 4:3 or a number 1..64, not '" + o.scaleGiven + "'");
    } else {
      if (!ParseNumber(o.scaleGiven, 8, n) || n == 0)
        UsageError("--scale wants a number 1..8, not '" + o.scaleGiven + "'");
      o.scale = n;
    }
  }
  if (o.transparent != ZINDELO_EXPORT_TRANSPARENT_NONE && o.exportTo.empty())
    UsageError("--transparent goes with --export");
  if (!o.format.empty() && !o.exportDir) UsageError("--format goes with --export DIR/");
  if (o.fileArgs.size() > 1) {
    if (!o.framesTo.empty() || (!o.exportTo.empty() && !o.exportDir))
      UsageError("several FILEs cannot go with --frames-to or --export (one file at a time)");
    for (int i : o.fileArgs)
      if (std::string(argv[i]) == "-") UsageError("standard input (-) is one FILE alone");
  }
  if (o.overwrite && o.framesTo.empty() && o.exportTo.empty())
    UsageError("--overwrite goes with --frames-to or --export");
  if (o.exportDir)
    for (int i : o.fileArgs)
      if (std::string(argv[i]) == "-") UsageError("--export DIR/ takes files, not standard input (-)");
  if (o.loopSet && o.exportTo.empty()) UsageError("--loop goes with --export");
  if (!o.exportTo.empty() && !o.framesTo.empty()) UsageError("--export and --frames-to cannot go together");
  if ((!o.framesTo.empty() || !o.exportTo.empty()) && !passesSet) o.passes = 1;
  return o;
}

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
                         {"zindelo_play", reinterpret_cast<void**>(&api.PlayFile)},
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
// Set in main: playback runs until a key (no --passes); the window was asked
// for (--display window or VPC_DISPLAY=window), so playing without it is no
// answer.
bool untilKey = false;
bool windowAsked = false;

// The directories a capture made, innermost first: a run that fails takes
// away those still empty, so that a refused capture leaves nothing behind.
std::vector<std::string> madeDirs;

void RemoveMadeDirs() {
  for (const std::string& d : madeDirs) {
    if (rmdir(d.c_str()) != 0) break;
  }
  madeDirs.clear();
}

// Before a capture starts: which of DIR and the directories above it are
// not there yet (and so will be made by it).
void NoteMissingDirs(const std::string& dir) {
  std::string d = dir;
  for (;;) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    struct stat st;
    if (d.empty() || d == "/" || d == "." || d == ".." || lstat(d.c_str(), &st) == 0 || errno != ENOENT)
      return;
    madeDirs.push_back(d);
    const size_t slash = d.rfind('/');
    if (slash == std::string::npos) return;
    d.resize(slash);
  }
}

// A window or terminal that cannot open is known when the machine is set up
// or when playback sets its first graphics mode.  Until the file has
// loaded, what the display said is held back: a file that cannot be played
// is told alone and first.  Then one line, and playback goes on unseen,
// unless the window was asked for or nobody could watch or stop it.
unsigned (*showingNow)() = nullptr;  // the library's zindelo_showing, once bound
std::atomic<bool> fileLoaded{false};
struct DisplayFailure {
  int failed;
  std::string why;
};
std::vector<DisplayFailure> heldFailures;  // main thread only, before the file has loaded

void TellDisplayFailed(int failed, const char* why) {
  if (failed == ZINDELO_DISPLAY_WINDOW && windowAsked) {
    std::fprintf(stderr, "zplay: cannot show a window: %s\n", why);
    std::exit(kUnseenStatus);
  }
  const unsigned showing = showingNow ? showingNow() : 0;
  const char* instead =
      showing & ZINDELO_SHOWING_TERMINAL ? "showing it in the terminal" : "nothing is shown";
  if (failed == ZINDELO_DISPLAY_WINDOW)
    std::fprintf(stderr, "zplay: no window can be opened here (%s); %s\n", why, instead);
  else
    std::fprintf(stderr, "zplay: %s; %s\n", why, instead);
  if (untilKey &&
      !(showing & (ZINDELO_SHOWING_WINDOW | ZINDELO_SHOWING_TERMINAL | ZINDELO_KEYS_FROM_STDIN))) {
    std::fputs(kUnseen, stderr);
    std::exit(kUnseenStatus);
  }
}

// A window lost while it showed the playback (its display server ended,
// another program killed it): playback ends at once, and zplay with 69 once
// the library's calls are done.  The library words why so.
constexpr char kLost[] = "the window was lost: ";
std::string windowLost;

void SayDisplayFailed(int failed, const char* why) {
  if (failed == ZINDELO_DISPLAY_WINDOW && why && std::strncmp(why, kLost, sizeof kLost - 1) == 0) {
    windowLost = why;
    return;
  }
  if (!fileLoaded.load()) {
    heldFailures.push_back({failed, why ? why : ""});
    return;
  }
  TellDisplayFailed(failed, why);
}

int StderrColumns() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The bar fills the terminal's width but its last column (writing there
// wraps the line on some terminals, and \r then redraws on the next one),
// as wide as the terminal is now: a narrower one gets a shorter bar.
void DrawProgress(unsigned done, unsigned total) {
  char count[32];
  // The count as wide as the total, so that the bar keeps its length.
  std::snprintf(count, sizeof count, " %*u/%u", int(std::to_string(total).size()), done, total);
  const int room = StderrColumns() - 1 - int(sizeof "loading []" - 1) - int(std::strlen(count));
  std::string bar;
  if (room >= 4) {
    const unsigned width = unsigned(room);
    const unsigned filled = total ? unsigned(uint64_t(done) * width / total) : width;
    bar.append(" [").append(filled, '#').append(width - filled, '.').append("]");
  }
  std::fprintf(stderr, "\rloading%s%s", bar.c_str(), count);
  std::fflush(stderr);
}

// Blanks the bar's line: spaces rather than an erase sequence, which a
// dumb terminal does not know.
void ClearProgress() {
  std::fprintf(stderr, "\r%s\r", std::string(size_t(StderrColumns() - 1), ' ').c_str());
  std::fflush(stderr);
}

// Every frame is loaded on a terminal in about 40 steps with a bar, so a long
// file shows that it is getting somewhere (the playback's loading hook).
bool barDrawn = false;
void Loading(unsigned done, unsigned total, void*) {
  if (total < 2) return;
  DrawProgress(done, total);
  barDrawn = true;
}

// The bar goes away once the loading is over; errors print on a clean line.
void LoadingOver() {
  if (barDrawn) ClearProgress();
  barDrawn = false;
}

// The capture display met a failure: zplay ends at once, so that a capture
// that ends with status 0 holds every picture.
[[noreturn]] void CaptureFailed(const char* path, int error) {
  RemoveMadeDirs();
  std::fprintf(stderr, "zplay: %s: %s%s\n", Quoted(path).c_str(), std::strerror(error),
               error == EEXIST  ? " (earlier captures: --overwrite removes them)"
               : error == EBUSY ? " (another capture is writing there)"
                                : "");
  std::exit(kCaptureStatus);
}

// A DIR refused when the machine is set up waits, like what a window or the
// terminal said, until the file has loaded: the file's own fault comes
// first.  Later failures end zplay where they are met.
struct CaptureFailure {
  std::string path;
  int error = 0;
};
CaptureFailure heldCapture;  // main thread only, before the file has loaded

void OnCaptureFailure(const char* path, int error) {
  if (!fileLoaded.load()) {
    if (heldCapture.error == 0) heldCapture = {path ? path : "", error};
    return;
  }
  CaptureFailed(path, error);
}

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

void DrawExportBar(ExportRun& run) {
  constexpr unsigned kWidth = 40;
  const uint64_t done = run.seen < run.expected ? run.seen : run.expected;
  const int percent = run.expected ? int(done * 100 / run.expected) : 100;
  if (percent == run.drawn) return;
  run.drawn = percent;
  const unsigned filled = unsigned(uint64_t(percent) * kWidth / 100);
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '.');
  std::fprintf(stderr, "\rexporting [%s] %3d%%", bar.c_str(), percent);
  std::fflush(stderr);
}

void ClearBar() {
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

// The exporter's "OUT: why" with OUT as zplay shows names.
std::string ExportMessage(const ExportRun& run, const zindelo_export_result& r) {
  std::string m = r.message;
  if (m.compare(0, run.out.size() + 2, run.out + ": ") == 0) m = Quoted(run.out) + m.substr(run.out.size());
  return m;
}

// An export that failed ends zplay at once (nothing of OUT is left), so that
// status 0 means OUT holds every picture.
void ExportPicture(const zindelo_picture* picture, void* user) {
  ExportRun& run = *static_cast<ExportRun*>(user);
  run.x->Picture(picture, run.e);
  zindelo_export_result r;
  if (run.x->Status(run.e, &r) != 0) {
    if (run.bar) ClearBar();
    run.x->End(run.e, &r);
    std::fprintf(stderr, "zplay: %s\n", ExportMessage(run, r).c_str());
    std::exit(kCaptureStatus);
  }
  run.seen += picture->milliseconds;
  if (run.bar) DrawExportBar(run);
}

// About how long the passes take, for the bar: one delay per chunk (per
// frame, timed by frames) and one at the end of each pass.
uint64_t ExpectedMs(const zplay::FlicFacts& f, uint16_t speed, uint32_t passes, int timing) {
  const int64_t given = speed != 0 ? int64_t(speed) : int64_t(f.speed);
  const int64_t delay = given <= 0 ? 0 : f.magic == 0xAF11 ? given * 14 : given;
  // A file the system refuses plays by the walk's frames and chunks.
  const bool plays = f.verdict.why.empty();
  const uint64_t frames = plays ? f.loadable : f.walk.frames.size(),
                 chunks = plays ? f.chunks : f.census.chunks;
  const uint64_t waits = (timing == ZINDELO_TIMING_FRAMES ? frames : chunks) + 1;
  return uint64_t(delay) * waits * passes;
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
std::string ExportSizes(const ExportApi* x, const zplay::FlicFacts& f) {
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

// The file to play, open, and the short name under which the library opens
// it again: the library takes names of at most 255 characters, and standard
// input has no name at all.
struct Input {
  int fd = -1;
  std::string libName;
  bool fromStdin = false;
};

bool Fail(const std::string& message, int status, int& statusOut) {
  std::fprintf(stderr, "zplay: %s\n", message.c_str());
  statusOut = status;
  return false;
}

// The most the engine reads of a file: its 128-byte header, then 65535
// frames of a 16-byte header and at most 65520 bytes each (a frame length
// below 16 wraps to 65520 bytes or more, and the heap's largest block is
// 65520 bytes).
constexpr uint64_t kLongestFlic = 128 + uint64_t(65535) * (16 + 65520);

bool FlicMagic(const unsigned char* head) {
  const unsigned magic = unsigned(head[4]) | unsigned(head[5]) << 8;
  return magic == 0xAF11 || magic == 0xAF12;
}

// kFailed: standard input could not be read; kCannotWrite: the temporary
// file could not be made or written (errno says why).
enum class SpoolResult { kDone, kTooLong, kFailed, kCannotWrite };

// Standard input that cannot be read again from its start (a pipe) goes into
// a temporary file of no name first (TMPDIR, else /tmp), and only as far as
// the engine could read: a stream past the longest FLIC file is refused
// before any byte past that is written, and one whose header is no FLIC's
// ends at the header, where the engine refuses it.  Blocks of zeros are
// left as holes, so even a stream of them fills no disk.
SpoolResult Spool(int from, int& out) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = dir + "/zplay-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return SpoolResult::kCannotWrite;
    unlink(name.c_str());
  }
  auto failed = [&](SpoolResult r) {
    const int e = errno;
    close(fd);
    errno = e;
    return r;
  };
  static unsigned char buf[65536];
  static const unsigned char zeros[sizeof buf] = {};
  unsigned char head[128];
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(SpoolResult::kFailed);
    if (n == 0) break;
    if (total + uint64_t(n) > kLongestFlic) return failed(SpoolResult::kTooLong);
    if (total < sizeof head) std::memcpy(head + total, buf, std::min(sizeof head - size_t(total), size_t(n)));
    if (std::memcmp(buf, zeros, size_t(n)) == 0) {
      if (lseek(fd, n, SEEK_CUR) < 0) return failed(SpoolResult::kCannotWrite);
    } else {
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(fd, buf + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = ENOSPC;
        if (w <= 0) return failed(SpoolResult::kCannotWrite);
        done += w;
      }
    }
    total += uint64_t(n);
    if (total >= sizeof head && !FlicMagic(head)) break;
  }
  // The holes at the end count too.
  if (ftruncate(fd, off_t(total)) != 0) return failed(SpoolResult::kCannotWrite);
  out = fd;
  return SpoolResult::kDone;
}

bool OpenInput(const std::string& file, Input& in, int& status) {
  const std::string shown = Quoted(file);
  if (file == "-") {
    in.fromStdin = true;
    // Checked before anything is opened: a closed standard input's number
    // would go to the next file opened.
    if (fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF)
      return Fail("standard input is closed (give FILE, or pipe one in)", kNoInputStatus, status);
    if (isatty(STDIN_FILENO))
      return Fail("standard input is a terminal, not a FLIC file (give FILE, or pipe one in)", kNoInputStatus,
                  status);
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_SET) == 0) {
      in.fd = STDIN_FILENO;
    } else {
      switch (Spool(STDIN_FILENO, in.fd)) {
        case SpoolResult::kDone:
          break;
        case SpoolResult::kTooLong:
          return Fail("standard input is longer than any FLIC file this player reads", kDataStatus, status);
        case SpoolResult::kFailed:
          return Fail("standard input: " + std::string(std::strerror(errno)), kNoInputStatus, status);
        case SpoolResult::kCannotWrite: {
          const char* tmp = std::getenv("TMPDIR");
          const std::string where = tmp && *tmp ? "TMPDIR=" + Quoted(tmp) : "/tmp (TMPDIR is not set)";
          return Fail(
              "cannot keep standard input in a temporary file in " + where + ": " + std::strerror(errno),
              kCaptureStatus, status);
        }
      }
    }
  } else {
    do {
      in.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (in.fd < 0 && errno == EINTR);
    // The library's code for a file it cannot open, with the system's reason.
    if (in.fd < 0) return Fail(shown + ": " + std::strerror(errno), ZINDELO_FILE_NOT_FOUND, status);
    struct stat st;
    if (fstat(in.fd, &st) == 0 && S_ISDIR(st.st_mode))
      return Fail(shown + ": " + std::strerror(EISDIR), ZINDELO_FILE_NOT_FOUND, status);
  }
  in.libName = "/proc/self/fd/" + std::to_string(in.fd);
  if (access(in.libName.c_str(), R_OK) != 0) {
    // No /proc: the name itself, when it fits.
    if (in.fromStdin || file.size() > 255)
      return Fail(shown + ": cannot be named to the player library (no /proc/self/fd)",
                  ZINDELO_FILE_NOT_FOUND, status);
    in.libName = file;
  }
  return true;
}

// What zplay reads of a loaded file says that playback will refuse it: a
// height other than the display's 200 and 400 lines (known before anything
// is shown), or a frame that ends the first pass with a result code.
bool showingAnyway = false;  // the files the system refuses are shown
bool FailsInPlayback(const zplay::FlicFacts& f) {
  if (showingAnyway && !f.verdict.why.empty() && zplay::Showable(f)) return false;
  return (f.height != 200 && f.height != 400) || f.badTypeFrame != 0 || f.shortFrame != 0;
}

// The library's message for `code`, or zplay's own explanation of it.
std::string Why(const Api& api, uint8_t code, int fd, bool playing) {
  std::string why = zplay::Explain(code, zplay::Examine(fd), playing);
  if (!why.empty()) return why;
  why = ErrorMessage(api, code);
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = char(why[0] - 'A' + 'a');
  return why;
}

// What the playback's loaded hook needs of main's.
struct Session {
  const Api* api = nullptr;
  const Options* opt = nullptr;
  const Input* input = nullptr;
  ExportRun* exporting = nullptr;
  std::string shown;  // the file as messages name it
  // --info: what the file holds, and the GIF export of a pass, or its line.
  zplay::FlicFacts facts;
  zindelo_exporter* gif = nullptr;
  std::string gifLine;
};
Session session;

// --info: the file has loaded, and there is no pass to play; or what was
// looked at is not what was loaded.
constexpr int kInfoOnly = 256;
constexpr int kChanged = 257;

// The file has loaded: what the display said, whether anyone can watch, and
// OUT begun (only now: a file refused while loading leaves nothing).  0
// plays; else zplay's status, the message said.
int Loaded(zindelo_playback* p, void*) {
  LoadingOver();
  const Options& opt = *session.opt;
  const int fd = session.input->fd;
  ExportRun& exporting = *session.exporting;
  if (opt.info) {
    session.facts = zplay::Examine(fd);
    if (session.facts.changed) {
      // What the look saw is not what was loaded: no report of either.
      std::fprintf(stderr, "zplay: %s changed while it was read\n", session.shown.c_str());
      return kChanged;
    }
    if (!exporting.x ||
        !GifMergesBegin(*exporting.x, fd, opt.speed, opt.timing, session.gif, session.gifLine))
      return kInfoOnly;
    p->on_picture = exporting.x->Picture;
    p->user = session.gif;
    return 0;
  }
  const unsigned showing = session.api->Showing();
  const bool unseen =
      !(showing & (ZINDELO_SHOWING_WINDOW | ZINDELO_SHOWING_TERMINAL | ZINDELO_KEYS_FROM_STDIN));
  // The look through the file matters only where it changes what is said:
  // an endless playback, or a display's failure told before the file's own.
  const bool lookMatters = untilKey || windowAsked || !heldFailures.empty() || heldCapture.error != 0;
  if (unseen && lookMatters && FailsInPlayback(zplay::Examine(fd))) {
    // Loaded, but playback will refuse it (a height the display does not
    // show, a chunk it does not read): that is what the user hears, not
    // that nothing can be shown.  Bounded by one pass in case it plays.
    fileLoaded.store(true);
    heldFailures.clear();
    heldCapture = CaptureFailure{};
    untilKey = false;
    windowAsked = false;
    p->passes = 1;
  } else {
    // The file plays: now what the display said, and whether anyone can
    // watch.  Nothing to see and nothing that could end it: an endless
    // playback that nobody can watch or stop is refused.
    fileLoaded.store(true);
    if (heldCapture.error != 0) CaptureFailed(heldCapture.path.c_str(), heldCapture.error);
    for (const DisplayFailure& f : heldFailures) TellDisplayFailed(f.failed, f.why.c_str());
    heldFailures.clear();
    if (untilKey && unseen) {
      std::fputs(kUnseen, stderr);
      return kUnseenStatus;
    }
  }
  if (opt.exportTo.empty()) return 0;
  const ExportApi& xapi = *exporting.x;
  zindelo_export_result r;
  // Refused before it plays: the simulated clock would take minutes.
  if (xapi.CheckLength(fd, opt.speed, opt.passes, opt.timing, &r) != 0) {
    std::fprintf(stderr, "zplay: %s: not exported: %s\n", session.shown.c_str(), r.message);
    return kCaptureStatus;
  }
  // An existing OUT stays unless --overwrite (which replaces that file
  // alone, once the new one is complete).
  struct stat there;
  if (!opt.overwrite && lstat(opt.exportTo.c_str(), &there) == 0 && !S_ISDIR(there.st_mode)) {
    std::fprintf(stderr, "zplay: %s: %s (--overwrite replaces it)\n", Quoted(opt.exportTo).c_str(),
                 std::strerror(EEXIST));
    return kCaptureStatus;
  }
  exporting.e = xapi.Begin(opt.exportTo.c_str(), 0, opt.loop);
  if (!exporting.e || xapi.Status(exporting.e, &r) != 0) {
    if (exporting.e)
      xapi.End(exporting.e, &r);
    else
      std::snprintf(r.message, sizeof r.message, "%s: %s", opt.exportTo.c_str(), std::strerror(ENOMEM));
    exporting.e = nullptr;
    std::fprintf(stderr, "zplay: %s\n", ExportMessage(exporting, r).c_str());
    return kCaptureStatus;
  }
  if ((opt.exportScale != 0 && xapi.Scale(exporting.e, opt.exportScale) != 0) ||
      (opt.transparent != ZINDELO_EXPORT_TRANSPARENT_NONE &&
       xapi.Transparent(exporting.e, opt.transparent) != 0)) {
    xapi.Cancel(exporting.e);
    exporting.e = nullptr;
    std::fprintf(stderr, "zplay: %s: the exporter refuses --scale or --transparent\n",
                 Quoted(opt.exportTo).c_str());
    return kCaptureStatus;
  }
  exporting.bar = OwnsTerminal(STDERR_FILENO);
  exporting.expected = ExpectedMs(zplay::Examine(fd), opt.speed, opt.passes, opt.timing);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--thumbnail") == 0) {
    std::string loadError;
    return zplay::Thumbnail(LoadLibrary(loadError), loadError, argc - 2, argv + 2);
  }
  Options opt = ParseArgs(argc, argv);
  if (opt.exportDir) {
    std::vector<int> skip = opt.batchSkip;
    skip.insert(skip.end(), opt.fileArgs.begin(), opt.fileArgs.end());
    return zplay::ExportEach(argc, argv, opt.fileArgs, skip, opt.exportTo,
                             opt.format.empty() ? "gif" : opt.format);
  }
  if (opt.fileArgs.size() > 1) {
    const int status = zplay::PlayEach(argc, argv, opt.fileArgs);
    if (status != 130) return status;
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return 130;
  }
  const std::string shown = Quoted(opt.file == "-" ? "standard input" : opt.file);
  Input input;
  {
    int status = 0;
    if (!OpenInput(opt.file, input, status)) return status;
  }
  // What the file is, and whether the system plays it: a file it refuses
  // that zplay can show is played through the library's own path, with one
  // line that says so.
  const zplay::FlicFacts first = zplay::Examine(input.fd);
  if (!opt.info && first.header && (first.magic == 0xAF11 || first.magic == 0xAF12) &&
      !flic::EightBit(first.head)) {
    std::fprintf(stderr,
                 "zplay: %s: a FLC of %u-bit pixels, which zplay does not show (8-bit pictures only)\n",
                 shown.c_str(), unsigned(first.head.depth));
    return ZINDELO_INVALID_TYPE;
  }
  const bool refused = !first.verdict.why.empty() && zplay::Showable(first);
  // The machine's memory, when the user sets none: enough for the file's
  // frames (the system loads every one), however long it is.
  if (!getenv("VPC_MEMORY") && !refused) {
    const uint64_t want = std::min<uint64_t>(
        uint64_t(4) << 30,
        std::max<uint64_t>(uint64_t(256) << 20, first.fileSize * 5 / 4 + (uint64_t(64) << 20)));
    setenv("VPC_MEMORY", std::to_string(want).c_str(), 1);
  }
  if (opt.info) {
    // Nothing is shown and nothing waits: the library only loads.
    opt.display = ZINDELO_DISPLAY_NONE;
    opt.displaySet = true;
    opt.simulated = true;
    opt.framesTo.clear();
  }

  std::string loadError;
  void* lib = LoadLibrary(loadError);
  if (!lib) {
    std::fprintf(stderr, "zplay: cannot load the player library: %s\n", loadError.c_str());
    return kLibraryStatus;
  }
  Api api;
  if (std::string missing = BindApi(lib, opt.byOrdinal, api); !missing.empty()) {
    std::fprintf(stderr, "zplay: the player library lacks %s\n", missing.c_str());
    dlclose(lib);
    return kLibraryStatus;
  }
  ExportApi xapi;
  ExportRun exporting;
  if (!opt.exportTo.empty() || opt.info) {
    std::string why;
    const bool bound = BindExporter(xapi, why);
    // --info only counts what a GIF would merge: without the exporter it
    // leaves that out.
    if (!bound && !opt.info) {
      std::fprintf(stderr, "zplay: %s\n", why.c_str());
      dlclose(lib);
      return kLibraryStatus;
    }
    if (bound && !opt.info && xapi.Format(opt.exportTo.c_str()) == 0) {
      std::fprintf(stderr, "zplay: %s: not a format known here (known: %s)\n", Quoted(opt.exportTo).c_str(),
                   xapi.Formats());
      dlclose(lib);
      return kUsageStatus;
    }
    if (bound) exporting.x = &xapi;
    exporting.out = opt.exportTo;
  }

  // The machine is set up before anything is shown or timed: the user's VPC_*
  // settings, then the options over them.
  zindelo_settings settings;
  api.DefaultSettings(&settings);
  if (!opt.framesTo.empty()) {
    NoteMissingDirs(opt.framesTo);
    api.OnCaptureFailure(&OnCaptureFailure);  // also for a DIR refused at once
    settings.clock = ZINDELO_CLOCK_SIMULATED;
    settings.display = ZINDELO_DISPLAY_CAPTURE;
    settings.capture_dir = opt.framesTo.c_str();
    settings.replace_captures = opt.overwrite ? 1 : 0;
  } else if (!opt.exportTo.empty() || (opt.info && exporting.x)) {
    // As fast as decoding allows, the same pictures and times every run.
    settings.clock = ZINDELO_CLOCK_SIMULATED;
    settings.display = ZINDELO_DISPLAY_PICTURES;
    settings.keys = ZINDELO_KEYS_NONE;
  } else {
    if (opt.simulated) settings.clock = ZINDELO_CLOCK_SIMULATED;
    if (opt.displaySet) settings.display = opt.display;
  }
  // Standard input holds the file: it brings no keys.
  if (input.fromStdin) settings.keys = ZINDELO_KEYS_NONE;
  // A display that cannot be shown here is known when playback first sets
  // a graphics mode: say so rather than play unseen until a key comes.
  untilKey = opt.passes == 0 && !opt.info && opt.framesTo.empty() && opt.exportTo.empty();
  windowAsked = settings.display == ZINDELO_DISPLAY_WINDOW;
  showingNow = api.Showing;
  api.OnDisplayFailed(&SayDisplayFailed);
  api.SetTitle(WindowTitle(opt.file).c_str());
  if (const int fits = api.SetWindow(opt.fullscreen ? 1 : 0, int(opt.scale));
      fits > 0 && fits < int(opt.scale)) {
    std::fprintf(stderr,
                 "zplay: --scale %u makes a %ux%u window, larger than the screen; at most --scale %d fits\n",
                 opt.scale, 320 * opt.scale, 240 * opt.scale, fits);
    dlclose(lib);
    return kUsageStatus;
  }
  // Settings that did not take would leave the file played where nobody
  // asked for it (or not at all): a failure of its own, never success.
  if (api.Configure(&settings) != 0) {
    std::fprintf(stderr, "zplay: the player's machine cannot be set up: %s\n", api.Failure());
    dlclose(lib);
    RemoveMadeDirs();
    return kMachineStatus;
  }

  // The playback itself: the library's one sequence, held from the open to
  // the close; what zplay does once the file has loaded is its hook.
  session.api = &api;
  session.opt = &opt;
  session.input = &input;
  session.exporting = &exporting;
  session.shown = shown;
  zindelo_playback p{};
  p.size = sizeof p;
  p.file = input.libName.c_str();
  p.timing = uint8_t(opt.timing);
  p.loaded = &Loaded;
  p.user = &exporting;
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
    p.player_keys = ZINDELO_PLAYER_KEYS_PLAYING;
    // A capture is taken at every wait and does not depend on its length:
    // the shortest delay there is (1 in the file's unit) keeps every
    // wait, where a speed of 0 would have none, and a file's huge delay
    // would be simulated one interrupt at a time.
    if (!opt.framesTo.empty()) p.speed = 1;
  }
  // A file the system refuses plays through the library's own path, after
  // one line that says why and how it is shown.
  if (refused && !opt.info && api.ShowAny && api.ShowAny(1) == 0) {
    showingAnyway = true;
    std::fprintf(stderr, "zplay: %s: %s\n", shown.c_str(),
                 flic::Note(first.verdict, first.head, first.walk).c_str());
  }
  // The speed's factor is the real clock's rate, for this playback and the
  // player's keys to change.
  if (!opt.info && opt.exportTo.empty()) api.SpeedFactor(opt.speedFactor);
  // s names its pictures after the file as given (standard input: "stdin").
  api.SetName(opt.file == "-" ? "stdin" : opt.file.c_str());
  zindelo_playback_result played;
  const int answer = api.PlayFile(&p, &played);
  LoadingOver();  // a load that failed
  if (!played.played && opt.info && answer >= 1 && answer <= 8) {
    // A file the system refuses is still told about, when it is a FLIC
    // zplay shows: the report says why the system does not play it.
    const zplay::FlicFacts facts = zplay::Examine(input.fd);
    // (A file of 15-, 16- or 24-bit pixels too: the report names its depth.)
    const bool deep = facts.header && facts.magic == 0xAF12 && !flic::EightBit(facts.head);
    if ((zplay::Showable(facts) || deep) && !facts.changed) {
      dlclose(lib);
      std::printf("%s\n%s", shown.c_str(), zplay::Report(facts, opt.speed).c_str());
      return 0;
    }
  }
  if (!played.played && answer == kUnseenStatus) {
    dlclose(lib);
    return kUnseenStatus;
  }
  if (!played.played && answer == kCaptureStatus) return kCaptureStatus;
  if (!played.played && answer == kChanged) {
    dlclose(lib);
    return ZINDELO_READ_ERROR;
  }
  if (opt.info && (played.played || answer == kInfoOnly)) {
    const std::string gif = session.gif ? GifMergesEnd(xapi, session.gif, uint8_t(answer)) : session.gifLine;
    dlclose(lib);
    std::printf("%s\n%s%s%s", shown.c_str(), zplay::Report(session.facts, opt.speed).c_str(), gif.c_str(),
                ExportSizes(exporting.x, session.facts).c_str());
    return 0;
  }
  const uint8_t rc = uint8_t(answer);
  if (!opt.exportTo.empty() && played.played) {
    zindelo_export_result r;
    if (exporting.bar) ClearBar();
    if (rc != 0) {
      xapi.Cancel(exporting.e);
    } else if (xapi.End(exporting.e, &r) != 0) {
      std::fprintf(stderr, "zplay: %s\n", ExportMessage(exporting, r).c_str());
      return kCaptureStatus;
    } else {
      std::printf("%s: %u frames, %.3f s", Quoted(opt.exportTo).c_str(), r.frames,
                  double(r.file_milliseconds) / 1000.0);
      if (r.merged_short > 0)
        std::printf("; %u picture%s shorter than the format allows merged into the next", r.merged_short,
                    r.merged_short == 1 ? "" : "s");
      std::printf("\n");
    }
  } else if (exporting.e) {
    xapi.Cancel(exporting.e);
  }
  // A refusal of the library's own (the machine cannot run) says why; the
  // file is not to blame.
  // A file shown on the library's own path: its own reason (the system's
  // messages would speak of what the system does).
  const std::string failure = rc == ZINDELO_GENERAL_ERROR || (showingAnyway && rc != 0) ? api.Failure() : "";
  const bool interrupted = played.played && rc == 0 && api.EndedBy() == ZINDELO_ENDED_BY_INTERRUPT;
  // The frames went first (the playback closed the file): the explanation
  // may need memory that they held (a file short of memory took all there
  // was).
  std::string message = !failure.empty() ? failure : rc ? Why(api, rc, input.fd, played.played) : "";
  dlclose(lib);
  if (!windowLost.empty()) {
    RemoveMadeDirs();
    std::fprintf(stderr, "zplay: %s\n", windowLost.c_str());
    return kUnseenStatus;
  }
  if (interrupted) {
    // Ctrl+C as the window's key ends zplay as Ctrl+C in a terminal does.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return 128 + SIGINT;
  }
  if (rc != 0) {
    RemoveMadeDirs();
    std::fprintf(stderr, "zplay: %s: %s\n", shown.c_str(), message.c_str());
    return rc;
  }
  return 0;
}
