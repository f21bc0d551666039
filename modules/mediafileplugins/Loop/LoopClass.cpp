/*
 * Keeps the latest stretch of video and sound in a file of fixed length: a header, then equally
 * sized records that each hold one frame's timecodes, captions, sound and picture. Frame n lives
 * in record n modulo the loop length, so recording past the end overwrites the oldest frames. For
 * a new file the layout comes from SetFileInfo, which must run before Write; for an existing one
 * it comes from the header that Open parses. Write holds the newest record in memory until the
 * next picture or Close, so that its sound can still join it. A reader of a loop that is still
 * being recorded reads the header again to learn how far the writer has come. One recursive lock
 * guards the shared record counters, buffers and stream positions across reading, writing, setup,
 * commands and Close.
 */
#include "LoopClass.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "clipcore.h"
#include "kvconfigkeys.h"
#include "kvfcc.h"
#include "tcconv.h"
#include "vclock.h"

using namespace rawframe;
using namespace loopfmt;

namespace {

const Traits kTraits = {
  "kvx_Loop",                       // tag
  "KV Loop",                        // type name
  221,                              // type code
  CodecList::One,
  CodecVariant::N,
  PositionFlags::None,
  OverlappedVariant::None,
  "Loop",
  "kvLoop",
  "kvLoop",
  "Unable to create new loop file",
  "Unable to finish the loop file",
  false,
  false,
  false,
};

constexpr uint32_t kFileType = 221;
// One day: 24 x 60 x 60 seconds.
constexpr uint32_t kDefaultSeconds = 86400;
// Records a read-ahead window may hold at most, in bytes.
constexpr uint64_t kMaxWindowBytes = 64ull << 20;
// File offset of the frame-information block inside a frame record.
constexpr size_t kInfoAt = offsetof(DFRAME, frameNumber);
// Place of the captions in a DFRAME in memory. Their place inside a file record is kCaptionAt, so
// copies between the two need both offsets.
constexpr size_t kCaptionInRecord = offsetof(DFRAME, caption);
// The timecode block is copied as one run of bytes starting at kInfoAt. If it reached into the
// captions, reading a frame would overwrite part of them.
static_assert(kInfoAt + kTimecodeBytes <= kCaptionInRecord, "timecode block ends before the captions");
// The system, video and audio structures are copied into the header byte for byte, so their member
// offsets are part of the file format. A changed structure has to fail here rather than write
// headers that existing readers misread.
static_assert(offsetof(XJQVIDEO, length) == 1488 - kVideoRecordAt, "video length at 1488");
static_assert(offsetof(XJQVIDEO, suggestedBufferSize) == 1496 - kVideoRecordAt, "video buffer size at 1496");

// The first letter lands in the top byte: '2','v','u','y' gives 0x32767579. The casts to uint8_t
// keep a negative char from spreading its sign over the other letters.
constexpr uint32_t fcc(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// One codec offered to the host. A null description means that the name serves for both texts.
struct CodecRow {
  const char* name;
  const char* description;
  uint32_t flags;
  uint32_t code;
};

// The position in this table is the index that GetCodecs takes, so inserting or moving a row
// renumbers the codecs after it.
const CodecRow kCodecs[] = {
  {"8-Bit 4:2:2 Component Y'CbCr", nullptr, 0x10000023u, fcc('2', 'v', 'u', 'y')},
  {"10-Bit 4:2:2 Component Y'CbCr", nullptr, 0x10000023u, fcc('v', '2', '1', '0')},
  {"AVCi-200 720p60", nullptr, 0x10000023u, fcc('a', 'i', '2', 'p')},
  {"AVCi-200 720p50", nullptr, 0x10000023u, fcc('a', 'i', '2', 'q')},
  {"AVCi-200 1080p25", nullptr, 0x10000023u, fcc('a', 'i', '2', '2')},
  {"AVCi-200 1080p30", nullptr, 0x10000023u, fcc('a', 'i', '2', '3')},
  {"AVCi-200 1080i50", nullptr, 0x10000023u, fcc('a', 'i', '2', '5')},
  {"AVCi-200 1080i60", nullptr, 0x10000023u, fcc('a', 'i', '2', '6')},
  {"AVCi-100 1080p25", nullptr, 0x10000023u, fcc('a', 'i', '1', '2')},
  {"AVCi-100 1080p24/30", nullptr, 0x10000023u, fcc('a', 'i', '1', '3')},
  {"AVCi-100 1080i60", nullptr, 0x10000023u, fcc('a', 'i', '1', '6')},
  {"AVCi-100 1080i50", nullptr, 0x10000023u, fcc('a', 'i', '1', '5')},
  {"AVCi-100 720p60", nullptr, 0x10000023u, fcc('a', 'i', '1', 'p')},
  {"AVCi-100 720p50", nullptr, 0x10000023u, fcc('a', 'i', '1', 'q')},
  {"DNxHD 1080i SQ", "DNxHD 1080i SQ 8 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '5')},
  {"DNxHD 1080i HQ", "DNxHD 1080i HQ 8 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '6')},
  {"AVCi-Intra 2K / 4K", "AVCi-Intra 2K / 4K 4;2:2", 0x10000023u, fcc('a', 'v', 'c', '4')},
  {"DNxHD 1080i HQX", "DNxHD 1080i HQ 10 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '4')},
  {"DNxHD 1080p RGB 444", nullptr, 0x10000021u, fcc('d', 'n', 'x', '4')},
  {"DNxHD  1080p HQX", "DNxHD 1080p HQ 10 Bit YCbCr", 0x10000021u, fcc('A', 'V', '1', '0')},
  {"DNxHD  1080p HQ", "DNxHD 1080p HQ 8 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '3')},
  {"DNxHD  1080p SQ", "DNxHD 1080p SQ 8 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '2')},
  {"DNxHD  1080p LQ", "DNxHD 1080p LQ 8 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '0')},
  {"DNxHR RI RGB 444", nullptr, 0x10000021u, fcc('d', 'n', 'r', 'A')},
  {"DNxHR RI HQX", "DNxHR RI HQ 10 Bit YCbCr", 0x10000021u, fcc('d', 'n', 'r', 'q')},
  {"DNxHR RI HQ", "DNxHR RI HQ 8 Bit YCbCr", 0x10000021u, fcc('d', 'n', 'r', 'h')},
  {"DNxHR RI SQ", "DNxHR RI SQ 8 Bit YCbCr", 0x10000021u, fcc('d', 'n', 'r', 's')},
  {"DNxHR RI LQ", "DNxHR RI LQ 8 Bit YCbCr", 0x10000021u, fcc('d', 'n', 'r', 'l')},
  {"DNxHD  720p HQX", "DNxHD 720p HQ 10 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '7')},
  {"DNxHD  720p HQ", "DNxHD 720p HQ 8 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '8')},
  {"DNxHD  720p SQ", "DNxHD 720p SQ 8 Bit YCbCr", 0x10000021u, fcc('A', 'V', 'd', '9')},
};
static_assert(sizeof(kCodecs) / sizeof(kCodecs[0]) == 31, "31 codec rows");

const char* kAvciKey = "Brantor\\Codecs\\AVCi4K";

// Widening before the negation matters for the lowest value: -2147483648 has no positive int32_t,
// but gives 2147483648 here. An ordinary -1080 gives 1080.
uint32_t absHeight(int32_t h) { return h < 0 ? uint32_t(-int64_t(h)) : uint32_t(h); }

} // namespace

// Sets a standard-definition picture and a loop length from the shared settings, so that the
// object has usable values before a header or SetFileInfo replaces them.
CMFLoop::CMFLoop(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.compression = v.fccHandler = kFcc2vuy;
  presetPicture(486, 16, 1440, 874080);
  // 1440 bytes a line times 486 lines: one 8-bit 4:2:2 picture 720 pixels wide.
  v.bmi.sizeImage = 699840;
  m_audInfo.wfx.formatTag = 0;
  m_sysInfo.ioAlignment = 512;
  memset(m_loopHeader, 0, sizeof m_loopHeader);
  const std::string key = kvcfgPluginKey("KVLoop");
  uint32_t seconds = kDefaultSeconds;
  // A last argument of 0 reads the setting and 1 writes it. When there is no value to read, the
  // default is stored and saved, so the entry exists from then on.
  if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "LoopLengthSec", &seconds, 0) != 0) {
    seconds = kDefaultSeconds;
    kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "LoopLengthSec", &seconds, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  // The picture rate is not known yet, so the length is tried at 120 frames a second. SetFileInfo
  // tests it again at the rate of the actual picture.
  if (seconds == 0 || loopLength(seconds, 120, 1) == 0) {
    warnf("LoopLengthSec %u is outside 1..%u; loops of %u seconds are made", seconds, (kMaxLength - 1) / 120,
          kDefaultSeconds);
    seconds = kDefaultSeconds;
  }
  m_loopLengthSec = seconds;
  m_length = loopLength(m_loopLengthSec, v.rate, v.scale);
  m_cadence.Set(1001, 30);
  m_timecodeSelector = 4;
}

// Close writes the held-back record and the final header. After an explicit Close it finds no open
// handle and leaves the file alone.
CMFLoop::~CMFLoop() { Close(); }

bool CMFLoop::MatchFile(const char* path, KVHANDLE file)
{
  uint8_t b[8];
  // Five bytes are compared, the fifth being the zero after "Loop", so a file that starts with
  // "Loops" does not match.
  return readMatchBytes(path, file, b, sizeof b) && memcmp(b, "Loop", 5) == 0;
}

uint32_t CMFLoop::CheckFile(const char* path, uint32_t flags) { return checkFileSignature(path, flags, MatchFile); }

// ---------------------------------------------------------------------------
// Layout helpers

bool CMFLoop::readBlock(uint32_t record, uint32_t at, void* buffer, uint32_t bytes)
{
  uint32_t code = 0;
  // The record number is widened before the multiplication, because loops outgrow 32 bits: record
  // 5000 of 1,000,000-byte records starts 5,000,000,000 bytes after the data offset.
  int64_t offset = int64_t(m_dataOffset) + int64_t(record) * m_recordSize + at;
  return readAt(m_hFile, offset, buffer, bytes, &code);
}

// Until the loop has been filled once, records 0 up to m_recorded - 1 exist; afterwards all do.
// With a length of 100 and 40 recorded, record 39 is there and record 40 is not.
bool CMFLoop::recordOnDisk(uint32_t record) const { return m_recorded >= m_length || record < m_recorded; }

uint32_t CMFLoop::recordOfSample(uint64_t position, uint64_t* unwrapped) const
{
  // Turns a sample position into a frame number and then into a record. The unwrapped frame number
  // is handed out too, because callers need it to work out the next position beyond the wrap.
  uint64_t k = 0;
  if (m_cadence.numerator > 0 && m_cadence.denominator > 0) {
    double perFrame = double(m_cadence.numerator) / double(m_cadence.denominator);
    // The 0.1 makes up for frame starts that firstSampleOf rounds down. At 1601.6 samples a frame,
    // frame 1 starts at sample 1601; 1601 / 1601.6 is 0.9996, which would truncate to frame 0, but
    // with 0.1 added it gives 1.
    k = uint64_t(double(position) / perFrame + 0.1);
  }
  if (unwrapped) *unwrapped = k;
  return m_length ? uint32_t(k % m_length) : 0u;
}

uint64_t CMFLoop::firstSampleOf(uint64_t record) const
{
  if (m_cadence.denominator <= 0) return 0;
  // Rounding down the product, not a per-frame size, keeps the error from adding up. At 8008/5
  // samples a frame the starts are 0, 1601, 3203, 4804, 6406 and 8008, so frames hold 1601 or 1602
  // samples and five of them exactly 8008.
  return record * uint64_t(m_cadence.numerator) / uint64_t(m_cadence.denominator);
}

// Describes one stereo pair, since a stream carries two channels however many the file has. Format
// tag 1 packs its samples, so 24 bits take 6 bytes a pair; with other tags they take 8.
void CMFLoop::setAudioFields(XJQAUDIO* a) const
{
  a->wfx.channels = 2;
  a->wfx.blockAlign = a->wfx.bitsPerSample == 16 ? 4 : 8;
  if (a->wfx.formatTag == 1) {
    a->wfx.blockAlign = uint16_t(2 * ((a->wfx.bitsPerSample + 7) / 8));
    a->wfx.avgBytesPerSec = a->wfx.blockAlign * a->wfx.samplesPerSec;
    a->suggestedBufferSize = a->wfx.avgBytesPerSec / 2;
    // Rate over scale must come out as the sample rate: 24-bit sound at 48000 Hz gives 288000 / 6
    // = 48000.
    a->sampleSize = a->scale = a->wfx.blockAlign;
    a->rate = a->wfx.avgBytesPerSec;
  }
}

// Makes one audio stream for each channel pair. The format is copied from m_audInfo, so callers
// must have filled that in first. The first failed allocation ends the loop and leaves the earlier
// streams in place.
uint32_t CMFLoop::allocAudioHolders(uint32_t pairs)
{
  for (uint32_t p = 0; p < pairs; ++p) {
    tagMFSTREAMHOLDER* a = allocHolder(MF_AUDIO_STREAM_BASE + p, MFSTREAM_AUDIO);
    if (!a) {
      ErrMsgOut(kNoHolder, "Open", 0, 0, 0, 0);
      return kNoHolder;
    }
    a->format.audio = m_audInfo;
    setAudioFields(&a->format.audio);
  }
  return 0;
}

// Derives the loop length, picture bytes and record size from m_vidInfo, which must already hold
// the new picture. A negative width counts as 0.
void CMFLoop::computeLayout()
{
  m_length = loopLength(m_loopLengthSec, m_vidInfo.rate, m_vidInfo.scale);
  m_videoBytes = loopVideoBytes(m_vidInfo.bmi.compression, uint32_t(std::max(m_vidInfo.bmi.width, 0)),
                                m_vidInfo.bmi.height);
  m_recordSize = recordSize(m_videoBytes);
}

// Builds the whole header from the members and writes it at the start of the file. It does nothing
// for a reader or without an open file, and a failed write is logged but not returned. Live
// readers learn of progress through this header, so the counters must be up to date before the
// call.
void CMFLoop::writeLoopHeader()
{
  if (m_hFile == KV_INVALID_HANDLE_VALUE || !m_writer) return;
  uint8_t* h = m_loopHeader;
  memset(h, 0, kHeaderBytes);
  const uint32_t frames = std::min(m_length, m_recorded);
  // Copies, so that the frame counts put into the header do not change the members.
  XJQSYSTEM s = m_sysInfo;
  XJQVIDEO v = m_vidInfo;
  s.totalFrames = frames;
  v.length = frames;
  memcpy(h, "Loop", 5);
  put32(h + kDataOffsetAt, kHeaderBytes);
  put32(h + kFlagsAt, 0);
  memcpy(h + kIdentAt, "www.lumrix.org", 14);
  put32(h + kVersionAt, kVersion);
  put32(h + kBuildAt, kBuild);
  memcpy(h + kSystemAt, &s, sizeof s);
  memcpy(h + kVideoRecordAt, &v, sizeof v);
  // If the word at 68 is still zero after the system record went in, some of the words around it
  // are filled from the video record. They are read from the header buffer itself, so the video
  // record has to be copied in first.
  if (get32(h + 68) == 0) {
    memcpy(h + 68, h + kVideoRecordAt + 4, 4);
    memcpy(h + 72, h + kVideoRecordAt + 8, 4);
    memcpy(h + 96, h + kVideoRecordAt + 1084, 4);
    memcpy(h + 100, h + kVideoRecordAt + 1088, 4);
    put32(h + 376, vidGetSignalFormat(v.rate, v.scale, v.bmi.width, int32_t(absHeight(v.bmi.height)), 1));
    put32(h + 384, kFileType);
  }
  memcpy(h + kAudioRecordAt, &m_audInfo, sizeof m_audInfo);
  put32(h + kRecordingAt, m_recording ? 1 : 0);
  put32(h + kLengthAt, m_length);
  put32(h + kRecordedAt, m_recorded);
  put32(h + kNewestAt, m_newest);
  put32(h + kAudioAreaAt, kAudioArea);
  put32(h + kVideoBytesAt, m_videoBytes);
  put32(h + kRecordSizeAt, m_recordSize);
  put32(h + kVitcDeltaAt, uint32_t(m_vitcDelta));
  put32(h + kLtcDeltaAt, m_ltcDelta);
  uint32_t code = 0;
  if (!writeAt(m_hFile, 0, h, kHeaderBytes, &code))
    ErrOut("Loop Error: Unable to write header for update update %u", code);
}

// Picks up a writer's progress. The header is read into a local buffer and parsed before a member
// changes, so a failed read or another layout leaves the known state as it was. When the writer
// has closed the loop, this is also where m_recording turns false.
void CMFLoop::rereadHeader()
{
  uint8_t h[kHeaderBytes];
  uint32_t code = 0;
  if (!readAt(m_hFile, 0, h, kHeaderBytes, &code)) {
    ErrOut("KVLoop: Unable to re-read the header, error %u", code);
    return;
  }
  Header hd;
  const char* why = parseHeader(h, kHeaderBytes, &hd);
  if (why || hd.length != m_length || hd.recordSize != m_recordSize) {
    // A writer that started over with another layout: keep what we know.
    warnf("%s: the header changed under the reader (%s)", m_fileName, why ? why : "another layout");
    return;
  }
  // The video stream's user field holds the address of m_loopHeader, so the contents are replaced
  // in place.
  memcpy(m_loopHeader, h, kHeaderBytes);
  m_recording = hd.recording;
  m_recorded = hd.recorded;
  m_newest = hd.newest;
  m_vitcDelta = hd.vitcDelta;
  m_ltcDelta = hd.ltcDelta;
}

// ---------------------------------------------------------------------------
// Open and Close

uint32_t CMFLoop::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  // Sets up the name and mode, then opens the file for recording or reading. m_open is set after
  // the branches have succeeded.
  uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;
  const char* path = m_fileName;
  if (m_fCreateFile()) {
    m_writer = true;
    m_videoMask = 1;
    // Bits 0 and 1: a new recording starts out with one stereo pair, to which SetFileInfo can add.
    m_audioMask = 3;
    if (kvOSFileExists(path)) {
      // Creating over a loop goes on recording into it.
      r = openExisting(true);
      if (r) return r;
    } else {
      // Sharing for reading lets others follow the loop while it is recorded. No header is written
      // yet, because the record size is unknown until SetFileInfo brings a picture.
      m_hFile = kvOSCreateFile(path, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                               KV_CREATE_ALWAYS, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
      if (m_hFile == KV_INVALID_HANDLE_VALUE) {
        uint32_t e = kvOSGetLastError();
        ErrOut("Unable to create new loop file <%s> %u 0x%08X", path, e, e);
        return kFail;
      }
      m_created = true;
    }
  } else {
    r = openExisting(false);
    if (r) return r;
  }
  m_open = true;
  mfSetMediaInfo(path, this);
  logOpen(path);
  return 0;
}

uint32_t CMFLoop::openExisting(bool forWriting)
{
  // Opens a loop that is already there. A header that cannot be used is an error for a reader; a
  // writer empties the file instead and returns success, leaving the layout to SetFileInfo.
  const char* path = m_fileName;
  // The two sharing modes belong together: the writer lets others read, and a reader must allow
  // writing or it could not open a file that is being recorded.
  m_hFile = forWriting ? kvOSCreateFile(path, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                                        KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr)
                       : kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                                        KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE) {
    uint32_t e = kvOSGetLastError();
    ErrOut("Unable to create new loop file <%s> %u 0x%08X", path, e, e);
    return kFail;
  }
  m_fileSize = std::max<int64_t>(kvOSGetFileSizeEx(m_hFile, nullptr), 0);
  uint32_t code = 0;
  Header h;
  const char* why = nullptr;
  if (!readAt(m_hFile, 0, m_loopHeader, kHeaderBytes, &code)) {
    why = "the header cannot be read";
    if (!forWriting) ErrOut("Unable to read loop file header <%s> %u 0x%08X", path, code, code);
  } else {
    why = parseHeader(m_loopHeader, kHeaderBytes, &h);
  }
  if (why) {
    if (forWriting) {
      // Not a loop we can follow: it is recorded anew.
      warnf("%s is not a loop this plug-in can continue (%s); it is recorded anew", path, why);
      // The file is cut at the current position, so the seek to 0 must come first.
      if (kvOSSeek(m_hFile, 0) < 0 || !kvOSSetEndOfFile(m_hFile)) {
        errorf("Unable to empty %s", path);
        return kFail;
      }
      memset(m_loopHeader, 0, kHeaderBytes);
      return 0;
    }
    warnf("%s: %s", path, why);
    return kFail;
  }
  return takeHeader(h);
}

// Takes over a parsed header, checks its record count against the file size and sets up the
// streams. Lengths are settled before the streams are allocated, because those receive copies of
// the video and audio formats.
uint32_t CMFLoop::takeHeader(const Header& h)
{
  m_sysInfo = h.sys;
  m_vidInfo = h.vid;
  m_audInfo = h.aud;
  m_dataOffset = h.dataOffset;
  m_markers = h.markers;
  m_recording = h.recording;
  m_length = h.length;
  m_recorded = h.recorded;
  m_newest = h.newest;
  m_videoBytes = h.videoBytes;
  m_recordSize = h.recordSize;
  m_vitcDelta = h.vitcDelta;
  m_ltcDelta = h.ltcDelta;
  m_frameBytes = m_videoBytes;
  m_videoMask = 1;
  const uint32_t channels = m_audInfo.wfx.channels;
  // Sound is kept in stereo pairs, so an odd last channel gets no stream: 5 channels make 2 pairs.
  m_pairs = channels >= 2 ? channels / 2 : 0;
  m_audioMask = channels ? (1u << channels) - 1 : 0;
  if (fccIsAVCi(m_vidInfo.bmi.compression)) {
    uint32_t use = 0;
    if (kvCFGValueDword(KV_CFG_SHARED, kAvciKey, "UsePanasonicDec", &use, 0) == 0 && use == 1) {
      m_avciNoted = true;
      kvCFGValueDword(KV_CFG_SHARED, kAvciKey, "UsePanasonicDec", &use, 1);
      kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    }
  }
  // Frame count: a live loop is L frames long; a closed one holds what its
  // records on disk hold.
  uint32_t frames = m_length;
  if (!m_recording) {
    // The division drops a record that is cut off at the end of the file: room for 47.5 records
    // counts as 47. A header claiming 50 is then lowered to 47, which keeps recordOnDisk from
    // pointing past the data.
    uint64_t held = m_fileSize > int64_t(m_dataOffset) ? uint64_t(m_fileSize - m_dataOffset) / m_recordSize : 0;
    if (m_recorded > held) {
      warnf("%s: the header counts %u records, the file holds %llu", m_fileName, m_recorded,
            (unsigned long long)held);
      m_recorded = uint32_t(held);
    }
    frames = std::min(m_length, m_recorded);
    // A closed loop without frames is useless to a reader, but a writer may start filling it.
    if (frames == 0 && !m_writer) {
      warnf("%s holds no recorded frame", m_fileName);
      return kFail;
    }
  }
  m_vidInfo.length = m_sysInfo.totalFrames = frames;
  m_vidInfo.suggestedBufferSize = std::max(m_vidInfo.suggestedBufferSize, m_videoBytes);
  if (channels) {
    // Whole seconds are counted: 100 frames at 30000/1001 give 3 seconds, or 144000 samples at
    // 48000 Hz. The cap keeps long loops within 32 bits, as a day at 96000 Hz would be
    // 8,294,400,000 samples.
    uint64_t seconds = m_vidInfo.rate ? uint64_t(frames) * m_vidInfo.scale / m_vidInfo.rate : 0;
    m_audInfo.length = uint32_t(std::min<uint64_t>(seconds * m_audInfo.wfx.samplesPerSec, 0xFFFFFFF0u));
  }
  if (!allocHolder(0, MFSTREAM_VIDEO)) return 0xE8022020u;
  videoHolder()->format.video = m_vidInfo;
  videoHolder()->user = uint64_t(uintptr_t(m_loopHeader));
  if (uint32_t r = allocAudioHolders(m_pairs)) return r;
  m_cadence.SetFromFps(m_audInfo.wfx.samplesPerSec, m_vidInfo.rate, m_vidInfo.scale);
  m_audClkNum = m_cadence.numerator;
  m_audClkDen = m_cadence.denominator;
  // With both deltas zero they are worked out from the newest record as frame number minus
  // timecode. If they really are zero, the same result comes out again. A failed read is logged
  // and leaves them at zero.
  if (m_vitcDelta == 0 && m_ltcDelta == 0 && recordOnDisk(m_newest)) {
    uint8_t tc[kTimecodeBytes];
    if (readBlock(m_newest, 0, tc, sizeof tc)) {
      // The block starts with the frame number; the word at 4 is the LTC value and the one at 12
      // the VITC value. findTimecode relies on the same places.
      m_vitcDelta = int32_t(get32(tc) - get32(tc + 12));
      m_ltcDelta = get32(tc) - get32(tc + 4);
    } else {
      ErrOut("KVLoop:  Unable to read timecode location %u, error %u 0x%08X", m_newest, kvOSGetLastError(),
             kvOSGetLastError());
    }
  }
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(vidGetTCType(double(m_vidInfo.rate) / m_vidInfo.scale));
  DeriveSystemInfo(frames);
  return 0;
}

// Writes sound that was kept for a record whose picture has not come; an index of -1 means that
// none is held. The whole audio area is written, with zeros for pairs that brought no sound.
bool CMFLoop::writeEarlyAudio()
{
  if (m_earlyIndex < 0) return true;
  // Its picture never came: the sound goes to its record as it is.
  const int64_t base = int64_t(m_dataOffset) + m_earlyIndex * int64_t(m_recordSize);
  uint8_t count[4];
  put32(count, m_earlyCount);
  uint32_t code = 0;
  const bool ok = writeAt(m_hFile, base + kAudioAt, m_earlyAudio.data(), kAudioArea, &code) &&
                  writeAt(m_hFile, base + kCountAt, count, 4, &code);
  if (!ok) ErrOut("KVLoop:  Unable to write audio location write %lld, error %u 0x%08X", (long long)m_earlyIndex, code, code);
  // Cleared after a failure too, so the same sound is not tried again and the buffer is free for
  // another record.
  m_earlyIndex = -1;
  return ok;
}

// Puts the held-back record on disk and only then counts it, so m_newest and m_recorded do not run
// ahead of the file. On failure the index stays set and the counters stay as they were.
bool CMFLoop::writePending()
{
  if (m_pendingIndex < 0 || m_pendingRecord.empty()) return true;
  const uint32_t i = uint32_t(m_pendingIndex);
  uint32_t code = 0;
  int64_t offset = int64_t(m_dataOffset) + int64_t(i) * m_recordSize;
  if (!writeAt(m_hFile, offset, m_pendingRecord.data(), m_recordSize, &code)) {
    ErrOut("KVLoop:  Unable to write Frame location %u %u, error %u 0x%08X", i, m_recordSize, code, code);
    return false;
  }
  // The count grows until the loop is full and then stays: with 100 of 100 recorded, writing
  // record 0 again leaves it at 100. Before that, writing record 40 raises it to 41.
  m_recorded = std::max(m_recorded, std::min(i + 1, m_length));
  m_newest = i;
  m_vidInfo.length = m_sysInfo.totalFrames = std::min(m_length, m_recorded);
  if (videoHolder()) videoHolder()->format.video.length = m_vidInfo.length;
  m_pendingIndex = -1;
  return true;
}

uint32_t CMFLoop::Close()
{
  // Finishes the file and drops the buffers. A failed write of held data makes the result kFail,
  // but the file is closed all the same.
  std::lock_guard<std::recursive_mutex> g(m_loopLock);
  uint32_t result = 0;
  if (m_hFile != KV_INVALID_HANDLE_VALUE) {
    if (m_writer) {
      // The held-back newest frame reaches the file too.
      if (!writePending()) result = kFail;
      if (!writeEarlyAudio()) result = kFail;
      // The header goes last, so that it counts the record just written, and with m_recording
      // false it tells readers that the loop is finished. Without a record size no layout was
      // settled, so there is nothing to describe.
      if (m_recordSize) {
        m_recording = false;
        writeLoopHeader();
      }
      kvOSFlushFileBuffers(m_hFile);
    }
    kvOSCloseFile(m_hFile);
    m_hFile = KV_INVALID_HANDLE_VALUE;
  }
  if (m_avciNoted) {
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, kAvciKey, "UsePanasonicDec", &one, 1);
    m_avciNoted = false;
  }
  // clear alone would keep the memory; shrink_to_fit asks for it to be given back. An empty
  // m_pendingRecord also lets SetFileInfo accept a new picture.
  m_readWindow.clear();
  m_readWindow.shrink_to_fit();
  m_windowFirst = -1;
  m_pendingRecord.clear();
  m_pendingRecord.shrink_to_fit();
  m_pendingIndex = -1;
  m_earlyAudio.clear();
  m_earlyAudio.shrink_to_fit();
  m_earlyIndex = -1;
  m_open = false;
  return result;
}

// ---------------------------------------------------------------------------
// Writer intake

uint32_t CMFLoop::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // The start timecode is put back after the base class has taken the new information, so this
  // call leaves it unchanged.
  int32_t start = m_startTC;
  uint32_t r = CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
  m_startTC = start;
  return r;
}

// Takes the picture and sound formats of a recording. The format checks come before the first
// change, so a call refused with kFail leaves the object as it was.
uint32_t CMFLoop::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  std::lock_guard<std::recursive_mutex> g(m_loopLock);
  if (vid) {
    uint32_t w = vid->bmi.width > 0 ? uint32_t(vid->bmi.width) : 0u;
    uint32_t bytes = loopVideoBytes(vid->bmi.compression, w, vid->bmi.height);
    if (w == 0 || vid->bmi.height == 0 || absHeight(vid->bmi.height) > 16384 || w > 16384 || bytes == 0) {
      errorf("A loop cannot keep %dx%d pictures of code 0x%08X", vid->bmi.width, vid->bmi.height,
             vid->bmi.compression);
      return kFail;
    }
    // The rate and scale are tested for zero before loopLength is called with them.
    if (!vid->rate || !vid->scale || loopLength(m_loopLengthSec, vid->rate, vid->scale) == 0) {
      errorf("A loop of %u seconds cannot be kept at %u/%u frames a second", m_loopLengthSec, vid->rate, vid->scale);
      return kFail;
    }
    // m_pendingRecord keeps its size after its contents went to disk, so from the first frame
    // until Close a new picture is refused. Records of two sizes cannot share one file.
    if (m_pendingIndex >= 0 || !m_pendingRecord.empty()) {
      error("The picture cannot change after the first frame");
      return kFail;
    }
  }
  if (aud) {
    const XJQWAVEFORMAT& w = aud->wfx;
    if (w.bitsPerSample != 16 && w.bitsPerSample != 24 && w.bitsPerSample != 32) {
      errorf("A loop keeps 16, 24 or 32-bit samples, not %u", w.bitsPerSample);
      return kFail;
    }
    // If the same call brings a new picture, its rate counts, not the old one, since the rate
    // decides how many samples fall into a record.
    const XJQVIDEO& v = vid ? *vid : m_vidInfo;
    const uint32_t align = w.formatTag == 1 ? 2 * ((w.bitsPerSample + 7u) / 8u) : (w.bitsPerSample == 16 ? 4u : 8u);
    TcRate c{};
    c.SetFromFps(w.samplesPerSec, v.rate, v.scale);
    // Rounded up, plus one sample to spare: 1601.6 samples a frame give 1602 + 1 = 1603. In 24-bit
    // samples at 8 bytes a pair that is 12824 bytes, which must fit one pair's room.
    const uint64_t most = c.denominator ? uint64_t(c.numerator + c.denominator - 1) / c.denominator + 1 : 0;
    if (w.samplesPerSec == 0 || w.samplesPerSec > 384000 || most * align > kMaxPairPayload) {
      errorf("A loop record cannot keep a frame's sound of %u Hz in %u-byte samples", w.samplesPerSec, align);
      return kFail;
    }
  }
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    // Without a general timecode type the LTC type is used, and failing that the VITC type.
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  if (vid) {
    XJQVIDEO v = *vid;
    v.fccHandler = v.bmi.compression;
    v.bytesPerLine = uint32_t(v.bmi.width) * 2;
    if (v.bmi.size < 40) v.bmi.size = 40;
    if (v.fccType == 0) v.fccType = kFccVids;
    v.frame = {0, 0, v.bmi.width, int32_t(absHeight(v.bmi.height))};
    // Saved before computeLayout replaces them. If both stay the same, an existing loop is
    // continued with its records; if either changes, the file is emptied and counting starts at 0.
    const uint32_t oldLength = m_length, oldSize = m_recordSize;
    m_vidInfo = v;
    computeLayout();
    m_frameBytes = m_videoBytes;
    m_vidInfo.bmi.sizeImage = m_videoBytes;
    m_vidInfo.suggestedBufferSize = m_videoBytes;
    if ((oldLength != m_length || oldSize != m_recordSize) && (m_recorded || m_newest)) {
      // A loop of another layout: the old records are no longer ours.
      warnf("%s: recorded anew with records of %u bytes, %u of them", m_fileName, m_recordSize, m_length);
      m_recorded = m_newest = 0;
      if (m_hFile != KV_INVALID_HANDLE_VALUE && (kvOSSeek(m_hFile, 0) < 0 || !kvOSSetEndOfFile(m_hFile)))
        warnf("Unable to empty %s", m_fileName);
    }
    if (!allocHolder(0, MFSTREAM_VIDEO)) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    tagMFSTREAMHOLDER* h = videoHolder();
    h->format.video = m_vidInfo;
    h->format.video.length = 0;
    h->user = uint64_t(uintptr_t(m_loopHeader));
    m_videoMask = 1;
    // writeLoopHeader puts kHeaderBytes into the header as the data offset, so the member has to
    // agree with it.
    m_dataOffset = kHeaderBytes;
    writeLoopHeader();
    m_cadence.SetFromFps(m_audInfo.wfx.samplesPerSec, m_vidInfo.rate, m_vidInfo.scale);
  }
  if (aud) {
    // Channels add up over several calls: a mask of 3 followed by 0xC gives 0xF, which is two
    // pairs.
    uint32_t mask = channel | m_audioMask;
    bool cut = false;
    if (mask > 0xFF) {
      ErrOut("kvx_loop only supoports 8 audio channels");
      mask = 0xFF;
      cut = true;
    }
    uint32_t pairs = 0;
    // Counts pairs from the first channel up to the first gap. One channel is enough for a pair,
    // so mask 5 gives two pairs, while 0x33 gives one because channels 2 and 3 are missing.
    if ((mask & 3) || cut)
      while (pairs < kMaxPairs && (mask >> (2 * pairs)) & 3) ++pairs;
    m_audioMask = pairs ? (1u << (2 * pairs)) - 1 : 0;
    m_audInfo = *aud;
    m_audInfo.wfx.channels = uint16_t(2 * pairs);
    // This alignment covers all the channels together: two pairs of 24-bit samples take 4 x 3 = 12
    // bytes. The streams get the figure for a single pair from setAudioFields.
    m_audInfo.wfx.blockAlign = uint16_t(2 * pairs * ((aud->wfx.bitsPerSample + 7u) / 8u));
    m_audInfo.wfx.avgBytesPerSec = m_audInfo.wfx.blockAlign * m_audInfo.wfx.samplesPerSec;
    m_pairs = pairs;
    if (uint32_t r = allocAudioHolders(pairs)) return r;
    for (uint32_t p = 0; p < pairs; ++p) m_streams[MF_AUDIO_STREAM_BASE + p]->nextFrame = 0;
    writeLoopHeader();
    m_cadence.SetFromFps(m_audInfo.wfx.samplesPerSec, m_vidInfo.rate, m_vidInfo.scale);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFLoop::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED*)
{
  std::lock_guard<std::recursive_mutex> g(m_loopLock);
  const uint32_t started = vsyncGetCurMs();
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  uint32_t r = 0;
  if (kind == MF_READ_VIDEO) r = writeVideo(frame, count, rec);
  else if (kind == MF_READ_AUDIO) r = writeAudio(frame, channelMask, rec);
  else {
    // Other kinds of data have no place in a record; they are reported as written, with the frame
    // number filled in.
    if (rec) rec->frameNumber = int32_t(frame);
    return 0;
  }
  const uint32_t took = vsyncGetCurMs() - started;
  // A frame at 60 a second lasts 16.7 ms, so a write above 15 ms uses up nearly all of that time.
  if (rec && took > 15)
    ErrOut("KVLoop: %s Slow Write %u ms. Frame #%d Bytes %u", kind == MF_READ_VIDEO ? "Video" : "Audio", took,
           rec->frameNumber, rec->length);
  return r;
}

uint32_t CMFLoop::writeVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = videoHolder();
  if (!holder || !m_writer || m_recordSize == 0) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "kvLoop", 0, 0, 0, 0);
    return kFail;
  }
  // Without a record the call asks for a size, and the answer is the picture bytes of one frame.
  if (!rec) return m_videoBytes;
  uint32_t bytes = rec->data ? rec->length : 0;
  // Coders pad fixed-rate frames (AVC-Intra) with zero filler beyond the
  // class's size: only the filler may be left out.
  if (bytes > m_videoBytes) {
    const uint8_t* tail = rec->data + m_videoBytes;
    if (std::all_of(tail, tail + (bytes - m_videoBytes), [](uint8_t b) { return b == 0; })) bytes = m_videoBytes;
  }
  if (bytes == 0 || bytes > m_videoBytes) {
    errorf("A frame of %u bytes does not fit the loop's %u video bytes", rec->length, m_videoBytes);
    return kFail;
  }
  frame = resolveFrame(holder, frame);
  // Frame 250 of a loop of 100 goes to record 50.
  const uint32_t i = frame % m_length;
  // The first and last record mark the wrap of the loop, so they are logged with their timecodes.
  if (i == 0 || i >= m_length - 1) {
    char a[16] = {0}, b[16] = {0}, c[16] = {0};
    tcconvFramesToText(i, uint32_t(m_tcType) | 0x30100u, a);
    tcconvFramesToText(uint32_t(rec->frameNumber), uint32_t(m_tcType) | 0x30100u, b);
    tcconvFramesToText(rec->tc1, uint32_t(m_ltcTcType) | 0x30100u, c);
    ErrOut("\n---->Write video loop frame %u %s [%s] ltc %s", i, a, b, c);
  }
  // The held-back record goes to disk one frame late, whole.
  writePending();
  // Everything but the picture is cleared; the picture's padding too.
  if (m_pendingRecord.size() != m_recordSize) m_pendingRecord.assign(m_recordSize, 0);
  uint8_t* p = m_pendingRecord.data();
  // The buffer still holds the previous record; without this its captions and sound would be
  // written again under the new frame.
  memset(p, 0, kVideoAt);
  memset(p + kVideoAt + bytes, 0, m_recordSize - kVideoAt - bytes);
  // The record must carry its own index as frame number, because readVideo compares the two. The
  // caller's number is saved, put back for takeStartTimecode, and then replaced by the index as
  // the answer.
  const int32_t stored = rec->frameNumber;
  rec->frameNumber = int32_t(i);
  memcpy(p, reinterpret_cast<const uint8_t*>(rec) + kInfoAt, kTimecodeBytes);
  memcpy(p + kCaptionAt, reinterpret_cast<const uint8_t*>(rec) + kCaptionInRecord, kCaptionBytes);
  memcpy(p + kVideoAt, rec->data, bytes);
  // Sound that came before its picture joins the record here. Sound held for some other record is
  // written to disk now, which frees the buffer.
  if (m_earlyIndex == int64_t(i)) {
    memcpy(p + kAudioAt, m_earlyAudio.data(), kAudioArea);
    put32(p + kCountAt, m_earlyCount);
    m_earlyIndex = -1;
  } else {
    writeEarlyAudio();
  }
  m_pendingIndex = i;
  rec->frameNumber = stored;
  holder->nextFrame = int64_t(frame) + count;
  takeStartTimecode(rec);
  m_recording = true;
  rec->frameNumber = int32_t(i);
  // Record number minus timecode, so adding the delta to a timecode gives the record. Unsigned
  // wrapping is intended: record 10 with LTC 108010 gives -108000.
  m_vitcDelta = int32_t(i - rec->tc2);
  m_ltcDelta = i - rec->tc1;
  // Live readers see progress in steps of 100 records. At record 100 the header says 100 recorded
  // and 99 as the newest, since record 100 itself is still in memory.
  if (i % 100 == 0) writeLoopHeader();
  if (i % 500 == 0) kvOSFlushFileBuffers(m_hFile);
  return 0;
}

uint32_t CMFLoop::writeAudio(uint32_t frame, uint32_t channelMask, DFRAME* rec)
{
  // Two neighbouring channels share a stream, so half the channel number is the pair.
  const uint32_t pair = findChannel(channelMask) / 2;
  tagMFSTREAMHOLDER* holder = pair < m_pairs ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  if (!holder || !m_writer || m_recordSize == 0) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "Loop", 0, 0, 0, 0);
    return kFail;
  }
  if (!rec) return holder->format.audio.suggestedBufferSize;
  // Audio positions count samples, not frames. A stream without a position yet starts at 0.
  if (frame == MF_FRAME_CONTINUE) frame = holder->nextFrame < 0 ? 0u : uint32_t(holder->nextFrame);
  if (!rec->data || rec->length > kMaxPairPayload) {
    errorf("%u audio bytes do not fit a loop record's %u", rec->length, kMaxPairPayload);
    return kFail;
  }
  uint64_t k = 0;
  const uint32_t r = recordOfSample(frame, &k);
  const uint32_t at = kAudioAt + pair * kPairBytes;
  // Tells whether the sound belongs to the record after the held one, including across the wrap:
  // after record 99 of 100 comes record 0. With no record held, any record qualifies.
  const bool next = m_pendingIndex < 0 || int64_t(r) == (m_pendingIndex + 1) % m_length;
  if (m_pendingIndex == int64_t(r)) {
    memcpy(&m_pendingRecord[at], rec->data, rec->length);
    // A record has one byte count for all its pairs, and the first pair sets it. The other pairs
    // are read back with that same length.
    if (pair == 0) put32(&m_pendingRecord[kCountAt], rec->length);
  } else if (next && (m_earlyIndex < 0 || m_earlyIndex == int64_t(r))) {
    if (m_earlyAudio.size() != kAudioArea) m_earlyAudio.assign(kAudioArea, 0);
    // Cleared when a new record is begun, not for each pair, or the second pair would wipe out the
    // first.
    if (m_earlyIndex < 0) memset(m_earlyAudio.data(), 0, kAudioArea);
    m_earlyIndex = r;
    memcpy(&m_earlyAudio[at - kAudioAt], rec->data, rec->length);
    if (pair == 0) m_earlyCount = rec->length;
  } else {
    // Sound of a record already on disk (or not yet started) goes there directly.
    uint32_t code = 0;
    int64_t base = int64_t(m_dataOffset) + int64_t(r) * m_recordSize;
    uint8_t count[4];
    put32(count, rec->length);
    if (!writeAt(m_hFile, base + at, rec->data, rec->length, &code) ||
        (pair == 0 && !writeAt(m_hFile, base + kCountAt, count, 4, &code))) {
      ErrOut("KVLoop:  Unable to write audio location write %u-%u, error %u 0x%08X", r, pair, code, code);
      return kFail;
    }
  }
  // Based on the unwrapped frame number, so the position goes on growing after the loop wraps and
  // recordOfSample folds it back.
  holder->nextFrame = int64_t(firstSampleOf(k + 1));
  holder->format.audio.length = std::max<uint32_t>(holder->format.audio.length, uint32_t(holder->nextFrame));
  rec->frameNumber = int32_t(r);
  return 0;
}

// ---------------------------------------------------------------------------
// Reading

const uint8_t* CMFLoop::windowRecord(uint32_t i)
{
  // A live loop changes under the reader: its records are read one by one.
  if (m_recording) return nullptr;
  // Reads several records at once and answers from memory while they last. The window starts up to
  // 64 records before the wanted one. The pointer is good until the next call; null is not an
  // error but tells the caller to read the record directly.
  const uint32_t d = uint32_t(std::min(std::max(m_frameOffsetCount, 0), 64));
  uint32_t records = d + 6;
  // Large pictures get a smaller window: with records of 8 MiB the 64 MiB limit allows 8 of them.
  // At least one record is read whatever its size.
  records = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(records, kMaxWindowBytes / m_recordSize)));
  if (m_readWindow.size() < uint64_t(records) * m_recordSize + 4096) {
    m_readWindow.assign(size_t(records) * m_recordSize + 4096, 0);
    m_windowFirst = -1;
  }
  // A record can be used once its picture is complete in the window, so the last one may lack
  // trailing padding at the end of the file.
  const uint64_t need = uint64_t(kVideoAt) + m_videoBytes;
  if (m_windowFirst >= 0 && i >= m_windowFirst && i < m_windowFirst + m_windowRecords) {
    uint64_t at = uint64_t(i - m_windowFirst) * m_recordSize;
    if (at + need <= m_windowValid) return &m_readWindow[at];
  }
  m_windowFirst = i >= d ? i - d : 0;
  m_windowRecords = records;
  int64_t offset = int64_t(m_dataOffset) + m_windowFirst * int64_t(m_recordSize);
  KV_OVERLAPPED ov{};
  // The file offset travels as two 32-bit halves: 5,000,000,000 becomes high 1 and low
  // 705,032,704.
  ov.Offset = uint32_t(uint64_t(offset));
  ov.OffsetHigh = uint32_t(uint64_t(offset) >> 32);
  uint32_t done = 0;
  if (!kvOSReadFile(m_hFile, m_readWindow.data(), records * m_recordSize, &done, &ov)) {
    ErrOut("KVLoop: Unable to read video frame location %u, error %u 0x%08X requested size %u read %u", i,
           kvOSGetLastError(), kvOSGetLastError(), records * m_recordSize, done);
    // The buffer may be partly overwritten by now, so the window is marked empty before the caller
    // falls back to direct reads.
    m_windowFirst = -1;
    return nullptr;
  }
  // A short read is normal near the end of the file; the bytes that did arrive decide which
  // records can be used.
  m_windowValid = done;
  uint64_t at = uint64_t(i - m_windowFirst) * m_recordSize;
  return at + need <= m_windowValid ? &m_readWindow[at] : nullptr;
}

uint32_t CMFLoop::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  std::lock_guard<std::recursive_mutex> g(m_loopLock);
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) return readVideo(frame, count, type, rec);
  if (kind == MF_READ_AUDIO) return readAudio(frame, channelMask, type, rec);
  if (kind == MF_READ_SECONDARY_NAME && (type & MF_READ_REFERENCE)) return secondaryReference(frame, channelMask, rec);
  return kind == MF_READ_SECONDARY_NAME ? kFail : 0u;
}

uint32_t CMFLoop::readVideo(uint32_t frame, uint32_t count, uint32_t type, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = videoHolder();
  if (!holder || m_recordSize == 0 || m_hFile == KV_INVALID_HANDLE_VALUE) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "Loop", 0, 0, 0, 0);
    return kFail;
  }
  if (!rec) return m_videoBytes;
  rec->flags &= ~DFRAME_F_BLACK_PREFIX;
  frame = resolveFrame(holder, frame);
  const uint32_t i = frame % m_length;
  // Done before the check below, so that records added since the last read are found.
  if (m_recording) rereadHeader();
  // Before the loop is full, a frame past the recorded ones must not wrap onto an old record. With
  // length 100 and 40 recorded, frame 120 maps to record 20, which exists, but it is refused
  // because 120 is not below 40.
  if (!recordOnDisk(i) || (m_recorded < m_length && frame >= m_recorded)) {
    rec->length = 0;
    // In a live loop the frame may still come, so the caller gets a separate code and the next
    // expected frame number. In a closed loop the same request is an error.
    if (m_recording) {
      rec->frameNumber = int32_t(holder->nextFrame < 0 ? 0 : holder->nextFrame);
      return kNotYetRecorded;
    }
    warnf("Frame %u lies beyond the %u recorded frames", frame, m_recorded);
    return kFail;
  }
  uint8_t* info = reinterpret_cast<uint8_t*>(rec) + kInfoAt;
  // A reference request returns the file name, position and size of the picture instead of its
  // bytes. The timecodes are still filled in, and failing to read them does not fail the request.
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kBadVersion;
    // The min keeps the result from going below zero: frame 120 of a length of 100 leaves 0.
    rec->framesLeft = int32_t(m_vidInfo.length - std::min(frame, m_vidInfo.length));
    rec->flags = DFRAME_F_VIDEO_REF;
    rec->position = int64_t(m_dataOffset) + int64_t(i) * m_recordSize + kVideoAt;
    rec->refSize = m_videoBytes;
    if (!dframeSetRefName(rec, m_fileName)) {
      warnf("File name of %zu bytes does not fit a reference answer", strlen(m_fileName));
      return kFail;
    }
    if (!readBlock(i, 0, info, kTimecodeBytes))
      ErrOut("KVLoop:  Unable to read timecode location %u, error %u 0x%08X", i, kvOSGetLastError(),
             kvOSGetLastError());
    return 0;
  }
  const uint8_t* whole = windowRecord(i);
  if (rec->capacity < m_videoBytes || !rec->data) {
    warnf("Frame buffer of %u bytes cannot hold %u", rec->capacity, m_videoBytes);
    return kFail;
  }
  // Holds the start of the record, timecodes and captions in one read, so the captions at
  // kCaptionAt must end within these bytes.
  uint8_t head[kTimecodeBytes + kCaptionBytes];
  if (whole) {
    memcpy(head, whole, sizeof head);
    memcpy(rec->data, whole + kVideoAt, m_videoBytes);
  } else {
    // Two separate reads skip the sound that lies between the captions and the picture.
    if (!readBlock(i, 0, head, sizeof head)) {
      ErrOut("KVLoop:  Unable to read caption location %u, error %u 0x%08X", i, kvOSGetLastError(),
             kvOSGetLastError());
      return kFail;
    }
    if (!readBlock(i, kVideoAt, rec->data, m_videoBytes)) {
      ErrOut("KVLoop:  Unable to read video location %u, error %u 0x%08X", i, kvOSGetLastError(),
             kvOSGetLastError());
      return kFail;
    }
  }
  memcpy(info, head, kTimecodeBytes);
  memcpy(reinterpret_cast<uint8_t*>(rec) + kCaptionInRecord, head + kCaptionAt, kCaptionBytes);
  const uint32_t stored = uint32_t(rec->frameNumber);
  // The stored number is the index the writer gave the record. A mismatch is logged, and the
  // picture is returned nevertheless.
  if (stored % m_length != i) ErrOut("Requested %u frame returned %u %s %d", i, stored, __FILE__, __LINE__);
  // The count word sits right behind the caption bytes, so its own offset is the most that a
  // record can hold. A larger stored count is cut to that.
  rec->captionLength = std::min<uint32_t>(get32(head + kCaptionAt + kCaptionCountAt), kCaptionCountAt);
  holder->lastFrame = frame;
  holder->lastSize = m_videoBytes;
  rec->length = m_videoBytes;
  rec->positionFlags &= ~uint32_t(DFRAME_POS_FIRST | DFRAME_POS_LAST);
  if (i == m_newest) rec->positionFlags |= DFRAME_POS_LAST;
  // In a full loop the record after the newest is the oldest: newest 30 of 100 gives 31, and 99
  // gives 0. Before that, it is record 0.
  const uint32_t oldest = m_recorded >= m_length ? (m_newest + 1) % m_length : 0u;
  if (i == oldest) rec->positionFlags |= DFRAME_POS_FIRST;
  // While recording, the position belongs to the writer; reading a frame back must not change
  // where the next one is written.
  if (!m_writer) holder->nextFrame = int64_t(frame) + count;
  return 0;
}

uint32_t CMFLoop::readAudio(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  const uint32_t pair = findChannel(channelMask) / 2;
  tagMFSTREAMHOLDER* holder = pair < m_pairs ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  if (!holder || m_recordSize == 0 || m_hFile == KV_INVALID_HANDLE_VALUE) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "Loop", 0, 0, 0, 0);
    return kFail;
  }
  if (!rec) return kPairBytes;
  if (frame == MF_FRAME_CONTINUE) frame = holder->nextFrame < 0 ? 0u : uint32_t(holder->nextFrame);
  uint64_t k = 0;
  const uint32_t r = recordOfSample(frame, &k);
  const uint32_t sampleBytes = (holder->format.audio.wfx.bitsPerSample + 7u) / 8u;
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kBadVersion;
    rec->framesLeft = int32_t(m_audInfo.length - frame);
    const uint32_t bits = holder->format.audio.wfx.bitsPerSample;
    rec->flags = 0x200u | (bits == 16 ? 0x100000u : bits == 24 ? 0x800000u : 0x1000000u);
    rec->position = int64_t(m_dataOffset) + int64_t(r) * m_recordSize + kAudioAt + pair * kPairBytes;
    // Worked out from the sample positions, not from the stored count. At 1601.6 samples a frame,
    // 24-bit sound takes 1601 x 3 x 2 = 9606 bytes in frame 0 and 9612 in frame 1.
    rec->refSize = uint32_t(sampleBytes * (firstSampleOf(k + 1) - firstSampleOf(k)) * 2);
    if (!dframeSetRefName(rec, m_fileName)) return kFail;
    return 0;
  }
  if (m_recording) rereadHeader();
  if (!recordOnDisk(r)) {
    if (m_recording) return kNotYetRecorded;
    warnf("Sound sample %u lies beyond the %u recorded frames", frame, m_recorded);
    return kFail;
  }
  const uint32_t at = kAudioAt + pair * kPairBytes;
  uint8_t countWord[4];
  const uint8_t* room = nullptr;
  const uint8_t* whole = windowRecord(r);
  if (whole) {
    room = whole + at;
    memcpy(countWord, whole + kCountAt, 4);
  } else {
    // Without a window, the pair's whole room is read into a work buffer first, because where the
    // sound starts and how long it is are known only after the checks below.
    m_work.resize(kPairBytes);
    if (!readBlock(r, at, m_work.data(), kPairBytes) || !readBlock(r, kCountAt, countWord, 4)) {
      ErrOut("KVLoop:  Unable to read audio location %u-%u, error %u 0x%08X", frame, pair, kvOSGetLastError(),
             kvOSGetLastError());
      return kFail;
    }
    room = m_work.data();
  }
  const uint32_t stored = get32(countWord);
  uint32_t offset = 0, length = stored;
  // In loops with markers the sound does not simply fill the room from its start: unmarkAudio
  // checks the room against the pair and record, then supplies the offset and length. Otherwise
  // the stored count is the length and must not exceed the pair's room.
  if (m_markers) {
    if (!unmarkAudio(room, kPairBytes, pair, r, stored, sampleBytes, &offset, &length)) {
      ErrOut("\nBad Audio chan %u read head frame %u", pair, r);
      return kFail;
    }
  } else if (stored > kMaxPairPayload) {
    warnf("Record %u says it holds %u audio bytes, more than its %u", r, stored, kMaxPairPayload);
    return kFail;
  }
  if (!rec->data || length > rec->capacity) {
    warnf("Frame buffer of %u bytes cannot hold %u audio bytes", rec->capacity, length);
    return kFail;
  }
  memcpy(rec->data, room + offset, length);
  rec->length = length;
  holder->nextFrame = int64_t(firstSampleOf(k + 1));
  holder->lastFrame = int64_t(r) + 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Positions and timecodes

uint32_t CMFLoop::SetMode(MEDIACMD* cmd)
{
  // The base class handles the command first, and its answer stands for whatever is not dealt with
  // below.
  uint32_t base = CAMediaFile::SetMode(cmd);
  if (!cmd) return base;
  std::lock_guard<std::recursive_mutex> g(m_loopLock);
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 1) return findTimecode(cmd);
  if (cmd->command == MCMD_STATUS || (cmd->command == MCMD_GET_ITEM && cmd->item == 95)) {
    // The newest record of a live loop moves on, so the header is read again before answering.
    if (m_recording && m_hFile != KV_INVALID_HANDLE_VALUE) rereadHeader();
    cmd->value = int32_t(m_newest);
    return m_newest;
  }
  if (cmd->command == MCMD_SET_ITEM && cmd->item == 7) {
    m_timecodeSelector = uint32_t(cmd->value);
    return m_timecodeSelector;
  }
  return base;
}

uint32_t CMFLoop::findTimecode(MEDIACMD* cmd)
{
  // Turns a timecode into a record number; a speed of 1 searches LTC and 2 VITC. It does not scan
  // the file but reads three records and assumes that timecode and record number advance together
  // between them. If record 0 holds 90000, a request for 90120 gives record 120.
  const int32_t kindOf = cmd->speed;
  if ((kindOf != 1 && kindOf != 2) || m_recordSize == 0 || m_hFile == KV_INVALID_HANDLE_VALUE)
    return uint32_t(cmd->value);
  if (m_recording) rereadHeader();
  struct Block {
    uint32_t f = 0, t = 0;
  };
  auto load = [&](uint32_t record, Block* b) {
    uint8_t tc[kTimecodeBytes];
    if (!readBlock(record, 0, tc, sizeof tc)) return false;
    b->f = get32(tc);
    b->t = get32(tc + (kindOf == 1 ? 4 : 12));
    return true;
  };
  const uint32_t type = uint32_t(kindOf == 1 ? m_ltcTcType : m_vitcTcType);
  const uint32_t day = tcconvDayLastFrame(type) + 1;
  uint32_t t = uint32_t(cmd->value);
  Block a, b, c;
  if (!load(0, &a)) {
    ErrOut("KVLoop:  Unable to read timecode location %u, error %u 0x%08X", 0u, kvOSGetLastError(),
           kvOSGetLastError());
    return kFail;
  }
  auto answer = [&](uint32_t offset) {
    // The offset is record minus timecode, negative in most loops, and works through unsigned
    // wrapping. The caller gets the record in value and the offset in start.
    cmd->start = int32_t(offset);
    cmd->value = int32_t(t + offset);
    return uint32_t(cmd->value);
  };
  // A loop of a day or more needs no search: record 0 alone supplies the offset.
  if (m_length >= day) return answer(a.f - a.t);
  const uint32_t L = m_length, N = m_newest;
  if (!load(L - 1, &b)) {
    // Until the loop has been filled its last record does not exist, so a timecode is estimated
    // for it from record 0.
    b = Block{};
    b.t = day ? (L + a.t) % day : 0;
    ErrOut("KVLoop:  Unable to read timecode location %u, error %u 0x%08X", L, kvOSGetLastError(),
           kvOSGetLastError());
  }
  // The record before the newest; adding L first keeps the sum from falling below zero when N is
  // 0, where a loop of 100 gives record 99.
  if (!load((N + L - 1) % L, &c)) {
    c = Block{};
    c.t = day ? (N + a.t) % day : 0;
  }
  // The current lap, from record 0 up to c. With record 0 at 5000 and record 299 at 5299, timecode
  // 5100 gives record 100.
  if (a.t <= t && t <= c.t && t <= a.t + (c.f - a.f)) return answer(a.f - a.t);
  // What is left of the previous lap, counted back from the last record. With L 1000, N 300 and
  // record 999 at 4999, timecodes from 4299 qualify, and 4500 gives record 500.
  if (t <= b.t && t <= c.t && t >= b.t + N - L) return answer(b.f - b.t);
  // Reached when the timecode jumped somewhere after record 0: the count then goes back from c,
  // but no further than record 0.
  if (t <= c.t && t >= a.t && t >= c.t - c.f + a.f) return answer(c.f - c.t);
  // Later than all three records: the answer is c itself.
  if (t > c.t && t > b.t && t > a.t) {
    cmd->value = int32_t(c.f);
    cmd->start = int32_t(c.f - c.t);
    return c.f;
  }
  if (t < c.t && t < b.t && t < a.t) {
    cmd->value = int32_t((c.f + 1) % L);
    cmd->start = int32_t(b.f - b.t);
    return uint32_t(cmd->value);
  }
  ErrOut("Can not find tc %s %d", __FILE__, __LINE__);
  return uint32_t(cmd->value);
}

// ---------------------------------------------------------------------------
// Small answers

uint32_t CMFLoop::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }

// takeHeader sets this from the file, and for a writer writePending moves it on as records reach
// the disk.
uint32_t CMFLoop::Length() { return m_vidInfo.length; }

uint32_t CMFLoop::GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                            uint32_t* reserved)
{
  // An index past the table returns kFail, which ends a host's enumeration. No buffer sizes are
  // passed, so name and description must have room for the longest text in kCodecs.
  if (int32_t(kind) < 0 || index >= sizeof(kCodecs) / sizeof(kCodecs[0])) return kFail;
  const CodecRow& row = kCodecs[index];
  if (name) strcpy(name, row.name);
  if (description) strcpy(description, row.description ? row.description : row.name);
  if (flags) *flags = row.flags;
  if (reserved) *reserved = 0;
  return row.code;
}

uint32_t CMFLoop::GetItem(uint32_t item)
{
  switch (item) {
  case 2: return uint32_t(m_vidInfo.bmi.height);
  case 3: return uint32_t(m_vidInfo.bmi.width);
  case 4: return 24;
  case 9: return 0;
  case 10: return 48000;
  case 11: return 32;
  default: return kFail;
  }
}

uint32_t CMFLoop::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  // kFail in place of a value turns the call into a query.
  if (value == kFail) return GetItem(option);
  switch (option) {
  // Height and width change in m_vidInfo alone; the record layout stays as it is until SetFileInfo
  // computes it again.
  case 2: m_vidInfo.bmi.height = int32_t(value); return value;
  case 3: m_vidInfo.bmi.width = int32_t(value); return value;
  // The remaining options are fixed: whatever value is asked for, the answer is the one in force.
  case 4: return 24;
  case 10: return 48000;
  case 11: return 32;
  default: return kFail;
  }
}
