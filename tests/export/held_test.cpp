// The exporter beside the player library in one process: a handle the
// library still holds as a callback's user is never freed under it, and an
// export too long for the simulated clock is told before it plays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export/zindelo_export.h"
#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "platform/vpc/vpc.h"
#include "tests/support/support.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace fs = std::filesystem;

namespace {

using flicw::Bytes;

// Two pictures of stripes, a delta between them.
flicw::Flic TwoPictures(uint16_t magic, int32_t speed) {
  flicw::Flic flic;
  flic.head.magic = magic;
  flic.head.speed = speed;
  Bytes pal(768), a(320 * 200), b(320 * 200);
  for (int i = 0; i < 768; ++i) pal[size_t(i)] = uint8_t(i % 64);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = uint8_t(1 + i % 320 / 40);
    b[i] = uint8_t(1 + (i % 320 / 40 + 1) % 8);
  }
  flic.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(a.data(), 200)}));
  flic.AddFrame(flicw::MakeFrame({flicw::DeltaChunk(a.data(), b.data(), 200)}));
  return flic;
}

class Held : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("export_held_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    flic_ = (dir_ / "two.flc").string();
    ASSERT_TRUE(TwoPictures(flicw::kFlcMagic, 50).Write(flic_));
  }
  void TearDown() override {
    zindelo_on_picture(nullptr, nullptr);
    zindelo_on_picture_shown(nullptr, nullptr);
    fs::remove_all(dir_);
  }
  // INITFLIC, READFRAMES, one pass of ZINDELO with whatever callbacks are
  // set, the text mode, DONEFLIC.
  void Play() {
    const Bytes name = tsupport::PStr(flic_);
    ASSERT_EQ(INITFLIC(name.data()), 0);
    ASSERT_EQ(READFRAMES(1, 0), 0);
    zindelo_stop_after_passes(1);
    EXPECT_EQ(ZINDELO(0), 0);
    zindelo_text_mode();
    zindelo_take_key();
    DONEFLIC();
  }
  fs::path dir_;
  std::string flic_;
};

// The documented pattern with the unset left out (or refused): the end
// turns the callback off itself, so the next playback never reaches the
// freed handle (the sanitizer build would see it).
TEST_F(Held, EndLetsGoOfAHandleStillSet) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "the shown pictures' callback" : "the picture callback");
    const fs::path out = dir_ / "x.gif";
    zindelo_exporter* e = zindelo_export_begin(out.c_str(), 0, 0);
    ASSERT_NE(e, nullptr);
    if (shown) {
      zindelo_on_picture_shown(zindelo_export_picture, e);
      zindelo_on_picture(zindelo_export_picture, e);
    } else {
      zindelo_on_picture(zindelo_export_picture, e);
    }
    Play();
    EXPECT_EQ(zindelo_picture_user(e),
              shown ? ZINDELO_PICTURE_USER_LEFT | ZINDELO_PICTURE_USER_SHOWN : ZINDELO_PICTURE_USER_LEFT);
    zindelo_export_result r;
    ASSERT_EQ(zindelo_export_end(e, &r), 0) << r.message;
    EXPECT_EQ(zindelo_picture_user(e), 0);
    EXPECT_TRUE(fs::exists(out));
    Play();  // no callback any more
  }
  // Cancel lets go the same way.
  zindelo_exporter* e = zindelo_export_begin((dir_ / "y.webp").c_str(), 0, 0);
  zindelo_on_picture(zindelo_export_picture, e);
  EXPECT_EQ(zindelo_export_cancel(e), 0);
  EXPECT_EQ(zindelo_picture_user(e), 0);
  Play();
  EXPECT_FALSE(fs::exists(dir_ / "y.webp"));
}

// From inside a callback the library refuses every change: the end then
// refuses too, with EBUSY, frees nothing, and the export goes on; after
// the playback it ends as usual.
struct Inside {
  zindelo_exporter* e = nullptr;
  int end_rc = 0, cancel_rc = 0, error = 0, tries = 0;
  std::string message;
};

void EndFromInside(const zindelo_picture*, void* user) {
  auto* in = static_cast<Inside*>(user);
  if (in->tries++ > 0) return;
  zindelo_export_result r;
  in->end_rc = zindelo_export_end(in->e, &r);
  in->error = r.error;
  in->message = r.message;
  in->cancel_rc = zindelo_export_cancel(in->e);
}

TEST_F(Held, EndRefusesWhileTheLibraryIsBusy) {
  const fs::path out = dir_ / "x.gif";
  Inside in;
  in.e = zindelo_export_begin(out.c_str(), 0, 0);
  ASSERT_NE(in.e, nullptr);
  zindelo_on_picture(zindelo_export_picture, in.e);
  zindelo_on_picture_shown(EndFromInside, &in);
  Play();
  EXPECT_EQ(in.end_rc, -1);
  EXPECT_EQ(in.error, EBUSY);
  EXPECT_EQ(in.message,
            out.string() +
                ": still a picture callback's user, and the player library is in another call; the "
                "export is kept (call again once playback is over)");
  EXPECT_EQ(in.cancel_rc, -1);
  zindelo_on_picture_shown(nullptr, nullptr);
  // The handle lived on and took every picture: the blank page the file
  // starts on, then its two.
  zindelo_export_result r;
  ASSERT_EQ(zindelo_export_end(in.e, &r), 0) << r.message;
  EXPECT_EQ(r.frames, 3u);
  EXPECT_TRUE(fs::exists(out));
}

// How long an export's passes would be, judged from the file alone, against
// the hour the simulated clock takes minutes to play.
TEST(ExportLength, RefusesWhatTakesOverAnHour) {
  const fs::path dir = fs::temp_directory_path() / ("export_length_" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* what;
    uint16_t magic;
    int32_t speed;         // the file's
    uint16_t given_speed;  // 0: the file's
    uint32_t passes;
    int timing;
    uint64_t ms;      // the passes' time
    const char* why;  // "" when within
  } cases[] = {
      // Two frames of 2 and 1 chunks: 4 waits a pass, 3 at --timing frames.
      {"an ordinary file", flicw::kFlcMagic, 50, 0, 1, ZINDELO_TIMING_SYSTEM, 200, ""},
      {"a pass of 4 x 1000 s", flicw::kFlcMagic, 1000000, 0, 1, ZINDELO_TIMING_SYSTEM, 4000000,
       "a pass of over an hour (4000.000 s of machine time): an export takes at most an hour; a smaller "
       "speed "
       "(delay) makes it shorter"},
      {"the same at a speed given", flicw::kFlcMagic, 1000000, 1000, 1, ZINDELO_TIMING_SYSTEM, 4000, ""},
      {"exactly an hour, by frames", flicw::kFlcMagic, 1200000, 0, 1, ZINDELO_TIMING_FRAMES, 3600000, ""},
      {"1000 passes of 4 s", flicw::kFlcMagic, 1000, 0, 1000, ZINDELO_TIMING_SYSTEM, 4000000,
       "1000 passes of over an hour together (4000.000 s of machine time): an export takes at most an hour; "
       "fewer passes or a smaller speed (delay) make it shorter"},
      {"a .fli's 1/70 s counted as 14 ms", flicw::kFliMagic, 65000, 0, 1, ZINDELO_TIMING_SYSTEM,
       4u * 65000u * 14u, "a pass"},
      {"a negative speed is no delay", flicw::kFlcMagic, -5, 0, 1, ZINDELO_TIMING_SYSTEM, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir / "f.flc").string();
    ASSERT_TRUE(TwoPictures(c.magic, c.speed).Write(path));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    zindelo_export_result r;
    const int rc = zindelo_export_check_length(fd, c.given_speed, c.passes, c.timing, &r);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);
    EXPECT_EQ(r.milliseconds, c.ms);
    if (*c.why) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(r.error, EFBIG);
      EXPECT_EQ(std::string(r.message).rfind(c.why, 0), 0u) << r.message;
    } else {
      EXPECT_EQ(rc, 0) << r.message;
    }
  }
  // What the player refuses as it loads is not judged here.
  for (const char* bytes :
       {"",
        "not a flic at all, but 128 bytes or more of it ......................................"
        ".............................................."}) {
    const std::string path = (dir / "bad").string();
    ASSERT_TRUE(flicw::WriteBytes(path, Bytes(bytes, bytes + std::strlen(bytes))));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(zindelo_export_check_length(fd, 0, 1, ZINDELO_TIMING_SYSTEM, nullptr), 0);
    close(fd);
  }
  flicw::Flic cut = TwoPictures(flicw::kFlcMagic, 1000000);
  cut.TruncateTo(200);
  ASSERT_TRUE(cut.Write((dir / "cut.flc").string()));
  const int fd = open((dir / "cut.flc").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(zindelo_export_check_length(fd, 0, 1, ZINDELO_TIMING_SYSTEM, nullptr), 0);
  close(fd);
  fs::remove_all(dir);
}

}  // namespace
