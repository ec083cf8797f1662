// Malformed shapes that have broken FLIC decoders elsewhere, each made with
// our writer: every one must end with the result code the engine's rules give
// (decoders report nothing, so a bad payload still plays), give every byte of
// the heap back, and never touch memory outside its blocks (the sanitizer
// build checks that).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/robustness/robust.h"
#include "tools/flicwriter/encode.h"
#include "tests/support/support.h"

namespace {

using namespace flicw;
using robust::Outcome;

constexpr uint8_t kNo = 0xFF;  // step not reached

// ---- payload pieces
Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void W16(Bytes& out, uint16_t v) { Put16(out, v); }
Bytes Append2(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}

// A byte-run payload: `lines` empty line records, then `last` as the record
// of the line after them.
Bytes BrunWith(int emptyLines, const Bytes& last) {
  Bytes p = Repeat(size_t(emptyLines), 0);
  Append(p, last);
  return p;
}
// A byte-run line record of `packets` replicated runs of 127.
Bytes BrunReplicated(int packets) {
  Bytes r{uint8_t(packets)};
  for (int k = 0; k < packets; ++k) Append(r, {127, 9});
  return r;
}
Bytes BrunLiteral(int packets) {
  Bytes r{uint8_t(packets)};
  for (int k = 0; k < packets; ++k) {
    r.push_back(uint8_t(-128));
    Append(r, Repeat(128, 5));
  }
  return r;
}
// A line-compressed payload from `first` over `count` records, each record
// `record`.
Bytes LcWith(uint16_t first, uint16_t count, const Bytes& record, int records) {
  Bytes p;
  W16(p, first);
  W16(p, count);
  for (int k = 0; k < records; ++k) Append(p, record);
  return p;
}
Bytes LcReplicated(int packets, uint8_t skip = 0) {
  Bytes r{uint8_t(packets)};
  for (int k = 0; k < packets; ++k) Append(r, {skip, uint8_t(-128), 7});
  return r;
}
// A word-delta payload: line count, then the words and packets as given.
Bytes DeltaWith(uint16_t lines, const std::vector<uint16_t>& words, const Bytes& packets) {
  Bytes p;
  W16(p, lines);
  for (uint16_t w : words) W16(p, w);
  Append(p, packets);
  return p;
}
Bytes DeltaReplicated(int packets, uint8_t skip) {
  Bytes r;
  for (int k = 0; k < packets; ++k) Append(r, {skip, uint8_t(-128), 3, 4});
  return r;
}
Bytes DeltaLiteral(int packets) {
  Bytes r;
  for (int k = 0; k < packets; ++k) {
    Append(r, {0, 127});
    Append(r, Repeat(254, 6));
  }
  return r;
}
Bytes ColourPackets(uint16_t count, const std::vector<std::pair<uint8_t, uint8_t>>& packets, size_t colours) {
  Bytes p;
  W16(p, count);
  for (auto [skip, n] : packets) Append(p, {skip, n});
  Append(p, Repeat(colours * 3, 0x3F));
  return p;
}

// ---- files
Flic File(uint16_t height = 200, uint16_t magic = kFlcMagic) {
  Flic f;
  f.head.magic = magic;
  f.head.height = height;
  f.head.speed = 5;
  return f;
}
Bytes OneChunk(uint16_t type, const Bytes& payload, uint16_t height = 200) {
  Flic f = File(height);
  f.AddFrame(MakeFrame({MakeChunk(type, payload)}));
  return f.Encode();
}
// A good frame first, so a bad one later has a picture to spoil.
Bytes AfterGoodFrame(Frame bad, uint16_t height = 200) {
  Flic f = File(height);
  Bytes pic(size_t(320) * height);
  for (size_t k = 0; k < pic.size(); ++k) pic[k] = uint8_t(k * 7 / 320);
  f.AddFrame(MakeFrame({BrunChunk(pic.data(), height)}));
  f.AddFrame(std::move(bad));
  return f.Encode();
}
Bytes ChunkWithLength(uint16_t type, int32_t length) {
  // A well-formed small payload of the kind, whose chunk header lies about
  // its length.
  Bytes payload;
  if (type == kChunkDelta)
    payload = DeltaWith(1, {1}, {0, 2, 1, 2, 3, 4});
  else if (type == kChunkLc)
    payload = LcWith(0, 1, {1, 0, 4, 1, 2, 3, 4}, 1);
  else if (type == kChunkBrun)
    payload = BrunWith(0, {1, 10, 5});
  else
    payload = ColourPackets(1, {{0, 2}}, 2);
  Chunk c = MakeChunk(type, payload);
  c.length = length;
  return AfterGoodFrame(MakeFrame({c}));
}
Bytes FrameWithLength(int32_t length, size_t bodyBytes = 40) {
  Flic f = File();
  f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
  Frame bad = MakeFrame({MakeChunk(18, Repeat(bodyBytes, 1))});
  bad.length = length;
  f.AddFrame(bad);
  f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
  return f.Encode();
}

struct Case {
  std::string name;
  std::function<Bytes()> make;
  uint8_t init, read, play;
  uint16_t too = 0;  // ReadFrames(1, too)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  std::vector<Case> t = {
      // Runs past the end of a line and of the page, in every run-coded
      // chunk kind: the decoders report nothing, the pass ends normally.
      {"BrunReplicatedPastRow", [] { return OneChunk(kChunkBrun, BrunWith(0, BrunReplicated(3))); }, 0, 0, 0},
      {"BrunLiteralPastRow", [] { return OneChunk(kChunkBrun, BrunWith(0, BrunLiteral(3))); }, 0, 0, 0},
      {"BrunPastPage", [] { return OneChunk(kChunkBrun, BrunWith(199, BrunReplicated(255))); }, 0, 0, 0},
      {"BrunLiteralPastPage", [] { return OneChunk(kChunkBrun, BrunWith(199, BrunLiteral(255))); }, 0, 0, 0},
      {"BrunPastPage2Of400", [] { return OneChunk(kChunkBrun, BrunWith(399, BrunReplicated(255)), 400); }, 0,
       0, 0},
      {"BrunPacketsPastPayload",
       [] {
         return OneChunk(kChunkBrun, {255, 127, 1, 127});
       },
       0, 0, 0},
      {"LcFirstLinePastHeight",
       [] {
         return OneChunk(kChunkLc, LcWith(500, 1, {1, 0, 5, 1, 2, 3, 4, 5}, 1));
       },
       0, 0, 0},
      {"LcFirstLine65535",
       [] {
         return OneChunk(kChunkLc, LcWith(0xFFFF, 2, {1, 0, 2, 1, 2}, 2));
       },
       0, 0, 0},
      {"LcRecordsPastHeight",
       [] {
         return OneChunk(kChunkLc, LcWith(190, 50, {1, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 50));
       },
       0, 0, 0},
      {"LcSkipPastRow",
       [] {
         Bytes rec{3, 255, 0xFF, 1, 255, 0xFF, 1, 0, 100};
         Append(rec, Repeat(100, 2));
         return OneChunk(kChunkLc, LcWith(0, 1, rec, 1));
       },
       0, 0, 0},
      {"LcReplicatedPastPage", [] { return OneChunk(kChunkLc, LcWith(199, 1, LcReplicated(255), 1)); }, 0, 0,
       0},
      {"LcSkipsPastPage", [] { return OneChunk(kChunkLc, LcWith(199, 1, LcReplicated(255, 255), 1)); }, 0, 0,
       0},
      {"LcPastPage2Of400", [] { return OneChunk(kChunkLc, LcWith(399, 1, LcReplicated(255), 1), 400); }, 0, 0,
       0},
      {"LcRecordsPastPayload",
       [] {
         return OneChunk(kChunkLc, LcWith(0, 1000, {200, 0, 100}, 1));
       },
       0, 0, 0},
      {"DeltaSkipPastHeight",
       [] {
         return OneChunk(kChunkDelta, DeltaWith(1, {0xFF00, 1}, {0, 2, 1, 2, 3, 4}));
       },
       0, 0, 0},
      {"DeltaLastPixelPastHeight",
       [] {
         return OneChunk(kChunkDelta, DeltaWith(1, {0xFED4, 0x8007, 0}, {}));
       },
       0, 0, 0},
      {"DeltaLastPixelPastPage2",
       [] {
         return OneChunk(kChunkDelta, DeltaWith(1, {0xFE00, 0x8007, 0}, {}), 400);
       },
       0, 0, 0},
      {"DeltaLiteralPastRow", [] { return OneChunk(kChunkDelta, DeltaWith(1, {3}, DeltaLiteral(3))); }, 0, 0,
       0},
      {"DeltaReplicatedPastPage",
       [] {
         return OneChunk(kChunkDelta, DeltaWith(1, {0xFF39, 255}, DeltaReplicated(255, 255)));
       },
       0, 0, 0},
      {"DeltaLiteralPastPage",
       [] {
         return OneChunk(kChunkDelta, DeltaWith(1, {0xFF39, 200}, DeltaLiteral(200)));
       },
       0, 0, 0},
      {"DeltaPastPage2Of400",
       [] {
         return OneChunk(kChunkDelta, DeltaWith(1, {0xFE71, 255}, DeltaReplicated(255, 255)), 400);
       },
       0, 0, 0},
      {"DeltaRecordsPastPage2Of400",
       [] {
         Bytes p;
         W16(p, 600);
         for (int k = 0; k < 600; ++k) {
           W16(p, 1);
           Append(p, {0, 1, 7, 7});
         }
         return OneChunk(kChunkDelta, p, 400);
       },
       0, 0, 0},
      {"DeltaPacketCountBit14PastPayload",
       [] { return OneChunk(kChunkDelta, DeltaWith(1, {0x4000}, DeltaReplicated(3, 1))); }, 0, 0, 0},
      {"DeltaLineCountPastPayload", [] { return OneChunk(kChunkDelta, DeltaWith(0xFFFF, {}, {})); }, 0, 0, 0},
      {"DeltaPacketPastPayload",
       [] {
         return OneChunk(kChunkDelta, DeltaWith(1, {1}, {0, 100, 1, 2}));
       },
       0, 0, 0},
      // Colour packets past entry 255 and past the payload.
      {"Colour256PastEntry255",
       [] {
         return OneChunk(kChunkColor256, ColourPackets(1, {{200, 100}}, 100));
       },
       0, 0, 0},
      {"Colour64PastEntry255",
       [] {
         return OneChunk(kChunkColor64, ColourPackets(1, {{200, 100}}, 100));
       },
       0, 0, 0},
      {"ColourCount0Is256AfterSkip",
       [] {
         return OneChunk(kChunkColor256, ColourPackets(1, {{1, 0}}, 256));
       },
       0, 0, 0},
      {"ColourSecondPacketPastEntry255",
       [] {
         return OneChunk(kChunkColor64, ColourPackets(2, {{0, 0}}, 256));
       },
       0, 0, 0},
      {"ColourPacketsPastPayload",
       [] {
         return OneChunk(kChunkColor256, ColourPackets(255, {{0, 200}}, 1));
       },
       0, 0, 0},
      {"ColourCountWord65535",
       [] {
         return OneChunk(kChunkColor64, ColourPackets(0xFFFF, {{0, 1}}, 1));
       },
       0, 0, 0},
      // An uncompressed picture shorter than the page: its 64000 bytes are
      // not in the frame, so nothing is copied and the pass goes on.
      {"CopyShorterThanPicture", [] { return OneChunk(kChunkCopy, Repeat(1000, 9)); }, 0, 0, 0},
      {"CopyOfOnePageIn400", [] { return OneChunk(kChunkCopy, Repeat(64000, 9), 400); }, 0, 0, 0},
      {"CopyEmpty", [] { return OneChunk(kChunkCopy, {}); }, 0, 0, 0},
      // Black takes nothing of its payload: the next chunk header is read
      // from the payload's bytes, here zeros, a chunk of type 0.
      {"BlackWithPayloadThenChunk",
       [] {
         Flic f = File();
         Frame fr = MakeFrame({MakeChunk(kChunkBlack, Repeat(20, 0)), MakeChunk(kChunkBlack, {})});
         f.AddFrame(fr);
         return f.Encode();
       },
       0, 0, Brenmoor::fe_InvalidType},
      // A payload larger than the scratch buffer.
      {"DeltaPayloadOver64000",
       [] {
         return OneChunk(kChunkDelta, DeltaWith(1, {1}, Append2(Bytes{0, 2, 1, 2, 3, 4}, Repeat(65000, 0))));
       },
       0, 0, 0},
      {"LcPayloadOver64000",
       [] {
         return OneChunk(kChunkLc, Append2(LcWith(0, 1, {1, 0, 2, 1, 2}, 1), Repeat(65000, 0)));
       },
       0, 0, 0},
      {"BrunPayloadOver64000",
       [] { return OneChunk(kChunkBrun, Append2(BrunWith(200, {}), Repeat(65000, 0))); }, 0, 0, 0},
      {"ColourPayloadOver64000",
       [] {
         return OneChunk(kChunkColor256, Append2(ColourPackets(1, {{0, 1}}, 1), Repeat(65000, 0)));
       },
       0, 0, 0},
      // Chunk counts and kinds.
      {"ChunkCountAboveChunks",
       [] {
         Flic f = File();
         Frame fr = MakeFrame({MakeChunk(kChunkBlack, {})});
         fr.chunkCount = 5;
         f.AddFrame(fr);
         return f.Encode();
       },
       0, 0, Brenmoor::fe_GeneralError},
      {"ChunkTypeUnknown", [] { return OneChunk(3, Repeat(10, 0)); }, 0, 0, Brenmoor::fe_InvalidType},
      {"ChunkTypeUnknownUnderPrefixMagic",
       [] {
         Flic f = File();
         Frame fr = MakeFrame({MakeChunk(3, Repeat(10, 0))});
         fr.magic = kPrefixMagic;
         f.AddFrame(fr);
         return f.Encode();
       },
       0, 0, 0},
      // Frame lengths.  Below 16 the frame's size wraps to 65520..65535 bytes:
      // 0 asks for 65520 bytes the file does not hold; 1..15 ask for more
      // than one heap block holds, which is not enough memory.
      // An empty frame that counts a chunk: taking its header fails.
      {"FrameLength16WithAChunk",
       [] {
         Flic f = File();
         Frame fr = MakeFrame();
         fr.chunkCount = 1;
         f.AddFrame(fr);
         return f.Encode();
       },
       0, 0, Brenmoor::fe_GeneralError},
      {"FrameLengthNegative", [] { return FrameWithLength(-1); }, 0, Brenmoor::fe_FlicReadError, kNo},
      {"FrameLengthMostNegative", [] { return FrameWithLength(INT32_MIN); }, 0, Brenmoor::fe_FlicReadError,
       kNo},
      {"FrameLength65521", [] { return FrameWithLength(65521); }, 0, Brenmoor::fe_InvalidType, kNo},
      {"FrameLongerThanFile", [] { return FrameWithLength(60000); }, 0, Brenmoor::fe_FlicReadError, kNo},
      // Frame counts.
      {"FrameCountFarAbovePresent",
       [] {
         Flic f = File();
         f.head.frames = 60000;
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         return f.Encode();
       },
       0, Brenmoor::fe_FlicReadError, kNo},
      // Loading only the frames present, a pass ends at the end of the store.
      {"FrameCountFarAbovePresentLoadedInPart",
       [] {
         Flic f = File();
         f.head.frames = 60000;
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         return f.Encode();
       },
       0, 0, 0, 2},
      {"FrameCountZero",
       [] {
         Flic f = File();
         f.head.frames = 0;
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         return f.Encode();
       },
       0, Brenmoor::fe_InvalidInPut, kNo},
      // Files that end early.
      {"EndsInsideChunkHeader",
       [] {
         Flic f = File();
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         f.AddFrame(MakeFrame({MakeChunk(kChunkDelta, DeltaWith(0, {}, {}))}));
         f.TruncateTo(f.FrameOffset(1) + 16 + 3);
         return f.Encode();
       },
       0, Brenmoor::fe_FlicReadError, kNo},
      {"EndsInsideFrameHeader",
       [] {
         Flic f = File();
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         f.TruncateTo(f.FrameOffset(1) + 7);
         return f.Encode();
       },
       0, Brenmoor::fe_FlicReadError, kNo},
      {"EndsInsideFileHeader",
       [] {
         Flic f = File();
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         f.TruncateTo(100);
         return f.Encode();
       },
       Brenmoor::fe_FlicReadError, kNo, kNo},
      {"EmptyFile", [] { return Bytes{}; }, Brenmoor::fe_FlicReadError, kNo, kNo},
      {"HeightNeither200Nor400",
       [] {
         Flic f = File(300);
         f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
         return f.Encode();
       },
       0, 0, Brenmoor::fe_WrongResolution},
  };
  // Chunk lengths of 0, 5 and 6, larger than the frame and negative, in
  // every kind that takes its length: the payload size is the low 16 bits of
  // length - 6, so all but 6 ask for more than the frame holds and nothing is
  // copied; 6 is an empty payload.  Either way the pass goes on.
  const std::pair<uint16_t, const char*> kinds[] = {{kChunkDelta, "Delta"},
                                                    {kChunkLc, "Lc"},
                                                    {kChunkBrun, "Brun"},
                                                    {kChunkColor256, "Colour256"},
                                                    {kChunkColor64, "Colour64"}};
  const std::pair<int32_t, const char*> lengths[] = {
      {0, "0"}, {5, "5"}, {6, "6"}, {7, "7"}, {5000, "LargerThanFrame"}, {-1, "Minus1"}, {-100, "Minus100"}};
  for (auto [type, kind] : kinds)
    for (auto [len, lname] : lengths)
      t.push_back({std::string(kind) + "ChunkLength" + lname,
                   [type = type, len = len] { return ChunkWithLength(type, len); }, 0, 0, 0});
  // Frame lengths 0 to 15.
  for (int32_t len = 0; len < 16; ++len)
    t.push_back({"FrameLength" + std::to_string(len), [len] { return FrameWithLength(len); }, 0,
                 len == 0 ? Brenmoor::fe_FlicReadError : Brenmoor::fe_NotEnoughMemory, kNo});
  return t;
}

class Malformed : public ::testing::TestWithParam<Case> {};

TEST_P(Malformed, EndsWithItsCodeAndGivesTheHeapBack) {
  const Case& c = GetParam();
  const std::string path = robust::TempPath("f.flc");
  ASSERT_TRUE(WriteBytes(path, c.make()));
  const Outcome o = robust::PlayOnce(path, c.too);
  std::filesystem::remove(path);
  EXPECT_EQ(int(o.init), int(c.init)) << "InitFlic";
  EXPECT_EQ(int(o.read), int(c.read)) << "ReadFrames";
  EXPECT_EQ(int(o.play), int(c.play)) << "Zindelo";
  EXPECT_EQ(o.freeAfter, o.freeBefore) << "heap after DoneFlic";
  EXPECT_TRUE(Brenmoor::TimerRestored);
}

INSTANTIATE_TEST_SUITE_P(Robustness, Malformed, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// Fuzzer outputs and truncated exports of another project's tests.  Any code
// is acceptable; these are the ones their bytes lead to by the loader's rules.
struct SampleCase {
  const char* file;
  uint8_t init, read, play;
  const char* why;
};
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.file; }
const SampleCase kMalformed[] = {
    {"03r10.fli", 0, Brenmoor::fe_NotAFlic, kNo, "its second frame header is zeros"},
    {"crash-5762152299364352.fli", 0, Brenmoor::fe_FlicReadError, kNo,
     "its first frame is longer than the file"},
    {"hopper.fli", 0, Brenmoor::fe_FlicReadError, kNo, "cut one byte short of its first frame"},
    {"fli_overflow.fli", 0, 0, Brenmoor::fe_WrongResolution, "3 lines high"},
    {"initial.fli", 0, 0, Brenmoor::fe_WrongResolution, "36864 lines high"},
};

class MalformedSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(MalformedSamples, EndWithoutHarm) {
  const SampleCase& c = GetParam();
  const std::filesystem::path file = std::filesystem::path(tsupport::Env("Z_SAMPLES")) / "malformed" / c.file;
  if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not there";
  const Outcome o = robust::PlayOnce(file.string());
  EXPECT_EQ(int(o.init), int(c.init)) << c.why;
  EXPECT_EQ(int(o.read), int(c.read)) << c.why;
  EXPECT_EQ(int(o.play), int(c.play)) << c.why;
  EXPECT_EQ(o.freeAfter, o.freeBefore) << "heap after DoneFlic";
}

INSTANTIATE_TEST_SUITE_P(Robustness, MalformedSamples, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<SampleCase>& i) {
                           std::string n = i.param.file;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
