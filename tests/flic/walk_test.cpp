// The walk every host plays a file by, over files our writer makes with
// the cases other tools leave: what it finds, where it ends and why, and
// what the system itself would say.
#include "flic/walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/flicwriter/flicwriter.h"

namespace {

using flicw::Bytes;

flicw::Chunk Chunk(uint16_t type, size_t n) { return flicw::MakeChunk(type, Bytes(n, 7)); }

flicw::Frame Frame(uint16_t magic = flicw::kFrameMagic) {
  flicw::Frame f = flicw::MakeFrame({Chunk(Brenmoor::FLI_BLACK, 0)});
  f.magic = magic;
  return f;
}

// A chunk that is no frame: length, magic, body.
Bytes Raw(uint16_t magic, size_t body) {
  Bytes b;
  flicw::Put32(b, uint32_t(6 + body));
  flicw::Put16(b, magic);
  b.insert(b.end(), body, 0);
  return b;
}

struct Case {
  const char* name;
  flicw::Flic flic;
  size_t frames;  // whole frames the walk finds
  flic::End end;
  bool prefix;
  uint8_t systemCode;
  const char* systemWhy;  // a part of the system's reason ("" when it plays)
  const char* endLine;    // a part of the line that says where it ends
};

std::vector<Case> Cases() {
  std::vector<Case> cs;
  auto flc = [](uint16_t w = 320, uint16_t h = 200) {
    flicw::Flic f;
    f.head.width = w;
    f.head.height = h;
    return f;
  };
  {
    flicw::Flic f = flc();
    f.AddFrame(Frame()).AddFrame(Frame());
    cs.push_back({"plain", f, 2, flic::End::Whole, false, 0, "", ""});
  }
  {
    // A prefix chunk at 128: frame 1 where the header's offset says.
    flicw::Flic f = flc();
    f.AddRaw(Raw(Brenmoor::kPrefixChunk, 40)).AddFrame(Frame()).AddFrame(Frame());
    cs.push_back({"prefix", f, 2, flic::End::Whole, true, 1, "prefix chunk (F100h)", ""});
  }
  {
    // The same with no frame-1 offset: stepped over by its length.
    flicw::Flic f = flc();
    f.head.oframe1 = 0;
    f.AddRaw(Raw(Brenmoor::kPrefixChunk, 40)).AddFrame(Frame());
    cs.push_back({"prefix_no_offset", f, 1, flic::End::Whole, true, 1, "prefix chunk", ""});
  }
  {
    flicw::Flic f = flc();
    f.AddFrame(Frame()).AddFrame(Frame(Brenmoor::kOtherFrameMagic)).AddFrame(Frame());
    cs.push_back({"f5fa", f, 3, flic::End::Whole, false, 1, "magic F5FAh", ""});
  }
  {
    // A chunk of a tool's own between frames.
    flicw::Flic f = flc();
    f.head.frames = 2;
    f.AddFrame(Frame()).AddRaw(Raw(0x1234, 10)).AddFrame(Frame());
    cs.push_back({"between", f, 2, flic::End::Whole, false, 1, "magic 1234h", ""});
  }
  {
    flicw::Flic f = flc();
    f.AddFrame(Frame()).AddFrame(flicw::MakeFrame({Chunk(Brenmoor::FLI_COPY, 64000)}));
    f.TruncateTo(f.FrameOffset(1) + 100);
    cs.push_back({"cut", f, 1, flic::End::Cut, false, 2, "ends inside frame 2", "ends inside frame 2"});
  }
  {
    flicw::Flic f = flc();
    f.head.frames = 5;
    f.AddFrame(Frame()).AddFrame(Frame());
    cs.push_back(
        {"short_count", f, 2, flic::End::Short, false, 2, "ends inside frame 3", "2 whole frames of 5"});
  }
  {
    // A count of 0: every frame there is.
    flicw::Flic f = flc();
    f.head.frames = 0;
    f.AddFrame(Frame()).AddFrame(Frame()).AddFrame(Frame());
    cs.push_back({"count_0", f, 3, flic::End::Whole, false, 0, "", ""});
  }
  {
    // A chunk that says it is 2 bytes long: nothing after it can be found.
    flicw::Flic f = flc();
    f.head.frames = 3;
    Bytes bad;
    flicw::Put32(bad, 2);
    flicw::Put16(bad, 0x4444);
    f.AddFrame(Frame()).AddRaw(bad).AddFrame(Frame());
    cs.push_back({"bad_length", f, 1, flic::End::Bad, false, 1, "magic 4444h", "a chunk of length under 6"});
  }
  {
    flicw::Flic f = flc(640, 480);
    f.AddFrame(Frame());
    cs.push_back(
        {"size_640x480", f, 1, flic::End::Whole, false, 3, "640x480 is not a size the system plays", ""});
  }
  {
    // Its height the system's, its width not: the system would show it
    // wrong, so it is not one it plays either.
    flicw::Flic f = flc(400, 200);
    f.AddFrame(Frame());
    cs.push_back({"size_400x200", f, 1, flic::End::Whole, false, 0, "400x200 is not a size", ""});
  }
  {
    flicw::Flic f = flc();
    f.AddFrame(flicw::MakeFrame({Chunk(3, 4)}));
    cs.push_back({"unknown_type", f, 1, flic::End::Whole, false, 4, "type 3", ""});
  }
  {
    flicw::Flic f = flc();
    f.AddFrame(flicw::MakeFrame({flicw::MakeChunk(Brenmoor::FLI_COPY, Bytes(70000, 1))}));
    cs.push_back({"long_frame", f, 1, flic::End::Whole, false, 4, "more than the 65520", ""});
  }
  // The system's order: every frame loads before the picture's height is
  // looked at, and that before the first chunk plays.
  {
    flicw::Flic f = flc();
    f.AddFrame(flicw::MakeFrame({Chunk(3, 4)}))
        .AddFrame(flicw::MakeFrame({Chunk(Brenmoor::FLI_COPY, 64000)}));
    f.TruncateTo(f.FrameOffset(1) + 100);
    cs.push_back({"load_before_chunks", f, 1, flic::End::Cut, false, 2, "ends inside frame 2", "frame 2"});
  }
  {
    flicw::Flic f = flc(320, 240);
    f.AddFrame(flicw::MakeFrame({Chunk(3, 4)}));
    cs.push_back({"height_before_chunks", f, 1, flic::End::Whole, false, 3, "320x240 is not a size", ""});
  }
  {
    // The last frame loaded says whether unknown types are passed over.
    flicw::Flic f = flc();
    f.AddFrame(flicw::MakeFrame({Chunk(3, 4)})).AddFrame(Frame(Brenmoor::kPrefixMagic));
    // (Other players take no frame of that magic: the walk steps over it.)
    cs.push_back({"prefix_magic_last", f, 1, flic::End::Short, false, 0, "", "1 whole frame of 2"});
  }
  {
    flicw::Flic f = flc();
    flicw::Frame first = flicw::MakeFrame({Chunk(3, 4)});
    first.magic = Brenmoor::kPrefixMagic;
    f.AddFrame(first).AddFrame(Frame());
    cs.push_back({"prefix_magic_first", f, 1, flic::End::Short, false, 4, "type 3", "1 whole frame of 2"});
  }
  return cs;
}

TEST(Walk, FramesEndsAndTheSystemsVerdict) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.flic.Encode();
    flic::MemorySource src(bytes.data(), bytes.size());
    ASSERT_GE(bytes.size(), Brenmoor::kFliHeadSize);
    const flic::Header h = flic::DecodeHeader(bytes.data());
    const flic::Walk w = flic::WalkFrames(src, h);
    EXPECT_EQ(w.frames.size(), c.frames);
    EXPECT_EQ(int(w.end), int(c.end));
    EXPECT_EQ(w.prefix, c.prefix);
    // Every frame found is a frame where the walk says.
    for (const flic::Frame& f : w.frames) {
      ASSERT_LE(f.at + f.length, bytes.size());
      const uint16_t magic = uint16_t(bytes[f.at + 4] | bytes[f.at + 5] << 8);
      EXPECT_TRUE(magic == Brenmoor::kFrameMagic || magic == Brenmoor::kOtherFrameMagic) << f.at;
    }
    const std::string line = flic::EndLine(w, h);
    if (*c.endLine) {
      EXPECT_NE(line.find(c.endLine), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, "");
    }
    const flic::Verdict v = flic::SystemVerdict(src, h);
    EXPECT_EQ(v.code, c.systemCode) << v.why;
    if (*c.systemWhy) {
      EXPECT_NE(v.why.find(c.systemWhy), std::string::npos) << v.why;
    } else {
      EXPECT_EQ(v.why, "");
    }
  }
}

// The chunks of a frame: a chunk past its frame is cut there and is the
// last; a chunk head that says under 6 bytes ends the frame.
TEST(Walk, ChunksOfAFrame) {
  Bytes data = flicw::MakeChunk(Brenmoor::FLI_BLACK, {}).Encode();
  const Bytes copy = flicw::MakeChunk(Brenmoor::FLI_COPY, Bytes(10, 3)).Encode();
  data.insert(data.end(), copy.begin(), copy.end());
  {
    rtl::Reader in(data.data(), data.size());
    flic::Chunk c;
    ASSERT_TRUE(flic::NextChunk(in, data.data(), c));
    EXPECT_EQ(c.type, Brenmoor::FLI_BLACK);
    EXPECT_EQ(c.payload.Left(), 0u);
    ASSERT_TRUE(flic::NextChunk(in, data.data(), c));
    EXPECT_EQ(c.type, Brenmoor::FLI_COPY);
    EXPECT_EQ(c.at, 6u);
    EXPECT_EQ(c.payload.Left(), 10u);
    EXPECT_FALSE(c.cut);
    EXPECT_FALSE(flic::NextChunk(in, data.data(), c));
  }
  {
    // The frame ends 4 bytes into the copy's payload.
    rtl::Reader in(data.data(), 6 + 6 + 4);
    flic::Chunk c;
    ASSERT_TRUE(flic::NextChunk(in, data.data(), c));
    ASSERT_TRUE(flic::NextChunk(in, data.data(), c));
    EXPECT_TRUE(c.cut);
    EXPECT_EQ(c.payload.Left(), 4u);
    EXPECT_FALSE(flic::NextChunk(in, data.data(), c));
  }
  {
    Bytes tiny;
    flicw::Put32(tiny, 5);
    flicw::Put16(tiny, Brenmoor::FLI_BLACK);
    rtl::Reader in(tiny.data(), tiny.size());
    flic::Chunk c;
    EXPECT_FALSE(flic::NextChunk(in, tiny.data(), c));
  }
}

TEST(Walk, PixelShape) {
  struct Shape {
    uint16_t magic, w, h, ax, ay;
    uint32_t x, y;
    const char* words;
  };
  for (const Shape& s : std::vector<Shape>{
           {Brenmoor::kFliMagic, 320, 200, 0, 0, 5, 6, "in the 4:3 box"},
           {Brenmoor::kFlcMagic, 320, 200, 6, 5, 5, 6, "in the 4:3 box"},
           {Brenmoor::kFlcMagic, 320, 400, 1, 1, 5, 3, "in the 4:3 box"},
           {Brenmoor::kFlcMagic, 640, 480, 0, 0, 1, 1, "with square pixels"},
           {Brenmoor::kFlcMagic, 320, 240, 1, 1, 1, 1, "with square pixels"},
           {Brenmoor::kFlcMagic, 400, 280, 6, 5, 5, 6, "with pixels 5:6"},
           {Brenmoor::kFlcMagic, 100, 100, 4, 2, 1, 2, "with pixels 1:2"},
           // An FLI has no aspect fields: whatever stands there counts for nothing.
           {Brenmoor::kFliMagic, 100, 100, 6, 5, 1, 1, "with square pixels"},
       }) {
    flic::Header h;
    h.magic = s.magic;
    h.width = s.w;
    h.height = s.h;
    h.aspectx = s.ax;
    h.aspecty = s.ay;
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    EXPECT_EQ(flic::PixelShape(h).x, s.x);
    EXPECT_EQ(flic::PixelShape(h).y, s.y);
    EXPECT_EQ(flic::ShapeWords(h).rfind(s.words, 0), 0u) << flic::ShapeWords(h);
  }
}

// A file shorter than its header, and one that is no FLIC.
TEST(Walk, HeaderlessAndForeignFiles) {
  Bytes few(100, 0);
  flic::MemorySource src(few.data(), few.size());
  EXPECT_EQ(flic::SystemVerdict(src, flic::Header{}).code, 2);
  Bytes text(200, 'x');
  flic::MemorySource t(text.data(), text.size());
  const flic::Header h = flic::DecodeHeader(text.data());
  EXPECT_EQ(flic::SystemVerdict(t, h).code, 1);
}

}  // namespace
