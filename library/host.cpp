// The host side of the library (zindelo_host.h): thin calls on the machine
// the library runs on, for hosts that reach it only through this library.
// Each call that changes something takes the library's turn (turn.h), as
// the exports do; the ones that only tell serve any thread at any time.
#include "library/zindelo_host.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/Brenmoor.h"
#include "library/displays.h"
#include "library/turn.h"
#include "library/zindelo.h"
#include "platform/pictures/window/size.h"
#include "platform/vpc/vpc.h"
#include "player/player.h"

#define ZINDELO_API extern "C" __attribute__((visibility("default")))

namespace {

using zindelo::Turn;
constexpr int kRefused = ZINDELO_GENERAL_ERROR;

// The Esc key: what a pressed key looks like to the engine's key test.
constexpr uint16_t kEndKey = 0x011B;

// The display choice's table (library/displays.h) with the machine's
// frontend of each.
struct MachineDisplay {
  uint8_t value;
  vpc::Display machine;
  unsigned showing;
};
#define Z_MACHINE_DISPLAY(name, value, machine, showing, option) {value, vpc::Display::machine, showing},
constexpr MachineDisplay kMachineDisplays[] = {ZINDELO_DISPLAYS(Z_MACHINE_DISPLAY)};
#undef Z_MACHINE_DISPLAY

// The machine's frontend for a host's value (an unknown one: auto).
vpc::Display MachineDisplayOf(uint8_t value) {
  for (const MachineDisplay& d : kMachineDisplays)
    if (d.value == value) return d.machine;
  return vpc::Display::Auto;
}
// The first choice the machine's frontend stands for.
const MachineDisplay& HostDisplayOf(vpc::Display machine) {
  for (const MachineDisplay& d : kMachineDisplays)
    if (d.machine == machine) return d;
  return kMachineDisplays[0];
}

vpc::Settings FromHost(const zindelo_settings& s) {
  vpc::Settings v = vpc::EnvironmentSettings();
  v.display = MachineDisplayOf(s.display);
  v.clock = s.clock == ZINDELO_CLOCK_SIMULATED ? vpc::ClockMode::Simulated : vpc::ClockMode::Real;
  v.keys = s.keys == ZINDELO_KEYS_NONE ? vpc::KeySource::None : vpc::KeySource::Stdin;
  v.capture_dir = s.capture_dir && *s.capture_dir ? s.capture_dir : ".";
  v.replace_captures = s.replace_captures != 0;
  return v;
}

}  // namespace

ZINDELO_API int zindelo_default_settings(struct zindelo_settings* settings) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  if (!settings) return -1;
  static std::string dir;  // the environment's, kept for the pointer handed out
  const vpc::Settings v = vpc::EnvironmentSettings();
  settings->display = HostDisplayOf(v.display).value;
  settings->clock = v.clock == vpc::ClockMode::Simulated ? ZINDELO_CLOCK_SIMULATED : ZINDELO_CLOCK_REAL;
  settings->keys = v.keys == vpc::KeySource::None ? ZINDELO_KEYS_NONE : ZINDELO_KEYS_STDIN;
  settings->replace_captures = v.replace_captures ? 1 : 0;
  dir = v.capture_dir;
  settings->capture_dir = dir.c_str();
  return 0;
}

ZINDELO_API int zindelo_configure(const struct zindelo_settings* settings) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  if (!settings) {
    zindelo::SetFailure("no settings given");
    return -1;
  }
  if (!vpc::Reconfigure(FromHost(*settings))) {
    zindelo::SetFailure(
        "too late to choose the machine's settings: a playback has set up its picture or programmed the "
        "timer");
    return -1;
  }
  // A clock that cannot run is known now, not at the first INITFLIC.
  return zindelo::MachineReady() ? 0 : kRefused;
}

ZINDELO_API int zindelo_on_capture_failure(void (*hook)(const char* path, int error)) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  vpc::SetCaptureFailureHook(hook);
  return 0;
}

namespace {
void (*display_failed)(int, const char*) = nullptr;
void OnDisplayFailed(vpc::Display failed, const char* why) {
  if (display_failed) display_failed(HostDisplayOf(failed).value, why);
}
}  // namespace

ZINDELO_API int zindelo_on_display_failed(void (*handler)(int display, const char* why)) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  display_failed = handler;
  vpc::SetDisplayFailedHandler(handler ? &OnDisplayFailed : nullptr);
  return 0;
}

ZINDELO_API unsigned zindelo_showing(void) {
  unsigned bits = HostDisplayOf(vpc::GetDisplay()).showing;
  if (vpc::StdinKeys()) bits |= ZINDELO_KEYS_FROM_STDIN;
  return bits;
}

ZINDELO_API int zindelo_player_keys(int on) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  player::SetKeys(on != 0);
  return 0;
}

ZINDELO_API int zindelo_set_name(const char* name) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  player::SetName(name ? name : "");
  return 0;
}

ZINDELO_API int zindelo_speed_factor(double factor) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  return player::SetSpeed(factor) ? 0 : -1;
}

ZINDELO_API int zindelo_set_title(const char* title) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  vpc::SetWindowTitle(title ? title : "Zindelo");
  return 0;
}

ZINDELO_API int zindelo_set_window(int fullscreen, int scale) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  if (fullscreen < 0 || fullscreen > 1 || scale < 0 || scale > 8) return -1;
  // A scale larger than the screen is refused with the largest that fits
  // (1 always does: a window manager makes room for the smallest).
  int w = 0, h = 0;
  if (scale > 1 && vpc::WindowScreen(w, h)) {
    const int fits = vpc::LargestWindowScale(w, h);
    if (scale > fits) return fits;
  }
  vpc::SetWindowShape(vpc::WindowShape{fullscreen == 1, scale});
  return 0;
}

ZINDELO_API int zindelo_stop_after_passes(uint32_t passes) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  if (passes == 0) {
    zindelo::SetFailure("a playback has at least 1 pass");
    return -1;
  }
  // The engine tests the keyboard once per pass, after its last wait: the
  // key is there at the passes-th test from now.
  vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + passes, kEndKey);
  return 0;
}

ZINDELO_API int zindelo_text_mode(void) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  vpc::BiosSetMode(3);
  return 0;
}

ZINDELO_API int32_t zindelo_take_key(void) {
  Turn turn;
  if (!turn.mine()) return -kRefused;
  // Player keys would act on the key test itself; the playback is over.
  const bool keys = player::Keys();
  player::SetKeys(false);
  int32_t key = -1;
  if (vpc::KeyPressed()) {
    key = vpc::ReadKey();
    // A terminal key can be several bytes (an arrow, a function key): the
    // rest goes too, so that nothing reaches the shell.
    if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) tcflush(STDIN_FILENO, TCIFLUSH);
  }
  player::SetKeys(keys);
  return key;
}

namespace {

// The host's two callbacks; a picture's index counts from the first picture
// handed over after one was set.
struct PictureCallback {
  std::atomic<zindelo_picture_fn> fn{nullptr};
  std::atomic<void*> user{nullptr};
};
PictureCallback on_left, on_shown;
std::atomic<bool> rebase{true};
uint64_t index_base = 0;  // the program's thread's, in the stream's order

void Hand(PictureCallback& cb, const vpc::StreamPicture& p) {
  zindelo_picture_fn fn = cb.fn.load();
  if (!fn) return;
  if (rebase.exchange(false)) index_base = p.index;
  zindelo_picture pic;
  pic.width = uint16_t(p.width);
  pic.height = uint16_t(p.height);
  pic.pixels = p.pixels;
  pic.palette = p.palette;
  // Rounded on the playback's own clock: a playback that starts at another
  // phase of the millisecond gives the same times.
  const uint64_t base = zindelo::playback_start.load();
  const uint64_t shown = p.shown_clock > base ? p.shown_clock - base : 0;
  pic.milliseconds = uint32_t(vpc::Ms(shown + p.clocks) - vpc::Ms(shown));
  pic.index = uint32_t(p.index - index_base);
  pic.pixel_x = uint16_t(p.pixel_x);
  pic.pixel_y = uint16_t(p.pixel_y);
  fn(&pic, cb.user.load());
}

void Shown(const vpc::StreamPicture& p, void*) { Hand(on_shown, p); }
void Left(const vpc::StreamPicture& p, void*) { Hand(on_left, p); }

void Set(PictureCallback& cb, zindelo_picture_fn fn, void* user) {
  const bool none_before = !on_left.fn.load() && !on_shown.fn.load();
  cb.fn.store(nullptr);
  cb.user.store(user);
  cb.fn.store(fn);
  if (none_before && fn) rebase.store(true);
  const bool any = on_left.fn.load() || on_shown.fn.load();
  vpc::SetPictureHandlers(any && on_shown.fn.load() ? &Shown : nullptr,
                          any && on_left.fn.load() ? &Left : nullptr, nullptr);
}

}  // namespace

ZINDELO_API int zindelo_on_picture(zindelo_picture_fn fn, void* user) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  Set(on_left, fn, user);
  return 0;
}

ZINDELO_API int zindelo_on_picture_shown(zindelo_picture_fn fn, void* user) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  Set(on_shown, fn, user);
  return 0;
}

ZINDELO_API int zindelo_picture_user(const void* user) {
  if (!user) return 0;
  const auto holds = [user](const PictureCallback& cb) { return cb.fn.load() && cb.user.load() == user; };
  return (holds(on_left) ? ZINDELO_PICTURE_USER_LEFT : 0) |
         (holds(on_shown) ? ZINDELO_PICTURE_USER_SHOWN : 0);
}

ZINDELO_API int zindelo_set_timing(int timing) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  if (timing != ZINDELO_TIMING_SYSTEM && timing != ZINDELO_TIMING_FRAMES) return -1;
  Brenmoor::frametiming = timing == ZINDELO_TIMING_FRAMES;
  return 0;
}

ZINDELO_API int zindelo_hold(void) { return zindelo::Hold() ? 0 : kRefused; }

ZINDELO_API int zindelo_release(void) { return zindelo::Release() ? 0 : kRefused; }

ZINDELO_API int zindelo_interrupt(void) {
  const uint64_t token = zindelo::playing.load();
  if (token == 0) return 1;
  vpc::AskStop(token);
  return 0;
}

namespace {

// What a playback changes, as it was before, to be put back.
struct Before {
  bool player_keys = player::Keys();
  int timing = Brenmoor::frametiming ? ZINDELO_TIMING_FRAMES : ZINDELO_TIMING_SYSTEM;
  zindelo_picture_fn left = on_left.fn.load(), shown = on_shown.fn.load();
  void *left_user = on_left.user.load(), *shown_user = on_shown.user.load();
};

// READFRAMES, in steps when asked for.
uint8_t Load(zindelo_playback& p, unsigned frames) {
  if (p.load_steps == 0 || frames == 0) {
    if (p.load_steps != 0 && p.loading) {
      zindelo::InHook hook;
      p.loading(0, 0, p.user);
    }
    return READFRAMES(1, 0);
  }
  const unsigned step = frames / p.load_steps > 0 ? frames / p.load_steps : 1;
  if (p.loading) {
    zindelo::InHook hook;
    p.loading(0, frames, p.user);
  }
  uint8_t rc = 0;
  for (unsigned from = 1; from <= frames && rc == 0;) {
    const unsigned to = from + step - 1;
    const bool last = to >= frames;
    rc = READFRAMES(uint16_t(from), last ? 0 : uint16_t(to));
    if (rc == 0 && p.loading) {
      zindelo::InHook hook;
      p.loading(last ? frames : to, frames, p.user);
    }
    from = to + 1;
  }
  return rc;
}

// The reason of a call that failed, kept over the calls after it (each of
// which clears it when it goes through).
std::string Reason(uint8_t rc) { return rc == kRefused ? std::string(zindelo::Failure()) : std::string(); }

}  // namespace

ZINDELO_API int zindelo_play(struct zindelo_playback* playback, struct zindelo_playback_result* result) {
  if (result) {
    *result = zindelo_playback_result{};
    result->key = -1;
  }
  if (!zindelo::Hold()) return kRefused;
  std::string why;
  auto refuse = [&](const char* reason) {
    zindelo::Release();
    zindelo::SetFailure(reason);
    return kRefused;
  };
  if (!playback) return refuse("no playback given");
  zindelo_playback& p = *playback;
  if (p.size < sizeof(zindelo_playback)) return refuse("the playback's size is smaller than this library's");
  if (p.timing != ZINDELO_TIMING_SYSTEM && p.timing != ZINDELO_TIMING_FRAMES)
    return refuse("an unknown timing");
  if ((p.player_keys & ~ZINDELO_PLAYER_KEYS_FILES) > ZINDELO_PLAYER_KEYS_LOADING)
    return refuse("an unknown choice of player keys");
  if (!p.file) return refuse("no file given");
  const size_t length = std::strlen(p.file);
  if (length > 255) return refuse("the file's name is longer than 255 bytes");

  const Before before;
  uint8_t name[256];
  name[0] = uint8_t(length);
  std::memcpy(name + 1, p.file, length);
  const int keys = p.player_keys & ~ZINDELO_PLAYER_KEYS_FILES;
  player::SetFileKeys(keys != ZINDELO_PLAYER_KEYS_OFF && (p.player_keys & ZINDELO_PLAYER_KEYS_FILES) != 0);
  if (keys == ZINDELO_PLAYER_KEYS_LOADING) zindelo_player_keys(1);
  // A file the system refuses, when the host asked for such files to be
  // shown: the library's own path reads it as it plays, nothing loads.
  unsigned own_frames = 0;
  const bool own = zindelo::ShowsAnyway(p.file, own_frames);
  uint8_t rc = own ? 0 : INITFLIC(name);
  why = Reason(rc);
  const unsigned frames = own ? own_frames : rc == 0 ? NUMBEROFFRAMES() : 0;
  if (result) result->frames = uint16_t(frames);
  if (rc == 0 && !own) {
    rc = Load(p, frames);
    why = Reason(rc);
  }
  int answer = rc;
  if (rc == 0 && p.loaded) {
    zindelo::InHook hook;
    answer = p.loaded(&p, p.user);
  }
  if (rc == 0 && answer == 0 &&
      (p.timing > ZINDELO_TIMING_FRAMES ||
       (p.player_keys & ~ZINDELO_PLAYER_KEYS_FILES) > ZINDELO_PLAYER_KEYS_LOADING)) {
    // The hook changed them to no value there is.
    answer = kRefused;
    why = "the loaded hook left an unknown timing or choice of player keys";
  }
  if (rc == 0 && answer == 0) {
    player::SetFileKeys((p.player_keys & ZINDELO_PLAYER_KEYS_FILES) != 0 &&
                        (p.player_keys & ~ZINDELO_PLAYER_KEYS_FILES) != ZINDELO_PLAYER_KEYS_OFF);
    if ((p.player_keys & ~ZINDELO_PLAYER_KEYS_FILES) == ZINDELO_PLAYER_KEYS_PLAYING) zindelo_player_keys(1);
    if (p.on_picture) zindelo_on_picture(p.on_picture, p.user);
    if (p.on_picture_shown) zindelo_on_picture_shown(p.on_picture_shown, p.user);
    zindelo_set_timing(p.timing);
    if (p.passes > 0) zindelo_stop_after_passes(p.passes);
    if (result) result->played = 1;
    if (own) {
      const int r = zindelo_play_refused(p.file, p.speed);
      rc = r < 0 ? uint8_t(kRefused) : uint8_t(r);
      why = r != 0 ? std::string(zindelo::Failure()) : std::string();
    } else {
      rc = ZINDELO(p.speed);
      why = Reason(rc);
    }
    answer = rc;
    if (result) result->ended_by = uint8_t(zindelo::last_end.load());
    player::SetKeys(before.player_keys);
    zindelo_text_mode();
    if (p.on_picture) zindelo_on_picture(before.left, before.left_user);
    if (p.on_picture_shown) zindelo_on_picture_shown(before.shown, before.shown_user);
    const int32_t key = zindelo_take_key();
    if (result) result->key = key;
    // A playback that ended before its last pass leaves the pass's key
    // scripted: the next playback is not to end by it.
    vpc::DropKeyScripts();
    zindelo_set_timing(before.timing);
  }
  player::SetKeys(before.player_keys);
  player::SetFileKeys(false);
  DONEFLIC();
  zindelo::Release();
  zindelo::SetFailure(why);
  return answer;
}

ZINDELO_API int zindelo_ended_by(void) { return zindelo::last_end.load(); }

ZINDELO_API int zindelo_dropped_file(char* path, size_t size) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  const std::string file = vpc::TakeDroppedFile();
  if (size > 0 && path) std::snprintf(path, size, "%s", file.c_str());
  return int(std::min<size_t>(file.size(), INT32_MAX));
}

ZINDELO_API const char* zindelo_failure(void) { return zindelo::Failure(); }
