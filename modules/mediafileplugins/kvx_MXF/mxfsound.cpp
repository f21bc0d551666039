// Sound descriptor readers: AES3 (every descriptor or the first) and the
// full sound descriptor set.
#include "mxfparse.h"

#include <algorithm>

using namespace mxflib;

namespace {

const char kAes3Key[] = "[060e2b34.0253.0101.0d010101.01014700]";
const char kFullKey[] = "[060e2b34.0253.0101.0d010101.01015e00]";
const char kPcm[] = "[060e2b34.0401.0101.04020201.7f000000]";
const char kAc3[] = "[060e2b34.0401.0101.04020202.03020100]";
const char kAac[] = "[060e2b34.0401.0103.04020202.03030100]";

// Sets of the key in the header metadata that begin before the end offset.
std::vector<MDObjectPtr> Sets(MxfParseState& s, const char* key, uint32_t endOffset)
{
  std::vector<MDObjectPtr> out;
  if (!s.m_metadataPartition) return out;
  for (const auto& set : s.m_metadataPartition->AllMetadata()) {
    if (s.Aborted()) break;
    if (set->GetLocation() >= static_cast<int64_t>(endOffset) + s.m_metadataPartition->GetPackEnd()) break;
    if (set->GetUL().GetString() == key) out.push_back(set);
  }
  return out;
}

// Numerator and denominator of a rational property; 0 for a missing part.
bool Rational(const MDObjectPtr& set, const char* name, uint32_t* num, uint32_t* den)
{
  auto r = set->Child(name);
  if (!r) return false;
  auto n = r->Child("Numerator"), d = r->Child("Denominator");
  *num = n ? static_cast<uint32_t>(n->GetInt()) : 0;
  *den = d ? static_cast<uint32_t>(d->GetInt()) : 0;
  return true;
}

void Pcm(MxfParseState& s)
{
  s.m_audio.wfx.formatTag = 1;
  s.m_audio.fccHandler = 1;
}

}  // namespace

int32_t GetMXFAES3MonoSoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  auto sets = Sets(s, kAes3Key, endOffset);
  XJQAUDIO& a = s.m_audio;
  for (const auto& set : sets) {
    if (auto q = set->Child("QuantizationBits")) a.wfx.bitsPerSample = static_cast<uint16_t>(q->GetUInt(0));
    uint32_t num = a.rate, den = a.scale;
    if (Rational(set, "AudioSamplingRate", &num, &den)) {
      a.rate = num;
      a.scale = den;
    }
    if (a.scale) a.wfx.samplesPerSec = a.rate / a.scale;
    if (auto cc = set->Child("ChannelCount")) {
      uint32_t c = cc->GetUInt(0);
      uint32_t n = a.wfx.channels;
      if (c == 1) {
        s.m_monoTrack = 1;
      } else if (c == 2) {
        s.m_stereoTrack = 1;
        s.m_littleEndianAudio = 1;
      } else {
        if (n != 0) {
          s.m_channelsPerElementKnown = 1;
          s.m_channelsPerElement = c;
        }
        s.m_multichannelTrack = 1;
        s.m_littleEndianAudio = 1;
      }
      a.wfx.channels = static_cast<uint16_t>(std::min<uint32_t>(n + c, 0xFFFF));
    }
    if (auto cd = set->Child("ContainerDuration")) a.length = static_cast<uint32_t>(cd->GetInt64(0));
    std::string coding = MxfUlText(set->Child("SoundEssenceCompression"), "");
    if (coding == kAc3) {
      a.wfx.formatTag = 0x2D33;
      a.fccHandler = 0x61632D33;
    } else {
      (void)kPcm;
      Pcm(s);
    }
    if (a.wfx.bitsPerSample == 24 || a.wfx.bitsPerSample == 20) {
      a.wfx.blockAlign = 8;
      s.m_audioBlockAlign = 8;
    }
    if (s.m_audioChannelMask == 0) s.m_audioChannelMask = 1;
    s.m_hasAudio = 1;
  }
  return sets.empty() ? -1 : 0;
}

int32_t GetMXFAES3SoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  XJQAUDIO& a = s.m_audio;
  a.wfx.samplesPerSec = 48000;
  a.fccHandler = 0;
  auto sets = Sets(s, kAes3Key, endOffset);
  if (sets.empty()) return -1;
  const MDObjectPtr& set = sets.front();
  if (auto q = set->Child("QuantizationBits")) a.wfx.bitsPerSample = static_cast<uint16_t>(q->GetUInt(0));
  if (auto cc = set->Child("ChannelCount")) a.wfx.channels = static_cast<uint16_t>(cc->GetUInt(0));
  for (const char* name : {"SampleRate", "AudioSamplingRate"}) {
    uint32_t num = 0, den = 0;
    if (Rational(set, name, &num, &den)) {
      a.rate = num;
      a.scale = den;
    }
    a.wfx.samplesPerSec = a.rate;
  }
  if (auto q = set->Child("QuantizationBits")) a.wfx.bitsPerSample = static_cast<uint16_t>(q->GetUInt(0));
  if (auto ba = set->Child("BlockAlign")) a.sampleSize = ba->GetUInt(0);
  uint32_t c = a.wfx.channels, b = a.wfx.bitsPerSample;
  uint32_t one = c * b / 8;
  if (a.sampleSize < one || a.sampleSize >= 2 * one) a.sampleSize = c * ((b + 7) / 8);
  a.wfx.blockAlign = static_cast<uint16_t>(c * a.sampleSize);
  s.m_audioBlockAlign = a.wfx.blockAlign;
  if (s.m_audioChannelMask == 0) s.m_audioChannelMask = 1;
  s.m_hasAudio = 1;
  return 0;
}

int32_t GetMXFSoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  auto sets = Sets(s, kFullKey, endOffset);
  XJQAUDIO& a = s.m_audio;
  for (const auto& set : sets) {
    if (auto q = set->Child("QuantizationBits")) a.wfx.bitsPerSample = static_cast<uint16_t>(q->GetUInt(0));
    uint32_t num = a.rate, den = a.scale;
    if (Rational(set, "AudioSamplingRate", &num, &den)) {
      a.rate = num;
      a.scale = den;
    }
    if (a.scale) a.wfx.samplesPerSec = a.rate / a.scale;
    if (auto cc = set->Child("ChannelCount")) {
      if (cc->Size() == 0) {
        s.m_littleEndianAudio = 1;
        s.m_multichannelTrack = 1;
      } else {
        uint32_t c = cc->GetUInt(0);
        if (c == 1) {
          s.m_monoTrack = 1;
        } else if (c == 2) {
          s.m_littleEndianAudio = 1;
          s.m_stereoTrack = 1;
        } else {
          s.m_littleEndianAudio = 1;
          s.m_multichannelTrack = 1;
        }
        a.wfx.channels = static_cast<uint16_t>(std::min<uint32_t>(a.wfx.channels + c, 0xFFFF));
      }
    }
    if (MxfUlText(set->Child("SoundEssenceCompression"), "") == kAac) {
      a.wfx.formatTag = 0x6320;
      a.fccHandler = 0x61616320;
    } else {
      Pcm(s);
    }
  }
  return sets.empty() ? -1 : 0;
}
