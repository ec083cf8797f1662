// The library's engine: opening, the frame store, its cursor, closing, the
// result messages and the records.
#include <cstring>
#include <functional>
#include <optional>

#include "fixture.h"

namespace enginetest {
namespace {

using namespace Brenmoor;

// F_GETFD fails on a closed descriptor. The number may since belong to another file, so callers
// must check right after the close or allow for reuse.
bool FdOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// ------------------------------------------------------------------ InitFlic

struct InitCase {
  const char* name;
  std::function<flicw::Bytes()> bytes;  // nullopt-like: empty function = no file
  size_t freeBytes;                     // 0: memory left as it is
  uint8_t code;
  // What flicopen must be right after InitFlic; in the table, failures other than a missing file
  // still leave the file open for DoneFlic to close.
  bool leftOpen;
  uint16_t loadable;  // frames ReadFrames(1, 0) must then load (0: not tried)
};

flicw::Bytes WithMagic(uint16_t magic, int frames) {
  flicw::Flic f = NumberedFlic(frames);
  f.head.magic = magic;
  return f.Encode();
}

// The sizes lie on both sides of two limits: the 128-byte file header and the 64000-byte buffer
// InitFlic takes. free_64000 must open although nothing is left for frames, so it is not tried
// with ReadFrames.
const InitCase kInitCases[] = {
    {"missing", nullptr, 0, fe_FileNotFound, false, 0},
    {"empty", [] { return flicw::Bytes{}; }, 0, fe_FlicReadError, true, 0},
    {"bytes127", [] { return NumberedFlic(0).TruncateTo(127).Encode(); }, 0, fe_FlicReadError, true, 0},
    {"bytes128_no_frames", [] { return NumberedFlic(0).Encode(); }, 0, 0, true, 0},
    {"fli_magic", [] { return WithMagic(flicw::kFliMagic, 3); }, 0, 0, true, 3},
    {"flc_magic", [] { return WithMagic(flicw::kFlcMagic, 3); }, 0, 0, true, 3},
    {"magic_af13", [] { return WithMagic(0xAF13, 3); }, 0, fe_NotAFlic, true, 0},
    {"magic_frame", [] { return WithMagic(flicw::kFrameMagic, 3); }, 0, fe_NotAFlic, true, 0},
    {"magic_swapped", [] { return WithMagic(0x12AF, 3); }, 0, fe_NotAFlic, true, 0},
    {"free_64000", [] { return WithMagic(flicw::kFlcMagic, 1); }, 64000, 0, true, 0},
    {"free_63999", [] { return WithMagic(flicw::kFlcMagic, 1); }, 63999, fe_NotEnoughMemory, true, 0},
};

class InitFlicTable : public EngineTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitFlicTable, CodeStateAndRelease) {
  const InitCase& c = GetParam();
  const std::string path = Path("f.flc");
  if (c.bytes) {
    ASSERT_TRUE(flicw::WriteBytes(path, c.bytes()));
  }
  if (c.freeBytes) vpc::SetMemoryFree(c.freeBytes);
  const size_t before = vpc::MemAvail();

  EXPECT_EQ(Open(path), c.code);
  EXPECT_EQ(flicopen, c.leftOpen);
  EXPECT_EQ(FdOpen(flicfile.fd), c.leftOpen);
  // The buffer is held on success only; a failed InitFlic leaves data null even where the file
  // stays open.
  EXPECT_EQ(data != nullptr, c.code == 0);
  EXPECT_EQ(StartFrame, nullptr);
  const int fd = flicfile.fd;

  if (c.loadable) {
    // The file stands at offset 128: the first frame is the first loaded.
    flicw::Flic f = NumberedFlic(c.loadable);
    EXPECT_EQ(ReadFrames(1, 0), 0);
    EXPECT_EQ(Stored(), Expected(f, 0, c.loadable));
  }

  DoneFlic();
  EXPECT_FALSE(FdOpen(fd));
  // This runs for the failing cases too, so DoneFlic has to clean up after a partial InitFlic.
  EXPECT_EQ(vpc::MemAvail(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitFlicTable, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Shows that InitFlic asks for no write access: the file is made to refuse writers, and opening
// and loading must still work.
TEST_F(EngineTest, InitFlicOpensReadOnlyFile) {
  const std::string path = Write("ro.flc", NumberedFlic(2));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // As root the mode bits do not stop a writer; the immutable flag does.
  int attrFd = open(path.c_str(), O_RDONLY);
  int flags = 0;
  bool immutable = false;
  // Not every file system knows these flags, and setting them needs privileges; a failure leaves
  // immutable false and the probe below decides.
  if (attrFd >= 0 && ioctl(attrFd, FS_IOC_GETFLAGS, &flags) == 0) {
    int set = flags | FS_IMMUTABLE_FL;
    immutable = ioctl(attrFd, FS_IOC_SETFLAGS, &set) == 0;
  }
  // If a writer still gets in, opening the file would prove nothing, and the test is skipped.
  const int probe = open(path.c_str(), O_RDWR);
  if (probe >= 0) close(probe);

  if (probe < 0) {
    EXPECT_EQ(Open(path), 0);
    EXPECT_EQ(ReadFrames(1, 0), 0);
    EXPECT_EQ(Stored(), Expected(NumberedFlic(2), 0, 2));
    DoneFlic();
  }
  // An immutable file cannot be deleted, so the old flags go back first. The checks made since the
  // flag was set are EXPECTs and do not return, so this line is reached even when they fail.
  if (immutable) ioctl(attrFd, FS_IOC_SETFLAGS, &flags);
  if (attrFd >= 0) close(attrFd);
  // GTEST_SKIP returns from the test, so it stands after the clean-up.
  if (probe >= 0) GTEST_SKIP() << "cannot make a file that refuses writers here";
}

TEST_F(EngineTest, InitFlicWhileOpenReleasesTheEarlierFile) {
  const flicw::Flic a = NumberedFlic(5, 3000), b = NumberedFlic(3, 50);
  const std::string pa = Write("a.flc", a), pb = Write("b.flc", b);
  const size_t before = vpc::MemAvail();
  ASSERT_EQ(Open(pa), 0);
  ASSERT_EQ(ReadFrames(1, 0), 0);
  const int fdA = flicfile.fd;

  ASSERT_EQ(Open(pb), 0);
  // The system may give the second file the number just freed, so an open fdA is wrong only when
  // flicfile holds a different one.
  EXPECT_FALSE(FdOpen(fdA) && fdA != flicfile.fd);
  // One buffer is taken, not two, and the five frames of the first file are given back.
  EXPECT_EQ(vpc::MemAvail(), before - BufSize);
  EXPECT_EQ(StartFrame, nullptr);
  EXPECT_EQ(ReadFrames(1, 0), 0);
  EXPECT_EQ(Stored(), Expected(b, 0, 3));
  DoneFlic();
  EXPECT_EQ(vpc::MemAvail(), before);
}

TEST_F(EngineTest, InitFlicCopiesTheNameAndKeepsTheHeader) {
  flicw::Flic f = NumberedFlic(4);
  f.head.speed = -3;
  f.head.height = 400;
  Bytes name = PStr(Write("n.flc", f));
  ASSERT_EQ(InitFlic(name.data()), 0);
  std::fill(name.begin(), name.end(), 0);  // the engine holds no reference
  EXPECT_EQ(head.frames, 4);
  EXPECT_EQ(head.height, 400);
  EXPECT_EQ(head.speed, -3);
  EXPECT_EQ(filespeed, -3);
  EXPECT_EQ(NumberOfFrames(), 4);
  EXPECT_EQ(ReadFrames(1, 0), 0);
  EXPECT_EQ(NumberOfFrames(), 4);
  DoneFlic();
  EXPECT_EQ(NumberOfFrames(), 4);  // the last file's count survives closing
}

// ---------------------------------------------------------------- ReadFrames

struct RangeCase {
  const char* name;
  // Pairs of from and too, counted from 1; too = 0 means up to the last frame.
  std::vector<std::pair<uint16_t, uint16_t>> calls;
  std::vector<uint8_t> codes;
  size_t stored;  // the file's first `stored` frames, in order
};

// A range sets how many frames are read, not where: {3, 5} loads 5 - 3 + 1 = 3 frames, and on a
// fresh file these are the first three. Refused calls read nothing, so {1, 0} after one of them
// still gets ten.
const RangeCase kRangeCases[] = {
    {"from0", {{0, 0}, {1, 0}}, {fe_InvalidInPut, 0}, 10},
    {"too_below_from", {{2, 1}, {1, 0}}, {fe_InvalidInPut, 0}, 10},
    {"too_past_end", {{1, 11}, {1, 0}}, {fe_InvalidInPut, 0}, 10},
    {"from_past_end", {{11, 0}, {1, 0}}, {fe_InvalidInPut, 0}, 10},
    {"from0_only", {{0, 0}}, {fe_InvalidInPut}, 0},
    {"all", {{1, 0}}, {0}, 10},
    {"all_explicit", {{1, 10}}, {0}, 10},
    {"three_to_five_first", {{3, 5}}, {0}, 3},
    {"last_only_first", {{10, 10}}, {0}, 1},
    {"two_ranges", {{1, 4}, {5, 0}}, {0, 0}, 10},
    {"ranges_with_error_between", {{1, 4}, {2, 1}, {5, 0}}, {0, fe_InvalidInPut, 0}, 10},
    {"three_ranges", {{1, 2}, {3, 7}, {8, 10}}, {0, 0, 0}, 10},
};

class ReadFramesRanges : public EngineTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ReadFramesRanges, LoadsInFileOrder) {
  const RangeCase& c = GetParam();
  const flicw::Flic f = NumberedFlic(10, 41);  // odd sizes on purpose
  ASSERT_EQ(Open(Write("f.flc", f)), 0);
  for (size_t i = 0; i < c.calls.size(); ++i)
    EXPECT_EQ(ReadFrames(c.calls[i].first, c.calls[i].second), c.codes[i]) << "call " << i;
  EXPECT_EQ(Stored(), Expected(f, 0, c.stored));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFramesRanges, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, ReadFramesRangeErrorsWithoutFrames) {
  // The frame count of an earlier file survives DoneFlic, so it is cleared here; with 0 frames no
  // range is valid.
  head = FLIHead{};  // as at load, before any file
  const std::pair<uint16_t, uint16_t> calls[] = {{0, 0}, {1, 0}, {1, 1}, {5, 3}};
  for (auto [from, too] : calls) EXPECT_EQ(ReadFrames(from, too), fe_InvalidInPut) << from;

  // A file without frames opens, but even {1, 0} is refused, as frame 1 does not exist.
  ASSERT_EQ(Open(Write("none.flc", NumberedFlic(0))), 0);
  EXPECT_EQ(ReadFrames(1, 0), fe_InvalidInPut);
  EXPECT_EQ(StartFrame, nullptr);
}

flicw::Flic OneFrame(flicw::Frame fr) {
  flicw::Flic f;
  f.AddFrame(std::move(fr));
  return f;
}

// The bytes go into tail and not into a chunk, so the frame is exactly 16 + body long, without a
// 6-byte chunk head: body 65504 gives 65520.
flicw::Frame BodyFrame(size_t body) {
  flicw::Frame fr;
  fr.tail = NumberedFrame(1, body).chunks[0].payload;
  return fr;
}

// The length field and the bytes written are set apart from each other. For a length below 16 the
// engine reads (length - 16) modulo 65536 bytes: 8 gives 65528, 0 gives 65520, -1 gives 65519, and
// the cases named wraps supply that many.
flicw::Frame LengthFrame(int32_t length, size_t body) {
  flicw::Frame fr = BodyFrame(body);
  fr.length = length;
  return fr;
}

struct FrameCase {
  const char* name;
  std::function<flicw::Flic()> make;
  uint8_t code;
  size_t stored;                         // the file's first frames kept
  std::optional<int32_t> refusedLength;  // fhead after a refused frame
};

// 65520 is the limit twice over: a length of 65521 is refused as invalid, and a wrapped body of
// 65521 bytes finds no heap block. A default numbered frame is 62 bytes, 16 of head, 6 of chunk
// head and 40 of payload, so a cut at 128 + 2 * 62 + 30 falls 14 bytes into the third body and
// keeps two frames.
const FrameCase kFrameCases[] = {
    {"length_65520", [] { return OneFrame(BodyFrame(65504)); }, 0, 1, {}},
    {"length_65521", [] { return OneFrame(BodyFrame(65505)); }, fe_InvalidType, 0, 65521},
    {"length_huge", [] { return OneFrame(LengthFrame(0x7FFFFFFF, 10)); }, fe_InvalidType, 0, 0x7FFFFFFF},
    {"length_16_empty", [] { return OneFrame(BodyFrame(0)); }, 0, 1, {}},
    // Below 16 the length wraps to a large frame that is read as such.
    {"length_8_wraps",
     [] { return OneFrame(LengthFrame(8, 65528)); },
     fe_NotEnoughMemory,
     0,
     {}},  // 65528 bytes: more than one heap block
    {"length_1_wraps", [] { return OneFrame(LengthFrame(1, 65521)); }, fe_NotEnoughMemory, 0, {}},
    {"length_0_wraps", [] { return OneFrame(LengthFrame(0, 65520)); }, 0, 1, {}},
    {"length_minus1_wraps", [] { return OneFrame(LengthFrame(-1, 65519)); }, 0, 1, {}},
    {"length_most_negative", [] { return OneFrame(LengthFrame(INT32_MIN, 65520)); }, 0, 1, {}},
    {"length_0_short_file", [] { return OneFrame(LengthFrame(0, 100)); }, fe_FlicReadError, 0, {}},
    {"prefix_magic_00a1",
     [] {
       flicw::Flic f = NumberedFlic(3);
       f.pieces[1].frame.magic = flicw::kPrefixMagic;
       return f;
     },
     0,
     3,
     {}},
    {"prefix_chunk_at_128",
     [] {
       flicw::Flic f = NumberedFlic(3);
       // The first frame is refused, yet its length, 16 + 46 = 62, must remain in fhead, which
       // shows that the head is decoded before the magic is judged.
       f.pieces[0].frame.magic = flicw::kPrefixChunk;
       return f;
     },
     fe_NotAFlic, 0, 16 + 46},
    {"bad_magic_third",
     [] {
       flicw::Flic f = NumberedFlic(4);
       f.pieces[2].frame.magic = 0xF1FB;
       return f;
     },
     fe_NotAFlic, 2, 16 + 46},
    {"chunk_count_as_given",
     [] {
       flicw::Flic f = NumberedFlic(2);
       // The count does not have to match the content: the frame holds one chunk and still loads.
       f.pieces[1].frame.chunkCount = 9;
       return f;
     },
     0,
     2,
     {}},
    {"truncated_in_body",
     [] { return NumberedFlic(4).TruncateTo(128 + 2 * 62 + 30); },
     fe_FlicReadError,
     2,
     {}},
    {"truncated_in_header",
     [] { return NumberedFlic(4).TruncateTo(128 + 2 * 62 + 10); },
     fe_FlicReadError,
     2,
     {}},
    {"truncated_at_frame_end",
     [] { return NumberedFlic(4).TruncateTo(128 + 3 * 62); },
     fe_FlicReadError,
     3,
     {}},
    {"length_beyond_file",
     [] {
       flicw::Flic f = NumberedFlic(2);
       // The head is whole, but 984 body bytes are asked for and 46 are there.
       f.pieces[1].frame.length = 1000;
       return f;
     },
     fe_FlicReadError,
     1,
     {}},
};

class ReadFramesFrames : public EngineTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ReadFramesFrames, CodeAndStore) {
  const FrameCase& c = GetParam();
  const flicw::Flic f = c.make();
  const size_t before = vpc::MemAvail();
  ASSERT_EQ(Open(Write("f.flc", f)), 0);
  EXPECT_EQ(ReadFrames(1, 0), c.code);
  EXPECT_EQ(Stored(), Expected(f, 0, c.stored));
  if (c.refusedLength) {
    EXPECT_EQ(fhead.length, *c.refusedLength);
  }
  DoneFlic();
  EXPECT_EQ(vpc::MemAvail(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFramesFrames, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, ReadFramesLeavesFrameHeadOfRefusedFrame) {
  flicw::Flic f = NumberedFlic(3);
  f.pieces[1].frame.magic = 0x1234;
  f.pieces[1].frame.chunkCount = 77;
  ASSERT_EQ(Open(Write("f.flc", f)), 0);
  EXPECT_EQ(ReadFrames(1, 0), fe_NotAFlic);
  EXPECT_EQ(fhead.magic, 0x1234);
  EXPECT_EQ(fhead.chunks, 77);
  // Loading goes on after the refused header, never back to a boundary.
  EXPECT_EQ(ReadFrames(3, 3), fe_NotAFlic);
  // The second call took its head from offset 128 + 62 + 16 = 206, inside the second frame's body,
  // so the intact third frame was not reached.
  EXPECT_EQ(Stored(), Expected(f, 0, 1));
}

// Memory running out while loading: the code, what stays stored, and not a
// byte lost once DoneFlic has run.
struct MemCase {
  const char* name;
  std::vector<size_t> sizes;  // payload bytes of each frame
  size_t freeAfterBuffer;     // free memory once the scratch buffer is held
  size_t stored;
};

// 1000 free bytes do not take a 100-byte payload because the record kept with a frame is large
// itself. In the last case two small frames fit into 10000, the 20000-byte one does not, and
// loading stops there, so the small fourth frame is not stored.
const MemCase kMemCases[] = {
    {"no_room_for_record", {100, 100}, 1000, 0},
    {"no_room_for_data", {5000, 100}, 3000, 0},
    {"earlier_frames_kept", {100, 100, 20000, 100}, 10000, 2},
};

class ReadFramesMemory : public EngineTest, public ::testing::WithParamInterface<MemCase> {};

TEST_P(ReadFramesMemory, NotEnoughMemoryLeaksNothing) {
  const MemCase& c = GetParam();
  flicw::Flic f;
  for (size_t i = 0; i < c.sizes.size(); ++i) f.AddFrame(NumberedFrame(int(i), c.sizes[i]));
  const std::string path = Write("f.flc", f);
  // InitFlic takes its buffer out of this first, leaving freeAfterBuffer for the frames; the
  // ASSERT after Open confirms it.
  vpc::SetMemoryFree(BufSize + c.freeAfterBuffer);
  ASSERT_EQ(Open(path), 0);
  ASSERT_EQ(vpc::MemAvail(), c.freeAfterBuffer);

  EXPECT_EQ(ReadFrames(1, 0), fe_NotEnoughMemory);
  EXPECT_EQ(Stored(), Expected(f, 0, c.stored));
  // With nothing stored, the failed load must have given back whatever it took by itself, before
  // DoneFlic gets a chance to.
  if (c.stored == 0) {
    EXPECT_EQ(vpc::MemAvail(), c.freeAfterBuffer);
  }
  DoneFlic();
  EXPECT_EQ(vpc::MemAvail(), BufSize + c.freeAfterBuffer);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFramesMemory, ::testing::ValuesIn(kMemCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ GetBlock

struct BlockCase {
  int frame;  // 0: 100 bytes of data, 1: none
  int32_t offset;
  uint16_t size;
  bool ok;
};

TEST_F(EngineTest, GetBlockStaysInsideTheFrame) {
  flicw::Flic f;
  f.AddFrame(BodyFrame(100)).AddFrame(BodyFrame(0));
  ASSERT_EQ(Open(Write("f.flc", f)), 0);
  ASSERT_EQ(ReadFrames(1, 0), 0);
  const Bytes body = f.pieces[0].frame.Body();

  // A block is allowed when offset + size is at most the body length: 40 + 60 = 100 passes, 40 +
  // 61 does not, and 0 bytes at offset 100 do.
  const BlockCase cases[] = {
      {0, 0, 100, true},    {0, 40, 60, true},  {0, 99, 1, true},   {0, 100, 0, true},
      {0, 0, 0, true},      {0, 40, 61, false}, {0, 100, 1, false}, {0, 0, 101, false},
      {0, 0, 65535, false}, {1, 0, 0, true},    {1, 0, 1, false},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "frame " << c.frame << " offset " << c.offset << " size " << c.size);
    // The cursor is placed by hand for each case, so none depends on how the one before left it.
    CurrentFrame = c.frame == 0 ? StartFrame : StartFrame->Next;
    Offset = c.offset;
    // One guard byte follows the request, and it also gives size 0 a valid buffer.
    std::vector<uint8_t> buf(c.size + 1, 0xEE);
    EXPECT_EQ(GetBlock(buf.data(), c.size), c.ok);
    if (c.ok) {
      EXPECT_EQ(Offset, c.offset + c.size);
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.size, body.begin() + c.offset));
    } else {
      // A refused request must not hand out even the bytes that exist, so the first byte and the
      // cursor are unchanged.
      EXPECT_EQ(Offset, c.offset);
      EXPECT_EQ(buf[0], 0xEE);
    }
    EXPECT_EQ(buf[c.size], 0xEE);  // nothing past the request
  }
}

TEST_F(EngineTest, GetBlockTakesChunksInOrder) {
  flicw::Flic f = NumberedFlic(1, 0);
  f.pieces[0].frame.chunks = {flicw::MakeChunk(15, {1, 2, 3}), flicw::MakeChunk(7, {9})};
  ASSERT_EQ(Open(Write("f.flc", f)), 0);
  ASSERT_EQ(ReadFrames(1, 0), 0);
  CurrentFrame = StartFrame;
  Offset = 0;
  uint8_t raw[ChunkHeadSize];
  ChunkHead ch;
  ASSERT_TRUE(GetBlock(raw, ChunkHeadSize));
  DecodeChunkHead(raw, ch);
  EXPECT_EQ(ch.length, 9);
  EXPECT_EQ(ch.tp, 15);
  uint8_t pay[3];
  ASSERT_TRUE(GetBlock(pay, 3));
  ASSERT_TRUE(GetBlock(raw, ChunkHeadSize));
  DecodeChunkHead(raw, ch);
  EXPECT_EQ(ch.tp, 7);
  ASSERT_TRUE(GetBlock(pay, 1));
  EXPECT_EQ(pay[0], 9);
  // 6 + 3 + 6 + 1 = 16 bytes are used up, the whole body, so one more must fail.
  EXPECT_FALSE(GetBlock(pay, 1));
}

// ------------------------------------------------------------------ DoneFlic

struct DoneCase {
  const char* name;
  size_t freeBytes;  // 0: memory left as it is
  std::function<void(EngineTest&)> before;
};

// Looks for signs of the timer being reprogrammed: the timer chip's ports 0x40 and 0x43, the
// interrupt controller's port 0x20, or a new vector 8, the timer interrupt.
bool TouchesTimer(const std::vector<vpc::Event>& log) {
  for (const vpc::Event& e : log) {
    if ((e.kind == vpc::Ev::Out8 || e.kind == vpc::Ev::Out16) && (e.a == 0x40 || e.a == 0x43 || e.a == 0x20))
      return true;
    if (e.kind == vpc::Ev::SetVec && e.a == 8) return true;
  }
  return false;
}

uint8_t OpenBytes(EngineTest& t, const Bytes& bytes) {
  EXPECT_TRUE(flicw::WriteBytes(t.Path("a.flc"), bytes));
  return InitFlic(PStr(t.Path("a.flc")).data());
}

const DoneCase kDoneCases[] = {
    {"never_opened", 0, [](EngineTest&) {}},
    {"after_full_load", 0,
     [](EngineTest& t) {
       EXPECT_EQ(OpenBytes(t, NumberedFlic(6, 900).Encode()), 0);
       EXPECT_EQ(ReadFrames(1, 0), 0);
     }},
    {"after_init_read_error", 0,
     [](EngineTest& t) {
       EXPECT_EQ(OpenBytes(t, NumberedFlic(0).TruncateTo(127).Encode()), fe_FlicReadError);
     }},
    {"after_init_not_a_flic", 0,
     [](EngineTest& t) { EXPECT_EQ(OpenBytes(t, WithMagic(0x4D5A, 1)), fe_NotAFlic); }},
    {"after_init_no_memory", 63999,
     [](EngineTest& t) { EXPECT_EQ(OpenBytes(t, NumberedFlic(1).Encode()), fe_NotEnoughMemory); }},
    {"after_init_missing", 0,
     [](EngineTest& t) { EXPECT_EQ(InitFlic(PStr(t.Path("none")).data()), fe_FileNotFound); }},
    {"after_failed_load", 0,
     [](EngineTest& t) {
       // Frames are 16 + 6 + 700 = 722 bytes, so two end at 1572 and the cut at 2000 falls in the
       // third: DoneFlic meets a partly filled store.
       EXPECT_EQ(OpenBytes(t, NumberedFlic(5, 700).TruncateTo(2000).Encode()), 0);
       EXPECT_EQ(ReadFrames(1, 0), fe_FlicReadError);
     }},
};

class DoneFlicCases : public EngineTest, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(DoneFlicCases, ReleasesEverythingOnce) {
  const DoneCase& c = GetParam();
  if (c.freeBytes) vpc::SetMemoryFree(c.freeBytes);
  const size_t start = vpc::MemAvail();
  vpc::LogEnable(true);
  c.before(*this);
  const int fd = flicfile.fd;

  DoneFlic();
  EXPECT_EQ(vpc::MemAvail(), start);
  EXPECT_FALSE(flicopen);
  EXPECT_FALSE(FdOpen(fd));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(StartFrame, nullptr);
  EXPECT_EQ(CurrentFrame, nullptr);

  DoneFlic();  // nothing left to release
  EXPECT_EQ(vpc::MemAvail(), start);
  EXPECT_TRUE(TimerRestored);
  // No playback took place, so DoneFlic has no timer to put back; the log spans the state set-up
  // and both calls.
  EXPECT_FALSE(TouchesTimer(vpc::LogTake()));
  vpc::LogEnable(false);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoneFlicCases, ::testing::ValuesIn(kDoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, HeapBackToStartAfterEveryClose) {
  const size_t start = vpc::MemAvail();
  const std::string good = Write("g.flc", NumberedFlic(8, 5000));
  // Frames of 5022 bytes: three end at 15194 and the fourth would need 20216, so the load fails
  // with three stored.
  const std::string bad = Write("b.flc", NumberedFlic(8, 5000).TruncateTo(20000));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Open(good), 0);
    EXPECT_EQ(ReadFrames(1, 3), 0);
    EXPECT_EQ(ReadFrames(4, 0), 0);
    DoneFlic();
    EXPECT_EQ(vpc::MemAvail(), start) << "round " << round;
    EXPECT_EQ(Open(bad), 0);
    EXPECT_EQ(ReadFrames(1, 0), fe_FlicReadError);
    DoneFlic();
    EXPECT_EQ(vpc::MemAvail(), start) << "round " << round;
  }
}

// ---------------------------------------------------------- messages, records

TEST(FlicErrorStrTest, MessagesAsLengthPrefixedStrings) {
  // Codes outside 1 to 8 give an empty string, the ends of the byte range included.
  const std::pair<uint8_t, const char*> cases[] = {
      {0, ""},
      {1, "Not a flicfile"},
      {2, "Error reading flicfile"},
      {3, "Wrong resolution"},
      {4, "Invalid flicfile"},
      {5, "Flicfile not found"},
      {6, "Not enough memory"},
      {7, "Bad input"},
      {8, "Fatal error"},
      {9, ""},
      {128, ""},
      {255, ""},
  };
  for (auto [code, text] : cases) {
    uint8_t out[256];
    std::memset(out, 0xCC, sizeof out);
    FlicErrorStr(code, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), text) << int(code);
    EXPECT_EQ(out[1 + out[0]], 0xCC) << int(code);  // nothing written past it
  }
}

TEST(RecordsTest, HeaderFieldsAtTheirOffsets) {
  // The fields get differing byte patterns, so a swapped field, a wrong offset or reversed bytes
  // would show.
  flicw::Header h;
  h.flength = 0x11223344;
  h.magic = 0xAF11;
  h.frames = 0xABCD;
  h.width = 0x0140;
  h.height = 0x0190;
  h.depth = 0x0708;
  h.flags = 0x090A;
  h.speed = -70;
  h.reserved1 = 0x0B0C;
  h.created = 0x01020304;
  h.creator = -2;
  h.updated = 0x05060708;
  h.updater = 0x7FFFFFFF;
  h.aspectx = 0x0D0E;
  h.aspecty = 0x0F10;
  h.oframe1 = 0x55667788;
  h.oframe2 = INT32_MIN;
  Bytes raw = h.Encode(0, 0, 0, 0);
  // The reserved areas are marked at both ends, 42 to 79 and 88 to 127, which pins their lengths
  // to 38 and 40 bytes and their places around the oframe fields.
  raw[42] = 0x42;
  raw[79] = 0x79;
  raw[88] = 0x88;
  raw[127] = 0x7F;
  FLIHead d;
  DecodeFLIHead(raw.data(), d);
  EXPECT_EQ(d.flength, 0x11223344);
  EXPECT_EQ(d.magic, 0xAF11);
  EXPECT_EQ(d.frames, 0xABCD);
  EXPECT_EQ(d.width, 0x0140);
  EXPECT_EQ(d.height, 0x0190);
  EXPECT_EQ(d.depth, 0x0708);
  EXPECT_EQ(d.flags, 0x090A);
  EXPECT_EQ(d.speed, -70);
  EXPECT_EQ(d.reserved1, 0x0B0C);
  EXPECT_EQ(d.created, 0x01020304);
  EXPECT_EQ(d.creator, -2);
  EXPECT_EQ(d.updated, 0x05060708);
  EXPECT_EQ(d.updater, 0x7FFFFFFF);
  EXPECT_EQ(d.aspectx, 0x0D0E);
  EXPECT_EQ(d.aspecty, 0x0F10);
  EXPECT_EQ(d.reserved2[0], 0x42);
  EXPECT_EQ(d.reserved2[37], 0x79);
  EXPECT_EQ(d.oframe1, 0x55667788);
  EXPECT_EQ(d.oframe2, INT32_MIN);
  EXPECT_EQ(d.reserved3[0], 0x88);
  EXPECT_EQ(d.reserved3[39], 0x7F);
}

TEST(RecordsTest, FrameAndChunkHeads) {
  flicw::Frame fr;
  fr.length = -16;
  fr.magic = 0x00A1;
  fr.chunkCount = 0x1234;
  for (int k = 0; k < 8; ++k) fr.expand[k] = uint8_t(0xE0 + k);
  const Bytes fb = fr.Encode();
  FrameHead f;
  DecodeFrameHead(fb.data(), f);
  EXPECT_EQ(f.length, -16);
  EXPECT_EQ(f.magic, 0x00A1);
  EXPECT_EQ(f.chunks, 0x1234);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f.expand[k], 0xE0 + k);

  flicw::Chunk c = flicw::MakeChunk(0xF1FA, {});
  // The given length is written in place of the true one; with the top bit set it must come back
  // as a negative int32_t.
  c.length = 0x80000001;
  const Bytes cb = c.Encode();
  ChunkHead ch;
  DecodeChunkHead(cb.data(), ch);
  EXPECT_EQ(ch.length, int32_t(0x80000001));
  EXPECT_EQ(ch.tp, 0xF1FA);
}

}  // namespace
}  // namespace enginetest
