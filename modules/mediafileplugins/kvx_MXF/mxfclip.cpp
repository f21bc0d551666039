// Header packet items, clip frame format probes, the MXF library's message
// functions and the audio file order.
#include "mxfparse.h"
#include "mxfvideokinds.h"

#include "kvmem.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace mxflib;

namespace {

// Turns the front of an MXF file and its clip-wrapped essence into the parse state that frame
// reads need. MxfStartsMarkerFramed finds the essence value and its length; PrepareClipEssence
// then reads the header packet and picks a probe by the marker words, and the probe fills the
// video record, frame header size and stride. MxfMarkerFramedFrames and MxfPlanMarkerFramedFrame
// only do arithmetic on those fields, so they give nothing until a probe has set the stride. The
// rest are the message sinks and the ordering of audio names.
const char kHeaderPacketLabel[] = "[060e2b34.0401.0101.0d010401.01010200]";

// The first byte is widened to unsigned before the shift, because a value of 0x80 or more moved up
// by 24 would not fit a signed int.
uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// A failed seek or short read gives 0, the same as four stored zero bytes. The callers compare
// with nonzero codes or reject a size of 0, so a failure matches nothing. The file position moves.
uint32_t Read4(MxfParseState& s, int64_t at)
{
  uint8_t b[4] = {0, 0, 0, 0};
  if (!s.m_mxfFile || s.m_mxfFile->Seek(at) != 0 || s.m_mxfFile->Read(b, 4) != 4) return 0;
  return BE32(b);
}

void SetCode(MxfParseState& s, uint32_t code)
{
  s.m_video.bmi.compression = code;
  s.m_video.fccHandler = code;
}

}  // namespace

// An item is a two-byte tag, a two-byte big-endian length and the value. Only an item too short
// for that head gives -1; an overlong value or an unknown tag is passed over with 0.
int32_t StoreHeaderPacketItem(MxfParseState& s, const uint8_t* item, size_t length)
{
  if (!item || length < 4) return -1;
  uint16_t tag = static_cast<uint16_t>((item[0] << 8) | item[1]);
  size_t len = (size_t(item[2]) << 8) | item[3];
  if (len > length - 4) return 0;  // runs past the packet
  const uint8_t* d = item + 4;
  std::string text(reinterpret_cast<const char*>(d), len);
  switch (tag) {
  // The camera texts share their ids with the clip XML's (gamma 49 on).
  case 0x8301: case 0x8302: s.SetInfoText(49, text); break;
  case 0x8401: s.SetInfoText(11, text); s.SetInfoText(49, text); break;
  case 0x8303: s.SetInfoText(50, text); break;
  case 0x8304: s.SetInfoText(51, text); break;
  case 0x8305: s.SetInfoText(52, text); break;
  case 0x8306: s.SetInfoText(53, text); break;
  case 0x8307: s.SetInfoText(54, text); break;
  case 0x8308: s.SetInfoText(55, text); break;
  case 0x8309: s.SetInfoText(56, text); break;
  case 0x8104: case 0x810a: case 0x8111: case 0x8122:
    // This value is little-endian, unlike the lengths and the two numbers below, and is stored
    // negated: bytes 0A 00 00 00 give an offset of -10.
    if (len >= 4) s.m_tcOffset = -static_cast<int32_t>(uint32_t(d[0]) | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24));
    break;
  case 0x8106: if (len >= 4) s.m_tcBaseValue = static_cast<int32_t>(BE32(d)); break;
  case 0x811a: if (len >= 4) s.m_readAheadSize = BE32(d); break;
  default: break;
  }
  return 0;
}

// Walks key, length and value from the start of the file up to the scan limit and takes the items
// of the first matching packet. A nonzero m_headerPacketLength makes a later call step over the
// packet. A -1 return leaves the start timecode and timecode types as they were.
int32_t GetHeaderPacketInfo(MxfParseState& s)
{
  if (s.m_headerScanLimit != 0) {
    if (!s.m_mxfFile) return -1;
    MXFFile& f = *s.m_mxfFile;
    int64_t at = 0;
    while (at < s.m_headerScanLimit) {
      if (f.Seek(at) != 0) return -1;
      UL key;
      if (!f.ReadKey(key)) return -1;
      Length len = f.ReadBER();
      if (len < 0) return -1;  // damaged length: no step beyond it is known
      int64_t value = f.Tell();
      if (!MxfKeyTextMatches(key.GetString(), kHeaderPacketLabel) || s.m_headerPacketLength != 0) {
        at = value + len;
        continue;
      }
      s.m_headerPacketLength = len;
      if (len > s.m_mxfFile->Size() - value) return -1;  // longer than the file: nothing to load
      DataChunk v = f.Read(static_cast<size_t>(len));
      size_t off = 0;
      // Each step covers the four-byte head and the value, so an item of length 6 moves on by 10.
      // The walk stops at an item that runs past the packet, and after 1024 items.
      for (int items = 0; off + 4 <= v.size() && items < 1024; ++items) {
        size_t ilen = (size_t(v[off + 2]) << 8) | v[off + 3];
        if (off + 4 + ilen > v.size()) break;
        StoreHeaderPacketItem(s, &v[off], v.size() - off);
        off += 4 + ilen;
      }
      at = s.m_headerScanLimit;
    }
  }
  // Added as unsigned so that a wrap is well defined: offset -10 and base 100 give 90.
  uint32_t tc = static_cast<uint32_t>(s.m_tcOffset) + static_cast<uint32_t>(s.m_tcBaseValue);
  s.m_startTimecode[0] = s.m_startTimecode[1] = tc;
  s.m_tcPrimary.start = tc;
  uint32_t r = s.m_video.rate;
  s.m_tcType[1] = s.m_tcType[2] = (r >= 31 && r <= 60) || (r >= 50000 && r <= 60000) ? 64 : 4;
  return 0;
}

// The word right after the 512-byte header selects one of two fixed layouts. In both, the stride
// is the payload plus that header: 0x34100 + 0x200 = 0x34300. An unknown word returns -1 before
// anything is written.
int32_t ProbeShortHeaderClipFormat(MxfParseState& s, int64_t start)
{
  uint32_t code = Read4(s, start + 512);
  if (code == 0x00940000 || code == 0x3F803CFF) {
    SetCode(s, 0x6170636E);
    s.m_video.bmi.width = 1920;
    s.m_video.bmi.height = 1080;
    s.m_video.suggestedBufferSize = 8294400;
    s.m_twoField = 1;
    s.m_framePayloadSize = 0x34100;
    s.m_frameStride = 0x34300;
  } else if (code == 0x90030005 || code == 0x90070005) {
    SetCode(s, 0x64766870);
    s.m_video.bmi.width = 960;
    s.m_video.bmi.height = 720;
    s.m_video.suggestedBufferSize = 2764800;
    s.m_framePayloadSize = 0x34C00;
    s.m_frameStride = 0x34E00;
    s.m_video.rate = 60000;
    s.m_video.scale = 1001;
  } else {
    return -1;
  }
  s.m_frameHeaderSize = 512;
  return 0;
}

int32_t ProbeBavdClipFormat(MxfParseState& s, int64_t start)
{
  if (Read4(s, start + 0xB3700) != 0xFFFEFDFC) return -1;
  // Kept apart from the value's start, because the frame count and the frame positions both have
  // to leave out these leading bytes.
  s.m_firstMarkerOffset = 0xB3700;
  return ProbeShortHeaderClipFormat(s, start + 0xB3700);
}

int32_t ProbeLongHeaderClipFormat(MxfParseState& s, int64_t start)
{
  if (!s.m_mxfFile) return -1;
  uint8_t h[60] = {};
  // The read starts just after the second marker at 2048, so h + 50 is byte 2102 of the frame and
  // h + 56 is byte 2108.
  if (s.m_mxfFile->Seek(start + 2052) != 0 || s.m_mxfFile->Read(h, sizeof h) != sizeof h) return -1;
  uint32_t width = BE32(h + 50);
  uint32_t payload = BE32(h + 56);
  // The limit also keeps the buffer size below within 32 bits: 16384 * 1080 * 4 is 70778880.
  if (width > 16384) return -1;  // a damaged header: no picture is that wide
  uint32_t height = width == 720 ? 480 : width == 960 ? 720 : 1080;
  s.m_video.bmi.width = static_cast<int32_t>(width);
  s.m_video.bmi.height = static_cast<int32_t>(height);
  s.m_video.suggestedBufferSize = width * height * 4;
  uint32_t code = Read4(s, start + 2560);
  if (code == 0x90070003 || code == 0x03000790) {
    s.m_framePayloadSize = 0x34600;
    code = 0x64766870;
  } else if (code == 0x00000280) {
    // No fixed payload size is set here; while it is 0, MxfPlanMarkerFramedFrame reads the length
    // from each frame's own header.
    s.m_twoField = 1;
    code = 0x4156646E;
  } else {
    return -1;
  }
  s.m_frameHeaderSize = 2048;
  SetCode(s, code);
  // The file must stand at the end of the first payload before MxfMarkerDistance is called, since
  // its result is added to that end to give the stride used for all frames.
  if (s.m_mxfFile->Seek(start + 2560 + payload) != 0) return -1;
  s.m_frameStride = MxfMarkerDistance(s) + 2560 + payload;
  return 0;
}

int32_t PrepareClipEssence(MxfParseState& s)
{
  // The result is ignored on purpose of the flow: essence is still probed when the header packet
  // is absent or damaged.
  GetHeaderPacketInfo(s);
  if (!s.m_mxfFile) return -1;
  // The clip's essence value, or the first essence element when the walk
  // found no clip-wrapped value.
  int64_t start = s.m_clipValueStart ? s.m_clipValueStart : s.m_firstEssencePos;
  if (start <= 0 || s.m_mxfFile->Seek(start) != 0) return -1;
  uint8_t b[4] = {};
  if (s.m_mxfFile->Read(b, 4) != 4) return -1;
  uint32_t first = BE32(b);
  if (first == 0xFFFEFDFC) {
    // A second marker at 2048 tells the long header from the short one. It is tested first, since
    // the short probe would read its code from inside a long header.
    if (Read4(s, start + 2048) == 0xFFFEFDFC) return ProbeLongHeaderClipFormat(s, start);
    return ProbeShortHeaderClipFormat(s, start);
  }
  if (first == 0x42415644) return ProbeBavdClipFormat(s, start);  // "BAVD"
  return -1;
}

bool MxfStartsMarkerFramed(MxfParseState& s)
{
  if (!s.m_mxfFile || s.m_firstEssencePos <= 0) return false;
  // The first essence element after any fill items.
  MXFFile& f = *s.m_mxfFile;
  int64_t at = s.m_firstEssencePos;
  for (int items = 0; items < 16; ++items) {
    UL key;
    if (f.Seek(at) != 0 || !f.ReadKey(key)) return false;
    Length len = f.ReadBER();
    if (len < 0) return false;
    const uint8_t* k = key.b;
    // Byte 7, the version byte of the key, is left out of the test, so fill items match whatever
    // version they carry.
    const bool fill = k[4] == 0x01 && k[8] == 0x03 && k[9] == 0x01 && k[10] == 0x02 && k[11] == 0x10;
    if (!fill) {
      // Taken before Read4, which moves the file position. The two state fields are set only once
      // the first word has matched.
      const int64_t value = f.Tell();
      const uint32_t first = Read4(s, value);
      if (first != 0xFFFEFDFC && first != 0x42415644) return false;  // the marker, "BAVD"
      s.m_clipValueStart = value;
      s.m_clipEssenceLength = len;
      return true;
    }
    at = f.Tell() + len;
  }
  return false;
}

uint32_t MxfMarkerFramedFrames(const MxfParseState& s)
{
  // The length test also keeps the unsigned subtraction below from wrapping. A partial last frame
  // is not counted: 1000000 bytes at stride 213760 give 4 frames.
  if (s.m_frameStride == 0 || s.m_clipEssenceLength <= int64_t(s.m_firstMarkerOffset)) return 0;
  return static_cast<uint32_t>((uint64_t(s.m_clipEssenceLength) - s.m_firstMarkerOffset) / s.m_frameStride);
}

int32_t MxfPlanMarkerFramedFrame(MxfParseState& s, uint32_t n, MxfVideoPlan* p)
{
  if (s.m_frameStride == 0 || n >= MxfMarkerFramedFrames(s)) return -1;
  // Widened before the multiplication, as offsets in long clips pass 32 bits. With stride 0x34300
  // and a 512-byte header, frame 2 starts at 0x68600 and its payload at 0x68800 from the first
  // marker.
  const int64_t frame = s.m_clipValueStart + s.m_firstMarkerOffset + int64_t(n) * s.m_frameStride;
  // The payload follows the frame's header: 512 bytes, or the 2048-byte
  // header and the 512 bytes after the second marker.
  const int64_t at = frame + (s.m_frameHeaderSize == 2048 ? 2560 : s.m_frameHeaderSize);
  uint32_t size = s.m_framePayloadSize;
  if (size == 0 && s.m_frameHeaderSize == 2048) size = Read4(s, frame + 2052 + 56);  // this frame's own length
  const int64_t end = s.m_clipValueStart + s.m_clipEssenceLength;
  // Checked against the declared value and the real file size, because a cut file can be shorter
  // than its length field says. The plan is written only after this passes.
  if (size == 0 || at + int64_t(size) > end || at + int64_t(size) > s.m_mxfFile->Size()) return -1;
  p->part[0].at = at;
  p->part[0].size = size;
  p->parts = 1;
  p->refAt = at;
  p->refSize = size;
  return 0;
}

void MxfErrorSink(const char*, ...) {}

void MxfDebugSink(const char*, ...) {}

void MxfWarningSink(const char* fmt, ...)
{
  // The debugger output of the process: standard error, unprefixed.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 511 characters. The result goes out through fputs, so a percent
  // sign in it is not formatted again.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::fputs(buf, stderr);
}

// Entry i of numbers belongs to name i, and the names are put in ascending number order: 3, 1, 2
// with c, a, b becomes a, b, c. The numbers must be distinct and cover every slot used.
void SortAudioFileNames(MxfParseState& s, const int32_t* numbers, int count)
{
  // Bounded to the slots that exist and to the working copy of 34 names.
  if (count <= 0 || !numbers) return;
  int n = std::min<int>(count, static_cast<int>(s.m_audioFileNames.size()));
  if (n > MxfParseState::kAudioNameSlots) return;
  std::vector<int32_t> sorted(numbers, numbers + n);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> work(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (numbers[j] == sorted[static_cast<size_t>(i)]) work[static_cast<size_t>(i)] = s.m_audioFileNames[static_cast<size_t>(j)];
  // Copied back only when the working list is complete, since the loop above still reads names
  // from their old slots.
  for (int i = 0; i < n; ++i) s.m_audioFileNames[static_cast<size_t>(i)] = work[static_cast<size_t>(i)];
}
