// The GXF reader writes nothing: its codec options, items and create-side
// operations answer the host so that an object opened for writing is still
// well formed.
#include <stdio.h>
#include <string.h>

#include "kvGXF360Class.h"
#include "kvlog.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoMemory = 0xE8022007u;

struct Option {
  uint32_t number;
  const char* name;
  const char* unit;
  uint32_t min, max, supported;
};
const Option kOptions[] = {
    {1, "Frame Rate", "FPS", 2398, 6000, 1},
    {2, "Height", "Pixels", 486, 1080, 1},
    {3, "Width", "Pixels", 720, 1920, 1},
    {4, "Bit Count", "Bits", 32, 32, 0},
    {5, "Field Dominance", "Field", 0, 1, 0},
    {6, "Quality", "Amount", 100, 100, 0},
    {7, "Data Rate", "KBytes / Sec", 20000000, 200000000, 0},
    {8, "KeyFrame Interval", "Frames", 0, 65535, 0},
    {9, "Audio Codec", "FCC", 1, 1, 0},
    {10, "Audio Sample Rate", "Samples / Sec.", 48000, 48000, 0},
    {11, "Audio Bits / Sample", "Bits", 16, 16, 0},
    {13, "Audio Quality", "Amount", 0, 10000, 0},
    {14, "Audio Interleave", "Frames", 0, 10000, 0},
    {15, "Codec Description", "Text", 0, 0, 0},
};

uint32_t stepHeight(uint32_t h, uint32_t v)
{
  if (v == h) return h;
  if (v > h) {
    if (v > 1080) return 486;
    if (v >= 1035) return 1080;
    if (v >= 720) return 1035;
    if (v >= 576) return 720;
    if (v >= 486) return 576;
    return 486;
  }
  if (v > 1080) return 1080;
  if (v >= 1035) return 1035;
  if (v >= 720) return 720;
  if (v >= 576) return 576;
  if (v >= 486) return 486;
  return 1080;
}

uint32_t stepWidth(uint32_t w, uint32_t v)
{
  if (v == w) return w;
  if (v > w) {
    if (v >= 1920) return 720;
    if (v >= 1280) return 1920;
    if (v >= 720) return 1280;
    return 720;
  }
  if (v >= 1920) return 720;
  if (v >= 1280) return 1280;
  if (v >= 720) return 720;
  return 1920;
}

} // namespace

uint32_t CMFGxf::GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                           uint32_t* code)
{
  if (int32_t(index) >= 0 || flag != 0) return kFail;
  if (name) strcpy(name, "Uncompressed PCM");
  if (description) strcpy(description, "Uncompressed PCM audio 1..x channels interleaved");
  if (flags) *flags = 0x10000040u;
  if (code) *code = 0;
  return 0;
}

uint32_t CMFGxf::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                 uint32_t* maximum, char* name, char* units, uint32_t* supported)
{
  for (const Option& o : kOptions) {
    if (o.number != option) continue;
    if (type) *type = 32;
    if (minimum) *minimum = o.min;
    if (maximum) *maximum = o.max;
    if (name) strcpy(name, o.name);
    if (units) strcpy(units, o.unit);
    if (supported) *supported = o.supported;
    return option;
  }
  if (name) *name = 0;
  if (units) *units = 0;
  if (type) *type = 0;
  if (supported) *supported = 0;
  return kFail;
}

uint32_t CMFGxf::GetItem(uint32_t item)
{
  switch (item) {
  case 2: return uint32_t(m_vidInfo.bmi.height < 0 ? -m_vidInfo.bmi.height : m_vidInfo.bmi.height);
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

uint32_t CMFGxf::GetAudItem(uint32_t item, uint32_t) { return GetItem(item); }

uint32_t CMFGxf::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  if (value == kFail) return GetItem(option);
  switch (option) {
  case 2: {
    const uint32_t h = stepHeight(GetItem(2), value);
    m_vidInfo.bmi.height = int32_t(h);
    return h;
  }
  case 3: {
    const uint32_t w = stepWidth(GetItem(3), value);
    m_vidInfo.bmi.width = int32_t(w);
    return w;
  }
  case 4: return 32;
  case 10: return 48000;
  case 11: return 16;
  default: return kFail;
  }
}

uint32_t CMFGxf::SetItem(uint32_t item, uint32_t value) { return SetCodecOption(kFail, kFail, item, value, nullptr); }
uint32_t CMFGxf::SetGraphicItem(uint32_t, uint32_t, uint32_t) { return kFail; }
uint32_t CMFGxf::SetAudioItem(uint32_t, uint32_t, uint32_t, uint32_t) { return kFail; }

uint32_t CMFGxf::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  return CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
}

uint32_t CMFGxf::SetActive(int active, long value) { return CAMediaFile::SetActive(active, value); }

uint32_t CMFGxf::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  if (!m_fCreateFile()) return 0;
  if (vid) {
    m_vidInfo = *vid;
    if (!m_streams[0]) m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoMemory);
      return kNoMemory;
    }
    m_streams[0]->format.video = *vid;
    m_streams[0]->kind = MFSTREAM_VIDEO;
    m_streams[0]->format.video.length = 0;
    m_videoMask = 1;
  }
  if (aud) {
    m_audInfo = *aud;
    m_recalcAudio();
    tagMFSTREAMHOLDER*& hd = m_streams[MF_AUDIO_STREAM_BASE];
    if (!hd) hd = m_AllocAStream();
    if (!hd) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoMemory);
      return kNoMemory;
    }
    hd->format.audio = *aud;
    hd->kind = MFSTREAM_AUDIO;
    hd->format.audio.length = 0;
    m_audioMask = channel & 3;
  }
  return 0;
}

uint32_t CMFGxf::Write(uint32_t frame, uint32_t, uint32_t, uint32_t, DFRAME* rec, KV_OVERLAPPED*)
{
  if (rec) rec->frameNumber = int32_t(frame);
  return 0;
}
