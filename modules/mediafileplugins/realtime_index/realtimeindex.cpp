// The real-time index module: header, track blocks, block windows of
// entries, timecode search.
#include "realtimeindex.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "kvconfigkeys.h"
#include "kvutil.h"
#include "tcconv.h"

namespace {

// Builds, updates and searches an index of media entries, kept on disk as a 512-byte header, one
// 4096-byte block per track, then 64-byte entries grouped in blocks. Tracks are interleaved: entry
// m is frame * trackCount + track, so every track must be added before the first entry is stored.
// New entries collect in a write window, with the block before it kept for tracks that lag, and
// closing writes out what is left. Reads go through a third window loaded from the file, and the
// timecode search is built on those reads.
constexpr uint32_t kHeaderBytes = 512;
constexpr uint32_t kTrackBytes = 4096;
constexpr uint32_t kEntryBytes = 64;
constexpr uint32_t kWindowBytes = 4096;
constexpr char kTag36[16] = {'R', 'U', 'Z', 'u', 'v', 'o', 'r', '-', 'v', '3', '.', '6', ' ', ' ', ' ', 0};
constexpr char kTag30[16] = {'R', 'U', 'Z', 'u', 'v', 'o', 'r', '-', 'v', '3', '.', '0', ' ', ' ', ' ', 0};
constexpr char kText[] = "Real-time index file\nContact: the supplier of the writer";
constexpr uint32_t kVersion36 = 0x03000600u, kVersion34 = 0x03000400u, kVersion30 = 0x03000000u;

// Header fields.
constexpr uint32_t kAuxId = 448, kIndexId = 472, kVersionWord = 488, kBlockSize = 492, kTrackCount = 496,
                   kWriting = 500, kMarker = 504;
// Track block fields.
constexpr uint32_t kTName = 0, kTKind = 24, kTCount = 28, kTFormat = 32, kTScale = 72, kTRate = 76, kTSource = 80,
                   kTFileType = 3832, kTPrivLen = 3836, kTPriv = 3840;
// State.
constexpr uint32_t kStOpen = 0x80000000u, kStWrite = 0x40000000u, kStWritten = 0x10, kStNoHeader = 0x08;

// Fields are little-endian and handled byte by byte, so the result does not depend on the host's
// byte order and a field may sit at an unaligned position, as the 64-bit value at entry byte 50
// does.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }
void Put64(uint8_t* p, uint64_t v)
{
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}

// One block of entries in memory, covering the half-open range first to end. An unplaced window
// holds nothing, because holds() tests end before it looks at the range.
struct Window {
  int64_t first = -1;
  int64_t end = 0;  // 0: not placed
  bool dirty = false;
  uint8_t* buf = nullptr;
  bool holds(int64_t m) const { return end != 0 && m >= first && m < end; }
};

}  // namespace

// Owns the file handle, the track blocks and the three window buffers, which Release() gives back.
// The header and track blocks stay in their on-disk byte form, so they are written out as they are
// and their fields are read with Get32.
struct RuZuvorFile {
  uint8_t header[kHeaderBytes] = {};
  uint8_t* tracks[RUZUVOR_MAX_TRACKS] = {};
  KVHANDLE file = KV_INVALID_HANDLE_VALUE;
  uint32_t state = 0;
  // Has no initial value here: ruZuvorOpen marks every slot invalid before any path can reach
  // Release(), which closes every slot that is not marked so.
  KVHANDLE sources[RUZUVOR_MAX_TRACKS];
  Window write, previous, read;
  uint32_t entriesPerBlock = 64;
  // Frame number of the last timecode that converted, or -1 while there is none to compare with.
  int64_t lastTimecode = -1;
  uint32_t flushFrequency = 2;
  // Counted in entries over all tracks, while flushFrequency counts blocks per track; 0 turns off
  // periodic flushes and header rewrites.
  uint32_t flushInterval = 128;
  bool canSeek = true;
  // Entries before this one may be on disk: a window placed below it reads
  // its block back first, so a track behind the others loses nothing.
  int64_t storedEnd = 0;
  char path[4096] = {};

  // Capped, because the stored count indexes tracks[] and a file could hold a larger number.
  uint32_t trackCount() const { return std::min<uint32_t>(Get32(header + kTrackCount), RUZUVOR_MAX_TRACKS); }
  uint32_t blockBytes() const { return entriesPerBlock * kEntryBytes; }
  // Byte position of the block whose first entry is `first`, in 32 bits.
  uint32_t blockPos(int64_t first) const
  {
    // With 2 tracks and 64 entries per block, first = 128 gives 512 + 2 * 4096 + 2 * 4096 = 16896.
    return uint32_t(kHeaderBytes + trackCount() * kTrackBytes + uint32_t(first / entriesPerBlock) * blockBytes());
  }
};

namespace {

// The stored block size decides when it gives 8 to 256 entries: 4096 gives 64 and 512 gives 8.
// Outside that range the version word picks the block size instead.
uint32_t EntriesFromHeader(const uint8_t* h)
{
  const uint32_t bs = Get32(h + kBlockSize) / kEntryBytes;
  if (bs >= 8 && bs <= 256) return bs;
  const uint32_t v = Get32(h + kVersionWord);
  if (v <= 0x01000000u) return 16;
  if (v <= 0x01000100u) return 8;
  return 64;
}

uint32_t FrameCount(const uint8_t* h)
{
  const uint32_t t = std::min<uint32_t>(Get32(h + kTrackCount), RUZUVOR_MAX_TRACKS);
  const uint32_t marker = Get32(h + kMarker);
  // The marker is frame * tracks + 1 for the latest main entry. With 2 tracks and frame 9 it is
  // 19, and 19 / 2 + 1 gives 10 frames. With one track the marker is already the count, so it is
  // returned unchanged below.
  if (Get32(h + kVersionWord) > 0x030004FFu && t > 1) return marker / t + 1;
  return marker;
}

// Writes at an absolute position given in the overlapped structure. A short write counts as a
// failure, so callers need one test.
bool WriteAt(RuZuvorFile* x, uint32_t pos, const uint8_t* data, uint32_t n)
{
  KV_OVERLAPPED ov{};
  ov.Offset = pos;
  uint32_t done = 0;
  return kvOSWriteFile(x->file, data, n, &done, &ov) && done == n;
}

// Success here does not mean n bytes arrived: a short read near the end of the file also returns
// true, so callers that need a whole block compare got themselves.
bool ReadAt(RuZuvorFile* x, uint32_t pos, uint8_t* data, uint32_t n, uint32_t* got)
{
  KV_OVERLAPPED ov{};
  ov.Offset = pos;
  *got = 0;
  return kvOSReadFile(x->file, data, n, got, &ov) != 0;
}

// Used both by closing and by every failed open, so it must cope with a partly built object.
// Nothing is written here; unsaved windows must go out first.
void Release(RuZuvorFile* x)
{
  for (uint8_t*& t : x->tracks) {
    KVFree(t);
    t = nullptr;
  }
  for (KVHANDLE& s : x->sources)
    if (s != KV_INVALID_HANDLE_VALUE) {
      kvOSCloseFile(s);
      s = KV_INVALID_HANDLE_VALUE;
    }
  KVFree(x->write.buf);
  KVFree(x->previous.buf);
  KVFree(x->read.buf);
  if (x->file != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(x->file);
  delete x;
}

// Allocates on first use and zeroes the block, so slots that were never stored read as zero. An
// existing buffer is left with its contents.
bool EnsureBuffer(Window* w)
{
  if (w->buf) return true;
  w->buf = static_cast<uint8_t*>(KVAlloc(kWindowBytes));
  if (!w->buf) return false;
  memset(w->buf, 0, kWindowBytes);
  return true;
}

// Writes the whole block whether or not it is dirty; callers decide if it is needed. On failure
// the dirty mark stays, so the data is still known to be unsaved. An unplaced window counts as
// success.
int32_t WriteWindow(RuZuvorFile* x, Window* w)
{
  if (!w->buf || w->end == 0) return 0;
  if (!WriteAt(x, x->blockPos(w->first), w->buf, x->blockBytes())) return RUZUVOR_WRITE_FAILED;
  w->dirty = false;
  x->storedEnd = std::max(x->storedEnd, w->end);
  // With one track, 64 entries per block and a frequency of 2, the interval is 128, so every
  // second block forces a flush.
  if (x->flushInterval && w->end % x->flushInterval == 0) kvOSFlushFileBuffers(x->file);
  return 0;
}

void NameTrack(uint8_t* t, const char* kind, uint32_t number)
{
  // The name must fit the 24 bytes before the kind field; "RUZuvor-Video-00" takes 17 with its
  // terminator.
  char name[24];
  snprintf(name, sizeof name, "RUZuvor-%s-%02u", kind, number);
  memcpy(t + kTName, name, strlen(name) + 1);
}

void StoreSource(uint8_t* t, const char* name)
{
  // Clearing the whole field first keeps the tail of a longer earlier name from showing after a
  // shorter one. A null name, or one that does not convert, therefore leaves the field empty.
  memset(t + kTSource, 0, RUZUVOR_NAME_UNITS * 2);
  if (!name) return;
  char16_t wide[RUZUVOR_NAME_UNITS];
  const int32_t n = kvStr_UTF8_to_UTF16(name, -1, wide, RUZUVOR_NAME_UNITS);
  if (n <= 0) return;
  // Stopping one unit early keeps the last unit zero, so the stored name is terminated even when
  // it is cut.
  for (int32_t i = 0; i < n && i < RUZUVOR_NAME_UNITS - 1; ++i) {
    t[kTSource + 2 * i] = uint8_t(wide[i]);
    t[kTSource + 2 * i + 1] = uint8_t(wide[i] >> 8);
  }
}

// Reads up to the first zero unit, or to the field's last unit if none is found. The caller's
// buffer must hold RUZUVOR_NAME_UNITS bytes, as that is the capacity passed to the conversion.
void SourceName(const uint8_t* t, char* out)
{
  char16_t wide[RUZUVOR_NAME_UNITS];
  int32_t n = 0;
  for (; n < RUZUVOR_NAME_UNITS - 1; ++n) {
    wide[n] = char16_t(t[kTSource + 2 * n] | t[kTSource + 2 * n + 1] << 8);
    if (!wide[n]) break;
  }
  wide[n] = 0;
  out[0] = 0;
  kvStr_UTF16_to_UTF8(wide, n, out, RUZUVOR_NAME_UNITS);
}

// Builds the track block in memory and returns the new track's number, or a negative code. The
// public add functions differ in the kind and in how much format data they pass.
int32_t AddTrack(RuZuvorFile* x, uint32_t kind, const void* format, uint32_t formatBytes, uint32_t scale,
                 uint32_t rate, const char* source, uint32_t fileType)
{
  const uint32_t t = x->trackCount();
  if (t >= RUZUVOR_MAX_TRACKS) return RUZUVOR_BAD_TRACK;
  auto* b = static_cast<uint8_t*>(KVAlloc(kTrackBytes));
  if (!b) return RUZUVOR_NO_INDEX;
  memset(b, 0, kTrackBytes);
  NameTrack(b, kind == 1 ? "Video" : kind == 2 ? "Audio" : "Data", t);
  Put32(b + kTKind, kind);
  if (format && formatBytes) memcpy(b + kTFormat, format, formatBytes);
  Put32(b + kTScale, scale);
  Put32(b + kTRate, rate);
  StoreSource(b, source);
  Put32(b + kTFileType, fileType);
  // The block is in place before the count is raised, so each counted track has its block.
  x->tracks[t] = b;
  Put32(x->header + kTrackCount, t + 1);
  // Scaled by the track count so that a flush covers the same number of frames however many tracks
  // share a block: 2 * 64 * 1 = 128 entries for one track, 2 * 64 * 2 = 256 for two, both 128
  // frames.
  if (x->flushFrequency) x->flushInterval = x->flushFrequency * x->entriesPerBlock * (t + 1);
  // The result is not passed on: the track exists in memory even if this write fails, and later
  // header writes carry it too.
  if (x->canSeek && (x->state & kStWrite)) ruZuvorWriteHeader(x, 1);
  return int32_t(t);
}

// Turns a zero-based number within one kind into the track's number in the file. With video,
// audio, audio, asking for kind 2 and n = 1 returns 2.
int32_t NthTrack(RuZuvorFile* x, uint32_t kind, uint32_t n)
{
  if (!x) return RUZUVOR_NO_INDEX;
  uint32_t seen = 0;
  for (uint32_t i = 0; i < x->trackCount(); ++i) {
    if (!x->tracks[i] || Get32(x->tracks[i] + kTKind) != kind) continue;
    if (seen++ == n) return int32_t(i);
  }
  return RUZUVOR_NO_SUCH_TRACK;
}

uint32_t ToFrames(uint32_t timecode, uint32_t flags)
{
  // The low byte of the flags selects the timecode format for the conversion.
  const uint32_t f = tcconvBcdToFrames(timecode, flags & 0xFF);
  return f;
}

}  // namespace

extern "C" {

// Opens for reading, for appending to an existing index or for creating one, and returns null on
// failure with everything released. Without the read flag an existing file is not examined: the
// write path replaces it. With both flags, an existing file is continued and a missing one is
// created.
RuZuvorFile* ruZuvorOpen(const char* path, uint32_t flags, const uint8_t* id16)
{
  // The length is checked first because strcpy below has no limit of its own.
  if (!path || strlen(path) >= sizeof(RuZuvorFile::path)) return nullptr;
  auto* x = new (std::nothrow) RuZuvorFile();
  if (!x) return nullptr;
  for (KVHANDLE& s : x->sources) s = KV_INVALID_HANDLE_VALUE;
  strcpy(x->path, path);
  uint32_t freq = 2;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "RTINBlockFlushFrequency", &freq, 0) != 0) {
    freq = 2;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "RTINBlockFlushFrequency", &freq, 1);
  }
  // Both 0 and 0xFFFFFFFF turn periodic flushing off.
  x->flushFrequency = freq == 0xFFFFFFFFu ? 0 : freq;
  x->flushInterval = x->flushFrequency * 64;
  if (flags & RUZUVOR_SMALL_BLOCKS) x->entriesPerBlock = 8;
  x->state = kStOpen | (flags & RUZUVOR_WRITE ? kStWrite : 0) | (flags & RUZUVOR_NO_HEADER_REWRITES ? kStNoHeader : 0);
  const bool reader = (flags & RUZUVOR_READ) != 0, writer = (flags & RUZUVOR_WRITE) != 0;
  bool existing = false;
  if (reader) {
    // An index that exists already has its header, so ruZuvorAddFrame need not write it at the
    // first entry. The create path below clears this mark again.
    x->state |= kStOpen | kStWritten;
    if (!kvOSFileExists(path)) {
      if (!writer) {
        Release(x);
        return nullptr;
      }
    } else {
      // A pure reader shares write access, so it can open an index that another handle is still
      // writing. Any opener that may write lets others read but not write.
      const uint32_t share = flags == RUZUVOR_READ ? (KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE) : KV_FILE_SHARE_READ;
      x->file = kvOSCreateFile(path, flags & (RUZUVOR_READ | RUZUVOR_WRITE), share, nullptr, KV_OPEN_EXISTING, 0,
                               nullptr);
      if (x->file == KV_INVALID_HANDLE_VALUE && kvOSGetLastError() == KV_ERROR_ACCESS_DENIED)
        x->file = kvOSCreateFile(path, KV_GENERIC_READ, share, nullptr, KV_OPEN_EXISTING, 0, nullptr);
      // When writing was asked for as well, a failed open does not end here; control goes on to
      // the create path.
      if (x->file == KV_INVALID_HANDLE_VALUE && !writer) {
        const uint32_t e = kvOSGetLastError();
        ErrOut("Unable to open rtin header for reader - <%s>, Last Error = 0x%08X (%d)", path, e, int(e));
        Release(x);
        return nullptr;
      }
      existing = x->file != KV_INVALID_HANDLE_VALUE;
    }
  }
  if (existing) {
    uint32_t got = 0;
    // An index without tracks is refused: no entry position can be worked out, and the code below
    // relies on track 0 being there.
    if (!ReadAt(x, 0, x->header, kHeaderBytes, &got) || got != kHeaderBytes || Get32(x->header + kTrackCount) == 0) {
      Release(x);
      return nullptr;
    }
    // Must come before any block position is computed, since blockPos() depends on it.
    x->entriesPerBlock = EntriesFromHeader(x->header);
    const uint32_t t = x->trackCount();
    for (uint32_t i = 0; i < t; ++i) {
      x->tracks[i] = static_cast<uint8_t*>(KVAlloc(kTrackBytes));
      if (!x->tracks[i] || !ReadAt(x, kHeaderBytes + i * kTrackBytes, x->tracks[i], kTrackBytes, &got) ||
          got != kTrackBytes) {
        Release(x);
        return nullptr;
      }
    }
    if (!EnsureBuffer(&x->write) || !EnsureBuffer(&x->previous)) {
      Release(x);
      return nullptr;
    }
    const uint32_t c = Get32(x->tracks[0] + kTCount);
    // Finds the block that holds the last entry of track 0, where writing goes on. With a count of
    // 100, 2 tracks and 64 entries per block, m = 198 and the window covers 192 to 255.
    const int64_t m = c ? int64_t(c - 1) * t : 0;
    x->write.first = m - m % x->entriesPerBlock;
    x->write.end = x->write.first + x->entriesPerBlock;
    ReadAt(x, x->blockPos(x->write.first), x->write.buf, x->blockBytes(), &got);
    // Any block of an existing file may hold entries, so every window that is placed later must
    // read its block back before it is changed.
    x->storedEnd = INT64_MAX;
  } else if (writer) {
    // Read access is added even for a pure writer, because a window placed over an already written
    // block loads it through this same handle.
    x->file = kvOSCreateFile(path, (flags & (RUZUVOR_READ | RUZUVOR_WRITE)) | KV_GENERIC_READ, KV_FILE_SHARE_READ,
                             nullptr, KV_CREATE_ALWAYS, 0, nullptr);
    if (x->file == KV_INVALID_HANDLE_VALUE) {
      Release(x);
      return nullptr;
    }
    memcpy(x->header, kTag36, 16);
    memcpy(x->header + 16, kText, sizeof kText);
    if (id16) memcpy(x->header + kIndexId, id16, 16);
    Put32(x->header + kVersionWord, kVersion36);
    // Equals entriesPerBlock times 64 bytes, so EntriesFromHeader gets the same 8 or 64 back when
    // the file is opened again.
    Put32(x->header + kBlockSize, x->entriesPerBlock == 8 ? 512 : 4096);
    Put32(x->header + kTrackCount, 0);
    Put32(x->header + kWriting, 1);
    x->state &= ~kStWritten;
    // On a target that cannot seek, the header cannot be revisited, so kStNoHeader is set to stop
    // the periodic rewrites.
    x->canSeek = kvOSCanSeekFile(x->file) != 0;
    if (x->canSeek) ruZuvorWriteHeader(x, 1);
    else x->state |= kStNoHeader;
  } else {
    Release(x);
    return nullptr;
  }
  x->write.dirty = x->previous.dirty = false;
  return x;
}

// Writes the pending windows and the final header, then frees x, which must not be used
// afterwards. Write errors here are not reported: any non-null x returns 0.
int32_t ruZuvorClose(RuZuvorFile* x)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if ((x->state & kStWrite) && x->file != KV_INVALID_HANDLE_VALUE) {
    // Entries stored late into the block before the current one (a track
    // behind the others) are in the previous window. The entries go out
    // before the header that says the index is finished: a reader that
    // sees it finished finds every entry it counts.
    if (x->previous.end != 0 && x->previous.dirty) WriteWindow(x, &x->previous);
    if (x->write.end != 0 && x->write.dirty) WriteWindow(x, &x->write);
    // Clears the in-progress mark. The header goes out with the track blocks, because the
    // per-track entry counts kept in memory are not part of the periodic header rewrites.
    Put32(x->header + kWriting, 0);
    if (x->canSeek) {
      ruZuvorWriteHeader(x, 1);
      kvOSFlushFileBuffers(x->file);
    }
  }
  Release(x);
  return 0;
}

// Writes the header and, if asked, all track blocks followed by a flush. With withTrackBlocks at 0
// just the 512 header bytes go out, so the entry counts in the track blocks on disk stay as they
// were.
int32_t ruZuvorWriteHeader(RuZuvorFile* x, int withTrackBlocks)
{
  if (!x || x->file == KV_INVALID_HANDLE_VALUE) return RUZUVOR_NO_INDEX;
  uint8_t snapshot[kHeaderBytes];
  memcpy(snapshot, x->header, kHeaderBytes);
  // WriteAt carries its own position, so the seek serves as a test: a file that cannot go back to
  // the start fails here before anything is written.
  if (kvOSSeek(x->file, 0) != 0) return RUZUVOR_SEEK_FAILED;
  if (!WriteAt(x, 0, snapshot, kHeaderBytes)) return RUZUVOR_IO_FAILED;
  if (withTrackBlocks) {
    for (uint32_t i = 0; i < x->trackCount(); ++i)
      if (x->tracks[i] && !WriteAt(x, kHeaderBytes + i * kTrackBytes, x->tracks[i], kTrackBytes))
        return RUZUVOR_IO_FAILED;
    kvOSFlushFileBuffers(x->file);
  }
  return 0;
}

int32_t ruZuvorAddVideoTrack(RuZuvorFile* x, const XJQBITMAPHEADER* bmi, uint32_t scale, uint32_t rate,
                             const char* source, uint32_t fileType)
{
  if (!x || !bmi) return RUZUVOR_NO_INDEX;
  // Video has to be track 0, so it must be added before audio or data, and one index takes a
  // single video track through this function.
  if (x->trackCount() != 0) return RUZUVOR_VIDEO_NOT_FIRST;
  XJQBITMAPHEADER b = *bmi;
  // Works on a copy, so the caller's format is untouched. A height of 1088, which is 1080 rounded
  // up to a multiple of 16, is stored as 1080.
  if (b.height >= 1081 && b.height <= 1088) b.height = 1080;
  const int32_t r = AddTrack(x, 1, &b, sizeof b, scale, rate, source, fileType);
  // Success returns 0, which is also the track number, as video can only be track 0.
  return r < 0 ? r : 0;
}

int32_t ruZuvorAddAudioTrack(RuZuvorFile* x, const XJQWAVEFORMAT* wfx, uint32_t scale, uint32_t rate,
                             const char* source, uint32_t fileType)
{
  if (!x || !wfx) return RUZUVOR_NO_INDEX;
  // Stores the first 18 bytes of the format; any extra bytes that follow the structure are not
  // kept. The track number is returned.
  return AddTrack(x, 2, wfx, 18, scale, rate, source, fileType);
}

int32_t ruZuvorAddDataTrack(RuZuvorFile* x, const void* nonNull, uint32_t scale, uint32_t rate, const char* source,
                            uint32_t fileType)
{
  if (!x || !nonNull) return RUZUVOR_NO_INDEX;
  // The pointer is tested for null but its contents are not stored, so the format field of a data
  // track stays zero.
  return AddTrack(x, 4, nullptr, 0, scale, rate, source, fileType);
}

// Stores one entry in memory and writes blocks as the window moves on. An entry in the previous
// window is stored there at once; otherwise the write window is first brought over the entry's
// block. Entries of track 0 or of a video track also move the header marker, from which readers
// work out the frame count.
int32_t ruZuvorAddFrame(RuZuvorFile* x, uint32_t track, uint32_t frame, uint64_t offset, uint64_t size,
                        uint32_t timecode, uint32_t timecodeWord, uint32_t flags, uint32_t extra2, uint32_t extra1,
                        uint32_t timecode2, uint32_t timecode2Word, uint16_t extra3, uint64_t pts)
{
  if (!x) return RUZUVOR_NO_INDEX;
  const uint32_t T = x->trackCount();
  if (track >= T || !x->tracks[track]) return RUZUVOR_BAD_TRACK;
  if (!(x->state & kStWritten)) {
    // The mark is set on success alone, so a failed header write is tried again with the next
    // entry.
    if (ruZuvorWriteHeader(x, 1) == 0) x->state |= kStWritten;
  }
  uint8_t* tb = x->tracks[track];
  // 0xFFFFFFFF means append: the frame number becomes the track's current entry count.
  if (frame == 0xFFFFFFFFu) frame = Get32(tb + kTCount);
  const bool audio = Get32(tb + kTKind) == 2;
  // Flag 0x1000 says the timecode is a plain frame number for frame 0. With 1000 and frame 5, the
  // entry gets the BCD form of 1005. The flag is cleared so the stored entry does not look
  // unconverted.
  if (!audio && (flags & 0x1000) && timecode != 0xFFFFFFFFu) {
    flags &= ~0x1000u;
    // Compared before timecode changes, so that a second timecode equal to the first follows the
    // conversion.
    const bool same = timecode2 == timecode;
    timecode = tcconvFramesToBcd(timecode + frame, flags & 0xFF);
    if (same) timecode2 = timecode;
  }
  // The order matters: a missing first timecode takes the frame number, then a missing second one
  // copies the first, which may have just been filled in.
  if (timecode == 0xFFFFFFFFu) timecode = frame;
  if (timecode2 == 0xFFFFFFFFu) timecode2 = timecode;
  if (!EnsureBuffer(&x->write)) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(ruZuvor): %s\n", "Unable to allocate block");
    return RUZUVOR_NO_INDEX;
  }
  if (!EnsureBuffer(&x->previous)) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(ruZuvor): %s\n", "Unable to allocate block 1");
    return RUZUVOR_NO_INDEX;
  }
  const uint32_t E = x->entriesPerBlock;
  // With 2 tracks and 64 entries per block, frame 40 of track 1 is m = 81, slot 17 of the block
  // that starts at 64.
  const int64_t m = int64_t(frame) * T + track;
  const uint32_t slot = uint32_t(m % E);
  // Fills the entry's 64 bytes in the given window, which must already hold m, and marks that
  // window dirty so it is written later.
  auto store = [&](Window* w) {
    uint8_t* e = w->buf + (m - w->first) * kEntryBytes;
    memset(e, 0, kEntryBytes);
    Put64(e + 0, offset);
    Put64(e + 8, size);
    Put32(e + 16, timecode);
    Put32(e + 20, timecodeWord);
    Put32(e + 24, flags);
    Put32(e + 28, uint32_t(w->first + (m - w->first) / T));
    Put32(e + 32, extra1);
    Put32(e + 36, extra2);
    Put32(e + 40, timecode2Word);
    Put32(e + 44, timecode2);
    e[48] = uint8_t(extra3);
    e[49] = uint8_t(extra3 >> 8);
    // Keeps the low 33 bits, the width of an MPEG presentation time stamp.
    Put64(e + 50, pts & 0x1FFFFFFFFull);
    Put32(tb + kTCount, Get32(tb + kTCount) + 1);
    w->dirty = true;
  };
  // First entry of a new index. No read back is needed since nothing is stored yet; an existing
  // index had its window placed when it was opened.
  if (x->write.end == 0) {
    x->write.first = m - slot;
    x->write.end = x->write.first + E;
  }
  // A track that lags by up to one block lands here. The entry reaches the file with the next
  // advance() or on close, and the header marker is not touched.
  if (x->previous.holds(m)) {
    store(&x->previous);
    return 0;
  }
  // Writes the current block, keeps a copy as the previous window and moves on by one block.
  // Returns 0, or 1 if the header was rewritten too, -100 if just that header write failed, and
  // another negative code if a block could not be written or read.
  auto advance = [&]() -> int32_t {
    if (WriteWindow(x, &x->write) != 0) return RUZUVOR_WRITE_FAILED;
    // The old previous window must go out before the copy below overwrites it, or entries stored
    // late in it would be lost.
    if (x->previous.end != 0 && x->previous.dirty && WriteWindow(x, &x->previous) != 0) return RUZUVOR_WRITE_FAILED;
    memcpy(x->previous.buf, x->write.buf, kWindowBytes);
    x->previous.first = x->write.first;
    x->previous.end = x->write.end;
    x->previous.dirty = false;
    memset(x->write.buf, 0, kWindowBytes);
    x->write.first = x->write.end;
    x->write.end = x->write.first + E;
    x->write.dirty = false;
    uint32_t got = 0;
    // The next block may already be on disk, for example after the window went back for a slow
    // track. Loading it keeps the entries of the other tracks. Blocks from storedEnd on start as
    // zeros.
    if (x->write.first < x->storedEnd &&
        !ReadAt(x, x->blockPos(x->write.first), x->write.buf, x->blockBytes(), &got))
      return RUZUVOR_IO_FAILED;
    // Refreshes the marker on disk at the flush interval, so a reader of a growing index can see
    // new frames.
    if (x->flushInterval && x->write.end % x->flushInterval == 0 && !(x->state & kStNoHeader))
      return ruZuvorWriteHeader(x, 0) == 0 ? 1 : -100;
    return 0;
  };
  // The usual step forward. A failed header rewrite is let pass here, since the blocks themselves
  // are written and the entry can still be stored.
  if (Get32(x->header + kMarker) != 0 && m >= x->write.end && x->write.dirty) {
    const int32_t r = advance();
    if (r < 0 && r != -100) return r;
  } else if ((x->state & kStWrite) && !x->write.holds(m)) {
    // Reached when the entry lies behind both windows, or when there is nothing unsaved to advance
    // from. The current block is written, then the window is placed on m's block and filled from
    // the file, so its other entries survive the rewrite.
    if (WriteWindow(x, &x->write) != 0) return RUZUVOR_WRITE_FAILED;
    x->write.first = m - slot;
    x->write.end = x->write.first + E;
    memset(x->write.buf, 0, kWindowBytes);
    uint32_t got = 0;
    if (!ReadAt(x, x->blockPos(x->write.first), x->write.buf, x->blockBytes(), &got)) return RUZUVOR_IO_FAILED;
    x->write.dirty = false;
  }
  // advance() moves a single block. With 64 entries per block and a window of 0 to 63, m = 200
  // leaves it at 64 to 127, so it is placed again at 192.
  if (!x->write.holds(m)) {
    // Further ahead than the next block: the window moves to m's block.
    if (x->write.dirty && WriteWindow(x, &x->write) != 0) return RUZUVOR_WRITE_FAILED;
    memset(x->write.buf, 0, kWindowBytes);
    x->write.first = m - slot;
    x->write.end = x->write.first + E;
    uint32_t got = 0;
    if (x->write.first < x->storedEnd &&
        !ReadAt(x, x->blockPos(x->write.first), x->write.buf, x->blockBytes(), &got))
      return RUZUVOR_IO_FAILED;
  }
  store(&x->write);
  if (track == 0 || Get32(tb + kTKind) == 1) {
    // One more than the entry number of track 0 for this frame: frame 9 with 2 tracks gives 19.
    // FrameCount() reverses this.
    Put32(x->header + kMarker, frame * T + 1);
    const uint32_t tf = ToFrames(timecode, flags);
    if (x->lastTimecode >= 0 && tf != TCCONV_ERROR) {
      const int64_t d = int64_t(tf) - x->lastTimecode;
      // A jump of more than 1000 frames in either direction, such as 500 to 1600, turns a 3.4
      // index into a 3.0 one. Version word and text tag change together. Indexes created by this
      // module carry 3.6 and are not affected.
      if ((d > 1000 || d < -1000) && Get32(x->header + kVersionWord) == kVersion34) {
        Put32(x->header + kVersionWord, kVersion30);
        memcpy(x->header, kTag30, 16);
        ErrOut("Ruzuvor reverted to version 3.0 Timecode discrepency found");
      }
    }
    if (tf != TCCONV_ERROR) x->lastTimecode = tf;
  }
  // A full block goes out at once instead of waiting for the next entry. Unlike the earlier step,
  // a failed header rewrite is reported here, although the entry itself has been written.
  if (slot == E - 1) {
    const int32_t r = advance();
    if (r == -100) return RUZUVOR_IO_FAILED;
    if (r < 0) return r;
    // The same place advance() has just moved to: m was the last slot, so m + 1 is the old end.
    x->write.first = m + 1;
    x->write.end = x->write.first + E;
  }
  return 0;
}

// Reads one entry through a window of its own, filled from the file, so entries still waiting in
// the write windows are not seen. A whole block, once loaded, serves later reads without going
// back to the file. Each output may be null, but at least one of the first five must be given.
int32_t ruZuvorReadFrame(RuZuvorFile* x, uint32_t track, uint32_t frame, uint64_t* offset, uint64_t* size,
                         uint32_t* timecode, uint32_t* timecodeWord, uint32_t* flags, uint32_t* extra2,
                         uint32_t* extra1, uint32_t* timecode2, uint32_t* timecode2Word, uint16_t* extra3,
                         uint64_t* pts)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if (!offset && !size && !timecode && !timecodeWord && !flags) return RUZUVOR_NOTHING_ASKED;
  const uint32_t T = x->trackCount();
  if (track >= T) return RUZUVOR_BAD_TRACK;
  if (!EnsureBuffer(&x->read)) return RUZUVOR_NO_INDEX;
  const int64_t m = int64_t(frame) * T + track;
  const uint32_t E = x->entriesPerBlock;
  const uint8_t* block = x->read.buf;
  uint8_t again[kWindowBytes];
  int64_t againFirst = 0;  // the first entry held in again
  if (!x->read.holds(m)) {
    x->read.first = m - m % E;
    x->read.end = x->read.first + E;
    uint32_t got = 0;
    if (!ReadAt(x, x->blockPos(x->read.first), x->read.buf, x->blockBytes(), &got)) {
      // An emptied window makes the next call read the file again, instead of serving a buffer
      // whose contents are unknown.
      x->read.first = -1;
      x->read.end = 0;
      return RUZUVOR_IO_FAILED;
    }
    if (got != x->blockBytes()) {
      const int64_t first = x->read.first;
      x->read.first = -1;
      x->read.end = 0;
      // Nothing at all is the end of the index (its readers look one
      // entry past the last to find it), not a torn block.
      if (got) ErrOut("Unable to read full sector (%d read of %d)", int(got), int(x->blockBytes()));
      // The second attempt may succeed when the file grew in between. If it is short again, the
      // caller gets the same code as at the end of the index.
      if (!ReadAt(x, x->blockPos(first), again, x->blockBytes(), &got) || got != x->blockBytes())
        return RUZUVOR_IO_FAILED;
      // Read again into a block of its own: the window stays empty so the
      // next read tries the file afresh.
      block = again;
      againFirst = first;
    }
  }
  // The base must match the buffer in use: the read window has already been reset when the entry
  // comes from again.
  const uint8_t* e = block + (m - (block == again ? againFirst : x->read.first)) * kEntryBytes;
  if (offset) *offset = Get64(e);
  if (size) *size = Get64(e + 8);
  if (timecode) *timecode = Get32(e + 16);
  if (timecodeWord) *timecodeWord = Get32(e + 20);
  if (flags) *flags = Get32(e + 24);
  if (extra1) *extra1 = Get32(e + 32);
  if (extra2) *extra2 = Get32(e + 36);
  if (timecode2Word) *timecode2Word = Get32(e + 40);
  if (timecode2) *timecode2 = Get32(e + 44);
  if (extra3) *extra3 = uint16_t(e[48] | e[49] << 8);
  if (pts) *pts = Get64(e + 50);
  return 0;
}

// Looks for the entry whose timecode is target and returns its distance in frames from base, which
// may be negative and is cast to unsigned. current is the timecode at base, and ratio scales a
// timecode difference into entries. Far away it jumps, close by it steps one entry at a time, and
// it gives up after 25 rounds.
uint32_t ruZuvorFindTimecode(RuZuvorFile* x, uint32_t track, uint32_t base, int32_t hint, uint32_t current,
                             uint32_t target, int32_t* position, uint32_t* found, double ratio)
{
  if (!x) return RUZUVOR_NOT_FOUND;
  int64_t delta = int64_t(target) - int64_t(current);
  int64_t estimate = int64_t(double(delta) * ratio);
  int64_t cur = current;
  auto readTc = [&](int64_t d, int64_t* tc) {
    // Rejects positions before frame 0, which would otherwise wrap to a huge frame number. An
    // unreadable entry or a timecode that does not convert also counts as no answer.
    if (int64_t(base) + d < 0) return false;
    uint32_t t = 0, fl = 0;
    if (ruZuvorReadFrame(x, track, uint32_t(int64_t(base) + d), nullptr, nullptr, &t, nullptr, &fl, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != 0)
      return false;
    const uint32_t f = tcconvBcdToFrames(t, fl & 0xFF);
    if (f == TCCONV_ERROR) return false;
    *tc = f;
    return true;
  };
  for (int round = 0; round < 25; ++round) {
    // True on entry if current already is the target. The function then returns 0 from the end,
    // leaving position and found untouched.
    if (cur == int64_t(target)) break;
    const int64_t marker = Get32(x->header + kMarker);
    // Pulls a jump past the marker back to just before it: with base 0, marker 100 and delta 150,
    // delta becomes 99, the last frame of a single-track index.
    if (int64_t(base) + delta > marker) delta = marker - int64_t(base) - 1;
    if (!readTc(delta, &cur)) return RUZUVOR_NOT_FOUND;
    // In the first round this means the jump landed on the same timecode it started from, so
    // repeating the same arithmetic would gain nothing. Moving one entry gets the search going.
    if (ratio == 1.0 && int64_t(target) - cur == estimate && estimate != 0) {
      delta += estimate > 0 ? 1 : -1;
      continue;
    }
    estimate = delta;
    if (cur == int64_t(target)) {
      // The target less the distance between the result and the hint: target 1000, delta 40 and
      // hint 38 give 998.
      if (position) *position = int32_t(int64_t(target) - std::llabs(delta - hint));
      if (found) *found = target;
      return uint32_t(int32_t(delta));
    }
    const int64_t diff = int64_t(target) - cur;
    if (std::llabs(diff) >= 15) {
      // Covers half of the remaining distance: a difference of 100 at ratio 1 moves by 50, and the
      // next round measures again.
      delta += int64_t(double(diff) * ratio) / 2;
      continue;
    }
    const int step = cur > int64_t(target) ? -1 : 1;
    bool fail = false;
    for (int probe = 0; probe < 22; ++probe) {
      delta += step;
      int64_t tc;
      // An unreadable entry uses up one probe and is stepped over.
      if (!readTc(delta, &tc)) continue;
      // Leaves delta on the match; the next round reads that entry again and returns through the
      // normal success path.
      if (tc == int64_t(target)) break;
      if (step > 0 && tc > int64_t(target)) {
        // Passing the target by 1 or 2 goes back one entry and starts another round. A larger step
        // means the timecodes skip the target, so the search fails.
        if (tc - int64_t(target) <= 2) {
          delta -= 1;
          break;
        }
        fail = true;
        break;
      }
      if (step < 0 && tc < int64_t(target)) {
        if (int64_t(target) - tc <= 2) {
          delta += 1;
          break;
        }
        fail = true;
        break;
      }
    }
    if (fail) return RUZUVOR_NOT_FOUND;
  }
  if (cur == int64_t(target)) return uint32_t(int32_t(delta));
  return RUZUVOR_NOT_FOUND;
}

// Finds the nth video track, counted from 0, and returns its number in the file or a negative
// code. Every output may be null; name needs RUZUVOR_NAME_UNITS bytes.
int32_t ruZuvorGetVideoTrack(RuZuvorFile* x, uint32_t n, XJQBITMAPHEADER* format, uint32_t* scale, uint32_t* rate,
                             char* name, uint32_t* fileType)
{
  const int32_t t = NthTrack(x, 1, n);
  if (t < 0) return t;
  const uint8_t* b = x->tracks[t];
  if (format) memcpy(format, b + kTFormat, sizeof *format);
  if (scale) *scale = Get32(b + kTScale);
  if (rate) *rate = Get32(b + kTRate);
  if (name) SourceName(b, name);
  if (fileType) *fileType = Get32(b + kTFileType);
  return t;
}

int32_t ruZuvorGetAudioTrack(RuZuvorFile* x, uint32_t n, XJQWAVEFORMAT* format, uint32_t* scale, uint32_t* rate,
                             char* name, uint32_t* fileType)
{
  const int32_t t = NthTrack(x, 2, n);
  if (t < 0) return t;
  const uint8_t* b = x->tracks[t];
  if (format) memcpy(format, b + kTFormat, 18);
  if (scale) *scale = Get32(b + kTScale);
  if (rate) *rate = Get32(b + kTRate);
  if (name) SourceName(b, name);
  if (fileType) *fileType = Get32(b + kTFileType);
  return t;
}

int32_t ruZuvorGetDataTrack(RuZuvorFile* x, uint32_t n, uint32_t* scale, uint32_t* rate, char* name,
                            uint32_t* fileType)
{
  const int32_t t = NthTrack(x, 4, n);
  if (t < 0) return t;
  const uint8_t* b = x->tracks[t];
  if (scale) *scale = Get32(b + kTScale);
  if (rate) *rate = Get32(b + kTRate);
  if (name) SourceName(b, name);
  if (fileType) *fileType = Get32(b + kTFileType);
  return t;
}

// Reads the header from disk again, so a reader can follow an index while it is being written.
// Asking for id16 alone is refused, as it is not among the outputs tested.
int32_t ruZuvorRefreshHeader(RuZuvorFile* x, uint32_t* version, uint32_t* blockSize, uint32_t* trackCount,
                             uint32_t* writing, uint32_t* frames, uint8_t* id16)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if (!version && !blockSize && !trackCount && !writing && !frames) return RUZUVOR_NOTHING_ASKED;
  uint8_t h[kHeaderBytes];
  uint32_t got = 0;
  // A header that cannot be read again leaves the one in hand.
  if (x->file != KV_INVALID_HANDLE_VALUE && ReadAt(x, 0, h, kHeaderBytes, &got) && got == kHeaderBytes) {
    if (Get32(h + kTrackCount) > RUZUVOR_MAX_TRACKS) Put32(h + kTrackCount, RUZUVOR_MAX_TRACKS);
    // A header with another track count is ignored: the track blocks in memory were loaded for the
    // present count, and every entry position depends on it.
    if (Get32(h + kTrackCount) == x->trackCount()) memcpy(x->header, h, kHeaderBytes);
  }
  if (version) *version = Get32(x->header + kVersionWord);
  if (blockSize) *blockSize = Get32(x->header + kBlockSize);
  if (trackCount) *trackCount = x->trackCount();
  if (writing) *writing = Get32(x->header + kWriting);
  // Taken from the marker and not from the track blocks, which this call does not read again.
  if (frames) *frames = FrameCount(x->header);
  if (id16) memcpy(id16, x->header + kIndexId, 16);
  return 0;
}

int32_t ruZuvorGetAuxId(RuZuvorFile* x, uint8_t* out16)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if (out16) memcpy(out16, x->header + kAuxId, 16);
  return 0;
}

// A null id leaves the stored one but still writes the header when the index is writable.
// Otherwise the change stays in memory.
static int32_t SetIdAt(RuZuvorFile* x, uint32_t at, const uint8_t* in16)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if (in16) memcpy(x->header + at, in16, 16);
  if ((x->state & kStWrite) && x->canSeek && x->file != KV_INVALID_HANDLE_VALUE) return ruZuvorWriteHeader(x, 0);
  return 0;
}

int32_t ruZuvorSetAuxId(RuZuvorFile* x, const uint8_t* in16) { return SetIdAt(x, kAuxId, in16); }
int32_t ruZuvorSetId(RuZuvorFile* x, const uint8_t* in16) { return SetIdAt(x, kIndexId, in16); }

// length is the buffer size on entry and the stored size on return, also when the buffer is too
// small. A call with a null buffer therefore asks for the size.
int32_t ruZuvorGetPrivateData(RuZuvorFile* x, uint32_t track, uint8_t* buffer, uint32_t* length)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if (track >= x->trackCount() || !x->tracks[track] || !length) return RUZUVOR_BAD_TRACK;
  // Capped at the 256 bytes from kTPriv to the end of the track block, so a bad stored length
  // cannot read past it.
  const uint32_t stored = std::min<uint32_t>(Get32(x->tracks[track] + kTPrivLen), 256);
  const uint32_t cap = *length;
  *length = stored;
  if (!buffer) return 0;
  if (cap < stored) return RUZUVOR_BUFFER_SMALL;
  memcpy(buffer, x->tracks[track] + kTPriv, stored);
  return 0;
}

int32_t ruZuvorSetPrivateData(RuZuvorFile* x, uint32_t track, const uint8_t* bytes, uint32_t length)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if (!bytes) return RUZUVOR_NOTHING_ASKED;
  if (track >= x->trackCount() || !x->tracks[track]) return RUZUVOR_BAD_TRACK;
  if (length > 256) return RUZUVOR_TOO_LONG;
  // Clears all 256 bytes so no part of longer earlier data stays behind a shorter value.
  memset(x->tracks[track] + kTPriv, 0, 256);
  memcpy(x->tracks[track] + kTPriv, bytes, length);
  Put32(x->tracks[track] + kTPrivLen, length);
  if (x->canSeek && (x->state & kStWrite)) return ruZuvorWriteHeader(x, 1);
  return 0;
}

int32_t ruZuvorSetFrameCount(RuZuvorFile* x, uint32_t track, uint32_t count)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if (track >= x->trackCount() || !x->tracks[track]) return RUZUVOR_BAD_TRACK;
  const uint32_t entries = Get32(x->tracks[track] + kTCount);
  // 0xFFFFFFFF picks the larger of the header marker and the track's own entry count.
  if (count == 0xFFFFFFFFu) count = std::max(Get32(x->header + kMarker), entries);
  if (entries) {
    uint64_t off;
    ruZuvorReadFrame(x, track, entries - 1, &off, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  }
  if (EnsureBuffer(&x->write)) {
    x->write.first = int64_t(count) - int64_t(count % x->entriesPerBlock);
    x->write.end = x->write.first + x->entriesPerBlock;
  }
  // Sets the count on the first two tracks at most, whichever track was named. It stays in memory
  // until the track blocks are next written.
  for (uint32_t t = 0; t < 2 && t < x->trackCount(); ++t)
    if (x->tracks[t]) Put32(x->tracks[t] + kTCount, count);
  return 0;
}

// Changes the source name in memory and writes the header and that track's block into the existing
// file other. The index's own file is not written here, and a null other still leaves the new name
// in memory.
int32_t ruZuvorWriteSourceName(RuZuvorFile* x, const char* other, uint32_t n, const char* name)
{
  const int32_t t = NthTrack(x, 1, n);
  if (t < 0) return t;
  StoreSource(x->tracks[t], name);
  if (!other) return RUZUVOR_SEEK_FAILED;
  KVHANDLE h = kvOSCreateFile(other, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                              KV_OPEN_EXISTING, 0, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return RUZUVOR_SEEK_FAILED;
  KV_OVERLAPPED ov{};
  uint32_t done = 0;
  bool ok = kvOSWriteFile(h, x->header, kHeaderBytes, &done, &ov) && done == kHeaderBytes;
  // Right behind the header, which is where the block of track 0 belongs.
  ov.Offset = kHeaderBytes;
  ok = ok && kvOSWriteFile(h, x->tracks[t], kTrackBytes, &done, &ov) && done == kTrackBytes;
  kvOSFlushFileBuffers(h);
  kvOSCloseFile(h);
  return ok ? 0 : RUZUVOR_IO_FAILED;
}

// Gives the path of the index file for the segment that contains frame, built from the source name
// of track 0. out must hold 4096 bytes. It is empty when no such file exists, and that case still
// returns 0.
int32_t ruZuvorSegmentName(RuZuvorFile* x, uint32_t frame, char* out)
{
  if (!out) return RUZUVOR_NOTHING_ASKED;
  out[0] = 0;
  if (!x || !x->tracks[0]) return RUZUVOR_NO_INDEX;
  const uint32_t entries = Get32(x->tracks[0] + kTCount);
  if (!entries) return 0;
  // Each segment is taken to be as long as this index: with 1000 entries, frame 2500 falls in
  // segment 2.
  const uint32_t segment = frame / entries;
  char source[RUZUVOR_NAME_UNITS * 3];
  SourceName(x->tracks[0], source);
  // The source may be written with either separator.
  for (char* p = source; *p; ++p)
    if (*p == '\\') *p = '/';
  char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], base[KV_MAX_FNAME], ext[KV_MAX_EXT];
  if (kvOSSplitPath(source, drive, folder, base, ext) != 0) return 0;
  char name[KV_MAX_FNAME + 16]; // "_" and up to ten digits after the name
  // The first segment has no number of its own, so an ending of one punctuation mark and three
  // digits is cut off: "clip_012" becomes "clip".
  if (segment == 0) {
    size_t n = strlen(base);
    if (n >= 4 && ispunct(static_cast<unsigned char>(base[n - 4])) && isdigit(static_cast<unsigned char>(base[n - 3])) &&
        isdigit(static_cast<unsigned char>(base[n - 2])) && isdigit(static_cast<unsigned char>(base[n - 1])))
      base[n - 4] = 0;
    snprintf(name, sizeof name, "%s", base);
  } else {
    // Numbering starts at 0 with the second segment, so segment 1 ends in _000 and segment 2 in
    // _001.
    snprintf(name, sizeof name, "%s_%03u", base, segment - 1);
  }
  char path[KV_MAX_PATH];
  if (kvOSMakePath(path, drive, folder, name, ".rtin") != 0) return 0;
  if (kvOSFileExists(path)) snprintf(out, 4096, "%s", path);
  return 0;
}

// The names the media readers and writers use.
int32_t ruZuvorAddEntry(RuZuvorFile* x, uint32_t track, uint32_t frame, uint64_t offset, uint32_t size,
                        uint32_t timecode1, uint32_t wordA, uint32_t flags, uint32_t wordB, uint32_t wordC,
                        uint32_t timecode2, uint32_t wordD, uint16_t wordE, uint64_t time)
{
  // The order matters: wordB is stored as extra2 and wordC as extra1, and ruZuvorReadEntry uses
  // the same order. The 32-bit size is widened to 64 bits.
  return ruZuvorAddFrame(x, track, frame, offset, size, timecode1, wordA, flags, wordB, wordC, timecode2, wordD, wordE,
                         time);
}

int32_t ruZuvorSetTrackData(RuZuvorFile* x, uint32_t track, const uint8_t* bytes, uint32_t length)
{
  if (!x) return RUZUVOR_NO_INDEX;
  if (!bytes) return -8;
  if (track >= x->trackCount()) return RUZUVOR_BAD_TRACK;
  return ruZuvorSetPrivateData(x, track, bytes, length);
}

int32_t ruZuvorGetTrackInfo(RuZuvorFile* x, uint32_t n, uint32_t* id, uint32_t* scale, uint32_t* rate, char* name,
                            uint32_t* fileType)
{
  const int32_t t = ruZuvorGetVideoTrack(x, n, nullptr, scale, rate, name, fileType);
  // Every failure, a null index included, is reported as a missing track.
  if (t < 0) return RUZUVOR_NO_SUCH_TRACK;
  if (id) *id = uint32_t(t);
  return t;
}

int32_t ruZuvorReadEntry(RuZuvorFile* x, uint32_t track, uint32_t entry, uint64_t* offset, uint64_t* size,
                         uint32_t* timecode1, uint32_t* wordA, uint32_t* flags, uint32_t* wordB, uint32_t* wordC,
                         uint32_t* timecode2, uint32_t* wordD, uint16_t* wordE, uint64_t* pts)
{
  return ruZuvorReadFrame(x, track, entry, offset, size, timecode1, wordA, flags, wordB, wordC, timecode2, wordD,
                          wordE, pts);
}

int32_t ruZuvorGetHeaderInfo(RuZuvorFile* x, uint32_t* version, uint32_t* blockSize, uint32_t* trackCount,
                             uint32_t* writingFlag, uint32_t* frameCount, uint8_t* id16)
{
  return ruZuvorRefreshHeader(x, version, blockSize, trackCount, writingFlag, frameCount, id16);
}

}  // extern "C"
