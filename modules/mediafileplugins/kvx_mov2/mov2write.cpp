// Creating movies: tracks from the host's records, stored video frames,
// PCM sound gathered into chunks per track, the timecode track, and the
// container's header written at close.
#include "mov2Class.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "codecinfo.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kv_audio_encode.h"
#include "kvvideo.h"
#include "xjqutil.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint32_t kNoHolder = 0xE8022007u;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
// Picture flags of a record that carries two pictures (a frame coded as
// two field pictures).
constexpr uint32_t kTwoPictures = 0x60000u;

void logError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_mov2): %s\n", text); }

// A DV frame, judged by its bytes: whole DIF sequences (150 blocks of 80
// bytes), the first block the header of sequence 0 of channel 0.
bool isDvFrame(const uint8_t* p, uint32_t n)
{
  return n >= 12000 && n % 12000 == 0 && p[0] == 0x1F && p[1] == 0x07 && p[2] == 0x00 && (p[3] & 0x7F) == 0x3F;
}
void logWarning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_mov2): %s\n", text); }

// A record's code as the four characters the file stores (records keep the
// first character in the lowest byte).
void codeText(uint32_t code, char out[5])
{
  for (int i = 0; i < 4; ++i) out[i] = char((code >> (8 * i)) & 0xFF);
  out[4] = 0;
}

uint32_t textCode(const char* t)
{
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// A sound record asking for AAC: 'aac ' or 'mp4a', in either byte order
// (export hosts write their codes high byte first).
bool aacCode(uint32_t c)
{
  return c == 0x20636161u || c == 0x6134706Du || c == 0x61616320u || c == 0x6D703461u;
}

lkvqt_codec_info_t* ownDescription(const char* code, int type)
{
  auto* info = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
  if (!info) return nullptr;
  info->name = strdup(code);
  info->long_name = strdup("Corvane Mov2 Codec");
  info->description = strdup("Corvane Mov2 Codec");
  info->type = type;
  info->direction = LKVQT_DIRECTION_ENCODE;
  info->num_fourccs = 1;
  info->fourccs = static_cast<char**>(calloc(2, sizeof(char*)));
  if (info->fourccs) info->fourccs[0] = strdup(code);
  return info;
}

// Adds a track through the registered description of `code`, or through
// one made here when none is registered.
template <typename Add>
int addWithDescription(const char* code, bool video, Add add)
{
  lkvqt_codec_info_t** list = video ? lkvqt_find_video_codec(code) : lkvqt_find_audio_codec(code);
  if (list && list[0]) {
    const int rc = add(list[0]);
    lkvqt_codec_info_list_free(list);
    return rc;
  }
  if (list) lkvqt_codec_info_list_free(list);
  lkvqt_codec_info_t* own = ownDescription(code, video ? LKVQT_CODEC_VIDEO : LKVQT_CODEC_AUDIO);
  if (!own) return 1;
  const int rc = add(own);
  lkvqt_codec_info_free(own);
  return rc;
}

// Rate and scale in lowest terms, NTSC rates given in other units (2997 /
// 100, 29970 / 1000) as n x 1000 / 1001.
void normalizeRateScale(uint32_t* rate, uint32_t* scale)
{
  const double fps = double(*rate) / *scale;
  for (uint32_t n : {24u, 30u, 48u, 60u, 120u})
    if (std::fabs(fps - n * 1000.0 / 1001.0) < 0.0005 * n && *scale != 1001 && (*rate % 1000) != 0) {
      *rate = n * 1000;
      *scale = 1001;
      return;
    }
  const uint32_t g = std::gcd(*rate, *scale);
  *rate /= g;
  *scale /= g;
}

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// The bytes of a reader's 512-byte AVC-Intra parameter header in front
// of a frame of length-prefixed units (the configuration box, or the
// parameter sets as start-code units, padded), 0 when there is none.
uint32_t avcIntraLead(const uint8_t* data, uint32_t length)
{
  constexpr uint32_t kHeader = AVCI_HEADER_BYTES;
  if (length < kHeader + 5) return 0;
  const bool box = !memcmp(data + 4, "avcC", 4) && be32(data) <= kHeader;
  const bool units = !memcmp(data, "\0\0\0\1", 4) && (data[4] & 0x1F) == 7;
  if (!box && !units) return 0;
  const uint32_t first = be32(data + kHeader);
  return first > 0 && first <= length - kHeader - 4 ? kHeader : 0;
}

bool isDropType(uint32_t type) { return type == 4 || type == 32; }

// An audio record's channel-assignment bytes, one per channel in the host's
// channel numbers (1 front left, 2 front right, 3 centre, 4 LFE, 33/34 back
// left/right, ...; 0 or 255 first: none given), sit in its rectangle,
// which sound does not use.
constexpr int kChannelAssignmentBytes = int(sizeof(XJQRECT));
const uint8_t* channelAssignment(const XJQAUDIO& a) { return reinterpret_cast<const uint8_t*>(&a.frame); }

// A plug-in setting; one that cannot be read is written back with its
// default unless it is read only.
uint32_t readSetting(const char* name, uint32_t value, bool writeBack = true)
{
  const uint32_t given = value;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", name, &value, 0) != 0) {
    value = given;
    if (writeBack) kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", name, &value, 1);
  }
  return value;
}

uint32_t msbCode(const char* t)
{
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// Codes reach the writer in either byte order: the records keep the file's
// first character lowest, the host's codec list has it highest.
bool isCode(uint32_t code, const char* t) { return code == textCode(t) || code == msbCode(t); }

bool isAnyCode(uint32_t code, std::initializer_list<const char*> texts)
{
  for (const char* t : texts)
    if (isCode(code, t)) return true;
  return false;
}

// Sample codes players know, to read a code given highest character first.
bool knownSampleCode(const char* t)
{
  static const char* const kCodes[] = {
      "2vuy", "yuvs", "v210", "v216", "v308", "v408", "v410", "r210", "R10k", "R10g", "r10k", "raw ", "apch", "apcn", "apcs",
      "apco", "ap4h", "ap4x", "avc1", "hvc1", "hev1", "avc4", "mjp2", "jpeg", "mp4v", "CFHD", "AVdn", "AVdh", "AV1x",
      "dnx4", "dnrA", "dnrq", "dnrh", "dnrs", "dnrl", "m2v1", "mp2v", "icod", "ap4c"};
  for (const char* c : kCodes)
    if (!memcmp(c, t, 4)) return true;
  // The families whose codes share a stem: DV, AVC-Intra, XDCAM, HDV, IMX.
  static const char* const kStems[] = {"dvh", "dv5", "dvc", "dvp", "ai1", "ai2", "ai5", "xd5", "xdv", "hdv", "mx3",
                                       "mx4", "mx5"};
  for (const char* stem : kStems)
    if (!memcmp(stem, t, 3)) return true;
  return false;
}

// The four characters a record's code names in the file.
void fileText(uint32_t code, char out[5])
{
  codeText(code, out);
  if (knownSampleCode(out)) return;
  char msb[5];
  for (int i = 0; i < 4; ++i) msb[i] = char((code >> (24 - 8 * i)) & 0xFF);
  msb[4] = 0;
  if (knownSampleCode(msb)) memcpy(out, msb, 5);
}

// Frames a second rounded to the nominal rate (29.97 counts as 30).
int nominalFps(uint32_t rate, uint32_t scale) { return scale ? int(std::lround(double(rate) / scale)) : 0; }

// The MPEG-2 sample code of a picture: XDCAM HD 4:2:2 and HDV by size and
// rate, XDCAM EX by its own family, IMX by its bit rate and line count;
// an MPEG-2 picture of another size keeps a code players know.
void mpegCode(uint32_t handler, int width, int height, int fps, bool interlaced, bool upperOnly, char code[5])
{
  const bool pal = fps == 25 || fps == 50;
  char own[5];
  fileText(handler, own);
  const bool ex = !memcmp(own, "xdv", 3);
  if (ex) {
    const char* c = height > 1079 ? (fps == 24 ? "xdvd" : pal ? (interlaced ? "xdvc" : "xdve") : interlaced ? "xdvb" : "xdvf")
                                  : "xdva";
    if (height <= 1079 && width == 1280) c = fps == 24 ? "xdv4" : fps == 25 ? "xdv5" : fps == 30 ? "xdv1" : fps == 50 ? "xdv9" : "xdva";
    memcpy(code, c, 5);
    return;
  }
  if (fccIsIMX(handler)) {
    // D-10 at 50, 40 or 30 Mb/s; 525 or 625 lines.
    const char rateDigit = isCode(handler, "mD30") || !memcmp(own, "mx3", 3) ? '3'
                           : isCode(handler, "mD40") || !memcmp(own, "mx4", 3) ? '4' : '5';
    snprintf(code, 5, "mx%c%c", rateDigit, height <= 525 ? 'n' : 'p');
    return;
  }
  if (width == 1920) {
    memcpy(code, fps == 24 ? "xd5d" : pal ? (upperOnly ? "xd5c" : "xd5e") : upperOnly ? "xd5b" : "xd5f", 5);
    return;
  }
  if (width == 1280) {
    memcpy(code, fps == 24 ? "hdv4" : fps == 25 ? "hdv5" : fps == 30 ? "hdv1" : fps == 50 ? "xd5a" : "xd59", 5);
    return;
  }
  if (!memcmp(own, "hdv", 3) || !memcmp(own, "mx", 2) || !memcmp(own, "mp2v", 4)) {
    memcpy(code, own, 5);
    return;
  }
  memcpy(code, "m2v1", 5);
}

} // namespace

uint32_t CMFmov2::openWrite(const char* name, uint32_t fileType)
{
  uint32_t type = fileType & 0xFFFFu;
  // An ".avi" path is written as an AVI (OpenDML once the first frame
  // comes), whatever type the host asked for.
  const char* slash = strrchr(name, '/');
  const char* dot = strrchr(slash ? slash : name, '.');
  std::string ext = dot ? dot + 1 : "";
  for (char& ch : ext) ch = char(tolower(uint8_t(ch)));
  m_isAvi = ext.find("avi") != std::string::npos;
  if (m_isAvi) type = 3;
  const int layout = m_isAvi ? KVQT_FILETYPE_AVI : (type == 197 || type == 231) ? 16 : 2;
  // The open that creates a movie replaces what stands at its path.
  if (access(name, F_OK) == 0 && unlink(name) != 0) {
    ErrOut("ERROR(kvx_mov2): cannot replace '%s'\n", name);
    return 0xE802301Bu;
  }
  m_movie = kvquicktime_open_write(name, layout, 0);
  if (!m_movie) {
    ErrOut("ERROR(kvx_mov2): cannot create movie '%s'\n", name);
    return 0xE802300Cu;
  }
  m_writing = true;
  m_isMp4 = layout == 16;
  m_xavc = false;
  m_chunkFrames = 1;
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = type;
  m_firstVideoPending = true;
  m_tcLastWritten = -1;
  m_tcFollowRecords = false;
  m_writeFailed = false;
  m_disableTimecode = int32_t(readSetting("DisableTimecode", 0));
  m_disableCC = readSetting("DisableCC", 0) != 0;
  m_blockSetting = readSetting("BlockAudioTracks", 0) != 0;
  m_allowMultiTrackAudio = readSetting("AllowMultiTrackAudio", 1) != 0;
  m_sdAspectRatio = int32_t(readSetting("SDAspectRatio", 0));
  m_wtracks.clear();
  m_ccWriteTrack = -1;
  m_ccPendingFrame = -1;
  m_cc708WriteTrack = -1;
  m_cc708State = 0;
  m_cc708Next = 0;
  m_ccRefused = false;
  return 0;
}

uint32_t CMFmov2::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_movie || !m_writing) {
    if (vid) m_vidInfo = *vid;
    return 0;
  }
  if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (info) writeMetadataTexts();
  // The index beside the movie, once, before its first track.
  if (!m_ruZuvor && !m_streams[0] && m_wtracks.empty()) openIndex(fileName());
  if (vid) {
    if (m_streams[0]) {
      // A later call: the track stands; the record follows, its codes and
      // rate staying the track's; a configuration box now given (an
      // encoder's, known once it started) goes onto the track.
      XJQVIDEO v = *vid;
      v.fccHandler = v.bmi.compression = m_writeCode;
      v.rate = m_vidInfo.rate;
      v.scale = m_vidInfo.scale;
      v.length = m_vidInfo.length;
      v.pictureFlags = m_vidInfo.pictureFlags;
      m_vidInfo = v;
      uint32_t boxBytes = 0;
      m_SetCodecPrivateData(vid, &boxBytes);
      m_streams[0]->format.video = m_vidInfo;
      applyCodecBox();
    } else if (uint32_t r = addVideoTrack(*vid)) {
      return r;
    }
  }
  if (info && m_streams[0]) writeHdrBoxes();
  if (aud)
    if (uint32_t r = addAudioTracks(channel, *aud)) return r;
  // The samples each video frame holds, for the index's per-frame entries.
  if (m_vidInfo.rate && m_vidInfo.scale && m_streams[MF_AUDIO_STREAM_BASE])
    SampleCadence::SetRates(&m_sampleCadence, m_streams[MF_AUDIO_STREAM_BASE]->format.audio.wfx.samplesPerSec,
                            m_vidInfo.rate, m_vidInfo.scale);
  return 0;
}

uint32_t CMFmov2::addVideoTrack(const XJQVIDEO& given)
{
  XJQVIDEO v = given;
  if (!v.fccHandler) v.fccHandler = v.bmi.compression;
  const int width = v.bmi.width, height = std::abs(v.bmi.height);
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    logError("video record without a picture size");
    return kFailed;
  }
  if (!v.rate || !v.scale) {
    logError("video record without a frame rate");
    return kFailed;
  }
  tagMFSTREAMHOLDER* h = m_AllocAStream();
  if (!h) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  m_streams[0] = h;
  h->kind = MFSTREAM_VIDEO;
  h->user = 0;
  h->nextFrame = 0;
  m_videoMask = 1;

  // XAVC HD: the rates of interlaced broadcast (25 to 30 and their
  // thousandths) are upper field first, the others progressive.
  const uint32_t handler = v.fccHandler;
  if (isAnyCode(handler, {"xavc", "xavs", "aivI"})) {
    v.pictureFlags &= ~(XJQVID_FRAMETYPE_MASK | XJQVID_UPPER_FIELD_FIRST);
    const uint32_t r = v.rate;
    const bool progressive = width != 1920 || r == 24000 || r == 30000 || r < 25 || (r > 30 && r < 10000);
    if (!progressive) v.pictureFlags |= XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
  }
  // Sample-description code: the families the file knows by one name,
  // the others by their own four characters.
  const int fps = nominalFps(v.rate, v.scale);
  const bool pal = fps == 25 || fps == 50;
  const bool interlaced = (v.pictureFlags & XJQVID_FRAMETYPE_MASK) != 0;
  const bool upperOnly = (v.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS &&
                         (v.pictureFlags & XJQVID_UPPER_FIELD_FIRST);
  int trackWidth = width;
  char code[5];
  fileText(handler, code);
  if (fccIsDv100(handler)) {
    // DVCPRO HD: 720p or 1080 lines, 50 or 60 Hz; 1080 progressive when
    // the pictures are, or when its progressive code was asked for.
    const bool progressive = !interlaced || isAnyCode(handler, {"dvh3", "dvh2"});
    if (height < 1080) memcpy(code, pal ? "dvhq" : "dvhp", 5), trackWidth = 1280;
    else memcpy(code, pal ? (progressive ? "dvh2" : "dvh5") : progressive ? "dvh3" : "dvh6", 5), trackWidth = 1920;
  } else if (fccIsDv50(handler)) {
    memcpy(code, height <= 525 ? "dv5n" : "dv5p", 5);
  } else if (fccIsDv25(handler)) {
    memcpy(code, height <= 525 ? "dvc " : "dvcp", 5);
  } else if (fccIsAVCi(handler)) {
    // A generic AVC-Intra code takes the class 100 code of its format.
    if (isAnyCode(handler, {"AVin", "avca"})) {
      const char* c = height == 720 ? (pal ? "ai1q" : "ai1p")
                      : height == 1080 ? (pal ? (interlaced ? "ai15" : "ai12") : interlaced ? "ai16" : "ai13")
                                       : "AVin";
      memcpy(code, c, 5);
    }
  } else if (fccIsh264(handler)) {
    snprintf(code, sizeof code, "avc1");
  } else if ((fccIsHEVC(handler) && !fccIsDolbyVision(handler)) || isAnyCode(handler, {"hvca", "hvcA"})) {
    snprintf(code, sizeof code, "hvc1");
  } else if (fccIsDNxHR(handler)) {
    snprintf(code, sizeof code, "AVdh");
  } else if (fccIsDNxHD(handler)) {
    snprintf(code, sizeof code, "AVdn");
  } else if (fccIsJPEG2000(handler)) {
    snprintf(code, sizeof code, "mjp2");
  } else if (fccIsMpeg(handler) || isCode(handler, "xd5b")) {
    mpegCode(handler, width, height, fps, interlaced, upperOnly, code);
  } else if (isAnyCode(handler, {"2A7P", "2A1P", "2A1I"}) || fccIs8BitD1YUV(handler)) {
    // Packed 8-bit 4:2:2: the host's codes name the layout, not the file's
    // four characters. Cb Y Cr Y is QuickTime's '2vuy' (its 'yuv2' is
    // Y Cb Y Cr with signed chroma); Y Cb Y Cr is 'yuvs'.
    snprintf(code, sizeof code, "2vuy");
  } else if (fccIsYCbCr8(handler)) {
    snprintf(code, sizeof code, "yuvs");
  } else if (!memcmp(code, "r10k", 4)) {
    // AJA's 10-bit RGB: readers take the lower-case code for another
    // packing of the samples.
    memcpy(code, "R10k", 5);
  }
  for (char& c : code)
    if (c == 0) c = ' ';
  code[4] = 0;
  m_writeCode = textCode(code);
  v.bmi.compression = v.fccHandler = m_writeCode;

  uint32_t rate = v.rate, scale = v.scale;
  if (!fccIsh264(handler) && !fccIsHEVC(handler) && !fccIsDolbyVision(handler)) {
    normalizeRateScale(&rate, &scale);
  } else if (scale != 1 && scale != 1000 && scale != 1001) {
    // AVC and HEVC in the units players expect: n x 1000 / 1001 for the
    // NTSC rates, whole rates in thousandths.
    const uint32_t n = rate / scale;
    if (n == 14 || n == 23 || n == 29 || n == 59) rate = (n + 1) * 1000, scale = 1001;
    else if (n == 15 || n == 24 || n == 25 || n == 30 || n == 50 || n == 60) rate = n * 1000, scale = 1000;
  }
  // XAVC: whole frames per second in thousandths (or the NTSC rates).
  m_xavc = m_isMp4 && fccIsXAVC(handler);
  if (m_xavc && scale != 1000 && scale != 1001) {
    rate = uint32_t(double(rate) / scale + 0.5) * 1000;
    scale = 1000;
  }
  v.rate = rate;
  v.scale = scale;
  const int rc = addWithDescription(code, true, [&](lkvqt_codec_info_t* d) {
    return lkvqt_add_video_tracks(m_movie, 1, width, height, int(scale), int(rate), d);
  });
  if (rc) {
    logError("the container refused the video track");
    return kFailed;
  }
  // DVCPRO HD pictures are stored narrower than they are shown.
  if (trackWidth != width)
    if (kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0))
      kvquicktime_set_tkhd_video_size(&trak->tkhd, trackWidth, height);
  if (m_xavc) {
    // The XAVC brands, the vendor that makes the profile atom, the
    // 90 kHz movie time and 24-bit depth.
    kvquicktime_write_ftyp(m_movie, &m_movie->ftyp, KVQT_FILETYPE_XAVC);
    if (kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0))
      kvquicktime_set_video_vendor(m_movie, &trak->mdia.minf.stbl.stsd, "xavc");
    kvquicktime_fit_movie_time_scale(&m_movie->moov.mvhd, 90000);
    kvquicktime_set_depth(m_movie, 24, 1);
  }
  const bool proRes4444 = !memcmp(code, "ap4h", 4) || !memcmp(code, "ap4x", 4);
  if (proRes4444) {
    v.bmi.bitCount = 32;
    kvquicktime_set_depth(m_movie, 32, 1);
  }

  // Field order, pixel aspect and clean aperture of the picture.
  const bool rawAvid = !memcmp(code, "raw ", 4) || fccIsAVCi(handler) || fccIsDNxHD(handler) || fccIsDNxHR(handler);
  const bool fields = (v.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS;
  const bool upper = (v.pictureFlags & XJQVID_UPPER_FIELD_FIRST) != 0;
  if (!rawAvid) {
    // Field details: 9 and 14 for pictures of two fields interleaved line
    // by line (upper, lower field first): SD pictures and the codecs
    // without fields of their own (uncompressed, ProRes, DV); 1 and 6 for
    // codecs that code their fields themselves (MPEG, AVC, HEVC, JPEG).
    // AVC streams say whether they are interlaced: without field bits
    // nothing is claimed for them.
    const bool codedFields = fccIsMpeg(m_writeCode) || fccIsh264(m_writeCode) || fccIsHEVC(m_writeCode) ||
                             isAnyCode(m_writeCode, {"mjpa", "mjpb", "AVDJ", "mjp2", "jpeg"});
    if (fields) {
      kvquicktime_set_fiel(m_movie, 0, 2, width == 720 || !codedFields ? (upper ? 9 : 14) : (upper ? 1 : 6));
    } else if (!fccIsh264(m_writeCode)) {
      kvquicktime_set_fiel(m_movie, 0, 1, 0);
    }
    int ph = 1, pv = 1;
    if (width == 720 && height >= 480 && height <= 525) ph = m_sdAspectRatio ? 40 : 10, pv = m_sdAspectRatio ? 33 : 11;
    else if (width == 720 && height >= 576) ph = m_sdAspectRatio ? 118 : 59, pv = m_sdAspectRatio ? 81 : 54;
    // DVCPRO HD: 960 and 1440 samples shown as 1280 and 1920, 1280 as 1920.
    else if (fccIsDv100(handler) && ((width == 960 && height == 720) || (width == 1440 && height == 1080))) ph = 4, pv = 3;
    else if (fccIsDv100(handler) && width == 1280 && height == 1080) ph = 3, pv = 2;
    // Square pixels are said too: readers take no atom as unknown.
    const kvquicktime_pasp_t pasp = {ph, pv};
    kvquicktime_set_pasp(m_movie, 0, &pasp);
    int clean = height, offset = 0;
    switch (height) {
    case 486: clean = 480; break;
    case 508: clean = 480, offset = 28; break;
    case 512: clean = 480, offset = 22; break;
    case 598: clean = 576, offset = 22; break;
    case 608: clean = 576, offset = 32; break;
    case 740: clean = 720, offset = 20; break;
    case 1092: clean = 1080, offset = 12; break;
    case 1112: clean = 1080, offset = 32; break;
    default: break;
    }
    // Every fraction of the aperture with a denominator of 1: a zero
    // denominator is no number a reader can use.
    const kvquicktime_clap_t clap = {width, 1, clean, 1, 0, 1, offset, 1};
    kvquicktime_set_clap(m_movie, 0, &clap);
    kvquicktime_set_interlace_mode(m_movie, 0, fields ? (upper ? 1 : 2) : 0);
  }
  // Avid pictures carry the ACLR, APRG and ARES atoms (built in the record's
  // extra-data area) and square pixels.
  if (mov2IsAvidCode(handler) || mov2IsAvidCode(m_writeCode)) {
    XJQVIDEO t = v;
    t.bmi.compression = mov2IsAvidCode(handler) ? handler : m_writeCode;
    FillCodecAtomTemplate(&t, nullptr, nullptr, 0);
    // The index keeps them as the track's configuration.
    if (v.bmi.size <= 40 && t.bmi.size > 40) {
      memcpy(v.palette, t.palette, t.bmi.size - 40);
      v.bmi.size = t.bmi.size;
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(t.palette);
    uint32_t aclr[4], aprg[4], ares[8];
    for (int i = 0; i < 4; ++i) aclr[i] = be32(b + 8 + 4 * i), aprg[i] = be32(b + 32 + 4 * i);
    for (int i = 0; i < 8; ++i) ares[i] = be32(b + 56 + 4 * i);
    kvquicktime_set_aclr(m_movie, 0, aclr);
    kvquicktime_set_aprg(m_movie, 0, aprg);
    kvquicktime_set_ares(m_movie, 0, ares);
    const kvquicktime_pasp_t square = {1, 1};
    kvquicktime_set_pasp(m_movie, 0, &square);
  }
  // The colour description: the record's, else the defaults of its size.
  // A word the record leaves not known (0) beside known ones is written as
  // unspecified (2): 0 is a reserved code in the box.
  if (memcmp(code, "raw ", 4) != 0) {
    vidSetXJQVideoDefaults(&v);
    uint32_t codes[4];
    memcpy(codes, v.reserved, sizeof codes);
    const auto said = [](uint32_t c) { return uint16_t(c ? c : 2); };
    kvquicktime_colr_t colr{};
    colr.colorParamType = 0x6E636C63u;  // 'nclc'
    colr.primaries = said(codes[1]);
    colr.transferFunction = said(codes[2]);
    colr.matrix = said(codes[3]);
    kvquicktime_set_colr(m_movie, 0, &colr);
  }
  v.length = 0;
  m_vidInfo = v;
  h->format.video = v;
  applyCodecBox();
  m_recalcAudio();
  indexVideoTrack(v);
  return 0;
}

uint32_t CMFmov2::m_SetCodecPrivateData(XJQVIDEO* record, uint32_t* length)
{
  if (!record || !length) return 0;
  const uint8_t* box = reinterpret_cast<const uint8_t*>(record->palette);
  const uint32_t size = be32(box);
  if (size == 0 || (memcmp(box + 4, "avcC", 4) != 0 && memcmp(box + 4, "hvcC", 4) != 0)) return 0;
  // A size past the record's area is no box.
  if (size < 8 || size > sizeof record->palette) return 0;
  if (record != &m_vidInfo) memcpy(m_vidInfo.palette, box, size);
  m_vidInfo.bmi.size = 40 + size;
  if (*length) *length = size;
  return 0;
}

// The decoder configuration the video record carries after its header.
void CMFmov2::applyCodecBox()
{
  const XJQVIDEO& v = m_vidInfo;
  if (v.bmi.size <= 48 || v.bmi.size - 40 > sizeof v.palette) return;
  const uint8_t* box = reinterpret_cast<const uint8_t*>(v.palette);
  const uint32_t boxSize = be32(box);
  if (boxSize <= 8 || boxSize > v.bmi.size - 40) return;
  // 'avc4' (AVC-Intra 2K and 4K) is AVC with its parameter sets in the box too.
  if (!memcmp(box + 4, "avcC", 4) && (m_writeCode == textCode("avc1") || m_writeCode == textCode("avc4")))
    kvquicktime_set_avcc(m_movie, 0, box + 8, boxSize - 8);
  else if (!memcmp(box + 4, "hvcC", 4) && m_writeCode == textCode("hvc1"))
    kvquicktime_set_hvcc(m_movie, 0, box + 8, boxSize - 8);
}

uint32_t CMFmov2::addAudioTracks(uint32_t mask, const XJQAUDIO& given)
{
  if (!m_wtracks.empty()) return 0;  // the tracks stand
  (void)mask;  // the record counts every channel to be written
  const int channels = given.wfx.channels ? given.wfx.channels : 2;
  const uint32_t rate = given.wfx.samplesPerSec;
  if (channels > 64 || rate == 0 || rate > 768000) {
    logError("audio record with no usable channels or rate");
    return kFailed;
  }
  const int inBits = given.wfx.bitsPerSample ? given.wfx.bitsPerSample : 16;
  const bool deep = inBits > 16;
  // 32-bit sound keeps its 32 bits; 20- and 24-bit sound is stored in 24.
  const bool wide = inBits > 24;
  const bool proRes = fccIsProRes(m_vidInfo.fccHandler) != 0;
  // WAVE sound in an AVI is little-endian; otherwise deep sound is
  // big-endian in ProRes movies (ProResAudioBigEndian) and where the
  // record's output type asks for it (0x800000).
  const bool askedBig = (given.audioTypeFlags & 0x800000u) != 0;
  bool bigEndian = m_isAvi ? false : askedBig || (deep && proRes && readSetting("ProResAudioBigEndian", 1, false) != 0);
  m_monoAudioTracks = channels == 1 || readSetting("MonoAudioTracks", 0) != 0;
  // XAVC sound: pairs of 16-bit big-endian PCM.
  if (m_xavc) {
    if (inBits != 16 || given.fccHandler != 0x736F7774u /* 'twos' */) logWarning("Need to convert to 16 bit Audio");
    bigEndian = true;
    m_monoAudioTracks = 0;
  }
  // The record's output type chooses the layout (0x10000 a track a channel,
  // 0x20000 a track a pair, 0x30000 or 0x7F0000 one track of all channels);
  // without one the setting OutputTypeDefault, and OutputTypeOverride over
  // both (read only: a missing one is not written back).
  uint32_t outputType = given.audioTypeFlags;
  if (!outputType)
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "OutputTypeDefault", &outputType, 0);
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "OutputTypeOverride", &outputType, 0);
  if (!outputType) outputType = given.audioTypeFlags;
  const uint32_t layout = outputType & 0x7F0000u;
  if (layout == 0x10000u) m_monoAudioTracks = 1;
  if (layout == 0x20000u && channels > 1) m_monoAudioTracks = 0;
  // BlockAudioTracks asks for one track unless the type names another layout;
  // with AllowMultiTrackAudio off no track holds more than a pair.
  const bool blockAsked = layout == 0x30000u || layout == 0x7F0000u || (m_blockSetting && layout == 0);
  m_blockAudioTracks = blockAsked && m_allowMultiTrackAudio && !m_xavc ? 256 : 0;
  // AC-3 given as it is coded: one track of all its channels.
  const bool ac3 = !m_isAvi && !m_xavc && given.fccHandler == textCode("ac-3");
  if (ac3) m_blockAudioTracks = 0, m_monoAudioTracks = 0;
  // Sound asked for as Opus is encoded here from the PCM given, 20 ms
  // packets at 48 kHz.
  const bool opus =
      !m_isAvi && !m_xavc && !ac3 && (given.fccHandler == textCode("Opus") || given.fccHandler == textCode("supO"));
  const uint32_t vcode = m_vidInfo.fccHandler;
  const bool aacOut = !ac3 && !opus && (aacCode(given.fccHandler) ||
                                        (m_isMp4 && (fccIsh264(vcode) || fccIsHEVC(vcode) || fccIsMpeg(vcode))));
  // Encoded tracks keep pairs (or mono); a block is PCM, or AAC of 5.1 or
  // 7.1 sound whose record names it in AAC's own order (left, right, centre,
  // LFE first): other layouts would be relabelled, and AAC filters its LFE.
  const uint8_t* assigned = channelAssignment(given);
  const bool aacLayout = (channels == 6 || channels == 8) && assigned[0] == 1 && assigned[1] == 2 &&
                         assigned[2] == 3 && assigned[3] == 4;
  if (opus || (aacOut && !aacLayout)) m_blockAudioTracks = 0;
  if (m_blockAudioTracks) m_monoAudioTracks = 0;
  const int perTrack = m_blockAudioTracks || ac3 ? channels : m_monoAudioTracks ? 1 : 2;
  const int tracks = (channels + perTrack - 1) / perTrack;
  if (tracks > MF_AUDIO_STREAMS) {
    logError("more audio tracks than the movie can hold");
    return kFailed;
  }
  // Chunk size in samples: a quarter second, in whole units of the rate.
  const double fps = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 25.0;
  // Read only: its default follows the rate, so writing it back would fix
  // one rate's chunk for every later movie.
  uint32_t chunk = readSetting("AudioSampleChunkSize", rate / 4, false);
  const int f = int(fps);
  const uint32_t unit = f == 24 ? 10000 : (f == 25 || f == 50 || f == 100 || f == 200) ? 9600 : (f == 30 || f == 60) ? 8000 : 8008;
  // A size below one unit leaves the chunk size as it was.
  if (chunk >= unit) m_audioChunkSamples = int32_t(chunk / unit * unit);
  if (m_xavc) {
    // XAVC gathers a fixed number of frames a chunk, the sound of the same
    // frames between them.
    static const struct {
      int fps, frames, samples;
    } kChunks[] = {{23, 12, 24024}, {29, 15, 24024}, {59, 10, 8008}, {119, 20, 8008}, {239, 40, 8008}};
    m_chunkFrames = 10;
    m_audioChunkSamples = int32_t(double(rate) / fps * 10);
    for (const auto& k : kChunks)
      if (k.fps == f) m_chunkFrames = k.frames, m_audioChunkSamples = k.samples;
    kvquicktime_set_chunk_frames(m_movie, m_chunkFrames,
                                 int64_t(m_chunkFrames) * std::max<uint32_t>(m_vidInfo.suggestedBufferSize, 1u << 20));
  }

  // MP4 with long-GOP video carries its sound as AAC, encoded here from the
  // PCM given; so does a track asked for as AAC.
  const uint32_t vc = m_vidInfo.fccHandler;
  const bool aacAsked = !m_isAvi && aacCode(given.fccHandler);
  const bool aac =
      !m_xavc && !ac3 && !opus && (aacAsked || (m_isMp4 && (fccIsh264(vc) || fccIsHEVC(vc) || fccIsMpeg(vc))));
  const char* name = ac3    ? "ac-3"
                     : m_xavc ? "twos"
                     : opus   ? "Opus"
                     : aac    ? "mp4a"
                     : wide   ? (bigEndian ? "in32" : "32ni")
                     : deep   ? (bigEndian ? "in24" : "42ni")
                              : (bigEndian ? "twos" : "sowt");
  const int bits = aac || ac3 || opus || m_xavc ? 16 : wide ? 32 : deep ? 24 : 16;
  // AAC goes up to 48 kHz here: higher rates are declared at a half (up to
  // 96 kHz) or a third, and the samples resampled to it.
  // Opus tracks count 48 kHz samples whatever the rate given.
  const uint32_t trackRate = opus ? 48000 : aac && rate > 48000 ? (rate > 96000 ? rate / 3 : rate / 2) : rate;
  for (int n = 0; n < tracks; ++n) {
    const int ch = std::min(perTrack, channels - n * perTrack);
    const int trackChannels = m_blockAudioTracks || ac3 ? channels : m_monoAudioTracks ? 1 : 2;
    tagMFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + n];
    h = m_AllocAStream();
    if (!h) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    h->kind = MFSTREAM_AUDIO;
    h->user = uint64_t(n);
    h->nextFrame = 0;
    h->format.audio = given;
    h->format.audio.wfx.channels = uint16_t(trackChannels);
    h->format.audio.wfx.bitsPerSample = uint16_t(bits);
    h->format.audio.wfx.samplesPerSec = trackRate;
    // Little-endian 32-bit sound is an 'in32' description with its 'enda'.
    const bool in32Little = !strcmp(name, "32ni");
    const int rc = addWithDescription(in32Little ? "in32" : name, false, [&](lkvqt_codec_info_t* d) {
      return lkvqt_add_audio_track(m_movie, trackChannels, int(trackRate), bits, d);
    });
    if (rc) {
      logError("the container refused an audio track");
      return kFailed;
    }
    if (in32Little)
      if (kvquicktime_stsd_table_t* table = kvquicktime_audio_stsd_table(m_movie, n)) kvquicktime_set_enda(table, 1);
    setWrittenLanguage(n, given.language);
    // AC-3 and Opus name their channels in their own set-up.
    if (!ac3 && !opus)
      setWrittenChannels(n, given, trackChannels,
                         !strcmp(name, "in24") || !strcmp(name, "42ni") || !strcmp(name, "in32") || !strcmp(name, "32ni"));
    WriteTrack t;
    if (aac) {
      kvquicktime_trak_t* trak = kvquicktime_audio_trak(m_movie, n);
      kvquicktime_stsd_table_t* table = kvquicktime_audio_stsd_table(m_movie, n);
      if (trak) kvquicktime_set_audio_format(trak, "mp4a");
      if (table) kvquicktime_set_sound_v1(table, 1024, 768, 1536, 0);
      kvquicktime_set_audio_vbr(m_movie, n);
      kvquicktime_reset_audio_chunk_samples(m_movie, n);
      XJQAUDIO in = given;
      in.fccHandler = 0x20636161u;
      in.wfx.channels = uint16_t(trackChannels);
      in.wfx.samplesPerSec = trackRate;
      t.aac = std::make_shared<KV_Audio_Encode>();
      if (t.aac->Init(&in) != 0) {
        logError("the AAC encoder does not open");
        return kFailed;
      }
      // Decoders give whole units of 1024 samples: silence ahead of the
      // first sample, as much as the announced length leaves short of a
      // whole last unit, makes the decoded sound end where it ends. Players
      // skip it with the encoder's own delay, and the edit presents only the
      // samples given.
      int64_t lead = 0;
      if (trackRate == rate && given.length > 0 && given.length != 0xFFFFFFFFu)
        lead = (1024 - int64_t(given.length % 1024)) % 1024;
      if (lead) t.aac->PadQueue(int32_t(lead * int64_t(t.aac->m_inputFrameBytes)));
      t.priming = t.aac->Delay() + lead;
      kvquicktime_set_audio_edit_offset(m_movie, n, t.priming);
    }
    if (opus) {
      // Packets of 960 samples, their sizes as they come.
      kvquicktime_set_audio_vbr(m_movie, n);
      kvquicktime_reset_audio_chunk_samples(m_movie, n);
      XJQAUDIO in = given;
      in.fccHandler = textCode("Opus");
      in.wfx.channels = uint16_t(trackChannels);
      in.wfx.samplesPerSec = trackRate;
      t.aac = std::make_shared<KV_Audio_Encode>();
      if (t.aac->Init(&in) != 0 || !t.aac->IsOpen()) {
        logError("the Opus encoder does not open");
        return kFailed;
      }
      // The track's samples come as they are stored: 16-bit, the track's channels.
      t.aac->m_inputFrameBytes = 2u * uint32_t(trackChannels);
      // The decoder's set-up ('dOps'): its pre-skip is the encoder's look-ahead.
      const uint32_t preSkip = uint32_t(t.aac->Delay());
      const uint8_t dops[11] = {0,
                                uint8_t(trackChannels),
                                uint8_t(preSkip >> 8),
                                uint8_t(preSkip),
                                uint8_t(rate >> 24),
                                uint8_t(rate >> 16),
                                uint8_t(rate >> 8),
                                uint8_t(rate),
                                0,
                                0,
                                0};
      if (kvquicktime_stsd_table_t* table = kvquicktime_audio_stsd_table(m_movie, n))
        kvquicktime_user_atoms_add(&table->user_atoms, "dOps", dops, sizeof dops);
      kvquicktime_set_audio_edit_offset(m_movie, n, int64_t(preSkip));
    }
    if ((aac || opus) && trackRate != rate) {
      SwrContext* swr = nullptr;
      AVChannelLayout layout;
      av_channel_layout_default(&layout, trackChannels);
      if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, int(trackRate), &layout, AV_SAMPLE_FMT_S16,
                              int(rate), 0, nullptr) < 0 ||
          swr_init(swr) < 0) {
        swr_free(&swr);
        av_channel_layout_uninit(&layout);
        logError("the sound cannot be resampled to the encoded track's rate");
        return kFailed;
      }
      av_channel_layout_uninit(&layout);
      t.resampler.reset(swr, [](SwrContext* c) { swr_free(&c); });
    }
    if (ac3) {
      // Packets of 1536 samples, their sizes as they come.
      kvquicktime_set_audio_vbr(m_movie, n);
      kvquicktime_reset_audio_chunk_samples(m_movie, n);
      t.ac3 = true;
    }
    t.channels = trackChannels;
    t.rateRatio = rate ? double(trackRate) / double(rate) : 1.0;
    t.used = ch;
    t.bytes = bits / 8;
    // Encoders take little-endian samples.
    t.bigEndian = bigEndian && !aac && !opus;
    m_wtracks.push_back(std::move(t));
    // The holder's record names what the track stores.
    h->format.audio.fccHandler = textCode(aac ? "aac " : name);
    const WriteTrack& w = m_wtracks.back();
    indexAudioTrack(m_wtracks.size() - 1, h->format.audio, trackChannels, w.aac != nullptr || ac3,
                    uint32_t(w.aac ? (w.aac->IsOpus() ? w.aac->Delay() : w.priming) : 0));
  }
  m_audioChannelTotal = channels;
  m_audInfo = given;
  m_audInfo.wfx.samplesPerSec = trackRate;
  m_audInfo.wfx.channels = uint16_t(channels);
  m_audInfo.wfx.bitsPerSample = uint16_t(bits);
  m_audInfo.fccHandler = textCode(name);
  m_audioMask = 0;
  for (int p = 0; p * 2 < channels && p < 16; ++p) m_audioMask |= 3u << (2 * p);
  m_recalcAudio();
  return 0;
}

void CMFmov2::setWrittenChannels(int track, const XJQAUDIO& given, int channels, bool deepPcm)
{
  // The host's channel numbers as the container's channel codes.
  static const struct {
    uint8_t host;
    int32_t code;
  } kCodes[] = {{1, 1},   {2, 2},   {3, 3},  {12, 3}, {42, 3}, {4, 11}, {37, 11}, {5, 4},   {10, 4},  {6, 5},
                {11, 5},  {7, 9},   {35, 9}, {8, 10}, {36, 10}, {9, 6},  {17, 6},  {16, 7},  {33, 7},  {18, 8},
                {34, 8},  {38, 38}, {39, 39}};
  const uint8_t* assign = channelAssignment(given);
  int32_t codes[64] = {};
  if (assign[0] != 0 && assign[0] != 255) {
    for (int i = 0; i < kChannelAssignmentBytes; ++i) {
      for (const auto& c : kCodes)
        if (c.host == assign[i]) codes[i] = c.code;
      if (!assign[i]) break;
    }
    // A track of one channel takes its own byte, a block all from the
    // first, a pair its two.
    const int at = m_blockAudioTracks ? 0 : m_monoAudioTracks ? track : 2 * track;
    if (at + channels <= kChannelAssignmentBytes && codes[at])
      kvquicktime_set_channel_setup(m_movie, track, codes + at);
    return;
  }
  if (!deepPcm || (m_blockAudioTracks && track > 0)) return;
  if (assign[0] == 255) {
    // Raw container codes.
    for (int i = 0; i < kChannelAssignmentBytes; ++i) codes[i] = assign[i];
    kvquicktime_set_channel_setup(m_movie, track, codes);
  } else if (given.wfx.channels == 2 || given.wfx.channels == 0) {
    // Deep stereo sound says what its channels are: the pair left and
    // right, or its two single-channel tracks left and right.
    codes[0] = channels == 1 && (track & 1) ? 2 : 1;
    codes[1] = 2;
    kvquicktime_set_channel_setup(m_movie, track, codes);
  }
}

uint32_t CMFmov2::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED*)
{
  if (!m_movie || !m_writing) {
    ErrMsgOut(kWriteFailed, "mov2");
    return kFailed;
  }
  const uint32_t kind = type & 0xFF;
  // An AVI becomes OpenDML, its first RIFF started over the placeholder
  // at the file's start, once every track stands.
  if (m_isAvi && rec && (kind == MF_READ_VIDEO || kind == MF_READ_AUDIO) && m_movie->total_riffs == 0) {
    kvquicktime_set_avi_odml(m_movie, 1);
    kvquicktime_set_position(m_movie, 0);
    if (kvquicktime_avi_start_riff(m_movie) != 0) {
      m_writeFailed = true;
      ErrMsgOut(kWriteFailed, "mov2");
      return kFailed;
    }
  }
  if (kind == MF_READ_VIDEO) {
    // Size query: the largest frame the host should hand over.
    if (!rec) return std::max<uint32_t>(m_vidInfo.suggestedBufferSize, 0x100000u);
    // An empty frame (one the caller owes) shows the last picture again.
    if (rec->length == 0) return repeatLastFrame(frame, count ? count : 1, rec);
    if (count > 1 && !repeatable(rec->flags)) {
      logError("a predicted picture cannot be repeated");
      return kFailed;
    }
    const uint32_t r = (rec->pictureFlags & kTwoPictures) == kTwoPictures ? writeTwoPictures(frame, rec)
                                                                             : writeVideo(frame, rec);
    if (r) return r;
    keepLastFrame(rec);
    // A picture given for several frames is stored for each.
    return count > 1 ? repeatLastFrame(MF_FRAME_CONTINUE, count - 1, nullptr) : 0;
  }
  if (kind == MF_READ_AUDIO) {
    if (!rec) return m_audioFrameBytes * 2u;
    return writeAudio(frame, count, channelMask, rec);
  }
  return 0;
}

// A predicted picture shown again would be predicted from itself.
bool CMFmov2::repeatable(uint32_t flags) const
{
  const uint32_t c = m_writeCode, type = flags & 0xB0000000u;
  const bool longGop = fccIsh264(c) || fccIsHEVC(c) || fccIsMpeg(c) || c == textCode("mp4v");
  return !longGop || type == 0 || type == 0x10000000u;
}

void CMFmov2::keepLastFrame(const DFRAME* rec)
{
  if (!m_lastRecord) m_lastRecord.reset(new DFRAME);
  *m_lastRecord = *rec;
  m_lastFrame.assign(rec->data, rec->data + rec->length);
  // Captions and side data belong to the frame they came with.
  m_lastRecord->captionFlags = 0;
  m_lastRecord->captionLength = 0;
  m_lastRecord->aux = nullptr;
  m_lastRecord->auxSize = 0;
}

uint32_t CMFmov2::repeatLastFrame(uint32_t frame, uint32_t count, DFRAME* given)
{
  if (!m_lastRecord || m_lastFrame.empty()) {
    logWarning("Bad frame size == 0");
    return kFailed;
  }
  if (!repeatable(m_lastRecord->flags)) {
    logError("a predicted picture cannot be repeated");
    return kFailed;
  }
  for (uint32_t i = 0; i < count; ++i) {
    DFRAME& r = *m_lastRecord;
    r.data = m_lastFrame.data();
    r.length = r.capacity = uint32_t(m_lastFrame.size());
    // Each repeat has its own timecode.
    if (r.tc2 != 0xFFFFFFFFu) ++r.tc2;
    if (r.tc1 != 0xFFFFFFFFu) ++r.tc1;
    const uint32_t e = (r.pictureFlags & kTwoPictures) == kTwoPictures ? writeTwoPictures(i ? MF_FRAME_CONTINUE : frame, &r)
                                                                        : writeVideo(i ? MF_FRAME_CONTINUE : frame, &r);
    if (e) return e;
    if (given) given->frameNumber = r.frameNumber;
  }
  return 0;
}

void CMFmov2::startTimecode(const DFRAME* rec)
{
  if (m_disableTimecode || m_isAvi || m_xavc) return;
  int32_t tcType = m_ltcTcType > 0 ? m_ltcTcType : m_vitcTcType > 0 ? m_vitcTcType : m_tcType;
  const double fps = double(m_vidInfo.rate) / m_vidInfo.scale;
  if (tcType <= 0) tcType = int32_t(vidGetTCType(fps));
  const int frames = m_vidInfo.scale == 1001 ? int(m_vidInfo.rate / 1000) : int(std::lround(fps));
  if (frames <= 0) return;
  // Only the drop-frame countings count as drop frame (29.97 and 59.94).
  kvquicktime_add_timecode_track(m_movie, 0, isDropType(uint32_t(tcType)) ? 1 : 0, frames);
  if (const char* name = m_info.text[65]) kvquicktime_set_timecode_name(m_movie, 0, name);
  m_tcFollowRecords = !(m_startTC > 0) && rec->tc2 != 0xFFFFFFFFu;
}

uint32_t CMFmov2::writeTwoPictures(uint32_t frame, DFRAME* rec)
{
  // The record's words after the picture flags: the first picture's
  // length, then the second picture's flags.
  uint32_t split = 0, secondFlags = 0;
  memcpy(&split, rec->reserved8464, sizeof split);
  memcpy(&secondFlags, rec->reserved8464 + sizeof split, sizeof secondFlags);
  // A field pair that names no split (as a JPEG 2000 reader gives one) is
  // stored as one picture.
  if (split == 0) return writeVideo(frame, rec);
  if (!rec->data || split >= rec->length || (rec->capacity && rec->length > rec->capacity)) {
    ErrOut("ERROR(kvx_mov2): two-picture frame of %u bytes (room %u) cannot hold a first picture of %u bytes\n",
           rec->length, rec->capacity, split);
    return kFailed;
  }
  uint8_t* const data = rec->data;
  const uint32_t length = rec->length, flags = rec->flags, captionFlags = rec->captionFlags,
                 captionLength = rec->captionLength, tc2 = rec->tc2;
  rec->length = split;
  uint32_t r = writeVideo(frame, rec);
  if (r == 0) {
    // The second picture is the next sample: its own type when the record
    // gives one, the next timecode, and no captions (the first carried the
    // frame's; the same pair again would show twice).
    rec->data = data + split;
    rec->length = length - split;
    if (secondFlags & 0xB0000000u) rec->flags = (flags & ~0xB0000000u) | (secondFlags & 0xB0000000u);
    rec->captionFlags = 0;
    rec->captionLength = 0;
    if (tc2 != 0xFFFFFFFFu) rec->tc2 = tc2 + 1;
    r = writeVideo(MF_FRAME_CONTINUE, rec);
  }
  rec->data = data;
  rec->length = length;
  rec->flags = flags;
  rec->captionFlags = captionFlags;
  rec->captionLength = captionLength;
  rec->tc2 = tc2;
  return r;
}

uint32_t CMFmov2::writeVideo(uint32_t frame, DFRAME* rec)
{
  tagMFSTREAMHOLDER* h = m_streams[0];
  if (!h) {
    ErrMsgOut(kWriteFailed, "mov2");
    return kFailed;
  }
  const int64_t cursor = std::max<int64_t>(h->nextFrame, 0);
  if (frame != MF_FRAME_CONTINUE && int64_t(frame) != cursor) {
    ErrOut("ERROR(kvx_mov2): frame %u written out of order (next is %lld)\n", frame, (long long)cursor);
    return kFailed;
  }
  if (rec->length == 0 || !rec->data) {
    logWarning("Bad frame size == 0");
    return kFailed;
  }
  // A DV track holds DV frames only: other bytes (an uncompressed picture)
  // would be stored under the DV code and play as noise.
  const uint32_t code = m_writeCode;
  if ((fccIsDv25(code) || fccIsDv50(code) || fccIsDv100(code)) && !isDvFrame(rec->data, rec->length)) {
    ErrOut("ERROR(kvx_mov2): frame %lld of %u bytes is not a DV frame; the DV track does not take it\n",
           (long long)cursor, rec->length);
    return kFailed;
  }
  if (m_firstVideoPending) {
    m_firstVideoPending = false;
    startTimecode(rec);
  }
  if (!m_disableTimecode && !m_isAvi && !m_xavc) {
    int32_t tc = m_tcFollowRecords ? int32_t(rec->tc2) : (m_startTC > 0 ? m_startTC : 0) + int32_t(cursor);
    if (cursor == 0 || tc != m_tcLastWritten + 1) kvquicktime_set_timecode_start(m_movie, 0, tc);
    m_tcLastWritten = tc;
  }
  // Picture dependency for the long-GOP families; intra codecs store no
  // table (every frame a sync sample).
  uint8_t dependency = 0;
  const uint32_t c = m_writeCode;
  if (fccIsh264(c) || fccIsHEVC(c) || fccIsMpeg(c) || c == textCode("mp4v")) {
    const uint32_t t = rec->flags & 0xB0000000u;
    dependency = t == 0x20000000u ? 0x18 : t == 0x80000000u ? 0x14 : 0x20;
  }
  // The picture's composition offset in frames, when the record carries
  // one (a stored frame read from a movie with B-pictures).
  int64_t offsetFrames = 0;
  if (rec->flags & 0x02000000u) memcpy(&offsetFrames, rec->reserved8444, sizeof offsetFrames);
  if (offsetFrames < 0 || offsetFrames > 64) offsetFrames = 0;
  // Long-GOP pictures are presented from the first one stored.
  if (m_isAvi) dependency = 0;
  if (cursor == 0 && !m_isAvi && (fccIsh264(c) || fccIsMpeg(c) || c == textCode("mp4v")))
    kvquicktime_set_video_edit_offset(m_movie, 0, 0);
  if (uint32_t r = writeCaptions(cursor, rec)) return r;
  if (cursor == 0) mov2AresFromStream(m_movie, rec->data, rec->length);
  // An AVC-Intra frame read after a repositioning comes behind the
  // parameter header decoders are fed; the file keeps the frame alone.
  const uint32_t lead = fccIsAVCi(c) ? avcIntraLead(rec->data, rec->length) : 0;
  // AVC-Intra frames come with start codes; frames of length-prefixed
  // units (an AVC stream given an AVC-Intra code) need the record's
  // configuration box, or readers take them for start-code units.
  if (cursor == 0 && fccIsAVCi(c) && rec->length - lead > 4) {
    const uint8_t* d = rec->data + lead;
    const bool startCode = !memcmp(d, "\0\0\1", 3) || !memcmp(d, "\0\0\0\1", 4);
    const XJQVIDEO& v = m_vidInfo;
    const uint8_t* box = reinterpret_cast<const uint8_t*>(v.palette);
    if (!startCode && v.bmi.size > 48 && v.bmi.size - 40 <= sizeof v.palette && !memcmp(box + 4, "avcC", 4)) {
      const uint32_t boxSize = be32(box);
      if (boxSize > 8 && boxSize <= v.bmi.size - 40) kvquicktime_set_avcc(m_movie, 0, box + 8, boxSize - 8);
    }
  }
  // Pictures are timed by their count. Where the source's time broke (a
  // spliced stream), the new run's key picture can come to be shown no
  // later than the old run's last reordered one; the picture before it is
  // then held longer, so every picture keeps a time of its own.
  if (cursor == 0) m_shownEnd = m_heldFrames = 0;
  if (rec->flags & 0x02000000u) {
    const int64_t shown = cursor + m_heldFrames + offsetFrames;
    kvquicktime_video_map_t* vm = kvquicktime_video_map(m_movie, 0);
    if (cursor > 0 && dependency == 0x20 && shown < m_shownEnd && vm) {
      const int64_t hold = m_shownEnd - shown;
      vm->timestamp += hold * vm->track->mdia.minf.stbl.stts.default_duration;
      m_heldFrames += hold;
    }
    m_shownEnd = std::max(m_shownEnd, cursor + m_heldFrames + offsetFrames + 1);
  }
  if (kvquicktime_write_frame(m_movie, rec->data + lead, rec->length - lead, 0, dependency) != 0) {
    m_writeFailed = true;
    ErrMsgOut(kWriteFailed, "mov2");
    return kFailed;
  }
  // AVC and HEVC tracks are presented through an edit that starts where
  // the first picture is shown: its composition offset, or one frame when
  // it has none (the container's own start for AVC); the offsets follow it.
  // So are MPEG-2 pictures given in their coded order with their offsets
  // (a received stream): without them the last ones would be shown out of
  // order.
  kvquicktime_trak_t* vt = kvquicktime_video_trak(m_movie, 0);
  if (cursor == 0) m_mpegCts = fccIsMpeg(c) && (rec->flags & 0x02000000u);
  if (!m_isAvi && (kvquicktime_get_avcc(m_movie, 0, nullptr) || m_mpegCts ||
                   (vt && kvquicktime_get_stsd_user_atom(vt, "hvcC", nullptr, 0)))) {
    if (cursor == 0) {
      m_ctsShift = offsetFrames > 0 ? 0 : 1;
      kvquicktime_set_video_edit_offset(m_movie, 0, int64_t(m_vidInfo.scale) * (offsetFrames + m_ctsShift));
    }
    if (kvquicktime_trak_t* t = kvquicktime_video_trak(m_movie, 0)) {
      kvquicktime_ctts_add_sample(&t->mdia.minf.stbl.ctts, cursor,
                                  int32_t(int64_t(m_vidInfo.scale) * (offsetFrames + m_ctsShift)));
      t->mdia.minf.stbl.has_ctts = 1;
    }
  }
  m_vidInfo.length = uint32_t(cursor + 1);
  h->format.video.length = m_vidInfo.length;
  // A chunk of gathered pictures is complete: the sound due goes after it.
  if (m_chunkFrames > 1 && (cursor + 1) % m_chunkFrames == 0)
    if (uint32_t r = flushAudioChunks(false)) return r;
  indexVideoFrame(cursor, rec);
  h->nextFrame = cursor + 1;
  h->lastFrame = cursor;
  h->lastSize = rec->length;
  rec->frameNumber = int32_t(cursor);
  return 0;
}

uint32_t CMFmov2::writeAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  if (m_wtracks.empty()) {
    if (!rec->length) return 0;
    ErrMsgOut(kWriteFailed, "mov2");
    return kFailed;
  }
  if (m_wtracks[0].ac3) return writeAc3(frame, rec);
  uint32_t mask = channelMask;
  int first = -1, n = 0;
  for (int b = 0; b < 32; ++b)
    if (mask & (1u << b)) {
      if (first < 0) first = b;
      ++n;
    }
  if (first < 0 || !rec->data || count == 0) {
    if (count == 0) return 0;
    logError("audio write without channels or data");
    return kFailed;
  }
  const uint64_t perSample = uint64_t(count) * uint64_t(n);
  const uint32_t inBytes = perSample ? uint32_t(rec->length / perSample) : 0;
  // 24-bit samples come packed (as the write record describes them) or in
  // the top of 32-bit words.
  if ((inBytes < 2 || inBytes > 4) || uint64_t(inBytes) * perSample != rec->length) {
    ErrOut("ERROR(kvx_mov2): %u bytes do not hold %u samples of %d channels\n", rec->length, count, n);
    return kFailed;
  }
  // Each channel of the request goes to its track's block at that track's
  // own cursor; every track touched advances once by the count.
  const int perTrack = m_blockAudioTracks ? m_wtracks[0].channels : m_monoAudioTracks ? 1 : 2;
  std::vector<char> touched(m_wtracks.size(), 0);
  int k = 0;
  for (int b = first; b < 32 && k < n; ++b) {
    if (!(mask & (1u << b))) continue;
    const int ch = k++;
    const int track = b / perTrack, within = b % perTrack;
    if (track >= int(m_wtracks.size())) continue;
    WriteTrack& t = m_wtracks[size_t(track)];
    if (within >= t.used) continue;
    // Each channel has its own cursor: the channels of one track (a block
    // of all of them) may come pair by pair.
    if (t.filled.size() != size_t(t.channels)) t.filled.assign(size_t(t.channels), t.pending);
    const int64_t cursor = t.filled[size_t(within)];
    if (frame != MF_FRAME_CONTINUE && int64_t(frame) != cursor) {
      ErrOut("ERROR(kvx_mov2): samples at %u written out of order (next is %lld)\n", frame, (long long)cursor);
      return kFailed;
    }
    touched[size_t(track)] = 1;
    t.filled[size_t(within)] = cursor + count;
    const size_t frameBytes = size_t(t.channels) * t.bytes;
    const size_t base = size_t(cursor - t.flushed) * frameBytes;
    if (t.block.size() < base + size_t(count) * frameBytes) t.block.resize(base + size_t(count) * frameBytes, 0);
    uint8_t* out = t.block.data() + base + size_t(within) * t.bytes;
    const uint8_t* in = rec->data + size_t(ch) * inBytes;
    for (uint32_t i = 0; i < count; ++i, out += frameBytes, in += size_t(n) * inBytes) {
      uint32_t s;  // the sample in the top bits
      if (inBytes == 2) {
        uint16_t v;
        memcpy(&v, in, 2);
        s = uint32_t(v) << 16;
      } else if (inBytes == 3) {
        s = uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24;
      } else {
        memcpy(&s, in, 4);
      }
      if (t.bytes == 2 && t.bigEndian) {
        out[0] = uint8_t(s >> 24), out[1] = uint8_t(s >> 16);
      } else if (t.bytes == 2) {
        out[0] = uint8_t(s >> 16), out[1] = uint8_t(s >> 24);
      } else if (t.bytes == 4 && t.bigEndian) {
        out[0] = uint8_t(s >> 24), out[1] = uint8_t(s >> 16), out[2] = uint8_t(s >> 8), out[3] = uint8_t(s);
      } else if (t.bytes == 4) {
        memcpy(out, &s, 4);
      } else if (t.bigEndian) {
        out[0] = uint8_t(s >> 24), out[1] = uint8_t(s >> 16), out[2] = uint8_t(s >> 8);
      } else {
        out[0] = uint8_t(s >> 8), out[1] = uint8_t(s >> 16), out[2] = uint8_t(s >> 24);
      }
    }
  }
  for (size_t track = 0; track < m_wtracks.size(); ++track) {
    if (!touched[track]) continue;
    WriteTrack& t = m_wtracks[track];
    // The samples every fed channel holds are complete.
    t.pending = *std::min_element(t.filled.begin(), t.filled.begin() + std::max(t.used, 1));
    if (tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + track]) {
      h->nextFrame = t.pending;
      h->lastSize = rec->length;
    }
  }
  for (size_t track = 0; track < m_wtracks.size(); ++track) {
    WriteTrack& t = m_wtracks[track];
    if (!t.aac || !touched[track]) continue;
    // The samples of this call, 16 bits, go to the encoder.
    const size_t bytes = size_t(count) * size_t(t.channels) * 2;
    const uint8_t* pcm = t.block.data() + t.block.size() - bytes;
    if (uint32_t r = t.resampler ? resampleAac(track, pcm, uint32_t(bytes)) : encodeAac(track, pcm, uint32_t(bytes), false))
      return r;
    t.block.clear();
    t.flushed = t.pending;
  }
  // Gathered frames take their sound after each whole chunk of pictures.
  if (m_chunkFrames <= 1)
    if (uint32_t r = flushAudioChunks(false)) return r;
  m_audInfo.length = uint32_t(std::min<int64_t>(m_wtracks[0].pending, 0xFFFFFFFFll));
  rec->frameNumber = int32_t(frame);
  return 0;
}

uint32_t CMFmov2::encodeOpus(size_t track, const uint8_t* pcm16, uint32_t bytes, bool finish)
{
  WriteTrack& t = m_wtracks[track];
  KV_Audio_Encode& e = *t.aac;
  const uint32_t packetBytes = uint32_t(t.channels) * 2 * KV_Audio_Encode::kOpusFrameSamples;
  if (finish) {
    // The decoder drops the pre-skip first: as many zero samples after the
    // last one keep the sound whole, and the last packet is filled up.
    e.PadQueue(e.Delay() * t.channels * 2);
    const uint32_t part = uint32_t(e.QueuedBytes() % packetBytes);
    if (part) e.PadQueue(int32_t(packetBytes - part));
  }
  t.unit.resize(1500);
  // The input goes in pieces of a few packets, each drained at once, so the
  // encoder's queue never fills.
  uint32_t at = 0;
  do {
    const uint32_t piece = pcm16 ? std::min(bytes - at, 4 * packetBytes) : 0;
    for (bool first = true; first || e.QueuedBytes() >= packetBytes; first = false) {
      uint32_t len = uint32_t(t.unit.size());
      uint64_t queued = 0;
      if (e.EncodeFrameAudio(t.unit.data(), &len, first && piece ? pcm16 + at : nullptr, first ? piece : 0,
                             &queued) != 0) {
        logError("Opus encoding failed");
        return kFailed;
      }
      if (!len) continue;
      if (kvquicktime_write_audio_packet(m_movie, t.unit.data(), int(KV_Audio_Encode::kOpusFrameSamples), int(len),
                                         int(track)) != 0) {
        m_writeFailed = true;
        ErrMsgOut(kWriteFailed, "mov2");
        return kFailed;
      }
      indexAacPacket(track, t.packets++, KV_Audio_Encode::kOpusFrameSamples);
    }
    at += piece;
  } while (pcm16 && at < bytes);
  return 0;
}

uint32_t CMFmov2::encodeAac(size_t track, const uint8_t* pcm16, uint32_t bytes, bool finish)
{
  WriteTrack& t = m_wtracks[track];
  if (t.aac->IsOpus()) return encodeOpus(track, pcm16, bytes, finish);
  if (finish) t.aac->Finish();
  t.unit.resize(8192);
  const uint64_t unitBytes = uint64_t(t.aac->m_inputFrameBytes) * 1024;
  uint64_t queued = 0;
  // The input goes in pieces of a few units, each drained before the next,
  // so the encoder's queue never overflows (it would drop the input).
  const uint32_t pieceMax = uint32_t(unitBytes) * 4;
  uint32_t at = 0;
  do {
    const uint32_t piece = pcm16 ? std::min(bytes - at, pieceMax) : 0;
    for (bool first = true;; first = false) {
      uint32_t len = uint32_t(t.unit.size());
      if (t.aac->EncodeFrameAudio(t.unit.data(), &len, first && piece ? pcm16 + at : nullptr, first ? piece : 0,
                                  &queued) != 0) {
        logError("AAC encoding failed");
        return kFailed;
      }
      if (len >= 7 && t.unit[0] == 0xFF && (t.unit[1] & 0xF0) == 0xF0) {
        if (!t.aacConfigured) {
          // The decoder configuration from the first unit's ADTS header.
          uint8_t config[2];
          KV_Audio_Encode::MakeAudioSpecificConfig(t.unit.data(), config, uint32_t(t.channels));
          if (kvquicktime_trak_t* trak = kvquicktime_audio_trak(m_movie, int(track)))
            if (kvquicktime_esds_t* e = kvquicktime_set_esds_config(trak, config, 2)) {
              uint32_t rate = 128000;
              kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "AACBitRate", &rate, 0);
              e->ES_ID = uint16_t(0x5000 + track);
              e->objectTypeId = 0x40;  // MPEG-4 audio
              e->streamType = 21;
              e->bufferSizeDB = 647;
              if (rate >= 128000 && rate <= 131072) {
                e->avgBitrate = 125136;
                e->maxBitrate = 148896;
              } else {
                e->avgBitrate = rate;
                e->maxBitrate = uint32_t(float(rate) * 1.2f);
              }
            }
          t.aacConfigured = true;
        }
        // The stored unit goes without its ADTS header.
        const uint32_t header = (t.unit[1] & 1) ? 7 : 9;
        if (kvquicktime_write_audio_packet(m_movie, t.unit.data() + header, 1024, int(len - header), int(track)) != 0) {
          m_writeFailed = true;
          ErrMsgOut(kWriteFailed, "mov2");
          return kFailed;
        }
        indexAacPacket(track, t.packets++);
        continue;
      }
      if (finish ? t.aac->Finished() : queued < unitBytes) break;
      if (!finish && len == 0 && !first && queued < unitBytes) break;
    }
    at += piece;
  } while (pcm16 && at < bytes);
  return 0;
}

uint32_t CMFmov2::resampleAac(size_t track, const uint8_t* pcm16, uint32_t bytes)
{
  // The samples at the track's rate go on to the encoder; none given
  // flushes what the resampler holds.
  WriteTrack& t = m_wtracks[track];
  const int frameBytes = t.channels * 2;
  const int in = int(bytes / uint32_t(frameBytes));
  const int room = swr_get_out_samples(t.resampler.get(), in);
  if (room < 0) {
    logError("resampling the sound failed");
    return kFailed;
  }
  t.resampled.resize(size_t(room + 1) * size_t(frameBytes));
  uint8_t* out = t.resampled.data();
  const int got = swr_convert(t.resampler.get(), &out, room + 1, pcm16 ? &pcm16 : nullptr, pcm16 ? in : 0);
  if (got < 0) {
    logError("resampling the sound failed");
    return kFailed;
  }
  return got ? encodeAac(track, out, uint32_t(got * frameBytes), false) : 0;
}

uint32_t CMFmov2::flushAudioChunks(bool all)
{
  for (size_t n = 0; n < m_wtracks.size(); ++n) {
    WriteTrack& t = m_wtracks[n];
    if (t.aac || t.ac3) continue;
    const size_t frameBytes = size_t(t.channels) * t.bytes;
    while (t.pending - t.flushed >= m_audioChunkSamples || (all && t.pending > t.flushed)) {
      const int64_t samples = std::min<int64_t>(t.pending - t.flushed, m_audioChunkSamples);
      if (kvquicktime_write_audio_chunk(m_movie, t.block.data(), samples, int(n)) != 0) {
        m_writeFailed = true;
        ErrMsgOut(kWriteFailed, "mov2");
        return kFailed;
      }
      indexAudioChunk(n, samples);
      t.flushed += samples;
      t.block.erase(t.block.begin(), t.block.begin() + ptrdiff_t(size_t(samples) * frameBytes));
    }
  }
  return 0;
}

// The record's mastering display and content light level values (its HDR
// text) as the sample description's 'mdcv' and 'clli' boxes, the parts the
// text holds; once per track (a later record with the text adds nothing).
void CMFmov2::writeHdrBoxes()
{
  const char* text = m_info.text[XJQID_HDR];
  kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0);
  if (m_isAvi || !text || !*text || !trak) return;
  if (kvquicktime_get_stsd_user_atom(trak, "mdcv", nullptr, 0) ||
      kvquicktime_get_stsd_user_atom(trak, "clli", nullptr, 0))
    return;
  XJQ_HDR hdr;
  uint8_t mastering[24], light[4];
  const uint32_t parts = xjqutilParseHdr(text, &hdr) ? xjqutilWriteHdrPayloads(&hdr, mastering, light) : 0;
  if (!parts) {
    ErrFmtOut(0x80000000u, 0, 0,
              "WARNING(kvx_mov2): HDR values \"%.120s\" are not G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min) CLL(max,average); "
              "no mastering boxes written\n", text);
    return;
  }
  if (parts & XJQ_HDR_MASTERING) kvquicktime_add_stsd_user_atom(m_movie, 0, mastering, sizeof mastering, "mdcv");
  if (parts & XJQ_HDR_LIGHT_LEVEL) kvquicktime_add_stsd_user_atom(m_movie, 0, light, sizeof light, "clli");
}

void CMFmov2::writeMetadataTexts()
{
  // The information record's texts that the movie's user data carries.
  struct Text {
    int id;
    void (*set)(kvquicktime_t*, const char*);
  };
  static const Text kTexts[] = {{13, kvquicktime_set_comment}, {21, kvquicktime_set_author},
                                {24, kvquicktime_set_album},   {25, kvquicktime_set_artist},
                                {34, kvquicktime_set_genre},   {36, kvquicktime_set_info},
                                {46, kvquicktime_set_track}};
  for (const Text& t : kTexts) {
    const char* text = m_info.text[t.id];
    if (text && *text) t.set(m_movie, text);
  }
}

uint32_t CMFmov2::finishWrite()
{
  // Frames the caller announced and never gave show the last picture.
  uint32_t owedResult = 0;
  if (m_framesOwed && m_streams[0]) {
    const uint32_t owed = m_framesOwed;
    m_framesOwed = 0;
    owedResult = repeatLastFrame(MF_FRAME_CONTINUE, owed, nullptr);
  }
  m_lastRecord.reset();
  m_lastFrame = std::vector<uint8_t>();
  // The last gathered pictures make their chunk before the sound after them.
  if (m_chunkFrames > 1) kvquicktime_flush_video_chunk(m_movie, 0);
  uint32_t result = flushAudioChunks(true);
  if (owedResult) result = owedResult;
  // The last caption sample lasts to the end of the pictures.
  if (uint32_t r = writeCaptionSample(std::max<int64_t>(m_streams[0] ? m_streams[0]->nextFrame : 0, 0))) result = r;
  m_ccWriteTrack = -1;
  m_cc708WriteTrack = -1;
  m_ccRefused = false;
  // The encoders' tails: the samples still queued, then their delayed units.
  for (size_t n = 0; n < m_wtracks.size(); ++n)
    if (m_wtracks[n].aac && m_wtracks[n].aac->IsOpen()) {
      if (m_wtracks[n].resampler)
        if (uint32_t r = resampleAac(n, nullptr, 0)) result = r;
      if (uint32_t r = encodeAac(n, nullptr, 0, true)) result = r;
      m_wtracks[n].aac->Close();
      // The edit ends at the last sample given, before the last unit's padding.
      const WriteTrack& t = m_wtracks[n];
      kvquicktime_set_audio_edit_duration(m_movie, int(n), int64_t(double(t.pending) * t.rateRatio + 0.5));
    }
  // The timecode track is kept out of playback, with its counting intact.
  if (!m_disableTimecode && !m_isAvi && !m_xavc) kvquicktime_set_timecode_enabled(m_movie, 0, 0);
  closeIndex();
  if (kvquicktime_close(m_movie) != 0 || m_writeFailed) {
    logError("the movie could not be written whole");
    result = kWriteFailed;
  }
  m_movie = nullptr;
  m_writing = false;
  m_wtracks.clear();
  if (m_xavc) renameXavc();
  m_xavc = false;
  m_chunkFrames = 1;
  return result;
}

void CMFmov2::renameXavc()
{
  // clip.mp4 becomes CLIP.MP4 in its folder, as XAVC cameras name their
  // clips; a file of that name already there is never replaced.
  const std::string path = fileName();
  const size_t slash = path.rfind('/');
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() < from + 4 || path.compare(path.size() - 4, 4, ".mp4") != 0) return;
  std::string upper = path;
  for (size_t i = from; i < upper.size(); ++i) upper[i] = char(toupper(uint8_t(upper[i])));
  if (upper == path) return;
  // link() refuses an existing name, so nothing is replaced.
  if (link(path.c_str(), upper.c_str()) != 0) {
    ErrOut("WARNING(kvx_mov2): '%s' not renamed to '%s': %s\n", path.c_str(), upper.c_str(),
           errno == EEXIST ? "that file exists" : strerror(errno));
    return;
  }
  unlink(path.c_str());
}
