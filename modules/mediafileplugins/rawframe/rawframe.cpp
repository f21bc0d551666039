// The skeleton operations of the raw plug-in frame.
#include "rawframe.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "clipcore.h"
#include "kvconfigkeys.h"
#include "tcconv.h"

using namespace rawframe;

namespace {

uint32_t absHeight(int32_t h) { return h < 0 ? uint32_t(-int64_t(h)) : uint32_t(h); }

void copyName(char* dst, size_t cap, const char* src)
{
  snprintf(dst, cap, "%s", src ? src : "");
}

} // namespace

CMFRawFrame::CMFRawFrame(uint32_t openArg, const Traits& traits, bool writeDefaults)
  : CAMediaFile(openArg), m_traits(traits)
{
  // Has to run before the names and sizes below: writeFrameDefaults clears m_vidInfo, which would
  // wipe the name, and m_frameBytes is taken from its sizeImage.
  if (writeDefaults) {
    writeFrameDefaults();
    DeriveSystemInfo(0);
  }
  copyName(m_sysInfo.typeName, sizeof(m_sysInfo.typeName), traits.typeName);
  copyName(m_vidInfo.name, sizeof(m_vidInfo.name), traits.typeName);
  copyName(m_audInfo.name, sizeof(m_audInfo.name), traits.typeName);
  m_dataOffset = 4096;
  m_align = 4096;
  m_maxFrames = 0;
  m_frameBytes = m_vidInfo.bmi.sizeImage;
  m_alignedFrameBytes =
    (m_sectorSize && m_sectorSize <= 16384) ? roundUp(m_frameBytes, m_sectorSize) : m_frameBytes;
  m_headerWritten = false;
  m_overlapFile = KV_INVALID_HANDLE_VALUE;
  if (writeDefaults) m_fileType = traits.typeCode;
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = traits.typeCode;
}

CMFRawFrame::~CMFRawFrame()
{
  // Qualified because derived parts are already destroyed at this point: a derived class that
  // overrides Close has to run its own version from its own destructor. Holders go last, after
  // Close is done.
  CMFRawFrame::Close();
  freeHolders();
}

void CMFRawFrame::writeFrameDefaults()
{
  XJQVIDEO& v = m_vidInfo;
  memset(&v, 0, sizeof(v));
  // These values have to agree with one another: 720 pixels of 3 bytes give 2160 a line, and 480
  // lines give the 1036800 of sizeImage.
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bmi.compression = 0;
  v.bmi.sizeImage = 720 * 480 * 3;
  v.fccType = kFccVids;
  v.fccHandler = v.bmi.compression;
  v.scale = 1001;
  v.rate = 30000;
  v.suggestedBufferSize = 1296000;
  v.quality = -1;
  v.frame = {0, 0, 720, 480};
  v.bytesPerLine = 2160;
  v.fileType = m_traits.typeCode;

  XJQAUDIO& a = m_audInfo;
  xjqAudioInitPcm(&a, 48000, 2, 16);
  a.suggestedBufferSize = 96000;
  a.quality = -1;
  a.sampleSize = 4;
  a.fileType = m_traits.typeCode;
}

void CMFRawFrame::DeriveSystemInfo(uint32_t totalFrames)
{
  XJQSYSTEM& s = m_sysInfo;
  const XJQVIDEO& v = m_vidInfo;
  // 30000 / 1001 gives 33366 microseconds, the fraction being dropped; a missing rate or scale
  // gives 0 instead of a division by zero.
  s.framePeriodUs = (v.rate && v.scale) ? uint32_t(1000000.0 / (double(v.rate) / double(v.scale))) : 0;
  // 64-bit: 4:2:2 HD at 1001/30000 already leaves 32 bits.
  uint64_t videoRate = v.rate ? uint64_t(v.scale) * v.bmi.sizeImage / v.rate : 0;
  uint64_t rate = videoRate + m_audInfo.wfx.avgBytesPerSec;
  s.dataRate = rate > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(rate);
  s.ioAlignment = 2048;
  s.flags = 0;
  s.totalFrames = totalFrames;
  s.initialFrames = 0;
  s.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  s.width = v.bmi.width;
  s.height = int32_t(absHeight(v.bmi.height));
  s.reserved1[0] = 0;
  s.reserved1[1] = -1;
  s.reserved1[2] = 0;
  s.reserved1[3] = -1;
  s.scale = v.scale;
  s.rate = v.rate;
  s.length = v.length;
}

uint32_t CMFRawFrame::allocVideoHolder()
{
  if (m_streams[0]) return 0;
  if (!allocHolder(0, MFSTREAM_VIDEO)) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  return 0;
}

tagMFSTREAMHOLDER* CMFRawFrame::allocHolder(uint32_t slot, uint32_t kind)
{
  if (slot >= MF_STREAM_SLOTS) return nullptr;
  // A holder already in the slot is reused with its format and frame position; a new one starts at
  // -1, which resolveFrame turns into frame 0.
  if (!m_streams[slot]) {
    tagMFSTREAMHOLDER* h = m_AllocAStream();
    if (!h) return nullptr;
    h->lastFrame = -1;
    h->nextFrame = -1;
    m_streams[slot] = h;
  }
  m_streams[slot]->kind = kind;
  return m_streams[slot];
}

void CMFRawFrame::freeHolders()
{
  // Taken by reference so that the slot itself is cleared; a second call then finds nothing to
  // free.
  for (tagMFSTREAMHOLDER*& h : m_streams) {
    if (h) m_FreeAStream(h);
    h = nullptr;
  }
}

void CMFRawFrame::logOpen(const char* path) const
{
  uint32_t show = 1;
  // A non-zero answer brings back the default of 1 and hands it to the same call, this time with a
  // last argument of 1.
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 1);
  }
  if (!show) return;
  char name[64];
  size_t i = 0;
  // Lower-cases ASCII letters without regard to the locale and cuts the tag at 63 characters,
  // leaving room for the NUL.
  for (; m_traits.tag[i] && i + 1 < sizeof(name); ++i)
    name[i] = char(m_traits.tag[i] >= 'A' && m_traits.tag[i] <= 'Z' ? m_traits.tag[i] + 32 : m_traits.tag[i]);
  name[i] = 0;
  ErrOut("\n%s(%s)  ", name, path ? path : "");
}

void CMFRawFrame::warn(const char* text) const
{
  // The text is passed as an argument, not as the format, so a percent sign in a file name is
  // printed as it stands.
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(%s): %s\n", m_traits.tag, text);
}

void CMFRawFrame::error(const char* text) const
{
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(%s): %s\n", m_traits.tag, text);
}

void CMFRawFrame::warnf(const char* fmt, ...) const
{
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  warn(text);
}

void CMFRawFrame::errorf(const char* fmt, ...) const
{
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  error(text);
}

// Callers treat 0 as success, so a failure without a system error is turned into kFail.
uint32_t CMFRawFrame::lastErrorCode()
{
  uint32_t e = kvOSGetLastError();
  return e ? e : kFail;
}

// Sets fields that depend on one another together: height 486 with 1920 bytes a line gives 933120
// for both sizeImage and m_frameBytes. Width and m_alignedFrameBytes stay as they were.
void CMFRawFrame::presetPicture(uint32_t height, uint32_t bitCount, uint32_t bytesPerLine,
                                uint32_t suggestedBufferSize)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.height = int32_t(height);
  v.bmi.bitCount = uint16_t(bitCount);
  v.bytesPerLine = bytesPerLine;
  v.bmi.sizeImage = bytesPerLine * height;
  v.suggestedBufferSize = suggestedBufferSize;
  v.frame.bottom = int32_t(height);
  m_frameBytes = v.bmi.sizeImage;
}

bool CMFRawFrame::holdsPicture(const DFRAME* rec) const
{
  // Compares with the bare picture, not the padded stride, to match what readPicture reads.
  if (rec->data && rec->capacity >= m_frameBytes) return true;
  warnf("Frame buffer of %u bytes cannot hold %u", rec->capacity, m_frameBytes);
  return false;
}

uint32_t CMFRawFrame::readPicture(uint32_t frame, DFRAME* rec)
{
  if (!holdsPicture(rec)) return kFail;
  uint32_t code = 0;
  if (!readAt(m_hFile, FrameOffset(frame), rec->data, m_frameBytes, &code)) {
    warn("Unable to read video frame");
    return code;
  }
  rec->length = m_frameBytes;
  return 0;
}

bool CMFRawFrame::clampHeaderCount(uint64_t* count, uint64_t held) const
{
  // A header may promise more than the file has: 100 counted and 80 held gives 80. A lower header
  // count is left alone. False means there is no frame to show.
  if (held < *count) {
    warnf("%s: header counts %llu frames, the file holds %llu", m_fileName, (unsigned long long)*count,
          (unsigned long long)held);
    *count = held;
  }
  if (*count == 0) {
    warnf("%s holds no whole frame", m_fileName);
    return false;
  }
  return true;
}

// True means the change is to be refused and has been logged. Frames already written fix the size,
// as their offsets depend on it.
bool CMFRawFrame::pictureFixed() const
{
  if (!m_headerWritten) return false;
  error("The picture cannot change after the first frame");
  return true;
}

bool CMFRawFrame::readAt(KVHANDLE file, int64_t offset, void* buffer, uint32_t bytes, uint32_t* code) const
{
  KV_OVERLAPPED ov{};
  // The position travels in two 32-bit halves: 0x100001000 becomes Offset 0x1000 and OffsetHigh 1.
  ov.Offset = uint32_t(uint64_t(offset));
  ov.OffsetHigh = uint32_t(uint64_t(offset) >> 32);
  uint32_t done = 0;
  if (!kvOSReadFile(file, buffer, bytes, &done, &ov)) {
    *code = lastErrorCode();
    return false;
  }
  // A short read counts as a failure, so callers need not check a byte count.
  if (done != bytes) {
    *code = KV_ERROR_HANDLE_EOF;
    return false;
  }
  return true;
}

bool CMFRawFrame::writeAt(KVHANDLE file, int64_t offset, const void* buffer, uint32_t bytes, uint32_t* code) const
{
  // Sequential writes need no seek, so pipes and devices work as well.
  if (kvOSTell(file) != offset && kvOSSeek(file, offset) < 0) {
    *code = lastErrorCode();
    return false;
  }
  uint32_t done = 0;
  // A short write may leave no system error; lastErrorCode then supplies kFail.
  if (!kvOSWriteFile(file, buffer, bytes, &done, nullptr) || done != bytes) {
    *code = lastErrorCode();
    return false;
  }
  return true;
}

uint32_t CMFRawFrame::resolveFrame(const tagMFSTREAMHOLDER* holder, uint32_t frame)
{
  if (frame != MF_FRAME_CONTINUE) return frame;
  // Continues where the stream left off. No holder, a position of -1 or one beyond 32 bits all
  // start at frame 0.
  int64_t c = holder ? holder->nextFrame : 0;
  return (c < 0 || c >= 0xFFFFFFFFll) ? 0u : uint32_t(c);
}

// ---------------------------------------------------------------------------
// Open and Close

uint32_t CMFRawFrame::Open(const char* name, uint32_t access, uint32_t shareMode, void* security,
                           uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;
  const char* path = m_fileName;
  if (m_fCreateFile()) {
    // No holder is made on this path: SetFileInfo allocates it once the picture is known, and a
    // frame written before that is refused.
    m_videoMask = 1;
    m_audioMask = 0;
    if (!clearForCreate(path)) return kFail;
    // Unbuffered access needs aligned offsets and sizes, which the 4096-byte data offset and the
    // padded stride provide.
    m_hFile = kvOSCreateFile(path, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                             KV_CREATE_ALWAYS, KV_FILE_FLAG_NO_BUFFERING | KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == KV_INVALID_HANDLE_VALUE) {
      uint32_t e = kvOSGetLastError();
      warn(m_traits.createWarning);
      warnf("Cannot create %s (system error %u)", path, e);
      return kFail;
    }
    m_created = true;
    m_writer = true;
    m_align = 4096;
    m_headerWritten = false;
  } else {
    r = allocVideoHolder();
    if (r) return r;
    m_hFile = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                             KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == KV_INVALID_HANDLE_VALUE) {
      warnf("Cannot open %s (system error %u)", path, kvOSGetLastError());
      return kFail;
    }
    m_fileSize = kvOSGetFileSizeEx(m_hFile, nullptr);
    if (m_fileSize < 0) m_fileSize = 0;
    // ReadHeader fills m_vidInfo, so the holder's copy, the system record and the aspect code have
    // to follow it. On failure the handle stays in m_hFile until Close.
    r = ReadHeader();
    if (r) return r;
    tagMFSTREAMHOLDER* h = videoHolder();
    h->format.video = m_vidInfo;
    h->kind = MFSTREAM_VIDEO;
    DeriveSystemInfo(m_vidInfo.length);
    m_aspectCode = aspectCode(m_vidInfo);
    m_videoMask = 1;
  }
  mfSetMediaInfo(path, this);
  logOpen(path);
  return 0;
}

bool CMFRawFrame::clearForCreate(const char* path) const
{
  struct stat st;
  // lstat looks at a link itself, so a link is removed and its target is left alone. A name that
  // cannot be examined counts as free, and the create call then reports any trouble.
  if (::lstat(path, &st) != 0) return true;
  // Only an open that asks for a new file replaces one: these formats are
  // not continued, so an existing file opened for writing is kept whole.
  if (m_openCreation != KV_CREATE_ALWAYS && m_openCreation != KV_TRUNCATE_EXISTING) {
    errorf("%s exists and is kept: it is replaced only when opened to be created anew", path);
    return false;
  }
  // Only a file or a link is replaced; a device or folder of that name is
  // left for the create to refuse or to write into.
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) kvOSDeleteFile(path);
  return true;
}

uint32_t CMFRawFrame::Close()
{
  m_setClose();
  // FinishWrite needs the file still open, so it comes before the handles are closed. The reset
  // handles make a second Close, such as the destructor's, skip both steps.
  if (m_writer && m_hFile != KV_INVALID_HANDLE_VALUE) {
    uint32_t r = FinishWrite();
    if (r) warn(m_traits.closeWarning);
  }
  if (m_hFile != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_hFile);
  m_hFile = KV_INVALID_HANDLE_VALUE;
  if (m_overlapFile != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_overlapFile);
  m_overlapFile = KV_INVALID_HANDLE_VALUE;
  FreeBuffers();
  return 0;
}

void CMFRawFrame::FreeBuffers()
{
  m_header.clear();
  m_header.shrink_to_fit();
  m_stage.clear();
  m_stage.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Writer intake

uint32_t CMFRawFrame::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (vid) {
    uint64_t w = vid->bmi.width < 0 ? 0u : uint64_t(vid->bmi.width);
    uint64_t bits = (vid->bmi.bitCount == 32) ? 32 : 24;
    // Done in 64 bits before anything is stored. The limit is 4096 short of 4 GB so that the size
    // rounded up to 4096 still fits 32 bits. Even the largest width and height at 4 bytes a pixel
    // keep the product below 64 bits.
    if (w * absHeight(vid->bmi.height) * (bits / 8) > 0xFFFFF000ull) {
      errorf("Picture of %dx%d is too large", vid->bmi.width, vid->bmi.height);
      return kFail;
    }
  }
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    // Here -1 stands for not set; m_ltcTcType is preferred to m_vitcTcType.
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  if (sys) m_maxFrames = std::max(m_maxFrames, sys->totalFrames);
  if (!vid) return sys ? 0 : kFail;

  XJQVIDEO v = *vid;
  if (v.bmi.bitCount != 24 && v.bmi.bitCount != 32) v.bmi.bitCount = 24;
  if (v.bmi.size < 40) v.bmi.size = 40;
  v.bmi.compression = 0;
  v.fccHandler = 0;
  v.frame.left = v.frame.top = 0;
  uint32_t w = v.bmi.width < 0 ? 0u : uint32_t(v.bmi.width);
  uint32_t h = absHeight(v.bmi.height);
  v.bytesPerLine = uint32_t((uint64_t(w) * v.bmi.bitCount + 7) / 8);
  v.frame.right = int32_t(w);
  v.frame.bottom = int32_t(h);
  // A negative height marks rows stored top-down. INT32_MIN is left as it is because its magnitude
  // cannot be held in an int32_t, and 0 has no sign to set.
  if (v.bmi.height != 0 && v.bmi.height != INT32_MIN) v.bmi.height = -int32_t(h);
  uint64_t bytes = uint64_t(w) * h * (v.bmi.bitCount / 8);
  m_frameBytes = v.bmi.sizeImage = uint32_t(bytes);
  // The stride between frames: 1920 by 1080 at 24 bits is 6220800 bytes and becomes 1519 * 4096 =
  // 6221824.
  m_alignedFrameBytes = v.suggestedBufferSize = roundUp(bytes, 4096);
  m_align = 4096;
  // The picture's own length replaces m_maxFrames when the system record gives no total.
  if (vid->length && (!sys || sys->totalFrames == 0)) m_maxFrames = vid->length;
  m_vidInfo = v;

  if (!allocHolder(0, MFSTREAM_VIDEO)) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  tagMFSTREAMHOLDER* holder = videoHolder();
  holder->format.video = m_vidInfo;
  m_videoMask = 1;
  // Cleared in the holder's copy alone, since Write raises it from the frames that arrive;
  // m_vidInfo keeps the announced length.
  holder->format.video.length = 0;
  holder->nextFrame = 0;
  holder->editUnit = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Frame I/O

int64_t CMFRawFrame::FrameOffset(uint32_t frame)
{
  // The holder's buffer size stands in while no stride is known. With stride 1040384 and data at
  // 4096, frame 2 starts at 2084864. The product is 64-bit, so offsets beyond 4 GB do not wrap.
  uint32_t stride = m_alignedFrameBytes ? m_alignedFrameBytes
                                        : (videoHolder() ? videoHolder()->format.video.suggestedBufferSize : 0);
  return int64_t(frame) * stride + m_dataOffset;
}

uint32_t CMFRawFrame::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov)
{
  tagMFSTREAMHOLDER* holder = videoHolder();
  // Reads the whole padded stride, so the caller's buffer has to hold that and not just the
  // picture. The padding lands after the picture and is left out of the record's length.
  uint32_t bytes = holder->format.video.suggestedBufferSize;
  if (!rec->data || rec->capacity < bytes) {
    warnf("Frame buffer of %u bytes cannot hold %u", rec->capacity, bytes);
    return kFail;
  }
  int64_t offset = FrameOffset(frame);
  uint32_t code = 0;
  // Needs both an overlapped request and m_overlapFile; otherwise the read runs on m_hFile and is
  // complete on return.
  if (ov && m_overlapFile != KV_INVALID_HANDLE_VALUE) {
    ov->Offset = uint32_t(uint64_t(offset));
    ov->OffsetHigh = uint32_t(uint64_t(offset) >> 32);
    uint32_t done = 0;
    if (!kvOSReadFile(m_overlapFile, rec->data, bytes, &done, ov)) {
      code = kvOSGetLastError();
      if (code != kIoPending) return code ? code : kFail;
    }
  } else if (!readAt(m_hFile, offset, rec->data, bytes, &code)) {
    warn("Unable to read video frame");
    return code;
  }
  rec->length = holder->format.video.bmi.sizeImage;
  return 0;
}

uint32_t CMFRawFrame::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov)
{
  tagMFSTREAMHOLDER* holder = videoHolder();
  uint32_t stride = holder->format.video.suggestedBufferSize;
  // The picture is held to the stride, so the copy into m_stage cannot overrun it.
  uint32_t picture = std::min(m_frameBytes ? m_frameBytes : stride, stride);
  // Either field may carry the size of the caller's data, so the larger counts.
  if (!rec->data || std::max(rec->capacity, rec->length) < picture) {
    warnf("Frame record holds %u bytes, a frame needs %u", std::max(rec->capacity, rec->length), picture);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  // The stride's padding comes from our own zeroed buffer, never from
  // beyond the caller's picture.
  const uint8_t* src = rec->data;
  if (picture < stride) {
    m_stage.assign(stride, 0);
    memcpy(m_stage.data(), rec->data, picture);
    src = m_stage.data();
  }
  int64_t offset = int64_t(frame) * stride + m_dataOffset;
  uint32_t code = 0;
  if (ov && m_overlapFile != KV_INVALID_HANDLE_VALUE) {
    ov->Offset = uint32_t(uint64_t(offset));
    ov->OffsetHigh = uint32_t(uint64_t(offset) >> 32);
    uint32_t done = 0;
    if (!kvOSWriteFile(m_overlapFile, src, stride, &done, ov)) {
      code = kvOSGetLastError();
      if (code == kIoPending) return kIoPending;
      ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
      return code ? code : kFail;
    }
    return 0;
  }
  if (!writeAt(m_hFile, offset, src, stride, &code)) {
    ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
    return code;
  }
  return 0;
}

void CMFRawFrame::takeStartTimecode(const DFRAME* rec)
{
  // A tc2 equal to the frame number is taken for a plain counter, not a timecode. The first real
  // one stays, because m_startTC is then neither 0 nor -1.
  if (rec->tc2 != 0 && int32_t(rec->tc2) != rec->frameNumber && (m_startTC == 0 || m_startTC == -1))
    m_startTC = int32_t(rec->tc2);
}

void CMFRawFrame::setTimecodeWords(DFRAME* rec, uint32_t frame) const
{
  // An unset start of 0 or -1 counts as 0. Start 1800 and frame 5 give 1805, which
  // tcconvWrapFrames then fits to m_tcType.
  uint32_t start = m_startTC > 0 ? uint32_t(m_startTC) : 0u;
  uint32_t tc = tcconvWrapFrames(frame + start, uint32_t(m_tcType));
  rec->tc1 = tc;
  rec->tc2 = tc;
}

void CMFRawFrame::setPositionFlags(DFRAME* rec, uint32_t frame, uint32_t total) const
{
  // Assigning overwrites the field, and a one-frame movie gets FIRST, not LAST. Marking adds LAST
  // and leaves the other bits. The test of total keeps total - 1 from wrapping when no frames are
  // known.
  if (m_traits.position == PositionFlags::Assigning) {
    rec->positionFlags = frame == 0 ? DFRAME_POS_FIRST : (total && frame == total - 1 ? DFRAME_POS_LAST : 0u);
  } else if (m_traits.position == PositionFlags::Marking) {
    if (total && frame == total - 1) rec->positionFlags |= DFRAME_POS_LAST;
  }
}

uint32_t CMFRawFrame::videoReference(uint32_t frame, DFRAME* rec)
{
  if (rec->version != DFRAME_VERSION) return kBadVersion;
  const tagMFSTREAMHOLDER* holder = videoHolder();
  bool whole = m_traits.wholeFileReference;
  // Two answers: the whole file, with its size as the position and a fixed 1024 as refSize, or the
  // bytes of this one frame at FrameOffset. framesLeft counts this frame too: length 100 and frame
  // 98 give 2.
  rec->flags = whole ? 0x50000001u : DFRAME_F_VIDEO_REF;
  rec->framesLeft = int32_t(m_vidInfo.length - frame);
  rec->position = whole ? m_fileSize : FrameOffset(frame);
  rec->refSize = whole ? 1024u : holder->format.video.bmi.sizeImage;
  if (!dframeSetRefName(rec, m_fileName)) {
    warnf("File name of %zu bytes does not fit a reference answer", strlen(m_fileName));
    return kFail;
  }
  return 0;
}

uint32_t CMFRawFrame::audioReference(uint32_t frame, uint32_t channelMask, DFRAME* rec)
{
  if (rec->version != DFRAME_VERSION) return kBadVersion;
  rec->flags = DFRAME_F_AUDIO_REF(m_audInfo.wfx.channels);
  if (channelMask & m_audioMask) {
    rec->framesLeft = int32_t(m_audInfo.length - frame);
    rec->position = m_fileSize;
    rec->refSize = 1024;
    if (!dframeSetRefName(rec, m_fileName)) {
      warnf("File name of %zu bytes does not fit a reference answer", strlen(m_fileName));
      return kFail;
    }
    return 0;
  }
  rec->framesLeft = 0;
  rec->position = 0;
  rec->refSize = 0;
  return kFail;
}

uint32_t CMFRawFrame::secondaryReference(uint32_t frame, uint32_t channelMask, DFRAME* rec)
{
  if (!rec) return kFail;
  // The mask carries a number counted from 1 here. A 0 wraps to 0xFFFFFFFF and is refused by the
  // range test.
  uint32_t number = channelMask - 1;
  if (number >= m_totalSecondaryFiles()) return kFail;
  const char* name = m_getSecondaryFile(number);
  size_t n = name ? strlen(name) + 1 : 0;
  if (!name || !rec->data || n > rec->capacity) return kFail;
  memcpy(rec->data, name, n);
  rec->length = uint32_t(n);
  rec->refSize = 24;
  rec->position = 0;
  rec->framesLeft = int32_t(m_sysInfo.totalFrames - frame);
  return 0;
}

uint32_t CMFRawFrame::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                           KV_OVERLAPPED* ov)
{
  uint32_t kind = type & MF_READ_TYPE_MASK;
  bool reference = (type & MF_READ_REFERENCE) != 0;
  if (kind == MF_READ_VIDEO) {
    uint32_t index = findChannel(channelMask);
    tagMFSTREAMHOLDER* holder = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
    if (!holder) {
      if (!rec) return 0;
      if (m_traits.readLabel) ErrMsgOut(kNoStream, m_traits.readLabel, 0, 0, 0, 0);
      return kFail;
    }
    uint32_t total = m_sysInfo.totalFrames;
    // Without a record the caller asks for the buffer size, the padded stride; a trait can make
    // frames past the end answer 0.
    if (!rec) {
      if (m_traits.sizeQueryChecksTotal && frame != MF_FRAME_CONTINUE && frame >= total) return 0;
      return holder->format.video.suggestedBufferSize;
    }
    rec->flags &= ~DFRAME_F_BLACK_PREFIX;
    // The continue marker has to be resolved first, as the flags and the range test need a real
    // frame number.
    frame = resolveFrame(holder, frame);
    setPositionFlags(rec, frame, total);
    // Frame 0 passes even when totalFrames is 0.
    if (frame != 0 && frame >= total) return kFail;
    if (reference) return videoReference(frame, rec);
    uint32_t r = ReadVideoData(frame, rec, ov);
    if (r && r != kIoPending) return r;
    holder->lastFrame = frame;
    holder->lastSize = holder->format.video.bmi.sizeImage;
    rec->frameNumber = int32_t(frame);
    if (m_traits.keepsTimecode) setTimecodeWords(rec, frame);
    // While writing, nextFrame is where a continued Write goes, so reading a frame back must not
    // move it in plug-ins that keep timecode.
    if (!m_traits.keepsTimecode || !m_writer) holder->nextFrame = int64_t(frame) + count;
    return r;
  }
  if (kind == MF_READ_AUDIO) {
    if (!rec) return 0;
    // Audio can be referred to here, not read; a class with audio data has to override this.
    if (!reference) return kFail;
    return audioReference(frame, channelMask, rec);
  }
  if (kind == MF_READ_SECONDARY_NAME) return secondaryReference(frame, channelMask, rec);
  return 0;
}

uint32_t CMFRawFrame::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED* ov)
{
  uint32_t kind = type & MF_READ_TYPE_MASK;
  // A size query for data this class does not write answers 0; a real record is refused.
  if (kind == MF_READ_AUDIO) return rec ? kFail : 0u;
  if (kind != MF_READ_VIDEO) return rec ? kFail : 0u;
  uint32_t index = findChannel(channelMask);
  tagMFSTREAMHOLDER* holder = index == 0 ? m_streams[0] : nullptr;
  if (!holder) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, m_traits.writeLabel, 0, 0, 0, 0);
    return kFail;
  }
  if (!rec) return holder->format.video.suggestedBufferSize;
  // The header waits for the first frame, when the picture is settled. The mark is set after
  // success, so a failed header is tried again by the next Write.
  if (!m_headerWritten) {
    uint32_t r = WriteHeader();
    if (r) return r;
    m_headerWritten = true;
  }
  frame = resolveFrame(holder, frame);
  // Set before the write, so that after a failure a continued Write aims at the same frame again;
  // the advance by count follows on success.
  holder->nextFrame = frame;
  if (m_traits.keepsTimecode) takeStartTimecode(rec);
  uint32_t r = WriteVideoData(frame, rec, ov);
  if (r && r != kIoPending) return r;
  rec->frameNumber = int32_t(frame);
  holder->format.video.length = std::max(holder->format.video.length, frame);
  m_sysInfo.totalFrames = std::max(m_sysInfo.totalFrames, frame);
  holder->nextFrame = int64_t(frame) + count;
  return r;
}

uint32_t CMFRawFrame::GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait)
{
  switch (m_traits.overlapped) {
  case OverlappedVariant::None:
    return 1;
  case OverlappedVariant::Polling:
    if (!ov || m_overlapFile == KV_INVALID_HANDLE_VALUE) return 1;
    // Without an event there is nothing to wait on, so the request is polled, sleeping between
    // tests up to 29 times.
    if (ov->hEvent == nullptr || ov->hEvent == KV_INVALID_HANDLE_VALUE) {
      if (!wait) return uint32_t(kvOSHasOverlappedIoCompleted(ov));
      for (int i = 0; i < 29 && !kvOSHasOverlappedIoCompleted(ov); ++i) kvOSSleep(1);
      return 1;
    }
    return uint32_t(kvOSGetOverlappedResult(m_overlapFile, ov, bytes, wait));
  case OverlappedVariant::TwoHandle: {
    if (!ov || ov->hEvent == nullptr || m_overlapFile == KV_INVALID_HANDLE_VALUE) return 1;
    int r = kvOSGetOverlappedResult(m_overlapFile, ov, bytes, wait);
    // The request may belong to the other handle: a refusal without an error code is asked again
    // on m_hFile.
    if (r == 0 && kvOSGetLastError() == 0) r = kvOSGetOverlappedResult(m_hFile, ov, bytes, wait);
    return uint32_t(r);
  }
  }
  return 1;
}

uint32_t CMFRawFrame::Length() { return m_vidInfo.length; }

// ---------------------------------------------------------------------------
// Codec-option family

uint32_t CMFRawFrame::GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                                uint32_t* reserved)
{
  return getCodecs(m_traits.codecList, index, kind, name, description, flags, reserved);
}

uint32_t CMFRawFrame::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* valueType, uint32_t* minimum,
                                      uint32_t* maximum, char* name, char* unit, uint32_t* adjustable)
{
  return getCodecOptions(m_traits.options, option, valueType, minimum, maximum, name, unit, adjustable);
}

uint32_t CMFRawFrame::GetItem(uint32_t item)
{
  // Height keeps its sign: a top-down 1080 comes back as 0xFFFFFBC8.
  switch (item) {
  case 2: return uint32_t(m_vidInfo.bmi.height);
  case 3: return uint32_t(m_vidInfo.bmi.width);
  case 9: return 0;
  case 10: return 48000;
  default: break;
  }
  switch (m_traits.options) {
  case CodecVariant::Y:
    if (item == 4) return m_vidInfo.bmi.bitCount;
    if (item == 5) return 1;
    if (item == 11) return 16;
    break;
  case CodecVariant::N:
    if (item == 4 || item == 11) return 16;
    break;
  case CodecVariant::F:
    if (item == 4) return 32;
    if (item == 5) return 1;
    if (item == 11) return 16;
    break;
  }
  return kFail;
}

uint32_t CMFRawFrame::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  // Passing kFail as the value turns the call into a query.
  if (value == kFail) return GetItem(option);
  static constexpr uint32_t kHeightsY[] = {486, 576, 720, 1080, 1536};
  static constexpr uint32_t kWidthsY[] = {720, 1280, 1920, 2048};
  static constexpr uint32_t kHeightsN[] = {486, 576, 720, 1035, 1080};
  static constexpr uint32_t kWidthsN[] = {720, 1280, 1920};
  XJQVIDEO& v = m_vidInfo;
  // Changes m_vidInfo alone: m_frameBytes, the stride and the holder's copy stay until the next
  // SetFileInfo.
  switch (m_traits.options) {
  case CodecVariant::Y:
    if (option == 2) return uint32_t(v.bmi.height = int32_t(snapToStandard(uint32_t(v.bmi.height), value, kHeightsY, 5)));
    if (option == 3) return uint32_t(v.bmi.width = int32_t(snapToStandard(uint32_t(v.bmi.width), value, kWidthsY, 4)));
    if (option == 4) {
      // A depth of 24 or 32 already set is kept and returned, whatever was asked for.
      if (v.bmi.bitCount != 24 && v.bmi.bitCount != 32) v.bmi.bitCount = uint16_t(value);
      return v.bmi.bitCount;
    }
    return kFail;
  case CodecVariant::N:
    if (option == 2) {
      uint32_t req = int32_t(value) < 0 ? uint32_t(-int64_t(int32_t(value))) : value;
      return uint32_t(v.bmi.height = int32_t(snapToStandard(uint32_t(v.bmi.height), req, kHeightsN, 5)));
    }
    if (option == 3) return uint32_t(v.bmi.width = int32_t(snapToStandard(uint32_t(v.bmi.width), value, kWidthsN, 3)));
    if (option == 4 || option == 11) return 16;
    if (option == 10) return 48000;
    return kFail;
  case CodecVariant::F:
    if (option == 2 || option == 3) {
      uint32_t req = int32_t(value) < 0 ? uint32_t(-int64_t(int32_t(value))) : value;
      // Variant F takes any size from 1 to 16378, the range its option table gives, instead of
      // snapping.
      if (req == 0) req = 1;
      req = std::min(req, 16378u);
      if (option == 2) v.bmi.height = int32_t(req);
      else v.bmi.width = int32_t(req);
      return req;
    }
    if (option == 4) return 32;
    if (option == 10) return 48000;
    if (option == 11) return 16;
    return kFail;
  }
  return kFail;
}

uint32_t CMFRawFrame::GetAudItem(uint32_t item, uint32_t) { return GetItem(item); }

uint32_t CMFRawFrame::SetItem(uint32_t item, uint32_t value)
{
  return SetCodecOption(0xFFFFFFFFu, 0xFFFFFFFFu, item, value, nullptr);
}

uint32_t CMFRawFrame::SetGraphicItem(uint32_t, uint32_t, uint32_t) { return kFail; }

uint32_t CMFRawFrame::SetAudioItem(uint32_t, uint32_t, uint32_t, uint32_t) { return kFail; }
