#include "filmSpaceClass.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cliprules.h"
#include "clipcore.h"
#include "hdrcodecs.h"
#include "hdrdescriptor.h"
#include "kvcfg.h"
#include "kvdpx.h"
#include "kvos.h"
#include "kvlog.h"
#include "kvutil.h"
#include "tcconv.h"
#include "wavfile.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kPastEnd = 0xE802400Du;
constexpr uint32_t kNoHolder = 0xE8022007u;
constexpr uint32_t kNoStream = 0xE802300Eu;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kFccYuv2 = 0x32767579u;
constexpr uint32_t kFccUyvy = 0x59565955u;
constexpr uint32_t kFcc2vuy = 0x79757632u;
constexpr uint32_t kFcc012v = 0x76323130u;
constexpr uint32_t kFccV210 = 0x30313276u;
// Planar 4:2:0: Y, then Cb and Cr (I420, IYUV) or Cr and Cb (YV12).
constexpr uint32_t kFccI420 = 0x30323449u;
constexpr uint32_t kFccIyuv = 0x56555949u;
constexpr uint32_t kFccYv12 = 0x32315659u;
constexpr uint32_t kReadFailed = 0xE802300Eu;
// 10-bit RGB in DPX's words: "R01L" big endian, "L10R" little endian, and
// the big-endian log and linear 'R10g' and 'R10k'.
constexpr uint32_t kFccR01L = 0x4C313052u;
constexpr uint32_t kFccL10R = 0x5230314Cu;
constexpr uint32_t kFccR10g = 0x52313067u;
constexpr uint32_t kFccR10k = 0x5231306Bu;
const char* const kKey = "Brantor\\PlugIns\\KVFilmSpace";
const char* const kTypeName = "Film Space";
constexpr uint32_t kFileType = 116;

// The extension: from the last '.' among the last 16 characters.
std::string extensionOf(const char* name)
{
  const size_t n = strlen(name);
  const char* from = name + (n > 16 ? n - 16 : 0);
  const char* dot = strrchr(from, '.');
  return dot ? std::string(dot) : std::string();
}

// A text setting with its default (written back when unset), as an
// extension with its dot.
std::string extensionSetting(const char* name, const char* fallback)
{
  char value[256] = {};
  uint32_t size = sizeof value;
  if (kvCFGValueString(KV_CFG_SHARED, kKey, name, value, &size, 0) != 0 || !value[0]) {
    snprintf(value, sizeof value, "%s", fallback);
    size = uint32_t(strlen(value) + 1);
    kvCFGValueString(KV_CFG_SHARED, kKey, name, value, &size, 1);
  }
  return value[0] == '.' ? std::string(value) : "." + std::string(value);
}

// A number setting, 0 when unset (and written back so).
uint32_t numberSetting(const char* name)
{
  uint32_t value = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, kKey, name, &value, 0) != 0) {
    value = 0;
    kvCFGValueDword(KV_CFG_SHARED, kKey, name, &value, 1);
  }
  return value;
}

bool isDir(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CMFFilmSpace::CMFFilmSpace(uint32_t openArg) : CAMediaFile(openArg) { nameType(); }

// The records say what they describe, whoever filled the rest of them
// (a descriptor, a writer's caller).
void CMFFilmSpace::nameType()
{
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", kTypeName);
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", kTypeName);
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "%s", kTypeName);
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = kFileType;
}

CMFFilmSpace::~CMFFilmSpace() { Close(); }

uint32_t CMFFilmSpace::CheckFile(const char* path, uint32_t)
{
  if (!path || !*path) return 0;
  // The host's own clips ("::Test" ...) are no film space.
  if (IsSpecialClip(path)) return kFail;
  return strncasecmp(extensionOf(path).c_str(), ".film", 5) == 0 ? 0 : kFail;
}

uint32_t CMFFilmSpace::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                            uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType)) return r;
  const std::string path = name;
  const size_t slash = path.rfind('/');
  m_dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  m_stem = file.substr(0, file.size() - extensionOf(file.c_str()).size());
  m_frameNaming = numberSetting("UseFrameNaming");
  m_oneHourSegments = numberSetting("UseOneHourSegments");
  m_oneSequence = numberSetting("UseOneSequence");
  m_disableAudio = numberSetting("DisableFilmAudio");
  m_allowAllAudio = numberSetting("AllowAllAudioChannels");
  m_length = tcconvDayLastFrame(TCCONV_TYPE_60) + 2;
  if (m_fCreateFile()) {
    // A new film space: its format comes with SetFileInfo, its descriptor
    // then; the half-hour folders are made as frames reach them.
    struct stat st;
    if (::stat(m_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: the folder %s does not exist", name, m_dir.c_str());
      return kFail;
    }
    m_writer = true;
    m_newFilm = true;
    m_created = true;
    m_videoMask = 0;
    m_audioMask = 0;
    return 0;
  }
  // The descriptor gives the frames' format. One that cannot be read is
  // refused and left as it is: it may be the only record of the cache.
  XJQSYSTEM sys = m_sysInfo;
  XJQVIDEO vid = m_vidInfo;
  XJQAUDIO aud = m_audInfo;
  hdr::Timecode tc;
  hdr::Layout layout;
  if (!kvOSFileExists(name) || hdr::ParseHdrDescriptor(name, &sys, &vid, &aud, &tc, &layout) != 0) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s is not a film-space descriptor; it is left as it is", name);
    return kFail;
  }
  m_sysInfo = sys;
  nameType();
  if (uint32_t r = takeFormat(vid)) return r;
  findFrameExtension();
  // The descriptor's sound, when it names one.
  if (aud.wfx.samplesPerSec && aud.wfx.bitsPerSample && aud.wfx.blockAlign) {
    aud.wfx.channels = uint16_t(aud.wfx.blockAlign / ((aud.wfx.bitsPerSample + 7u) / 8u));
    if (uint32_t r = takeSound(aud)) return r;
  }
  mfSetMediaInfo(name, this);
  return 0;
}

uint32_t CMFFilmSpace::takeFormat(XJQVIDEO vid)
{
  const char* name = m_fileName;
  const int32_t w = vid.bmi.width, h = std::abs(vid.bmi.height);
  if (w <= 0 || h <= 0 || w > 32768 || h > 32768 || !vid.rate || !vid.scale) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: frames of %dx%d at %u/%u cannot be %s", name, w,
              vid.bmi.height, vid.rate, vid.scale, m_writer ? "written" : "read");
    return kFail;
  }
  // The frames' files by their format: 8-bit 4:2:2 and v210 as stored.
  uint32_t bytes = 0;
  switch (vid.bmi.compression) {
  case kFccYuv2: case kFccUyvy: case kFcc2vuy:
    vid.bmi.compression = vid.fccHandler = kFccYuv2;
    vid.bytesPerLine = uint32_t(w) * 2;
    bytes = vid.bytesPerLine * uint32_t(h);
    m_frameExt = extensionSetting("YCBCR8BitExt", "yuv");
    break;
  case kFccI420: case kFccIyuv: case kFccYv12:
    if (w % 2 || h % 2) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: 4:2:0 frames of %dx%d (odd) are not kept", name, w, h);
      return kFail;
    }
    vid.fccHandler = vid.bmi.compression;
    vid.bytesPerLine = uint32_t(w);
    bytes = uint32_t(w) * uint32_t(h) * 3 / 2;
    m_frameExt = extensionSetting("YCBCR8BitExt", "yuv");
    break;
  case kFcc012v: case kFccV210:
    vid.bmi.compression = vid.fccHandler = kFcc012v;
    vid.bytesPerLine = uint32_t(hdr::v210Pitch(w));
    bytes = vid.bytesPerLine * uint32_t(h);
    m_frameExt = extensionSetting("YCBCR10BitExt", "v210");
    break;
  case kFccR01L: case kFccL10R: case kFccR10g: case kFccR10k:
    vid.fccHandler = vid.bmi.compression;
    vid.bytesPerLine = uint32_t(w) * 4;
    bytes = vid.bytesPerLine * uint32_t(h);
    m_frameExt = extensionSetting("RGB10BitExt", "dpx");
    break;
  default: {
    const uint32_t c = vid.bmi.compression;
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: frames of '%c%c%c%c' are not %s yet", name, char(c),
              char(c >> 8), char(c >> 16), char(c >> 24), m_writer ? "written" : "read");
    return kFail;
  }
  }
  m_rgb10 = kvDpxRgb10Order(vid.bmi.compression) >= 0;
  if (m_writer && cineonFiles()) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: Cineon frames are read, not written; give RGB10BitExt "
              "\"dpx\"", name);
    return kFail;
  }
  if (!m_rgb10 && !strcasecmp(m_frameExt.c_str(), ".dpx")) {
    // DPX files hold RGB; YCbCr frames are not converted to it.
    ErrFmtOut(KV_SEV_ERROR, 0, 0,
              "ERROR(kvx_FilmSpace): %s: YCbCr frames are not kept as DPX pictures (no conversion to RGB); give "
              "their extension setting a raw one (\"yuv\", \"v210\")",
              name);
    return kFail;
  }
  m_planar420 = bytes == uint32_t(w) * uint32_t(h) * 3 / 2 && !m_rgb10 && vid.bytesPerLine == uint32_t(w);
  vid.bmi.bitCount = m_rgb10 ? 30 : m_planar420 ? 12 : 16;
  vid.bmi.height = h;
  vid.bmi.sizeImage = bytes;
  vid.suggestedBufferSize = bytes;
  vid.frame = XJQRECT{0, 0, w, h};
  // The timeline is always a whole day.
  vid.length = m_length;
  m_vidInfo = vid;
  m_sysInfo.totalFrames = m_sysInfo.length = m_length;
  nameType();
  if (!m_streams[0]) {
    m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) return kNoHolder;
  }
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->format.video = m_vidInfo;
  m_streams[0]->lastFrame = m_streams[0]->nextFrame = -1;
  m_videoMask = 1;
  m_audioMask = 0;
  return 0;
}

uint32_t CMFFilmSpace::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_writer) return kFail;
  CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, info);
  nameType();
  if (!vid && !aud) return sys ? 0 : kFail;
  // The format is the first frame's: once one is written it stays.
  if (!m_newFilm) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: the format is fixed once frames are written", m_fileName);
    return kFail;
  }
  if (vid)
    if (uint32_t r = takeFormat(*vid)) return r;
  if (aud)
    if (uint32_t r = takeSound(*aud)) return r;
  // The descriptor describes the pictures; sound given first waits for them.
  if (!m_streams[0]) return 0;
  XJQSYSTEM s = m_sysInfo;
  XJQVIDEO v = m_vidInfo;
  XJQAUDIO a = m_audInfo;
  hdr::Timecode tc;
  tc.start = m_startTC == -1 ? 0 : m_startTC;
  hdr::Layout layout;
  if (hdr::WriteHdrDescriptor(m_fileName, &s, &v, m_hasSound ? &a : nullptr, &tc, layout, 0) != 0) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: the descriptor cannot be written", m_fileName);
    return kFail;
  }
  return 0;
}

uint32_t CMFFilmSpace::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                             KV_OVERLAPPED*)
{
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO) return writeSound(frame, count, channelMask, rec);
  (void)count;
  (void)channelMask;
  if ((type & MF_READ_TYPE_MASK) != MF_READ_VIDEO) return rec ? kFail : 0u;
  tagMFSTREAMHOLDER* h = m_streams[0];
  const uint32_t bytes = m_vidInfo.bmi.sizeImage;
  if (!m_writer || !h) return rec ? ErrMsgOut(kNoStream, "kvx_FilmSpace::Write", 0, 0, 0, 0) : 0u;
  if (!rec) return bytes;
  if (frame == MF_FRAME_CONTINUE) frame = uint32_t(rec->frameNumber);
  uint32_t folder = 0, index = 0;
  if (!locate(frame, &folder, &index) || !rec->data || rec->length < bytes) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: frame %u of %u bytes is not written", m_fileName, frame,
              rec->data ? rec->length : 0u);
    return ErrMsgOut(kNoStream, "kvx_FilmSpace::Write", 0, 0, 0, 0);
  }
  const std::string path = framePath(folder, index);
  const std::string sub = path.substr(0, path.rfind('/'));
  if (::mkdir(sub.c_str(), 0777) != 0 && errno != EEXIST) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): the folder %s cannot be made (%s)", sub.c_str(),
              strerror(errno));
    return kFail;
  }
  // Written beside and renamed into place: a reader sees the old frame or
  // the whole new one, never part of it.
  const std::string part = path + ".part";
  KVHANDLE f = kvOSCreateFile(part.c_str(), KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, KV_FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  const bool ok = f != KV_INVALID_HANDLE_VALUE && writeFrameFile(f, frame, rec->data, bytes);
  if (f != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(f);
  if (!ok || ::rename(part.c_str(), path.c_str()) != 0) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s cannot be written (%s)", path.c_str(), strerror(errno));
    ::unlink(part.c_str());
    return kWriteFailed;
  }
  m_newFilm = false;
  h->nextFrame = int64_t(frame) + 1;
  rec->frameNumber = int32_t(frame);
  return 0;
}

uint32_t CMFFilmSpace::Close()
{
  closeSound();
  m_setClose();
  if (m_streams[0]) m_FreeAStream(m_streams[0]);
  m_streams[0] = nullptr;
  return 0;
}

uint32_t CMFFilmSpace::Length() { return m_length; }

bool CMFFilmSpace::locate(uint32_t frame, uint32_t* folder, uint32_t* index) const
{
  if (m_oneSequence) {
    // The whole day (49 half hours) in "00h00m".
    if (uint64_t(frame) >= uint64_t(m_framesPerFolder) * 49) return false;
    *folder = 0, *index = frame;
    return true;
  }
  // Hourly folders hold an hour of frames: the second half hour is not
  // left without a place.
  const uint32_t span = m_oneHourSegments ? 2 * m_framesPerFolder : m_framesPerFolder;
  const uint32_t n = frame / span;
  *folder = m_oneHourSegments ? 2 * n : n;
  *index = frame % span;
  return *folder < kFolders;
}

std::string CMFFilmSpace::folderName(uint32_t folder)
{
  char sub[16];
  snprintf(sub, sizeof sub, "%02uh%02um", folder / 2, folder % 2 ? 30u : 0u);
  return sub;
}

std::string CMFFilmSpace::framePrefix(uint32_t folder) const
{
  // The film's name and the folder's, the folder's alone, or "frame".
  const std::string sub = folderName(folder);
  return m_frameNaming == 0 ? m_stem + "_" + sub : m_frameNaming == 2 ? sub : std::string("frame");
}

std::string CMFFilmSpace::framePath(uint32_t folder, uint32_t index) const
{
  char number[16];
  snprintf(number, sizeof number, "%07u", index);
  return m_dir + "/" + folderName(folder) + "/" + framePrefix(folder) + number + m_frameExt;
}

void CMFFilmSpace::findFrameExtension()
{
  if (!isDir(m_dir + "/00h00m")) return;
  static const char* const kRgb10[] = {".dpx", ".cin", nullptr};
  static const char* const kYuv8[] = {".yuv", ".qnt", ".yuv10", ".v210", ".4224", nullptr};
  static const char* const kYuv10[] = {".v210", ".yuv10", ".yuv", ".qnt", ".4224", nullptr};
  const char* const* candidates =
      m_rgb10 ? kRgb10 : (m_vidInfo.bmi.compression == kFccYuv2 || m_planar420) ? kYuv8 : kYuv10;
  for (uint32_t i = 0; i < kFolders; i += m_oneHourSegments ? 2 : 1) {
    const std::string pattern = m_dir + "/" + folderName(i) + "/" + framePrefix(i) + "*";
    for (const char* const* ext = candidates; *ext; ++ext) {
      const int32_t n = FindFilesNumber((pattern + *ext).c_str(), 0, 0);
      if (n != 0 && n != -1) {
        m_frameExt = *ext;
        return;
      }
    }
    if (m_oneSequence) return;
  }
}

bool CMFFilmSpace::dpxFiles() const { return m_rgb10 && strcasecmp(m_frameExt.c_str(), ".dpx") == 0; }

bool CMFFilmSpace::cineonFiles() const { return m_rgb10 && strcasecmp(m_frameExt.c_str(), ".cin") == 0; }

bool CMFFilmSpace::writeFrameFile(KVHANDLE f, uint32_t frame, const uint8_t* data, uint32_t bytes) const
{
  if (dpxFiles()) {
    // Frame n of the day carries the timecode its folder is named by.
    const float rate = m_vidInfo.scale ? float(double(m_vidInfo.rate) / m_vidInfo.scale) : 0.0f;
    return kvDpxWriteRgb10Picture(f, m_vidInfo.bmi.compression, uint32_t(m_vidInfo.bmi.width),
                                  uint32_t(std::abs(m_vidInfo.bmi.height)), rate,
                                  tcconvFramesToBcd(frame, m_folderTcType), data) != 0;
  }
  uint32_t done = 0;
  return kvOSWriteFile(f, data, bytes, &done, nullptr) && done == bytes;
}

uint32_t CMFFilmSpace::readDpxFrame(KVHANDLE f, const std::string& path, uint8_t* data) const
{
  const uint32_t bytes = m_vidInfo.bmi.sizeImage;
  uint32_t high = 0;
  const uint32_t low = kvOSGetFileSize(f, &high);
  const uint64_t fileBytes = uint64_t(high) << 32 | low;
  uint8_t header[KV_DPX_HEADER_BYTES];
  uint32_t done = 0;
  if (!kvOSReadFile(f, header, sizeof header, &done, nullptr)) done = 0;
  KV_DPX_PICTURE pic;
  const char* why = cineonFiles() ? kvCineonReadRgb10Header(header, done, fileBytes, &pic)
                                  : kvDpxReadRgb10Header(header, done, fileBytes, &pic);
  if (!why && (pic.width != uint32_t(m_vidInfo.bmi.width) || pic.height != uint32_t(std::abs(m_vidInfo.bmi.height))))
    why = "its picture is not of the film's size";
  if (!why && pic.dataBytes != bytes) why = "its picture is not of the film's frame size";
  if (!why) {
    int32_t offHigh = 0;
    done = 0;
    if (kvOSSetFilePointer(f, int32_t(pic.dataOffset), &offHigh, 0) != pic.dataOffset ||
        !kvOSReadFile(f, data, bytes, &done, nullptr) || done != bytes)
      why = "its picture cannot be read whole";
  }
  if (why) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s is not read: %s", path.c_str(), why);
    return kFail;
  }
  kvDpxToMethodA(data, bytes / 4, &pic, kvDpxRgb10Order(m_vidInfo.bmi.compression));
  return 0;
}

void CMFFilmSpace::fillBlack(uint8_t* data) const
{
  const size_t bytes = m_vidInfo.bmi.sizeImage;
  if (m_rgb10) {
    memset(data, 0, bytes);
    return;
  }
  if (m_vidInfo.bmi.compression == kFccYuv2) {
    for (size_t i = 0; i + 1 < bytes; i += 2) data[i] = 0x80, data[i + 1] = 0x10;
    return;
  }
  // v210 black: Cb and Cr 512, Y 64, in the four words of six pixels; the
  // groups past a line's pixels stay 0.
  const uint32_t words[4] = {512u | 64u << 10 | 512u << 20, 64u | 512u << 10 | 64u << 20,
                             512u | 64u << 10 | 512u << 20, 64u | 512u << 10 | 64u << 20};
  memset(data, 0, bytes);
  const size_t pitch = m_vidInfo.bytesPerLine, groups = (size_t(m_vidInfo.bmi.width) + 5) / 6;
  for (size_t line = 0; line + 1 <= bytes / pitch; ++line)
    for (size_t g = 0; g < groups && (g + 1) * 16 <= pitch; ++g) memcpy(data + line * pitch + g * 16, words, 16);
}

uint32_t CMFFilmSpace::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED*)
{
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO && !(type & MF_READ_REFERENCE))
    return readSound(frame, count, channelMask, rec);
  (void)count;
  (void)channelMask;
  if ((type & MF_READ_TYPE_MASK) != MF_READ_VIDEO) {
    if (rec) ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: no such stream", m_fileName);
    return rec ? kFail : 0u;
  }
  const uint32_t bytes = m_vidInfo.bmi.sizeImage;
  if (!rec) return bytes;
  if (!rec->data || rec->capacity < bytes) return kFail;
  tagMFSTREAMHOLDER* h = m_streams[0];
  if (frame == MF_FRAME_CONTINUE) frame = h && h->nextFrame >= 0 ? uint32_t(h->nextFrame) : 0;
  if (frame >= m_length) return kPastEnd;
  uint32_t folder = 0, index = 0;
  const bool placed = locate(frame, &folder, &index);
  rec->frameNumber = int32_t(frame);
  rec->length = bytes;
  if (h) h->lastFrame = frame, h->nextFrame = int64_t(frame) + 1;
  const std::string path = placed ? framePath(folder, index) : std::string();
  KVHANDLE f = path.empty() ? KV_INVALID_HANDLE_VALUE
                            : kvOSCreateFile(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE,
                                             nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == KV_INVALID_HANDLE_VALUE) {
    // A frame not cached reads black: 4:2:0 frames are the host's default
    // picture (a black one), the others cleared here.
    if (!m_planar420) {
      fillBlack(rec->data);
      return 0;
    }
    DFRAME* d = nullptr;
    const uint32_t size = m_openDefaultVideo(&d);
    if (!d || !d->data || size < bytes || rec->capacity < bytes) {
      rec->length = 0;
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: no default picture for frame %u", m_fileName, frame);
      return ErrMsgOut(kReadFailed, "kvx_FilmSpace::Read", 0, 0, 0, 0);
    }
    memcpy(rec->data, d->data, bytes);
    return 0;
  }
  if (dpxFiles() || cineonFiles()) {
    const uint32_t r = readDpxFrame(f, path, rec->data);
    kvOSCloseFile(f);
    if (r) rec->length = 0;
    return r;
  }
  uint32_t done = 0;
  const bool ok = kvOSReadFile(f, rec->data, bytes, &done, nullptr) && done == bytes;
  kvOSCloseFile(f);
  if (!ok) {
    // A cut frame file: an error, never part of another picture.
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s holds %u of the %u bytes of a frame", path.c_str(), done, bytes);
    rec->length = 0;
    return kFail;
  }
  return 0;
}

uint32_t CMFFilmSpace::SetMode(MEDIACMD* cmd)
{
  if (cmd && cmd->command == 15 && cmd->item == 8) {
    // Frames a folder by timecode type; at 50 or 60 frames a second the
    // 30, 29.97 and 25 frame types hold a frame of each field pair, twice
    // as many, and their time codes count the full rate.
    static const struct {
      uint32_t type, frames, doubled, doubledType;
    } kLayouts[] = {{1, 43200, 43200, 1},       {0x80, 43200, 43200, 0x80}, {2, 54000, 108000, 64},
                    {4, 53946, 107892, 32},     {8, 45000, 90000, 16},      {16, 90000, 90000, 16},
                    {32, 107892, 107892, 32},   {64, 108000, 108000, 64},   {68, 180000, 180000, 68},
                    {0x84, 43156, 43156, 0x84}};
    const uint32_t type = uint32_t(cmd->value) & 0xFFu;
    const uint32_t rate = m_vidInfo.rate;
    const bool fast = rate == 50 || rate == 60 || rate == 60000;
    for (const auto& l : kLayouts) {
      if (l.type != type) continue;
      m_framesPerFolder = fast ? l.doubled : l.frames;
      m_soundDoubled = fast && l.doubled != l.frames;
      m_folderTcType = fast ? l.doubledType : l.type;
      break;
    }
  }
  return CAMediaFile::SetMode(cmd);
}

// ---------------------------------------------------------------------------
// Codec queries.

uint32_t CMFFilmSpace::GetCodecs(uint32_t a, uint32_t index, char* name, char* description, uint32_t* flags,
                                 uint32_t* reserved)
{
  if (int32_t(a) < 0) {
    if (index != 0) return kFail;
    if (name) strcpy(name, "Uncompressed PCM");
    if (description) strcpy(description, "Uncompressed PCM audio 1..x channels interleaved");
    if (flags) *flags = 0x10000040u;
    if (reserved) *reserved = 0;
    return 0;
  }
  return hdr::AnswerCodec(hdr::kFilmSpaceCodecs, hdr::kFilmSpaceCodecCount, a, index, name, description, flags,
                          reserved);
}

uint32_t CMFFilmSpace::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* valueType, uint32_t* minimum,
                                       uint32_t* maximum, char* name, char* unit, uint32_t* adjustable)
{
  return hdr::AnswerCodecOption(option, valueType, minimum, maximum, name, unit, adjustable);
}

uint32_t CMFFilmSpace::GetItem(uint32_t item) { return hdr::AnswerItem(m_vidInfo, item); }

uint32_t CMFFilmSpace::GetAudItem(uint32_t item, uint32_t) { return GetItem(item); }

uint32_t CMFFilmSpace::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  if (value == kFail) return GetItem(option);
  if (option == 4) return m_vidInfo.bmi.bitCount;
  if (option != 2 && option != 3) return kFail;
  // The film formats' sizes: a request moves to the next standard size in
  // its direction (above the current size: the first size at least as
  // large; below: the largest size not above it).
  static constexpr uint32_t kWidths[] = {720, 1280, 1920, 2048};
  static constexpr uint32_t kHeights[] = {480, 486, 576, 720, 1080, 1536};
  const uint32_t* sizes = option == 3 ? kWidths : kHeights;
  const size_t n = option == 3 ? 4 : 6;
  int32_t& field = option == 3 ? m_vidInfo.bmi.width : m_vidInfo.bmi.height;
  const uint32_t current = uint32_t(std::abs(field));
  if (value == current) return value;
  uint32_t snapped = value > current ? sizes[n - 1] : sizes[0];
  if (value > current) {
    for (size_t i = 0; i < n; ++i)
      if (sizes[i] >= value) {
        snapped = sizes[i];
        break;
      }
  } else {
    for (size_t i = n; i-- > 0;)
      if (sizes[i] <= value) {
        snapped = sizes[i];
        break;
      }
  }
  field = int32_t(snapped);
  return snapped;
}

uint32_t CMFFilmSpace::SetItem(uint32_t item, uint32_t value)
{
  return SetCodecOption(0xFFFFFFFFu, 0xFFFFFFFFu, item, value, nullptr);
}

uint32_t CMFFilmSpace::SetGraphicItem(uint32_t, uint32_t, uint32_t) { return kFail; }

uint32_t CMFFilmSpace::SetAudioItem(uint32_t, uint32_t, uint32_t, uint32_t) { return kFail; }

// ---------------------------------------------------------------------------
// Sound.

uint32_t CMFFilmSpace::takeSound(const XJQAUDIO& aud)
{
  const uint32_t bits = aud.wfx.bitsPerSample, rate = aud.wfx.samplesPerSec;
  uint32_t channels = aud.wfx.channels;
  const uint32_t most = m_allowAllAudio == 1 ? 32u : 4u;
  if ((bits != 16 && bits != 24 && bits != 32) || !rate || rate > 384000 || !channels) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: sound of %u channels of %u bits at %u Hz is not kept",
              m_fileName, channels, bits, rate);
    return kFail;
  }
  if (channels > most) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvx_FilmSpace): %s: the first %u of %u channels are kept", m_fileName,
              most, channels);
    channels = most;
  }
  m_sampleBytes = bits / 8;
  XJQAUDIO a = m_audInfo;
  a.wfx = XJQWAVEFORMAT{};
  a.wfx.formatTag = channels > 2 ? 0xFFFEu : 1u;
  a.wfx.channels = uint16_t(channels);
  a.wfx.samplesPerSec = rate;
  a.wfx.bitsPerSample = uint16_t(bits);
  a.wfx.blockAlign = uint16_t(channels * m_sampleBytes);
  a.wfx.avgBytesPerSec = rate * a.wfx.blockAlign;
  a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  a.sampleSize = a.wfx.blockAlign;
  a.length = uint32_t(std::min<uint64_t>(samplesPerFolder() * (m_oneSequence ? 1 : kFolders), 0xFFFFFFFEu));
  m_audInfo = a;
  nameType();
  m_audioMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  m_hasSound = true;
  return 0;
}

uint64_t CMFFilmSpace::samplesPerFolder() const
{
  // Half an hour of sound (an hour in the doubled layouts); the whole day
  // in one sequence.
  const uint64_t rate = m_audInfo.wfx.samplesPerSec;
  if (m_oneSequence) return rate * 1800 * 49;
  return rate * 1800 * (m_soundDoubled ? 2 : 1);
}

bool CMFFilmSpace::locateSound(uint64_t at, uint32_t* folder, uint64_t* inFolder, uint64_t* left) const
{
  // As the pictures: hourly folders hold twice a half-hour folder's span.
  const uint64_t span = samplesPerFolder() * (m_oneHourSegments && !m_oneSequence ? 2 : 1);
  const uint64_t n = at / span;
  const uint64_t index = m_oneHourSegments && !m_oneSequence ? 2 * n : n;
  if (index >= (m_oneSequence ? 1u : kFolders)) return false;
  *folder = uint32_t(index);
  *inFolder = at % span;
  *left = span - *inFolder;
  return true;
}

std::vector<uint32_t> CMFFilmSpace::channelsOf(uint32_t channelMask) const
{
  std::vector<uint32_t> out;
  for (uint32_t c = 0; c < m_audInfo.wfx.channels; ++c)
    if (channelMask & (1u << c)) out.push_back(c);
  if (out.empty())
    for (uint32_t c = 0; c < m_audInfo.wfx.channels; ++c) out.push_back(c);
  return out;
}

int CMFFilmSpace::soundFile(uint32_t folder, bool create)
{
  SoundFile& s = m_sound[folder];
  if (s.fd >= 0 && (s.writable || !create)) return s.fd;
  if (s.fd >= 0) ::close(s.fd), s.fd = -1;
  const std::string sub = m_dir + "/" + folderName(folder);
  const std::string path = sub + "/" + framePrefix(folder) + ".wav";
  int fd = ::open(path.c_str(), (create ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0 && create && errno == ENOENT) {
    if (::mkdir(sub.c_str(), 0777) != 0 && errno != EEXIST) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): the folder %s cannot be made (%s)", sub.c_str(),
                strerror(errno));
      return -1;
    }
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s cannot be created (%s)", path.c_str(), strerror(errno));
      return -1;
    }
    s = SoundFile{fd, 0, 0, true};
    const std::vector<uint8_t> header = [this] {
      advaudio::HeaderSpec h;
      h.channels = m_audInfo.wfx.channels;
      h.sampleRate = m_audInfo.wfx.samplesPerSec;
      h.storedBits = m_audInfo.wfx.bitsPerSample;
      h.channelMask = m_audioMask;
      h.bext = false;
      return advaudio::BuildWaveHeader(h);
    }();
    s.dataOffset = int64_t(header.size());
    if (!updateSoundHeader(folder)) return -1;
    return fd;
  }
  if (fd < 0) return -1;  // nothing recorded there
  // A file already there: it must hold the film's sound.
  struct stat st;
  advaudio::WaveLayout w;
  const auto readAt = [fd](int64_t offset, uint8_t* out, uint32_t bytes, uint32_t* got) {
    const ssize_t n = ::pread(fd, out, bytes, offset);
    if (n < 0) return false;
    *got = uint32_t(n);
    return true;
  };
  if (::fstat(fd, &st) != 0 || advaudio::ParseWave(readAt, uint64_t(st.st_size), &w) != 0 || w.formatTag != 1 ||
      w.channels != m_audInfo.wfx.channels || w.sampleRate != m_audInfo.wfx.samplesPerSec ||
      w.bitsPerSample != m_audInfo.wfx.bitsPerSample) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s is not sound of %u channels of %u bits at %u Hz",
              path.c_str(), unsigned(m_audInfo.wfx.channels), unsigned(m_audInfo.wfx.bitsPerSample),
              m_audInfo.wfx.samplesPerSec);
    ::close(fd);
    return -2;
  }
  const uint64_t held = std::min<uint64_t>(w.dataSize, uint64_t(st.st_size) - uint64_t(w.dataOffset));
  s = SoundFile{fd, w.dataOffset, held / m_audInfo.wfx.blockAlign, create};
  return fd;
}

bool CMFFilmSpace::updateSoundHeader(uint32_t folder)
{
  SoundFile& s = m_sound[folder];
  advaudio::HeaderSpec h;
  h.channels = m_audInfo.wfx.channels;
  h.sampleRate = m_audInfo.wfx.samplesPerSec;
  h.storedBits = m_audInfo.wfx.bitsPerSample;
  h.channelMask = m_audioMask;
  h.bext = false;
  h.samples = s.samples;
  h.dataBytes = s.samples * m_audInfo.wfx.blockAlign;
  const std::vector<uint8_t> header = advaudio::BuildWaveHeader(h);
  if (int64_t(header.size()) != s.dataOffset ||
      ::pwrite(s.fd, header.data(), header.size(), 0) != ssize_t(header.size())) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: the sound header of folder %s cannot be written (%s)",
              m_fileName, folderName(folder).c_str(), strerror(errno));
    return false;
  }
  return true;
}

void CMFFilmSpace::closeSound()
{
  for (SoundFile& s : m_sound) {
    if (s.fd >= 0) ::close(s.fd);
    s = SoundFile{};
  }
}

uint32_t CMFFilmSpace::readSound(uint32_t position, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  if (m_disableAudio == 1 || !m_hasSound) {
    if (rec)
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: %s", m_fileName,
                m_hasSound ? "sound reads are turned off (DisableFilmAudio)" : "the film space holds no sound");
    return rec ? kFail : 0u;
  }
  if (!rec) return 0;
  const std::vector<uint32_t> want = channelsOf(channelMask);
  const uint32_t block = m_audInfo.wfx.blockAlign, bytes = m_sampleBytes;
  const uint64_t outBlock = uint64_t(want.size()) * bytes;
  if (!rec->data || uint64_t(count) * outBlock > rec->capacity) return kFail;
  if (position == MF_FRAME_CONTINUE) position = uint32_t(rec->frameNumber);
  uint32_t folder = 0;
  uint64_t inFolder = 0, left = 0;
  if (!locateSound(position, &folder, &inFolder, &left)) return kFail;
  std::vector<uint8_t> buf;
  uint64_t at = position;
  uint32_t done = 0;
  // A request running past a folder's end goes on in the next folder.
  while (done < count) {
    if (!locateSound(at, &folder, &inFolder, &left)) break;
    const uint32_t n = uint32_t(std::min<uint64_t>(count - done, left));
    buf.assign(size_t(n) * block, 0);  // silence where nothing was written
    const int fd = soundFile(folder, false);
    if (fd == -2) return kFail;
    if (fd >= 0 && inFolder < m_sound[folder].samples) {
      const uint64_t have = std::min<uint64_t>(n, m_sound[folder].samples - inFolder);
      const ssize_t got = ::pread(fd, buf.data(), size_t(have) * block, m_sound[folder].dataOffset + int64_t(inFolder * block));
      if (got != ssize_t(have * block)) {
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: the sound of folder %s cannot be read (%s)",
                  m_fileName, folderName(folder).c_str(), got < 0 ? strerror(errno) : "cut short");
        rec->length = 0;
        return kFail;
      }
    }
    uint8_t* out = rec->data + size_t(done) * outBlock;
    if (want.size() == m_audInfo.wfx.channels) {
      memcpy(out, buf.data(), buf.size());
    } else {
      for (uint32_t i = 0; i < n; ++i)
        for (size_t c = 0; c < want.size(); ++c)
          memcpy(out + (size_t(i) * want.size() + c) * bytes, buf.data() + size_t(i) * block + want[c] * bytes, bytes);
    }
    done += n;
    at += n;
  }
  rec->length = uint32_t(uint64_t(done) * outBlock);
  rec->frameNumber = int32_t(position);
  return 0;
}

uint32_t CMFFilmSpace::writeSound(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  if (!rec) return m_hasSound ? 16695u : 0u;
  if (!m_writer || !m_hasSound || m_disableAudio == 1) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: %s", m_fileName,
              !m_writer ? "written only when created" : !m_hasSound ? "no sound format was set" : "sound is turned off (DisableFilmAudio)");
    return kFail;
  }
  // The record carries the channels its mask names (every channel for none).
  std::vector<uint32_t> given;
  for (uint32_t c = 0; c < 32; ++c)
    if (channelMask & (1u << c)) given.push_back(c);
  if (given.empty()) given = channelsOf(0);
  const uint32_t bytes = m_sampleBytes, block = m_audInfo.wfx.blockAlign;
  const uint64_t inBlock = uint64_t(given.size()) * bytes;
  const uint32_t samples = rec->data ? uint32_t(rec->length / inBlock) : 0;
  if (!samples || (count && samples < count)) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: %u bytes are not %u samples of %zu channels", m_fileName,
              rec->data ? rec->length : 0u, count, given.size());
    return kFail;
  }
  const uint32_t n = count ? count : samples;
  // A write of the last write's number again (other channels of the same
  // samples) lands where that did; one at the write cursor (the sample
  // after the last one written), or of no frame (-1), goes on from there,
  // as the host's copies hand on sound block after block, all channels or
  // pair by pair. Any other number is a picture's frame, whose sound
  // starts at the frame's first sample.
  uint64_t position = m_soundNext;
  if (frame != MF_FRAME_CONTINUE && int64_t(frame) == m_soundLastFrame) {
    position = m_soundLastStart;
  } else if (frame != MF_FRAME_CONTINUE && uint64_t(frame) != m_soundNext) {
    const uint64_t rate = m_vidInfo.rate ? m_vidInfo.rate : 25, scale = m_vidInfo.rate ? m_vidInfo.scale : 1;
    position = uint64_t(frame) * m_audInfo.wfx.samplesPerSec * scale / rate;
  }
  const bool all = given.size() == m_audInfo.wfx.channels &&
                   std::equal(given.begin(), given.end(), channelsOf(0).begin());
  std::vector<uint8_t> buf;
  uint64_t at = position;
  uint32_t done = 0;
  while (done < n) {
    uint32_t folder = 0;
    uint64_t inFolder = 0, left = 0;
    if (!locateSound(at, &folder, &inFolder, &left)) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: sound at sample %llu lies past the day", m_fileName,
                (unsigned long long)at);
      return kFail;
    }
    const uint32_t part = uint32_t(std::min<uint64_t>(n - done, left));
    const int fd = soundFile(folder, true);
    if (fd < 0) return kFail;
    SoundFile& s = m_sound[folder];
    const uint8_t* in = rec->data + size_t(done) * inBlock;
    const uint8_t* from = in;
    if (!all) {
      // Some channels: the others keep what the file holds.
      buf.assign(size_t(part) * block, 0);
      if (inFolder < s.samples) {
        const uint64_t have = std::min<uint64_t>(part, s.samples - inFolder);
        if (::pread(fd, buf.data(), size_t(have) * block, s.dataOffset + int64_t(inFolder * block)) < 0) return kFail;
      }
      for (uint32_t i = 0; i < part; ++i)
        for (size_t c = 0; c < given.size(); ++c)
          if (given[c] < m_audInfo.wfx.channels)
            memcpy(buf.data() + size_t(i) * block + given[c] * bytes, in + (size_t(i) * given.size() + c) * bytes, bytes);
      from = buf.data();
    }
    const size_t len = size_t(part) * block;
    if (::pwrite(fd, from, len, s.dataOffset + int64_t(inFolder * block)) != ssize_t(len)) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_FilmSpace): %s: the sound of folder %s cannot be written (%s)",
                m_fileName, folderName(folder).c_str(), strerror(errno));
      return kWriteFailed;
    }
    if (inFolder + part > s.samples) {
      s.samples = inFolder + part;
      if (!updateSoundHeader(folder)) return kWriteFailed;
    }
    done += part;
    at += part;
  }
  m_soundLastFrame = frame == MF_FRAME_CONTINUE ? -2 : int64_t(frame);
  m_soundLastStart = position;
  m_soundNext = position + n;
  m_newFilm = false;
  rec->frameNumber = int32_t(position);
  return 0;
}
