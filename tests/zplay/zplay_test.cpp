// zplay run as a process, the way a person runs it: its captures against the
// pictures the files were made from, its messages and exit statuses, and the
// terminal frontend inside tmux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs `args` with stdin from /dev/null and stdout/stderr into files (no
// terminal anywhere, so zplay shows no progress bar).
Result RunProgram(const std::vector<std::string>& args, bool machineEnv = true) {
  static int serial = 0;
  fs::path dir = fs::temp_directory_path() / ("zplay_run_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
  fs::create_directories(dir);
  std::string outp = (dir / "out").string(), errp = (dir / "err").string();
  pid_t pid = fork();
  if (pid == 0) {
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
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = Slurp(outp);
  r.err = Slurp(errp);
  fs::remove_all(dir);
  return r;
}

fs::path TempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("zplay_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  bool operator==(const Image& o) const { return w == o.w && h == o.h && rgb == o.rgb; }
};

// Reads an 8-bit RGB PNG; anything else (palette, grey, alpha, 16-bit)
// comes back empty.
Image ReadPng(const std::string& path) {
  Image img;
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return img;
  // What the file holds, before any conversion.
  const bool rgb8 = pi.format == PNG_FORMAT_RGB;
  pi.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> buf(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, buf.data(), 0, nullptr) || !rgb8) {
    png_image_free(&pi);
    return img;
  }
  img.w = int(pi.width);
  img.h = int(pi.height);
  img.rgb = std::move(buf);
  return img;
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
// fit the engine's 64000-byte scratch buffer.  Index 0 stays black, so the first palette shows nothing new on the
// cleared page.  Every band has its own colour, rows and columns alike, so a
// flipped, shifted or half-presented picture shows.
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
      a[size_t(y) * 320 + size_t(x)] = uint8_t(1 + (y / 10) * 8 + x / 40);   // 8 columns of bands
      b[size_t(y) * 320 + size_t(x)] = uint8_t(x < 3 ? 0 : 100 + ((x + y) / 6) % 37);  // diagonals, a black edge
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
    s += f.filename().string() + " " + std::to_string(img.w) + "x" + std::to_string(img.h) + " = " + which + "; ";
  }
  return s;
}

// 90 frames of 5 ms, a bar moving down the picture: every frame is
// different and several pass between two retraces, so a frame lost or loaded
// twice, or a clock that does not start at the same point, shows in the
// captures.
flicw::Flic MakeBars(std::vector<Image>* pictures = nullptr) {
  Palette6 pal{};
  for (int i = 0; i < 256; ++i) pal[size_t(i) * 3] = uint8_t(i % 64), pal[size_t(i) * 3 + 2] = uint8_t(63 - i % 64);
  flicw::Flic f;
  f.head.speed = 5;
  for (int n = 0; n < 90; ++n) {
    std::vector<uint8_t> pic(64000, 3);
    for (int y = 2 * n; y < 2 * n + 10 && y < 200; ++y) std::fill_n(pic.begin() + y * 320, 320, uint8_t(10 + n));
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
  const std::vector<Play> plays = {{"a", false, true}, {"b", false, true}, {"c", true, true}, {"d", false, false}};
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

// --speed replaces the file's 5 ms by 50 ms: every frame then stays up for
// several retraces, so every one of them is captured, in order.
TEST(ZplayCapture, SpeedOptionPacesTheFrames) {
  fs::path dir = TempDir("speed");
  std::vector<Image> expected;
  std::string file = (dir / "bars.flc").string();
  ASSERT_TRUE(MakeBars(&expected).Write(file));
  struct Case {
    const char* speed;
    bool everyFrame;
  };
  for (const Case& c : {Case{"50", true}, Case{"0", false}}) {
    SCOPED_TRACE(std::string("speed ") + c.speed);
    fs::path caps = dir / (std::string("caps") + c.speed);
    Result r = RunProgram({Zplay(), "--speed", c.speed, "--frames-to", caps.string(), file});
    ASSERT_EQ(r.status, 0) << r.err;
    auto files = Captures(caps);
    std::vector<Image> got;
    for (const auto& f : files) got.push_back(ReadPng(f.string()));
    // At the file's own 5 ms several frames pass between two retraces.
    EXPECT_EQ(got == expected, c.everyFrame) << Describe(files, expected);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// For every frame of a FLIC file (the header's count), whether it carries a
// colour map.
std::vector<bool> ColourFrames(const std::string& bytes) {
  auto u16 = [&](size_t at) { return at + 2 <= bytes.size() ? uint32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8) : 0u; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<bool> colour;
  size_t pos = 128;
  for (uint32_t f = 0; f < u16(6) && pos + 16 <= bytes.size(); ++f) {
    const size_t size = u32(pos), chunks = u16(pos + 6);
    bool has = false;
    for (size_t c = 0, at = pos + 16; c < chunks && at + 6 <= bytes.size(); ++c, at += u32(at)) {
      const uint32_t type = u16(at + 4);
      has = has || type == flicw::CHUNK_COLOR256 || type == flicw::CHUNK_COLOR64;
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
  if (!fs::exists(share + "/crusher.flc") || !fs::exists(mkflics)) GTEST_SKIP() << "bundled animations not built";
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

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error; "" = must be empty
  };
  const std::vector<Case> cases = {
      {{"--bogus", good}, 2, "zplay: unknown option '--bogus' (try 'zplay --help')\n"},
      {{"-x", good}, 2, "zplay: unknown option '-x' (try 'zplay --help')\n"},
      {{}, 2, "zplay: no FILE given (try 'zplay --help')\n"},
      {{"--passes", "3"}, 2, "zplay: no FILE given (try 'zplay --help')\n"},
      {{good, good}, 2, "zplay: more than one FILE given: '" + good + "' (try 'zplay --help')\n"},
      {{good, "--speed"}, 2, "zplay: option '--speed' needs a value (try 'zplay --help')\n"},
      {{"--speed", "fast", good}, 2, "zplay: --speed wants a number 0..65535, not 'fast' (try 'zplay --help')\n"},
      {{"--speed", "65536", good}, 2, "zplay: --speed wants a number 0..65535, not '65536' (try 'zplay --help')\n"},
      {{"--passes=0", good}, 2, "zplay: --passes wants a number of at least 1, not '0' (try 'zplay --help')\n"},
      {{"--display", "tv", good}, 2,
       "zplay: --display wants auto, window, terminal or none, not 'tv' (try 'zplay --help')\n"},
      {{longName}, 2, "zplay: FILE name longer than 255 characters (try 'zplay --help')\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", missing}, 5,
       "zplay: " + missing + ": Flicfile not found\n"},
      {{"--display=none", "--simulated-time", "--passes=1", "--by-ordinal", missing}, 5,
       "zplay: " + missing + ": Flicfile not found\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", text}, 1, "zplay: " + text + ": Not a flicfile\n"},
      {{"--display", "none", "--simulated-time", "--passes", "1", "--speed", "5", good}, 0, ""},
      // Standard output is a file here, and no display server is named.
      {{"--display", "terminal", "--simulated-time", "--passes", "1", good}, 0,
       "zplay: standard output is not a terminal; nothing is shown\n"},
      {{"--display", "window", "--simulated-time", "--passes", "1", good}, 0,
       "zplay: no window can be opened here (no display server); nothing is shown\n"},
      {{"--display", "none", "--simulated-time", "--passes", "2", "--by-ordinal", "--", good}, 0, ""},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(h.out.rfind("usage: zplay [options] FILE\n", 0), 0u) << h.out;
  for (const char* opt : {"--speed", "--display", "--passes", "--frames-to", "--simulated-time", "--by-ordinal"})
    EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(RunProgram({Zplay(), "-h"}).out, h.out);
  Result v = RunProgram({Zplay(), "--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "zplay " ZPLAY_TEST_VERSION "\n");
}

// A frame that fails during playback: the message, its status, and the text
// mode back (nothing more is captured after the failure).
TEST(ZplayCommandLine, PlaybackFailureReportsTheCode) {
  fs::path dir = TempDir("fail");
  flicw::Flic f;
  f.head.height = 300;  // neither 200 nor 400: refused when playback starts
  Known k = MakeKnown(200);
  f.pieces = k.flic.pieces;
  std::string file = (dir / "tall.flc").string();
  ASSERT_TRUE(f.Write(file));
  Result r = RunProgram({Zplay(), "--display", "none", "--simulated-time", "--passes", "1", file});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "zplay: " + file + ": Wrong resolution\n");
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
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

TEST(ZplayTerminal, ShowsColoursInTmuxAndPutsTheTerminalBack) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("tmux");
  // Upper half one colour, lower half another: any scaling keeps both.
  Palette6 pal{};
  const uint8_t up[3] = {40, 10, 20}, lo[3] = {5, 50, 33};
  std::memcpy(&pal[3], up, 3);
  std::memcpy(&pal[6], lo, 3);
  std::vector<uint8_t> pic(64000);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = i < 32000 ? 1 : 2;
  flicw::Flic f;
  f.head.speed = 20;
  f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(pic.data(), 200)}));
  std::string file = (dir / "two.flc").string();
  ASSERT_TRUE(f.Write(file));

  auto colour = [](const char* lead, const uint8_t* c) {
    return std::string(lead) + std::to_string(Widen(c[0])) + ";" + std::to_string(Widen(c[1])) + ";" +
           std::to_string(Widen(c[2]));
  };
  const std::string fg = colour("38;2;", up), bg = colour("48;2;", lo);

  // Every way out puts the terminal back: a key, Ctrl+C, SIGTERM.
  enum class End { Key, CtrlC, Term };
  struct Case {
    const char* name;
    End end;
    const char* status;
  };
  const Case cases[] = {{"key", End::Key, "status 0\n"},
                        {"ctrl-c", End::CtrlC, "status 130\n"},
                        {"sigterm", End::Term, "status 143\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tmux t{"zplay_test_" + std::to_string(getpid()) + "_" + c.name};
    const std::string base = (dir / c.name).string();
    const std::string before = base + ".before", after = base + ".after", pidfile = base + ".pid";
    const std::string script = base + ".sh";
    {
      std::ofstream s(script);
      // The test's own machine settings must not reach the player in the
      // pane.  The shell outlives Ctrl+C to report what happened; for
      // SIGTERM the player runs in the background (its keys come from
      // nowhere then) so that its id is known.
      s << "#!/bin/sh\n"
        << "trap true INT\n"
        << "stty -a > '" << before << "'\n"
        << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS '" << Zplay() << "' --display terminal '" << file
        << "'" << (c.end == End::Term ? " &\necho $! > '" + pidfile + ".tmp'; mv '" + pidfile + ".tmp' '" + pidfile + "'\nwait $!" : "") << "\n"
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
    switch (c.end) {
      case End::Key: ASSERT_TRUE(t.Cmd("send-keys q")); break;
      case End::CtrlC: ASSERT_TRUE(t.Cmd("send-keys C-c")); break;
      case End::Term: {
        ASSERT_TRUE(WaitFor([&] { return fs::exists(pidfile); }));
        pid_t pid = pid_t(std::stol(Slurp(pidfile)));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        break;
      }
    }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(after); })) << "zplay did not end";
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
      << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS '" << Zplay() << "' --display terminal '" << missing << "'\n"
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
  EXPECT_NE(pane.find("zplay: " + missing + ": Flicfile not found\n"), std::string::npos) << pane;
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

// On a terminal the frames load in ranges behind a progress bar, which goes
// away again; the pictures are the same as from one load without a terminal.
TEST(ZplayTerminal, ProgressBarWhileLoadingInRanges) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = TempDir("progress");
  flicw::Flic f = MakeBars();
  const std::string file = (dir / "bar.flc").string();
  ASSERT_TRUE(f.Write(file));

  Result plain = RunProgram({Zplay(), "--frames-to", (dir / "plain").string(), file});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "") << "no bar without a terminal";

  Tmux t{"zplay_progress_" + std::to_string(getpid())};
  const std::string go = (dir / "go").string(), done = (dir / "done").string(), log = (dir / "pane.log").string();
  const std::string script = (dir / "run.sh").string();
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
      << "while [ ! -e '" << go << "' ]; do sleep 0.05; done\n"
      << "env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS '" << Zplay() << "' --frames-to '" << (dir / "tty").string()
      << "' '" << file << "'\n"
      << "echo \"status $?\" > '" << done << ".tmp'; mv '" << done << ".tmp' '" << done << "'\n"
      << "exec sleep 60\n";
  }
  chmod(script.c_str(), 0755);
  ASSERT_TRUE(t.Cmd("-f /dev/null new-session -d -x 100 -y 20 '" + script + "'"));
  ASSERT_TRUE(t.Cmd("pipe-pane -o 'cat >> " + log + "'"));
  { std::ofstream(go) << "go\n"; }
  ASSERT_TRUE(WaitFor([&] { return fs::exists(done); })) << "zplay did not end";
  EXPECT_EQ(Slurp(done), "status 0\n");
  // What went to the terminal: the bar at the start and when full, then the
  // line cleared.
  ASSERT_TRUE(WaitFor([&] { return Slurp(log).find("\r\033[K") != std::string::npos; }));
  const std::string out = Slurp(log);
  EXPECT_NE(out.find("\rloading [........................................] 0/90"), std::string::npos) << out;
  EXPECT_NE(out.find("\rloading [########################################] 90/90"), std::string::npos);
  std::string pane;
  t.Cmd("capture-pane -p", &pane);
  EXPECT_EQ(pane.find("loading"), std::string::npos) << pane;

  auto a = Captures(dir / "plain"), b = Captures(dir / "tty");
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(Slurp(a[i].string()), Slurp(b[i].string())) << b[i];
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
}

}  // namespace
