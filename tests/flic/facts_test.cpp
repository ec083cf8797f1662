// The facts a host tells of a file, over files our writer makes: one chunks
// row, from the walk that plays the file, and the speed rule in the sums.
#include "flic/facts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/flicwriter/flicwriter.h"

namespace {

using flicw::Bytes;

// The facts of `f` written to a file of its own.
flic::Facts FactsOf(const flicw::Flic& f) {
  const Bytes bytes = f.Encode();
  FILE* t = std::tmpfile();
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), t), bytes.size());
  std::fflush(t);
  const flic::Facts facts = flic::Examine(fileno(t));
  std::fclose(t);
  return facts;
}

// The value of the report's row `key`, "" when it has none.
std::string Row(const std::string& report, const std::string& key) {
  std::string value;
  int rows = 0;
  for (size_t at = 0; at < report.size();) {
    const size_t end = report.find('\n', at);
    const std::string line = report.substr(at, end - at);
    if (line.rfind(key + " ", 0) == 0) {
      ++rows;
      value = line.substr(line.find_first_not_of(' ', key.size()));
    }
    at = end == std::string::npos ? report.size() : end + 1;
  }
  EXPECT_LE(rows, 1) << key << " in\n" << report;
  return value;
}

flicw::Frame Black(int chunks) {
  std::vector<flicw::Chunk> cs(size_t(chunks), flicw::MakeChunk(Brenmoor::FLI_BLACK, {}));
  return flicw::MakeFrame(cs);
}

struct Case {
  const char* name;
  flicw::Flic flic;
  uint16_t speed;  // --speed, 0: the file's
  const char *chunks, *empty, *pass, *passFrames;
};

TEST(Facts, OneChunksRowAndOnePassFromThePlayingWalk) {
  std::vector<Case> cs;
  {
    // The system plays it: its own load counts the chunks.
    flicw::Flic f;
    f.head.speed = 20;
    f.AddFrame(Black(2)).AddFrame(Black(0)).AddFrame(Black(1));
    cs.push_back({"system", f, 0, "3: black (13) x 3", "1", "0.080 s = (3 chunks + 1) x 20 ms",
                  "0.060 s = 3 frames x 20 ms"});
  }
  {
    // A prefix chunk before frame 1: the system refuses it, the walk that
    // shows it counts the frames after it.
    flicw::Flic f;
    f.head.speed = 20;
    Bytes prefix;
    flicw::Put32(prefix, 6 + 10);
    flicw::Put16(prefix, Brenmoor::kPrefixChunk);
    prefix.insert(prefix.end(), 10, 0);
    f.AddRaw(prefix).AddFrame(Black(2)).AddFrame(Black(2));
    cs.push_back({"prefix", f, 0, "4: black (13) x 4", "0", "0.100 s = (4 chunks + 1) x 20 ms",
                  "0.040 s = 2 frames x 20 ms"});
  }
  // A .fli of that speed and `frames` frames of one chunk each.
  auto fli = [](int32_t speed, int frames) {
    flicw::Flic f;
    f.head.magic = flicw::kFliMagic;
    f.head.speed = speed;
    for (int k = 0; k < frames; ++k) f.AddFrame(Black(1));
    return f;
  };
  // 306783379 x 14 is 2^32 + 10: the system waits 10 ms, and so do the sums.
  cs.push_back({"fli_wraps", fli(306783379, 2), 0, "2: black (13) x 2", "0",
                "0.030 s = (2 chunks + 1) x 10 ms", "0.020 s = 2 frames x 10 ms"});
  // 0x10000000 x 14 is below zero in 32 bits: no wait at all, unless a
  // speed is given.
  cs.push_back({"fli_negative", fli(0x10000000, 1), 0, "1: black (13) x 1", "0",
                "0.000 s = (1 chunk + 1) x 0 ms", "0.000 s = 1 frame x 0 ms"});
  cs.push_back({"fli_speed_given", fli(0x10000000, 1), 5, "1: black (13) x 1", "0",
                "0.140 s = (1 chunk + 1) x 70 ms", "0.070 s = 1 frame x 70 ms"});
  for (const Case& c : cs) {
    SCOPED_TRACE(c.name);
    const flic::Facts facts = FactsOf(c.flic);
    ASSERT_TRUE(facts.header);
    const std::string r = flic::Report(facts, c.speed);
    EXPECT_EQ(Row(r, "chunks"), c.chunks) << r;
    EXPECT_EQ(r.find("chunks,"), std::string::npos) << "a second chunks row\n" << r;
    EXPECT_EQ(Row(r, "empty frames"), c.empty) << r;
    EXPECT_EQ(Row(r, "one pass"), c.pass) << r;
    EXPECT_EQ(Row(r, "one pass, frames"), c.passFrames) << r;
    // The progress bar's and the report's pass are one sum.
    EXPECT_EQ(flic::PassMs(facts, c.speed, false), uint64_t(std::stod(c.pass) * 1000 + 0.5));
  }
}

}  // namespace
