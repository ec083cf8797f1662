// The file layer: read-only opens, whole names, exact reads, pending errors.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/rtl/system.h"
#include "tests/platform/rtl/testutil.h"

namespace {

using rtltest::TempDir;

TEST(Files, OpensReadOnlyAFileThatMayOnlyBeRead) {
  TempDir dir;
  std::string path = dir.Write("ro.flc", "0123456789");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  rtl::File f;
  rtl::Assign(f, path);
  rtl::Reset(f);
  ASSERT_EQ(rtl::IOResult(), 0);
  ASSERT_GE(f.fd, 0);
  // Running as root any file opens for writing too, so look at what was asked.
  int fl = ::fcntl(f.fd, F_GETFL);
  EXPECT_EQ(fl & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(::fcntl(f.fd, F_GETFD) & FD_CLOEXEC);
  char buf[4];
  uint32_t got = 0;
  rtl::BlockRead(f, buf, 4, &got);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  rtl::Close(f);
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(rtl::IOResult(), 0);
}

TEST(Files, NamesThatDoNotOpen) {
  TempDir dir;
  dir.Write("present", "x");
  struct Case {
    const char* what;
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"missing file", dir.path + "/absent.flc", 2},
      {"empty name", "", 2},
      {"missing directory", dir.path + "/nodir/a.flc", 2},
      {"file used as directory", dir.path + "/present/a.flc", 3},
      {"directory", dir.path, 5},
      {"name with a NUL", dir.path + "/present" + std::string(1, '\0') + "junk", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtl::File f;
    rtl::Assign(f, c.name);
    rtl::Reset(f);
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(rtl::IOResult(), c.error);
    EXPECT_EQ(rtl::IOResult(), 0) << "the error is consumed by asking";
  }
}

// The whole name is used: one longer than 79 characters opens that file, not
// one named by its first 79 characters.
TEST(Files, LongNamesAreUsedWhole) {
  TempDir dir;
  std::string stem = dir.path + "/";
  while (stem.size() < 79) stem += 'n';
  ASSERT_EQ(stem.size(), 79u);
  std::string longName = stem + "-and-more-of-the-name.flc";
  dir.Write(stem.substr(dir.path.size() + 1), "short");
  dir.Write(longName.substr(dir.path.size() + 1), "whole");
  struct Case {
    std::string name;
    int error;
    const char* content;
  };
  const Case cases[] = {
      {longName, 0, "whole"},
      {stem, 0, "short"},
      {stem + "-absent", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::File f;
    rtl::Assign(f, c.name);
    rtl::Reset(f);
    ASSERT_EQ(rtl::IOResult(), c.error);
    if (c.error) continue;
    char buf[5] = {};
    uint32_t got = 0;
    rtl::BlockRead(f, buf, 5, &got);
    EXPECT_EQ(std::string(buf, got), c.content);
    rtl::Close(f);
  }
}

TEST(Files, BlockReadReadsExactlyOrReportsAShortRead) {
  TempDir dir;
  std::string path = dir.Write("ten", "abcdefghij");
  rtl::File f;
  rtl::Assign(f, path);
  rtl::Reset(f);
  ASSERT_EQ(rtl::IOResult(), 0);
  struct Step {
    uint32_t count;
    uint32_t got;
    const char* bytes;
    int error;
  };
  const Step steps[] = {
      {4, 4, "abcd", 0}, {0, 0, "", 0}, {3, 3, "efg", 0}, {10, 3, "hij", 100},  // the file ends early
      {1, 0, "", 100},                                                          // at the end
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "read " << s.count);
    char buf[16] = {};
    uint32_t got = 12345;
    rtl::BlockRead(f, buf, s.count, &got);
    EXPECT_EQ(got, s.got);
    EXPECT_EQ(std::string(buf, got), s.bytes);
    EXPECT_EQ(rtl::IOResult(), s.error);
  }
  rtl::Close(f);
  EXPECT_EQ(rtl::IOResult(), 0);
}

TEST(Files, PendingErrorsAndFilesNotOpen) {
  rtl::File f;
  char buf[8];
  uint32_t got = 77;
  rtl::BlockRead(f, buf, 8, &got);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(rtl::IOResult(), 103);
  rtl::Close(f);
  EXPECT_EQ(rtl::IOResult(), 103);
  EXPECT_EQ(rtl::IOResult(), 0);

  // The first error stays until asked for; later successes do not hide it.
  TempDir dir;
  std::string path = dir.Write("f", "12");
  rtl::Close(f);  // 103
  rtl::Assign(f, dir.path + "/absent");
  rtl::Reset(f);  // 2
  rtl::Assign(f, path);
  rtl::Reset(f);  // fine
  EXPECT_GE(f.fd, 0);
  EXPECT_EQ(rtl::IOResult(), 103);
  EXPECT_EQ(rtl::IOResult(), 0);
  rtl::Close(f);
  EXPECT_EQ(rtl::IOResult(), 0);
}

TEST(Files, ReadFailureIsAReadError) {
  TempDir dir;
  std::string path = dir.Write("w", "data");
  rtl::File f;
  f.fd = ::open(path.c_str(), O_WRONLY);  // reading this descriptor fails
  ASSERT_GE(f.fd, 0);
  char buf[4];
  uint32_t got = 9;
  rtl::BlockRead(f, buf, 4, &got);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(rtl::IOResult(), 100);
  rtl::Close(f);
  EXPECT_EQ(rtl::IOResult(), 0);
}

// A source that hands the bytes over in pieces: BlockRead keeps reading until
// it has them all.
TEST(Files, BlockReadGathersPiecesOfAStream) {
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int w = ::open(fifo.c_str(), O_WRONLY);
    if (w < 0) return;
    [[maybe_unused]] ssize_t n = ::write(w, "abc", 3);
    // The next piece only once the reader has taken the first, so that its
    // first read comes back short.
    int pending = 1;
    while (::ioctl(w, FIONREAD, &pending) == 0 && pending > 0) std::this_thread::yield();
    n = ::write(w, "defgh", 5);
    ::close(w);
  });
  rtl::File f;
  rtl::Assign(f, fifo);
  rtl::Reset(f);
  ASSERT_EQ(rtl::IOResult(), 0);
  char buf[8] = {};
  uint32_t got = 0;
  rtl::BlockRead(f, buf, 8, &got);
  writer.join();
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(std::string(buf, got), "abcdefgh");
  EXPECT_EQ(rtl::IOResult(), 0);
  rtl::Close(f);
}

}  // namespace
