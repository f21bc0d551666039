// The side messages on the peers' data channels: timecode, CEA-608
// caption bytes, active format and audio levels, as JSON texts.
#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "kvlog.h"
#include "tcconv.h"
#include "webrtc_channel.h"

const char* const CKV_ChannelBase::kTimecodeOpenText =
    "{\"timecode\": {\"ltc\": \"00:00:00:00\",\"ltc_type\" : \"DF\",\"lub\" : \"00000000\",\"ltc_frame\" : "
    "107892,\"vitc\" : \"00:00:00:00\",\"vitc_type\" : \"DF\",\"vub\" : \"00000000\",\"vitc_frame\" : "
    "107892,\"abs\" : \"00:00:00:00\",\"abs_tctype\" : \"DF\",\"abs_frame\" : 0}}";
const char* const CKV_ChannelBase::kCaptionOpenText = "{\"closedcaptions\": {\"text\": \" \"}}";
const char* const CKV_ChannelBase::kAfdOpenText = "{\"afd\": {\"dtv\": 8}}";
const char* const CKV_ChannelBase::kAudioOpenText = "{\"audio\": {\"rms0\": 0,\"peak0\": 0,\"rms1\": 0,\"peak1\": 0}}";

const char* CKV_ChannelBase::TimecodeTypeName(uint32_t type)
{
  switch (type) {
  case 1: return "24";
  case 2: return "NDF";
  case 4: return "DF";
  case 8: return "PAL";
  case 16: return "50";
  case 32: return "59.94";
  case 64: return "60";
  case 128: return "23.98";
  default: return "Unk";
  }
}

namespace {

std::string tcText(uint32_t frames, uint32_t type)
{
  char buf[16] = {};
  if (tcconvFramesToText(frames, type + 0x30100, buf) == 0) return "00:00:00:00";
  return buf;
}

} // namespace

std::string CKV_ChannelBase::TimecodeMessage(const DFRAME& f, uint32_t absType, uint32_t ltcType, uint32_t vitcType)
{
  char buf[512];
  snprintf(buf, sizeof buf,
           "{\n\"timecode\": {\n\t\"ltc\": \"%s\",\n\t\"ltc_type\" : \"%s\",\n\t\"lub\" : \"%08X\",\n\t\"ltc_frame\" : "
           "%d,\n\t\"vitc\" : \"%s\",\n\t\"vitc_type\" : \"%s\",\n\t\"vub\" : \"%08X\",\n\t\"vitc_frame\" : "
           "%d,\n\t\"abs\" : \"%s\",\n\t\"abs_tctype\" : \"%s\",\n\t\"abs_frame\" : %d\n\t}\n}\n",
           tcText(f.tc1, ltcType).c_str(), TimecodeTypeName(ltcType), f.ub1, int32_t(f.tc1),
           tcText(f.tc2, vitcType).c_str(), TimecodeTypeName(vitcType), f.ub2, int32_t(f.tc2),
           tcText(uint32_t(f.frameNumber), absType).c_str(), TimecodeTypeName(absType), f.frameNumber);
  return buf;
}

std::string CKV_ChannelBase::CaptionMessage(const DFRAME& f)
{
  char buf[512];
  snprintf(buf, sizeof buf, "{\n\"closedcaptions\": {\n\t\"cea608\": \"%02X%02X\"\n}\n}\n", f.caption[0], f.caption[1]);
  return buf;
}

std::string CKV_ChannelBase::AudioLevelMessage(const DFRAME& f)
{
  // Peak and RMS of each of the first two channels of 16-bit interleaved
  // samples, at a full scale of 65535, printed as 0 to 10000.
  double peak[2] = {0, 0}, sum[2] = {0, 0};
  size_t n = 0;
  if (f.data && f.length >= 4) {
    n = f.length / 4;
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c) {
        int16_t s;
        memcpy(&s, f.data + i * 4 + size_t(c) * 2, 2);
        const double v = std::fabs(double(s));
        peak[c] = std::max(peak[c], v);
        sum[c] += v * v;
      }
  }
  auto level = [](double v) { return uint32_t(std::min(65535.0, std::floor(v * 2.0))); };
  auto shown = [](uint32_t l) { return int(l / 6.5535 + 1e-9); };
  uint32_t rms[2] = {0, 0}, pk[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    pk[c] = level(peak[c]);
    rms[c] = n ? level(std::sqrt(sum[c] / double(n))) : 0;
  }
  char buf[512];
  snprintf(buf, sizeof buf, "{\n\"audio\": {\n\"rms0\": %d,\n\"peak0\": %d,\n\"rms1\": %d,\n\"peak1\": %d\n}\n}\n",
           shown(rms[0]), shown(pk[0]), shown(rms[1]), shown(pk[1]));
  return buf;
}

void CKV_ChannelBase::sendSide(std::shared_ptr<rtc::DataChannel> Client::*field, const std::string& text)
{
  for (const auto& entry : m_registry.Snapshot()) {
    const std::shared_ptr<Client>& c = entry.second;
    if (c->GetState() != Client::StateReady) continue;
    const std::shared_ptr<rtc::DataChannel>& ch = (*c).*field;
    if (ch) ch->send(text);
  }
}

void CKV_ChannelBase::SendTimecode(const DFRAME* f, uint32_t absType, uint32_t ltcType, uint32_t vitcType)
{
  if (!f) return;
  if (m_registry.Size() == 0) {
    if (WebRTCDebug()) ErrOut("\nWebRTC:No-participants ");
    return;
  }
  sendSide(&Client::timecodeChannel, TimecodeMessage(*f, absType, ltcType, vitcType));
}

void CKV_ChannelBase::SendCaptions(const DFRAME* f)
{
  if (f) sendSide(&Client::captionChannel, CaptionMessage(*f));
}

void CKV_ChannelBase::SendAudioLevels(const DFRAME* f)
{
  if (f) sendSide(&Client::levelChannel, AudioLevelMessage(*f));
}

void CKV_ChannelBase::AddSideChannels(rtc::PeerConnection& pc, Client& c, bool allFour)
{
  auto make = [&pc](const char* label, const char* openText) {
    std::shared_ptr<rtc::DataChannel> ch = pc.createDataChannel(label);
    if (!ch) return ch;
    std::weak_ptr<rtc::DataChannel> weak = ch;
    const std::string text = openText;
    ch->onOpen([weak, text] {
      if (auto d = weak.lock()) d->send(text);
    });
    return ch;
  };
  c.timecodeChannel = make("rttimecode", kTimecodeOpenText);
  if (!allFour) return;
  c.captionChannel = make("rtclosedcaptions", kCaptionOpenText);
  c.afdChannel = make("rtafd", kAfdOpenText);
  c.levelChannel = make("rtaudio", kAudioOpenText);
}
