/*
 * Turns a command line into an Options in two stages, and makes the help text from the same table
 * that names the options. ParseOptions builds the getopt_long array from one host's entries, and
 * Take reads each value into its field as it comes, so the last of a repeated option counts. What
 * depends on other options, such as the meaning of --scale or a missing --passes, waits for
 * CheckTogether, which runs for zplay alone once the whole line is in. Failures come back as false
 * with one line in `error`; nothing is printed here.
 */
#include "tools/zplay/options.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>

#include "export/zindelo_export.h"
#include "library/displays.h"
#include "library/zindelo_host.h"

namespace zplay {

namespace {

// The display choices --display offers, from the table: "auto, window,
// terminal or none".
std::string DisplayWords() {
  std::vector<const char*> names;
  for (const zindelo::DisplayChoice& d : zindelo::kDisplays)
    if (d.option) names.push_back(d.name);
  std::string words;
  // The test for i == 0 comes first, so a single name gets no separator. Of four names, the second
  // and third follow a comma and the last follows " or ".
  for (size_t i = 0; i < names.size(); ++i)
    words += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return words;
}

constexpr unsigned kBoth = kZplay | kPage;

// The value options' names that take a value read only once every option
// is in (--scale means a window's or an export's size).
bool ParseNumber(const std::string& text, uint32_t max, uint32_t& out) {
  // Ten digits are enough for 4294967295, the largest `max` there can be, and keep v below 10^10,
  // so it cannot overflow 64 bits before the comparison. Eleven characters are refused even when
  // some are leading zeros. `out` is written only on success.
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

// One option's value into `o`; false with `error` for a value it does not
// take.
bool Take(const std::string& name, const std::string& value, Options& o, std::string& error) {
  // Returns false so that a branch can set the message and leave in one statement.
  auto refuse = [&](const std::string& wants) {
    error = "--" + name + " wants " + wants + ", not '" + value + "'";
    return false;
  };
  uint32_t n = 0;
  if (name == "speed") {
    if (!ParseNumber(value, 0xFFFF, n)) return refuse("a number 0..65535");
    o.speed = uint16_t(n);
  } else if (name == "speed-factor") {
    // Digits with one point at most: no sign, exponent, nan or inf.  Read
    // as DIGITS / 10^PLACES, one division of two exact integers, so
    // rounded once as strtod rounds (whose reader the page would carry).
    const size_t point = value.find('.');
    std::string digits = value;
    if (point != std::string::npos) {
      // Zeros that end the fraction go, those before the point stay: "1.50" becomes 15 with one
      // place, "10.0" becomes 10 with none. Left in, they would count against the limits of 15
      // below.
      digits.erase(point, 1);
      while (digits.size() > point && digits.back() == '0') digits.pop_back();
    }
    const size_t places = point == std::string::npos ? 0 : digits.size() - point;
    const size_t lead = digits.find_first_not_of('0');
    // Fifteen significant digits and a scale of at most 10^15 both stay below 2^53, so each
    // converts to double exactly. Leading zeros are not counted as significant: "0.015625" has
    // five digits and six places. An empty value or a lone point leaves no digits and is refused.
    const bool plain = !digits.empty() && value.find_first_not_of("0123456789.") == std::string::npos &&
                       value.find('.') == value.rfind('.') &&
                       (lead == std::string::npos || digits.size() - lead <= 15) && places <= 15;
    double f = 0;
    if (plain) {
      uint64_t n = 0, scale = 1;
      for (char c : digits) n = n * 10 + uint64_t(c - '0');
      for (size_t i = 0; i < places; ++i) scale *= 10;
      f = double(n) / double(scale);
    }
    // "0.015625" is read as 15625 / 1000000, which a double holds exactly as 1/64, so the lower
    // limit itself is accepted. Zero is plain digits and is refused only by this range.
    if (!plain || !(f >= 1.0 / 64 && f <= 64)) return refuse("a factor from 0.015625 (1/64) to 64");
    o.speedFactor = f;
  } else if (name == "passes") {
    // 0 is refused because in Options it means no limit on passes, the state when the option is
    // absent.
    if (!ParseNumber(value, 0xFFFFFFFFu, n) || n == 0) return refuse("a number of at least 1");
    o.passes = n;
    o.passesSet = true;
  } else if (name == "export") {
    if (value.empty()) {
      error = "--export wants a file name";
      return false;
    }
    o.exportTo = value;
  } else if (name == "frames-to") {
    if (value.empty()) {
      error = "--frames-to wants a directory";
      return false;
    }
    o.framesTo = value;
  } else if (name == "loop") {
    // 0 is a valid count and also the default, so only loopSet tells CheckTogether that --loop was
    // given.
    if (!ParseNumber(value, 0xFFFF, n)) return refuse("a number 0..65535");
    o.loop = n;
    o.loopSet = true;
  } else if (name == "scale") {
    // Kept as text, since --export may still follow and changes which values are allowed. An empty
    // value becomes "-", which is no number, so CheckTogether refuses it instead of taking --scale
    // as absent.
    o.scaleGiven = value.empty() ? "-" : value;
  } else if (name == "format") {
    if (value != "gif" && value != "webp") return refuse("gif or webp");
    o.format = value;
  } else if (name == "transparent") {
    if (value == "auto")
      o.transparent = ZINDELO_EXPORT_TRANSPARENT_AUTO;
    else if (ParseNumber(value, 255, n))
      o.transparent = int(n);
    else
      return refuse("a palette index 0..255 or auto");
  } else if (name == "timing") {
    if (value == "system")
      o.timing = ZINDELO_TIMING_SYSTEM;
    else if (value == "frames")
      o.timing = ZINDELO_TIMING_FRAMES;
    else
      return refuse("system or frames");
  } else if (name == "display") {
    o.displaySet = true;
    // A table entry without `option` is refused like an unknown name, so what is accepted matches
    // the words that DisplayWords lists in the message and in the help.
    const zindelo::DisplayChoice* d = zindelo::DisplayNamed(value.c_str());
    if (!d || !d->option) return refuse(DisplayWords());
    o.display = d->value;
  } else if (name == "seek") {
    // A seek to 0 is a real request: no seek at all is the -1 that Options starts with.
    if (!ParseNumber(value, 0xFFFFFFFFu, n)) return refuse("a number of machine clocks");
    o.seekClocks = double(n);
  } else if (name == "simulated-time" || name == "simulated") {
    // Two names for one field: the table gives the first to zplay and the second to the page.
    o.simulated = true;
  } else if (name == "by-ordinal") {
    o.byOrdinal = true;
  } else if (name == "info") {
    o.info = true;
  } else if (name == "fullscreen") {
    o.fullscreen = true;
  } else if (name == "overwrite") {
    o.overwrite = true;
  } else if (name == "record") {
    o.record = true;
  } else if (name == "look") {
    o.look = true;
  } else if (name == "paused") {
    o.paused = true;
  } else if (name == "help") {
    o.help = true;
  } else if (name == "version") {
    o.version = true;
  } else {
    // An option of the table that no branch reads is a fault here, not
    // the user's.
    error = "option '--" + name + "' is not read by this program";
    return false;
  }
  return true;
}

// What the options say only together, once all are in (zplay's).
bool CheckTogether(Options& o, std::string& error) {
  auto refuse = [&](const std::string& why) {
    error = why;
    return false;
  };
  if (o.files.empty()) return refuse("no FILE given");
  // Only the trailing slash decides: "out/" is a directory, "out" a file, and the disk is not
  // asked. The checks on --format, several files and standard input below rely on this being set
  // first.
  o.exportDir = !o.exportTo.empty() && o.exportTo.back() == '/';
  if (!o.scaleGiven.empty()) {
    uint32_t n = 0;
    // The same text has two ranges: "20" is accepted with --export and refused for a window, and
    // "4:3" is accepted only with --export.
    if (!o.exportTo.empty()) {
      if (o.scaleGiven == "4:3")
        o.exportScale = ZINDELO_EXPORT_SCALE_4_3;
      else if (ParseNumber(o.scaleGiven, 64, n) && n > 0)
        o.exportScale = int(n);
      else
        return refuse("--scale with --export wants 4:3 or a number 1..64, not '" + o.scaleGiven + "'");
    } else {
      if (!ParseNumber(o.scaleGiven, 8, n) || n == 0)
        return refuse("--scale wants a number 1..8, not '" + o.scaleGiven + "'");
      o.scale = n;
    }
  }
  if (o.transparent != ZINDELO_EXPORT_TRANSPARENT_NONE && o.exportTo.empty())
    return refuse("--transparent goes with --export");
  if (!o.format.empty() && !o.exportDir) return refuse("--format goes with --export DIR/");
  if (o.files.size() > 1) {
    // One output name cannot serve several inputs; an export directory can, since each file gets
    // its own name in it.
    if (!o.framesTo.empty() || (!o.exportTo.empty() && !o.exportDir))
      return refuse("several FILEs cannot go with --frames-to or --export (one file at a time)");
    for (const std::string& f : o.files)
      if (f == "-") return refuse("standard input (-) is one FILE alone");
  }
  if (o.overwrite && o.framesTo.empty() && o.exportTo.empty())
    return refuse("--overwrite goes with --frames-to or --export");
  // Needed besides the check above, which looks for "-" only among several files: here a single
  // "-" is refused too.
  if (o.exportDir)
    for (const std::string& f : o.files)
      if (f == "-") return refuse("--export DIR/ takes files, not standard input (-)");
  if (o.loopSet && o.exportTo.empty()) return refuse("--loop goes with --export");
  if (!o.exportTo.empty() && !o.framesTo.empty())
    return refuse("--export and --frames-to cannot go together");
  // Without this, passes would stay 0, no limit, for a run that writes files. A count given with
  // --passes is kept.
  if ((!o.framesTo.empty() || !o.exportTo.empty()) && !o.passesSet) o.passes = 1;
  return true;
}

}  // namespace

const std::vector<OptionSpec>& OptionTable() {
  // Must come before the table, which keeps a pointer into this string. Both are static, so that
  // pointer, and the entry pointers ParseOptions collects, stay valid after the call.
  static const std::string display = DisplayWords() + " (default: auto)";
  static const std::vector<OptionSpec> table = {
      {"speed", "N", kBoth,
       "frame delay in the file's own unit (1/70 s for .fli,\n"
       "ms for .flc); 0, the default, keeps the file's speed"},
      {"speed-factor", "X", kZplay,
       "play X times as fast (1/64 to 64; the same pictures,\n"
       "their times divided by X), as [ ] { } do while playing"},
      {"display", "MODE", kZplay, display.c_str()},
      {"passes", "N", kBoth, "stop after N passes over the frames"},
      {"timing", "T", kBoth,
       "system (the default: one wait and one picture per chunk,\n"
       "as this player shows it) or frames (one picture per\n"
       "frame after all its chunks, each up for the file's\n"
       "speed: what the file's author timed, what other\n"
       "players show)"},
      {"fullscreen", "", kZplay, "open the window full screen (Alt+Enter toggles)"},
      {"scale", "N", kZplay,
       "open the window N times 320x240, N 1..8; refused when\n"
       "larger than the screen (default: the largest within\n"
       "four fifths of it); with --export: 4:3 makes 320x200\n"
       "and 320x400 1600x1200 (each pixel 5x6 or 5x3 times,\n"
       "every other size as it is), N (1..64) N times that"},
      {"frames-to", "DIR", kZplay,
       "write each picture that stays on screen as\n"
       "DIR/000001.png, ... (simulated time, nothing shown,\n"
       "1 pass unless --passes; delays are not waited out, so\n"
       "any speed gives the same pictures); a DIR holding\n"
       "earlier captures is refused"},
      {"overwrite", "", kZplay,
       "with --frames-to: remove DIR's earlier captures first;\n"
       "with --export: replace an existing OUT (refused without)"},
      {"export", "OUT", kZplay,
       "write the animation to OUT, an animated GIF (OUT.gif)\n"
       "or a lossless animated WebP (OUT.webp), every picture\n"
       "in its exact colours for as long as it stays on screen\n"
       "(simulated time, nothing shown, 1 pass unless --passes)\n"
       "OUT ending in / is a directory: each FILE goes to\n"
       "OUT/NAME.gif (or --format's), one line each, then one\n"
       "that names every file not written (status: the worst)"},
      {"format", "F", kZplay, "with --export DIR/: gif (the default) or webp"},
      {"transparent", "I", kZplay,
       "with --export: palette index I (0..255, or auto: the\n"
       "first picture's top-left pixel's) transparent throughout"},
      {"loop", "N", kZplay,
       "with --export: the file plays N times, 0 (the default)\n"
       "for ever"},
      {"simulated-time", "", kZplay, "run the machine's clock in virtual time"},
      {"by-ordinal", "", kZplay, "bind the library's exports by ordinal, not by name"},
      {"info", "", kZplay,
       "tell what FILE holds (header, chunks, how long a pass\n"
       "lasts) instead of playing it"},
      // Read by main before the others, as the first argument alone.
      {"thumbnail", "IN OUT SIZE", kZplay,
       "write IN's first picture in more than one colour to\n"
       "OUT, a PNG SIZE pixels on its long side (exact\n"
       "colours, the picture's shape), as file managers ask"},
      {"help", "", kZplay, "show this help"},
      {"version", "", kZplay, "show the version"},
      // The page's host: the page makes its command line.
      {"simulated", "", kPage, "run the machine's clock in virtual time"},
      {"record", "", kPage, "every picture that leaves goes to the page too"},
      {"seek", "CLOCKS", kPage, "start at this moment of the first pass"},
      {"paused", "", kPage, "with --seek: held there"},
      {"look", "", kPage, "draw nothing (the page's look through a pass)"},
  };
  return table;
}

std::string OptionsHelp(Host host) {
  std::string out;
  for (const OptionSpec& s : OptionTable()) {
    if (!(s.hosts & host)) continue;
    std::string tag = std::string(std::strcmp(s.name, "help") == 0 ? "-h, " : "") + "--" + s.name;
    if (*s.value) tag += std::string(" ") + s.value;
    out += "  " + tag;
    // The text from column 21, on the tag's line when two spaces fit.
    const std::string indent(21, ' ');
    // Two spaces, the tag and its padding make 21: "--speed N" has 9 characters and gets 10
    // spaces. A tag over 17 characters, such as "--thumbnail IN OUT SIZE" with 23, puts its text
    // on the next line.
    out += tag.size() + 2 <= 19 ? std::string(19 - tag.size(), ' ') : "\n" + indent;
    for (const char* p = s.help; *p; ++p) {
      out += *p;
      if (*p == '\n') out += indent;
    }
    out += '\n';
  }
  return out;
}

bool ParseOptions(int argc, char** argv, Host host, Options& o, std::string& error) {
  std::vector<option> longs;
  std::vector<const OptionSpec*> specs;
  for (const OptionSpec& s : OptionTable()) {
    // --thumbnail is read before the others, as the first argument.
    if (!(s.hosts & host) || std::strcmp(s.name, "thumbnail") == 0) continue;
    // The return value is the index in `specs` plus 256, so it cannot collide with a character
    // code or with the 1 that marks a file. Both vectors must grow together for that index to
    // hold.
    longs.push_back({s.name, *s.value ? required_argument : no_argument, nullptr, int(specs.size()) + 256});
    specs.push_back(&s);
  }
  // getopt_long finds the end of the array by this entry of zeros.
  longs.push_back({nullptr, 0, nullptr, 0});
  // "-": the files are returned in their place among the options, in
  // order, whatever POSIXLY_CORRECT says; ":": a missing value is told
  // apart from an unknown option.
  const char* shorts = host == kZplay ? "-:h" : "-:";
  // Keeps getopt from printing messages of its own; the caller gets them in `error`.
  opterr = 0;
  optind = 0;  // a fresh scan (glibc: also its state)
  auto take = [&](const OptionSpec& s, const char* value) {
    if (!Take(s.name, value ? value : "", o, error)) return false;
    // Recorded only once Take has accepted the value, and under the table's full name, so an
    // abbreviated "--full" is passed on as "--fullscreen". The "=" keeps a value attached to its
    // option even when it is empty or starts with a dash.
    if (std::strcmp(s.name, "export") != 0 && std::strcmp(s.name, "format") != 0)
      o.each.push_back(std::string("--") + s.name + (value ? std::string("=") + value : ""));
    return true;
  };
  for (int c; (c = getopt_long(argc, argv, shorts, longs.data(), nullptr)) != -1;) {
    if (c == 1) {
      o.files.push_back(optarg);
    } else if (c == 'h') {
      o.help = true;
    } else if (c == ':') {
      // Only long options take values here, so the argument just scanned is the option itself.
      std::string name = argv[optind - 1];
      error = "option '" + name.substr(0, name.find('=')) + "' needs a value";
      return false;
    } else if (c == '?') {
      // A short option's letter, or the argument whole (a long option
      // unknown, given a value it does not take, or a prefix of several).
      const std::string arg = optopt > 0 && optopt < 256 ? std::string("-") + char(optopt) : argv[optind - 1];
      std::string several;
      if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
        // Without "=" the length runs past the end and substr stops at the last character. For
        // zplay "--s" matches speed, speed-factor, scale and simulated-time and is called
        // ambiguous; "--info=1" is a whole name, so it is reported as unknown.
        const std::string prefix = arg.substr(2, arg.find('=') - 2);
        int matches = 0;
        for (const OptionSpec* s : specs)
          if (std::string(s->name).rfind(prefix, 0) == 0) {
            several += std::string(matches++ ? ", --" : "--") + s->name;
            if (s->name == prefix) matches = 0;  // the whole name: no prefix of others
          }
        if (matches < 2) several.clear();
      }
      error = several.empty() ? "unknown option '" + arg + "'"
                              : "option '" + arg + "' is ambiguous (" + several + ")";
      return false;
    } else {
      if (!take(*specs[size_t(c - 256)], optarg)) return false;
    }
    // Leaves before CheckTogether, so --help needs no FILE. A bad option earlier on the line has
    // already failed.
    if (o.help || o.version) return true;
  }
  // What follows "--" is taken as files even when it starts with a dash; PlayEach puts "--" before
  // each name for this.
  for (int i = optind; i < argc; ++i) o.files.push_back(argv[i]);
  if (host == kPage) {
    // The page skips CheckTogether, so the number of files is checked here.
    if (o.files.size() != 1) {
      error = o.files.empty() ? "no FILE given" : "one FILE at a time";
      return false;
    }
    return true;
  }
  return CheckTogether(o, error);
}

}  // namespace zplay
