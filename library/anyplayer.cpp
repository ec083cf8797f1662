// The library's player of the files the system refuses (zindelo_host.h:
// zindelo_show_any, zindelo_play_refused): another size, a prefix chunk, a
// frame of magic F5FAh, an unknown chunk type, a frame longer than the
// system's 65520 bytes, a cut-off file.  The file is walked as other players
// walk it (flic/walk.h), each chunk is decoded by the engine's own decoders
// into a picture of the file's size, with the file's own 8-bit colours, and
// the pictures go to the machine's picture stream directly, not through the
// VGA.  The timing is the system's: the same waits on the same timer, per
// chunk or per frame as the host chose, and a key looked for at the end of
// each pass.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/Brenmoor.h"
#include "engine/decoders.h"
#include "flic/walk.h"
#include "library/turn.h"
#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "platform/vpc/vpc.h"
#include "timer/Timer.h"

#define ZINDELO_API extern "C" __attribute__((visibility("default")))

namespace {

using zindelo::Turn;
constexpr int kRefused = ZINDELO_GENERAL_ERROR;

bool show_any = false;
std::string note;  // the last zindelo_play_refused's line

// The largest picture taken: far beyond any FLIC made, well within what a
// process may have (2 GiB: three copies of it are held).
constexpr uint64_t kMaxPicture = uint64_t(1) << 31;

// The whole file, read into memory once (read, not mapped: a file cut
// short while it plays must not fault on pages past its new end), with
// kBufSlack bytes after it: the decoders' wide loads may read a little past
// a payload, and the last payload ends where the file does.
struct Mapped {
  std::unique_ptr<uint8_t[]> held;
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
};

// 0, or the result code with the failure said.
int Map(const char* path, Mapped& m) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    zindelo::SetFailure(std::string(path) + ": " + std::strerror(errno));
    return ZINDELO_FILE_NOT_FOUND;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > SIZE_MAX / 2) {
    close(fd);
    zindelo::SetFailure(std::string(path) + ": not a file that can be read whole");
    return ZINDELO_READ_ERROR;
  }
  const uint64_t size = uint64_t(st.st_size);
  m.held.reset(new (std::nothrow) uint8_t[size_t(size) + Brenmoor::kBufSlack]);
  if (!m.held) {
    close(fd);
    zindelo::SetFailure(std::string(path) + ": its " + std::to_string(size) + " bytes do not fit in memory");
    return ZINDELO_NOT_ENOUGH_MEMORY;
  }
  uint64_t got = 0;
  while (got < size) {
    const ssize_t n =
        pread(fd, m.held.get() + got, size_t(std::min<uint64_t>(size - got, 1 << 24)), off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += uint64_t(n);
  }
  close(fd);
  std::memset(m.held.get() + got, 0, size_t(size - got) + Brenmoor::kBufSlack);
  // A file cut short since it was looked at is what it holds now.
  m.bytes = m.held.get();
  m.size = got;
  return 0;
}

// The picture being played: what the decoders write, what the display
// shows (the pixels at the last presentation), and the colours now (which
// the display shows at once, as a DAC does).
struct Playing {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels, shown;
  uint8_t palette[256][3] = {};
  Brenmoor::Target to;
  flic::Shape shape;
};

// The stream looks at a wait: the picture on screen then.
void Look(Playing& p) {
  vpc::FedPicture f;
  f.width = int(p.width);
  f.height = int(p.height);
  f.pixels = p.shown.data();
  f.palette = &p.palette[0][0];
  f.pixel_x = int(p.shape.x);
  f.pixel_y = int(p.shape.y);
  vpc::PutPicture(f);
}

void Wait(Playing& p, int32_t ms) {
  Look(p);
  Timer::WaitFor(ms);
}

void Present(Playing& p) { std::memcpy(p.shown.data(), p.pixels.data(), p.pixels.size()); }

// Straight from the file's bytes, whose buffer carries the slack.
void Decode(Playing& p, const flic::Chunk& c) { Brenmoor::DecodeChunk(c.type, c.payload, p.to, p.palette); }

// Every pass until a key is there (the host's stop after N passes is one),
// as the system's playback loop goes.
void Play(Playing& p, const Mapped& m, const flic::Walk& w, int32_t speed, bool byframe) {
  for (;;) {
    Timer::StartTimer();
    bool firstFrame = true;
    for (const flic::Frame& f : w.frames) {
      if (byframe && !firstFrame) Wait(p, speed);
      firstFrame = false;
      const uint8_t* data = m.bytes + f.at + Brenmoor::FrameHeadSize;
      rtl::Reader in(data, f.length - Brenmoor::FrameHeadSize);
      flic::Chunk c;
      for (uint32_t k = 0; k < f.chunks && flic::NextChunk(in, data, c); ++k) {
        Decode(p, c);
        if (!byframe) {
          Wait(p, speed);
          Present(p);
          Timer::StartTimer();
        }
      }
      if (byframe) {
        Present(p);
        Timer::StartTimer();
      }
    }
    Wait(p, speed);
    if (vpc::KeyPressed()) break;
  }
}

}  // namespace

namespace zindelo {

bool ShowsAnyway(const char* path, unsigned& frames) {
  note.clear();
  if (!show_any || !path) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  flic::FileSource src(fd);
  const uint8_t* raw = src.At(0, Brenmoor::kFliHeadSize);
  bool shows = false;
  if (raw) {
    const flic::Header h = flic::DecodeHeader(raw);
    const flic::Verdict v = flic::SystemVerdict(src, h);
    if ((h.magic == Brenmoor::kFliMagic || h.magic == Brenmoor::kFlcMagic) && flic::EightBit(h) &&
        h.width > 0 && h.height > 0 && !v.why.empty()) {
      frames = h.frames;
      const flic::Walk w = flic::WalkFrames(src, h);
      shows = !w.frames.empty();
      // Told from zindelo_play's loaded hook on, before the playback begins.
      if (shows) note = flic::Note(v, h, w);
    }
  }
  close(fd);
  return shows;
}

}  // namespace zindelo

ZINDELO_API int zindelo_show_any(int on) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  show_any = on != 0;
  return 0;
}

ZINDELO_API const char* zindelo_refused_note(void) { return note.c_str(); }

ZINDELO_API int zindelo_play_refused(const char* path, uint16_t speed) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  note.clear();
  if (!show_any) {
    zindelo::SetFailure("the files the system refuses are shown only after zindelo_show_any(1)");
    return -1;
  }
  if (!path) {
    zindelo::SetFailure("no file named");
    return -1;
  }
  if (!zindelo::MachineReady()) return kRefused;
  Mapped m;
  if (const int rc = Map(path, m); rc != 0) return rc;
  flic::MemorySource src(m.bytes, m.size);
  if (m.size < Brenmoor::kFliHeadSize) {
    zindelo::SetFailure("it ends (at " + std::to_string(m.size) + " bytes) inside its 128-byte header");
    return ZINDELO_READ_ERROR;
  }
  const flic::Header h = flic::DecodeHeader(m.bytes);
  if (h.magic != Brenmoor::kFliMagic && h.magic != Brenmoor::kFlcMagic) {
    zindelo::SetFailure(flic::SystemVerdict(src, h).why);
    return ZINDELO_NOT_A_FLIC;
  }
  if (!flic::EightBit(h)) {
    zindelo::SetFailure("a FLC of " + std::to_string(h.depth) +
                        "-bit pixels, which this player does not show (8-bit pictures only)");
    return ZINDELO_INVALID_TYPE;
  }
  const flic::Verdict v = flic::SystemVerdict(src, h);
  if (v.why.empty()) {
    zindelo::SetFailure("the system plays this file: play it through INITFLIC, READFRAMES and ZINDELO");
    return -1;
  }
  if (h.width == 0 || h.height == 0) {
    zindelo::SetFailure("its picture is " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                        ", which has no pixel");
    return ZINDELO_INVALID_TYPE;
  }
  const flic::Walk w = flic::WalkFrames(src, h);
  if (w.frames.empty()) {
    zindelo::SetFailure("it holds no whole frame" +
                        (w.end == flic::End::Whole ? std::string() : ": " + flic::EndLine(w, h)));
    return w.end == flic::End::Bad ? ZINDELO_NOT_A_FLIC : ZINDELO_READ_ERROR;
  }
  const uint64_t area = uint64_t(h.width) * h.height;
  Playing p;
  p.width = h.width;
  p.height = h.height;
  try {
    if (area > kMaxPicture) throw std::bad_alloc();
    p.pixels.assign(size_t(area), 0);
    p.shown.assign(size_t(area), 0);
  } catch (const std::bad_alloc&) {
    zindelo::SetFailure("its picture, " + std::to_string(h.width) + "x" + std::to_string(h.height) + " (" +
                        std::to_string(area) + " bytes), does not fit in memory");
    return ZINDELO_NOT_ENOUGH_MEMORY;
  }
  p.to.page1 = p.pixels.data();
  p.to.lines = h.height;
  p.to.width = h.width;
  p.to.pageLines = h.height;
  p.to.widthRuns = true;
  p.shape = flic::PixelShape(h);

  note = flic::Note(v, h, w);

  // The delay as the system's playback takes it (a negative one waits not at all).
  const int32_t ms = Brenmoor::SpeedMs(h.magic, h.speed, speed);

  Timer::InstallFastTimer();
  Brenmoor::TimerRestored = false;
  // A playback as ZINDELO's: its token, and the stream's times from its start.
  const uint64_t token = zindelo::NextToken();
  vpc::SetPlaybackToken(token);
  zindelo::playing.store(token);
  zindelo::playback_start.store(vpc::Now());
  vpc::FeedPictures(true);
  try {
    vpc::QuitUnwinds quits;
    Play(p, m, w, ms, Brenmoor::frametiming);
    zindelo::last_end.store(ZINDELO_ENDED_AT_PASS_END);
  } catch (const vpc::QuitAsked& q) {
    zindelo::last_end.store(zindelo::EndedByQuit(q.signal));
  }
  zindelo::playing.store(0);
  vpc::SetPlaybackToken(0);
  // The picture up leaves with its time, and the stream is the VGA's again.
  vpc::FeedPictures(false);
  if (!Brenmoor::TimerRestored) {
    Timer::RestoreTimer();
    Brenmoor::TimerRestored = true;
  }
  return ZINDELO_OK;
}
