// The codecs each file type offers for writing, the option table and its
// setters (picture sizes snap to the standard ones; rate-control values go to
// the writer).
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ffmpegClass.h"
#include "mfcodecoptions.h"

namespace {

// Answers the host's questions about what can be written and keeps the settings it picks. The
// lookups read constant tables, while the setters change m_vidInfo, m_audInfo and the writer's
// settings, and return the value now in force, which may differ from the one asked for. SetItem
// goes through SetCodecOption, which in turn falls back to GetItem when the value is all ones.
// That same all-ones number is the failure result throughout, so it can't be stored as a setting.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// One row of the list GetCodecs walks. The code's low 24 bits carry the FFmpeg codec id, so
// 0x4600000C and 0x4700000C name the same encoder and differ just in the top byte.
struct CodecEntry {
  uint32_t fileType;
  const char* name;
  const char* description;  // null: the name
  uint32_t code;
  uint32_t flags;
};

// In list order per file type.
const CodecEntry kCodecs[] = {
    {84, "MPEG-1 System Stream", "MPEG-1 System Stream, Layer 2 Audio", 0x46000001, 0x10000021},
    {84, "MPEG-2 Program Stream", "MPEG-2 Program Stream, Layer 2 Audio", 0x46000002, 0x10000021},
    {85, "Mpeg Layer 2", "MPEG Layer 2 Audio", 0x46015000, 0x10000021},
    {85, "Mpeg Layer 3", "MPEG Layer 3 Audio", 0x46015001, 0x10000021},
    {86, "MPEG-4", "MPEG-4", 0x4600000C, 0x10000021},
    {86, "MP4 for iPhone", "MP4 for iPhone", 0x4700000C, 0x10000021},
    {87, "MSMPEG4 V1", "Microsoft MPEG4 Version 1", 0x4600000E, 0x10000021},
    {87, "MSMPEG4 V2", "Microsoft MPEG4 Version 2", 0x4600000F, 0x10000021},
    {87, "MSMPEG4 V3", "Microsoft MPEG4 Version 3", 0x46000010, 0x10000021},
    {87, "WMV Verison 7", "Microsoft Windows Media Version 7", 0x46000012, 0x10000021},
    {87, "SMPTE VC-1", "SMPTE VC-1", 0x46000046, 0x10000021},
    {88, "MPEG-4", "MPEG-4", 0x4600000C, 0x10000021},
    {88, "MSMPEG4 V1", "Microsoft MPEG4 Version 1", 0x4600000E, 0x10000021},
    {88, "MSMPEG4 V2", "Microsoft MPEG4 Version 2", 0x4600000F, 0x10000021},
    {88, "MSMPEG4 V3", "Microsoft MPEG4 Version 3", 0x46000010, 0x10000021},
    {88, "WMV Verison 7", "Microsoft Windows Media Version 7", 0x46000012, 0x10000021},
    {88, "MP4 for iPhone", "MP4 for iPhone", 0x4700000C, 0x10000021},
    {88, "Motion JPEG", "Standard Motion JPEG", 0x46000007, 0x10000021},
    {88, "Huff YUV", "Huffman YUV Lossless Compression", 0x46000019, 0x10000021},
    {89, "RV10 Real Media RealVideo", nullptr, 0x46000005, 0x10000021},
    {89, "RV20 Real Media RealVideo", nullptr, 0x46000006, 0x10000021},
    {89, "RV40 Real Media RealVideo", nullptr, 0x46000045, 0x10000021},
    {91, "Flash Video Compression", nullptr, 0x46000015, 0x10000061},
    {137, "Flash Video Compression", nullptr, 0x46000015, 0x10000061},
    {92, "RGB Uncompressed", "RGB Uncompressed", 0x46000040, 0x10000021},
    {93, "PGM YUV", "PGM YUV Colorspace", 0x46000041, 0x10000021},
    {94, "JPEG Still", "Standard JPEG Still Format", 0x46000007, 0x10000021},
    {95, "YUV 4:2:0", "YUV 4:2:0 Seperate Planes", 0x46000041, 0x10000021},
    {96, "RGB Uncompressed", "24 (32) Bit RGB Uncompressed", 97, 0x10000021},
    {120, "h. 261", "h .261", 0x46000003, 0x10000021},
    {121, "h. 263", "h .263", 0x46000004, 0x10000021},
    {122, "h. 264", "h .264", 0x4600001B, 0x10000021},
    {187, "MKV FFV1 Lossless", nullptr, 0x46000021, 0x10000021},
    {187, "MPEG-4 Compressed", "MPEG-4 Compressed YCbCr", 0x4600000C, 0x10000021},
    {188, "VP8 Compressed", nullptr, 0x4600008B, 0x10000021},
    {193, "3GP Compressed", "3GP (MPEG-4) Compressed YCbCr", 0x4600000C, 0x10000021},
};

// SetCodecOption also takes option 21, which has no row here.
const MfCodecOption kOptions[] = {
    {1, "Frame Rate", "FPS", 1500, 6000, 1},
    {2, "Height", "Pixels", 240, 1536, 1},
    {3, "Width", "Pixels", 320, 2048, 1},
    {4, "Bit Count", "Bits", 16, 32, 1},
    {5, "Field Dominance", "Field", 0, 1, 0},
    {6, "Quality", "Amount", 100, 10000, 0},
    {7, "Data Rate", "KBytes / Sec", 200, 15000, 0},
    {8, "KeyFrame Interval", "Frames", 0, 1, 0},
    {9, "Audio Codec", "FCC", 0, 0, 0},
    {10, "Audio Sample Rate", "Samples / Sec.", 44100, 44100, 0},
    {11, "Audio Bits / Sample", "Bits", 16, 16, 0},
    {13, "Audio Quality", "Amount", 0, 10000, 0},
    {14, "Audio Interleave", "Frames", 0, 10000, 0},
    {15, "Codec Description", "Text", 0, 0, 0},
};

// The standard picture sizes a request snaps to (a height of 1536 only
// from 2048).
constexpr MfSizeRung kHeights[] = {{240, 240}, {288, 288}, {480, 480},   {486, 486},
                                   {576, 576}, {720, 720}, {1080, 1080}, {1536, 2048}};
// Both numbers of a row are equal, so no width has a raised threshold like the 1536 height.
constexpr MfSizeRung kWidths[] = {{320, 320}, {354, 354}, {360, 360},   {640, 640},  {704, 704},
                                  {720, 720}, {1280, 1280}, {1920, 1920}, {2048, 2048}};

} // namespace

// The index counts within one file type, so a host can list the codecs by counting up from 0 until
// kFail comes back. On failure no output is written.
uint32_t CMFFFMpeg::GetCodecs(uint32_t fileType, uint32_t index, char* name, char* description, uint32_t* flags,
                              uint32_t* last)
{
  // Each output may be null. The copies take no length, so the caller's buffers must hold the
  // whole text; the longest description, the PCM one, needs 49 bytes with its terminator.
  auto answer = [&](const char* n, const char* d, uint32_t f, uint32_t code) {
    if (name) strcpy(name, n);
    if (description) strcpy(description, d ? d : n);
    if (flags) *flags = f;
    if (last) *last = 0;
    return code;
  };
  // File types with the top bit set have a single entry, PCM. Its code is 0, which is a success,
  // so callers must compare with kFail and not with zero.
  if (int32_t(fileType) < 0) {
    if (index != 0) return kFail;
    return answer("Uncompressed PCM", "Uncompressed PCM audio 1..x channels interleaved", 0x10000040u, 0);
  }
  uint32_t n = 0;
  // n advances just on rows of the wanted type, because && skips the increment for the others.
  // Type 88 with index 2 passes MPEG-4 and MSMPEG4 V1 and returns MSMPEG4 V2.
  for (const CodecEntry& e : kCodecs)
    if (e.fileType == fileType && n++ == index) return answer(e.name, e.description, e.flags, e.code);
  return kFail;
}

uint32_t CMFFFMpeg::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                    uint32_t* maximum, char* name, char* unit, uint32_t* supported)
{
  if (!mfAnswerCodecOption(kOptions, option, type, minimum, maximum, name, unit, supported)) return kFail;
  // The lookup has already been handed the output pointers, so the result narrows the answer
  // afterwards: 1 to 4 and 15 return their own number, while a listed option such as 7 still
  // returns kFail.
  return option <= 4 || option == 15 ? option : kFail;
}

uint32_t CMFFFMpeg::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  // All ones asks for the current value and changes nothing.
  if (value == kFail) return GetItem(option);
  // Recomputes the figures that depend on sample rate, bit depth and channels, so it must run
  // after those fields change. Format tag 1 is PCM; other formats keep their figures. 16-bit
  // stereo at 44100 gives an align of 4, 176400 bytes per second and a buffer of 88200, half a
  // second.
  auto pcmFigures = [this]() {
    if (m_audInfo.wfx.formatTag != 1) return;
    const uint32_t align = (m_audInfo.wfx.bitsPerSample + 7u) / 8u * m_audInfo.wfx.channels;
    m_audInfo.wfx.blockAlign = uint16_t(align);
    m_audInfo.wfx.avgBytesPerSec = m_audInfo.rate = m_audInfo.wfx.samplesPerSec * align;
    m_audInfo.suggestedBufferSize = m_audInfo.wfx.avgBytesPerSec / 2;
    m_audInfo.sampleSize = m_audInfo.scale = align;
  };
  switch (option) {
  case 2: {
    // A bitmap height may be negative to mark top-down rows, so the size is compared without its
    // sign. The stored result is positive.
    const uint32_t cur = uint32_t(abs(m_vidInfo.bmi.height));
    const uint32_t h = mfSnapToLadder(value, cur, kHeights);
    m_vidInfo.bmi.height = int32_t(h);
    // An encoder context that already exists must follow, or its size would differ from the one in
    // m_vidInfo.
    if (m_w.vctx) m_w.vctx->height = int(h);
    return h;
  }
  case 3: {
    const uint32_t wdt = mfSnapToLadder(value, uint32_t(m_vidInfo.bmi.width), kWidths);
    m_vidInfo.bmi.width = int32_t(wdt);
    if (m_w.vctx) m_w.vctx->width = int(wdt);
    return wdt;
  }
  // The requested depth is ignored; the returned 16 tells the caller what was set.
  case 4: m_vidInfo.bmi.bitCount = 16; return 16;
  case 7: m_dataRate = value; return value;
  case 8:
    // Both copies are set together, since GetItem answers from m_keyFrameInterval.
    m_vidInfo.editCount = m_keyFrameInterval = value;
    return value;
  // Reports the handler already set; the value passed in is not used.
  case 9: return m_audInfo.fccHandler;
  case 10:
    m_audInfo.wfx.samplesPerSec = 44100;
    pcmFigures();
    return 44100;
  case 11:
    m_audInfo.wfx.bitsPerSample = 16;
    pcmFigures();
    return 16;
  // Two steps exist: 63 gives 64, and 64 gives 128.
  case 13: m_audInfo.quality = value < 64 ? 64 : 128; return uint32_t(m_audInfo.quality);
  case 21: m_vidInfo.initialFrames = value; return value;
  default: return kFail;
  }
}

// Takes no lock itself; a query through SetCodecOption runs under m_ioLock. Items 5, 9, 10 and 11
// answer fixed numbers whatever the stored format holds.
uint32_t CMFFFMpeg::GetItem(uint32_t item)
{
  switch (item) {
  case 2: return uint32_t(abs(m_vidInfo.bmi.height));
  case 3: return uint32_t(m_vidInfo.bmi.width);
  case 4: return m_vidInfo.bmi.bitCount;
  case 5: return 1;
  case 7: return m_dataRate;
  case 8: return m_keyFrameInterval;
  case 9: return 0;
  case 10: return 48000;
  case 11: return 16;
  case 13: return uint32_t(m_audInfo.quality);
  default: return kFail;
  }
}

// The channel is ignored, so all channels get the same answer.
uint32_t CMFFFMpeg::GetAudItem(uint32_t item, uint32_t) { return GetItem(item); }

// The first two arguments are unused by SetCodecOption. Its query rule holds here too: SetItem(7,
// kFail) returns the data rate unchanged.
uint32_t CMFFFMpeg::SetItem(uint32_t item, uint32_t value) { return SetCodecOption(kFail, kFail, item, value, nullptr); }

// Refuses every item and leaves the state alone, as SetAudioItem does.
uint32_t CMFFFMpeg::SetGraphicItem(uint32_t, uint32_t, uint32_t) { return kFail; }

uint32_t CMFFFMpeg::SetAudioItem(uint32_t, uint32_t, uint32_t, uint32_t) { return kFail; }
