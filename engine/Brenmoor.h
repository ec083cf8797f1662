// Brenmoor: the FLIC engine.  One engine state per loaded copy; a host calls
// InitFlic, ReadFrames, Zindelo, then DoneFlic.
//
// Built in two variants from this one source: the library's, and with
// BRENMOOR_EARLY the earlier form linked into the test program (ReadFrames
// without arguments, frame limit BufSize, no NumberOfFrames/FlicErrorStr).
#pragma once

#include <cstdint>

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
constexpr uint32_t FLIHeadSize = 128, FrameHeadSize = 16, ChunkHeadSize = 6;
void DecodeFLIHead(const uint8_t raw[FLIHeadSize], FLIHead& out);
void DecodeFrameHead(const uint8_t raw[FrameHeadSize], FrameHead& out);
void DecodeChunkHead(const uint8_t raw[ChunkHeadSize], ChunkHead& out);

constexpr uint16_t FLI_MAGIC = 0xAF11, FLC_MAGIC = 0xAF12;
constexpr uint16_t FRAME_MAGIC = 0xF1FA, PREFIX_MAGIC = 0x00A1;

// ---- chunk types
constexpr uint16_t FLI_256 = 4;
constexpr uint16_t FLI_DELTA = 7;
constexpr uint16_t FLI_Color = 11;
constexpr uint16_t FLI_LC = 12;
constexpr uint16_t FLI_BLACK = 13;
constexpr uint16_t FLI_BRUN = 15;
constexpr uint16_t FLI_COPY = 16;
constexpr uint16_t FLI_MINI = 18;

// ---- sizes
constexpr uint32_t BufSize = 64000;
constexpr uint32_t MaxSize = 65520;
using BufArray = uint8_t[BufSize];

// ---- result codes
constexpr uint8_t fe_NotAFlic = 1;
constexpr uint8_t fe_FlicReadError = 2;
constexpr uint8_t fe_WrongResolution = 3;
constexpr uint8_t fe_InvalidType = 4;
constexpr uint8_t fe_FileNotFound = 5;
constexpr uint8_t fe_NotEnoughMemory = 6;
constexpr uint8_t fe_InvalidInPut = 7;
constexpr uint8_t fe_GeneralError = 8;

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
extern bool flicopen;     // flicfile is open
extern FLIHead head;
extern int32_t filespeed; // head.speed as the file gave it; Zindelo converts from it
extern FrameHead fhead;
extern uint8_t* data;     // the 64000-byte scratch buffer
extern uint8_t* dataseg;  // on flat memory the same address as data
extern uint8_t curpal[256][3];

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
uint8_t PlayChunk(ChunkHead CHead);
// PlayChunk's dispatch alone, without its wait and presentation.
uint8_t DecodeChunk(ChunkHead CHead);
void DoneFlic();

// The unit's start-up hook: puts ExitProcedure into the exit chain.
void StartUp();
void ExitProcedure();

// ---- chunk decoders
void ReadColorMap(uint16_t length, uint8_t range);
void SetBlack();
void CopyUncompressed();
void ReadMiniOrInfo(uint16_t length);
void ReadLineCompressed(uint16_t length);
void ReadRunLength(uint16_t length);
void ReadDeltaCompressed(uint16_t length);

}  // namespace Brenmoor
