// The picture codecs the OP1a writer offers the host, and the options the
// host sets before the file information arrives.
#include <string.h>

#include "mxf8Class.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

struct CodecRow {
  const char* name;
  const char* description;
  uint32_t flags;
  uint32_t code;
};

// Codes read as hex (0x78643563 is "xd5c"). Every row is listed whatever
// the material; the layouts of the set-up take what they can write.
const CodecRow kCodecs[] = {
    {"DV-25", "DV-25", 0x10000023u, 0x35327664u},
    {"DVCPro50", "DVCPro50", 0x10000023u, 0x30357664u},
    {"8-Bit 4:2:2 Component Y'CbCr", "8-Bit 4:2:2 Component Y'CbCr Standard Definition", 0x10000023u, 0x32767579u},
    {"8-Bit 4:2:2 Component Y'CbCr 720p", "8-Bit 4:2:2 Component Y'CbCr 720P", 0x10000023u, 0x32413750u},
    {"8-Bit 4:2:2 Component Y'CbCr 1080p", "8-Bit 4:2:2 Component Y'CbCr 1080P", 0x10000023u, 0x32413150u},
    {"8-Bit 4:2:2 Component Y'CbCr 1080i", "8-Bit 4:2:2 Component Y'CbCr 1080i", 0x10000023u, 0x32413149u},
    {"DVCPro100 720p", "DVCPro100 720p", 0x10000023u, 0x64766870u},
    {"DVCPro100 1080i", "DVCPro100 1080i", 0x10000023u, 0x64766836u},
    {"AVCi-200 720p60", "AVCi-200 720p60", 0x10000023u, 0x61693270u},
    {"AVCi-200 720p50", "AVCi-200 720p50", 0x10000023u, 0x61693271u},
    {"AVCi-200 1080p25", "AVCi-200 1080p25", 0x10000023u, 0x61693232u},
    {"AVCi-200 1080p30", "AVCi-200 1080p30", 0x10000023u, 0x61693233u},
    {"AVCi-200 1080i50", "AVCi-200 1080i50", 0x10000023u, 0x61693235u},
    {"AVCi-200 1080i60", "AVCi-200 1080i60", 0x10000023u, 0x61693236u},
    {"AVCi-100 1080p25", "AVCi-100 1080p25", 0x10000023u, 0x61693132u},
    {"AVCi-100 1080p24/30", "AVCi-100 1080p24/30", 0x10000023u, 0x61693133u},
    {"AVCi-100 1080i60", "AVCi-100 1080i60", 0x10000023u, 0x61693136u},
    {"AVCi-100 1080i50", "AVCi-100 1080i50", 0x10000023u, 0x61693135u},
    {"AVCi-100 720p60", "AVCi-100 720p60", 0x10000023u, 0x61693170u},
    {"AVCi-100 720p50", "AVCi-100 720p50", 0x10000023u, 0x61693171u},
    {"AVCi-50 1080p30", "AVCi-50 1080p30", 0x10000023u, 0x61693533u},
    {"AVCi-50 1080p25", "AVCi-50 1080p25", 0x10000023u, 0x61693532u},
    {"AVCi-50 1080i60", "AVCi-50 1080i60", 0x10000023u, 0x61693536u},
    {"AVCi-50 1080i50", "AVCi-50 1080i50", 0x10000023u, 0x61693535u},
    {"AVCi-50 720p50", "AVCi-50 720p50", 0x10000023u, 0x61693571u},
    {"AVCi-50 720p60", "AVCi-50 720p60", 0x10000023u, 0x61693570u},
    {"JPEG2000 YCbCr", "JPEG 2000 YCbCr", 0x10000023u, 0x5647324Au},
    {"JPEG2000 YCbCr 10bit", "JPEG 2000 YCbCr 10bit", 0x10000023u, 0x5F47324Au},
    {"XDCAM HD422 1920x1080i60", "XDCAM HD422 1920x1080i60 50 Mbps CBR", 0x10000023u, 0x78643562u},
    {"XDCAM HD422 1920x1080p30", "XDCAM HD422 1920x1080p30 50 Mbps CBR", 0x10000023u, 0x78643566u},
    {"XDCAM HD422 1920x1080p25", "XDCAM HD422 1920x1080p25 50 Mbps CBR", 0x10000023u, 0x78643565u},
    {"XDCAM HD422 1920x1080p24", "XDCAM HD422 1920x1080p24 50 Mbps CBR", 0x10000023u, 0x78643564u},
    {"XDCAM HD422 1920x1080i50", "XDCAM HD422 1920x1080i50 50 Mbps CBR", 0x10000023u, 0x78643563u},
    {"XDCAM HD422 1280x720p60", "XDCAM HD422 1280x720p60 50 Mbps CBR", 0x10000023u, 0x78643539u},
    {"DNxHD 1080i SQ", "DNxHD 1080i SQ 8 Bit YCbCr", 0x10000021u, 0x41566435u},
    {"DNxHD 1080i HQ", "DNxHD 1080i HQ 8 Bit YCbCr", 0x10000021u, 0x41566436u},
    {"XDCAM HD422 1280x720p50", "XDCAM HD422 1280x720p50 50 Mbps CBR", 0x10000023u, 0x78643561u},
    {"XAVC 1280_720_422 5994p  -  Codec", "XAVC 1280_720_422 5994p  - Codec", 0x10000021u, 0x34363268u},
    {"AVCi-Intra 2K / 4K", "AVCi-Intra 2K / 4K 4;2:2", 0x10000023u, 0x61766334u},
    {"h.264 10 Bit", "h.264 10 Bit", 0x10000023u, 0x61323634u},
    {"DNxHD 1080i HQX", "DNxHD 1080i HQ 10 Bit YCbCr", 0x10000021u, 0x41566434u},
    {"DNxHD 1080p RGB 444", "DNxHD 1080p RGB 444", 0x10000021u, 0x646E7834u},
    {"DNxHD  1080p HQX", "DNxHD 1080p HQ 10 Bit YCbCr", 0x10000021u, 0x41563130u},
    {"DNxHD  1080p HQ", "DNxHD 1080p HQ 8 Bit YCbCr", 0x10000021u, 0x41566433u},
    {"DNxHD  1080p SQ", "DNxHD 1080p SQ 8 Bit YCbCr", 0x10000021u, 0x41566432u},
    {"DNxHD  1080p LQ", "DNxHD 1080p LQ 8 Bit YCbCr", 0x10000021u, 0x41566430u},
    {"DNxHR RI RGB 444", "DNxHR RI RGB 444", 0x10000021u, 0x646E7241u},
    {"DNxHR RI HQX", "DNxHR RI HQ 10 Bit YCbCr", 0x10000021u, 0x646E7271u},
    {"DNxHR RI HQ", "DNxHR RI HQ 8 Bit YCbCr", 0x10000021u, 0x646E7268u},
    {"DNxHR RI SQ", "DNxHR RI SQ 8 Bit YCbCr", 0x10000021u, 0x646E7273u},
    {"DNxHR RI LQ", "DNxHR RI LQ 8 Bit YCbCr", 0x10000021u, 0x646E726Cu},
    {"DNxHD  720p HQX", "DNxHD 720p HQ 10 Bit YCbCr", 0x10000021u, 0x41566437u},
    {"DNxHD  720p HQ", "DNxHD 720p HQ 8 Bit YCbCr", 0x10000021u, 0x41566438u},
    {"DNxHD  720p SQ", "DNxHD 720p SQ 8 Bit YCbCr", 0x10000021u, 0x41566439u},
    {"XAVC I Frame only - Codec", "XAVC I Frame only (8 bit) - Codec", 0x10000021u, 0x61697649u},
    {"XAVC I Frame only - Codec", "XAVC I Frame only (10 bit) - Codec", 0x10000021u, 0x6169765Fu},
    {"MPEG2 SD Long GOP - Codec", "MPEG2 SD Long GOP - Codec", 0x10000021u, 0x3130374Du},
    {"MPEG2 SD IMX - Codec", "MPEG2 SD IMX - Codec", 0x10000021u, 0x3031446Du},
    {"XDCAM EX35 1920x1080i60", "XDCAM EX 1920x1080i60 35 Mbps CBR", 0x10000023u, 0x78647662u},
    {"XDCAM EX35 1920x1080p30", "XDCAM EX 1920x1080p30 35 Mbps CBR", 0x10000023u, 0x78647666u},
    {"XDCAM EX35 1920x1080p25", "XDCAM EX 1920x1080p25 35 Mbps CBR", 0x10000023u, 0x78647665u},
    {"XDCAM EX35 1920x1080p24", "XDCAM EX 1920x1080p24 35 Mbps CBR", 0x10000023u, 0x78647664u},
    {"XDCAM EX35 1920x1080i50", "XDCAM EX 1920x1080i50 35 Mbps CBR", 0x10000023u, 0x78647663u},
    {"XDCAM EX35 1280x720p60", "XDCAM EX 1280x720p60 35 Mbps CBR", 0x10000023u, 0x78647661u},
    {"XDCAM EX35 1280x720p50", "XDCAM EX 1280x720p50 35 Mbps CBR", 0x10000023u, 0x78647639u},
    {"JPEG-XS YUV Light", "JPEG-XS YUV Light", 0x10000023u, 0x6A78796Cu},
    {"JPEG-XS YUV Main", "JPEG-XS YUV Main", 0x10000023u, 0x6A78796Du},
    {"Sony XAVC 300", "Sony XAVC 300", 0x10000023u, 0x78693330u},
    {"Sony XAVC 480", "Sony XAVC 480", 0x10000023u, 0x78693438u},
};

constexpr uint32_t kCodecCount = sizeof kCodecs / sizeof kCodecs[0];

bool anyOf(uint32_t code, std::initializer_list<uint32_t> codes)
{
  for (uint32_t c : codes)
    if (c == code) return true;
  return false;
}

// A standard-definition height not in a codec's list: towards 480 or 576
// lines from the current height c.
uint32_t clampHeight(uint32_t h, uint32_t c)
{
  if (h > c) return h > 576 ? 480 : h > 480 ? 576 : c;
  if (h < 480) return 576;
  if (h <= 575) return 480;
  return h == 576 ? 576 : c;
}

} // namespace

uint32_t CMFmxf8::GetCodecs(uint32_t selector, uint32_t row, char* name, char* description, uint32_t* flags,
                            uint32_t* extra)
{
  if (int32_t(selector) < 0 || row >= kCodecCount) return kFail;
  const CodecRow& c = kCodecs[row];
  if (name) strcpy(name, c.name);
  if (description) strcpy(description, c.description);
  if (flags) *flags = c.flags;
  if (extra) *extra = 0;
  return c.code;
}

uint32_t CMFmxf8::SetCodecOption(uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                                 CODEC_DESCRIPTION* desc)
{
  XJQVIDEO& v = m_vidInfo;
  const uint32_t height = uint32_t(v.bmi.height < 0 ? -v.bmi.height : v.bmi.height);
  const auto setHeight = [&](uint32_t h) {
    v.bmi.height = int32_t(h);
    return h;
  };
  const auto setWidth = [&](uint32_t w) {
    v.bmi.width = int32_t(w);
    return w;
  };
  const auto setBits = [&](uint32_t b) {
    v.bmi.bitCount = uint16_t(b);
    return b;
  };
  if (option == 11) {
    // The sound is always written as 24-bit samples.
    CAMediaFile::SetCodecOption(selector, codec, option, value, desc);
    m_audInfo.wfx.bitsPerSample = 24;
    return 24;
  }
  const bool dv = anyOf(codec, {0x35327664u, 0x30357664u, 0x64737664u});
  const bool hd1080 = anyOf(codec, {0x32413149u, 0x32413150u, 0x64766836u});
  const bool hd720 = anyOf(codec, {0x32413750u, 0x64766870u});
  const bool xd1080 = codec >= 0x78643562u && codec <= 0x78643566u;
  const bool xd720 = anyOf(codec, {0x78643539u, 0x78643561u});
  const bool free10 = codec == 0x5F47324Au;
  const bool free = free10 || anyOf(codec, {0x34363268u, 0x5647324Au, 0x61323634u, 0x61693136u, 0x61697649u,
                                            0x6169765Fu, 0x6A78796Cu, 0x6A78796Du, 0x78617663u, 0x78693330u,
                                            0x78693438u});
  if (dv) {
    if (option == 2) {
      if (value == 480 || value == 486 || value == 512) return setHeight(480);
      if (value == 576 || value == 608) return setHeight(576);
      return setHeight(clampHeight(value, height));
    }
    if (option == 3) return setWidth(720);
    if (option == 4) return setBits(16);
  } else if (codec == 0x32767579u) {
    if (option == 2) {
      if (value == 486) return setHeight(m_settings.ntscLimitActive480 ? 480 : 486);
      if (anyOf(value, {480, 496, 508, 512, 576, 586, 598, 608, 720, 740, 1080, 1092, 1112})) return setHeight(value);
      return setHeight(clampHeight(value, height));
    }
    if (option == 3) return setWidth(value);
    if (option == 4) return setBits(16);
  } else if (hd1080 || hd720 || xd1080 || xd720) {
    if (option == 2) return setHeight(hd1080 || xd1080 ? 1080 : 720);
    if (option == 3) return setWidth(hd1080 || xd1080 ? 1920 : 1280);
    if (option == 4) return setBits(xd1080 || xd720 ? 24 : 16);
  } else if (free) {
    switch (option) {
    case 0: v.scale = value; return value;
    case 1: v.rate = value; return value;
    case 2: return setHeight(value);
    case 3: return setWidth(value);
    case 4: return setBits(free10 ? 30 : 16);
    case 6: v.quality = int32_t(value); return value;
    case 7:
      // The data rate in kilobits a second; the quality gives way to it.
      v.sampleSize = value;
      v.quality = 0;
      return kFail;
    default: break;
    }
  }
  return CAMediaFile::SetCodecOption(selector, codec, option, value, desc);
}
