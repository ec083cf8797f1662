// Brenmoor: the FLIC engine.  One engine state per loaded copy; a host calls
// InitFlic, ReadFrames, Zindelo, then DoneFlic.
//
// Built in two variants from this one source: the library's, and with
// BRENMOOR_EARLY the earlier form linked into the test program (ReadFrames
// without arguments, frame limit BufSize, no NumberOfFrames/FlicErrorStr).
#pragma once

#include <cstdint>

#include "display/TwkUnit.h"
#include "engine/flicfile.h"
#include "display/results.h"
#include "platform/rtl/system.h"

namespace Brenmoor {

// ---- on-disk records, decoded little-endian from the file's bytes
struct FLIHead {
  int32_t flength;
  uint16_t magic;
  uint16_t frames;
  uint16_t width;
  uint16_t height;
  uint16_t depth;
  uint16_t flags;
  int32_t speed;
  uint16_t reserved1;
  int32_t created;
  int32_t creator;
  int32_t updated;
  int32_t updater;
  uint16_t aspectx;
  uint16_t aspecty;
  uint8_t reserved2[38];
  int32_t oframe1;
  int32_t oframe2;
  uint8_t reserved3[40];
};
struct FrameHead {
  int32_t length;
  uint16_t magic;
  uint16_t chunks;
  uint8_t expand[8];
};
struct ChunkHead {
  int32_t length;
  uint16_t tp;
};
// The magics, the heads' sizes, the chunk types and the speed rule:
// engine/flicfile.h.
void DecodeFLIHead(const uint8_t raw[kFliHeadSize], FLIHead& out);
void DecodeFrameHead(const uint8_t raw[FrameHeadSize], FrameHead& out);
void DecodeChunkHead(const uint8_t raw[ChunkHeadSize], ChunkHead& out);

// ---- sizes (the longest frame, MaxSize: engine/flicfile.h)
constexpr uint32_t BufSize = 64000;
using BufArray = uint8_t[BufSize];
// Bytes after the scratch buffer that the decoders' 16-byte loads may read
// past a payload (never kept).  Outside the heap's count: the free memory
// is what it would be without them.
constexpr uint32_t kBufSlack = 256;

// ---- result codes: display/results.h

// ---- frame store
struct FramesRec;
using FramesList = FramesRec*;
struct FramesRec {
  uint8_t* FrameData;
  uint16_t FrameSize;
  uint16_t Chunks;
  FramesList Next;
};

// ---- engine state
extern rtl::ExitProcPtr Chain;
extern bool TimerRestored;
extern FramesList StartFrame;
extern FramesList CurrentFrame;
extern int32_t Offset;
extern rtl::File flicfile;
extern bool flicopen;  // flicfile is open
extern FLIHead head;
extern int32_t filespeed;  // head.speed as the file gave it; Zindelo converts from it
extern FrameHead fhead;
extern uint8_t* data;  // the 64000-byte scratch buffer (+ kBufSlack)
extern uint8_t curpal[256][3];
// A host's choice, read when Zindelo starts: one wait and one presentation
// per frame, after all its chunks, instead of per chunk.  Off by default.
extern bool frametiming;

// ---- operations
// fn: length-prefixed string (length byte, then up to 255 characters).
uint8_t InitFlic(const uint8_t* fn);
bool ReadBlock(void* Data, uint16_t Size);
#ifdef BRENMOOR_EARLY
uint8_t ReadFrames();
#else
uint8_t ReadFrames(uint16_t From, uint16_t Too);
uint16_t NumberOfFrames();
// Writes the message as a length-prefixed string into result[0..255].
void FlicErrorStr(uint8_t ErrorNr, uint8_t result[256]);
#endif
bool GetBlock(void* Data, uint16_t Size);
uint8_t Zindelo(uint16_t Speed);
void DoneFlic();

// ---- the frame decoder, which playback, tests and benchmarks all call
using TwkUnit::Target;
// One chunk, its payload at the frame cursor, through the dispatch into
// `to`; with `paced`, then waited for and presented.  0 or fe_InvalidType.
uint8_t PlayChunk(ChunkHead CHead, const Target& to, bool paced);
// Every chunk of `frame` from its first byte: each header taken with
// GetBlock (fe_GeneralError when the frame ends first), then PlayChunk.
uint8_t PlayFrame(FramesList frame, const Target& to, bool paced);

// The unit's start-up hook: puts ExitProcedure into the exit chain.
void StartUp();
void ExitProcedure();

// ---- chunk decoders: the dispatch's names.  Each takes its payload out of
// the frame and hands it, with the target, to the decoder proper
// (engine/decoders.h).
void ReadColorMap(uint16_t length, uint8_t range);
void SetBlack(const Target& to);
void CopyUncompressed(const Target& to);
void ReadMiniOrInfo(uint16_t length);
void ReadLineCompressed(uint16_t length, const Target& to);
void ReadRunLength(uint16_t length, const Target& to);
void ReadDeltaCompressed(uint16_t length, const Target& to);

}  // namespace Brenmoor
