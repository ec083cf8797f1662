// zplay run as a process, the way a person runs it: its captures against the
// pictures the files were made from, its messages and exit statuses, and the
// terminal frontend inside tmux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pngfile.h"
#include "tests/support/support.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The build tree: Z_BUILD, or the folder above the one this test program
// lives in (build/tests/test_zplay).
std::string BuildDir() {
  std::string b = Env("Z_BUILD");
  if (!b.empty()) return b;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().parent_path().string();
}
std::string Zplay() { return BuildDir() + "/bin/zplay"; }

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

using tsupport::Slurp;

// A program started by Start and not yet waited for.
struct Child {
  pid_t pid = -1;
  fs::path dir;  // its standard output and error
};

// Starts `args` with stdin from /dev/null and stdout/stderr into files (no
// terminal anywhere, so zplay shows no progress bar).  A `deadline` in
// seconds ends the program with SIGALRM (status 142); `inChild` runs in the
// child just before the program (an exit from it stands for the program's).
Child Start(const std::vector<std::string>& args, bool machineEnv = true, unsigned deadline = 0,
            const std::function<void()>& inChild = {}) {
  static int serial = 0;
  Child c;
  c.dir =
      fs::temp_directory_path() / ("zplay_run_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
  fs::create_directories(c.dir);
  std::string outp = (c.dir / "out").string(), errp = (c.dir / "err").string();
  c.pid = fork();
  if (c.pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // The machine the player runs on: nothing shown, time simulated, no keys
    // but the scripted ones (options given to zplay still choose).
    if (machineEnv) {
      setenv("VPC_DISPLAY", "none", 1);
      setenv("VPC_CLOCK", "simulated", 1);
      setenv("VPC_KEYS", "none", 1);
    } else {
      unsetenv("VPC_DISPLAY");
      unsetenv("VPC_CLOCK");
      unsetenv("VPC_KEYS");
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (inChild) inChild();
    if (deadline) alarm(deadline);  // kept across exec
    execv(argv[0], argv.data());
    _exit(127);
  }
  return c;
}

Result Finish(const Child& c) {
  int st = 0;
  waitpid(c.pid, &st, 0);
  Result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = Slurp((c.dir / "out").string());
  r.err = Slurp((c.dir / "err").string());
  fs::remove_all(c.dir);
  return r;
}

Result RunProgram(const std::vector<std::string>& args, bool machineEnv = true, unsigned deadline = 0,
                  const std::function<void()>& inChild = {}) {
  return Finish(Start(args, machineEnv, deadline, inChild));
}

fs::path TempDir(const std::string& name) { return tsupport::FreshDir("zplay", name); }

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  bool operator==(const Image& o) const { return w == o.w && h == o.h && rgb == o.rgb; }
};

// A capture as RGB (an indexed PNG through its palette); anything else
// comes back empty.
Image ReadPng(const std::string& path) {
  pngfile::Rgb png;
  pngfile::Read(path, png);
  return Image{png.width, png.height, std::move(png.rgb)};
}

// The captures in the order written: 000001.png, 000002.png, ...
std::vector<fs::path> Captures(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".png") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// ---------------------------------------------------------------- a file we know
using Palette6 = std::array<uint8_t, 768>;  // 6-bit components

uint8_t Widen(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }

Image Render(const std::vector<uint8_t>& pic, int lines, const Palette6& pal) {
  Image img{320, lines, {}};
  img.rgb.resize(size_t(320) * size_t(lines) * 3);
  for (size_t i = 0; i < pic.size(); ++i)
    for (int c = 0; c < 3; ++c) img.rgb[i * 3 + size_t(c)] = Widen(pal[size_t(pic[i]) * 3 + size_t(c)]);
  return img;
}

struct Known {
  flicw::Flic flic;
  std::vector<Image> shown;  // what one pass shows, in order, each different from the last
  std::vector<Image> again;  // what each further pass adds
};

// Three frames: a palette and a picture; a second picture; a palette change
// alone.  Both pictures are made of runs, so that their byte-run payloads
// fit the engine's 64000-byte scratch buffer.  Index 0 stays black, so the first palette shows nothing new on
// the cleared page.  Every band has its own colour, rows and columns alike, so a flipped, shifted or
// half-presented picture shows.
Known MakeKnown(int lines) {
  Palette6 p1{}, p2{};
  for (int i = 1; i < 256; ++i) {
    p1[size_t(i) * 3 + 0] = uint8_t((i * 7) % 64);
    p1[size_t(i) * 3 + 1] = uint8_t((i * 13 + 5) % 64);
    p1[size_t(i) * 3 + 2] = uint8_t((i * 29 + 11) % 64);
    p2[size_t(i) * 3 + 0] = uint8_t(63 - p1[size_t(i) * 3 + 2]);
    p2[size_t(i) * 3 + 1] = p1[size_t(i) * 3 + 0];
    p2[size_t(i) * 3 + 2] = uint8_t(63 - p1[size_t(i) * 3 + 1]);
  }
  std::vector<uint8_t> a(size_t(320) * size_t(lines)), b(a.size());
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < 320; ++x) {
      a[size_t(y) * 320 + size_t(x)] = uint8_t(1 + (y / 10) * 8 + x / 40);  // 8 columns of bands
      b[size_t(y) * 320 + size_t(x)] =
          uint8_t(x < 3 ? 0 : 100 + ((x + y) / 6) % 37);  // diagonals, a black edge
    }
  Known k;
  k.flic.head.height = uint16_t(lines);
  k.flic.head.speed = 30;
  k.flic.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(p1.data()), flicw::BrunChunk(a.data(), lines)}));
  k.flic.AddFrame(flicw::MakeFrame({flicw::BrunChunk(b.data(), lines)}));
  k.flic.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(p2.data(), p1.data())}));
  Image black{320, lines, std::vector<uint8_t>(size_t(320) * size_t(lines) * 3, 0)};
  // The second picture is presented and the new palette loaded in the same
  // instant, so no retrace sees the second picture in the first palette.
  k.shown = {black, Render(a, lines, p1), Render(b, lines, p2)};
  // From the second pass on, the first palette comes back over the second
  // picture before the first picture is drawn again.
  k.again = {Render(b, lines, p1), Render(a, lines, p1), Render(b, lines, p2)};
  return k;
}

// For a failure message: which expected picture each capture is, if any.
std::string Describe(const std::vector<fs::path>& files, const std::vector<Image>& expected) {
  std::string s;
  for (const auto& f : files) {
    Image img = ReadPng(f.string());
    std::string which = "none";
    for (size_t i = 0; i < expected.size(); ++i)
      if (img == expected[i]) which = std::to_string(i);
    s += f.filename().string() + " " + std::to_string(img.w) + "x" + std::to_string(img.h) + " = " + which +
         "; ";
  }
  return s;
}

// 90 frames of 5 ms, a bar moving down the picture: every frame is
// different and several pass between two retraces, so a frame lost or loaded
// twice, or a clock that does not start at the same point, shows in the
// captures.
flicw::Flic MakeBars(std::vector<Image>* pictures = nullptr) {
  Palette6 pal{};
  for (int i = 0; i < 256; ++i)
    pal[size_t(i) * 3] = uint8_t(i % 64), pal[size_t(i) * 3 + 2] = uint8_t(63 - i % 64);
  flicw::Flic f;
  f.head.speed = 5;
  for (int n = 0; n < 90; ++n) {
    std::vector<uint8_t> pic(64000, 3);
    for (int y = 2 * n; y < 2 * n + 10 && y < 200; ++y)
      std::fill_n(pic.begin() + y * 320, 320, uint8_t(10 + n));
    std::vector<flicw::Chunk> chunks;
    if (n == 0) chunks.push_back(flicw::Color64Chunk(pal.data()));
    chunks.push_back(flicw::BrunChunk(pic.data(), 200));
    f.AddFrame(flicw::MakeFrame(chunks));
    if (pictures) {
      if (n == 0) {
        // The cleared page in the new palette: the palette comes before any
        // wait, so no retrace sees the page black.
        pictures->push_back(Render(std::vector<uint8_t>(64000, 0), 200, pal));
      }
      pictures->push_back(Render(pic, 200, pal));
    }
  }
  return f;
}

// ---------------------------------------------------------------- captures

TEST(ZplayCapture, KnownFileGivesItsPicturesExactly) {
  struct Case {
    int lines;
    const char* passes;  // nullptr: the default of --frames-to
    int count;
  };
  const Case cases[] = {{200, nullptr, 1}, {400, nullptr, 1}, {200, "3", 3}, {400, "2", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("lines " + std::to_string(c.lines) + " passes " + std::to_string(c.count));
    Known k = MakeKnown(c.lines);
    std::vector<Image> expected = k.shown;
    for (int p = 1; p < c.count; ++p) expected.insert(expected.end(), k.again.begin(), k.again.end());
    fs::path dir = TempDir("known" + std::to_string(c.lines));
    std::string file = (dir / "known.flc").string();
    ASSERT_TRUE(k.flic.Write(file));
    fs::path caps = dir / "caps";
    std::vector<std::string> args = {Zplay(), "--frames-to", caps.string(), file};
    if (c.passes) args.insert(args.begin() + 1, {"--passes", c.passes});
    Result r = RunProgram(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto files = Captures(caps);
    ASSERT_EQ(files.size(), expected.size()) << Describe(files, expected);
    for (size_t i = 0; i < files.size(); ++i) {
      Image got = ReadPng(files[i].string());
      EXPECT_EQ(got.w, 320) << files[i];
      EXPECT_EQ(got.h, c.lines) << files[i];
      EXPECT_TRUE(got == expected[i]) << files[i] << " differs from picture " << i;
    }
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// A speed factor is the real clock's rate: on the simulated clock of a
// capture the pictures and their order are those of the file's own speed,
// whatever the factor.
TEST(ZplayCapture, ASpeedFactorKeepsEveryPicture) {
  Known k = MakeKnown(200);
  fs::path dir = TempDir("factor");
  std::string file = (dir / "known.flc").string();
  ASSERT_TRUE(k.flic.Write(file));
  for (const char* factor : {"1", "0.015625", "3.5", "64"}) {
    SCOPED_TRACE(factor);
    fs::path caps = dir / (std::string("caps") + factor);
    Result r = RunProgram({Zplay(), "--speed-factor", factor, "--frames-to", caps.string(), file});
    ASSERT_EQ(r.status, 0) << r.err;
    auto files = Captures(caps);
    ASSERT_EQ(files.size(), k.shown.size()) << Describe(files, k.shown);
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(ReadPng(files[i].string()) == k.shown[i]) << files[i];
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// --timing frames: one picture per frame after all its chunks (the second
// picture in the first palette too, which the system's timing never shows:
// the third frame's palette comes before its wait), the same every pass;
// --timing system is the default.
TEST(ZplayCapture, TimingFramesGivesOnePicturePerFrame) {
  for (int lines : {200, 400}) {
    SCOPED_TRACE("lines " + std::to_string(lines));
    Known k = MakeKnown(lines);
    const std::vector<Image> frame = {k.shown[1], k.again[0], k.shown[2]};
    fs::path dir = TempDir("timing" + std::to_string(lines));
    std::string file = (dir / "known.flc").string();
    ASSERT_TRUE(k.flic.Write(file));
    struct Case {
      std::vector<std::string> timing;
      std::vector<Image> expected;
    };
    std::vector<Image> frames2 = frame;
    frames2.insert(frames2.end(), frame.begin(), frame.end());
    std::vector<Image> system2 = k.shown;
    system2.insert(system2.end(), k.again.begin(), k.again.end());
    const Case cases[] = {{{"--timing", "frames"}, frames2}, {{"--timing=system"}, system2}, {{}, system2}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.timing.empty() ? "default" : c.timing.back());
      fs::path caps = dir / "caps";
      fs::remove_all(caps);
      std::vector<std::string> args = {Zplay(), "--passes", "2", "--frames-to", caps.string(), file};
      args.insert(args.begin() + 1, c.timing.begin(), c.timing.end());
      Result r = RunProgram(args);
      ASSERT_EQ(r.status, 0) << r.err;
      auto files = Captures(caps);
      ASSERT_EQ(files.size(), c.expected.size()) << Describe(files, c.expected);
      for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(ReadPng(files[i].string()) == c.expected[i]) << files[i] << " differs from picture " << i;
    }
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// Two runs, a run binding the library by ordinal, and a run whose machine
// would start in real time and with a frontend of its own choice, write the
// same bytes.
TEST(ZplayCapture, RunsAreDeterministicByNameAndByOrdinal) {
  fs::path dir = TempDir("determinism");
  std::string file = (dir / "bars.flc").string();
  ASSERT_TRUE(MakeBars().Write(file));
  struct Play {
    std::string caps;
    bool byOrdinal;
    bool machineEnv;
  };
  const std::vector<Play> plays = {
      {"a", false, true}, {"b", false, true}, {"c", true, true}, {"d", false, false}};
  std::vector<std::vector<std::string>> contents;
  for (const auto& p : plays) {
    std::vector<std::string> args = {Zplay(), "--frames-to", (dir / p.caps).string(), "--passes", "2", file};
    if (p.byOrdinal) args.insert(args.begin() + 1, "--by-ordinal");
    Result r = RunProgram(args, p.machineEnv);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> bytes;
    for (const auto& f : Captures(dir / p.caps)) bytes.push_back(Slurp(f.string()));
    ASSERT_FALSE(bytes.empty());
    contents.push_back(bytes);
  }
  EXPECT_EQ(contents[0], contents[1]);
  EXPECT_EQ(contents[0], contents[2]);
  EXPECT_EQ(contents[0], contents[3]);
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
}

// A capture holds every picture that stays on screen, whatever the delay:
// the file's own (5 ms, several frames between two retraces), none at all,
// the shortest, the longest a file can ask for (2^31-1 ms, or an .FLI speed
// whose conversion overflows), or one given with --speed.  The deadline is
// far beyond what a capture takes; a run that simulated the delays would
// need 2^31 timer interrupts per wait.
TEST(ZplayCapture, EverySpeedCapturesEveryPicture) {
  fs::path dir = TempDir("speed");
  std::vector<Image> expected;
  const flicw::Flic bars = MakeBars(&expected);
  struct Case {
    uint16_t magic;
    int32_t speed;
    const char* option;  // --speed, or nullptr
  };
  const Case cases[] = {
      {flicw::kFlcMagic, 5, nullptr}, {flicw::kFlcMagic, 0, nullptr},
      {flicw::kFlcMagic, 1, nullptr}, {flicw::kFlcMagic, 0x7FFFFFFF, nullptr},
      {flicw::kFliMagic, 0, nullptr}, {flicw::kFliMagic, 0x7FFFFFFF, nullptr},
      {flicw::kFlcMagic, 5, "0"},     {flicw::kFlcMagic, 5, "65535"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.magic == flicw::kFliMagic ? "fli" : "flc") + "_" +
                             std::to_string(c.speed) + (c.option ? std::string("_") + c.option : "");
    SCOPED_TRACE(name);
    flicw::Flic f = bars;
    f.head.magic = c.magic;
    f.head.speed = c.speed;
    const std::string file = (dir / (name + ".flc")).string();
    ASSERT_TRUE(f.Write(file));
    fs::path caps = dir / name;
    std::vector<std::string> args = {Zplay(), "--frames-to", caps.string(), file};
    if (c.option) args.insert(args.begin() + 1, {"--speed", c.option});
    Result r = RunProgram(args, true, 30);
    ASSERT_EQ(r.status, 0) << r.err;
    auto files = Captures(caps);
    std::vector<Image> got;
    for (const auto& p : files) got.push_back(ReadPng(p.string()));
    EXPECT_TRUE(got == expected) << Describe(files, expected);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// Every file in DIR by name, with what it holds: to show that a refused run
// changed nothing.
std::vector<std::pair<std::string, std::string>> Contents(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& e : fs::directory_iterator(dir))
    all.push_back({e.path().filename().string(), Slurp(e.path().string())});
  std::sort(all.begin(), all.end());
  return all;
}

// Names in DIR that no capture may leave behind: a picture written half
// (hidden temporary names).
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
  return names;
}

// The PNGs in DIR are 000001.png ... in a row, each a whole picture, the
// first `expected` ones in order.
void ExpectWholePrefix(const fs::path& dir, const std::vector<Image>& expected) {
  auto files = Captures(dir);
  ASSERT_LE(files.size(), expected.size()) << Describe(files, expected);
  for (size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.png", i + 1);
    EXPECT_EQ(files[i].filename().string(), name);
    EXPECT_TRUE(ReadPng(files[i].string()) == expected[i]) << files[i] << " is not picture " << i;
  }
  EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
}

// A fresh folder holding bars.flc (MakeBars), the capture folder a test
// uses in it, and the pictures a one-pass capture holds.
struct BarsSetup {
  fs::path dir;
  std::string file;
  fs::path caps;
  std::vector<Image> expected;
};
BarsSetup Bars(const std::string& name) {
  BarsSetup b;
  b.dir = TempDir(name);
  b.file = (b.dir / "bars.flc").string();
  b.caps = b.dir / "caps";
  EXPECT_TRUE(MakeBars(&b.expected).Write(b.file));
  return b;
}

// A DIR that cannot take the capture: one line naming it (or the picture in
// the way) with the system's reason, status 73, nothing in it changed.
TEST(ZplayCapture, ADirThatCannotTakeItEndsWithTheReason) {
  fs::path dir = TempDir("baddir");
  const std::string file = (dir / "bars.flc").string();
  ASSERT_TRUE(MakeBars().Write(file));
  const std::string plain = (dir / "plain").string();
  ASSERT_TRUE(flicw::WriteBytes(plain, flicw::Bytes(10, 'x')));
  fs::create_directories(dir / "earlier");
  ASSERT_TRUE(flicw::WriteBytes((dir / "earlier" / "000001.png").string(), flicw::Bytes(5, 'e')));
  fs::create_directories(dir / "blocked" / "000001.png");
  struct Case {
    std::string caps;
    bool overwrite;
    std::string err;
  };
  const Case cases[] = {
      {plain, false, "zplay: " + plain + ": Not a directory\n"},
      {plain + "/sub", false, "zplay: " + plain + "/sub: Not a directory\n"},
      {(dir / "earlier").string(), false,
       "zplay: " + (dir / "earlier").string() +
           "/000001.png: File exists (earlier captures: --overwrite removes them)\n"},
      {(dir / "earlier").string() + "/", false,
       "zplay: " + (dir / "earlier").string() +
           "/000001.png: File exists (earlier captures: --overwrite removes them)\n"},
      {(dir / "blocked").string(), true,
       "zplay: " + (dir / "blocked").string() + "/000001.png: Is a directory\n"},
  };
  const auto before = Contents(dir / "earlier");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    std::vector<std::string> args = {Zplay(), "--frames-to", c.caps, file};
    if (c.overwrite) args.insert(args.begin() + 1, "--overwrite");
    Result r = RunProgram(args);
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(Slurp(plain), "xxxxxxxxxx");
  EXPECT_EQ(Contents(dir / "earlier"), before);
  EXPECT_TRUE(fs::is_directory(dir / "blocked" / "000001.png"));
  if (!HasFailure()) fs::remove_all(dir);
}

// A file refused while loading or when playback starts: its status and its
// one line (even where DIR itself would be refused), and no directory the
// capture made is left (a DIR that was there stays, with what it held).
TEST(ZplayCapture, ARefusedFileLeavesNoDirectoryTheCaptureMade) {
  fs::path dir = TempDir("refused");
  // Nobody shows these: 16-bit pixels (told before anything is made), and
  // a file cut off inside its first frame (refused while loading).
  flicw::Flic wide = MakeKnown(200).flic;
  wide.head.depth = 16;
  const std::string wideFile = (dir / "deep.flc").string();
  ASSERT_TRUE(wide.Write(wideFile));
  flicw::Flic badMagic = MakeKnown(200).flic;
  badMagic.TruncateTo(badMagic.FrameOffset(0) + 40);
  const std::string magicFile = (dir / "cut.flc").string();
  ASSERT_TRUE(badMagic.Write(magicFile));
  fs::create_directories(dir / "there");
  ASSERT_TRUE(flicw::WriteBytes((dir / "there" / "notes.txt").string(), flicw::Bytes(3, 'n')));
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "earlier");
  ASSERT_TRUE(flicw::WriteBytes((dir / "earlier" / "000001.png").string(), flicw::Bytes(5, 'e')));
  struct Case {
    std::string file, caps;
    int status;
    fs::path gone, kept;  // gone: must not exist afterwards; kept: must
  };
  const Case cases[] = {
      {wideFile, (dir / "new").string(), 4, dir / "new", dir},
      {magicFile, (dir / "new").string() + "/", 2, dir / "new", dir},
      {wideFile, (dir / "a" / "b" / "c").string(), 4, dir / "a", dir},
      {wideFile, (dir / "there" / "x" / "y").string(), 4, dir / "there" / "x", dir / "there" / "notes.txt"},
      {magicFile, (dir / "empty").string(), 2, "", dir / "empty"},
      // A DIR that would be refused: the file's fault is told instead.
      {magicFile, (dir / "earlier").string(), 2, "", dir / "earlier" / "000001.png"},
      {wideFile, (dir / "earlier").string(), 4, "", dir / "earlier" / "000001.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    Result r = RunProgram({Zplay(), "--frames-to", c.caps, c.file});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("zplay: " + c.file + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(c.gone));
    }
    EXPECT_TRUE(fs::exists(c.kept));
  }
  // A file that plays keeps the directory made for its pictures.
  const std::string good = (dir / "good.flc").string();
  ASSERT_TRUE(MakeKnown(200).flic.Write(good));
  Result r = RunProgram({Zplay(), "--frames-to", (dir / "made" / "caps").string(), good});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Captures(dir / "made" / "caps").size(), 3u);
  if (!HasFailure()) fs::remove_all(dir);
}

// A read-only DIR as a user the permissions apply to: root ignores them, so
// as root the player runs as nobody.
TEST(ZplayCapture, AReadOnlyDirEndsWithTheReason) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (!tsupport::PermissionsUser(uid, gid))
    GTEST_SKIP() << "no user 'nobody' to drop to: root ignores a directory's permissions";
  fs::path dir = TempDir("readonly");
  fs::permissions(dir, fs::perms(0755));
  const std::string file = (dir / "bars.flc").string();
  ASSERT_TRUE(MakeBars().Write(file));
  const fs::path caps = dir / "caps";
  fs::create_directories(caps);
  fs::permissions(caps, fs::perms(0555));
  const std::string zplay = Zplay();
  const bool drop = geteuid() == 0;
  Result r = RunProgram({zplay, "--frames-to", caps.string(), file}, true, 30, [&] {
    if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(125);
    if (access(zplay.c_str(), X_OK) != 0 || access(file.c_str(), R_OK) != 0) _exit(126);
  });
  if (r.status == 125) GTEST_SKIP() << "cannot drop to an unprivileged user here";
  if (r.status == 126)
    GTEST_SKIP() << "an unprivileged user cannot run " << zplay << " or read the file from here";
  EXPECT_EQ(r.status, 73);
  EXPECT_EQ(r.err, "zplay: " + caps.string() + ": Permission denied\n");
  EXPECT_TRUE(fs::is_empty(caps));
  fs::permissions(caps, fs::perms(0755));
  if (!HasFailure()) fs::remove_all(dir);
}

// A file system that fills up mid-capture (a small tmpfs, when this test may
// mount one): the picture that did not fit is named with the reason, every
// picture before it is whole, and nothing half written is left.
TEST(ZplayCapture, AFullFileSystemEndsWithTheReason) {
  const auto [dir, file, caps, expected] = Bars("full");
  fs::create_directories(caps);
  // 16 pages: every PNG takes at least one, and the file has 91 pictures.
  if (mount("tmpfs", caps.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); a full file system is not tried";
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{caps};
  Result r = RunProgram({Zplay(), "--frames-to", caps.string(), file}, true, 30);
  EXPECT_EQ(r.status, 73);
  const size_t left = Captures(caps).size();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, expected.size());
  char name[32];
  std::snprintf(name, sizeof name, "%06zu.png", left + 1);
  EXPECT_EQ(r.err, "zplay: " + caps.string() + "/" + name + ": No space left on device\n");
  ExpectWholePrefix(caps, expected);
  umount2(caps.c_str(), MNT_DETACH);  // before the directory goes
  if (!HasFailure()) fs::remove_all(dir);
}

// A link planted in DIR under a capture's name, pointing outside: refused as
// an earlier capture, and with --overwrite removed, never followed; the
// link's target keeps its bytes.
TEST(ZplayCapture, APlantedLinkIsNeverFollowed) {
  const auto [dir, file, caps, expected] = Bars("link");
  const fs::path target = dir / "precious.txt";
  ASSERT_TRUE(flicw::WriteBytes(target.string(), flicw::Bytes(7, 'p')));
  fs::create_directories(caps);
  fs::create_symlink(target, caps / "000001.png");
  fs::create_symlink(dir / "made.png", caps / "000002.png");  // dangling: following it would make it
  Result refused = RunProgram({Zplay(), "--frames-to", caps.string(), file});
  EXPECT_EQ(refused.status, 73) << refused.err;
  Result r = RunProgram({Zplay(), "--overwrite", "--frames-to", caps.string(), file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(target.string()), "ppppppp");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "made.png")));
  for (const char* n : {"000001.png", "000002.png"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(caps / n))) << n;
  ExpectWholePrefix(caps, expected);
  EXPECT_EQ(Captures(caps).size(), expected.size());
  if (!HasFailure()) fs::remove_all(dir);
}

// 20 pictures of noise, so that every PNG takes a while to make and write.
flicw::Flic MakeNoise(std::vector<Image>* pictures) {
  std::mt19937 rng(14);
  Palette6 pal{};
  for (auto& c : pal) c = uint8_t(rng() % 64);
  flicw::Flic f;
  f.head.speed = 1;
  for (int n = 0; n < 20; ++n) {
    std::vector<uint8_t> pic(64000);
    for (auto& p : pic) p = uint8_t(rng());
    std::vector<flicw::Chunk> chunks;
    if (n == 0) {
      chunks.push_back(flicw::Color64Chunk(pal.data()));
      pictures->push_back(Render(std::vector<uint8_t>(64000, 0), 200, pal));
    }
    chunks.push_back(flicw::CopyChunk(pic.data(), 200));
    f.AddFrame(flicw::MakeFrame(chunks));
    pictures->push_back(Render(pic, 200, pal));
  }
  return f;
}

// SIGTERM in the middle of 20 captures, each after a random number of
// pictures and a random few hundred microseconds more: every PNG left is a
// whole picture in its place, and no half-written file stays.
TEST(ZplayCapture, SigtermLeavesOnlyWholePictures) {
  fs::path dir = TempDir("sigterm");
  std::vector<Image> expected;
  const std::string file = (dir / "noise.flc").string();
  ASSERT_TRUE(MakeNoise(&expected).Write(file));
  std::random_device seed;
  const unsigned s = seed();
  SCOPED_TRACE("seed " + std::to_string(s));
  std::mt19937 rng(s);
  int cut = 0;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path caps = dir / ("caps" + std::to_string(run));
    const size_t after = 1 + rng() % (expected.size() - 1);
    const auto extra = std::chrono::microseconds(rng() % 800);
    Child c = Start({Zplay(), "--frames-to", caps.string(), file}, true, 60);
    // Until the picture is there (or the player has ended).
    for (int i = 0; i < 200000; ++i) {
      siginfo_t info{};
      if (waitid(P_PID, id_t(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
      std::error_code ec;
      if (fs::exists(caps / "000001.png", ec) && Captures(caps).size() >= after) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(extra);
    kill(c.pid, SIGTERM);
    Result r = Finish(c);
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << r.status << " " << r.err;
    if (r.status != 0) ++cut;
    ASSERT_TRUE(fs::is_directory(caps));
    ExpectWholePrefix(caps, expected);
  }
  std::printf("%d of 20 captures ended by SIGTERM before their last picture\n", cut);
  if (!HasFailure()) fs::remove_all(dir);
}

// A second capture into the same DIR: refused, DIR unchanged; with
// --overwrite it holds exactly the second run's pictures, and the user's own
// files in it stay.
TEST(ZplayCapture, ASecondRunNeverMixesWithTheFirst) {
  const auto [dir, file, caps, expected] = Bars("second");
  Result first = RunProgram({Zplay(), "--passes", "2", "--frames-to", caps.string(), file});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_GT(Captures(caps).size(), expected.size());
  ASSERT_TRUE(flicw::WriteBytes((caps / "notes.txt").string(), flicw::Bytes(3, 'n')));
  const auto before = Contents(caps);

  Result again = RunProgram({Zplay(), "--frames-to", caps.string(), file});
  EXPECT_EQ(again.status, 73);
  EXPECT_EQ(again.err, "zplay: " + caps.string() +
                           "/000001.png: File exists (earlier captures: --overwrite removes them)\n");
  EXPECT_EQ(Contents(caps), before);

  Result replaced = RunProgram({Zplay(), "--frames-to", caps.string(), "--overwrite", file});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(Captures(caps).size(), expected.size());
  ExpectWholePrefix(caps, expected);
  EXPECT_EQ(Slurp((caps / "notes.txt").string()), "nnn");
  if (!HasFailure()) fs::remove_all(dir);
}

// A capture into a DIR another capture holds is refused before it writes
// anything, with or without --overwrite; once that one is over, DIR is free.
TEST(ZplayCapture, OneCaptureAtATimeInADirectory) {
  const auto [dir, file, caps, expected] = Bars("busy");
  fs::create_directories(caps);
  const int held = open(caps.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);  // as a running capture holds it
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "--overwrite" : "plain");
    std::vector<std::string> args = {Zplay(), "--frames-to", caps.string(), file};
    if (overwrite) args.insert(args.begin() + 1, "--overwrite");
    Result r = RunProgram(args);
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err,
              "zplay: " + caps.string() + ": Device or resource busy (another capture is writing there)\n");
    EXPECT_TRUE(fs::is_empty(caps));
  }
  close(held);
  Result free = RunProgram({Zplay(), "--frames-to", caps.string(), file});
  ASSERT_EQ(free.status, 0) << free.err;
  ExpectWholePrefix(caps, expected);
  if (!HasFailure()) fs::remove_all(dir);
}

// For every frame of a FLIC file (the header's count), whether it carries a
// colour map.
std::vector<bool> ColourFrames(const std::string& bytes) {
  auto u16 = [&](size_t at) {
    return at + 2 <= bytes.size() ? uint32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8) : 0u;
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<bool> colour;
  size_t pos = 128;
  for (uint32_t f = 0; f < u16(6) && pos + 16 <= bytes.size(); ++f) {
    const size_t size = u32(pos), chunks = u16(pos + 6);
    bool has = false;
    for (size_t c = 0, at = pos + 16; c < chunks && at + 6 <= bytes.size(); ++c, at += u32(at)) {
      const uint32_t type = u16(at + 4);
      has = has || type == flicw::kChunkColor256 || type == flicw::kChunkColor64;
      if (u32(at) < 6) break;
    }
    colour.push_back(has);
    if (size < 16) break;
    pos += size;
  }
  return colour;
}

// The bundled animations against the frames they were drawn from.  What a
// retrace can see: every source frame in order, except one whose successor
// loads a new palette (that palette reaches the display at once, in the
// instant the frame is presented, so the frame shows in the new palette
// until the new picture comes); that in-between picture, and the cleared page
// and first palette at the start, are the only others allowed.
TEST(ZplayCapture, BundledAnimationsShowTheirSourceFrames) {
  const std::string share = BuildDir() + "/share";
  const std::string mkflics = BuildDir() + "/bin/mkflics";
  if (!fs::exists(share + "/crusher.flc") || !fs::exists(mkflics))
    GTEST_SKIP() << "bundled animations not built";
  fs::path dir = TempDir("bundled");
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "flics");
  ASSERT_EQ(RunProgram({mkflics, (dir / "flics").string(), "--png", (dir / "src").string()}).status, 0);
  for (const char* stem : {"crusher", "tower400", "bounce"}) {
    SCOPED_TRACE(stem);
    std::string ext = std::string(stem) == "bounce" ? ".fli" : ".flc";
    std::string file = share + "/" + stem + ext;
    ASSERT_TRUE(fs::exists(file));
    // The files in share are the ones our source frames belong to.
    const std::string bytes = Slurp(file);
    ASSERT_EQ(bytes, Slurp((dir / "flics" / (std::string(stem) + ext)).string()));
    std::vector<Image> src;
    for (int i = 0;; ++i) {
      fs::path p = dir / "src" / (std::string(stem) + "-" + std::to_string(i) + ".png");
      if (!fs::exists(p)) break;
      src.push_back(ReadPng(p.string()));
      ASSERT_GT(src.back().w, 0) << p;
    }
    const std::vector<bool> colour = ColourFrames(bytes);
    ASSERT_EQ(colour.size(), src.size());
    std::vector<bool> required(src.size());
    for (size_t k = 0; k < src.size(); ++k)
      required[k] = !(k + 1 < src.size() && colour[k + 1]) && !(k > 0 && src[k] == src[k - 1]);

    fs::path caps = dir / (std::string(stem) + "-caps");
    Result r = RunProgram({Zplay(), "--frames-to", caps.string(), file});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t next = 0, between = 0;
    for (const auto& f : Captures(caps)) {
      Image got = ReadPng(f.string());
      ASSERT_EQ(got.w, 320) << f;
      ASSERT_EQ(got.h, src[0].h) << f;
      bool matched = false;
      for (size_t j = next; j < src.size(); ++j) {
        if (got == src[j]) {
          next = j + 1;
          matched = true;
          break;
        }
        if (required[j]) break;  // a frame that must show cannot be passed over
      }
      if (matched) {
        between = 0;
      } else {
        ASSERT_LT(between, next == 0 ? 2u : 1u) << f << ": not source frame " << next;
        ++between;
      }
    }
    EXPECT_EQ(next, src.size()) << "every source frame seen in order, up to the last";
    EXPECT_EQ(between, 0u) << "the last capture is the last frame";
  }
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
}

// ---------------------------------------------------------------- messages and statuses

TEST(ZplayCommandLine, MessagesAndStatuses) {
  fs::path dir = TempDir("cli");
  std::string good = (dir / "good.flc").string();
  ASSERT_TRUE(MakeKnown(200).flic.Write(good));
  std::string text = (dir / "notes.txt").string();
  ASSERT_TRUE(flicw::WriteBytes(text, flicw::Bytes(300, 'x')));
  std::string missing = (dir / "nothere.flc").string();
  std::string longName(300, 'a');
  const std::string sub = (dir / "sub").string();
  fs::create_directories(sub);
  const std::string newline = (dir / "two\nlines.flc").string();
  // Not a FLIC file by its frames: another tool's prefix chunk at offset 128;
  // a second frame whose magic is wrong.
  flicw::Flic prefixed;
  prefixed.AddRaw(flicw::MakeFrame({}).Encode());
  prefixed.pieces.back().raw[4] = 0x00;
  prefixed.pieces.back().raw[5] = 0xF1;
  prefixed.head.frames = 1;
  const std::string prefix = (dir / "prefix.flc").string();
  ASSERT_TRUE(prefixed.Write(prefix));
  flicw::Flic badMagic = MakeKnown(200).flic;
  badMagic.pieces[1].frame.magic = 0x1234;
  const std::string magic = (dir / "magic.flc").string();
  ASSERT_TRUE(badMagic.Write(magic));
  flicw::Flic vga = MakeKnown(200).flic;
  vga.head.width = 640;
  vga.head.height = 480;
  const std::string wide = (dir / "vga.flc").string();
  ASSERT_TRUE(vga.Write(wide));
  flicw::Flic cut = MakeKnown(200).flic;
  cut.TruncateTo(cut.FrameOffset(1) + 20);
  const std::string shortFile = (dir / "short.flc").string();
  ASSERT_TRUE(cut.Write(shortFile));
  flicw::Flic deepPixels = MakeKnown(200).flic;
  deepPixels.head.depth = 16;
  const std::string deep = (dir / "deep.flc").string();
  ASSERT_TRUE(deepPixels.Write(deep));
  flicw::Flic odd = MakeKnown(200).flic;
  odd.pieces[1].frame.chunks.push_back(flicw::MakeChunk(3, {1, 2, 3, 4}));
  const std::string oddType = (dir / "odd.flc").string();
  ASSERT_TRUE(odd.Write(oddType));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error; "" = must be empty
  };
  const std::vector<Case> cases = {
      {{"--bogus", good}, 64, "zplay: unknown option '--bogus' (try 'zplay --help')\n"},
      {{"-x", good}, 64, "zplay: unknown option '-x' (try 'zplay --help')\n"},
      {{}, 64, "zplay: no FILE given (try 'zplay --help')\n"},
      {{"--passes", "3"}, 64, "zplay: no FILE given (try 'zplay --help')\n"},
      {{"--export", "x.gif", good, good},
       64,
       "zplay: several FILEs cannot go with --frames-to or --export (one file at a time) (try 'zplay "
       "--help')\n"},
      {{good, "--speed"}, 64, "zplay: option '--speed' needs a value (try 'zplay --help')\n"},
      {{"--speed", "fast", good},
       64,
       "zplay: --speed wants a number 0..65535, not 'fast' (try 'zplay --help')\n"},
      {{"--speed", "65536", good},
       64,
       "zplay: --speed wants a number 0..65535, not '65536' (try 'zplay --help')\n"},
      {{"--speed-factor", "0", good},
       64,
       "zplay: --speed-factor wants a factor from 0.015625 (1/64) to 64, not '0' (try 'zplay --help')\n"},
      {{"--speed-factor=64.5", good},
       64,
       "zplay: --speed-factor wants a factor from 0.015625 (1/64) to 64, not '64.5' (try 'zplay --help')\n"},
      {{"--speed-factor", "1e1", good},
       64,
       "zplay: --speed-factor wants a factor from 0.015625 (1/64) to 64, not '1e1' (try 'zplay --help')\n"},
      {{"--speed-factor", "-2", good},
       64,
       "zplay: --speed-factor wants a factor from 0.015625 (1/64) to 64, not '-2' (try 'zplay --help')\n"},
      {{"--speed-factor", "1.2.3", good},
       64,
       "zplay: --speed-factor wants a factor from 0.015625 (1/64) to 64, not '1.2.3' (try 'zplay --help')\n"},
      {{"--passes=0", good},
       64,
       "zplay: --passes wants a number of at least 1, not '0' (try 'zplay --help')\n"},
      {{"--scale", "0", good}, 64, "zplay: --scale wants a number 1..8, not '0' (try 'zplay --help')\n"},
      {{"--scale=9", good}, 64, "zplay: --scale wants a number 1..8, not '9' (try 'zplay --help')\n"},
      {{good, "--scale"}, 64, "zplay: option '--scale' needs a value (try 'zplay --help')\n"},
      {{"--display", "tv", good},
       64,
       "zplay: --display wants auto, window, terminal or none, not 'tv' (try 'zplay --help')\n"},
      {{"--timing", "chunks", good},
       64,
       "zplay: --timing wants system or frames, not 'chunks' (try 'zplay --help')\n"},
      // Why a file cannot be played, each in one line, with the library's code.
      {{"--passes", "1", longName}, 5, "zplay: " + longName + ": File name too long\n"},
      {{"--overwrite", good},
       64,
       "zplay: --overwrite goes with --frames-to or --export (try 'zplay --help')\n"},
      {{"--transparent", "3", good}, 64, "zplay: --transparent goes with --export (try 'zplay --help')\n"},
      {{"--export", "x.gif", "--transparent", "top", good},
       64,
       "zplay: --transparent wants a palette index 0..255 or auto, not 'top' (try 'zplay --help')\n"},
      {{"--export", "x.gif", "--format", "webp", good},
       64,
       "zplay: --format goes with --export DIR/ (try 'zplay --help')\n"},
      {{"--scale", "4:3", good}, 64, "zplay: --scale wants a number 1..8, not '4:3' (try 'zplay --help')\n"},
      {{"--export", "x.gif", "--scale", "5:4", good},
       64,
       "zplay: --scale with --export wants 4:3 or a number 1..64, not '5:4' (try 'zplay --help')\n"},
      {{"--export", "d/", "-"},
       64,
       "zplay: --export DIR/ takes files, not standard input (-) (try 'zplay --help')\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", missing},
       5,
       "zplay: " + missing + ": No such file or directory\n"},
      {{"--display=none", "--simulated-time", "--passes=1", "--by-ordinal", missing},
       5,
       "zplay: " + missing + ": No such file or directory\n"},
      {{"--passes", "1", sub}, 5, "zplay: " + sub + ": Is a directory\n"},
      {{"--passes", "1", good + "/x"}, 5, "zplay: " + good + "/x: Not a directory\n"},
      {{"--passes", "1", newline},
       5,
       "zplay: '" + dir.string() + "/two\\nlines.flc': No such file or directory\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", text},
       1,
       "zplay: " + text +
           ": not a flicfile: its header's magic is 7878h, where a .fli has AF11h and a .flc AF12h\n"},
      {{"--passes", "1", prefix},
       1,
       "zplay: " + prefix +
           ": not a flicfile: offset 128 holds a prefix chunk (F100h), which this player does not read\n"},
      // Files the system refuses and zplay shows: one line, the system's
      // reason and how the file is shown.  A chunk with another magic
      // between frames is stepped over, so the file holds a frame less
      // than it counts.
      {{"--display", "none", "--simulated-time", "--passes", "1", magic},
       0,
       "zplay: " + magic + ": frame 2 (offset " + std::to_string(badMagic.FrameOffset(1)) +
           ") has the magic 1234h, where the system reads only F1FAh; shown in the 4:3 box; the file ends "
           "after "
           "frame 2 (at byte " +
           std::to_string(fs::file_size(magic)) + "): 2 whole frames of 3\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", wide},
       0,
       "zplay: " + wide +
           ": 640x480 is not a size the system plays (320x200, 320x400); shown with square pixels\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", shortFile},
       0,
       "zplay: " + shortFile +
           ": the file ends inside frame 2 of 3 (the system takes the whole file or nothing); shown in the "
           "4:3 "
           "box, its 1 whole frame\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", oddType},
       0,
       "zplay: " + oddType +
           ": frame 2 holds a chunk of type 3, which the system does not read; shown in the 4:3 box\n"},
      // A file of 16-bit pixels nobody here shows.
      {{"--passes", "1", deep},
       4,
       "zplay: " + deep + ": a FLC of 16-bit pixels, which zplay does not show (8-bit pictures only)\n"},
      {{"--info", text},
       1,
       "zplay: " + text +
           ": not a flicfile: its header's magic is 7878h, where a .fli has AF11h and a .flc AF12h\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", "--speed", "5", good}, 0, ""},
      // Standard output is a file here, and no display server is named.
      {{"--display", "terminal", "--simulated-time", "--passes", "1", good},
       0,
       "zplay: standard output is not a terminal; nothing is shown\n"},
      // A window asked for and none to be had: no playback nobody asked for.
      {{"--display", "window", "--simulated-time", "--passes", "1", good},
       69,
       "zplay: cannot show a window: no display server\n"},
      {{"--display", "window", good}, 69, "zplay: cannot show a window: no display server\n"},
      // The file's own fault comes first, and alone: nothing about displays.
      {{"--display", "window", text},
       1,
       "zplay: " + text +
           ": not a flicfile: its header's magic is 7878h, where a .fli has AF11h and a .flc AF12h\n"},
      {{"--display", "terminal", deep},
       4,
       "zplay: " + deep + ": a FLC of 16-bit pixels, which zplay does not show (8-bit pictures only)\n"},
      {{"--display", "none", prefix},
       1,
       "zplay: " + prefix +
           ": not a flicfile: offset 128 holds a prefix chunk (F100h), which this player does not read\n"},
      {{text},
       1,
       "zplay: " + text +
           ": not a flicfile: its header's magic is 7878h, where a .fli has AF11h and a .flc AF12h\n"},
      {{"--display", "none", "--simulated-time", "--passes", "2", "--by-ordinal", "--", good}, 0, ""},
      // Nothing shown and standard input is /dev/null: no key could ever end it.
      {{"--display", "none", good},
       69,
       "zplay: nothing can be shown here and no key can end playback; give --passes N or --frames-to DIR\n"},
      {{"--display", "terminal", good},
       69,
       "zplay: standard output is not a terminal; nothing is shown\n"
       "zplay: nothing can be shown here and no key can end playback; give --passes N or --frames-to DIR\n"},
  };
  std::vector<Case> all = cases;
  if (geteuid() != 0) {
    // Root reads whatever the modes say.
    const std::string locked = (dir / "locked.flc").string();
    ASSERT_TRUE(MakeKnown(200).flic.Write(locked));
    chmod(locked.c_str(), 0);
    all.push_back({{"--passes", "1", locked}, 5, "zplay: " + locked + ": Permission denied\n"});
  }
  for (const auto& c : all) {
    std::vector<std::string> args = {Zplay()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += a.substr(0, 40) + " ";
    SCOPED_TRACE(shown);
    Result r = RunProgram(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
}

TEST(ZplayCommandLine, HelpAndVersion) {
  Result h = RunProgram({Zplay(), "--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: zplay [options] FILE...\n", 0), 0u) << h.out;
  for (const char* opt : {"--speed", "--display", "--passes", "--frames-to", "--overwrite",
                          "--simulated-time", "--by-ordinal", "--info", "73"})
    EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(RunProgram({Zplay(), "-h"}).out, h.out);
  Result v = RunProgram({Zplay(), "--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "zplay " ZPLAY_TEST_VERSION "\n");
}

// A height the system refuses when its playback starts: zplay says so in
// one line and shows the file at its own size.
TEST(ZplayCommandLine, AHeightTheSystemRefusesIsShownAtItsSize) {
  fs::path dir = TempDir("fail");
  flicw::Flic f;
  f.head.height = 300;  // neither 200 nor 400
  f.AddFrame(flicw::MakeFrame({flicw::BrunChunk(std::vector<uint8_t>(320 * 300, 7).data(), 300)}));
  std::string file = (dir / "tall.flc").string();
  ASSERT_TRUE(f.Write(file));
  Result r = RunProgram({Zplay(), "--frames-to", (dir / "caps").string(), file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "zplay: " + file +
                ": 320x300 is not a size the system plays (320x200, 320x400); shown with square pixels\n");
  pngfile::Rgb png;
  ASSERT_TRUE(pngfile::Read((dir / "caps" / "000001.png").string(), png));
  EXPECT_EQ(png.width, 320);
  EXPECT_EQ(png.height, 300);
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
}

// ---------------------------------------------------------------- what a file holds

// The test's own count of what one pass meets, walked by hand from the bytes
// (frames one after the other from offset 128, as the player loads them).
struct Census {
  uint16_t magic = 0, frames = 0, width = 0, height = 0;
  int32_t speed = 0;
  uint64_t chunks = 0;
  uint32_t empty = 0, colourFirst = 0;
  std::map<uint32_t, uint32_t> kinds;
};

Census Count(const std::string& bytes) {
  auto u16 = [&](size_t at) {
    return at + 2 <= bytes.size() ? uint32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8) : 0u;
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  Census c;
  c.magic = uint16_t(u16(4));
  c.frames = uint16_t(u16(6));
  c.width = uint16_t(u16(8));
  c.height = uint16_t(u16(10));
  c.speed = int32_t(u32(16));
  size_t pos = 128;
  for (uint32_t f = 0; f < c.frames; ++f) {
    const size_t end = pos + 16 + uint16_t(u32(pos) - 16);
    const uint32_t n = u16(pos + 6);
    c.chunks += n;
    if (n == 0) ++c.empty;
    size_t at = pos + 16;
    for (uint32_t k = 0; k < n && at + 6 <= end; ++k) {
      const uint32_t type = u16(at + 4);
      ++c.kinds[type];
      if (k == 0 && (type == 4 || type == 11)) ++c.colourFirst;
      at += 6 + uint16_t(u32(at) - 6);
    }
    pos = end;
  }
  return c;
}

std::string Fixed3(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

// --info against the test's own count: the bundled animations, a few made
// here, and the samples when they are there.
TEST(ZplayInfo, TellsHeaderChunksAndHowLongAPassLasts) {
  fs::path dir = TempDir("info");
  std::vector<std::string> files;
  for (const char* b : {"crusher.flc", "tower400.flc", "bounce.fli"})
    if (fs::exists(BuildDir() + "/share/" + b)) files.push_back(BuildDir() + "/share/" + b);
  ASSERT_FALSE(files.empty()) << "bundled animations not built";
  {
    // Empty frames (no delay), a colour map opening most frames, a .fli.
    Known k = MakeKnown(200);
    k.flic.AddFrame(flicw::MakeFrame({}));
    k.flic.head.magic = flicw::kFliMagic;
    k.flic.head.speed = 5;
    files.push_back((dir / "known.fli").string());
    ASSERT_TRUE(k.flic.Write(files.back()));
  }
  for (const char* s : {"test2.fli", "a.fli"}) {
    const fs::path p = fs::path(Env("Z_SAMPLES")) / s;
    if (!Env("Z_SAMPLES").empty() && fs::exists(p)) files.push_back(p.string());
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Census c = Count(Slurp(file));
    Result r = RunProgram({Zplay(), "--info", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string& o = r.out;
    auto has = [&](const std::string& key, const std::string& value) {
      const size_t at = o.find("\n" + key + " ");
      ASSERT_NE(at, std::string::npos) << key << " in\n" << o;
      const size_t v = o.find_first_not_of(' ', at + 1 + key.size());
      EXPECT_EQ(o.substr(v, value.size()), value) << key << " in\n" << o;
    };
    const bool fli = c.magic == flicw::kFliMagic;
    EXPECT_EQ(o.rfind(file + "\n", 0), 0u) << o;
    char magic[8];
    std::snprintf(magic, sizeof magic, "%04Xh", c.magic);
    has("magic", magic);
    has("frames", std::to_string(c.frames));
    has("size", std::to_string(c.width) + "x" + std::to_string(c.height));
    has("speed", std::to_string(c.speed) +
                     (fli ? " (1/70 s), waited as " + std::to_string(c.speed * 14) + " ms" : " ms"));
    has("chunks", std::to_string(c.chunks));
    for (const auto& [type, n] : c.kinds) {
      std::ostringstream want;
      want << "(" << type << ") x " << n;
      EXPECT_NE(o.find(want.str()), std::string::npos) << want.str() << "\n" << o;
    }
    has("empty frames", std::to_string(c.empty));
    has("colour map first", std::to_string(c.colourFirst) + (c.colourFirst == 1 ? " frame\n" : " frames\n"));
    has("one pass", Fixed3((double(c.chunks) + 1) * (fli ? c.speed * 14.0 : c.speed) / 1000) + " s = (" +
                        std::to_string(c.chunks) + (c.chunks == 1 ? " chunk + 1)" : " chunks + 1)"));
    // One delay per chunk and one more at the end of the pass.
    const double delay = fli ? c.speed * 14.0 : c.speed;
    has("one pass", Fixed3((double(c.chunks) + 1) * delay / 1000) + " s");
    // --timing frames: one delay per frame.
    has("one pass, frames", Fixed3(double(std::max<int>(c.frames, 1)) * delay / 1000) + " s");
    has("frames x speed", Fixed3(c.frames * (fli ? c.speed / 70.0 : c.speed / 1000.0)) + " s");
    std::printf("[ info ] %s\n%s", file.c_str(), o.c_str());
  }
  // --speed replaces the file's speed in the sums.
  Result r = RunProgram({Zplay(), "--info", "--speed", "10", files[0]});
  const Census c = Count(Slurp(files[0]));
  EXPECT_NE(r.out.find(Fixed3((double(c.chunks) + 1) * 10 / 1000) + " s"), std::string::npos) << r.out;
  if (!HasFailure()) fs::remove_all(dir);
}

// A file cut short while --info looks through it, after the library has
// loaded it: status 2 with the reason, never a fault (a look through a
// mapping of the file met SIGBUS there).  The look takes a few ms of a
// run: where it lies is found by halving, since a cut before the load ends
// is reported as the file that is left, and one after the look is not.
TEST(ZplayInfo, AFileCutWhileLookedThroughIsAReadError) {
  const fs::path dir = TempDir("cut");
  const std::string file = (dir / "big.flc").string();
  // 3000 frames of one uncompressed picture each: 192 MB.
  constexpr uint16_t kFrames = 3000;
  std::vector<uint8_t> pic(64000);
  std::mt19937 rng(29);
  for (auto& p : pic) p = uint8_t(rng());
  const flicw::Bytes frame = flicw::MakeFrame({flicw::CopyChunk(pic.data(), 200)}).Encode();
  const size_t size = 128 + size_t(kFrames) * frame.size();
  const flicw::Bytes head = flicw::Header{}.Encode(int32_t(size), kFrames, 128, int32_t(128 + frame.size()));
  // The frames from byte `from` on, written again over a cut file.
  auto writeFrom = [&](size_t from) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) out.open(file, std::ios::binary | std::ios::out);
    const size_t first = from <= 128 ? 0 : (from - 128) / frame.size();
    if (first == 0) out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.seekp(std::streamoff(128 + first * frame.size()));
    for (size_t n = first; n < kFrames; ++n)
      out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    return bool(out.flush());
  };
  ASSERT_TRUE(writeFrom(0));
  const off_t cut = off_t(size / 4);
  // One whole run, for where to start looking.
  const auto t0 = std::chrono::steady_clock::now();
  const Result whole = RunProgram({Zplay(), "--info", file}, true, 60);
  ASSERT_EQ(whole.status, 0) << whole.err;
  double lo = 0,
         hi = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  int during = 0;
  constexpr int kRuns = 24;
  for (int i = 0; i < kRuns; ++i) {
    const double at = (lo + hi) / 2;
    Child c = Start({Zplay(), "--info", file}, true, 60);
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(at * 1000)));
    ASSERT_EQ(truncate(file.c_str(), cut), 0);
    const Result r = Finish(c);
    ASSERT_TRUE(writeFrom(size_t(cut)));
    SCOPED_TRACE("cut at " + std::to_string(at) + " ms");
    ASSERT_LT(r.status, 128) << "ended by signal " << r.status - 128 << "; " << r.err;
    if (r.status == 2 && r.err == "zplay: " + file + " changed while it was read\n") {
      EXPECT_EQ(r.out, "") << "a report of a file that is not the one loaded";
      ++during;
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      if (r.out.find("ends inside frame") != std::string::npos)
        lo = at;  // before the load ended: the report of the file as cut
      else
        hi = at;  // after the look
    }
  }
  std::printf("[ measured ] %d of %d runs cut the file during the look\n", during, kRuns);
  if (!HasFailure()) fs::remove_all(dir);
}

// A path longer than the library takes, and standard input (a file and a
// pipe), play.
TEST(ZplayCommandLine, LongPathsAndStandardInputPlay) {
  fs::path dir = TempDir("paths");
  fs::path deep = dir / std::string(120, 'd') / std::string(120, 'e') / std::string(60, 'f');
  fs::create_directories(deep);
  const std::string file = (deep / "good.flc").string();
  ASSERT_GE(file.size(), 300u);
  ASSERT_TRUE(MakeKnown(200).flic.Write(file));
  const std::string caps = (dir / "caps").string();
  Result r = RunProgram({Zplay(), "--frames-to", caps + "-long", file});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t pictures = Captures(caps + "-long").size();
  EXPECT_EQ(pictures, 3u);
  // Standard input: a file, then a pipe (spooled first).
  const std::string z = Zplay();
  for (const char* how : {"<", "cat '"}) {
    SCOPED_TRACE(how);
    const std::string out = caps + (how[0] == '<' ? "-file" : "-pipe");
    const std::string cmd = how[0] == '<' ? "'" + z + "' --frames-to '" + out + "' - < '" + file + "'"
                                          : "cat '" + file + "' | '" + z + "' --frames-to '" + out + "' -";
    Result s = RunProgram({"/bin/sh", "-c", cmd});
    EXPECT_EQ(s.status, 0) << s.err;
    auto got = Captures(out);
    ASSERT_EQ(got.size(), pictures);
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(Slurp(got[i].string()), Slurp(Captures(caps + "-long")[i].string()));
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// ---------------------------------------------------------------- terminal frontend in tmux

struct Tmux {
  std::string socket;
  bool Cmd(const std::string& args, std::string* out = nullptr) {
    std::string cmd = "tmux -L " + socket + " " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
    int st = pclose(p);
    if (out) *out = s;
    return st == 0;
  }
  ~Tmux() {
    std::string path;
    Cmd("display-message -p '#{socket_path}' 2>/dev/null", &path);
    Cmd("kill-server 2>/dev/null");
    while (!path.empty() && path.back() == '\n') path.pop_back();
    if (!path.empty()) unlink(path.c_str());
  }
};

bool WaitFor(const std::function<bool()>& cond) {
  // A generous deadline for a loaded machine; nothing is measured.
  for (int i = 0; i < 600; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Upper half one colour, lower half another (any scaling keeps both), then
// `waits` frames whose one chunk changes nothing (an empty colour packet
// list) but costs its delay: a pass of (2 + waits + 1) x speed.
flicw::Flic TwoColours(const uint8_t up[3], const uint8_t lo[3], int32_t speed, int waits) {
  Palette6 pal{};
  std::memcpy(&pal[3], up, 3);
  std::memcpy(&pal[6], lo, 3);
  std::vector<uint8_t> pic(64000);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = i < 32000 ? 1 : 2;
  flicw::Flic f;
  f.head.speed = speed;
  f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(pic.data(), 200)}));
  for (int i = 0; i < waits; ++i)
    f.AddFrame(flicw::MakeFrame({flicw::MakeChunk(flicw::kChunkColor64, {0, 0})}));
  return f;
}

std::string TrueColour(const char* lead, const uint8_t* c) {
  return std::string(lead) + std::to_string(Widen(c[0])) + ";" + std::to_string(Widen(c[1])) + ";" +
         std::to_string(Widen(c[2]));
}

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// q, Esc and Ctrl+C end zplay at once, wherever the pass is; another key
// ends it only with the pass; every way out (SIGTERM too) leaves the
// terminal as it was.  The quits play a pass of 50 minutes (12003 delays of
// 250 ms), so an end within the test's wait is "at once"; the other key a
// pass of 12.5 s, which it must outlast.  How long each took is printed,
// not asserted.
TEST(ZplayTerminal, QuitKeysEndAtOnceAndEveryEndPutsTheTerminalBack) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("tmux");
  const uint8_t up[3] = {40, 10, 20}, lo[3] = {5, 50, 33};
  const std::string shortPass = (dir / "two.flc").string(), longPass = (dir / "long.flc").string();
  ASSERT_TRUE(TwoColours(up, lo, 250, 47).Write(shortPass));
  ASSERT_TRUE(TwoColours(up, lo, 250, 12000).Write(longPass));
  const std::string fg = TrueColour("38;2;", up), bg = TrueColour("48;2;", lo);

  enum class End { Key, Term };
  struct Case {
    const char* name;
    End end;
    const char* keys;  // for tmux send-keys
    const char* status;
    bool atOnce;
  };
  const Case cases[] = {{"q", End::Key, "q", "status 0\n", true},
                        {"esc", End::Key, "Escape", "status 0\n", true},
                        {"ctrl-c", End::Key, "C-c", "status 130\n", true},
                        {"sigterm", End::Term, "", "status 143\n", true},
                        {"other", End::Key, "x", "status 0\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& file = c.atOnce ? longPass : shortPass;
    Tmux t{"zplay_test_" + std::to_string(getpid()) + "_" + c.name};
    const std::string base = (dir / c.name).string();
    const std::string before = base + ".before", after = base + ".after", pidfile = base + ".pid";
    const std::string script = base + ".sh";
    {
      std::ofstream s(script);
      // The test's own machine settings must not reach the player in the
      // pane.  The shell outlives Ctrl+C to report what happened; for
      // SIGTERM the player runs as a job of this shell (no job control, so
      // still in the terminal's foreground group) so that its id is known.
      s << "#!/bin/sh\n"
        << "trap true INT\n"
        << "stty -a > '" << before << "'\n"
        << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS -u NO_COLOR COLORTERM=truecolor '" << Zplay()
        << "' --display terminal '" << file << "'"
        << (c.end == End::Term
                ? " &\necho $! > '" + pidfile + ".tmp'; mv '" + pidfile + ".tmp' '" + pidfile + "'\nwait $!"
                : "")
        << "\n"
        << "echo \"status $?\" > '" << after << ".status'\n"
        << "stty -a > '" << after << ".tmp' && mv '" << after << ".tmp' '" << after << "'\n"
        << "exec sleep 60\n";
    }
    chmod(script.c_str(), 0755);
    ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x 100 -y 40 '" + script + "'"));

    std::string pane;
    bool seen = WaitFor([&] {
      t.Cmd("capture-pane -p -e", &pane);
      return pane.find(fg) != std::string::npos && pane.find(bg) != std::string::npos;
    });
    EXPECT_TRUE(seen) << "pane:\n" << pane;
    std::string flags;
    t.Cmd("display-message -p '#{cursor_flag} #{alternate_on}'", &flags);
    EXPECT_EQ(flags, "0 1\n") << "cursor hidden, alternate screen";
    const long long sent = SteadyMs();
    if (c.end == End::Key) {
      ASSERT_TRUE(t.Cmd(std::string("send-keys ") + c.keys));
    } else {
      ASSERT_TRUE(WaitFor([&] { return fs::exists(pidfile); }));
      pid_t pid = pid_t(std::stol(Slurp(pidfile)));
      ASSERT_GT(pid, 0);
      ASSERT_EQ(kill(pid, SIGTERM), 0);
    }
    if (!c.atOnce) {
      // Well inside the pass: the key waits for its end.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_FALSE(fs::exists(after + ".status")) << "another key ended playback before the pass was over";
    }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(after + ".status"); })) << "zplay did not end";
    const long long took = SteadyMs() - sent;
    std::printf("[ measured ] %s: zplay ended %lld ms after the key or signal (polled every 50 ms)\n", c.name,
                took);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(after); }));
    EXPECT_EQ(Slurp(after + ".status"), c.status);
    EXPECT_EQ(Slurp(before), Slurp(after)) << "terminal modes changed";
    // Back on the normal screen: the picture's colours are gone, the cursor shows.
    t.Cmd("capture-pane -p -e", &pane);
    EXPECT_EQ(pane.find(fg), std::string::npos) << pane;
    t.Cmd("display-message -p '#{cursor_flag} #{alternate_on}'", &flags);
    EXPECT_EQ(flags, "1 0\n");
  }
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
}

// The player's own keys in the terminal, one after another in one playback
// (a pass of 2.5 s): f is no key here (playback goes on past its pass), p
// pauses and says so on the last line, . and Right step and stay paused, p
// plays again, ? shows the keys on the last line for a few seconds, and any
// other key ends playback with the pass, status 0.
TEST(ZplayTerminal, PlayerKeysTakeNoPartInTheProgramsKeyRule) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("tmuxkeys");
  const uint8_t up[3] = {40, 10, 20}, lo[3] = {5, 50, 33};
  const std::string file = (dir / "two.flc").string();
  ASSERT_TRUE(TwoColours(up, lo, 250, 7).Write(file));
  const std::string fg = TrueColour("38;2;", up), status = (dir / "status").string();
  const std::string script = (dir / "play.sh").string();
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
      << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS -u NO_COLOR COLORTERM=truecolor '" << Zplay()
      << "' --display terminal '" << file << "'\n"
      << "echo \"status $?\" > '" << status << ".tmp' && mv '" << status << ".tmp' '" << status << "'\n"
      << "exec sleep 60\n";
  }
  chmod(script.c_str(), 0755);
  Tmux t{"zplay_keys_" + std::to_string(getpid())};
  ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x 100 -y 30 '" + script + "'"));
  std::string pane;
  ASSERT_TRUE(WaitFor([&] {
    t.Cmd("capture-pane -p -e", &pane);
    return pane.find(fg) != std::string::npos;
  })) << "pane:\n"
      << pane;
  auto lastLine = [&] {
    std::string out;
    t.Cmd("capture-pane -p -S 29 -E 29", &out);
    return out;
  };
  auto ended = [&] { return fs::exists(status); };
  struct Case {
    const char* name;
    const char* keys;  // for tmux send-keys
    const char* note;  // on the last line after it ("": none)
  };
  const Case cases[] = {{"f", "f", ""},       {"p", "p", "paused"},
                        {".", ".", "paused"}, {"Right", "Right", "paused"},
                        {"p again", "p", ""}, {"?", "?", "keys:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Right by its name, the others as typed.
    const std::string keys = c.keys;
    ASSERT_TRUE(t.Cmd(keys == "Right" ? "send-keys Right" : "send-keys -l '" + keys + "'"));
    if (*c.note) {
      EXPECT_TRUE(WaitFor([&] { return lastLine().find(c.note) != std::string::npos; })) << lastLine();
    } else {
      EXPECT_TRUE(WaitFor([&] { return lastLine().find("paused") == std::string::npos; })) << lastLine();
    }
    EXPECT_FALSE(ended()) << "a player's key is no key for the program";
  }
  // Longer than a pass: f, p, ., Right and ? did not end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_FALSE(ended());
  EXPECT_TRUE(WaitFor([&] { return lastLine().find("keys:") == std::string::npos; })) << "the keys go again";
  // Any other key: the program's, playback ends with the pass.
  ASSERT_TRUE(t.Cmd("send-keys x"));
  EXPECT_TRUE(WaitFor(ended));
  std::ifstream in(status);
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "status 0");
  if (!HasFailure()) fs::remove_all(dir);
}

// The colours the terminal is given: 24-bit where COLORTERM says it takes
// them, else the nearest of the 256 (a cube corner, a grey of the ramp); no
// colour at all for TERM=dumb or NO_COLOR, where zplay says the terminal
// cannot show the picture, writes no escape sequence, and plays unseen until
// a key as when nothing can show it.
TEST(ZplayTerminal, ColoursFollowWhatTheTerminalTakes) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("colours");
  const uint8_t up[3] = {63, 0, 0}, lo[3] = {32, 32, 32};  // 255,0,0 and 130,130,130
  const std::string file = (dir / "two.flc").string();
  ASSERT_TRUE(TwoColours(up, lo, 20, 200).Write(file));
  struct Case {
    const char* name;
    const char* env;
    std::string fg, bg;  // "" : no picture
    const char* message;
  };
  const Case cases[] = {
      {"truecolor", "TERM=xterm-256color COLORTERM=truecolor", TrueColour("38;2;", up),
       TrueColour("48;2;", lo), ""},
      {"24bit", "TERM=screen COLORTERM=24bit", TrueColour("38;2;", up), TrueColour("48;2;", lo), ""},
      {"256", "TERM=xterm-256color", "38;5;196", "48;5;244", ""},
      {"256-other", "TERM=xterm-256color COLORTERM=yes", "38;5;196", "48;5;244", ""},
      {"dumb", "TERM=dumb COLORTERM=truecolor", "", "",
       "zplay: the terminal cannot show the picture (TERM=dumb); nothing is shown\n"},
      {"no-color", "TERM=xterm-256color COLORTERM=truecolor NO_COLOR=1", "", "",
       "zplay: the terminal cannot show the picture without colours (NO_COLOR is set); nothing is shown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tmux t{"zplay_colours_" + std::to_string(getpid()) + "_" + c.name};
    const std::string base = (dir / c.name).string();
    const std::string go = base + ".go", done = base + ".done", log = base + ".log", script = base + ".sh";
    {
      std::ofstream s(script);
      s << "#!/bin/sh\n"
        << "while [ ! -e '" << go << "' ]; do sleep 0.05; done\n"
        << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS -u COLORTERM -u NO_COLOR " << c.env << " '" << Zplay()
        << "' '" << file << "' 2> '" << base << ".err'\n"
        << "echo \"status $?\" > '" << done << ".tmp'; mv '" << done << ".tmp' '" << done << "'\n"
        << "exec sleep 60\n";
    }
    chmod(script.c_str(), 0755);
    ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x 80 -y 30 '" + script + "'"));
    ASSERT_TRUE(t.Cmd("pipe-pane -o 'cat >> " + log + "'"));
    { std::ofstream(go) << "go\n"; }
    std::string pane;
    if (!c.fg.empty()) {
      EXPECT_TRUE(WaitFor([&] {
        t.Cmd("capture-pane -p -e", &pane);
        return pane.find(c.fg) != std::string::npos && pane.find(c.bg) != std::string::npos;
      })) << pane;
    } else {
      ASSERT_TRUE(WaitFor([&] { return Slurp(base + ".err") == c.message; })) << Slurp(base + ".err");
      // Playing, unseen: a second later it has not ended by itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_FALSE(fs::exists(done));
    }
    ASSERT_TRUE(t.Cmd("send-keys q"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(done); })) << "zplay did not end";
    EXPECT_EQ(Slurp(done), "status 0\n");
    if (c.fg.empty()) {
      EXPECT_EQ(Slurp(log).find('\033'), std::string::npos) << "escape sequences written: " << Slurp(log);
    } else {
      const std::string other = c.fg.substr(0, 5) == "38;2;" ? "38;5;" : "38;2;";
      EXPECT_EQ(Slurp(log).find(other), std::string::npos) << "colours of the other kind";
    }
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// Space pauses: the picture stands (here a colour that changes with every
// frame), and space again lets it go on.
TEST(ZplayTerminal, SpacePausesAndResumes) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("pause");
  Palette6 pal{};
  std::vector<uint8_t> pic(64000, 1);
  flicw::Flic f;
  f.head.speed = 40;
  for (int i = 0; i < 60; ++i) {
    Palette6 next = pal;
    next[3] = uint8_t(i % 64);
    next[4] = uint8_t((i * 5) % 64);
    next[5] = uint8_t(63 - i % 64);
    std::vector<flicw::Chunk> chunks = {i == 0 ? flicw::Color64Chunk(next.data())
                                               : flicw::Color64Chunk(next.data(), pal.data())};
    if (i == 0) chunks.push_back(flicw::BrunChunk(pic.data(), 200));
    f.AddFrame(flicw::MakeFrame(chunks));
    pal = next;
  }
  const std::string file = (dir / "fade.flc").string();
  ASSERT_TRUE(f.Write(file));
  const std::string done = (dir / "done").string(), script = (dir / "run.sh").string();
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
      << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS '" << Zplay() << "' --display terminal '" << file
      << "'\n"
      << "echo \"status $?\" > '" << done << ".tmp'; mv '" << done << ".tmp' '" << done << "'\n"
      << "exec sleep 60\n";
  }
  chmod(script.c_str(), 0755);
  Tmux t{"zplay_pause_" + std::to_string(getpid())};
  ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x 80 -y 30 '" + script + "'"));
  std::string a, b, flags;
  ASSERT_TRUE(WaitFor([&] {
    t.Cmd("display-message -p '#{alternate_on}'", &flags);
    return flags == "1\n";
  })) << "no picture";
  // Playing: the picture changes by itself.
  t.Cmd("capture-pane -p -e", &a);
  ASSERT_TRUE(WaitFor([&] {
    t.Cmd("capture-pane -p -e", &b);
    return b != a;
  }));
  ASSERT_TRUE(t.Cmd("send-keys Space"));
  // The pause holds: two looks a second and a half apart see the same cells.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  t.Cmd("capture-pane -p -e", &a);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  t.Cmd("capture-pane -p -e", &b);
  EXPECT_EQ(a, b) << "the picture moved while paused";
  t.Cmd("display-message -p '#{alternate_on}'", &flags);
  EXPECT_EQ(flags, "1\n") << "the picture stays up";
  EXPECT_FALSE(fs::exists(done));
  ASSERT_TRUE(t.Cmd("send-keys Space"));
  EXPECT_TRUE(WaitFor([&] {
    t.Cmd("capture-pane -p -e", &b);
    return b != a;
  })) << "no change after resuming";
  ASSERT_TRUE(t.Cmd("send-keys q"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(done); }));
  EXPECT_EQ(Slurp(done), "status 0\n");
  if (!HasFailure()) fs::remove_all(dir);
}

// A terminal made larger while the picture stands (paused: no picture
// comes, the clock is held) gets the picture drawn again to its new size,
// not left in the corner it had.
TEST(ZplayTerminal, APausedPictureFillsATerminalMadeLarger) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("grow");
  const uint8_t up[3] = {63, 0, 0}, lo[3] = {0, 0, 63};
  const std::string file = (dir / "still.flc").string(), script = (dir / "run.sh").string();
  ASSERT_TRUE(TwoColours(up, lo, 100, 300).Write(file));
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nenv -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS COLORTERM=truecolor '" << Zplay()
      << "' --display terminal '" << file << "'\nexec sleep 60\n";
  }
  chmod(script.c_str(), 0755);
  Tmux t{"zplay_grow_" + std::to_string(getpid())};
  ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x 40 -y 15 '" + script + "'"));
  // The lowest row that shows a half block.
  auto lowest = [&] {
    std::string pane;
    t.Cmd("capture-pane -p", &pane);
    std::istringstream in(pane);
    int row = -1;
    std::string line;
    for (int r = 0; std::getline(in, line); ++r)
      if (line.find("\xE2\x96\x80") != std::string::npos) row = r;
    return row;
  };
  ASSERT_TRUE(WaitFor([&] { return lowest() >= 0; })) << "no picture";
  ASSERT_TRUE(t.Cmd("send-keys Space"));
  std::string pane;
  ASSERT_TRUE(WaitFor([&] {
    t.Cmd("capture-pane -p", &pane);
    return pane.find("paused") != std::string::npos;
  })) << pane;
  EXPECT_LT(lowest(), 15);
  ASSERT_TRUE(t.Cmd("resize-window -x 80 -y 30"));
  EXPECT_TRUE(WaitFor([&] { return lowest() >= 15; })) << "the picture kept its old size";
  t.Cmd("send-keys q");
  if (!HasFailure()) fs::remove_all(dir);
}

// A failure before anything is shown leaves the message on the terminal's
// normal screen: the frontend takes the screen only for a picture.
TEST(ZplayTerminal, MessageBeforePlaybackStaysOnTheScreen) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("tmuxmsg");
  const std::string missing = (dir / "nothere.flc").string(), done = (dir / "done").string();
  const std::string script = (dir / "run.sh").string();
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
      << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS '" << Zplay() << "' --display terminal '" << missing
      << "'\n"
      << "echo \"status $?\"; touch '" << done << "'\n"
      << "exec sleep 60\n";
  }
  chmod(script.c_str(), 0755);
  Tmux t{"zplay_msg_" + std::to_string(getpid())};
  ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x 150 -y 20 '" + script + "'"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(done); })) << "zplay did not end";
  std::string pane, flags;
  ASSERT_TRUE(WaitFor([&] {
    t.Cmd("capture-pane -p", &pane);
    return pane.find("status 5") != std::string::npos;
  })) << pane;
  EXPECT_NE(pane.find("zplay: " + missing + ": No such file or directory\n"), std::string::npos) << pane;
  t.Cmd("display-message -p '#{cursor_flag} #{alternate_on}'", &flags);
  EXPECT_EQ(flags, "1 0\n");
  if (!HasFailure()) fs::remove_all(dir);
}

// Console lines written right after playback (the test program's "OK." and
// its free memory) land on the terminal's normal screen, not on the picture's
// alternate screen that goes away when the program ends.
TEST(ZplayTerminal, ConsoleLinesRightAfterPlaybackStayOnTheScreen) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("tmuxok");
  Palette6 pal{};
  pal[3] = 63;
  std::vector<uint8_t> pic(64000, 1);
  flicw::Flic f;
  f.head.speed = 20;
  f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(pic.data(), 200)}));
  ASSERT_TRUE(f.Write((dir / "crusher.flc").string()));
  const std::string done = (dir / "done").string(), script = (dir / "run.sh").string();
  {
    std::ofstream s(script);
    s << "#!/bin/sh\ncd '" << dir.string() << "'\n"
      << "env -u VPC_CLOCK -u VPC_KEYS VPC_DISPLAY=terminal '" << BuildDir() << "/bin/vornhall'\n"
      << "echo \"status $?\"; touch '" << done << "'\nexec sleep 60\n";
  }
  chmod(script.c_str(), 0755);
  Tmux t{"zplay_ok_" + std::to_string(getpid())};
  ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x 100 -y 30 '" + script + "'"));
  std::string flags;
  ASSERT_TRUE(WaitFor([&] {
    t.Cmd("display-message -p '#{alternate_on}'", &flags);
    return flags == "1\n";
  })) << "no picture";
  ASSERT_TRUE(t.Cmd("send-keys x"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(done); })) << "vornhall did not end";
  std::string pane;
  ASSERT_TRUE(WaitFor([&] {
    t.Cmd("capture-pane -p", &pane);
    return pane.find("status 0") != std::string::npos;
  })) << pane;
  EXPECT_NE(pane.find("OK.\n"), std::string::npos) << pane;
  if (!HasFailure()) fs::remove_all(dir);
}

// On a terminal the frames load in ranges behind a progress bar as wide as
// the terminal (all but its last column, so that it never wraps), drawn over
// itself and gone again afterwards; the pictures are the same as from one
// load without a terminal.
TEST(ZplayTerminal, ProgressBarFitsTheTerminalAndGoesAway) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("progress");
  flicw::Flic f = MakeBars();
  const std::string file = (dir / "bar.flc").string();
  ASSERT_TRUE(f.Write(file));

  Result plain = RunProgram({Zplay(), "--frames-to", (dir / "plain").string(), file});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "") << "no bar without a terminal";

  for (int cols : {50, 100}) {
    SCOPED_TRACE(cols);
    const std::string tag = std::to_string(cols);
    Tmux t{"zplay_progress_" + std::to_string(getpid()) + "_" + tag};
    const std::string go = (dir / ("go" + tag)).string(), done = (dir / ("done" + tag)).string(),
                      log = (dir / ("pane" + tag + ".log")).string(), caps = (dir / ("tty" + tag)).string();
    const std::string script = (dir / ("run" + tag + ".sh")).string();
    {
      std::ofstream s(script);
      s << "#!/bin/sh\n"
        << "while [ ! -e '" << go << "' ]; do sleep 0.05; done\n"
        << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS '" << Zplay() << "' --frames-to '" << caps << "' '"
        << file << "'\n"
        << "echo \"status $?\" > '" << done << ".tmp'; mv '" << done << ".tmp' '" << done << "'\n"
        << "exec sleep 60\n";
    }
    chmod(script.c_str(), 0755);
    ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x " + tag + " -y 20 '" + script + "'"));
    ASSERT_TRUE(t.Cmd("pipe-pane -o 'cat >> " + log + "'"));
    { std::ofstream(go) << "go\n"; }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(done); })) << "zplay did not end";
    EXPECT_EQ(Slurp(done), "status 0\n");
    // What went to the terminal: each drawing of the bar starts the line
    // again and fills it but for the last column; the last one is full, and
    // blanks follow.
    const std::string blank = "\r" + std::string(size_t(cols - 1), ' ') + "\r";
    ASSERT_TRUE(WaitFor([&] { return Slurp(log).find(blank) != std::string::npos; }));
    const std::string out = Slurp(log);
    const std::string empty(size_t(cols - 1 - int(std::strlen("loading [] 90/90"))), '.');
    EXPECT_NE(out.find("\rloading [" + empty + "]  0/90"), std::string::npos) << out;
    EXPECT_NE(out.find("\rloading [" + std::string(empty.size(), '#') + "] 90/90"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), std::string::npos) << "the bar never leaves its line";
    size_t drawn = 0;
    for (size_t at = out.find("\rloading"); at != std::string::npos; at = out.find("\rloading", at + 1)) {
      const size_t end = out.find('\r', at + 1);
      const std::string piece =
          out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      EXPECT_EQ(piece.size(), size_t(cols - 1)) << piece;
      ++drawn;
    }
    EXPECT_GE(drawn, 2u);
    std::string pane;
    t.Cmd("capture-pane -p", &pane);
    EXPECT_EQ(pane.find("loading"), std::string::npos) << pane;

    auto a = Captures(dir / "plain"), b = Captures(caps);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(Slurp(a[i].string()), Slurp(b[i].string())) << b[i];
  }
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
}

}  // namespace

// ---------------------------------------------------------------- standard input, captures' neighbours,
// settings

namespace {

// The most the engine reads of a file: the header, then 65535 frames of a
// 16-byte header and at most 65520 bytes.
constexpr uint64_t kLongestFlic = 128 + uint64_t(65535) * (16 + 65520);

// zplay - with standard input a pipe fed by this process: a .flc header of
// 65535 frames, then `total` - 128 bytes, zeros but for the last MiB up to
// the longest FLIC file, which is 0xFF, so that the spool truly writes the
// bytes next to the longest file (zeros would go in as holes).  The child
// may write no file longer than that (RLIMIT_FSIZE): a spool that went past
// would end it with SIGXFSZ.  When `midway` is given, it runs once half the
// stream is in, with the child's pid.
Result SpoolStream(uint64_t total, const std::string& tmpdir, const std::function<void(pid_t)>& midway = {}) {
  int p[2];
  if (pipe(p) != 0) return {};
  // A write zplay no longer reads fails here with EPIPE.
  const auto oldPipe = signal(SIGPIPE, SIG_IGN);
  Child c = Start({Zplay(), "--passes", "1", "-"}, true, 120, [&] {
    dup2(p[0], 0);
    close(p[0]);
    close(p[1]);
    signal(SIGPIPE, oldPipe);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const struct rlimit fsize = {rlim_t(kLongestFlic), rlim_t(kLongestFlic)};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(120);
  });
  close(p[0]);
  std::vector<uint8_t> block(1 << 20, 0);
  uint8_t head[128] = {};
  head[4] = 0x12, head[5] = 0xAF;  // .flc
  head[6] = 0xFF, head[7] = 0xFF;  // 65535 frames
  head[8] = 0x40, head[9] = 0x01;  // 320
  head[10] = 200;
  bool open = write(p[1], head, sizeof head) == ssize_t(sizeof head);
  uint64_t sent = sizeof head;
  const uint64_t marked = kLongestFlic - block.size();
  bool halfway = false;
  while (open && sent < total) {
    if (!halfway && midway && sent >= total / 2) {
      halfway = true;
      midway(c.pid);
    }
    size_t n = size_t(std::min<uint64_t>(block.size(), total - sent));
    // From `marked` on, the bytes are 0xFF.
    const uint64_t end = sent + n;
    if (end > marked)
      std::fill(block.begin() + std::ptrdiff_t(sent > marked ? 0 : marked - sent),
                block.begin() + std::ptrdiff_t(n), 0xFF);
    for (size_t done = 0; open && done < n;) {
      ssize_t w = write(p[1], block.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        open = false;  // zplay stopped reading
      else
        done += size_t(w);
    }
    sent = end;
  }
  close(p[1]);
  signal(SIGPIPE, oldPipe);
  return Finish(c);
}

// Standard input is read no further than the longest FLIC file the engine
// takes: one byte past it is refused with status 65, no byte past it is ever
// written, and exactly that many bytes are taken (the engine then refuses
// the frames of zeros with 1).  The spool is in TMPDIR without a name while
// it is written, and nothing is left there after.  Then a stream that is no
// FLIC file is read only as far as its header, and a closed standard input
// is said as such.
TEST(ZplayStandardInput, ReadNoFurtherThanTheLongestFlicFile) {
  const fs::path tmp = TempDir("spool");
  struct Case {
    const char* name;
    uint64_t total;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"one byte past the longest file", kLongestFlic + 1, 65,
       "zplay: standard input is longer than any FLIC file this player reads\n"},
      {"the longest file", kLongestFlic, 1,
       "zplay: standard input: not a flicfile: frame 1 (offset 128) has the magic 0000h, not F1FAh\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> held;  // the child's open files halfway
    const Result r = SpoolStream(c.total, tmp.string(), [&](pid_t pid) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.rfind(tmp.string(), 0) == 0) held.push_back(target);
      }
      EXPECT_TRUE(fs::is_empty(tmp)) << "the spool has a name in TMPDIR";
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    ASSERT_EQ(held.size(), 1u) << "no spool open in TMPDIR halfway";
    EXPECT_NE(held[0].find("(deleted)"), std::string::npos) << held[0];
    EXPECT_TRUE(fs::is_empty(tmp));
  }

  // No FLIC header: the engine reads no further, and neither does zplay
  // (a stream without end: it would never stop otherwise).
  Result zeros = RunProgram(
      {"/bin/sh", "-c", "TMPDIR='" + tmp.string() + "' '" + Zplay() + "' --passes 1 - < /dev/zero"});
  EXPECT_EQ(zeros.status, 1) << zeros.err;
  // /dev/zero is no regular file: spooled.
  Result endless = RunProgram(
      {"/bin/sh", "-c", "cat /dev/zero | TMPDIR='" + tmp.string() + "' '" + Zplay() + "' --passes 1 -"}, true,
      60);
  EXPECT_EQ(endless.status, 1) << endless.err;
  EXPECT_EQ(
      endless.err,
      "zplay: standard input: not a flicfile: its header's magic is 0000h, where a .fli has AF11h and a .flc "
      "AF12h\n");
  EXPECT_TRUE(fs::is_empty(tmp));

  Result closed = RunProgram({"/bin/sh", "-c", "exec '" + Zplay() + "' --passes 1 - <&-"});
  EXPECT_EQ(closed.status, 66) << closed.err;
  EXPECT_EQ(closed.err, "zplay: standard input is closed (give FILE, or pipe one in)\n");
  if (!HasFailure()) fs::remove_all(tmp);
}

// Standard input spooled into a TMPDIR that is missing, or too small for the
// file (a 64 KiB tmpfs where this test may mount one, else a limit on the
// size of the files zplay writes): the spool is to blame, not standard
// input, with EX_CANTCREAT and TMPDIR named.
TEST(ZplayStandardInput, ASpoolThatCannotBeWrittenNamesTmpdir) {
  const fs::path dir = TempDir("nospool");
  std::vector<Image> pictures;
  const std::string file = (dir / "noise.flc").string();
  ASSERT_TRUE(MakeNoise(&pictures).Write(file));  // 1.3 MB that do not compress
  const fs::path small = dir / "small";
  fs::create_directories(small);
  const bool mounted =
      mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
  struct Unmount {
    bool on;
    fs::path at;
    ~Unmount() {
      if (on) umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{mounted, small};
  if (!mounted)
    std::printf("[ note ] no tmpfs can be mounted here: a file size limit stands for a full TMPDIR\n");
  struct Case {
    const char* name;
    fs::path tmpdir;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", dir / "gone", std::strerror(ENOENT)},
      {"full", small, std::strerror(mounted ? ENOSPC : EFBIG)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r =
        RunProgram({"/bin/sh", "-c", "cat '" + file + "' | '" + Zplay() + "' --passes 1 -"}, true, 60, [&] {
          setenv("TMPDIR", c.tmpdir.c_str(), 1);
          if (!mounted) {
            // Too large a write fails with EFBIG rather than ending the writer.
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit fsize = {64 << 10, 64 << 10};
            if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(120);
          }
        });
    EXPECT_EQ(r.status, 73) << r.err;
    EXPECT_EQ(r.err, "zplay: cannot keep standard input in a temporary file in TMPDIR=" + c.tmpdir.string() +
                         ": " + c.reason + "\n");
  }
  EXPECT_TRUE(fs::is_empty(small)) << "the spool is left in TMPDIR";
  if (mounted) umount2(small.c_str(), MNT_DETACH);
  unmount.on = false;
  if (!HasFailure()) fs::remove_all(dir);
}

// --overwrite removes exactly the names a capture writes (six digits from
// 000001, .png); every other name stays, hidden ones and folders too, and
// without --overwrite nothing is removed at all.
TEST(ZplayCapture, OnlyCapturesEverGo) {
  const auto [dir, file, caps, expected] = Bars("neighbours");
  fs::create_directories(caps / "sub");
  const std::vector<std::string> theirs = {"000000.png",       "20231225.png", "1234567890123.png",
                                           ".000001.png.orig", "00001.png",    "notes.txt",
                                           "sub/000001.png"};
  for (const std::string& name : theirs)
    ASSERT_TRUE(flicw::WriteBytes((caps / name).string(), flicw::Bytes(3, 'u')));

  // Nothing of theirs counts as an earlier capture: the first run writes.
  Result first = RunProgram({Zplay(), "--frames-to", caps.string(), file});
  ASSERT_EQ(first.status, 0) << first.err;
  Result refused = RunProgram({Zplay(), "--frames-to", caps.string(), file});
  EXPECT_EQ(refused.status, 73);
  Result replaced = RunProgram({Zplay(), "--frames-to", caps.string(), "--overwrite", file});
  ASSERT_EQ(replaced.status, 0) << replaced.err;

  for (const std::string& name : theirs) EXPECT_EQ(Slurp((caps / name).string()), "uuu") << name;
  std::vector<std::string> pictures;
  for (const auto& e : fs::directory_iterator(caps)) {
    const std::string name = e.path().filename().string();
    if (std::find(theirs.begin(), theirs.end(), name) == theirs.end() && name != "sub")
      pictures.push_back(name);
  }
  std::sort(pictures.begin(), pictures.end());
  ASSERT_EQ(pictures.size(), expected.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.png", i + 1);
    EXPECT_EQ(pictures[i], name);
    EXPECT_TRUE(ReadPng((caps / pictures[i]).string()) == expected[i]) << pictures[i];
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// A refused setting is said once, however many times the machine's side
// and the library's host side read the settings.
TEST(ZplayCommandLine, EachRefusedSettingIsSaidOnce) {
  const auto [dir, file, caps, expected] = Bars("saidonce");
  Result r = RunProgram({Zplay(), "--passes", "1", file}, true, 60, [] {
    setenv("VPC_KEYS", "nope", 1);
    setenv("VPC_MEMORY", "lots", 1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "vpc: VPC_KEYS=\"nope\" refused (one of stdin none); using stdin\n"
            "vpc: VPC_MEMORY=\"lots\" refused (bytes from 0 to 4G: decimal digits, optionally K, M or G); "
            "using 256M\n");
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace

namespace {

// The player's machine when the process cannot have what it would like.

// A start slowed down (every signal handler set takes 2 ms more, as under a
// loaded machine or a tracer): the settings zplay chooses still take, long
// after the library was loaded and its clock began to tick.
TEST(ZplayMachine, SettingsTakeAfterASlowStart) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string file = BuildDir() + "/share/crusher.flc";
  if (!fs::exists(file)) GTEST_SKIP() << "no bundled crusher.flc";
  fs::path dir = TempDir("slowstart");
  const fs::path out = dir / "D";
  Result r =
      RunProgram({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "inject=rt_sigaction:delay_exit=2000",
                  Zplay(), "--frames-to", out.string(), file},
                 false, 60, [] {
                   // The leak checker cannot work under a tracer.
                   std::string asan = Env("ASAN_OPTIONS");
                   setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
                 });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(out / "000001.png")) << r.err;
  if (!HasFailure()) fs::remove_all(dir);
}

// A process that may start no thread (ulimit -u 1, as a user the limit
// counts for): --info needs none; a playback in real time says why it
// cannot and ends with a status of its own; nothing aborts.
TEST(ZplayMachine, NoThreadIsAMessageAndAStatus) {
  const std::string file = BuildDir() + "/share/crusher.flc";
  if (!fs::exists(file)) GTEST_SKIP() << "no bundled crusher.flc";
  auto limited = [] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    struct rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(91);
    // The leak checker's own thread could not start either.
    std::string asan = Env("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  };
  Result info = RunProgram({Zplay(), "--info", file}, true, 60, limited);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("frames"), std::string::npos) << info.out;

  Result play = RunProgram({Zplay(), "--display", "none", "--passes", "1", file}, false, 60, limited);
  EXPECT_EQ(play.status, 71) << play.err;
  EXPECT_NE(play.err.find("zplay: the player's machine cannot be set up: "), std::string::npos) << play.err;
  EXPECT_NE(play.err.find("no thread can be started"), std::string::npos) << play.err;
  EXPECT_EQ(play.err.find("terminate"), std::string::npos) << play.err;
}

}  // namespace

// Bad input on both paths, the system's and the one of the files it
// refuses: each a status and one clear line, never a crash, and what is
// whole of a file still shown.
TEST(ZplayBadInput, EachAStatusAndALine) {
  fs::path dir = TempDir("badinput");
  auto frame = [](int w, int h) {
    return flicw::MakeFrame({flicw::BrunChunk(std::vector<uint8_t>(size_t(w) * h, 5).data(), h, w)});
  };
  auto flic = [](int w, int h) {
    flicw::Flic f;
    f.head.width = uint16_t(w);
    f.head.height = uint16_t(h);
    return f;
  };
  struct Case {
    const char* name;
    flicw::Bytes bytes;
    int status;
    std::string line;  // a part of the last line on standard error
  };
  std::vector<Case> cases;
  {
    flicw::Flic f = flic(320, 200);
    f.AddFrame(frame(320, 200));
    flicw::Bytes b = f.Encode();
    b.resize(100);
    cases.push_back({"header.flc", b, 2, "less than its 128-byte header"});
  }
  {
    // Frame 2 says it is longer than the file: frame 1 is shown.
    flicw::Flic f = flic(640, 480);
    f.AddFrame(frame(640, 480));
    flicw::Frame two = frame(640, 480);
    two.length = 1 << 24;
    f.AddFrame(two);
    cases.push_back({"long_frame.flc", f.Encode(), 0, "the file ends inside frame 2"});
  }
  {
    // Its only frame past the end: nothing whole to show.
    flicw::Flic f = flic(640, 480);
    flicw::Frame one = frame(640, 480);
    one.length = 1 << 24;
    f.AddFrame(one);
    cases.push_back({"no_whole_frame.flc", f.Encode(), 4, "more than the 65520"});
  }
  {
    // A chunk that says it is longer than its frame: what the frame holds
    // of it is decoded.
    flicw::Flic f = flic(100, 100);
    flicw::Frame one = frame(100, 100);
    one.chunks[0].length = 1 << 20;
    f.AddFrame(one);
    cases.push_back({"long_chunk.flc", f.Encode(), 0, "shown with square pixels"});
  }
  {
    flicw::Flic f = flic(0, 0);
    f.AddFrame(flicw::MakeFrame({flicw::MakeChunk(13, {})}));
    cases.push_back({"zero.flc", f.Encode(), 3, "the file is 0x0"});
  }
  {
    flicw::Flic f = flic(65535, 65535);
    f.AddFrame(flicw::MakeFrame({flicw::MakeChunk(13, {})}));
    cases.push_back(
        {"huge.flc", f.Encode(), 6, "its picture, 65535x65535 (4294836225 bytes), does not fit in memory"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (dir / c.name).string();
    ASSERT_TRUE(flicw::WriteBytes(file, c.bytes));
    Result r = RunProgram({Zplay(), "--display", "none", "--simulated-time", "--passes", "1", file});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.err.rfind("zplay: " + file + ": ", 0), 0u) << r.err;
  }
  if (!HasFailure()) fs::remove_all(dir);
}
