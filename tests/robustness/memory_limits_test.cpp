// The heap under the limits the process really runs with: a file larger than
// the memory the process may have gives "not enough memory" (6), never the
// fatal run-time error 203, whether the limit is known at power-on (ulimit -v,
// ulimit -d) or comes after it.
//
// The large file is 4 700 frames of 65 520 bytes (308 MB) with no chunks,
// written sparse: the frame headers are its only data, so it costs about
// 19 MB of disk, and a frame of zeros loads like any other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/Brenmoor.h"
#include "platform/vpc/vpc.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's shadow memory cannot live under an address-space limit
#else
constexpr bool kSanitized = false;
#endif

constexpr uint32_t kFrameLength = 65520;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A .flc of `frames` frames of the largest length, each without chunks;
// the file has holes where the frames' zeros are.  320x200 unless given.
bool WriteSparseFlic(const std::string& path, uint16_t frames, uint16_t width = 320, uint16_t height = 200) {
  const off_t size = 128 + off_t(frames) * kFrameLength;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, size) == 0;
  uint8_t head[128] = {};
  Put32(head, uint32_t(size));
  Put16(head + 4, 0xAF12);
  Put16(head + 6, frames);
  Put16(head + 8, width);
  Put16(head + 10, height);
  Put16(head + 12, 8);
  Put32(head + 16, 5);
  ok = ok && pwrite(fd, head, sizeof head, 0) == ssize_t(sizeof head);
  for (uint32_t i = 0; ok && i < frames; ++i) {
    uint8_t fh[16] = {};
    Put32(fh, kFrameLength);
    Put16(fh + 4, 0xF1FA);
    ok = pwrite(fd, fh, sizeof fh, 128 + off_t(i) * kFrameLength) == ssize_t(sizeof fh);
  }
  return close(fd) == 0 && ok;
}

std::string Build() { return tsupport::Env("Z_BUILD", "."); }

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MemoryLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("memlimits_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    big_ = (dir_ / "big.flc").string();
    small_ = (dir_ / "small.flc").string();
    mid_ = (dir_ / "mid.flc").string();
    wide_ = (dir_ / "wide.flc").string();
    made_ = WriteSparseFlic(big_, 4700) && WriteSparseFlic(small_, 100) && WriteSparseFlic(mid_, 400) &&
            WriteSparseFlic(wide_, 4700, 640, 480);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override { ASSERT_TRUE(made_); }

  struct Run {
    int status = -1;  // exit status, or -1 when it did not exit
    std::string err;
    long peak_kb = 0;  // its largest resident set
  };
  // zplay FILE with nothing shown in simulated time, for one pass, under a
  // limit of `kb` KiB on `resource`.
  static Run Zplay(const std::string& file, int resource, rlim_t kb, const char* memory = nullptr,
                   bool info = false) {
    const std::string err = (dir_ / "err").string();
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      if (memory) setenv("VPC_MEMORY", memory, 1);
      const struct rlimit rl = {kb << 10, kb << 10};
      if (setrlimit(resource, &rl) != 0) _exit(120);
      const std::string zplay = Build() + "/bin/zplay";
      if (info) execl(zplay.c_str(), "zplay", "--info", file.c_str(), (char*)nullptr);
      execl(zplay.c_str(), "zplay", "--display", "none", "--simulated-time", "--passes", "1", file.c_str(),
            (char*)nullptr);
      _exit(121);
    }
    Run r;
    int st = 0;
    struct rusage ru = {};
    if (wait4(pid, &st, 0, &ru) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.peak_kb = ru.ru_maxrss;
    r.err = ReadText(err);
    return r;
  }

  static fs::path dir_;
  static std::string big_, small_, mid_, wide_;
  static bool made_;
};
fs::path MemoryLimits::dir_;
std::string MemoryLimits::big_, MemoryLimits::small_, MemoryLimits::mid_, MemoryLimits::wide_;
bool MemoryLimits::made_ = false;

TEST_F(MemoryLimits, TheLargeFileIsShortOfMemoryUnderEveryLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
  struct Case {
    const char* name;
    int resource;
    rlim_t kb;
    const char* memory;  // VPC_MEMORY, or the default
  };
  const Case cases[] = {
      {"ulimit -v 100000", RLIMIT_AS, 100000, nullptr},
      {"ulimit -v 150000", RLIMIT_AS, 150000, nullptr},
      {"ulimit -v 200000", RLIMIT_AS, 200000, nullptr},
      {"ulimit -v 300000", RLIMIT_AS, 300000, nullptr},
      {"ulimit -v 300000, VPC_MEMORY=4G", RLIMIT_AS, 300000, "4G"},
      {"ulimit -v 600000, VPC_MEMORY=256M (the setting is lower)", RLIMIT_AS, 600000, "256M"},
      {"ulimit -d 200000", RLIMIT_DATA, 200000, nullptr},
      {"ulimit -d 200000, VPC_MEMORY=4G", RLIMIT_DATA, 200000, "4G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run r = Zplay(big_, c.resource, c.kb, c.memory);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.err, "zplay: " + big_ + ": not enough memory\n");
  }
}

// With no setting, zplay sizes the machine's memory to the file: a 308 MB
// file plays, the system's (every frame loaded) and one only zplay shows
// (640x480, read whole), each within its size and 8 MiB.
TEST_F(MemoryLimits, WithNothingSetALargeFilePlaysInItsSize) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own memory is most of the resident set";
  for (const std::string& file : {big_, wide_}) {
    SCOPED_TRACE(file);
    const long file_kb = long(fs::file_size(file) >> 10);
    const Run r = Zplay(file, RLIMIT_AS, RLIM_INFINITY >> 10);
    EXPECT_EQ(r.status, 0) << r.err;
    std::printf("[ measured ] %s: %ld KiB, peak resident %ld KiB (+%ld KiB)\n", file.c_str(), file_kb,
                r.peak_kb, r.peak_kb - file_kb);
    EXPECT_GT(r.peak_kb, file_kb);
    EXPECT_LT(r.peak_kb, file_kb + 8 * 1024);
  }
  // The system's file under a limit the setting's default would not have
  // reached before: the process's limit is the only one now.
  const Run r = Zplay(big_, RLIMIT_AS, 600000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(MemoryLimits, AFileThatFitsStillPlaysUnderTheLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
  // 100 frames, 6.5 MB: well inside 100 000 KiB of address space.
  const Run r = Zplay(small_, RLIMIT_AS, 100000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A loaded file is in memory once: zplay's own look through the file after
// the load (what --info reports, whether playback will refuse it) holds no
// second copy of it.  26 MB of frames, a bound of 12 MiB above them for
// everything else.
TEST_F(MemoryLimits, TheFileIsInMemoryOnce) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own memory is most of the resident set";
  const long file_kb = long(fs::file_size(mid_) >> 10);
  for (const bool info : {false, true}) {
    SCOPED_TRACE(info ? "--info" : "a pass");
    const Run r = Zplay(mid_, RLIMIT_AS, RLIM_INFINITY >> 10, nullptr, info);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(r.peak_kb, file_kb);  // the frames themselves are in
    EXPECT_LT(r.peak_kb, file_kb + 12 * 1024);
  }
}

// No margin refuses what the process can have: under a limit just above
// what a file needs, it plays, and under the same limit the large file is
// short of memory.  The test program plays its bundled crusher.flc under
// 39 000 KiB, zplay a 26 MB file (400 frames of 65 520 bytes) under
// 60 000 KiB.
TEST_F(MemoryLimits, NoMarginRefusesAFileThatFits) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
  const Run mid = Zplay(mid_, RLIMIT_AS, 60000);
  EXPECT_EQ(mid.status, 0) << mid.err;
  EXPECT_EQ(mid.err, "");
  const Run big = Zplay(big_, RLIMIT_AS, 60000);
  EXPECT_EQ(big.status, 6) << big.err;
  EXPECT_EQ(big.err, "zplay: " + big_ + ": not enough memory\n");

  // The test program, in the folder of its bundled file, a key on standard
  // input.
  const std::string out = (dir_ / "vornhall.out").string();
  const std::string keys = (dir_ / "keys").string();
  { std::ofstream(keys) << "x"; }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int k = open(keys.c_str(), O_RDONLY);
    if (o < 0 || k < 0 || chdir((Build() + "/share").c_str()) != 0) _exit(120);
    dup2(k, 0);
    dup2(o, 1);
    dup2(o, 2);
    setenv("VPC_DISPLAY", "none", 1);
    setenv("VPC_CLOCK", "simulated", 1);
    setenv("VPC_KEYS", "stdin", 1);
    const struct rlimit rl = {rlim_t(39000) << 10, rlim_t(39000) << 10};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(121);
    const std::string exe = Build() + "/bin/vornhall";
    execl(exe.c_str(), "vornhall", (char*)nullptr);
    _exit(122);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  const std::string said = ReadText(out);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << said;
  EXPECT_EQ(said.find("not found"), std::string::npos) << said;
  EXPECT_NE(said.find("OK."), std::string::npos) << said;
}

// In a memory cgroup of 120 MiB whose usage is mostly page cache (100 MiB
// of a file written there), the heap has about the group's limit: the cache
// is given back before the group refuses anything.  The test program says
// its heap's size on its third line.  Needs a memory controller this test
// may make a group in (root, cgroup v1 or v2).
TEST_F(MemoryLimits, PageCacheInAMemoryGroupIsNotCountedAsUsed) {
  std::string group, limitFile, procsFile;
  for (const char* root : {"/sys/fs/cgroup/memory", "/sys/fs/cgroup"}) {
    const std::string g = std::string(root) + "/zindelo_test_" + std::to_string(getpid());
    const bool v1 = std::string(root).find("/memory") != std::string::npos;
    if (group.empty() && mkdir(g.c_str(), 0755) == 0) {
      if (fs::exists(g + (v1 ? "/memory.limit_in_bytes" : "/memory.max"))) {
        group = g;
        limitFile = g + (v1 ? "/memory.limit_in_bytes" : "/memory.max");
        procsFile = g + "/cgroup.procs";
      } else {
        rmdir(g.c_str());
      }
    }
  }
  if (group.empty()) GTEST_SKIP() << "no memory cgroup can be made here";
  { std::ofstream(limitFile) << (120 << 20); }
  const std::string cache = (dir_ / "cache.bin").string();
  const std::string out = (dir_ / "group.out").string();
  const std::string keys = (dir_ / "groupkeys").string();
  { std::ofstream(keys) << "x"; }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    { std::ofstream(procsFile) << getpid(); }
    // 100 MiB of page cache, charged to the group.
    {
      std::ofstream f(cache, std::ios::binary);
      const std::string block(1 << 20, 'c');
      for (int i = 0; i < 100; ++i) f << block;
    }
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int k = open(keys.c_str(), O_RDONLY);
    if (o < 0 || k < 0 || chdir((Build() + "/share").c_str()) != 0) _exit(120);
    dup2(k, 0);
    dup2(o, 1);
    setenv("VPC_DISPLAY", "none", 1);
    setenv("VPC_CLOCK", "simulated", 1);
    setenv("VPC_KEYS", "stdin", 1);
    const std::string exe = Build() + "/bin/vornhall";
    execl(exe.c_str(), "vornhall", (char*)nullptr);
    _exit(122);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  fs::remove(cache);
  rmdir(group.c_str());
  std::istringstream said(ReadText(out));
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(said, line);
  const uint64_t heap = std::strtoull(line.c_str(), nullptr, 10);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << ReadText(out);
  // The group's 120 MiB less what the process itself holds, not the 20 MiB
  // the page cache would leave.
  EXPECT_GT(heap, uint64_t(80) << 20) << ReadText(out);
  EXPECT_LE(heap, uint64_t(120) << 20) << ReadText(out);
}

// The limit comes after power-on, so the heap's count still says there is
// plenty: what the system refuses is a block the heap does not have.  Run
// in a child, which may lower its own limits.
TEST_F(MemoryLimits, ALimitAfterPowerOnIsShortOfMemoryNotFatal) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::SetMemoryFree(size_t(2) << 30);
    // About 40 MiB more than the process has now.
    const std::string status = ReadText("/proc/self/status");
    const size_t at = status.find("VmSize:");
    const rlim_t now_kb = at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 10);
    const struct rlimit rl = {(now_kb + 40 * 1024) << 10, RLIM_INFINITY};
    if (now_kb == 0 || setrlimit(RLIMIT_AS, &rl) != 0) _exit(120);
    const int init = Brenmoor::InitFlic(tsupport::PStr(big_).data());
    const int read = init == 0 ? Brenmoor::ReadFrames(1, 0) : -1;
    // The heap knows now: it has no more than the system gives.
    const bool shrunk = vpc::MemAvail() < (size_t(64) << 20);
    char report[64];
    std::snprintf(report, sizeof report, "%d %d %s", init, read, shrunk ? "shrunk" : "not shrunk");
    Brenmoor::DoneFlic();
    (void)!write(p[1], report, std::strlen(report));
    _exit(0);
  }
  close(p[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(p[0]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << "the child did not exit";
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(got, "0 6 shrunk");
}

}  // namespace
