// Where the picture bytes of a video frame lie, by essence kind: the edit
// unit look-up and the per-kind layouts. Pure planning over the open file
// (key and length reads only); the plug-in reads the planned bytes.
#pragma once

#include <cstdint>

#include "mxfparse.h"

// One run of picture bytes in the file (positions without the run-in).
struct MxfVideoPart {
  int64_t at = -1;
  uint32_t size = 0;
};

// How frame n is put together in the caller's buffer: `lead` bytes first
// (the stream's AVC-Intra header when the options carry one and the kind
// asks for it, bytes of the file from `leadAt`, else zeros), then the parts
// in order, the first part twice when `repeatFirst` (a frame of one field).
struct MxfVideoPlan {
  MxfVideoPart part[2];
  int parts = 0;
  uint32_t lead = 0;
  int64_t leadAt = -1;
  bool leadIsAvcHeader = false;
  bool repeatFirst = false;
  bool fieldPair = false;       // two fields: the first part's size is the first field's length
  int64_t typeUnit = -1;        // edit unit whose index entry gives the frame type; -1: none
  bool refusesLongQuietly = false;  // too long for the buffer: logged as a frame length, result 0
  // The frame location answer (file position without the run-in, bytes).
  int64_t refAt = -1;
  uint32_t refSize = 0;
  bool refIndexFlags = false;   // the answer carries the frame type of `typeUnit`
  bool sideFile = false;        // the parts lie in the separate picture essence file

  uint64_t Total() const
  {
    uint64_t t = lead;
    for (int i = 0; i < parts; ++i) t += part[i].size;
    if (repeatFirst && parts > 0) t += part[0].size;
    return t;
  }
};

struct MxfVideoOptions {
  bool standardDefinition = false;  // fewer than 609 lines
  const uint8_t* avcIntraHeader = nullptr;  // 512 bytes made at open, when present
};

constexpr uint32_t kMxfAvcIntraHeaderBytes = 512;

// File position of edit unit u's element (the key of a frame-wrapped
// element, the first byte of the frame in clip-wrapped essence) and its
// size, after the edit-unit shift; -1 when the index has no entry for it.
// The one-shot skip flag suppresses the shift for one look-up.
int64_t MxfLookupEditUnit(MxfParseState& s, int64_t u, uint32_t* size);
// The same with the frame-type bits of u's index entry merged into *flags
// (see MxfFrameTypeBits; the run of reads began at m_videoRunStart). The
// sub-item is that of the index: 0 names the picture element here.
int64_t MxfLookupEditUnit(MxfParseState& s, int64_t u, int subItem, uint32_t* flags);
// Forgets what the frame readers learned of the previous file (first-read
// values, package cache, unit padding, edit-unit shift).
void MxfResetVideoReaders(MxfParseState& s);
// The picture value of edit unit u: position and length; false when the
// look-up fails or the value does not lie wholly inside the file.
bool MxfEditUnitValue(MxfParseState& s, int64_t u, int64_t* value, uint32_t* size);
// The frame-type bits of edit unit u's index entry merged into `word`: intra
// 0x10000000, forward 0x80000000, bidirectional 0x20000000, plus 0x04000000
// for a bidirectional frame less than its key-frame distance into the run
// of reads that began at `runStart`.
uint32_t MxfFrameTypeBits(const MxfParseState& s, int64_t u, uint32_t word, int64_t runStart);
// The plan of frame n for the file's essence kind; 0, or -1 when the frame
// cannot be found or its element is damaged (the first-read values stay
// unlearned then and are tried again on the next call).
int32_t MxfPlanVideoFrame(MxfParseState& s, uint32_t n, const MxfVideoOptions& o, MxfVideoPlan* p);
// Frame n of marker-framed clip essence, by the layout its probe found.
int32_t MxfPlanMarkerFramedFrame(MxfParseState& s, uint32_t n, MxfVideoPlan* p);
// The content package of edit unit n (cached in s.m_videoPackage): where
// its picture, sound and data elements lie, from one walk over its keys
// and lengths between the index positions of n and n + 1 (the last package
// up to the next partition pack). True when a picture, sound or data
// element was found; false without an index entry for n or when the
// package does not lie in the file.
bool MxfScanContentPackage(MxfParseState& s, int64_t n);
// The bytes edit unit n's package takes by the index (none read but, for
// unit 0, the next unit's first key); false without an index entry.
bool MxfIndexedPackageBytes(MxfParseState& s, int64_t n, uint64_t* bytes);
// The same walk over a content package held in memory (positions count
// from `bytes`); true when a picture, sound or data element was found.
bool MxfScanPackageBytes(const uint8_t* bytes, size_t length, MxfParseState::VideoPackage* out);
// The data (ancillary) element of edit unit n's content package: value
// position and length; false when the package has none.
bool MxfFindDataElement(MxfParseState& s, int64_t n, int64_t* value, uint32_t* length);
// Kinds 3 and 16 read through the content package when the own index is in
// use, no track file stands in for the opened name and the sound is not
// AC-3.
bool MxfUsesPackageReader(const MxfParseState& s);
// Puts the planned frame into dst: the bytes written; 0 when nothing usable
// was read (a short first run is handed on as read, a missing second
// field gives 0); -1 when the frame is larger than `capacity` (nothing is
// written past it then).
// Parts of a plan for the separate picture file are read from `sideFd`.
// `inPlace`: the first bytes of the one part that are in dst already (the
// package's read put them there).
int32_t MxfReadPlannedFrame(MxfParseState& s, const MxfVideoPlan& p, const uint8_t* avcIntraHeader, uint8_t* dst,
                            uint32_t capacity, int sideFd = -1, size_t inPlace = 0);
// Opens the separate picture essence file that the bundle's locator names
// (read only); -1 when it cannot be opened or does not lie inside the
// bundle's folder (a locator may not lead out of it).
int MxfOpenSideVideo(const MxfParseState& s);
// Edit units of frame n of a field-per-edit-unit file: the first and, when
// the frame has two fields, the second (else -1).
void MxfFieldUnits(const MxfParseState& s, bool standardDefinition, uint32_t n, int64_t* first, int64_t* second);
