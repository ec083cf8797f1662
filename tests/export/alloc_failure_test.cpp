// The exporter with each of its allocations failing in turn (the shim
// failalloc.cpp, loaded with LD_PRELOAD, fails the Nth one): for every N
// from the first allocation of zindelo_export_begin to the last of
// zindelo_export_end, the export runs in a process of its own and must end
// normally (no "terminate called", no abort, no fault), and either say
// ENOMEM and leave nothing behind, or report the file written, in which case
// Pillow must read it back as the export without failures reads.  The same
// for a count alone (OUT NULL, what zplay --info asks), whose counts must be
// those without failures.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "export/zindelo_export.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

struct Shim {
  void (*arm)(uint64_t) = nullptr;
  void (*disarm)() = nullptr;
  uint64_t (*counted)() = nullptr;
  int (*failed)() = nullptr;
  bool Bind() {
    arm = reinterpret_cast<void (*)(uint64_t)>(dlsym(RTLD_DEFAULT, "zfail_arm"));
    disarm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "zfail_disarm"));
    counted = reinterpret_cast<uint64_t (*)()>(dlsym(RTLD_DEFAULT, "zfail_counted"));
    failed = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "zfail_failed"));
    return arm && disarm && counted && failed;
  }
};

// Small pictures that still take every path of both encoders: a whole
// first frame, a changed box, the colours alone (a GIF's local table), a
// picture of its own in its own palette, then the first again.  Times in
// whole hundredths of 20 or more, so that both formats keep them exactly.
constexpr int kW = 48, kH = 30;
struct Pic {
  std::vector<uint8_t> pixels, palette;
  uint32_t ms;
};

std::vector<Pic> Fixture() {
  // Not a grey palette: Pillow reads a GIF that starts grey as greyscale
  // and then misreads the local tables after it.
  std::vector<uint8_t> palette(768);
  for (int i = 0; i < 256; ++i) {
    palette[size_t(i) * 3] = uint8_t(i);
    palette[size_t(i) * 3 + 1] = uint8_t(255 - i);
    palette[size_t(i) * 3 + 2] = uint8_t(i * 3);
  }
  Pic a{std::vector<uint8_t>(kW * kH), palette, 100};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) a.pixels[size_t(y * kW + x)] = uint8_t((x * 5 + y * 3) & 0xFF);
  Pic box = a;
  for (int y = 5; y < 15; ++y)
    for (int x = 10; x < 30; ++x) box.pixels[size_t(y * kW + x)] = 7;
  box.ms = 40;
  Pic colours = box;
  for (int i = 0; i < 256; ++i) colours.palette[size_t(i) * 3] = uint8_t(255 - i);  // red alone
  colours.ms = 60;
  Pic own = a;
  for (size_t i = 0; i < own.pixels.size(); ++i) own.pixels[i] = uint8_t(i * 7 % 251);
  for (int i = 0; i < 768; ++i) own.palette[size_t(i)] = uint8_t(i * 11);
  own.ms = 30;
  Pic back = a;
  back.ms = 200;
  return {a, box, colours, own, back};
}

// What the child tells: written, or refused and why.
struct Outcome {
  int begun = 0;  // zindelo_export_begin gave a handle
  int begin_errno = 0;
  int rc = -2;  // zindelo_export_end's
  int error = 0;
  int injected = 0;  // the Nth allocation came (and failed)
  uint32_t frames = 0, merged_short = 0;
  uint64_t file_ms = 0;
  char message[1024] = {};
};

// "(count)": what zplay --info does, a GIF export that writes nothing.
const std::string kCounting = "(count)";

// One export of the fixture; `nth` 0 fails nothing.
void Export(const Shim& shim, const std::string& out, const std::vector<Pic>& pics, uint64_t nth,
            Outcome& o) {
  shim.arm(nth);
  errno = 0;
  zindelo_exporter* e = out == kCounting ? zindelo_export_begin(nullptr, ZINDELO_EXPORT_GIF, 0)
                                         : zindelo_export_begin(out.c_str(), 0, 0);
  o.begun = e != nullptr;
  o.begin_errno = errno;
  if (e) {
    for (size_t i = 0; i < pics.size(); ++i) {
      const zindelo_picture p{kW, kH, pics[i].pixels.data(), pics[i].palette.data(), pics[i].ms, uint32_t(i),
                              1,  1};
      zindelo_export_picture(&p, e);
    }
    zindelo_export_result r;
    o.rc = zindelo_export_end(e, &r);
    o.error = r.error;
    o.frames = r.frames;
    o.merged_short = r.merged_short;
    o.file_ms = r.file_milliseconds;
    std::snprintf(o.message, sizeof o.message, "%s", r.message);
  }
  o.injected = shim.failed();
  shim.disarm();
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

class AllocationFailures : public ::testing::TestWithParam<const char*> {};

TEST_P(AllocationFailures, NeverAbortAndNeverLie) {
  Shim shim;
  if (!shim.Bind())
    GTEST_SKIP() << "the allocation shim is not loaded (run under ctest, LD_PRELOAD=failalloc)";
  // The reader below is a program of its own: not under the shim.
  unsetenv("LD_PRELOAD");
  const std::string ext = GetParam();
  const bool counting = ext == ".count";
  const fs::path dir = fs::temp_directory_path() / ("alloc_failure_" + std::to_string(getpid()) + ext);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<Pic> pics = Fixture();

  // The export as it is with no failure: how many allocations it makes.
  Outcome ref;
  const fs::path ref_out = dir / ("reference" + ext);
  Export(shim, counting ? kCounting : ref_out.string(), pics, 0, ref);
  const uint64_t points = shim.counted();
  ASSERT_EQ(ref.rc, 0) << ref.message;
  ASSERT_GT(points, 0u);

  auto* shared = static_cast<Outcome*>(
      mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::vector<std::string> written;
  unsigned refused = 0, same_bytes = 0, not_reached = 0;
  // What must never happen, with the first few N of each.
  std::map<std::string, std::vector<uint64_t>> wrong;
  const std::string ref_bytes = tsupport::Slurp(ref_out.string());
  for (uint64_t n = getenv("ZFAIL_ONLY") ? strtoull(getenv("ZFAIL_ONLY"), 0, 10) : 1;
       n <= (getenv("ZFAIL_ONLY") ? strtoull(getenv("ZFAIL_ONLY"), 0, 10) : points); ++n) {
    const fs::path sub = dir / std::to_string(n);
    fs::create_directories(sub);
    const std::string out = counting ? kCounting : (sub / ("x" + ext)).string();
    *shared = Outcome{};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A C host has no handler: what crosses the interface ends it.
      try {
        Export(shim, out, pics, n, *shared);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    const Outcome o = *shared;
    if (!o.injected) ++not_reached;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      wrong[WIFSIGNALED(st)        ? "ended by signal " + std::to_string(WTERMSIG(st))
            : WEXITSTATUS(st) == 3 ? std::string("a C++ exception out of the C interface")
                                   : "exit status " + std::to_string(WEXITSTATUS(st))]
          .push_back(n);
    } else if (!o.begun) {
      if (o.begin_errno != ENOMEM) wrong["zindelo_export_begin NULL without ENOMEM"].push_back(n);
      if (!fs::is_empty(sub)) wrong["something left behind"].push_back(n);
      ++refused;
    } else if (o.rc != 0) {
      const std::string m = o.message,
                        why = m.compare(0, out.size() + 2, out + ": ") == 0 ? m.substr(out.size() + 2) : m;
      if (o.rc != -1 || o.error != ENOMEM || why != std::strerror(ENOMEM))
        wrong["refused, but not as out of memory: " + why].push_back(n);
      if (!fs::is_empty(sub)) wrong["something left behind"].push_back(n);
      ++refused;
    } else if (counting) {
      // Counted: the same as with no failure, and nothing written.
      if (o.frames != ref.frames || o.merged_short != ref.merged_short || o.file_ms != ref.file_ms)
        wrong["counted other than with no failure"].push_back(n);
      if (!fs::is_empty(sub)) wrong["something written by a count"].push_back(n);
      written.push_back(out);
    } else {
      // Reported written: it is there, alone, and is read back below.
      if (Listing(sub) != std::vector<std::string>{"x" + ext})
        wrong["written, with more beside it"].push_back(n);
      written.push_back(out);
      if (tsupport::Slurp(out) == ref_bytes) ++same_bytes;
    }
  }
  for (const auto& [what, ns] : wrong) {
    std::ostringstream at;
    for (size_t i = 0; i < ns.size() && i < 8; ++i) at << " " << ns[i];
    ADD_FAILURE() << what << ": " << ns.size() << " of " << points << " (the allocations" << at.str()
                  << (ns.size() > 8 ? " ..." : "") << ")";
  }
  munmap(shared, sizeof(Outcome));
  std::printf("%s: %llu allocation points; %u refused with ENOMEM, %zu %s, %u whose failure never came\n",
              ext.c_str(), static_cast<unsigned long long>(points), refused, written.size(),
              counting ? "counted as with no failure"
                       : ("written (" + std::to_string(same_bytes) + " byte for byte the reference)").c_str(),
              not_reached);
  // The sweep reached what it meant to: each allocation but the few a
  // process's first export alone makes comes again, in the same order.
  EXPECT_LE(not_reached, points / 10 + 2);

  if (counting) {
    EXPECT_EQ(ref.frames, pics.size());
    if (!HasFailure()) fs::remove_all(dir);
    return;
  }
  // Pillow reads the reference and every file reported written as the
  // fixture's pictures.
  const fs::path expected = dir / "expected";
  {
    std::ofstream f(expected, std::ios::binary);
    for (const Pic& p : pics) {
      f << p.ms << "\n";
      for (uint8_t i : p.pixels) f.write(reinterpret_cast<const char*>(&p.palette[size_t(i) * 3]), 3);
    }
  }
  std::string cmd = "/usr/bin/python3 " + tsupport::Env("Z_SOURCE", ".") + "/tests/export/same_frames.py " +
                    expected.string() + " " + std::to_string(kW) + " " + std::to_string(kH) + " " +
                    ref_out.string();
  for (const std::string& w : written) cmd += " " + w;
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  if (WEXITSTATUS(rc) == 77) {
    // No Pillow: the bytes stand in for it.
    EXPECT_EQ(same_bytes, written.size()) << "files reported written that differ from the reference";
  } else {
    EXPECT_EQ(WEXITSTATUS(rc), 0) << "files reported written that Pillow does not read as the pictures";
  }
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(EachWay, AllocationFailures, ::testing::Values(".gif", ".webp", ".count"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param + 1);
                         });

}  // namespace
