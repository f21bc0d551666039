#include "kvMXF6Class.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "codecinfo.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvmem.h"
#include "mfwriterread.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kUnsupported = 0xE8022007u;
constexpr uint32_t kVideoWriteFailure = 0xE802300Eu;
constexpr uint32_t kWriteFailed = 0xE802300Fu;

constexpr uint32_t fcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// The AVC-Intra formats a P2 clip holds: the codes a row takes, the whole
// frame rates (rate / scale truncated) it takes them at, and what it
// writes. Coding bytes 0 0: the generic AVC label.
struct Format {
  uint32_t codeA, codeB;
  uint8_t rates[4];
  uint32_t stored;
  const char* codec;
  const char* rateText;
  int32_t num, den;
  uint32_t firstBytes, otherBytes;
  uint8_t coding14, coding15;
};

constexpr Format kFormats[] = {
    {fcc("ai12"), fcc("ai13"), {23, 24}, fcc("ai13"), "AVC-I_1080/23.98p", "23.98p", 24000, 1001, 472576, 472064, 0x31, 0x03},
    {fcc("ai12"), fcc("ai13"), {25}, fcc("ai12"), "AVC-I_1080/25p", "25p", 25, 1, 568832, 568320, 0x31, 0x04},
    {fcc("ai12"), fcc("ai13"), {29, 30}, fcc("ai13"), "AVC-I_1080/29.97p", "29.97p", 30000, 1001, 472576, 472064, 0x31, 0x03},
    {fcc("ai15"), fcc("ai16"), {23, 24}, fcc("ai13"), "AVC-I_1080/23.98p", "23.98p", 24000, 1001, 472576, 472064, 0x31, 0x03},
    {fcc("ai15"), fcc("ai16"), {25, 50}, fcc("ai15"), "AVC-I_1080/50i", "50i", 25, 1, 568832, 568320, 0x31, 0x02},
    {fcc("ai15"), fcc("ai16"), {29, 30, 59, 60}, fcc("ai16"), "AVC-I_1080/59.94i", "59.94i", 30000, 1001, 472576, 472064, 0x31, 0x01},
    {fcc("ai1p"), fcc("ai1q"), {23, 24}, fcc("ai1p"), "AVC-I_720/29.97p", "23.98p", 24000, 1001, 236544, 236032, 0x31, 0x08},
    {fcc("ai1p"), fcc("ai1q"), {25}, fcc("ai1q"), "AVC-I_720/50p", "25p", 25, 1, 284672, 284160, 0x31, 0x09},
    {fcc("ai1p"), fcc("ai1q"), {29, 30}, fcc("ai1p"), "AVC-I_720/59.94p", "29.97p", 30000, 1001, 236544, 236032, 0x31, 0x08},
    {fcc("ai1p"), fcc("ai1q"), {50}, fcc("ai1q"), "AVC-I_720/50p", "50p", 50, 1, 284672, 284160, 0x31, 0x09},
    {fcc("ai1p"), fcc("ai1q"), {59, 60}, fcc("ai1p"), "AVC-I_720/59.94p", "59.94p", 60000, 1001, 236544, 236032, 0x31, 0x08},
    {fcc("ai22"), fcc("ai23"), {23, 24}, fcc("ai22"), "AVC-I_1080/23.98p", "23.98p", 24000, 1001, 472576, 472064, 0, 0},
    {fcc("ai22"), fcc("ai23"), {25}, fcc("ai22"), "AVC-I_1080/25p", "25p", 25, 1, 568832, 568320, 0, 0},
    {fcc("ai22"), fcc("ai23"), {29, 30}, fcc("ai23"), "AVC-I_1080/29.97p", "29.97p", 30000, 1001, 472576, 472064, 0, 0},
    {fcc("ai22"), fcc("ai23"), {59, 60}, fcc("ai23"), "AVC-I_1080/29.97p", "29.97p", 60000, 1001, 472576, 472064, 0, 0},
    {fcc("ai25"), fcc("ai26"), {25, 50}, fcc("ai25"), "AVC-I_1080/50i", "50i", 25, 1, 568832, 568320, 0, 0},
    {fcc("ai25"), fcc("ai26"), {29, 30, 59, 60}, fcc("ai26"), "AVC-I_1080/59.94i", "59.94i", 30000, 1001, 472576, 472064, 0, 0},
    {fcc("ai2p"), fcc("ai2q"), {23, 24}, fcc("ai1p"), "AVC-I_720/29.97p", "23.98p", 24000, 1001, 236544, 236032, 0, 0},
    {fcc("ai2p"), fcc("ai2q"), {25}, fcc("ai1q"), "AVC-I_720/50p", "25p", 25, 1, 284672, 284160, 0, 0},
    {fcc("ai2p"), fcc("ai2q"), {29, 30}, fcc("ai1p"), "AVC-I_720/59.94p", "29.97p", 30000, 1001, 236544, 236032, 0, 0},
    {fcc("ai2p"), fcc("ai2q"), {50}, fcc("ai1q"), "AVC-I_720/50p", "50p", 50, 1, 284672, 284160, 0, 0},
    {fcc("ai2p"), fcc("ai2q"), {59, 60}, fcc("ai1p"), "AVC-I_720/59.94p", "59.94p", 60000, 1001, 236544, 236032, 0, 0},
    {fcc("ai52"), fcc("ai53"), {23, 24}, fcc("ai53"), "AVC-I_1080/29.97p", "23.98p", 24000, 1001, 232960, 232448, 0x21, 0x01},
    {fcc("ai52"), fcc("ai53"), {25, 50}, fcc("ai52"), "AVC-I_1080/25p", "25p", 25, 1, 281088, 280576, 0x21, 0x04},
    {fcc("ai52"), fcc("ai53"), {29, 30, 59, 60}, fcc("ai53"), "AVC-I_1080/29.97p", "29.97p", 30000, 1001, 232960, 232448, 0x21, 0x03},
    {fcc("ai55"), fcc("ai56"), {23, 24}, fcc("ai53"), "AVC-I_1080/29.97p", "23.98p", 24000, 1001, 232960, 232448, 0x21, 0x01},
    {fcc("ai55"), fcc("ai56"), {25, 50}, fcc("ai55"), "AVC-I_1080/50i", "50i", 25, 1, 281088, 280576, 0x21, 0x02},
    {fcc("ai55"), fcc("ai56"), {29, 30, 59, 60}, fcc("ai56"), "AVC-I_1080/59.94i", "59.94i", 30000, 1001, 232960, 232448, 0x21, 0x01},
    {fcc("ai5p"), fcc("ai5q"), {23, 24}, fcc("ai5p"), "AVC-I_720/59.94p", "23.98p", 24000, 1001, 116736, 116224, 0x21, 0x08},
    {fcc("ai5p"), fcc("ai5q"), {25}, fcc("ai5q"), "AVC-I_720/50p", "25p", 25, 1, 140800, 140288, 0x21, 0x09},
    {fcc("ai5p"), fcc("ai5q"), {29, 30}, fcc("ai5p"), "AVC-I_720/59.94p", "29.97p", 30000, 1001, 116736, 116224, 0x21, 0x08},
    {fcc("ai5p"), fcc("ai5q"), {50}, fcc("ai5q"), "AVC-I_720/50p", "50p", 50, 1, 140800, 140288, 0x21, 0x09},
    {fcc("ai5p"), fcc("ai5q"), {59, 60}, fcc("ai5p"), "AVC-I_720/59.94p", "59.94p", 60000, 1001, 116736, 116224, 0x21, 0x08},
};

// The codes whose first frame must carry the parameter-set header.
bool isAvcIntraFamily(uint32_t code)
{
  if ((code & 0xFFFF0000u) == 0x61690000u) {
    const char f = char(code >> 8), k = char(code);
    return (f == '1' || f == '2' || f == '5') && strchr("2356pq", k) && k;
  }
  return code == fcc("AVin") || code == fcc("avLT") || code == fcc("avc4") || code == fcc("avcV");
}

const mxfUL kPictureContainer = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x02}};
const mxfUL kSoundContainer = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x04, 0x00}};
const mxfKey kPictureKey = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}};
const mxfKey kSoundKey = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16, 0x01, 0x04, 0x01}};

// The DVCPRO HD formats of a P2 clip, by lines and whole frame rate: DV
// frames of 100 Mb/s clip-wrapped, the picture coding and container labels
// told apart by their byte 14.
struct DvFormat {
  uint32_t lines;
  uint8_t rates[4];
  const char* codec;
  const char* rateText;
  int32_t num, den;
  uint32_t width, frameBytes;
  uint8_t coding, container;
};

constexpr DvFormat kDvFormats[] = {
    {1080, {25}, "DV100_1080/50i", "50i", 25, 1, 1440, 576000, 0x02, 0x61},
    {1080, {29, 30}, "DV100_1080/59.94i", "59.94i", 30000, 1001, 1280, 480000, 0x01, 0x60},
    {720, {50}, "DV100_720/50p", "50p", 50, 1, 960, 288000, 0x04, 0x63},
    {720, {59, 60}, "DV100_720/59.94p", "59.94p", 60000, 1001, 960, 240000, 0x03, 0x62},
};

const mxfUL kDvPictureContainer = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x02, 0x60, 0x02}};
const mxfUL kDvPictureCoding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x02, 0x02, 0x01, 0x00}};
// The clip-wrapped DV element.
const mxfKey kDvPictureKey = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01}};

const char* const kFolders[] = {"CONTENTS",      "CONTENTS/AUDIO", "CONTENTS/CLIP",  "CONTENTS/ICON",
                                "CONTENTS/VOICE", "CONTENTS/PROXY", "CONTENTS/VIDEO", "CONTENTS/METADATA"};

} // namespace

CMFMXF6::CMFMXF6(uint32_t openArg) : CAMediaFile(openArg)
{
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", "MXF P2 AVCi");
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", "MXF P2 AVCi");
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "%s", "MXF P2 AVCi");
  // Tests lower the clip limit to see spanning without gigabytes.
  if (const char* limit = getenv("LUMRIX_P2_CLIP_BYTES")) {
    const unsigned long long v = strtoull(limit, nullptr, 10);
    if (v > 0 && v < kMaxClipBytes) m_maxClipBytes = v;
  }
}

CMFMXF6::~CMFMXF6() { Close(); }

uint32_t CMFMXF6::fail(uint32_t code, const std::string& why)
{
  ErrOut("ERROR(kvx_MXF6): '%s': %s\n", m_path.c_str(), why.c_str());
  return code;
}

uint32_t CMFMXF6::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_creating) Close();
  if (!name || !*name) return kFail;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (!m_fCreateFile()) {
    m_setClose();
    return kFail;
  }
  m_path = name;
  const size_t slash = m_path.find_last_of('/');
  m_cardRoot = slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash);
  const std::string file = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  const size_t dot = file.find_last_of('.');
  m_userClipName = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  for (const char* folder : kFolders) {
    const std::string p = m_cardRoot + "/" + folder;
    struct stat st;
    if (mkdir(p.c_str(), 0755) != 0 && !(errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      const int e = errno == EEXIST ? ENOTDIR : errno;
      fail(kFail, "cannot make the card folder " + p + ": " + strerror(e));
      m_setClose();
      return kFail;
    }
  }
  for (p2::P2AtomOutput& o : m_outputs) {
    p2::releaseOutput(o);
    o = p2::P2AtomOutput();
  }
  m_outputCount = m_clipOutputCount = 0;
  m_havePicture = m_filesOpen = m_spanPending = m_full = m_failed = m_soundWarned = m_haveHeader = false;
  m_segments.clear();
  m_firstPicture.clear();
  m_nextPicture = 0;
  m_channels = 0;
  m_creating = true;
  m_fileType = fileType == 134 ? 134 : 163;
  m_dv = m_fileType == 134;
  const char* typeName = m_dv ? "MXF P2 DV" : "MXF P2 AVCi";
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", typeName);
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", typeName);
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "%s", typeName);
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = m_fileType;
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_mxf6(%s)  ", name);
  return 0;
}

uint32_t CMFMXF6::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_creating) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  uint32_t result = 0;
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    const auto text = [&](const char* n) {
      const char* t = xjqInfoText(&m_info, xjqInfoIdOf(n));
      return std::string(t ? t : "");
    };
    m_editor = text("Editor");
    m_composer = text("Composer");
    m_episode = text("Episode");
    m_scene = text("Scene");
    m_shot = text("Shot");
    m_take = text("Take");
    const char* package = xjqInfoText(&m_info, 5); // the file package's GUID
    m_packageGuid = package ? package : "";
    m_clipGuid = text("UMID");
    const int32_t type = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);
    m_dropFrame = type == 4 || type == 32;
  }
  if (m_filesOpen || !m_segments.empty()) return result; // the recording's shape is fixed
  if (vid) {
    m_havePicture = false;
    m_outputCount = 0;
    const uint32_t code = vid->fccHandler ? vid->fccHandler : vid->bmi.compression;
    const uint32_t whole = vid->scale ? uint32_t(float(vid->rate) / float(vid->scale)) : 0;
    const int32_t lines = vid->bmi.height < 0 ? -vid->bmi.height : vid->bmi.height;
    p2::P2AtomOutput o;
    o.isPicture = true;
    o.dataDef = g_PictureDataDef_label;
    o.sourceTrackID = o.materialTrackID = o.materialTrackNumber = 1;
    uint32_t stored = code;
    char c[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    for (char& ch : c)
      if (ch && (ch < 0x20 || ch > 0x7e)) ch = '?';
    const std::string rateText = std::string(" at ") + std::to_string(vid->rate) + "/" + std::to_string(vid->scale);
    if (m_dv) {
      if (!fccIsDv100(code) && !fccIsDv100(__builtin_bswap32(code))) {
        fail(kUnsupported, std::string("UnsupportedCodec ('") + c + "'; P2 DVCPRO HD clips hold DVCPRO HD)");
        return ErrMsgOut(kUnsupported, "UnsupportedCodec");
      }
      const DvFormat* hit = nullptr;
      for (const DvFormat& f : kDvFormats)
        for (uint8_t r : f.rates)
          if (r && r == whole && int32_t(f.lines) == lines) hit = &f;
      if (!hit) {
        fail(kUnsupported, std::string("UnsupportedFrameRate (") + c + ", " + std::to_string(lines) + " lines" +
                               rateText + "; DVCPRO HD is 1080 lines at 25 or 29.97, 720 at 50 or 59.94)");
        return ErrMsgOut(kUnsupported, "UnsupportedFrameRate");
      }
      const bool interlaced = hit->lines == 1080;
      o.essElementKey = kDvPictureKey;
      o.essenceContainerLabel = kDvPictureContainer;
      o.essenceContainerLabel.octet[14] = hit->container;
      o.sourceTrackNumber = 0x18010201u;
      o.avcClass = 0;
      o.codecString = hit->codec;
      o.frameRateString = hit->rateText;
      o.frameRate = o.editRate = m_editUnit = {hit->num, hit->den};
      o.frameSizeFirst = o.frameSize = hit->frameBytes;
      o.storedWidth = hit->width;
      o.storedHeight = interlaced ? 540 : 720;
      o.videoLineMap[0] = interlaced ? 21 : 26;
      o.videoLineMap[1] = interlaced ? 584 : 0;
      o.frameLayout = interlaced ? 1 : 0;
      o.verticalSubsampling = 1;
      o.pictureEssenceCoding = kDvPictureCoding;
      o.pictureEssenceCoding.octet[14] = hit->coding;
    } else {
      const Format* hit = nullptr;
      bool known = false;
      for (const Format& f : kFormats) {
        if (code != f.codeA && code != f.codeB) continue;
        known = true;
        for (uint8_t r : f.rates)
          if (r && r == whole) hit = &f;
        if (hit) break;
      }
      if (!hit) {
        fail(kUnsupported, known ? std::string("UnsupportedFrameRate (") + c + rateText + ")"
                                 : std::string("UnsupportedCodec ('") + c + "'; P2 clips hold AVC-Intra 50, 100 and 200)");
        return ErrMsgOut(kUnsupported, known ? "UnsupportedFrameRate" : "UnsupportedCodec");
      }
      o.essElementKey = kPictureKey;
      o.essenceContainerLabel = kPictureContainer;
      o.sourceTrackNumber = 0x15010601u;
      const char family = char(code >> 8);
      o.avcClass = family == '5' ? 50 : family == '2' ? 200 : 100;
      o.codecString = hit->codec;
      o.frameRateString = hit->rateText;
      o.frameRate = o.editRate = m_editUnit = {hit->num, hit->den};
      o.frameSizeFirst = hit->firstBytes;
      o.frameSize = hit->otherBytes;
      const bool is720 = strstr(hit->codec, "720") != nullptr;
      const bool interlaced = hit->rateText[strlen(hit->rateText) - 1] == 'i';
      // Class 50 stores 1440 (960) samples a line.
      o.storedWidth = o.avcClass == 50 ? (is720 ? 960 : 1440) : is720 ? 1280 : 1920;
      o.storedHeight = is720 ? 720 : interlaced ? 540 : 1080;
      o.videoLineMap[0] = is720 ? 26 : interlaced ? 21 : 42;
      o.videoLineMap[1] = interlaced ? 584 : 0;
      o.frameLayout = interlaced ? 1 : 0;
      o.verticalSubsampling = o.avcClass == 50 ? 2 : 1;
      o.pictureEssenceCoding = hit->coding14 ? mxfUL{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02,
                                                     0x02, 0x01, 0x32, hit->coding14, hit->coding15}}
                                             : kPictureContainer;
      stored = hit->stored;
    }
    p2::releaseOutput(m_outputs[0]);
    m_outputs[0] = o;
    m_code = stored;
    m_vidInfo = *vid;
    m_vidInfo.fccHandler = m_vidInfo.bmi.compression = stored;
    m_vidInfo.suggestedBufferSize = o.frameSizeFirst;
    m_vidInfo.length = 0;
    m_fixXJQStruct(&m_vidInfo);
    m_videoMask = 1;
    m_outputCount = 1;
    m_havePicture = true;
    m_channels = 0;
  }
  if (aud && m_outputCount > 0 && m_channels == 0) {
    if (aud->wfx.samplesPerSec != 48000) {
      fail(kUnsupported, "UnsupportedSampleRate (" + std::to_string(aud->wfx.samplesPerSec) + " Hz; P2 sound is 48 kHz)");
      return ErrMsgOut(kUnsupported, "UnsupportedSampleRate");
    }
    uint32_t n = aud->wfx.channels;
    if (n > 8) {
      ErrOut("WARNING(kvx_MXF6): '%s': %u channels given, a P2 clip keeps the first 8\n", m_path.c_str(), n);
      n = 8;
    }
    // 16 or 24 bits a sample, as the source has them.
    m_bitsPerSample = aud->wfx.bitsPerSample > 16 ? 24 : 16;
    const uint16_t bytes = uint16_t(m_bitsPerSample / 8);
    for (uint32_t k = 1; k <= n; ++k) {
      p2::P2AtomOutput& o = m_outputs[k];
      p2::releaseOutput(o);
      o = p2::P2AtomOutput();
      o.materialTrackNumber = k;
      o.materialTrackID = o.sourceTrackID = k + 1;
      o.editRate = o.samplingRate = {48000, 1};
      o.sourceTrackNumber = 0x16010401u;
      o.essElementKey = kSoundKey;
      o.essenceContainerLabel = kSoundContainer;
      o.dataDef = g_SoundDataDef_label;
      o.bitsPerSample = m_bitsPerSample;
      o.blockAlign = bytes;
      o.avgBps = 48000u * bytes;
    }
    m_channels = n;
    m_outputCount = int(1 + n);
    m_audInfo = *aud;
    m_audInfo.wfx.channels = uint16_t(n);
    m_audInfo.wfx.samplesPerSec = 48000;
    m_audInfo.wfx.bitsPerSample = uint16_t(m_bitsPerSample);
    m_audInfo.wfx.blockAlign = uint16_t(n * bytes);
    m_audInfo.wfx.avgBytesPerSec = 48000u * n * bytes;
    m_audInfo.length = 0;
    m_fixXJQStruct(&m_audInfo);
    m_audioMask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  }
  return result;
}

std::string CMFMXF6::outputPath(int i) const
{
  if (i == 0) return m_cardRoot + "/CONTENTS/VIDEO/" + m_clipName + ".MXF";
  char n[8];
  snprintf(n, sizeof n, "%02u", unsigned(m_outputs[i].materialTrackNumber - 1));
  return m_cardRoot + "/CONTENTS/AUDIO/" + m_clipName + n + ".MXF";
}

void CMFMXF6::setInfoText(int id, const std::string& text)
{
  if (id < 0 || id >= XJQINFO_TEXT_COUNT) return;
  char* copy = static_cast<char*>(KVAlloc(text.size() + 1));
  if (!copy) return;
  memcpy(copy, text.c_str(), text.size() + 1);
  KVFree(m_info.text[id]);
  m_info.text[id] = copy;
}

bool CMFMXF6::holdReserve(std::string* why)
{
  // Each file: what its write buffer may hold and its footer; then the XML.
  constexpr uint64_t kPerFile = 64 * 1024 + 4096, kDocument = 16 * 1024;
  return m_reserve.hold(m_cardRoot + "/CONTENTS/." + m_clipName + ".reserve",
                        kPerFile * uint64_t(m_clipOutputCount) + kDocument, why);
}

void CMFMXF6::abandonClip(int opened)
{
  for (int i = 0; i < opened; ++i) {
    p2::releaseOutput(m_outputs[i]);
    unlink(m_outputs[i].filePath.c_str());
  }
}

uint32_t CMFMXF6::startClip(uint32_t frame, DFRAME* rec, const uint8_t** data, uint32_t* size)
{
  p2::P2AtomOutput& pic = m_outputs[0];
  *data = rec->data;
  *size = rec->length;
  const bool carriesHeader = m_dv || rec->length == pic.frameSizeFirst || (rec->flags & 0x2000u);
  if (m_dv) {
    // DV frames carry no parameter header: stored as they come.
  } else if (m_segments.empty()) {
    if (carriesHeader && rec->length > p2::kHeaderBytes) {
      memcpy(m_avciHeader, rec->data, p2::kHeaderBytes);
      pic.frameSizeFirst = rec->length;
      pic.frameSize = rec->length - p2::kHeaderBytes;
      m_haveHeader = true;
    } else {
      const uint32_t fps = uint32_t(float(m_vidInfo.rate) / float(m_vidInfo.scale ? m_vidInfo.scale : 1));
      if (avciGetHeader(m_code, fps, 0, 0, m_avciHeader) != 0)
        return fail(kVideoWriteFailure, "MXF Video Write failure: the first picture carries no AVC-Intra parameter "
                                        "header and none can be made for its format");
      if (isAvcIntraFamily(m_code)) ErrOut("Avci missing header in first frame kvMXF6.\n");
      m_haveHeader = true;
      pic.frameSize = rec->length;
      pic.frameSizeFirst = rec->length + p2::kHeaderBytes;
    }
  }
  if (!m_dv && (!carriesHeader || (m_segments.empty() && rec->length != pic.frameSizeFirst))) {
    // Every clip's first frame holds the header, so each clip decodes alone.
    m_prepended.resize(size_t(rec->length) + p2::kHeaderBytes);
    memcpy(m_prepended.data(), m_avciHeader, p2::kHeaderBytes);
    memcpy(m_prepended.data() + p2::kHeaderBytes, rec->data, rec->length);
    *data = m_prepended.data();
    *size = uint32_t(m_prepended.size());
  }
  if (*size != pic.frameSizeFirst)
    return fail(kVideoWriteFailure, "MXF Video Write failure: picture " + std::to_string(frame) + " of " +
                                        std::to_string(rec->length) + " bytes, the clip's frames are " +
                                        std::to_string(pic.frameSize) + " bytes");

  m_clip = p2::P2Clip();
  m_clip.clipID = p2::newUmid();
  uint8_t guid[16];
  // The host's clip identity names the recording's first clip; the clips it
  // spans into keep identities of their own, so each is found by its own.
  if (m_segments.empty() && p2::guidBytes(m_clipGuid.c_str(), guid)) memcpy(m_clip.clipID.octet + 16, guid, 16);
  m_clipOutputCount = m_outputCount;
  std::string why;
  if (!p2::createClipName(m_cardRoot, m_clip.clipID, &m_clipName, &why)) {
    mxf_log_error("'%s' failed, in %s:%d\n", "create_p2_clipname()", "modules/mediafileplugins/kvx_mxf6/kvMXF6Class",
                  __LINE__);
    return fail(kVideoWriteFailure, "MXF Video Write failure: no clip name: " + why);
  }
  if (!holdReserve(&why))
    ErrOut("WARNING(kvx_MXF6): '%s': no room kept aside for completing clip %s (%s): a full card may cut it\n",
           m_path.c_str(), m_clipName.c_str(), why.c_str());
  mxf_get_timestamp_now(&m_clip.now);
  // A first timecode equal to the frame's number is a count, not a
  // timecode: the clip starts at that number (at its place in the
  // recording for number 0). Else the second timecode starts it, the first
  // when there is no second, the place when there is neither.
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  const uint32_t n = uint32_t(rec->frameNumber), v = rec->tc1, l = rec->tc2;
  if (n == v) m_clip.timecodeStart = n ? n : frame;
  else m_clip.timecodeStart = l != kNone ? l : v != kNone ? v : frame;
  m_startTC = int32_t(v != kNone ? v : l != kNone ? l : n);
  m_startTC2 = int32_t(l != kNone ? l : v != kNone ? v : n);
  m_clip.dropFrame = m_dropFrame;
  m_clip.outputs = m_outputs;
  m_clip.count = m_clipOutputCount;

  for (int i = 0; i < m_clipOutputCount; ++i) {
    p2::P2AtomOutput& o = m_outputs[i];
    o.sourcePackageUID = p2::newUmid();
    // The host's package identity names the picture's package; each sound
    // file keeps a package of its own.
    if (i == 0 && p2::guidBytes(m_packageGuid.c_str(), guid)) memcpy(o.sourcePackageUID.octet + 16, guid, 16);
  }
  if (p2::writeIcon(m_cardRoot + "/CONTENTS/ICON/" + m_clipName + ".BMP") != 0)
    ErrOut("WARNING(kvx_MXF6): '%s': the clip icon could not be written\n", m_path.c_str());
  if (m_segments.empty()) {
    const std::string p = outputPath(0);
    m_firstPicture = p;
    for (int id : {0, 1, 2, 4}) setInfoText(id, p);
    setInfoText(33, m_clipName);
  }
  for (int i = 0; i < m_clipOutputCount; ++i) {
    p2::P2AtomOutput& o = m_outputs[i];
    o.essenceBytes = 0;
    o.duration = 0;
    const std::string path = outputPath(i);
    if (!p2::openOutput(o, path, &why)) {
      const int e = errno;
      ErrOut("ERROR MXF6 - unable to open file <%s> - error %d (0x%X) %s\n", path.c_str(), e, e, why.c_str());
      abandonClip(i);
      releaseReserve();
      return 0x80000000u | uint32_t(e);
    }
    if (!p2::createOutput(o, m_clip)) {
      abandonClip(i + 1);
      releaseReserve();
      return fail(kVideoWriteFailure, "MXF Video Write failure: the header of " + path + " could not be written");
    }
  }
  p2::P2SegmentData seg;
  seg.ClipID = m_clip.clipID;
  seg.filename = m_clipName;
  seg.timecodeStart = m_clip.timecodeStart;
  seg.offsetInShot = frame;
  seg.now = m_clip.now;
  m_segments.push_back(seg);
  m_filesOpen = true;
  m_failed = false;
  return 0;
}

bool CMFMXF6::finishClip()
{
  releaseReserve();
  bool ok = !m_failed;
  for (int i = 0; i < m_clipOutputCount; ++i) p2::settleFailedOutput(m_outputs[i]);
  p2::P2SegmentData& seg = m_segments.back();
  seg.videoDataSize = int64_t(m_outputs[0].essenceBytes);
  seg.duration = m_outputs[0].duration;
  seg.audioDataSize.clear();
  for (int i = 0; i < m_clipOutputCount; ++i) {
    p2::P2AtomOutput& o = m_outputs[i];
    if (!o.isPicture) seg.audioDataSize.push_back(int64_t(o.essenceBytes));
    if (!p2::completeOutput(o, m_clip)) {
      ErrOut("ERROR(kvx_MXF6): '%s': %s could not be completed\n", m_path.c_str(), o.filePath.c_str());
      ok = false;
    }
    p2::releaseOutput(o);
  }
  m_filesOpen = false;
  m_spanPending = false;
  return ok;
}

uint32_t CMFMXF6::writePicture(uint32_t frame, uint32_t count, DFRAME* rec)
{
  if (!m_havePicture) {
    if (!rec) return 0;
    return fail(ErrMsgOut(kVideoWriteFailure, "MXF Video Write failure"),
                "MXF Video Write failure: no picture format was accepted");
  }
  if (!rec) return m_outputs[0].frameSizeFirst;
  if (!rec->data || rec->length > rec->capacity || rec->length <= p2::kHeaderBytes)
    return fail(kVideoWriteFailure, "MXF Video Write failure: frame record without its data");
  if (m_full)
    return fail(kWriteFailed, "MXF Video Write failure: the recording fills " + std::to_string(p2::kMaxClips) +
                                  " clips, the most one recording links");
  if (m_failed) return kWriteFailed;
  if (frame == MF_FRAME_CONTINUE) frame = m_nextPicture;
  if (!count) count = 1;
  p2::P2AtomOutput& pic = m_outputs[0];
  const uint8_t* data = rec->data;
  uint32_t size = rec->length;
  if (m_spanPending) finishClip(); // the sound of the frame that passed the limit never came
  if (!m_filesOpen) {
    const uint32_t e = startClip(frame, rec, &data, &size);
    if (e) return e;
  } else {
    if (!m_dv && (size == pic.frameSizeFirst || (rec->flags & 0x2000u))) data += p2::kHeaderBytes, size -= p2::kHeaderBytes;
    if (size != pic.frameSize)
      return fail(kVideoWriteFailure, "MXF Video Write failure: picture " + std::to_string(frame) + " of " +
                                          std::to_string(rec->length) + " bytes, the clip's frames are " +
                                          std::to_string(pic.frameSize) + " bytes");
  }
  if (!p2::writeEssence(pic, data, size)) {
    m_failed = true;
    releaseReserve();
    return fail(kWriteFailed, "MXF Video Write failure: writing " + pic.filePath + ": " + strerror(errno));
  }
  pic.essenceBytes += size;
  pic.duration += count;
  m_segments.back().duration = int64_t(frame) - m_segments.back().offsetInShot + 1;
  m_nextPicture = frame + count;
  m_vidInfo.length = m_nextPicture;
  rec->frameNumber = int32_t(frame);
  if (pic.essenceBytes > m_maxClipBytes) {
    if (m_segments.size() >= size_t(p2::kMaxClips)) {
      // No clip is left to go on in: the recording ends with this one.
      m_full = true;
    } else if (m_channels == 0) {
      if (!finishClip()) m_failed = true;
    } else {
      m_spanPending = true;
    }
  }
  return 0;
}

uint32_t CMFMXF6::writeSound(uint32_t count, uint32_t mask, DFRAME* rec)
{
  if (!rec) return 0;
  if (!m_channels) return fail(kWriteFailed, "MXF Audio Write failure: no sound was set up");
  if (!count || !mask) return 0;
  uint32_t first = 0, n = 0;
  while (first < 32 && !(mask & (1u << first))) ++first;
  for (uint32_t m = mask; m; m &= m - 1) ++n;
  if (first + n > 32 || mask >> first != (n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1))
    return fail(kWriteFailed, "MXF Audio Write failure: the channels of one write are not adjacent");
  if (first + n > m_channels) {
    ErrOut("WARNING(kvx_MXF6): %s\n", "Attempt to write to unallocated channel ");
    return kFail;
  }
  const uint64_t samples = uint64_t(count) * n;
  if (!rec->data || rec->length > rec->capacity ||
      (rec->length != samples * 2 && rec->length != samples * 3 && rec->length != samples * 4))
    return fail(kWriteFailed, "MXF Audio Write failure: " + std::to_string(rec->length) + " bytes for " +
                                  std::to_string(count) + " samples of " + std::to_string(n) + " channels");
  if (!m_filesOpen) {
    // Sound before the first picture has no clip to go into.
    if (!m_soundWarned)
      ErrOut("WARNING(kvx_MXF6): '%s': sound before the first picture is not recorded\n", m_path.c_str());
    m_soundWarned = true;
    return 0;
  }
  if (m_failed) return kWriteFailed;
  const uint32_t inBytes = uint32_t(rec->length / samples);
  const uint32_t outBytes = m_bitsPerSample / 8;
  m_channelBuf.resize(size_t(count) * outBytes);
  for (uint32_t c = 0; c < n; ++c) {
    p2::P2AtomOutput& o = m_outputs[first + c + 1];
    uint8_t* out = m_channelBuf.data();
    const uint8_t* in = rec->data + size_t(c) * inBytes;
    const size_t stride = size_t(n) * inBytes;
    for (uint32_t s = 0; s < count; ++s, in += stride) {
      // Little-endian samples (packed 24-bit ones too); deeper ones give
      // their top bytes, 32-bit words carrying their 24 bits on top.
      if (inBytes == outBytes) memcpy(out, in, outBytes);
      else if (inBytes > outBytes) memcpy(out, in + inBytes - outBytes, outBytes);
      else {
        if (outBytes == 3) *out++ = 0;
        memcpy(out, in, 2);
        out += 2;
        continue;
      }
      out += outBytes;
    }
    if (!p2::writeEssence(o, m_channelBuf.data(), uint32_t(m_channelBuf.size()))) {
      m_failed = true;
      releaseReserve();
      return fail(kWriteFailed, "MXF Audio Write failure: writing " + o.filePath + ": " + strerror(errno));
    }
    o.essenceBytes += m_channelBuf.size();
    o.duration += count;
  }
  m_audInfo.length = uint32_t(m_outputs[1].duration);
  if (m_spanPending && first + n == m_channels && !finishClip()) m_failed = true;
  return 0;
}

uint32_t CMFMXF6::Read(uint32_t, uint32_t, uint32_t, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  return mfWriterRead(type, rec, (m_firstPicture.empty() ? m_path : m_firstPicture).c_str());
}

uint32_t CMFMXF6::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED*)
{
  if (!m_creating) return kFail;
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) return writePicture(frame, count, rec);
  if (kind == MF_READ_AUDIO) return writeSound(count, channelMask, rec);
  return 0;
}

uint32_t CMFMXF6::Close()
{
  uint32_t result = 0;
  if (m_creating) {
    if (m_filesOpen && !finishClip()) result = kWriteFailed;
    if (m_failed) result = kWriteFailed;
    if (!m_segments.empty()) {
      // Every clip of the recording gets its document; a recording of
      // several links them as one shot.
      p2::P2Document doc;
      doc.userClipName = m_userClipName;
      doc.editUnit = m_editUnit;
      doc.dropFrame = m_dropFrame;
      doc.picture = &m_outputs[0];
      for (int i = 1; i < m_clipOutputCount; ++i) doc.sounds.push_back(&m_outputs[i]);
      doc.segments = m_segments;
      doc.shotID = p2::newUmid();
      doc.editor = m_editor, doc.composer = m_composer, doc.episode = m_episode;
      doc.scene = m_scene, doc.shot = m_shot, doc.take = m_take;
      for (size_t i = 0; i < m_segments.size(); ++i) {
        const std::string path = m_cardRoot + "/CONTENTS/CLIP/" + m_segments[i].filename + ".XML";
        if (!p2::writeClipXml(path, doc, i)) {
          ErrOut("ERROR(kvx_MXF6): '%s': the clip file %s could not be written\n", m_path.c_str(), path.c_str());
          result = kWriteFailed;
        }
      }
    }
    m_segments.clear();
    m_creating = false;
  }
  for (p2::P2AtomOutput& o : m_outputs) p2::releaseOutput(o);
  releaseReserve();
  const uint32_t closed = m_setClose();
  return result ? result : closed;
}
