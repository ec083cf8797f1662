// The player's keys on the machine: its key handler and wait turn, the
// pause as the clock's hold, the step, the quit that unwinds.
#include "tests/support/support.h"
#include "player/player.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <thread>

#include "tests/platform/vpc/fixture.h"
#include "tests/support/pngfile.h"

namespace {

using PlayerKeys = Machine;
constexpr uint16_t kEsc = 0x011B, KEY_A = 0x1E61;
constexpr uint16_t kKeyQ = 0x1071, kKeyX = 0x2D78, SPACE = 0x3920, CTRL_C = 0x2E03;

TEST_F(PlayerKeys, KeepOrdinaryKeysAndTakeTheirOwn) {
  // Off: every key is a key, as the system's programs expect.
  for (uint16_t k : {kKeyQ, kEsc, SPACE}) vpc::PushKey(k);
  EXPECT_FALSE(player::Paused());
  for (uint16_t k : {kKeyQ, kEsc, SPACE}) EXPECT_EQ(vpc::ReadKey(), k);

  player::SetKeys(true);
  vpc::PushKey(kKeyX);
  vpc::PushKey(SPACE);
  EXPECT_TRUE(player::Paused());
  vpc::PushKey(SPACE);
  EXPECT_FALSE(player::Paused());
  vpc::PushKey(KEY_A);
  EXPECT_EQ(vpc::ReadKey(), kKeyX);
  EXPECT_EQ(vpc::ReadKey(), KEY_A);
  EXPECT_FALSE(vpc::KeyPressed()) << "space is no key while the player keys are on";

  // Turning them off lets a pause go; the machine's Reset takes its key
  // handler away, and space is a key again.
  vpc::PushKey(SPACE);
  EXPECT_TRUE(player::Paused());
  EXPECT_EQ(vpc::PictureNote(), "paused") << "the frontends' note";
  player::SetKeys(false);
  EXPECT_FALSE(player::Paused());
  EXPECT_EQ(vpc::PictureNote(), "");
  player::SetKeys(true);
  vpc::Reset();
  vpc::PushKey(SPACE);
  EXPECT_FALSE(player::Paused());
  EXPECT_EQ(vpc::ReadKey(), SPACE);
  player::SetKeys(false);
}

// f asks the machine for the window's full screen, and is no key.
TEST_F(PlayerKeys, FullScreenIsAskedOfTheMachine) {
  player::SetKeys(true);
  const uint32_t asks = vpc::FullscreenAsks();
  vpc::PushKey(0x2166);  // f
  vpc::PushKey(0x2146);  // F
  EXPECT_EQ(vpc::FullscreenAsks(), asks + 2);
  EXPECT_FALSE(vpc::KeyPressed());
  player::SetKeys(false);
}

template <typename F>
bool Within(int ms, F done) {
  return tsupport::Within(ms, done, 5);
}

void NoPicture(const vpc::StreamPicture&, void*) {}

// A step on a simulated program that puts up a picture every 1000 ticks
// (no pass of its own to learn): the clock runs to the next picture and
// holds at the wait after it, one picture on; . and Shift+Right step.  The
// pictures come from the VGA, or from a producer of the stream's own (the
// player of the files the system refuses), which leaves the VGA alone.
TEST_F(PlayerKeys, StepRunsToTheNextPictureAndHolds) {
  uint8_t palette[768];
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i / 3);
  for (const bool fed : {false, true}) {
    SCOPED_TRACE(fed ? "fed pictures" : "the VGA's pictures");
    vpc::Reset();
    uint8_t pixels[4] = {};
    if (fed) {
      vpc::SetPictureHandlers(&NoPicture, nullptr, nullptr);  // somebody listens
      vpc::FeedPictures(true);
    }
    player::SetKeys(true);
    std::atomic<bool> run{true};
    std::atomic<int> pictures{0};
    std::thread program([&] {
      for (int i = 0; run.load(); ++i) {
        vpc::Idle();
        if (i % 1000 != 999) continue;
        if (fed) {
          pixels[0] = uint8_t(1 + i / 1000);
          vpc::FedPicture p;
          p.width = p.height = 2;
          p.pixels = pixels;
          p.palette = palette;
          vpc::PutPicture(p);
        } else {
          vpc::VideoFill(0, uint8_t(i / 1000), 1);
        }
        pictures.fetch_add(1);
      }
    });
    // Let go however the test ends: the pause released, the program ended.
    struct Ended {
      std::atomic<bool>& run;
      std::thread& program;
      ~Ended() {
        run.store(false);
        player::SetKeys(false);
        if (program.joinable()) program.join();
      }
    } ended{run, program};
    ASSERT_TRUE(Within(5000, [&] { return pictures.load() >= 2; }));
    vpc::PushKey(SPACE);
    ASSERT_TRUE(player::Paused());
    for (uint16_t step : {uint16_t(0x342E), uint16_t(0x4D36)}) {
      SCOPED_TRACE(step);
      // Held at a wait now: nothing more comes.
      const int before = pictures.load();
      const uint64_t at = vpc::Now();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(pictures.load(), before);
      ASSERT_EQ(vpc::Now(), at);
      vpc::PushKey(step);
      ASSERT_TRUE(Within(5000, [&] { return pictures.load() > before && player::Paused(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(pictures.load(), before + 1) << "one picture on";
      EXPECT_TRUE(player::Paused());
      EXPECT_LE(vpc::Now() - at, 1001u * 65536) << "no more of the clock than to that picture";
      // (The stream's pictures tell their number and moment first.)
      EXPECT_TRUE(vpc::PictureNote().ends_with("paused")) << vpc::PictureNote();
    }
    run.store(false);
    player::SetKeys(false);  // lets the pause go
    program.join();
    // (A key test would hold while paused, as the program's own does.)
    EXPECT_FALSE(vpc::KeyPressed()) << ". and Shift+Right are the player's";
    vpc::FeedPictures(false);
    vpc::SetPictureHandlers(nullptr, nullptr, nullptr);
  }
}

// The speed keys change the real clock's rate from what it is; Backspace
// gives the file's own again; the note says the speed while it is not 1.
TEST_F(PlayerKeys, SpeedKeysChangeTheClocksRate) {
  player::SetKeys(true);
  struct Case {
    const char* keys;
    double rate;
    const char* note;
  } cases[] = {
      {"]", 1.1, "speed 1.10x"},
      {"]]", 1.21, "speed 1.21x"},
      {"[", 0.9, "speed 0.90x"},
      {"[]", 0.99, "speed 0.99x"},
      {"{", 0.5, "speed 0.50x"},
      {"}}", 4, "speed 4.00x"},
      {"}}}}}}}}", 64, "speed 64.00x"},
      {"{{{{{{{{", 1.0 / 64, "speed 0.02x"},
      {"}}]\b", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    vpc::PushKey(0x0E08);  // Backspace: from 1
    for (const char* k = c.keys; *k; ++k) vpc::PushKey(uint8_t(*k));
    EXPECT_NEAR(vpc::ClockRate(), c.rate, 1e-12);
    EXPECT_NEAR(player::Speed(), c.rate, 1e-12);
    EXPECT_EQ(vpc::PictureNote(), c.note);
  }
  EXPECT_FALSE(vpc::KeyPressed()) << "the speed keys are the player's";
  // A host's factor, within the clock's range only.
  EXPECT_TRUE(player::SetSpeed(2.5));
  EXPECT_EQ(vpc::PictureNote(), "speed 2.50x");
  EXPECT_FALSE(player::SetSpeed(0));
  EXPECT_FALSE(player::SetSpeed(65));
  EXPECT_EQ(vpc::ClockRate(), 2.5);
  // Paused at another speed, the note says both.
  vpc::PushKey(SPACE);
  EXPECT_EQ(vpc::PictureNote(), "speed 2.50x; paused");
  player::SetKeys(false);
  vpc::Reset();
  EXPECT_EQ(vpc::ClockRate(), 1) << "power-on state";
}

// s writes the picture on screen exactly: byte for byte the capture of the
// same picture, named after the file and the picture's number in this
// playback, in the current directory, never over a file there; the note
// says where it went.
TEST_F(PlayerKeys, ScreenshotIsTheCaptureOfThePictureOnScreen) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("player_shot." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path was = fs::current_path();
  fs::current_path(dir);
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    std::ofstream keep(dir / "clip-000002.png");
    keep << "keep";
  }
  player::SetName("/some/where/clip.flc");
  player::SetKeys(true);
  vpc::PushKey(0x1F73);  // s, nothing shown yet
  EXPECT_EQ(vpc::PictureNote(), "no picture to write");
  vpc::SetDisplay(vpc::Display::Capture, (dir / "caps").string());
  vpc::BiosSetMode(0x13);
  const uint8_t rgb[] = {63, 0, 0, 0, 63, 0, 0, 0, 63};
  vpc::BiosSetDacBlock(1, 3, rgb);
  for (uint8_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(int(k));
    vpc::VideoFill(0, k, 64000);
    vpc::VideoFill(320 * 10, uint8_t(4 - k), 320 * k);  // a band, so no two pictures are one colour
    vpc::Idle();
    vpc::PushKey(0x1F73);
    if (k == 1) vpc::PushKey(0x1F73);  // again: beside it, not over it
  }
  vpc::BiosSetMode(3);  // the last picture leaves, its capture written
  vpc::Idle();
  EXPECT_EQ(bytes(dir / "clip-000002.png"), "keep") << "never over a file there";
  const std::pair<const char*, const char*> shots[] = {{"clip-000001.png", "000001.png"},
                                                       {"clip-000001-2.png", "000001.png"},
                                                       {"clip-000002-2.png", "000002.png"},
                                                       {"clip-000003.png", "000003.png"}};
  for (const auto& [shot, capture] : shots) {
    SCOPED_TRACE(shot);
    const std::string got = bytes(dir / shot), want = bytes(dir / "caps" / capture);
    EXPECT_FALSE(want.empty());
    EXPECT_TRUE(got == want) << "the screenshot differs from the capture";
  }
  pngfile::Indexed png;
  ASSERT_TRUE(pngfile::ReadIndexed((dir / "clip-000003.png").string(), png));
  EXPECT_EQ(png.width, 320);
  EXPECT_EQ(png.height, 200);
  EXPECT_EQ(png.pixels[0], 3);
  EXPECT_EQ(png.palette.size(), 768u);
  EXPECT_EQ(png.palette[3 * 3 + 2], 255) << "the palette as shown, 8-bit";
  const std::string wrote = "; wrote " + (dir / "clip-000003.png").string(), note = vpc::PictureNote();
  EXPECT_TRUE(note.size() > wrote.size() && note.ends_with(wrote)) << note;
  EXPECT_TRUE(note.starts_with("picture 3; ")) << note;
  player::SetKeys(false);
  vpc::SetDisplay(vpc::Display::None);
  fs::current_path(was);
  if (!HasFailure()) fs::remove_all(dir);
}

int quit_hook_fd = 2;
void QuitHook() { (void)!write(quit_hook_fd, "hooks ran", 9); }

// A quit key never ends the process.  Inside a QuitUnwinds it comes out of
// the machine's next key test or idle as QuitAsked, with the signal Ctrl+C
// stands for; elsewhere it waits as a key: KeyPressed says so and ReadKey
// takes it (Esc; Ctrl+C as itself).  From a frontend's PushKey and from
// standard input alike.
TEST(PlayerKeysEnd, QuitKeysComeBackToTheCallerNeverEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 0: QuitAsked{0}; 2: QuitAsked{SIGINT}; 3: no quit came out; 4: another
  // exception.
  auto unwound = [](auto&& wait) {
    vpc::AddShutdownHook(&QuitHook);
    player::SetKeys(true);
    int code = 3;
    try {
      vpc::QuitUnwinds quits;
      wait();
    } catch (const vpc::QuitAsked& q) {
      code = q.signal == 0 ? 0 : q.signal == SIGINT ? 2 : 5;
    } catch (...) {
      code = 4;
    }
    _exit(code);
  };
  auto pushed = [&](uint16_t key, bool idle) {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::KeyboardUseStdin(false);
    unwound([&] {
      vpc::PushKey(key);
      if (idle) {
        vpc::Idle();
      } else {
        vpc::KeyPressed();
      }
    });
  };
  // Exits with the code, and no shutdown hook ran: the process was not ended.
  EXPECT_EXIT(pushed(kKeyQ, false), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(pushed('Q', true), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(pushed(kEsc, true), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(pushed(CTRL_C, false), testing::ExitedWithCode(2), "^$");
  auto typed = [&](const char* bytes) {
    int p[2];
    if (pipe(p) != 0) _exit(98);
    (void)!write(p[1], bytes, std::strlen(bytes));
    dup2(p[0], 0);
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::KeyboardUseStdin(true);
    unwound([] {
      for (int i = 0; i < 1000; ++i) vpc::Idle();
    });
  };
  EXPECT_EXIT(typed("xq"), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(typed("\x1b"), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(typed("\x03"), testing::ExitedWithCode(2), "^$");
  // An arrow's sequence starts with Esc but is no quit.
  EXPECT_EXIT(typed("\x1b[D"), testing::ExitedWithCode(3), "^$");

  // Outside a QuitUnwinds the quit is a key that waits.
  auto waits = [](uint16_t key) {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::KeyboardUseStdin(false);
    vpc::AddShutdownHook(&QuitHook);
    player::SetKeys(true);
    vpc::PushKey(key);
    for (int i = 0; i < 100; ++i) vpc::Idle();
    if (!vpc::KeyPressed()) _exit(10);
    const uint16_t k = vpc::ReadKey();
    if (vpc::KeyPressed()) _exit(11);
    _exit(k == kEsc ? 0 : k == CTRL_C ? 2 : 12);
  };
  EXPECT_EXIT(waits(kKeyQ), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(waits(CTRL_C), testing::ExitedWithCode(2), "^$");
}

}  // namespace
