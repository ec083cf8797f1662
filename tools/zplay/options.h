// The command line of zplay and of the page's host: one table of options,
// read with getopt_long; --help's option lines are made from it.
#ifndef TOOLS_ZPLAY_OPTIONS_H
#define TOOLS_ZPLAY_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace zplay {

// Which program takes an option (bits).
enum Host : unsigned { kZplay = 1, kPage = 2 };

// One option: its long name, the name of its value ("" for none), the hosts
// that take it, and what --help says of it (lines split by '\n').
struct OptionSpec {
  const char* name;
  const char* value;
  unsigned hosts;
  const char* help;
};

// Every option of both programs, in --help's order.
const std::vector<OptionSpec>& OptionTable();

// What a command line asks for.  Defaults are those of a bare `zplay FILE`.
struct Options {
  uint16_t speed = 0;
  double speedFactor = 1;  // the real clock's rate: a factor of the file's speed
  bool displaySet = false;
  uint8_t display = 0;  // a ZINDELO_DISPLAY_*
  uint32_t passes = 0;  // 0: until a key is pressed
  bool passesSet = false;
  std::string framesTo;
  bool overwrite = false;
  bool simulated = false;
  bool byOrdinal = false;
  bool info = false;
  bool fullscreen = false;
  uint32_t scale = 0;  // 0: the machine chooses from the screen's size
  int timing = 0;      // a ZINDELO_TIMING_*
  std::string exportTo;
  bool exportDir = false;  // --export DIR/: each FILE to DIR/NAME.FORMAT
  std::string format;      // with DIR/: gif (the default) or webp
  std::string scaleGiven;  // --scale as given
  int exportScale = 0;     // a ZINDELO_EXPORT_SCALE_* or N
  int transparent = -1;    // ZINDELO_EXPORT_TRANSPARENT_NONE, _AUTO or an index
  bool loopSet = false;
  uint32_t loop = 0;  // times an export plays, 0 for ever
  std::vector<std::string> files;
  // The options as "--name=value", --export and --format aside: what each
  // file's run of --export DIR/ is given.
  std::vector<std::string> each;
  bool help = false, version = false;
  // The page's own: every picture to the page too, nothing drawn, a start
  // at a moment of the first pass (machine clocks), held there.
  bool record = false, look = false, paused = false;
  double seekClocks = -1;  // -1: none
};

// Reads argv for `host` into `o`.  False with `error` (one line, no
// "zplay: ") for a command line the program does not take.  With --help or
// --version, true at once (the rest unread).
bool ParseOptions(int argc, char** argv, Host host, Options& o, std::string& error);

// --help's option lines for `host`.
std::string OptionsHelp(Host host);

}  // namespace zplay

#endif
