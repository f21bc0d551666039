/*
 * Serves generated media in place of stored data. buildVideo makes one 2vuy picture record, which
 * Open and SetFileInfo put in m_vidInfo and in the video holder; Read then fills the caller's
 * buffer with black of that size, or with a fixed run of silence. Write keeps no payload and just
 * moves the cursor and the lengths that later calls work from. Caption records go their own way
 * through ccWriteFile, into m_mcc or the base's side file. A picture height has to be set before
 * Open, which chooses its format from the height it finds.
 */
#include "kvnullClass.h"

#include <string.h>

#include <algorithm>
#include <string>

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_null",          // tag
  "NULL",              // type name
  189,                 // type code
  CodecList::Two,
  CodecVariant::N,
  PositionFlags::None,
  OverlappedVariant::None,
  "Null",              // missing video stream in Read
  "kvNull",            // missing video stream in Write
  "kvNull",
  "",
  "",
  true,                // timecode words from the start timecode
  true,                // references name the whole "file"
  true,                // size queries beyond the total answer 0
};

constexpr uint32_t kEndlessFrames = 10692000;   // 99 hours at 30 frames a second
constexpr uint32_t kAudioBytes = 6404;          // silence handed out per audio read
// Answer to an audio size query. It must not fall below kAudioBytes, or Read would refuse a buffer
// sized by the query.
constexpr uint32_t kAudioQueryBytes = 8000;
constexpr uint32_t kBlack2vuy = 0x10801080u;    // bytes Cb 128, Y 16, Cr 128, Y 16
// At 32768 x 32768 a picture takes 2^31 bytes and its suggested buffer 65536 * 40960 = 2684354560,
// so the 32-bit products in buildVideo still fit.
constexpr uint32_t kMaxDimension = 32768;

} // namespace

CMFNull::CMFNull(uint32_t openArg) : CMFRawFrame(openArg, kTraits, false) {}

// Inside a destructor the call resolves to this class's Close, so open captions are finished, and
// a failure is warned about, while m_mcc still exists.
CMFNull::~CMFNull() { Close(); }

// Clears the record and fills it anew at 16 bits a pixel. For 1920x1080 that gives 3840 bytes a
// line, an image of 4147200 bytes and a suggested buffer of 3840 * (1080 + 270) = 5184000, a
// quarter more than the picture. The caller has to keep the size within kMaxDimension.
void CMFNull::buildVideo(uint32_t width, uint32_t height, uint32_t scale, uint32_t rate, uint32_t length)
{
  XJQVIDEO& v = m_vidInfo;
  memset(&v, 0, sizeof(v));
  v.bmi.size = 40;
  v.bmi.width = int32_t(width);
  v.bmi.height = int32_t(height);
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = kFcc2vuy;
  v.fccHandler = kFcc2vuy;
  v.fccType = kFccVids;
  v.bytesPerLine = (width * 16 + 7) / 8;
  v.bmi.sizeImage = height * width * 2;
  v.suggestedBufferSize = v.bytesPerLine * (height + height / 4);
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.quality = -1;
  v.scale = scale;
  v.rate = rate;
  v.length = length;
  v.fileType = m_traits.typeCode;
  strcpy(v.name, "NULL:Video");
}

uint32_t CMFNull::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;

  XJQAUDIO& a = m_audInfo;
  xjqAudioInitPcm(&a, 48000, 2, 16);
  a.length = 0xFFFFFFFFu;
  a.suggestedBufferSize = 96000;
  a.sampleSize = 4;
  a.quality = -1;
  a.fileType = m_traits.typeCode;
  strcpy(a.name, "NULL:Audio");
  if (tagMFSTREAMHOLDER* h = allocHolder(MF_AUDIO_STREAM_BASE, MFSTREAM_AUDIO)) h->format.audio = a;

  // The picture follows the height asked for before the open.
  uint32_t height = m_vidInfo.bmi.height < 0 ? uint32_t(-int64_t(m_vidInfo.bmi.height)) : uint32_t(m_vidInfo.bmi.height);
  uint32_t scale = m_vidInfo.scale, rate = m_vidInfo.rate;
  uint32_t w, h;
  // Only the height decides: 626 and up gives 1920x1080, 526 to 625 gives 720x576, and anything
  // lower, 0 included, gives 720x480. The large picture keeps a rate set earlier unless scale or
  // rate is 0; the two small ones replace it with their own.
  if (height >= 626) {
    w = 1920;
    h = 1080;
    if (!scale || !rate) {
      scale = 1001;
      rate = 30000;
    }
  } else if (height < 526) {
    w = 720;
    h = 480;
    scale = 100;
    rate = 2997;
  } else {
    w = 720;
    h = 576;
    scale = 1;
    rate = 25;
  }
  // Read before buildVideo clears the record. A length set earlier survives; 0 and 0xFFFFFFFF
  // count as not set.
  uint32_t length = m_vidInfo.length;
  if (length == 0 || length == 0xFFFFFFFFu) length = kEndlessFrames;
  buildVideo(w, h, scale, rate, length);
  if (tagMFSTREAMHOLDER* vh = allocHolder(0, MFSTREAM_VIDEO)) vh->format.video = m_vidInfo;

  m_recalcAudio();
  DeriveSystemInfo(kEndlessFrames);
  // These assignments come after DeriveSystemInfo so that they stand whatever it derived; the
  // length here may be shorter than the kEndlessFrames passed to it.
  m_sysInfo.ioAlignment = 512;
  m_sysInfo.length = m_vidInfo.length;
  memset(m_sysInfo.reserved1, 0, sizeof(m_sysInfo.reserved1));
  m_sysInfo.reserved2 = m_sysInfo.reserved3 = m_sysInfo.reserved4 = 0;
  m_sysInfo.fileType = m_traits.typeCode;
  m_videoMask = 1;
  m_audioMask = 3;

  // A writer is done at this point and skips the stream check and the log entry below.
  if (m_fCreateFile()) {
    m_writer = true;
    return 0;
  }
  if (!m_streams[0] && !m_streams[MF_AUDIO_STREAM_BASE]) return kFail;
  logOpen(m_fileName);
  return 0;
}

uint32_t CMFNull::Close()
{
  uint32_t r = 0;
  // Failed caption writes were only remembered by the sink, so this is where they are reported.
  if (m_mcc.isOpen() && !m_mcc.close()) {
    warnf("The MCC captions of %s could not be written whole", m_fileName);
    r = kFail;
  }
  // Runs even when the captions failed, so the file is closed in either case.
  m_setClose();
  return r;
}

uint32_t CMFNull::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (vid) {
    // A negative width is turned into a value just over the limit and so is refused below. A
    // negative height counts by its size; the 64-bit step keeps the negation of the lowest int32
    // from overflowing.
    uint32_t w = vid->bmi.width < 0 ? kMaxDimension + 1 : uint32_t(vid->bmi.width);
    uint32_t h = vid->bmi.height < 0 ? uint32_t(-int64_t(vid->bmi.height)) : uint32_t(vid->bmi.height);
    if (w > kMaxDimension || h > kMaxDimension) {
      warnf("Picture size %dx%d is out of range", vid->bmi.width, vid->bmi.height);
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    buildVideo(w, h, vid->scale, vid->rate, vid->length);
    // The holder has its own copy of the record, and Read takes the picture size from that copy.
    if (videoHolder()) videoHolder()->format.video = m_vidInfo;
  }
  // The rebuilt record goes to the base, not the caller's.
  return CAMediaFile::SetFileInfo(channel, sys, vid ? &m_vidInfo : nullptr, aud, info);
}

uint32_t CMFNull::SetMode(MEDIACMD* cmd)
{
  if (mcmdIsValid(cmd) && cmd->command == MCMD_SET_ITEM && cmd->item == MCMD_ITEM_METADATA &&
      cmd->value == XJQID_TOTAL_LENGTH) {
    uint32_t n = uint32_t(cmd->start);
    // The length is held in three records, set together because Read checks size queries against
    // m_sysInfo while Write extends all of them. The command still goes on to the base afterwards.
    m_sysInfo.totalFrames = m_sysInfo.length = n;
    m_vidInfo.length = n;
    if (videoHolder()) videoHolder()->format.video.length = n;
  }
  // Item 8: the timecode type the MCC timecodes are written in.
  if (mcmdIsValid(cmd) && cmd->command == MCMD_SET_ITEM && cmd->item == 8) m_ccTimecodeType = uint32_t(cmd->value);
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFNull::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED*)
{
  uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_AUDIO) {
    tagMFSTREAMHOLDER* holder = m_streams[audioSlot(channelMask)];
    if (!holder) {
      if (!rec) return 0;
      ErrMsgOut(kNoStream, "Null", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return m_audioBytesPerFrame;
    // Sound moves only its own stream's cursor; the lengths follow the picture.
    holder->nextFrame = int64_t(resolveFrame(holder, frame)) + count;
  } else if (kind == MF_READ_VIDEO) {
    uint32_t index = findChannel(channelMask);
    tagMFSTREAMHOLDER* holder = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
    if (!holder) {
      if (!rec) return 0;
      ErrMsgOut(kNoStream, "kvNull", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return holder->format.video.suggestedBufferSize;
    // An append (0xFFFFFFFF) continues at the cursor.
    frame = resolveFrame(holder, frame);
    holder->nextFrame = frame;
    takeStartTimecode(rec);
    rec->frameNumber = int32_t(frame);
    // The lengths only grow, so writing an earlier frame again does not shorten anything.
    holder->format.video.length = std::max(holder->format.video.length, frame);
    m_vidInfo.length = std::max(m_vidInfo.length, frame);
    m_sysInfo.totalFrames = std::max(m_sysInfo.totalFrames, frame);
    m_sysInfo.length = std::max(m_sysInfo.length, frame);
    holder->nextFrame = int64_t(frame) + count;
  }
  if (rec) rec->frameNumber = int32_t(frame);
  return 0;
}

// Sorts records by flag 0x80000 and makes each target on its first record, so a file without
// captions leaves no caption files behind. A failure to create one fails that record, and the next
// record tries again.
uint32_t CMFNull::ccWriteFile(DFRAME* rec)
{
  if (!rec) return kFail;
  // A side file the caller made itself takes the records as they are.
  if (!isWriter() && ccPluginCanWriteCC()) return CAMediaFile::ccWriteFile(rec);
  if (!isWriter()) {
    warnf("%s is not open for writing: no caption records taken", m_fileName);
    return kFail;
  }
  std::string stem = m_fileName;
  const size_t dot = stem.rfind('.');
  const size_t slash = stem.rfind('/');
  // The dot counts only after the last slash: "/tmp/a.NULLYUV" becomes "/tmp/a", while
  // "/tmp/v1.2/a" stays whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
  if (!(rec->captionFlags & 0x80000u)) {
    std::string why;
    // The timecode type is taken when the sink opens, so set-item 8 has to come before the first
    // packet.
    if (!m_mcc.isOpen() && !m_mcc.open(stem + ".mcc", m_ccTimecodeType, &why)) {
      warnf("%s", why.c_str());
      return kFail;
    }
    if (!m_mcc.write(*rec, &why)) {
      warnf("%s: %s", m_fileName, why.c_str());
      return kFail;
    }
    return 0;
  }
  if (!ccPluginCanWriteCC()) {
    const std::string side = stem + ".N0";
    // The name must leave room for its terminator, since size() + 1 bytes are copied into path.
    if (side.size() >= sizeof m_fileName) {
      warnf("Caption file name for %s is too long", m_fileName);
      return kFail;
    }
    char path[sizeof m_fileName];
    memcpy(path, side.c_str(), side.size() + 1);
    if (uint32_t r = ccCreateFile(path, KV_CREATE_ALWAYS)) return r;
  }
  return CAMediaFile::ccWriteFile(rec);
}

uint32_t CMFNull::readSecondary(uint32_t frame, uint32_t channelMask, DFRAME* rec)
{
  // Any exception ends here as kFail instead of passing into the caller.
  try {
    return secondaryReference(frame, channelMask, rec);
  } catch (...) {
    ErrOut("Exception getting file from vector %s %d", "modules/mediafileplugins/kvx_null/kvnullClass", __LINE__);
    return kFail;
  }
}

uint32_t CMFNull::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  uint32_t kind = type & MF_READ_TYPE_MASK;
  bool reference = (type & MF_READ_REFERENCE) != 0;
  if (kind == MF_READ_AUDIO) {
    if (!rec) return kAudioQueryBytes;
    if (reference) return audioReference(frame, channelMask, rec);
    if (!rec->data || rec->capacity < kAudioBytes) {
      warnf("Frame buffer of %u bytes cannot hold %u bytes of silence", rec->data ? rec->capacity : 0, kAudioBytes);
      return kFail;
    }
    memset(rec->data, 0, kAudioBytes);
    rec->length = kAudioBytes;
    rec->frameNumber = int32_t(frame);
    return 0;
  }
  if (kind == MF_READ_VIDEO) {
    uint32_t index = findChannel(channelMask);
    tagMFSTREAMHOLDER* holder = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
    if (!holder) {
      if (!rec) return 0;
      ErrMsgOut(kNoStream, "Null", 0, 0, 0, 0);
      return kFail;
    }
    frame = resolveFrame(holder, frame);
    if (!rec) {
      // Only the size query ends at the total; a read with a buffer gets black at any frame
      // number.
      if (frame >= m_sysInfo.totalFrames) return 0;
      return std::max(holder->format.video.bmi.sizeImage, holder->format.video.suggestedBufferSize);
    }
    if (reference) return videoReference(frame, rec);
    rec->flags &= ~DFRAME_F_BLACK_PREFIX;
    XJQVIDEO& hv = holder->format.video;
    // Computed in 64 bits from the holder's record, so an oversized format is caught by the next
    // check instead of wrapping to a small size that would pass the buffer test.
    uint64_t image = uint64_t(hv.bmi.height < 0 ? -int64_t(hv.bmi.height) : hv.bmi.height) * uint32_t(hv.bmi.width) * 2;
    if (image > 0xFFFFFFFFull) return kFail;
    hv.bmi.sizeImage = uint32_t(image);
    if (!rec->data || rec->capacity < image) {
      warnf("Frame buffer of %u bytes cannot hold a picture of %u", rec->data ? rec->capacity : 0, uint32_t(image));
      return kFail;
    }
    SetMemoryFast(rec->data, kBlack2vuy, size_t(image));
    rec->length = uint32_t(image);
    rec->frameNumber = int32_t(frame);
    setTimecodeWords(rec, frame);
    // On a file open for writing a read leaves the cursor alone, because an append in Write
    // continues from it.
    if (!isWriter()) holder->nextFrame = int64_t(frame) + count;
    return 0;
  }
  if (kind == MF_READ_SECONDARY_NAME) return readSecondary(frame, channelMask, rec);
  // Other read types succeed without data; only the frame number is filled in.
  if (rec) rec->frameNumber = int32_t(frame);
  return 0;
}

uint32_t CMFNull::GetAudItem(uint32_t item, uint32_t channel) { return CAMediaFile::GetAudItem(item, channel); }

uint32_t CMFNull::SetItem(uint32_t item, uint32_t value) { return CAMediaFile::SetItem(item, value); }

uint32_t CMFNull::SetGraphicItem(uint32_t item, uint32_t a, uint32_t b)
{
  return CAMediaFile::SetGraphicItem(item, a, b);
}

uint32_t CMFNull::SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b)
{
  return CAMediaFile::SetAudioItem(item, channel, a, b);
}
