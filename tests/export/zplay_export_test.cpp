// zplay --export as a user runs it: what it writes, what it says, and that a
// failure of any kind leaves no OUT and nothing else behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace fs = std::filesystem;

namespace {

std::string Zplay() { return tsupport::Env("Z_BUILD", ".") + "/bin/zplay"; }
std::string Bundled(const char* name) { return tsupport::Env("Z_BUILD", ".") + "/share/" + name; }

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs `args` with standard input from /dev/null, its output into files;
// `inChild` runs in the child first.
Result RunZplay(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
  static int serial = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("zexport_run_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
  fs::create_directories(dir);
  const pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    if (inChild) inChild();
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
  r.out = tsupport::Slurp((dir / "out").string());
  r.err = tsupport::Slurp((dir / "err").string());
  fs::remove_all(dir);
  return r;
}

fs::path TempDir(const std::string& name) { return tsupport::FreshDir("zexport", name); }
using tsupport::Listing;

// The loop count a GIF's Netscape extension holds, -1 without one.
int GifLoops(const std::string& bytes) {
  const size_t at = bytes.find("NETSCAPE2.0");
  if (at == std::string::npos || at + 15 > bytes.size()) return -1;
  return uint8_t(bytes[at + 13]) | uint8_t(bytes[at + 14]) << 8;
}

TEST(ZplayExport, WritesTheFileAndSaysWhatItHolds) {
  const fs::path dir = TempDir("write");
  struct Case {
    std::vector<std::string> options;
    const char* out;
    std::string note;  // the closing line
    int loops;
  } cases[] = {
      {{}, "one.gif", "63 frames, 5.040 s\n", 0},
      // The last picture of a pass is the first of the next: one frame.
      {{"--passes", "2"}, "two.gif", "125 frames, 10.080 s\n", 0},
      {{"--loop", "3"}, "three.gif", "63 frames, 5.040 s\n", 2},
      {{"--loop", "1"}, "once.gif", "63 frames, 5.040 s\n", -1},
      {{}, "one.WEBP", "63 frames, 5.039 s\n", 0},
      // 1 ms per chunk: most pictures are too short for a GIF.
      {{"--speed", "1"},
       "fast.gif",
       "3 frames, 0.070 s; 60 pictures shorter than the format allows "
       "merged into the next\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {Zplay()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string out = (dir / c.out).string();
    args.insert(args.end(), {"--export", out, Bundled("crusher.flc")});
    Result r = RunZplay(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out + ": " + c.note);
    const std::string bytes = tsupport::Slurp(out);
    if (std::string(c.out).find(".gif") != std::string::npos) {
      EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
      EXPECT_EQ(GifLoops(bytes), c.loops);
    } else {
      EXPECT_EQ(bytes.substr(8, 4), "WEBP");
    }
  }
  // The same file, the same bytes: nothing depends on the run.
  RunZplay({Zplay(), "--export", (dir / "again.gif").string(), Bundled("crusher.flc")});
  EXPECT_EQ(tsupport::Slurp((dir / "again.gif").string()), tsupport::Slurp((dir / "one.gif").string()));
  EXPECT_EQ(Listing(dir).size(), std::size(cases) + 1);  // no temporary left
  if (!HasFailure()) fs::remove_all(dir);
}

TEST(ZplayExport, RefusesWhatItCannotDo) {
  const fs::path dir = TempDir("usage");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--export", (dir / "x.png").string(), Bundled("crusher.flc")},
       "zplay: " + (dir / "x.png").string() + ": not a format known here (known: .gif, .webp)\n"},
      {{"--export", (dir / "x").string(), Bundled("crusher.flc")},
       "zplay: " + (dir / "x").string() + ": not a format known here (known: .gif, .webp)\n"},
      {{"--loop", "2", Bundled("crusher.flc")}, "zplay: --loop goes with --export (try 'zplay --help')\n"},
      {{"--export", (dir / "x.gif").string(), "--loop", "-1", Bundled("crusher.flc")},
       "zplay: --loop wants a number 0..65535, not '-1' (try 'zplay --help')\n"},
      {{"--export", (dir / "x.gif").string(), "--frames-to", (dir / "caps").string(), Bundled("crusher.flc")},
       "zplay: --export and --frames-to cannot go together (try 'zplay --help')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {Zplay()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = RunZplay(args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(dir));
  if (!HasFailure()) fs::remove_all(dir);
}

// A file the player refuses, while loading or when it starts to play: its
// own status and message, and no OUT, nothing else either.
TEST(ZplayExport, ARefusedFileLeavesNothing) {
  const fs::path dir = TempDir("refused");
  const fs::path in = TempDir("refused_in");
  flicw::Flic tall;  // cut off inside its only frame: nobody shows it
  tall.AddFrame(flicw::MakeFrame({flicw::BrunChunk(std::vector<uint8_t>(320 * 200, 1).data(), 200)}));
  tall.TruncateTo(tall.FrameOffset(0) + 20);
  ASSERT_TRUE(tall.Write((in / "tall.flc").string()));
  ASSERT_TRUE(flicw::WriteBytes((in / "junk.flc").string(), flicw::Bytes(300, 'j')));
  struct Case {
    fs::path file;
    int status;
  } cases[] = {{in / "tall.flc", 2}, {in / "junk.flc", 1}, {in / "missing.flc", 5}};
  for (const Case& c : cases) {
    for (const char* out : {"x.gif", "x.webp"}) {
      SCOPED_TRACE(c.file.string() + " to " + out);
      Result r = RunZplay({Zplay(), "--export", (dir / out).string(), c.file.string()});
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.err.rfind("zplay: " + c.file.string() + ": ", 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  // The samples the system refuses, where they are: exported anyway, with
  // one line that says why the system does not play them.
  const fs::path samples = tsupport::Env("Z_SAMPLES");
  for (const char* s :
       {"malev2.fli", "2422.FLC", "COPY.FLC", "num3.fli", "test.fli", "Settler_Default.flc"}) {
    if (!fs::exists(samples / s)) {
      std::printf("%s is not there: not tried\n", (samples / s).c_str());
      continue;
    }
    Result r = RunZplay({Zplay(), "--export", (dir / "s.gif").string(), (samples / s).string()});
    EXPECT_EQ(r.status, 0) << s << ": " << r.err;
    EXPECT_NE(r.err.find("; shown "), std::string::npos) << r.err;
    EXPECT_GT(fs::file_size(dir / "s.gif"), 0u) << s;
    fs::remove(dir / "s.gif");
  }
  EXPECT_TRUE(fs::is_empty(dir)) << Listing(dir).size() << " files left";
  if (!HasFailure()) fs::remove_all(dir), fs::remove_all(in);
}

// A pass that --info calls over an hour is refused before it plays (the
// simulated clock would take minutes), with nothing written, unless --speed
// brings it within the hour; --passes can take it over.
TEST(ZplayExport, ALongerExportThanAnHourIsRefusedAtOnce) {
  const fs::path dir = TempDir("long");
  flicw::Flic slow;  // two chunks and the pass's end, 1500 s each
  slow.head.speed = 1500000;
  const std::vector<uint8_t> a(320 * 200, 1), b(320 * 200, 2);
  slow.AddFrame(flicw::MakeFrame({flicw::BrunChunk(a.data(), 200)}));
  slow.AddFrame(flicw::MakeFrame({flicw::DeltaChunk(a.data(), b.data(), 200)}));
  const std::string file = (dir / "slow.flc").string(), out = (dir / "x.gif").string();
  ASSERT_TRUE(slow.Write(file));
  Result info = RunZplay({Zplay(), "--info", file});
  EXPECT_NE(info.out.find("not counted (a pass of over an hour)"), std::string::npos) << info.out;
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;
  } cases[] = {
      {{},
       73,
       "zplay: " + file +
           ": not exported: a pass of over an hour (4500.000 s of machine time): an export takes at most an "
           "hour; a smaller speed (delay) makes it shorter\n"},
      {{"--speed", "1000"}, 0, ""},
      {{"--speed", "1000", "--passes", "2000"},
       73,
       "zplay: " + file +
           ": not exported: 2000 passes of over an hour together (6000.000 s of machine time): an export "
           "takes "
           "at most an hour; fewer passes or a smaller speed (delay) make it shorter\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {Zplay(), "--export", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    SCOPED_TRACE(testing::PrintToString(c.options));
    Result r = RunZplay(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(out), c.status == 0);
    fs::remove(out);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

TEST(ZplayExport, AnOutThatCannotBeWrittenSaysWhy) {
  const fs::path dir = TempDir("cannot");
  fs::create_directories(dir / "adir.gif");
  struct Case {
    fs::path out;
    std::string why;
  } cases[] = {{dir / "adir.gif", "Is a directory"}, {dir / "none" / "x.gif", "No such file or directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Result r = RunZplay({Zplay(), "--export", c.out.string(), Bundled("crusher.flc")});
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err, "zplay: " + c.out.string() + ": " + c.why + "\n");
  }
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"adir.gif"});
  EXPECT_TRUE(fs::is_empty(dir / "adir.gif"));
  if (!HasFailure()) fs::remove_all(dir);
}

// A directory of no write permission, as a user the permissions apply to
// (as root, as nobody).
TEST(ZplayExport, AReadOnlyDirectorySaysWhy) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (!tsupport::PermissionsUser(uid, gid))
    GTEST_SKIP() << "no user 'nobody' to drop to: root ignores a directory's permissions";
  const fs::path dir = TempDir("readonly");
  fs::permissions(dir, fs::perms(0755));
  const fs::path flic = dir / "crusher.flc";
  fs::copy_file(Bundled("crusher.flc"), flic);
  fs::permissions(flic, fs::perms(0644));
  const fs::path ro = dir / "ro";
  fs::create_directories(ro);
  fs::permissions(ro, fs::perms(0555));
  const bool drop = geteuid() == 0;
  const std::string zplay = Zplay();
  Result r = RunZplay({zplay, "--export", (ro / "x.gif").string(), flic.string()}, [&] {
    if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(125);
    if (access(zplay.c_str(), X_OK) != 0) _exit(126);
  });
  if (r.status == 125) GTEST_SKIP() << "cannot drop to an unprivileged user here";
  if (r.status == 126) GTEST_SKIP() << "an unprivileged user cannot run " << zplay;
  EXPECT_EQ(r.status, 73);
  EXPECT_EQ(r.err, "zplay: " + (ro / "x.gif").string() + ": Permission denied\n");
  EXPECT_TRUE(fs::is_empty(ro));
  fs::permissions(ro, fs::perms(0755));
  if (!HasFailure()) fs::remove_all(dir);
}

// A file system that fills up under the export (a small tmpfs, where this
// test may mount one): the reason, status 73, and the file system empty.
TEST(ZplayExport, AFullFileSystemSaysWhyAndLeavesNothing) {
  const fs::path dir = TempDir("full");
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); a full file system is not tried";
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{dir};
  // Both come to well over 32 KiB (116 KiB and 43 KiB).
  for (const char* name : {"x.gif", "x.webp"}) {
    SCOPED_TRACE(name);
    Result r = RunZplay({Zplay(), "--export", (dir / name).string(), Bundled("crusher.flc")});
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err, "zplay: " + (dir / name).string() + ": No space left on device\n");
    EXPECT_TRUE(fs::is_empty(dir));
  }
  umount2(dir.c_str(), MNT_DETACH);
  if (!HasFailure()) fs::remove_all(dir);
}

// On a terminal the export shows a bar, and takes it away before the note.
TEST(ZplayExport, ShowsABarOnATerminal) {
  const fs::path dir = TempDir("bar");
  int master = -1;
  const std::string out = (dir / "x.gif").string();
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string zplay = Zplay(), flic = Bundled("crusher.flc");
    execl(zplay.c_str(), zplay.c_str(), "--export", out.c_str(), flic.c_str(), nullptr);
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
  EXPECT_NE(seen.find("exporting ["), std::string::npos) << seen;
  // The bar goes (the line blanked, as the loading bar's is: the pty has no
  // size, so 80 columns) before the closing note.
  EXPECT_NE(seen.find("\r" + std::string(79, ' ') + "\r" + out + ": 63 frames"), std::string::npos) << seen;
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
