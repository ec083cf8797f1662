// The page's host: plays one FLIC file through the library's playback
// sequence (zindelo_play: INITFLIC, READFRAMES, ZINDELO, back to text mode,
// DONEFLIC), as zplay does.  One playback is one instance of the module,
// as one zplay is one process: q ends it the way it ends zplay, and the page
// starts a fresh instance for the next file.
//
//   zweb FILE [--simulated] [--speed N] [--passes N] [--timing system|frames]
//        [--record] [--seek CLOCKS [--paused]] [--look]
//
// The pictures come from the library's picture stream: each one shown goes
// to the canvas (canvas.cpp); with --record each one that leaves goes to the
// page's Module.zwebPicture as well, with how long it stayed (the tests
// compare them with the native build's captures).  --seek starts at that
// moment of the first pass (machine clocks from its first picture), held
// there with --paused; --look draws nothing (the page's look through a pass
// on the simulated clock, for where each picture stands).  What the page learns:
// Module.zwebFacts(report), zwebProgress(loaded, total), zwebResult(code,
// message).
#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "flic/facts.h"
#include "web/host/canvas.h"

namespace {

// clang-format off
EM_JS(void, PageFacts, (const char* report, int header, int frames, int width, int height), {
  if (Module.zwebFacts) Module.zwebFacts(UTF8ToString(report), {header : header, frames : frames,
                                         width : width, height : height});
});
EM_JS(void, PageProgress, (int loaded, int total), {
  if (Module.zwebProgress) Module.zwebProgress(loaded, total);
});
EM_JS(void, PageResult, (int code, const char* message, const char* library), {
  if (Module.zwebResult) Module.zwebResult(code, UTF8ToString(message), UTF8ToString(library));
});
// clang-format on

struct Options {
  std::string file;
  bool simulated = false;
  uint16_t speed = 0;
  uint32_t passes = 0;
  int timing = 0;
  web::CanvasOptions canvas;
};

bool Number(const char* s, unsigned long max, unsigned long& v) {
  if (!s || !*s) return false;
  char* end = nullptr;
  v = std::strtoul(s, &end, 10);
  return *end == '\0' && v <= max;
}

// The page makes the command line: anything else is a fault of the page.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    unsigned long v = 0;
    if (a == "--simulated") {
      o.simulated = true;
    } else if (a == "--record") {
      o.canvas.record = true;
    } else if (a == "--look") {
      o.canvas.draw = false;
    } else if (a == "--paused") {
      o.canvas.hold = true;
    } else if (a == "--seek" && Number(i + 1 < argc ? argv[i + 1] : nullptr, ~0ul, v)) {
      o.canvas.seek_clocks = double(v);
      ++i;
    } else if (a == "--speed" && Number(i + 1 < argc ? argv[i + 1] : nullptr, 65535, v)) {
      o.speed = uint16_t(v);
      ++i;
    } else if (a == "--passes" && Number(i + 1 < argc ? argv[i + 1] : nullptr, 1000000, v) && v > 0) {
      o.passes = uint32_t(v);
      ++i;
    } else if (a == "--timing" && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "system") == 0 || std::strcmp(argv[i + 1], "frames") == 0)) {
      o.timing = std::strcmp(argv[i + 1], "frames") == 0 ? 1 : 0;
      ++i;
    } else if (o.file.empty() && a.rfind("--", 0) != 0) {
      o.file = a;
    } else {
      return false;
    }
  }
  return !o.file.empty();
}

// The library's message for a result code, as FLICERRORSTR gives it.
std::string LibraryMessage(uint8_t code) {
  uint8_t s[256] = {0};
  FLICERRORSTR(code, s);
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// The playback loads in steps, so that the page can show how far it has got.
double drawn = 0;
void Loading(unsigned loaded, unsigned total, void*) {
  PageProgress(int(loaded), int(total));
  if (loaded == 0) drawn = emscripten_get_now();
  // The page draws the bar now and then; a trip through its event loop
  // costs milliseconds, so not after every step of a small file.
  if (loaded != 0 && loaded < total && emscripten_get_now() - drawn > 50) {
    emscripten_sleep(0);
    drawn = emscripten_get_now();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!Parse(argc, argv, opt)) {
    PageResult(64, "the page gave a command line the player does not take", "");
    return 64;
  }
  const int fd = ::open(opt.file.c_str(), O_RDONLY);
  if (fd < 0) {
    PageResult(ZINDELO_FILE_NOT_FOUND, "the file cannot be read",
               LibraryMessage(ZINDELO_FILE_NOT_FOUND).c_str());
    return ZINDELO_FILE_NOT_FOUND;
  }
  const flic::Facts facts = flic::Examine(fd);
  PageFacts(flic::Report(facts, opt.speed).c_str(), facts.header ? facts.magic : -1, facts.frames,
            facts.width, facts.height);

  zindelo_settings settings;
  zindelo_default_settings(&settings);
  settings.display = ZINDELO_DISPLAY_PICTURES;
  settings.clock = opt.simulated ? ZINDELO_CLOCK_SIMULATED : ZINDELO_CLOCK_REAL;
  settings.keys = ZINDELO_KEYS_NONE;
  zindelo_configure(&settings);
  web::StartCanvas(opt.canvas);

  // The library's one playback sequence.  q and Esc end the playback at
  // once, space pauses (the page's keys reach the machine as a window's
  // would).  On already while loading: a q the page sends then (another
  // file was chosen) ends it at its first wait.
  zindelo_playback p{};
  p.size = sizeof p;
  p.file = opt.file.c_str();
  p.speed = opt.speed;
  p.timing = uint8_t(opt.timing);
  p.player_keys = ZINDELO_PLAYER_KEYS_LOADING;
  p.passes = opt.passes;
  p.load_steps = 50;
  p.loading = &Loading;
  p.on_picture_shown = &web::CanvasShown;
  p.on_picture = &web::CanvasLeft;
  // A file the system refuses is shown anyway, through the library's own
  // path, after the line that says why and how.
  if (!facts.load.verdict.why.empty() && flic::Showable(facts) && zindelo_show_any(1) == 0)
    std::printf("%s: %s\n", opt.file.c_str(), flic::Note(facts.load.verdict, facts.head, facts.walk).c_str());
  zindelo_playback_result played;
  const uint8_t rc = uint8_t(zindelo_play(&p, &played));
  const bool quit = rc == 0 && played.played && played.ended_by != ZINDELO_ENDED_AT_PASS_END;
  std::string library = rc ? LibraryMessage(rc) : "";
  std::string why = rc ? flic::Explain(rc, flic::Examine(fd), played.played != 0) : "";
  ::close(fd);
  // q or Esc stopped it: no result, the page says "stopped".
  if (!quit) PageResult(rc, why.c_str(), library.c_str());
  return rc;
}
