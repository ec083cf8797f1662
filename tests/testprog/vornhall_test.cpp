// Runs build/bin/vornhall as a process in a scratch directory, keys from a
// regular file on standard input, and reads what it wrote.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/flicwriter/flicwriter.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

// The machine's memory for the runs: the first figure is all of it, free.
const char* const kMemory = "3000000";

struct ProcRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output, raw bytes
  std::vector<std::string> lines;
  bool crlf = true;      // every line ended in CR LF
  off_t keyOffset = -1;  // our descriptor's offset in the key file afterwards
};

using tsupport::Env;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits on CR LF; notes any LF without its CR and a last line left open.
void SplitLines(ProcRun& r) {
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t lf = r.out.find('\n', pos);
    if (lf == std::string::npos) {
      r.crlf = false;
      r.lines.push_back(r.out.substr(pos));
      break;
    }
    if (lf == pos || r.out[lf - 1] != '\r') {
      r.crlf = false;
      r.lines.push_back(r.out.substr(pos, lf - pos));
    } else {
      r.lines.push_back(r.out.substr(pos, lf - 1 - pos));
    }
    pos = lf + 1;
  }
}

class Vornhall : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vornhall-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  ProcRun Start() {
    ProcRun r;
    const fs::path keys = dir / "keys", out = dir / "out";
    { std::ofstream(keys, std::ios::binary) << "x"; }
    int keyFd = open(keys.c_str(), O_RDONLY);
    EXPECT_GE(keyFd, 0);
    const std::string exe = Env("Z_BUILD") + "/bin/vornhall";
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || chdir(dir.c_str()) != 0) _exit(120);
      dup2(keyFd, 0);  // the same open file: a read by the child moves our offset
      dup2(o, 1);
      setenv("VPC_DISPLAY", "none", 1);
      setenv("VPC_CLOCK", "simulated", 1);
      setenv("VPC_KEYS", "stdin", 1);
      setenv("VPC_MEMORY", kMemory, 1);
      execl(exe.c_str(), "vornhall", static_cast<char*>(nullptr));
      _exit(121);
    }
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.keyOffset = lseek(keyFd, 0, SEEK_CUR);
    close(keyFd);
    r.out = ReadAll(out);
    SplitLines(r);
    return r;
  }

  void Put(const flicw::Flic& f) { ASSERT_TRUE(f.Write((dir / "crusher.flc").string())); }

  fs::path dir;
};

// A small playable file: a colour map and a black picture, then one more
// frame, at 320 x `height`.
flicw::Flic Small(uint16_t height) {
  flicw::Flic f;
  f.head.height = height;
  f.head.speed = 5;
  flicw::Bytes cmap;
  flicw::Put16(cmap, 1);  // one packet
  flicw::Put8(cmap, 0);   // skip 0
  flicw::Put8(cmap, 1);   // one colour
  flicw::Put8(cmap, 255), flicw::Put8(cmap, 0), flicw::Put8(cmap, 0);
  f.AddFrame(flicw::MakeFrame({flicw::MakeChunk(4, cmap), flicw::MakeChunk(13, {})}));
  f.AddFrame(flicw::MakeFrame({flicw::MakeChunk(13, {})}));
  return f;
}

bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

const char* const kBanner = "Vornhall: plays crusher.flc from this directory until a key is pressed.";
const std::string kNum = "<free memory>";

// One case: how crusher.flc is made, and the lines expected (kNum for a
// free-memory figure).  `same` when the first and last figures must match
// (the cases that ran DoneFlic).
struct Case {
  const char* name;
  int kind;  // 0 none, 1 not a FLIC, 2 truncated, 3 plays, 4 height 300, 5 the bundled file
  std::vector<std::string> lines;
  bool same;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"no file", 0, {kBanner, "Protected mode version.", kNum, "Flic not found!", kNum}, false},
      {"not a FLIC", 1, {kBanner, "Protected mode version.", kNum, "Flic not found!", kNum}, false},
      {"frames cut short",
       2,
       {kBanner, "Protected mode version.", kNum, "Reading flicfile. Please wait...", "Error: 2", kNum},
       true},
      {"plays until a key",
       3,
       {kBanner, "Protected mode version.", kNum, "Reading flicfile. Please wait...", kNum, "OK.", kNum},
       true},
      {"height 300",
       4,
       {kBanner, "Protected mode version.", kNum, "Reading flicfile. Please wait...", kNum, "Error: 3", kNum},
       true},
      {"bundled crusher.flc",
       5,
       {kBanner, "Protected mode version.", kNum, "Reading flicfile. Please wait...", kNum, "OK.", kNum},
       true},
  };
  return cases;
}

class VornhallCase : public Vornhall, public ::testing::WithParamInterface<Case> {};

TEST_P(VornhallCase, ReportsOnTheConsole) {
  const Case& c = GetParam();
  switch (c.kind) {
    case 1:
      ASSERT_TRUE(flicw::WriteBytes((dir / "crusher.flc").string(), flicw::Bytes(300, 'A')));
      break;
    case 2: {
      flicw::Flic f = Small(200);
      f.TruncateTo(f.FrameOffset(1) + 10);  // the second frame's header is cut
      Put(f);
      break;
    }
    case 3:
      Put(Small(200));
      break;
    case 4:
      Put(Small(300));
      break;
    case 5:
      fs::copy_file(Env("Z_BUILD") + "/share/crusher.flc", dir / "crusher.flc");
      break;
    default:
      break;
  }
  ProcRun r = Start();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.crlf) << r.out;
  // The key is left unread on standard input.
  EXPECT_EQ(r.keyOffset, 0);
  ASSERT_EQ(r.lines.size(), c.lines.size()) << r.out;
  std::vector<std::string> figures;
  for (size_t i = 0; i < c.lines.size(); i++) {
    if (c.lines[i] == kNum) {
      EXPECT_TRUE(IsNumber(r.lines[i])) << "line " << i << ": " << r.lines[i];
      figures.push_back(r.lines[i]);
    } else {
      EXPECT_EQ(r.lines[i], c.lines[i]) << "line " << i;
    }
  }
  ASSERT_FALSE(figures.empty());
  EXPECT_EQ(figures.front(), kMemory);
  if (c.same) {
    EXPECT_EQ(figures.front(), figures.back()) << r.out;
  }
  // With the frames loaded, less is free than before.
  if (figures.size() == 3) {
    EXPECT_LT(std::stoll(figures[1]), std::stoll(figures[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VornhallCase, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; p++)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
