/*
 * Reads and writes SGI movie files whose header is followed by an audio index, a video index and
 * the chunks they point to. Open either parses an existing file through openRead, after which Read
 * fetches chunks by index entry and converts them to the host's byte order, or starts a new one. A
 * new movie takes its formats from SetFileInfo before the first Write; Write then appends
 * converted chunks to two work files and notes them in the same index vectors. Only Close puts the
 * movie together, through assemble, because the indexes stand before the data and their sizes are
 * not known earlier.
 */
#include "SGIMovClass.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "pixconv.h"
#include "pixconv_fields.h"

using namespace rawframe;
using namespace sgimov;

namespace {

const Traits kTraits = {
  "kvx_MvSGI",                          // tag
  "SGI Movie",                          // type name
  71,                                   // type code
  CodecList::Two,
  CodecVariant::N,
  PositionFlags::None,
  OverlappedVariant::None,
  "SGIMov",
  "SGIMov",
  "SGIMov",
  "unable to create file...",
  "error creating header for sgi file...",
  false,
  true,
  true,
};

// Limits for numbers taken from a file. 16384 x 16384 pixels of 4 bytes are 2^30 bytes and 2^24
// index entries of 16 bytes are 2^28, so both products fit 32 bits.
constexpr uint32_t kMaxSide = 16384;
constexpr size_t kMaxHeader = 1u << 20;
constexpr int32_t kMaxEntries = 1 << 24;
const char kNotSupported[] = "Not a supported SGI MOV file";
const char kReadError[] = "error reading SGI movie file...";

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putBe(std::vector<uint8_t>& b, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (24 - 8 * i)));
}

// Widens before negating, since -2147483648 has no positive 32-bit counterpart; it comes out as
// 2147483648 and then fails the size limits.
uint32_t absHeight(int32_t h) { return h < 0 ? uint32_t(-int64_t(h)) : uint32_t(h); }

} // namespace


// Starting values for a caller that asks before a file is open: 768 x 576 at 3 bytes a pixel, so
// 2304 bytes a line, and a suggested buffer a quarter larger than the picture.
CMFSGIMov::CMFSGIMov(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = 768;
  v.bmi.height = 576;
  v.bmi.bitCount = 24;
  v.bmi.compression = 0x2E534749u;
  v.fccHandler = 0;
  v.bmi.sizeImage = 768 * 576 * 3;
  v.bytesPerLine = 2304;
  v.suggestedBufferSize = 1658880;
  v.frame = {0, 0, 768, 576};
  XJQAUDIO& a = m_audInfo;
  xjqAudioInitPcm(&a, 48000, 1, 16);
  a.suggestedBufferSize = 48000;
  a.sampleSize = 2;
  DeriveSystemInfo(0);
}

// Close also finishes a movie still being written, but its result is lost here; a writer that
// needs to know of a failure calls Close itself.
CMFSGIMov::~CMFSGIMov() { Close(); }

// Works on a path or on a handle that is already open, as openRead uses it. Only a handle opened
// here is closed again.
bool CMFSGIMov::MatchFile(const char* path, KVHANDLE file)
{
  bool opened = false;
  KVHANDLE h = openForMatch(path, file, &opened);
  if (h == KV_INVALID_HANDLE_VALUE) return false;
  uint8_t b[4] = {' ', ' ', ' ', ' '};
  KV_OVERLAPPED ov{};
  uint32_t done = 0;
  // Fewer than four bytes count as a read error and give the warning, so a very short file warns
  // besides not matching.
  if (!kvOSReadFile(h, b, 4, &done, &ov) || done != 4)
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvx_MvSGI): %s\n", kReadError);
  if (opened) kvOSCloseFile(h);
  return done == 4 && memcmp(b, "MOVI", 4) == 0;
}

uint32_t CMFSGIMov::CheckFile(const char* path, uint32_t flags)
{
  return checkFileNoWriteOnly(path, flags, MatchFile);
}

// Height and width follow the current video record; the other items are fixed, and 4, 10 and 11
// agree with what SetCodecOption returns for them.
uint32_t CMFSGIMov::GetItem(uint32_t item)
{
  switch (item) {
  case 2: return uint32_t(m_vidInfo.bmi.height);
  case 3: return uint32_t(m_vidInfo.bmi.width);
  case 4: return 32;
  case 5: return 1;
  case 8: return 1;
  case 9: return 401;
  case 10: return 48000;
  case 11: return 16;
  default: return kFail;
  }
}

uint32_t CMFSGIMov::GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                              uint32_t* reserved)
{
  const char *n, *d;
  uint32_t f = 0x10000020u;
  // A negative index asks for the audio codec. Other indexes are not told apart, only kind is.
  if (int32_t(index) < 0) {
    if (kind != 0) return kFail;
    n = "Uncompressed PCM";
    d = "Uncompressed PCM audio 1..x channels interleaved";
    f = 0x10000040u;
  } else if (kind == 0) {
    n = "Unknown Codec";
    d = "Unknown SGI movie codec";
  } else if (kind == 1) {
    n = "RGB32";
    d = "SGI movie RGB32 NONCOMPRESSED";
  } else {
    return kFail;
  }
  if (name) strcpy(name, n);
  if (description) strcpy(description, d);
  if (flags) *flags = f;
  if (reserved) *reserved = 0;
  return 0;
}

uint32_t CMFSGIMov::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* valueType, uint32_t* minimum,
                                    uint32_t* maximum, char* name, char* unit, uint32_t* adjustable)
{
  const uint32_t r = getCodecOptions(CodecVariant::N, option, valueType, minimum, maximum, name, unit, adjustable);
  // The movie's own ranges where they differ from the family's: 32-bit
  // pictures, quality 100, one audio codec.
  struct Range {
    uint32_t option, minimum, maximum;
  } own[] = {{4, 32, 32}, {6, 100, 100}, {9, 1, 1}};
  // The family's ranges are filled in first and then overwritten, and only when the family
  // accepted the option, so a refused call gets no range from here.
  for (const Range& o : own) {
    if (o.option != option || r == kFail) continue;
    if (minimum) *minimum = o.minimum;
    if (maximum) *maximum = o.maximum;
  }
  return r;
}

uint32_t CMFSGIMov::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  // All bits set means "tell me the current value" and changes nothing.
  if (value == 0xFFFFFFFFu) return GetItem(option);
  switch (option) {
  case 4: return 32;
  case 10: return 48000;
  case 11: return 16;
  // Takes the request as a step up or down from the current height through 486, 576, 720, 1035 and
  // 1080, wrapping at both ends. From 576, a request of 577 gives 720 and 575 gives 486; from
  // 1080, 1081 gives 486. The caller must use the returned value, not the one it asked for.
  case 2: {
    uint32_t cur = uint32_t(m_vidInfo.bmi.height);
    if (value == cur) return cur;
    uint32_t v;
    if (value > cur) v = value < 486 ? 486 : value < 576 ? 576 : value < 720 ? 720 : value < 1035 ? 1035 : value <= 1080 ? 1080 : 486;
    else v = value < 486 ? 1080 : value < 576 ? 486 : value < 720 ? 576 : value < 1035 ? 720 : value <= 1080 ? 1035 : 1080;
    m_vidInfo.bmi.height = int32_t(v);
    return v;
  }
  // The same stepping through 720, 1280 and 1920: from 1280, a request of 1281 gives 1920 and 1279
  // gives 720.
  case 3: {
    uint32_t cur = uint32_t(m_vidInfo.bmi.width);
    if (value == cur) return cur;
    uint32_t v;
    if (value > cur) v = value < 720 ? 720 : value < 1280 ? 1280 : value < 1920 ? 1920 : 720;
    else v = value < 720 ? 1920 : value < 1280 ? 720 : value < 1920 ? 1280 : 720;
    m_vidInfo.bmi.width = int32_t(v);
    return v;
  }
  default: return kFail;
  }
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFSGIMov::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                         uint32_t flagsAndAttributes, uint32_t fileType)
{
  // The object may be opened again, so what the last movie left behind goes first; m_audioBytes in
  // particular is only added to in openRead.
  m_movie = MovieHeader();
  m_videoIndex.clear();
  m_audioIndex.clear();
  m_audioStart.clear();
  m_audioBytes = 0;
  uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;
  const char* path = m_fileName;
  if (!m_fCreateFile()) {
    r = openRead();
    if (r) return r;
    mfSetMediaInfo(path, this);
    logOpen(path);
    return 0;
  }
  // SetFileInfo may change the formats as long as this is set; the first successful Write clears
  // it.
  m_headerPending = true;
  m_writeFailed = false;
  m_videoMask = 0;
  m_audioMask = 0;
  if (!clearForCreate(path)) return kFail;
  m_hFile = kvOSCreateFile(path, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr, KV_CREATE_ALWAYS,
                           KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  // Both work files must exist as well, since Write has nowhere else to put chunks. On failure the
  // folder made for them is removed again.
  if (m_hFile == KV_INVALID_HANDLE_VALUE || !openWorkFiles()) {
    warn("unable to create file...");
    warnf("Cannot create %s or its work files (system error %u)", path, kvOSGetLastError());
    removeWorkFiles();
    if (m_hFile != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_hFile);
    m_hFile = KV_INVALID_HANDLE_VALUE;
    return kFail;
  }
  m_created = true;
  // Set only once the output and both work files are open, because Close assembles a movie
  // whenever this is set and the handle is valid.
  m_writer = true;
  mfSetMediaInfo(path, this);
  logOpen(path);
  return 0;
}

// Reads count entries of 16 bytes, each a big-endian offset and size followed by 8 bytes that are
// not used. A count of zero or less is an empty table and a success; a table that does not lie
// whole in the file is a failure.
bool CMFSGIMov::readIndex(int64_t offset, int32_t count, std::vector<IndexEntry>* table)
{
  table->clear();
  if (count <= 0) return true;
  std::vector<uint8_t> raw(size_t(count) * 16);
  uint32_t code = 0;
  if (offset + int64_t(raw.size()) > m_fileSize || !readAt(m_hFile, offset, raw.data(), uint32_t(raw.size()), &code))
    return false;
  for (int32_t i = 0; i < count; ++i) {
    IndexEntry e;
    e.offset = be32(&raw[size_t(i) * 16]);
    e.size = be32(&raw[size_t(i) * 16 + 4]);
    // A cut movie keeps the chunks that lie whole in the file.
    if (uint64_t(e.offset) + e.size > uint64_t(m_fileSize)) {
      warnf("%s: %d of %d index entries lie in the file", m_fileName, i, count);
      break;
    }
    table->push_back(e);
  }
  return true;
}

// Checks the header before anything is sized from it, then loads the indexes and fills the audio
// and video records and their holders. A failed return leaves the file handle open; Close releases
// it.
uint32_t CMFSGIMov::openRead()
{
  m_videoMask = 0;
  m_audioMask = 0;
  m_hFile = kvOSCreateFile(m_fileName, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                           KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE || !MatchFile(nullptr, m_hFile)) {
    warn(kNotSupported);
    return kFail;
  }
  m_fileSize = kvOSGetFileSizeEx(m_hFile, nullptr);
  // Reads at most 1 MiB for the header. A negative size becomes 0, so the empty buffer below
  // reports a read error.
  std::vector<uint8_t> head(size_t(std::min<int64_t>(std::max<int64_t>(m_fileSize, 0), kMaxHeader)));
  uint32_t code = 0;
  if (head.empty() || !readAt(m_hFile, 0, head.data(), uint32_t(head.size()), &code)) {
    warn(kReadError);
    return kFail;
  }
  std::string why;
  MovieHeader& h = m_movie;
  if (!parseHeader(head.data(), head.size(), &h, &why)) {
    warn(kReadError);
    warnf("%s: %s", m_fileName, why.c_str());
    return kFail;
  }
  if (h.compression == 3 || h.compression == 31) {
    warn(kNotSupported);
    return kFail;
  }
  const uint32_t height = absHeight(h.height);
  // Checked only when there is an image track, so a movie with sound alone may carry any picture
  // size.
  if (h.imageTracks > 0 &&
      (h.width <= 0 || uint32_t(h.width) > kMaxSide || height == 0 || height > kMaxSide || h.imageEntries < 0 ||
       h.imageEntries > kMaxEntries)) {
    warnf("%s: header gives %dx%d pictures, %d frames", m_fileName, h.width, h.height, h.imageEntries);
    return kFail;
  }
  // A track with no channels is treated as no audio, which also avoids a division by a zero block
  // size further down.
  const bool audio = h.audioTracks > 0 && h.channels > 0;
  if (audio && (h.channels > 16 || h.sampleWidth < 1 || h.sampleWidth > 4 || h.sampleRate <= 0 ||
                h.audioEntries < 0 || h.audioEntries > kMaxEntries)) {
    warnf("%s: header gives %d channels of %d bytes at %d Hz", m_fileName, h.channels, h.sampleWidth, h.sampleRate);
    return kFail;
  }
  // The audio table comes first and the video table right after it: with 10 audio entries the
  // video entries start 160 bytes past dataOffset.
  const int32_t audioEntries = audio ? h.audioEntries : 0;
  if (!readIndex(h.dataOffset, audioEntries, &m_audioIndex) ||
      !readIndex(h.dataOffset + int64_t(audioEntries) * 16, h.imageTracks > 0 ? h.imageEntries : 0, &m_videoIndex)) {
    warn(kReadError);
    warnf("%s: an index lies outside the file", m_fileName);
    return kFail;
  }
  // A cut movie is still opened if at least one picture is whole; one that promises pictures and
  // has none is refused.
  if (h.imageEntries > 0 && m_videoIndex.empty()) {
    warnf("%s holds no whole frame", m_fileName);
    return kFail;
  }
  if (audio) {
    XJQAUDIO& a = m_audInfo;
    xjqAudioInitPcm(&a, uint32_t(h.sampleRate), uint16_t(h.channels), uint16_t(8 * h.sampleWidth));
    // Rate over scale gives the sample rate. For 48000 Hz, two channels and 2 bytes: a block of 4,
    // 192000 bytes a second, and a suggested buffer of half a second, 96000.
    a.wfx.blockAlign = uint16_t(h.channels * h.sampleWidth);
    a.wfx.avgBytesPerSec = a.wfx.blockAlign * uint32_t(h.sampleRate);
    a.scale = a.wfx.blockAlign;
    a.rate = a.wfx.avgBytesPerSec;
    a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
    a.quality = h.audioCompression;
    a.sampleSize = uint32_t(h.sampleWidth);
    // Turns chunk sizes into start positions on one continuous track: sizes 4000, 4000 and 2000
    // give starts 0, 4000 and 8000 and a total of 10000. readAudio searches these starts.
    for (const IndexEntry& e : m_audioIndex) {
      m_audioStart.push_back(m_audioBytes);
      m_audioBytes += e.size;
    }
    // Counted in blocks, one sample of every channel, and capped at what the 32-bit field can
    // hold.
    a.length = uint32_t(std::min<uint64_t>(m_audioBytes / a.wfx.blockAlign, 0xFFFFFFFFu));
    // One bit for mono, two for anything wider, even with more than two channels.
    m_audioMask = h.channels == 1 ? 1 : 3;
    tagMFSTREAMHOLDER* ah = allocHolder(MF_AUDIO_STREAM_BASE, MFSTREAM_AUDIO);
    if (!ah) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    ah->format.audio = a;
  } else {
    m_audInfo.wfx.formatTag = 0;
    m_audInfo.length = 0;
  }
  if (h.imageTracks > 0) {
    XJQVIDEO& v = m_vidInfo;
    v.bmi.size = 40;
    v.bmi.planes = 1;
    v.bmi.width = h.width;
    // MVC1 and uncompressed top-to-bottom (1101) frames come out top-down,
    // MVC2 and bottom-to-top frames bottom-up, as their rows arrive.
    bool topDown = h.compression == 1 || (h.compression == 2 && h.orientation == 1101);
    // A negative height marks rows that run top to bottom. The rows are not turned over when read;
    // the sign alone tells the host their order.
    v.bmi.height = topDown ? -int32_t(height) : int32_t(height);
    v.bmi.bitCount = 32;
    v.bytesPerLine = 4 * uint32_t(h.width);
    v.bmi.sizeImage = 4 * uint32_t(h.width) * height;
    v.bmi.compression = v.fccHandler = 0;
    if (h.compression == 10) {
      v.bmi.compression = v.fccHandler = 0x67706A6Du;
      // Both sides round up to whole 16 x 16 blocks, at 1024 bytes each: 720x486 is 45 x 31
      // blocks, 1428480 bytes.
      v.bmi.sizeImage = ((height + 15) / 16) * ((uint32_t(h.width) + 15) / 16) * 1024;
    }
    v.fccType = kFccVids;
    v.scale = 1;
    v.rate = h.fps > 0 ? uint32_t(h.fps) : 25;
    // The number of entries kept by readIndex, which for a cut movie is less than the header says.
    v.length = uint32_t(m_videoIndex.size());
    v.frame = {0, 0, h.width, int32_t(height)};
    // A stored chunk can be larger than the decoded picture, and compressed ones are handed out as
    // stored, so the buffer must fit the larger of the two.
    uint32_t largest = v.bmi.sizeImage;
    for (const IndexEntry& e : m_videoIndex) largest = std::max(largest, e.size);
    v.suggestedBufferSize = roundUp(largest, 4096);
    tagMFSTREAMHOLDER* vh = allocHolder(0, MFSTREAM_VIDEO);
    if (!vh) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    vh->format.video = v;
    m_videoMask = 1;
    m_frameBytes = v.bmi.sizeImage;
  }
  DeriveSystemInfo(uint32_t(m_videoIndex.size()));
  m_sysInfo.ioAlignment = m_sectorSize ? m_sectorSize : 512;
  m_aspectCode = aspectCode(m_vidInfo);
  return 0;
}

// Audio goes to readAudio and stored or decoded pictures to readVideo; reference reads, other
// kinds and reads from a movie being written are left to the base class.
uint32_t CMFSGIMov::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  const bool reference = (type & MF_READ_REFERENCE) != 0;
  if (kind == MF_READ_AUDIO && !reference) return readAudio(frame, count, rec);
  if (kind != MF_READ_VIDEO || reference || m_writer) return CMFRawFrame::Read(frame, count, channelMask, type, rec, ov);
  tagMFSTREAMHOLDER* holder = findChannel(channelMask) == 0 ? videoHolder() : nullptr;
  if (!holder) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "SGIMov", 0, 0, 0, 0);
    return kFail;
  }
  const uint32_t total = uint32_t(m_videoIndex.size());
  // Without a record this is a question for the buffer size, answered with the suggested size plus
  // a tenth. MF_FRAME_CONTINUE is let past the range test because it is not a frame number.
  if (!rec) {
    if (frame != MF_FRAME_CONTINUE && frame >= total) return 0;
    uint32_t s = holder->format.video.suggestedBufferSize;
    return s + s / 10;
  }
  rec->flags &= ~DFRAME_F_BLACK_PREFIX;
  // The range test must follow this call, since it is the resolved number that indexes
  // m_videoIndex.
  frame = resolveFrame(holder, frame);
  if (frame >= total) return kFail;
  if (frame + 1 == total) rec->positionFlags |= DFRAME_POS_LAST;
  uint32_t r = readVideo(frame, rec);
  if (r) return r;
  // The position moves only after a successful read, so a failed one leaves the holder where it
  // was.
  holder->lastFrame = frame;
  holder->lastSize = m_videoIndex[frame].size;
  rec->frameNumber = int32_t(frame);
  holder->nextFrame = int64_t(frame) + count;
  return 0;
}

uint32_t CMFSGIMov::readVideo(uint32_t frame, DFRAME* rec)
{
  const IndexEntry& e = m_videoIndex[frame];
  const MovieHeader& h = m_movie;
  const uint32_t width = uint32_t(h.width), height = absHeight(h.height);
  // These two are decoded here to 4 bytes a pixel, so the output size comes from the picture and
  // not from the chunk.
  const bool block = h.compression == 1 || h.compression == 11;
  const uint32_t out = block ? 4 * width * height : e.size;
  // For compression 2 the chunk itself must cover the picture, as the loop below reads 4 stored
  // bytes for each pixel without another check.
  if (!rec->data || rec->capacity < out || (!block && h.compression == 2 && e.size < 4 * width * height)) {
    warnf("Frame %u: buffer of %u bytes for a picture of %u (stored %u)", frame, rec ? rec->capacity : 0, out,
          e.size);
    return kFail;
  }
  std::vector<uint8_t> stored(e.size);
  uint32_t code = 0;
  if (e.size && !readAt(m_hFile, e.offset, stored.data(), e.size, &code)) {
    warn(kReadError);
    return kFail;
  }
  uint8_t* d = rec->data;
  if (block) {
    // Bytes that a decoder does not write are then zero and not whatever the caller's buffer held.
    memset(d, 0, out);
    if (h.compression == 1) decodeMvc1(d, stored.data(), stored.size(), width, height);
    else decodeMvc2(d, stored.data(), stored.size(), width, height);
  } else if (h.compression == 2) {
    // Stored A B G R bytes to the host's B G R A.
    for (size_t i = 0; i < size_t(width) * height; ++i) {
      const uint8_t* s = &stored[i * 4];
      d[i * 4 + 0] = s[1];
      d[i * 4 + 1] = s[2];
      d[i * 4 + 2] = s[3];
      d[i * 4 + 3] = s[0];
    }
  } else if (e.size) {
    memcpy(d, stored.data(), e.size);
  }
  if ((block || h.compression == 2) && (h.interlacing == 1 || h.interlacing == 2)) {
    // Two fields one after the other, woven line by line.
    const size_t pitch = size_t(width) * 4, half = height / 2;
    // The weave writes to d, where its input also lies, so the fields are read from a copy. For
    // 640x480 the pitch is 2560 and the second field starts at 240 * 2560 = 614400.
    std::vector<uint8_t> fields(d, d + out);
    const uint8_t* first = fields.data();
    const uint8_t* second = fields.data() + half * pitch;
    // Interlacing 2 or compression 1 exchanges the halves; when both hold they are still exchanged
    // once, not twice.
    if (h.interlacing == 2 || h.compression == 1) std::swap(first, second);
    if (ccnvt_fld_sep_to_mix32(d, int32_t(pitch), first, second, int32_t(pitch), int32_t(width), int32_t(height)) !=
        PC_OK) {
      warnf("Unable to weave the fields of frame %u", frame);
      return kFail;
    }
  }
  rec->length = out;
  return 0;
}

// Treats the chunks as one track and copies the asked range from as many of them as it spans.
// frame and count are in blocks of all channels, not in video frames.
uint32_t CMFSGIMov::readAudio(uint32_t frame, uint32_t count, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = m_streams[MF_AUDIO_STREAM_BASE];
  if (!holder || m_writer) return rec ? kFail : 0u;
  if (m_openFileType & 0x200000u) {
    ErrOut("write(0x%lX)", 0xE8021001ul);
    return 0xE8021001u;
  }
  if (!rec) return holder->format.audio.wfx.blockAlign * count;
  frame = resolveFrame(holder, frame);
  const uint32_t align = holder->format.audio.wfx.blockAlign;
  // Multiplied in 64 bits, so a large position cannot wrap and pass the range test.
  const uint64_t start = uint64_t(frame) * align, bytes = uint64_t(count) * align;
  // The track limit also keeps the loop below inside m_audioIndex, and refusing an empty range
  // ensures that there is a chunk for the search to find.
  if (!rec->data || rec->capacity < bytes || start + bytes > m_audioBytes || bytes == 0) {
    warn("Unable to read audio ");
    warnf("Samples %u+%u lie outside the track or the buffer", frame, count);
    return kFail;
  }
  // Finds the last chunk that starts at or before the position. With starts 0, 4000 and 8000,
  // position 5000 gives index 2 less one, chunk 1.
  size_t chunk = size_t(std::upper_bound(m_audioStart.begin(), m_audioStart.end(), start) - m_audioStart.begin()) - 1;
  uint64_t done = 0;
  while (done < bytes) {
    const IndexEntry& e = m_audioIndex[chunk];
    // Going on with that example, 4000 bytes from 5000 take 3000 from offset 1000 of chunk 1, then
    // 1000 from offset 0 of chunk 2.
    uint64_t inChunk = start + done - m_audioStart[chunk];
    uint32_t take = uint32_t(std::min<uint64_t>(e.size - inChunk, bytes - done));
    uint32_t code = 0;
    if (take && !readAt(m_hFile, int64_t(e.offset + inChunk), rec->data + done, take, &code)) {
      warn("Unable to read audio ");
      return kFail;
    }
    done += take;
    ++chunk;
  }
  const uint32_t width = holder->format.audio.sampleSize;
  // Stored samples are big-endian, so the bytes of each are reversed, whatever the width from 2 to
  // 4; 12 34 becomes 34 12. Single-byte samples are left alone.
  for (uint64_t i = 0; width > 1 && i + width <= bytes; i += width) std::reverse(rec->data + i, rec->data + i + width);
  rec->length = uint32_t(bytes);
  rec->frameNumber = int32_t(frame);
  holder->nextFrame = int64_t(frame) + count;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

bool CMFSGIMov::openWorkFiles()
{
  std::string folder = m_fileName;
  size_t slash = folder.rfind('/');
  // The work files go beside the movie. A name without a slash means the current folder, and a
  // slash at position 0 is kept so that the root does not become an empty name.
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash ? slash : 1);
  std::string tmpl = folder + "/.mvsgi-work-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable copy with its own
  // terminating zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return false;
  // Set only once the folder exists; removeWorkFiles takes an empty name to mean that there is
  // nothing to delete.
  m_workDir = buf.data();
  m_workVideo = fopen((m_workDir + "/temp.vid").c_str(), "w+b");
  m_workAudio = fopen((m_workDir + "/temp.aud").c_str(), "w+b");
  m_workVideoBytes = m_workAudioBytes = 0;
  return m_workVideo && m_workAudio;
}

// May be called after a partial openWorkFiles or twice in a row, as it resets what it releases.
// The files go before the folder because rmdir removes only an empty one.
void CMFSGIMov::removeWorkFiles()
{
  if (m_workVideo) fclose(m_workVideo);
  if (m_workAudio) fclose(m_workAudio);
  m_workVideo = m_workAudio = nullptr;
  if (m_workDir.empty()) return;
  unlink((m_workDir + "/temp.vid").c_str());
  unlink((m_workDir + "/temp.aud").c_str());
  rmdir(m_workDir.c_str());
  m_workDir.clear();
}

uint32_t CMFSGIMov::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_writer) return CMFRawFrame::SetFileInfo(channel, sys, vid, aud, info);
  // Chunks already in the work files were laid out for the earlier formats, and the header
  // describes just one format for the whole movie.
  if (!m_headerPending) {
    error("The movie's records cannot change after the first write");
    return kFail;
  }
  // Both records are checked before either is stored, so a refusal leaves the earlier formats in
  // force.
  if (vid) {
    uint32_t w = vid->bmi.width > 0 ? uint32_t(vid->bmi.width) : 0u, hgt = absHeight(vid->bmi.height);
    if (w == 0 || hgt == 0 || w > kMaxSide || hgt > kMaxSide || vid->bmi.bitCount != 32 || vid->bmi.compression != 0 ||
        !vid->scale || !vid->rate) {
      errorf("An SGI movie holds 32-bit RGB pictures; %dx%d of %u bits, code 0x%08X, rate %u/%u refused",
             vid->bmi.width, vid->bmi.height, vid->bmi.bitCount, vid->bmi.compression, vid->rate, vid->scale);
      return kFail;
    }
  }
  if (aud && (aud->wfx.formatTag != 1 || aud->wfx.bitsPerSample != 16 || aud->wfx.channels == 0 ||
              aud->wfx.channels > 16 || aud->wfx.samplesPerSec == 0)) {
    errorf("An SGI movie holds 16-bit PCM; %u channels of %u bits refused", aud->wfx.channels,
           aud->wfx.bitsPerSample);
    return kFail;
  }
  // The base gets only the system record; the video and audio records are stored below with this
  // class's own adjustments.
  CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (vid) {
    m_vidInfo = *vid;
    // Positive height means the caller's rows run bottom to top, the order of the file; Write
    // turns the others over.
    m_bottomUpCaller = vid->bmi.height > 0;
    if (!allocHolder(0, MFSTREAM_VIDEO)) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    videoHolder()->format.video = m_vidInfo;
    videoHolder()->nextFrame = 0;
    m_videoMask = 1;
  }
  if (aud) {
    m_audInfo = *aud;
    // Worked out again from the channel count, since Write uses it to judge whole samples and to
    // answer size questions.
    m_audInfo.wfx.blockAlign = uint16_t(2 * aud->wfx.channels);
    m_audInfo.sampleSize = 2;
    tagMFSTREAMHOLDER* ah = allocHolder(MF_AUDIO_STREAM_BASE, MFSTREAM_AUDIO);
    if (!ah) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    ah->format.audio = m_audInfo;
    ah->nextFrame = 0;
    m_audioMask = aud->wfx.channels == 1 ? 1 : 3;
  }
  return 0;
}

// Converts one picture or one run of samples into a copy, appends it to its work file and records
// it in the index. Without a record it returns the bytes needed. The caller's frame number is only
// echoed back: chunks are stored in the order of the calls.
uint32_t CMFSGIMov::Write(uint32_t frame, uint32_t count, uint32_t /*channelMask*/, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED*)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (!m_writer) return rec ? kFail : 0u;
  tagMFSTREAMHOLDER* vh = videoHolder();
  tagMFSTREAMHOLDER* ah = m_streams[MF_AUDIO_STREAM_BASE];
  if (kind == MF_READ_VIDEO) {
    if (!vh) {
      if (!rec) return 0;
      ErrMsgOut(kNoStream, "SGIMov", 0, 0, 0, 0);
      return kFail;
    }
    const uint32_t w = uint32_t(m_vidInfo.bmi.width), hgt = absHeight(m_vidInfo.bmi.height);
    const uint32_t bytes = 4 * w * hgt;
    if (!rec) return bytes;
    if (!rec->data || rec->length < bytes) {
      errorf("Frame of %u bytes for a %ux%u picture", rec->length, w, hgt);
      return kFail;
    }
    // Host B G R A to stored A B G R, rows bottom to top (orientation 1100).
    std::vector<uint8_t> out(bytes);
    const size_t pitch = size_t(w) * 4;
    for (uint32_t y = 0; y < hgt; ++y) {
      // For a top-down caller of 480 rows, output row 0 is taken from row 479.
      const uint8_t* s = rec->data + (m_bottomUpCaller ? y : hgt - 1 - y) * pitch;
      uint8_t* d = &out[y * pitch];
      for (uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
        d[0] = s[3];
        d[1] = s[0];
        d[2] = s[1];
        d[3] = s[2];
      }
    }
    if (fwrite(out.data(), 1, bytes, m_workVideo) != bytes) {
      warn("error writing SGI movie file temp video...");
      // Stays set until the next Open for writing, so Close reports failure even if later writes
      // succeed.
      m_writeFailed = true;
      return kFail;
    }
    // The offset counts from the start of the work file; assemble adds the place where that data
    // lands in the movie.
    m_videoIndex.push_back({uint32_t(m_workVideoBytes), bytes});
    m_workVideoBytes += bytes;
  } else if (kind == MF_READ_AUDIO) {
    if (!ah) {
      if (!rec) return 0;
      ErrMsgOut(kNoStream, "SGIMov", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return ah->format.audio.wfx.blockAlign * count;
    // The size comes from the record, not from count, and must be a multiple of the block size.
    const uint32_t bytes = rec->length;
    if (!rec->data || bytes % ah->format.audio.wfx.blockAlign) {
      errorf("Audio of %u bytes is not whole samples", bytes);
      return kFail;
    }
    std::vector<uint8_t> out(rec->data, rec->data + bytes);
    // Swaps each 16-bit sample to big-endian in the copy, leaving the caller's buffer unchanged.
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    if (bytes && fwrite(out.data(), 1, bytes, m_workAudio) != bytes) {
      warn("error writing SGI movie file temp audio...");
      m_writeFailed = true;
      return kFail;
    }
    // An empty write succeeds but adds no entry.
    if (bytes) m_audioIndex.push_back({uint32_t(m_workAudioBytes), bytes});
    m_workAudioBytes += bytes;
  } else {
    return 0;
  }
  // Index offsets have 32 bits, so data stops 1 MiB short of 4 GiB to leave space ahead of it. The
  // test follows the write, hence the flag that makes Close fail.
  if (m_workVideoBytes + m_workAudioBytes > 0xFFFFFFFFull - kMaxHeader) {
    error("An SGI movie cannot grow beyond 4 GB");
    m_writeFailed = true;
    return kFail;
  }
  m_headerPending = false;
  rec->frameNumber = int32_t(frame);
  return 0;
}

// Lays out the movie as header, audio index, video index, audio data, video data, the order in
// which openRead looks for the tables.
uint32_t CMFSGIMov::assemble()
{
  MovieHeader h;
  // Tracks are counted from what was written, so a format that was set but never used gives no
  // track.
  h.imageTracks = m_videoIndex.empty() ? 0 : 1;
  h.audioTracks = m_audioIndex.empty() ? 0 : 1;
  h.imageEntries = int32_t(m_videoIndex.size());
  h.width = m_vidInfo.bmi.width;
  h.height = int32_t(absHeight(m_vidInfo.bmi.height));
  h.compression = 2;
  h.packing = 1001;
  h.orientation = 1100;
  h.pixelAspect = 1;
  // Whole frames a second only: 30000/1001 is stored as 29.
  h.fps = m_vidInfo.scale ? int32_t(m_vidInfo.rate / m_vidInfo.scale) : 0;
  h.audioEntries = int32_t(m_audioIndex.size());
  h.sampleWidth = 2;
  h.channels = m_audInfo.wfx.channels;
  h.audioFormat = 401;
  h.sampleRate = int32_t(m_audInfo.wfx.samplesPerSec);
  h.audioCompression = 100;
  std::vector<uint8_t> out = buildHeader(h);
  // Taken while out holds just the header, before entries are appended. With 2 audio and 3 video
  // entries the data starts 80 bytes after the header.
  const uint64_t data = out.size() + 16 * (m_videoIndex.size() + m_audioIndex.size());
  auto entry = [&](const IndexEntry& e, uint64_t base) {
    putBe(out, uint32_t(e.offset + base));
    putBe(out, e.size);
    putBe(out, 0);
    putBe(out, 0);
  };
  for (const IndexEntry& e : m_audioIndex) entry(e, data);
  // Video follows the audio data: after 9600 audio bytes the first picture's entry holds data +
  // 9600.
  for (const IndexEntry& e : m_videoIndex) entry(e, data + m_workAudioBytes);
  uint32_t code = 0;
  if (!writeAt(m_hFile, 0, out.data(), uint32_t(out.size()), &code)) {
    warn("error writing SGI movie file header...");
    return kFail;
  }
  std::vector<uint8_t> piece(1 << 20);
  // Audio before video, to agree with the offsets just written. These writes give no position, so
  // the file position must stand right behind the index.
  for (FILE* f : {m_workAudio, m_workVideo}) {
    // A stream that was being written must be flushed or repositioned before it can be read.
    fflush(f);
    rewind(f);
    size_t n;
    while ((n = fread(piece.data(), 1, piece.size(), f)) > 0) {
      uint32_t done = 0;
      if (!kvOSWriteFile(m_hFile, piece.data(), uint32_t(n), &done, nullptr) || done != n) {
        warn("error writing SGI movie file...");
        return kFail;
      }
    }
    // fread returns 0 both at the end and on an error, and only this test tells them apart.
    if (ferror(f)) {
      warn(kReadError);
      return kFail;
    }
  }
  return 0;
}

// Finishes a writer or releases a reader; a second call finds no writer and no handle and returns
// 0.
uint32_t CMFSGIMov::Close()
{
  uint32_t r = 0;
  m_setClose();
  // Must come first: assemble needs the work files, the indexes and the open handle that the lines
  // below give up.
  if (m_writer && m_hFile != KV_INVALID_HANDLE_VALUE) {
    r = assemble();
    if (r || m_writeFailed) {
      warn("error creating header for sgi file...");
      r = kFail;
    }
  }
  removeWorkFiles();
  m_writer = false;
  if (m_hFile != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_hFile);
  m_hFile = KV_INVALID_HANDLE_VALUE;
  freeHolders();
  m_videoIndex.clear();
  m_audioIndex.clear();
  m_audioStart.clear();
  return r;
}
