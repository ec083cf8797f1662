// zplay: plays a FLIC file through libzindelo.so, in the order every host
// uses the library: INITFLIC, READFRAMES, ZINDELO, back to text mode,
// DONEFLIC.  The library is loaded at run time and bound by name or by its
// ordinal table; the machine (libvpc.so) is linked directly so that the
// display and the clock can be chosen before the library starts.
#include <dlfcn.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/zindelo.h"
#include "platform/vpc/vpc.h"

#ifndef ZPLAY_VERSION
#define ZPLAY_VERSION "0"
#endif
#ifndef ZPLAY_LIBDIR
#define ZPLAY_LIBDIR "lib"
#endif

namespace {

constexpr int kUsageStatus = 2;
// The key that ends a scripted playback: Esc, as the BIOS reports it.
constexpr uint16_t kEndKey = 0x011B;

struct Options {
  uint16_t speed = 0;
  bool displaySet = false;
  vpc::Display display = vpc::Display::Auto;
  std::string displayName;
  uint32_t passes = 0;  // 0: until a key is pressed
  std::string framesTo;
  bool simulated = false;
  bool byOrdinal = false;
  std::string file;
};

struct Api {
  uint8_t (*InitFlic)(const uint8_t*) = nullptr;
  uint16_t (*NumberOfFrames)() = nullptr;
  uint8_t (*ReadFrames)(uint16_t, uint16_t) = nullptr;
  uint8_t (*Play)(uint16_t) = nullptr;
  void (*DoneFlic)() = nullptr;
  void (*ErrorStr)(uint8_t, uint8_t*) = nullptr;
};

const char kUsage[] =
    "usage: zplay [options] FILE\n"
    "Plays a FLIC animation (.fli, .flc; 320x200 or 320x400) until a key is pressed.\n"
    "\n"
    "  --speed N          frame delay in the file's own unit (1/70 s for .fli,\n"
    "                     ms for .flc); 0, the default, keeps the file's speed\n"
    "  --display MODE     auto, window, terminal or none (default: auto)\n"
    "  --passes N         stop after N passes over the frames\n"
    "  --frames-to DIR    write every changed picture as DIR/000001.png, ...\n"
    "                     (simulated time, nothing shown, 1 pass unless --passes)\n"
    "  --simulated-time   run the machine's clock in virtual time\n"
    "  --by-ordinal       bind the library's exports by ordinal, not by name\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n";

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
      if (!o.file.empty()) UsageError("more than one FILE given: '" + arg + "'");
      o.file = arg;
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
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
    // Options with a value: "--name VALUE" or "--name=VALUE".
    std::string name = arg, value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    if (name != "--speed" && name != "--display" && name != "--passes" && name != "--frames-to")
      UsageError("unknown option '" + arg + "'");
    if (!hasValue) {
      if (i + 1 >= argc) UsageError("option '" + name + "' needs a value");
      value = argv[++i];
    }
    uint32_t n = 0;
    if (name == "--speed") {
      if (!ParseNumber(value, 0xFFFF, n)) UsageError("--speed wants a number 0..65535, not '" + value + "'");
      o.speed = uint16_t(n);
    } else if (name == "--passes") {
      if (!ParseNumber(value, 0xFFFFFFFFu, n) || n == 0)
        UsageError("--passes wants a number of at least 1, not '" + value + "'");
      o.passes = n;
      passesSet = true;
    } else if (name == "--display") {
      o.displaySet = true;
      o.displayName = value;
      if (value == "auto") o.display = vpc::Display::Auto;
      else if (value == "window") o.display = vpc::Display::Window;
      else if (value == "terminal") o.display = vpc::Display::Terminal;
      else if (value == "none") o.display = vpc::Display::None;
      else UsageError("--display wants auto, window, terminal or none, not '" + value + "'");
    } else {
      if (value.empty()) UsageError("--frames-to wants a directory");
      o.framesTo = value;
    }
  }
  if (o.file.empty()) UsageError("no FILE given");
  // Strings cross the library's interface with a one-byte length.
  if (o.file.size() > 255) UsageError("FILE name longer than 255 characters");
  if (!o.framesTo.empty() && !passesSet) o.passes = 1;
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
void* LoadLibrary(std::string& errors) {
  std::vector<std::string> tries;
  std::string dir = ProgramDir();
  if (!dir.empty()) {
    for (std::string sub : {std::string("lib"), std::string(ZPLAY_LIBDIR)}) {
      tries.push_back(dir + "/../" + sub + "/libzindelo.so.1");
      tries.push_back(dir + "/../" + sub + "/libzindelo.so");
    }
  }
  tries.push_back("libzindelo.so.1");
  tries.push_back("libzindelo.so");
  for (const std::string& path : tries) {
    if (path.find('/') != std::string::npos && access(path.c_str(), F_OK) != 0) continue;
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    const char* e = dlerror();
    if (e && errors.empty()) errors = e;
  }
  if (errors.empty()) errors = "libzindelo.so not found";
  return nullptr;
}

template <typename F>
void Bind(F& slot, void* entry) {
  slot = reinterpret_cast<F>(entry);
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
  return "";
}

std::string ErrorMessage(const Api& api, uint8_t code) {
  uint8_t buf[256] = {};
  api.ErrorStr(code, buf);
  return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]);
}

void DrawProgress(unsigned done, unsigned total) {
  constexpr unsigned kWidth = 40;
  unsigned filled = total ? unsigned(uint64_t(done) * kWidth / total) : kWidth;
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '.');
  std::fprintf(stderr, "\rloading [%s] %u/%u", bar.c_str(), done, total);
  std::fflush(stderr);
}

// Loads every frame; on a terminal in consecutive ranges with a bar, so a
// long file shows that it is getting somewhere.
uint8_t LoadFrames(const Api& api) {
  const unsigned total = api.NumberOfFrames();
  if (!isatty(STDERR_FILENO) || total < 2) return api.ReadFrames(1, 0);
  const unsigned step = total / 40 > 0 ? total / 40 : 1;
  uint8_t rc = 0;
  DrawProgress(0, total);
  for (unsigned from = 1; from <= total && rc == 0;) {
    unsigned to = from + step - 1;
    const bool last = to >= total;
    rc = api.ReadFrames(uint16_t(from), last ? 0 : uint16_t(to));
    if (rc == 0) DrawProgress(last ? total : to, total);
    from = to + 1;
  }
  std::fputs("\r\033[K", stderr);  // the bar goes away; errors print on a clean line
  std::fflush(stderr);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = ParseArgs(argc, argv);

  // The machine's settings come before the library starts (its start already
  // touches the display).  Without --display the machine's own choice stands.
  // The first call powers the machine on with the settings it finds in the
  // environment, so they go there too: a clock that ran in real time until
  // the switch would make captures differ from run to run, and a frontend
  // started before the switch would flash a window or a terminal screen.
  if (!opt.framesTo.empty()) {
    setenv("VPC_CLOCK", "simulated", 1);
    setenv("VPC_DISPLAY", "capture", 1);
    setenv("VPC_CAPTURE_DIR", opt.framesTo.c_str(), 1);
  } else {
    if (opt.simulated) setenv("VPC_CLOCK", "simulated", 1);
    if (opt.displaySet) setenv("VPC_DISPLAY", opt.displayName.c_str(), 1);
  }
  if (!opt.framesTo.empty()) {
    if (mkdir(opt.framesTo.c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "zplay: %s: %s\n", opt.framesTo.c_str(), std::strerror(errno));
      return kUsageStatus;
    }
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::SetDisplay(vpc::Display::Capture, opt.framesTo);
  } else {
    if (opt.simulated) vpc::SetClockMode(vpc::ClockMode::Simulated);
    if (opt.displaySet) vpc::SetDisplay(opt.display);
    // Asked for a picture that cannot be shown here: say so rather than play
    // unseen until a key comes.
    if ((opt.display == vpc::Display::Window || opt.display == vpc::Display::Terminal) &&
        vpc::GetDisplay() != opt.display) {
      std::fprintf(stderr, "zplay: %s\n",
                   opt.display == vpc::Display::Window ? "no window can be opened here (no display server); nothing is shown"
                                                       : "standard output is not a terminal; nothing is shown");
    }
  }

  std::string loadError;
  void* lib = LoadLibrary(loadError);
  if (!lib) {
    std::fprintf(stderr, "zplay: cannot load the player library: %s\n", loadError.c_str());
    return ZINDELO_GENERAL_ERROR;
  }
  Api api;
  if (std::string missing = BindApi(lib, opt.byOrdinal, api); !missing.empty()) {
    std::fprintf(stderr, "zplay: the player library lacks %s\n", missing.c_str());
    dlclose(lib);
    return ZINDELO_GENERAL_ERROR;
  }

  uint8_t name[256];
  name[0] = uint8_t(opt.file.size());
  std::memcpy(name + 1, opt.file.data(), opt.file.size());

  uint8_t rc = api.InitFlic(name);
  if (rc == 0) rc = LoadFrames(api);
  if (rc == 0) {
    // The engine tests the keyboard once per pass: the key is there on the
    // N-th test.
    if (opt.passes > 0) vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + opt.passes, kEndKey);
    rc = api.Play(opt.speed);
    vpc::BiosSetMode(3);
    // Take the key that ended playback so that it does not reach whoever
    // reads the keyboard next (a key typed in a terminal would otherwise be
    // left for the shell); after a failed frame there may be none, and
    // waiting for one would hang.  A terminal key can be several bytes (an
    // arrow, a function key): the rest of it goes too.
    if (vpc::KeyPressed()) {
      vpc::ReadKey();
      if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    }
  }
  std::string message = rc ? ErrorMessage(api, rc) : "";
  api.DoneFlic();
  dlclose(lib);
  if (rc != 0) {
    std::fprintf(stderr, "zplay: %s: %s\n", opt.file.c_str(), message.c_str());
    return rc;
  }
  return 0;
}
