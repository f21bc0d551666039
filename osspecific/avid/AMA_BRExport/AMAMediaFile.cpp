#include "AMAMediaFile.h"

#include <string.h>

#include "kvlog.h"
#include "xjqutil.h"

namespace AMA {
namespace {

// Values as the records carry them (some codes high byte first).
constexpr uint32_t kVids = 0x73646976u, kAuds = 0x73647561u, kIn24 = 0x34326E69u, kTwos = 0x74776F73u,
                   kAac = 0x61616320u;

enum AudioCode { kAudioTwos, kAudioAac, kAudioBySource, kAudioNone };

struct Format {
  const char* ext;
  uint32_t fileType;
  uint32_t compression;
  uint16_t bitCount;
  bool encoderSettings;
  AudioCode audio;
  const char* writer;  // what writes the file type, for messages
};

// Index 0 is the row of every index outside the table.
const Format kFormats[] = {
    {".mov", 164, 0x61766331u, 24, true, kAudioAac, "QuickTime/MP4"},     // default: h.264/AAC MOV
    {".mp4", 164, 0x78617673u, 24, true, kAudioTwos, "QuickTime/MP4"},    // 1 XAVC-S MP4
    {".mp4", 164, 0x61766331u, 24, true, kAudioAac, "QuickTime/MP4"},     // 2 h.264/AAC MP4
    {".mov", 164, 0x61706368u, 24, false, kAudioBySource, "QuickTime/MP4"}, // 3 ProRes HQ
    {".mov", 164, 0x61706373u, 24, false, kAudioBySource, "QuickTime/MP4"}, // 4 ProRes LT
    {".mov", 164, 0x6170636Fu, 24, false, kAudioBySource, "QuickTime/MP4"}, // 5 ProRes Proxy
    {".mov", 164, 0x6170636Eu, 24, false, kAudioBySource, "QuickTime/MP4"}, // 6 ProRes
    {".mov", 164, 0x61766331u, 24, true, kAudioAac, "QuickTime/MP4"},     // 7 QuickTime h.264/AAC
    {".mov", 164, 0x32767579u, 16, false, kAudioBySource, "QuickTime/MP4"}, // 8 YCbCr 8-bit
    {".mov", 164, 0x76323130u, 16, false, kAudioBySource, "QuickTime/MP4"}, // 9 YCbCr 10-bit
    {".mxf", 172, 0x32767579u, 24, false, kAudioNone, "MXF OP1a"},   // 10 OP1a uncompressed
    {".mxf", 134, 0x64687664u, 24, false, kAudioBySource, "P2 DVCPRO HD MXF"}, // 11 P2 DVCPRO HD
};

static_assert(sizeof kFormats / sizeof kFormats[0] == kFormatCount + 1, "one row per export format and the default");

struct Rate {
  uint32_t scale, rate;
};
const Rate kRates[] = {{0, 0}, {1, 60}, {1001, 60000}, {1, 50}, {1, 30}, {1001, 30000}, {1, 25}, {1, 24}, {1001, 24000}};

struct Size {
  int32_t width, height;
  uint32_t flags;
};
const Size kSizes[] = {{0, 0, 0},       {4096, 2160, 0}, {3840, 2160, 0}, {2048, 1556, 0},    {2048, 1080, 0},
                       {1998, 1080, 0}, {1920, 1080, 0}, {1920, 1080, 0x100}, {1280, 720, 0}, {720, 576, 0x100},
                       {720, 480, 0x100}};

constexpr uint32_t kInterlaced = 0x100;

uint32_t bytesPerLine(int format, int32_t width)
{
  if (format == 9) return uint32_t((width + 47) / 48 * 48) * 8 / 3;
  return 2u * uint32_t(width);
}

} // namespace

bool FormatTakesEncoderSettings(int32_t format)
{
  return kFormats[format >= 1 && format <= kFormatCount ? format : 0].encoderSettings;
}

uint32_t AudioChannelMask(uint32_t channels)
{
  if (channels == 0 || channels > 16) return 0;
  const uint32_t pairs = (channels + 1) / 2;
  return pairs >= 16 ? 0xFFFFFFFFu : (1u << (2 * pairs)) - 1;
}

AMAMediaFile::AMAMediaFile()
{
  memset(&m_fileSys, 0, sizeof m_fileSys);
  memset(&m_fileVideo, 0, sizeof m_fileVideo);
  memset(&m_fileAudio, 0, sizeof m_fileAudio);
  memset(&m_fileInfo, 0, sizeof m_fileInfo);
  memset(&m_srcVideo, 0, sizeof m_srcVideo);
  memset(&m_srcAudio, 0, sizeof m_srcAudio);

  XJQVIDEO& v = m_fileVideo;
  v.bmi.size = 40;
  v.bmi.width = 2048;
  v.bmi.height = 1080;
  v.bmi.planes = 1;
  v.bmi.bitCount = 32;
  v.bytesPerLine = 8192;
  v.bmi.sizeImage = 8192u * 1080u;
  v.fccType = kVids;
  v.scale = 1001;
  v.rate = 30000;
  v.quality = -1;
  v.suggestedBufferSize = (1080u + 1080u / 4) * 8192u;
  v.frame = {0, 0, 2048, 1080};
  strcpy(v.name, "MOV");

  XJQAUDIO& a = m_fileAudio;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 24;
  a.wfx.blockAlign = 6;
  a.fccType = kAuds;
  a.fccHandler = kIn24;
  a.scale = 6;
  a.quality = -1;
  strcpy(a.name, "MOV");

  XJQSYSTEM& s = m_fileSys;
  s.framePeriodUs = uint32_t(1000000ull * 1001 / 30000);
  s.dataRate = uint32_t(uint64_t(v.bmi.sizeImage) * 1001 / 30000);
  s.ioAlignment = 512;
  s.largestFrame = v.suggestedBufferSize + a.suggestedBufferSize;
  s.width = 2048;
  s.height = 1080;
  s.scale = 1001;
  s.rate = 30000;
  strcpy(s.typeName, "MOV");
}

AMAMediaFile::~AMAMediaFile() { CloseOutput(); }

uint32_t AMAMediaFile::OpenOutput(const char* path, int32_t format, int32_t size, int32_t rate, int32_t audioChannels,
                                  int32_t sampleRateNum, int32_t sampleRateDiv, int32_t bitsPerSample,
                                  int32_t videoLength, int32_t audioLength, int32_t dataRateMbit, int32_t gopLength,
                                  int32_t ipDistance, int32_t height, int32_t width, bool progressive)
{
  memset(&m_srcVideo, 0, sizeof m_srcVideo);
  memset(&m_srcAudio, 0, sizeof m_srcAudio);
  if (m_file) {
    ErrOut("AMA_BRExport: %s is open already\n", m_path);
    return kFailed;
  }
  const size_t pathLength = path ? strlen(path) : 0;
  if (!pathLength || pathLength > 259) {
    ErrOut("AMA_BRExport: no export path, or one longer than 259 characters\n");
    return kFailed;
  }
  const int fi = format >= 1 && format <= kFormatCount ? format : 0;
  const Format& f = kFormats[fi];

  m_srcVideo.bmi.size = 44;
  m_srcVideo.fccType = kVids;
  m_srcVideo.bmi.bitCount = 32;

  if (rate >= 1 && rate <= 8) {
    m_fileSys.scale = m_fileVideo.scale = kRates[rate].scale;
    m_fileSys.rate = m_fileVideo.rate = kRates[rate].rate;
  }
  m_srcVideo.scale = m_fileVideo.scale;
  m_srcVideo.rate = m_fileVideo.rate;

  XJQVIDEO& v = m_fileVideo;
  if (size >= 1 && size <= 10) {
    v.bmi.width = kSizes[size].width;
    v.bmi.height = kSizes[size].height;
    v.pictureFlags = kSizes[size].flags;
  } else {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
      ErrOut("AMA_BRExport: picture size %d x %d not usable\n", width, height);
      return kFailed;
    }
    v.bmi.width = width;
    v.bmi.height = height;
    if (!progressive) v.pictureFlags = kInterlaced;
  }
  const uint32_t w = uint32_t(v.bmi.width), h = uint32_t(v.bmi.height);

  m_srcVideo.bmi.width = v.bmi.width;
  m_srcVideo.bmi.height = v.bmi.height;
  m_srcVideo.pictureFlags = v.pictureFlags;
  m_srcVideo.bytesPerLine = 4 * w;
  m_srcVideo.bmi.sizeImage = 4 * w * h;
  m_srcVideo.suggestedBufferSize = (w + 16) * (h + 16) * 4;
  m_srcVideo.length = uint32_t(videoLength);
  m_srcVideo.frame = {0, 0, int32_t(w), int32_t(h)};

  const uint32_t bits = bitsPerSample > 0 && bitsPerSample <= 32 ? uint32_t(bitsPerSample) : 24;
  const uint32_t sampleBytes = (bits + 7) / 8;
  const uint32_t srate = sampleRateDiv > 0 && sampleRateNum > 0 ? uint32_t(sampleRateNum / sampleRateDiv) : 48000;
  XJQAUDIO& a = m_fileAudio;
  a.wfx.bitsPerSample = uint16_t(bits);
  a.wfx.samplesPerSec = srate;
  a.length = uint32_t(audioLength);
  a.wfx.formatTag = 1;
  a.wfx.blockAlign = uint16_t(a.wfx.channels * sampleBytes);
  a.wfx.avgBytesPerSec = a.wfx.blockAlign * srate;
  a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
  a.sampleSize = a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;

  m_srcAudio = a;
  m_srcAudio.wfx.channels = 2;
  m_srcAudio.wfx.formatTag = 1;
  m_srcAudio.wfx.blockAlign = uint16_t(2 * sampleBytes);
  m_srcAudio.wfx.avgBytesPerSec = m_srcAudio.wfx.blockAlign * srate;
  m_srcAudio.suggestedBufferSize = m_srcAudio.wfx.avgBytesPerSec / 2;
  m_srcAudio.sampleSize = m_srcAudio.scale = m_srcAudio.wfx.blockAlign;
  m_srcAudio.rate = m_srcAudio.wfx.avgBytesPerSec;

  a.rate = srate;
  a.scale = 1;
  a.sampleSize = bits;

  // The file's picture follows its own raster and compression (a constant
  // 2048-wide line would undersize every larger picture).
  v.bmi.compression = v.fccHandler = f.compression;
  v.bmi.bitCount = f.bitCount;
  v.bytesPerLine = bytesPerLine(fi, v.bmi.width);
  v.length = uint32_t(videoLength);
  m_fileSys.length = uint32_t(videoLength);
  if (f.encoderSettings) {
    v.quality = 0;
    v.sampleSize = uint32_t(dataRateMbit > 0 ? dataRateMbit : 0) * 1000;
    v.editCount = uint32_t(gopLength > 0 ? gopLength : 0);
    v.initialFrames = ipDistance > 0 ? uint32_t(ipDistance - 1) : 0;
  } else {
    v.quality = -1;
    v.sampleSize = v.editCount = v.initialFrames = 0;
  }

  m_srcAudio.wfx.formatTag = 0;
  m_srcAudio.wfx.bitsPerSample = bits == 16 ? 16 : 24;
  if ((fi == 0 || fi == 1 || fi == 2 || fi == 7) && bits != 16) m_srcAudio.fccHandler = 0;
  switch (f.audio) {
    case kAudioTwos: a.fccHandler = kTwos; a.wfx.bitsPerSample = 16; break;
    case kAudioAac: a.fccHandler = kAac; a.wfx.bitsPerSample = 16; break;
    case kAudioBySource:
      a.fccHandler = bits == 16 ? kTwos : 0;
      a.wfx.bitsPerSample = bits == 16 ? 16 : 24;
      break;
    case kAudioNone: a.fccHandler = 0; a.wfx.bitsPerSample = 24; break;
  }

  m_fileSys.width = v.bmi.width;
  m_fileSys.height = v.bmi.height;
  if (fi == 11) {
    // DVCPRO HD stores a horizontally subsampled raster.
    m_fileSys.flags = kInterlaced;
    if (v.bmi.height == 1080) v.bmi.width = rate == 3 || rate == 6 ? 1440 : 1280;
    else v.bmi.width = 960, v.bmi.height = 720;
    v.bytesPerLine = bytesPerLine(fi, v.bmi.width);
  }
  // Frame period, picture sizes and the largest frame follow the raster and
  // rate opened (the constructed ones fit only 2048 x 1080 at 29.97).
  v.bmi.sizeImage = v.bytesPerLine * uint32_t(v.bmi.height);
  v.suggestedBufferSize = v.bmi.sizeImage;
  v.frame = {0, 0, v.bmi.width, v.bmi.height};
  m_fileSys.framePeriodUs = m_fileSys.rate ? uint32_t(1000000ull * m_fileSys.scale / m_fileSys.rate) : 0;
  const uint32_t largestPicture =
      m_srcVideo.suggestedBufferSize > v.suggestedBufferSize ? m_srcVideo.suggestedBufferSize : v.suggestedBufferSize;
  m_fileSys.largestFrame = largestPicture + a.suggestedBufferSize;
  m_fileSys.fileType = f.fileType;

  m_convert = v.bmi.width != m_srcVideo.bmi.width || v.bmi.height != m_srcVideo.bmi.height ? 0xFFFFFFFFu : 0;

  memcpy(m_path, path, pathLength);
  strcpy(m_path + pathLength, f.ext);
  m_file = mfOpen(m_path, 0x40000000u, 1, nullptr, 1, 0, f.fileType);
  if (!m_file) {
    char patterns[256] = "", shortName[256] = "", longName[256] = "";
    uint32_t flags = 0, reserved = 0;
    if (mfGetFileTypeInfo(f.fileType, patterns, shortName, longName, &flags, &reserved) != 0)
      ErrOut("AMA_BRExport: %s cannot be written: no writer of file type %u (%s) is installed\n", m_path, f.fileType,
             f.writer);
    else
      ErrOut("AMA_BRExport: %s could not be created (file type %u)\n", m_path, f.fileType);
    return kFailed;
  }
  uint32_t result = 0;
  m_videoMask = 1;
  const uint32_t channels = audioChannels > 32 ? 32u : audioChannels > 0 ? uint32_t(audioChannels) : 0u;
  if (channels) {
    a.wfx.channels = uint16_t(channels);
    a.length = uint32_t(audioLength);
    // Deep sound comes in 32-bit words; the frames handed over hold one pair.
    a.wfx.blockAlign = uint16_t(channels * (bits == 16 ? 2 : 4));
    m_srcAudio.wfx.blockAlign = uint16_t(2 * (bits == 16 ? 2 : 4));
    m_srcAudio.sampleSize = m_srcAudio.scale = m_srcAudio.wfx.blockAlign;
    m_srcAudio.wfx.bitsPerSample = uint16_t(bits == 16 ? 16 : 32);
    m_audioMask = AudioChannelMask(channels);
  }
  // An MXF writer lays out its file from the first description: the sound
  // goes with the pictures' (a QuickTime writer takes it on its own).
  XJQAUDIO* soundWithPictures = channels && m_audioMask && f.fileType != 164 ? &a : nullptr;
  if (mfSetFileInfo(&m_file, 1, &m_fileSys, &v, soundWithPictures, &m_fileInfo) != 0 ||
      mfSetSysInfo(&m_file, 1, nullptr, &m_srcVideo, nullptr, nullptr) != 0)
    result = kFailed;

  if (channels) {
    if (mfSetFileInfo(&m_file, m_audioMask, nullptr, nullptr, &a, nullptr) != 0 ||
        mfSetSysInfo(&m_file, m_audioMask, nullptr, nullptr, &m_srcAudio, nullptr) != 0)
      result = kFailed;
  }
  m_writer = mftwOpen(m_file, 2);
  if (result) ErrOut("AMA_BRExport: the host refused the description of %s\n", m_path);
  return result;
}

uint32_t AMAMediaFile::WriteFrame(uint32_t samples, uint32_t channelMask, uint32_t kind, DFRAME* frame)
{
  if (!m_file || !frame) return kFailed;
  const uint8_t k = uint8_t(kind);
  if (k == 1) {
    const uint32_t r = m_writer ? mftwWriteFrameUnc(m_writer, 0xFFFFFFFFu, 1, 1, 1, frame, nullptr, m_convert)
                                : mfWriteFrameUnc(&m_file, 0xFFFFFFFFu, 1, 1, 1, frame, nullptr, m_convert);
    return r ? kFailed : 0;
  }
  if (k == 0) {
    const uint32_t r = m_writer ? mftwWriteFrameUnc(m_writer, 0xFFFFFFFFu, samples, channelMask, 0, frame, nullptr, 1)
                                : mfWriteFrameUnc(&m_file, 0xFFFFFFFFu, samples, channelMask, 0, frame, nullptr, 1);
    frame->length = 0;
    // A lost pair is lost sound whichever pair it is.
    return r ? kFailed : 0;
  }
  return 0;
}

uint32_t AMAMediaFile::CloseOutput()
{
  uint32_t result = 0;
  if (m_writer) {
    if (mftwClose(m_writer) != 0) result = kFailed;
    m_writer = nullptr;
  }
  if (m_file) {
    if (mfClose(&m_file) != 0) result = kFailed;
    m_file = nullptr;
  }
  xjqInfoDelete(&m_fileInfo);
  return result;
}

} // namespace AMA
