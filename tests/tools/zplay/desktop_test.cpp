// zplay on the desktop: the thumbnails it makes for file managers (against
// its own captures of the same file), several files given at once (the
// desktop entry's %F), and the desktop files themselves: the entry
// validates, and the FLIC type, compiled into a MIME database beside the
// system's own, names FLIC files by their content and nothing else.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pngfile.h"
#include "tests/support/support.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace fs = std::filesystem;

namespace {

using tsupport::Env;
using tsupport::Listing;
using tsupport::Slurp;

std::string Q(const std::string& s) {
  std::string q(1, '\'');
  for (char c : s) {
    if (c == '\'') {
      q.append("'\\''");
    } else {
      q.push_back(c);
    }
  }
  q.push_back('\'');
  return q;
}

struct Ran {
  int status = -1;
  std::string out;  // standard output and error
};

Ran Sh(const std::string& cmd) {
  Ran r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string Zplay() { return Q(Env("Z_BUILD") + "/bin/zplay"); }
std::string Share(const char* name) { return Env("Z_BUILD") + "/share/" + name; }
std::string Desktop(const char* name) { return Env("Z_SOURCE") + "/tools/zplay/desktop/" + name; }

fs::path Scratch(const std::string& name) { return tsupport::FreshDir("zdesktop", name); }

bool MoreThanOneColour(const pngfile::Rgb& p) {
  for (size_t i = 3; i < p.rgb.size(); i += 3)
    if (!std::equal(p.rgb.begin() + long(i), p.rgb.begin() + long(i) + 3, p.rgb.begin())) return true;
  return false;
}

// The thumbnail against the picture it shows: its size is SIZE by 3/4 of
// it (the 4:3 box every 320-pixel picture is shown in), and each of its
// pixels is the picture's pixel under that pixel's centre, colour for colour.
void ExpectThumbnailOf(const pngfile::Rgb& pic, const std::string& thumb, int size) {
  pngfile::Rgb t;
  ASSERT_TRUE(pngfile::Read(thumb, t)) << thumb << " is no 8-bit PNG";
  const int h = std::max(1, (size * 3 + 2) / 4);
  ASSERT_EQ(t.width, size);
  ASSERT_EQ(t.height, h);
  int wrong = 0;
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      const int sx = int((x + 0.5) * pic.width / t.width), sy = int((y + 0.5) * pic.height / t.height);
      const uint8_t* want = &pic.rgb[(size_t(sy) * pic.width + sx) * 3];
      const uint8_t* got = &t.rgb[(size_t(y) * t.width + x) * 3];
      if (!std::equal(want, want + 3, got) && wrong++ < 3)
        ADD_FAILURE() << thumb << " at " << x << "," << y << ": " << int(got[0]) << "," << int(got[1]) << ","
                      << int(got[2]) << ", wanted " << int(want[0]) << "," << int(want[1]) << ","
                      << int(want[2]);
    }
  EXPECT_EQ(wrong, 0) << "pixels of " << thumb << " not the picture's own";
}

// The first picture in more than one colour of zplay's own capture of one
// pass, one picture per frame.
pngfile::Rgb FirstColouredCapture(const std::string& file, const fs::path& dir) {
  pngfile::Rgb none;
  const Ran r = Sh(Zplay() + " --timing frames --frames-to " + Q((dir / "caps").string()) + " " + Q(file));
  EXPECT_EQ(r.status, 0) << r.out;
  if (r.status != 0) return none;
  for (const std::string& n : Listing(dir / "caps")) {
    pngfile::Rgb p;
    if (pngfile::Read((dir / "caps" / n).string(), p) && MoreThanOneColour(p)) return p;
  }
  ADD_FAILURE() << "no capture of " << file << " has two colours";
  return none;
}

TEST(Thumbnail, TheFirstColouredPictureExactInItsShapeAtEverySize) {
  for (const char* name : {"tower400.flc", "crusher.flc", "bounce.fli"}) {
    const fs::path dir = Scratch(std::string("each_") + name);
    const pngfile::Rgb pic = FirstColouredCapture(Share(name), dir);
    ASSERT_FALSE(pic.rgb.empty()) << name;
    for (int size : {256, 128, 1024, 33, 1}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(size));
      const std::string sz = std::to_string(size);
      const std::string out = (dir / ("t" + sz)).string() + ".png";
      const Ran r = Sh(Zplay() + " --thumbnail " + Q(Share(name)) + " " + Q(out) + " " + sz);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, "");
      ExpectThumbnailOf(pic, out, size);
    }
    fs::remove_all(dir);
  }
}

// A file whose first frame is a palette on a blank screen and whose second
// picture's two halves are two indices of one colour, and only the third
// picture has two colours: red on the left, blue on the right.
TEST(Thumbnail, SkipsPicturesOfOneColourEvenInSeveralIndices) {
  const fs::path dir = Scratch("blank");
  std::vector<uint8_t> pal(768, 0);
  pal[3 * 1 + 0] = 63;                       // 1: red
  pal[3 * 2 + 2] = 63;                       // 2: blue
  pal[3 * 3 + 1] = 20, pal[3 * 4 + 1] = 20;  // 3 and 4: the same green
  std::vector<uint8_t> blank(320 * 200, 0), green(320 * 200), halves(320 * 200);
  for (size_t i = 0; i < green.size(); ++i) {
    green[i] = (i % 320) < 160 ? 3 : 4;
    halves[i] = (i % 320) < 160 ? 1 : 2;
  }
  flicw::Flic f;
  f.head.speed = 10;
  f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(blank.data(), 200)}));
  f.AddFrame(flicw::MakeFrame({flicw::BrunChunk(green.data(), 200)}));
  f.AddFrame(flicw::MakeFrame({flicw::BrunChunk(halves.data(), 200)}));
  const std::string file = (dir / "late.flc").string(), out = (dir / "late.png").string();
  ASSERT_TRUE(f.Write(file));
  const Ran r = Sh(Zplay() + " --thumbnail " + Q(file) + " " + Q(out) + " 64");
  ASSERT_EQ(r.status, 0) << r.out;
  pngfile::Rgb t;
  ASSERT_TRUE(pngfile::Read(out, t));
  ASSERT_EQ(t.width, 64);
  ASSERT_EQ(t.height, 48);
  const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_TRUE(std::equal(red, red + 3, &t.rgb[(size_t(y) * 64 + x) * 3]) == (x < 32) &&
                  std::equal(blue, blue + 3, &t.rgb[(size_t(y) * 64 + x) * 3]) == (x >= 32))
          << "pixel " << x << "," << y;

  // A file of one colour throughout still has a thumbnail: its first picture.
  flicw::Flic plain;
  plain.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(green.data(), 200)}));
  ASSERT_TRUE(plain.Write((dir / "plain.flc").string()));
  const Ran p = Sh(Zplay() + " --thumbnail " + Q((dir / "plain.flc").string()) + " " + Q(out) + " 32");
  ASSERT_EQ(p.status, 0) << p.out;
  ASSERT_TRUE(pngfile::Read(out, t));
  EXPECT_EQ(t.width, 32);
  EXPECT_EQ(int(t.rgb[1]), (20 << 2) | (20 >> 4));
  fs::remove_all(dir);
}

// A size the system does not play, shown by the library in its own size
// with square pixels: the thumbnail keeps that shape, 2:1 here.
TEST(Thumbnail, AnotherSizeKeepsItsOwnShape) {
  const fs::path dir = Scratch("wide");
  std::vector<uint8_t> pal(768, 0);
  pal[3 * 1 + 0] = 63, pal[3 * 2 + 1] = 63;  // 1: red, 2: green
  std::vector<uint8_t> pic(160 * 80);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = (i / 160) < 40 ? 1 : 2;  // red above green
  flicw::Flic f;
  f.head.width = 160;
  f.head.height = 80;
  f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(pic.data(), 80, 160)}));
  const std::string file = (dir / "wide.flc").string(), out = (dir / "wide.png").string();
  ASSERT_TRUE(f.Write(file));
  const Ran r = Sh(Zplay() + " --thumbnail " + Q(file) + " " + Q(out) + " 100");
  ASSERT_EQ(r.status, 0) << r.out;
  pngfile::Rgb t;
  ASSERT_TRUE(pngfile::Read(out, t));
  ASSERT_EQ(t.width, 100);
  ASSERT_EQ(t.height, 50);
  for (int y = 0; y < 50; ++y) {
    const uint8_t* px = &t.rgb[size_t(y) * 100 * 3];
    EXPECT_EQ(int(px[0]), y < 25 ? 255 : 0) << "row " << y;
    EXPECT_EQ(int(px[1]), y < 25 ? 0 : 255) << "row " << y;
  }
  fs::remove_all(dir);
}

// However it fails, OUT is what it was before (absent, or an earlier
// thumbnail) and nothing else is left in its directory.
TEST(Thumbnail, AFailureLeavesOutAsItWasAndNoTemporaryFile) {
  const fs::path dir = Scratch("fail");
  const std::string text = (dir / "notes.flc").string();
  // Longer than a header: refused for its magic, not for being short.
  ASSERT_TRUE(flicw::WriteBytes(text, flicw::Bytes(300, 'x')));
  const std::string good = Share("bounce.fli");
  struct Case {
    std::string args;
    int status;
    std::string said;
  };
  const std::string out = (dir / "out.png").string();
  const std::vector<Case> cases = {
      {Q(text) + " " + Q(out) + " 128", 1, "Not a flicfile"},
      {Q((dir / "missing.flc").string()) + " " + Q(out) + " 128", 5, "No such file or directory"},
      {Q(dir.string()) + " " + Q(out) + " 128", 5, "Is a directory"},
      {Q(good) + " " + Q(out) + " 0", 64, "SIZE 1..4096"},
      {Q(good) + " " + Q(out) + " 4097", 64, "SIZE 1..4096"},
      {Q(good) + " " + Q(out) + " 12x", 64, "SIZE 1..4096"},
      {Q(good) + " " + Q(out), 64, "IN OUT SIZE"},
      {Q(good) + " " + Q((dir / "no" / "such" / "dir.png").string()) + " 128", 73,
       "No such file or directory"},
  };
  const std::vector<std::string> alone = {"notes.flc"}, withOut = {"notes.flc", "out.png"};
  for (bool earlier : {false, true}) {
    if (earlier) {
      ASSERT_TRUE(flicw::WriteBytes(out, {'o', 'l', 'd'}));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args + (earlier ? " (with an earlier OUT)" : ""));
      const Ran r = Sh(Zplay() + " --thumbnail " + c.args);
      EXPECT_EQ(r.status, c.status) << r.out;
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
      EXPECT_EQ(Listing(dir), earlier ? withOut : alone);
      if (earlier) {
        EXPECT_EQ(Slurp(out), "old");
      }
    }
  }
  // A good file replaces the earlier OUT whole, and leaves nothing beside it.
  const Ran r = Sh(Zplay() + " --thumbnail " + Q(good) + " " + Q(out) + " 128");
  ASSERT_EQ(r.status, 0) << r.out;
  pngfile::Rgb t;
  EXPECT_TRUE(pngfile::Read(out, t));
  EXPECT_EQ(Listing(dir), withOut);
  // A directory it cannot write in: refused, nothing made (root writes
  // anywhere, so only as another user).
  if (geteuid() != 0) {
    const fs::path ro = dir / "ro";
    fs::create_directories(ro);
    chmod(ro.c_str(), 0555);
    const Ran w = Sh(Zplay() + " --thumbnail " + Q(good) + " " + Q((ro / "t.png").string()) + " 64");
    EXPECT_EQ(w.status, 73) << w.out;
    EXPECT_TRUE(Listing(ro).empty());
    chmod(ro.c_str(), 0755);
  }
  fs::remove_all(dir);
}

// A file manager opens a selection as `zplay FILE FILE...`: each plays in
// turn with every option given, the first failure is the status, and what
// cannot take several files says so.
TEST(SeveralFiles, EachInTurnWithTheOptionsGiven) {
  const fs::path dir = Scratch("several");
  const std::string a = Share("bounce.fli"), b = Share("crusher.flc");
  const Ran info = Sh(Zplay() + " --info " + Q(a) + " " + Q(b));
  ASSERT_EQ(info.status, 0) << info.out;
  const size_t ia = info.out.find(a), ib = info.out.find(b);
  ASSERT_NE(ia, std::string::npos) << info.out;
  ASSERT_NE(ib, std::string::npos) << info.out;
  EXPECT_LT(ia, ib) << "not in the order given:\n" << info.out;
  // Each report as zplay FILE alone gives it.
  EXPECT_EQ(info.out, Sh(Zplay() + " --info " + Q(a)).out + Sh(Zplay() + " --info " + Q(b)).out);

  const std::string missing = (dir / "missing.flc").string();
  // The one that fails says so and gives the status; the one after it
  // still plays (--frames-to cannot go with several, so the playing is seen
  // through the pictures each one's pass leaves: none here but the status).
  const Ran played =
      Sh(Zplay() + " --display none --simulated-time --passes 1 " + Q(a) + " " + Q(missing) + " " + Q(b));
  EXPECT_EQ(played.status, 5) << played.out;
  EXPECT_EQ(played.out, "zplay: " + missing + ": No such file or directory\n");
  const Ran bad = Sh(Zplay() + " --info " + Q(missing) + " " + Q(b));
  EXPECT_EQ(bad.status, 5) << bad.out;
  EXPECT_NE(bad.out.find(b), std::string::npos) << "the file after the failing one did not run:\n" << bad.out;

  for (const std::string& args :
       {"--frames-to " + Q((dir / "caps").string()) + " " + Q(a) + " " + Q(b),
        "--export " + Q((dir / "x.gif").string()) + " " + Q(a) + " " + Q(b), "--passes 1 - " + Q(a)}) {
    const Ran r = Sh(Zplay() + " " + args + " </dev/null");
    EXPECT_EQ(r.status, 64) << args << ": " << r.out;
    EXPECT_EQ(Listing(dir), std::vector<std::string>{}) << args;
  }
  fs::remove_all(dir);
}

// Several files and the keys between them, on the simulated clock: keys
// come through a pipe on standard input, each written once zplay has
// opened the file it is for (seen through inotify): the file before has
// ended by then, and the key waits in the pipe for this one's player keys.  > and Enter go on, < goes back
// (the first plays again), a file refused on the way is passed over either way and says why each time, q ends
// them all; the status is the worst.
TEST(SeveralFiles, NextAndPreviousKeysAndTheWorstStatus) {
  const fs::path dir = Scratch("keys");
  const std::string a = Share("bounce.fli"), b = Share("crusher.flc"), c = Share("tower400.flc");
  const std::string missing = (dir / "missing.flc").string(), empty = (dir / "empty.flc").string();
  ASSERT_TRUE(flicw::WriteBytes(empty, {0x00}));
  const std::string noFile = "zplay: " + missing + ": No such file or directory\n";
  const std::string noFlic =
      "zplay: " + empty + ": error reading flicfile: it is 1 bytes, less than its 128-byte header\n";
  struct Step {
    std::string playing;  // the file that plays next
    char key;
  };
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<Step> steps;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"next, back, Enter, q", {a, b, c}, {{a, '>'}, {b, '<'}, {a, '\r'}, {b, '>'}, {c, 'q'}}, 0, ""},
      {"refused ones passed over both ways",
       {a, missing, empty, c},
       {{a, '>'}, {c, '<'}, {a, 'q'}},
       5,
       noFile + noFlic + noFlic + noFile},
      {"back on the first plays it again; on after the last ends",
       {a, b},
       {{a, '<'}, {a, '>'}, {b, '>'}},
       0,
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    std::map<int, std::string> watched;  // watch descriptor: file
    for (const std::string& f : {a, b, c, empty}) watched[inotify_add_watch(watch, f.c_str(), IN_OPEN)] = f;
    std::map<std::string, int> opens;
    // Reads the opens that came, into `opens`.
    auto look = [&] {
      alignas(inotify_event) char buf[4096];
      for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;
             p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
          ++opens[watched[reinterpret_cast<inotify_event*>(p)->wd]];
    };
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    const std::string errPath = (dir / "err").string();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(keys[0], 0);
      close(keys[1]);
      const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(e, 1);
      dup2(e, 2);
      setenv("VPC_KEYS", "stdin", 1);
      const std::string zplay = Env("Z_BUILD") + "/bin/zplay";
      std::vector<char*> argv{const_cast<char*>(zplay.c_str())};
      for (const std::string& f : k.files) argv.push_back(const_cast<char*>(f.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(keys[0]);
    // A step that fails leaves no zplay behind (it would play on).
    struct Reap {
      pid_t pid;
      int keys, watch;
      ~Reap() {
        close(keys);
        close(watch);
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
      }
    } reap{pid, keys[1], watch};
    std::map<std::string, int> seen;  // opens when the last key went
    for (const Step& step : k.steps) {
      SCOPED_TRACE(step.playing + ", then " + std::string(1, step.key));
      // Opened once more since the last key.
      bool begun = false;
      for (int i = 0; i < 2000 && !begun; ++i) {
        look();
        begun = opens[step.playing] > seen[step.playing];
        if (!begun) usleep(5000);
      }
      std::string count;
      for (const auto& [f, n] : opens) count += " " + f + ": " + std::to_string(n);
      ASSERT_TRUE(begun) << "it did not play next; opens:" << count << "\n" << Slurp(errPath);
      seen = opens;
      ASSERT_EQ(write(keys[1], &step.key, 1), 1);
    }
    int st = 0;
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
      ended = waitpid(pid, &st, WNOHANG) == pid;
      if (!ended) usleep(5000);
    }
    if (ended) reap.pid = -1;
    EXPECT_TRUE(ended) << "zplay did not end after the last key";
    EXPECT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), k.status);
    EXPECT_EQ(Slurp(errPath), k.err);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

TEST(DesktopFiles, TheEntryAndTheThumbnailerNameTheFlicTypes) {
  const std::string entry = Slurp(Desktop("zplay.desktop"));
  const std::string thumbnailer = Slurp(Desktop("zindelo.thumbnailer"));
  const std::string types = "MimeType=video/x-flic;video/fli;video/x-fli;video/x-flc;\n";
  EXPECT_NE(entry.find(types), std::string::npos) << entry;
  EXPECT_NE(thumbnailer.find(types), std::string::npos) << thumbnailer;
  EXPECT_NE(entry.find("\nExec=zplay %F\n"), std::string::npos) << entry;
  EXPECT_NE(thumbnailer.find("\nExec=zplay --thumbnail %i %o %s\n"), std::string::npos) << thumbnailer;
  EXPECT_EQ(entry.find("[", 1), std::string::npos) << "localised keys (Name[xx]=) in an English-only entry";
  if (Sh("command -v desktop-file-validate").status != 0)
    GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
  const Ran v = Sh("desktop-file-validate " + Q(Desktop("zplay.desktop")));
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_EQ(v.out, "") << "hints or warnings";
}

// The type compiled with the system's own package into a database of its
// own, as the package's install does, and asked through GIO.
TEST(DesktopFiles, TheFlicTypeKnowsFlicsByTheirContent) {
  const std::string system = "/usr/share/mime/packages/freedesktop.org.xml";
  if (Sh("command -v update-mime-database && command -v gio").status != 0 || !fs::exists(system))
    GTEST_SKIP() << "no update-mime-database, gio or " << system
                 << " (Debian packages shared-mime-info, libglib2.0-bin)";
  const fs::path dir = Scratch("mime");
  fs::create_directories(dir / "data" / "mime" / "packages");
  fs::copy_file(system, dir / "data" / "mime" / "packages" / "freedesktop.org.xml");
  fs::copy_file(Desktop("zindelo.xml"), dir / "data" / "mime" / "packages" / "zindelo.xml");
  const Ran u = Sh("update-mime-database " + Q((dir / "data" / "mime").string()));
  ASSERT_EQ(u.status, 0) << u.out;
  // A .flc with a prefix chunk at 128, and a .fli, both without extension;
  // files that start as the system's rule expects a FLIC to, and are none.
  flicw::Flic prefixed;
  prefixed.AddRaw([] {
    flicw::Bytes b;
    flicw::Put32(b, 16);
    flicw::Put16(b, flicw::kPrefixChunk);
    b.resize(16);
    return b;
  }());
  prefixed.AddFrame(flicw::MakeFrame());
  ASSERT_TRUE(prefixed.Write((dir / "prefixed").string()));
  fs::copy_file(Share("bounce.fli"), dir / "bounce");
  fs::copy_file(Share("tower400.flc"), dir / "tower");
  ASSERT_TRUE(flicw::WriteBytes((dir / "text").string(), {0x11, 0xAF, 'a', ' ', 'n', 'o', 't', 'e', '\n'}));
  ASSERT_TRUE(flicw::WriteBytes((dir / "text2").string(), {0x12, 0xAF, 'a', ' ', 'n', 'o', 't', 'e', '\n'}));
  struct Case {
    const char* file;
    bool flic;
  };
  for (const Case& c : {Case{"prefixed", true}, Case{"bounce", true}, Case{"tower", true},
                        Case{"text", false}, Case{"text2", false}}) {
    const Ran r = Sh("env XDG_DATA_HOME=" + Q((dir / "home").string()) +
                     " XDG_DATA_DIRS=" + Q((dir / "data").string()) + " gio info -a standard::content-type " +
                     Q((dir / c.file).string()));
    ASSERT_EQ(r.status, 0) << r.out;
    const bool flic = r.out.find("content-type: video/x-flic\n") != std::string::npos;
    EXPECT_EQ(flic, c.flic) << c.file << ": " << r.out;
  }
  fs::remove_all(dir);
}

}  // namespace
