// Sound descriptor readers: AES3 (every descriptor or the first) and the
// full sound descriptor set.
#include "mxfparse.h"

#include "kvlog.h"

#include <cstdlib>

#include <algorithm>

using namespace mxflib;

namespace {

// Copies stream properties from the header metadata into the shared parse state, for sound and for
// two kinds of picture descriptor. Each reader passes a label to Sets, which turns it into key
// bytes and returns the matching sets, and then writes their properties to m_audio or m_video and
// the track flags. A reader answers -1 when no set matches and 0 otherwise. Some readers take the
// first match and others walk the whole list. Some add channel counts to what the state already
// holds, so the order and number of calls change the result.
const char kAes3Key[] = "[060e2b34.0253.0101.0d010101.01014700]";
const char kFullKey[] = "[060e2b34.0253.0101.0d010101.01015e00]";
const char kPcm[] = "[060e2b34.0401.0101.04020201.7f000000]";
const char kAc3[] = "[060e2b34.0401.0101.04020202.03020100]";
const char kAac[] = "[060e2b34.0401.0103.04020202.03030100]";

// Sets of the key in the header metadata that begin before the end offset.
// The bytes of a label's text "[060e2b34.0253.0101.0d010101.01014700]".
UL LabelBytes(const char* text)
{
  // Zero-filled first, so a text with fewer than 32 hex digits leaves the remaining bytes at 0.
  UL ul{};
  size_t n = 0;
  for (const char* p = text; *p && n < 32; ++p) {
    const char c = *p;
    // Only lower-case hex counts as a digit. Brackets and dots give -1 and are skipped, and an
    // upper-case digit would be dropped the same way, so labels must be written in lower case.
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    // n counts digits, not characters: an even digit sets the high half of byte n / 2 and the odd
    // one after it fills the low half. For "0e" the byte is first 0x00 and then 0x0e.
    ul.b[n / 2] = uint8_t(n % 2 ? (ul.b[n / 2] | v) : v << 4);
    ++n;
  }
  return ul;
}

// Sets of the key in the header metadata that begin before the end offset
// (keys compared as bytes: no text made of every set's key).
std::vector<MDObjectPtr> Sets(MxfParseState& s, const char* key, uint32_t endOffset, bool anyVersion = false)
{
  std::vector<MDObjectPtr> out;
  if (!s.m_metadataPartition) return out;
  const UL want = LabelBytes(key);
  for (const auto& set : s.m_metadataPartition->AllMetadata()) {
    if (s.Aborted()) break;
    // The limit is counted from the end of the partition pack, hence the added GetPackEnd.
    // Reaching it ends the walk instead of skipping one set, which relies on the sets coming in
    // file order.
    if (set->GetLocation() >= static_cast<int64_t>(endOffset) + s.m_metadataPartition->GetPackEnd()) break;
    const UL& have = set->GetUL();
    // A UUID-keyed set (first byte with bit 7) has a text of another form.
    if (have.b[0] & 0x80) continue;
    // The short and wave readers ask for the version to be ignored; the other readers need the
    // same version in the key as in their label.
    if (anyVersion ? have.EqualsIgnoreVersion(want) : have == want) out.push_back(set);
  }
  return out;
}

// Numerator and denominator of a rational property; 0 for a missing part.
bool Rational(const MDObjectPtr& set, const char* name, uint32_t* num, uint32_t* den)
{
  auto r = set->Child(name);
  // A missing property leaves num and den untouched, so callers may use them only after a true
  // result.
  if (!r) return false;
  auto n = r->Child("Numerator"), d = r->Child("Denominator");
  *num = n ? static_cast<uint32_t>(n->GetInt()) : 0;
  *den = d ? static_cast<uint32_t>(d->GetInt()) : 0;
  return true;
}

// Format tag and handler are set together so that a codec chosen for an earlier descriptor cannot
// linger in one of them.
void Pcm(MxfParseState& s)
{
  s.m_audio.wfx.formatTag = 1;
  s.m_audio.fccHandler = 1;
}

}  // namespace

// Walks every AES3 descriptor and adds up their channels, so four mono descriptors raise the count
// by 4. The count is not cleared here: a second call on the same state adds them again. For the
// other properties the last descriptor that carries them wins.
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
    // A zero scale would divide by zero, so the sample rate then keeps its earlier value. 48000 /
    // 1 gives 48000.
    if (a.scale) a.wfx.samplesPerSec = a.rate / a.scale;
    if (auto cc = set->Child("ChannelCount")) {
      uint32_t c = cc->GetUInt(0);
      // The count before this descriptor is added; it tells whether channels were already known
      // when a multichannel descriptor turns up.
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
      // The sum is formed in 32 bits and capped, because a plain cast to the 16-bit field would
      // wrap a large count to a small one.
      a.wfx.channels = static_cast<uint16_t>(std::min<uint32_t>(n + c, 0xFFFF));
    }
    if (auto cd = set->Child("ContainerDuration")) a.length = static_cast<uint32_t>(cd->GetInt64(0));
    std::string coding = MxfUlText(set->Child("SoundEssenceCompression"), "");
    // Any coding other than this label, an unlisted one included, is treated as PCM. The format
    // tag is the low half of the handler code.
    if (coding == kAc3) {
      a.wfx.formatTag = 0x2D33;
      a.fccHandler = 0x61632D33;
    } else {
      (void)kPcm;
      Pcm(s);
    }
    // These depths are given 8 bytes a frame whatever the channel count, which equals a stereo
    // pair of 32-bit samples. Other depths leave both alignments as they were.
    if (a.wfx.bitsPerSample == 24 || a.wfx.bitsPerSample == 20) {
      a.wfx.blockAlign = 8;
      s.m_audioBlockAlign = 8;
    }
    // A mask chosen earlier is kept; 1 is just the default for an unset one.
    if (s.m_audioChannelMask == 0) s.m_audioChannelMask = 1;
    s.m_hasAudio = 1;
  }
  return sets.empty() ? -1 : 0;
}

// Reads the first AES3 descriptor alone and replaces the channel count instead of adding to it.
// The two assignments before the search stay in the state even when the answer is -1.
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
  // Order matters: AudioSamplingRate comes second so that it overrides SampleRate. With 25/1
  // followed by 48000/1 the state ends with rate 48000 and scale 1.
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
  // A stated size is kept when it lies from one packed frame up to just under two. Otherwise it is
  // rebuilt with samples rounded up to whole bytes: 2 channels of 20 bits give one = 5, so a size
  // of 0 or 10 becomes 2 * 3 = 6.
  if (a.sampleSize < one || a.sampleSize >= 2 * one) a.sampleSize = c * ((b + 7) / 8);
  a.wfx.blockAlign = static_cast<uint16_t>(c * a.sampleSize);
  s.m_audioBlockAlign = a.wfx.blockAlign;
  if (s.m_audioChannelMask == 0) s.m_audioChannelMask = 1;
  s.m_hasAudio = 1;
  return 0;
}

// Works like the mono AES3 reader, adding channels over all matching sets, but leaves the block
// alignment, the channel mask, the length and m_hasAudio alone.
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
      // A ChannelCount property that is present but holds no bytes marks the track as multichannel
      // without changing the channel total.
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
    // The choice is made anew for each set, so the last descriptor decides the codec. The tag is
    // again the low half of the handler code.
    if (MxfUlText(set->Child("SoundEssenceCompression"), "") == kAac) {
      a.wfx.formatTag = 0x6320;
      a.fccHandler = 0x61616320;
    } else {
      Pcm(s);
    }
  }
  return sets.empty() ? -1 : 0;
}

// Takes channels and depth from the first match and leaves rate, codec and m_hasAudio untouched.
int32_t GetMXFShortSoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  auto sets = Sets(s, "[060e2b34.0253.0101.0d010101.01014200]", endOffset, true);
  if (sets.empty()) return -1;
  const MDObjectPtr& set = sets.front();
  XJQAUDIO& a = s.m_audio;
  if (auto c = set->Child("ChannelCount")) a.wfx.channels = static_cast<uint16_t>(c->GetUInt(0));
  if (auto q = set->Child("QuantizationBits")) a.wfx.bitsPerSample = static_cast<uint16_t>(q->GetUInt(0));
  // Depths other than 16 bits are given 4-byte samples; for 16 bits the earlier sampleSize stays.
  if (a.wfx.bitsPerSample != 16) a.sampleSize = 4;
  s.m_multichannelTrack = 1;
  return 0;
}

// Clears the channel total before adding, so repeated calls do not pile up. The resets hold even
// when nothing is found. m_monoTrack and m_stereoTrack are not cleared, so values set by an
// earlier reader still count below.
int32_t GetMXFWaveSoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  XJQAUDIO& a = s.m_audio;
  a.wfx.channels = 0;
  a.fccHandler = 1;
  s.m_multichannelTrack = 0;
  s.m_secondDescriptor = 0;
  auto sets = Sets(s, "[060e2b34.0253.0101.0d010101.01014800]", endOffset, true);
  bool firstOther = true;
  for (const auto& set : sets) {
    uint32_t n = 0;
    if (auto c = set->Child("ChannelCount")) n = c->GetUInt(0);
    a.wfx.channels = static_cast<uint16_t>(std::min<uint32_t>(a.wfx.channels + n, 0xFFFF));
    if (n == 1) {
      s.m_monoTrack = 1;
    } else if (n == 2) {
      // The first descriptor with neither one nor two channels is the main multichannel one. Later
      // ones of that kind are recorded as the second descriptor, and the last of them leaves its
      // channel count.
      s.m_stereoTrack = 1;
    } else if (firstOther) {
      s.m_multichannelTrack = 1;
      s.m_uncompressedAudio = 1;
      firstOther = false;
    } else {
      s.m_secondDescriptor = 1;
      s.m_secondDescriptorChannels = n;
    }
    uint32_t num = 0, den = 0;
    if (Rational(set, "AudioSamplingRate", &num, &den)) {
      a.rate = num;
      a.scale = den;
      a.wfx.samplesPerSec = num;
    }
    if (auto q = set->Child("QuantizationBits")) a.wfx.bitsPerSample = static_cast<uint16_t>(q->GetUInt(0));
    if (auto b = set->Child("BlockAlign")) a.sampleSize = b->GetUInt(0);
    if (auto d = set->Child("ContainerDuration")) a.length = static_cast<uint32_t>(d->GetInt64(0));
    // The running total up to this descriptor, so the alignments are final after the last pass.
    uint32_t ch = a.wfx.channels;
    // 24-bit sound keeps two sizes: 4 bytes a channel in the wave format and 3 packed bytes in
    // m_audioBlockAlign. Two channels give 8 and 6.
    if (a.wfx.bitsPerSample == 24) {
      a.wfx.blockAlign = static_cast<uint16_t>(ch * 4);
      s.m_audioBlockAlign = ch * 3;
    } else {
      uint32_t per = a.wfx.bitsPerSample / 8;
      // The mono flag is tested before the stereo flag, and the channel total counts when neither
      // is set. At 16 bits this gives 2, 4 or, for 8 channels, 16 bytes.
      uint32_t align = per * (s.m_monoTrack ? 1 : s.m_stereoTrack ? 2 : ch);
      a.wfx.blockAlign = static_cast<uint16_t>(align);
      s.m_audioBlockAlign = align;
    }
    auto comp = set->Child("SoundEssenceCompression");
    // A descriptor that names no compression counts as uncompressed.
    s.m_uncompressedAudio = !comp || MxfUlText(comp, "") == kPcm ? 1 : 0;
    a.wfx.formatTag = 1;
    a.fccHandler = 0x45564157;
    if (s.m_audioChannelMask == 0) s.m_audioChannelMask = 1;
    s.m_hasAudio = 1;
  }
  return sets.empty() ? -1 : 0;
}

namespace {

// Keeps the bitmap header and the stream handler on the same codec code.
void PicCodes(MxfParseState& s, uint32_t code)
{
  s.m_video.bmi.compression = code;
  s.m_video.fccHandler = code;
}

}  // namespace

// Reads the first RGBA descriptor. Codec, height and the codec fallback depend on one another, so
// their order must be kept.
int32_t GetMXFRGBAEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  auto sets = Sets(s, "[060e2b34.0253.0101.0d010101.01012900]", endOffset);
  if (sets.empty()) return -1;
  const MDObjectPtr& d = sets.front();
  XJQVIDEO& v = s.m_video;
  // Stands for an absent FrameLayout. It matches none of the cases below, so StoredHeight is then
  // ignored and no fallback codec is chosen.
  uint32_t layout = 0xFFFFFFFFu;
  if (auto fl = d->Child("FrameLayout")) layout = fl->GetUInt(0);
  if (auto iso = d->Child("ImageStartOffset")) s.m_imageStartOffset = iso->GetUInt(0);
  if (auto mr = d->Child("ComponentMaxRef")) {
    uint32_t m = mr->GetUInt(0);
    // The limits are exclusive: 255 and 256 give 8 bits, 1023 and 1024 give 10, and 4095 gives 12.
    s.m_componentDepth = m > 1024 ? 12 : m > 256 ? 10 : 8;
    v.bmi.bitCount = static_cast<uint16_t>(s.m_componentDepth);
  }
  static const struct {
    const char* label;
    uint32_t code;
  } kCodes[] = {
      {"[060e2b34.0401.0103.04010202.01201002]", 0x48445334}, {"[060e2b34.0401.0103.04010202.01201003]", 0x48445334},
      {"[060e2b34.0401.010d.04010202.01325001]", 0x34323634}, {"[060e2b34.0401.010a.04010202.71240000]", 0x646E7241},
      {"[060e2b34.0401.010a.04010202.71160000]", 0x646E7241}, {"[060e2b34.0401.010d.04010202.03010115]", 0x6D6A7032},
      {"[060e2b34.0401.010d.04010202.03010213]", 0x6D6A7032}, {"[060e2b34.0401.010d.04010202.03010506]", 0x6D6A7032},
      {"[060e2b34.0401.010d.04010202.03010102]", 0x6D6A7032}, {"[060e2b34.0401.010d.04010202.03080800]", 0x6A787268},
      {"[060e2b34.0401.010d.04010202.03080300]", 0x6A78726D}, {"[060e2b34.0401.010d.04010202.03080600]", 0x6A78726C},
  };
  bool jpeg2000 = false, known = false;
  if (auto pec = d->Child("PictureEssenceCoding")) {
    std::string label = MxfUlText(pec, "");
    for (const auto& c : kCodes) {
      if (MxfLabelEquals(label, c.label)) {
        PicCodes(s, c.code);
        known = true;
        jpeg2000 = c.code == 0x6D6A7032;
        break;
      }
    }
    // An unlisted label is reported but does not fail the call; the fallback further down may
    // still choose a code.
    if (!known)
      ErrOut("Unknown RGB codec: <%s>. Please send a sample of this file to the support address.", label.c_str());
  }
  if (auto sh = d->Child("StoredHeight")) {
    // The cap keeps the doubled height of the field layout within int32_t, at most 131072.
    int32_t h = static_cast<int32_t>(std::min<uint32_t>(sh->GetUInt(0), 65536));
    if (layout == 0) {
      v.bmi.height = h;
      s.m_sdFlag = 0;
      v.pictureFlags &= ~0x300u;
    } else if (layout == 1) {
      // Layout 1 stores one field, so the picture is twice as high: 540 becomes 1080 and 288
      // becomes 576, both with bit 0x4 set. 243 becomes 486, below 525, and leaves that bit clear.
      v.bmi.height = 2 * h;
      v.pictureFlags = (v.pictureFlags & ~0x205u) | 0x100u;
      if (v.bmi.height >= 525) v.pictureFlags |= 0x4;
    } else if (layout == 2 || layout == 3) {
      v.bmi.height = h;
      v.pictureFlags &= ~0x300u;
    }
  }
  // Must follow the height step, because the height selects the code: 2160 gets the first and 1080
  // the second. It also covers a descriptor without PictureEssenceCoding.
  if (layout == 0 && !known && !jpeg2000) PicCodes(s, std::abs(v.bmi.height) >= 2000 ? 0x4B34324A : 0x4B32324A);
  if (auto sw = d->Child("StoredWidth")) v.bmi.width = static_cast<int32_t>(std::min<uint32_t>(sw->GetUInt(0), 65536));
  MxfAspectCode(s, d, false);
  return 0;
}

// Loads a complete 4096 x 2160 default before searching, so the caller has a usable picture format
// even when the answer is -1. Properties of the first match then replace parts of it.
int32_t GetMXFSonyGenericEssenceDesciptors(MxfParseState& s, uint32_t endOffset)
{
  XJQVIDEO& v = s.m_video;
  v.bmi.width = 4096;
  v.bmi.height = 2160;
  v.bmi.bitCount = 24;
  v.bmi.planes = 1;
  // 4096 * 2160 * 3 bytes, matching the 24 bits a pixel above. The frame below spans the same
  // size: 4128 - 32 by 2182 - 22.
  v.bmi.sizeImage = 26542080;
  v.frame = {32, 22, 4128, 2182};
  auto sets = Sets(s, "[060e2b34.0253.0101.0d010101.01012700]", endOffset);
  if (sets.empty()) {
    v.bmi.sizeImage = static_cast<uint32_t>(v.bmi.width * v.bmi.height * 3);
    return -1;
  }
  const MDObjectPtr& d = sets.front();
  if (auto fl = d->Child("FrameLayout")) s.m_frameLayout = fl->GetUInt(0);
  if (auto ss = d->Child("SignalStandard")) s.m_signalStandard = ss->GetUInt(0);
  // A missing property reads as 0, which the code below takes as not stated. The cap keeps the
  // doubling of a field height in range.
  auto val = [&](const char* name) { auto c = d->Child(name); return c ? std::min<uint32_t>(c->GetUInt(0), 65536) : 0u; };
  uint32_t dh = val("DisplayHeight"), sh = val("StoredHeight"), dw = val("DisplayWidth"), sw = val("StoredWidth");
  // The visible size is preferred and the stored size stands in for it when absent.
  uint32_t h = dh ? dh : sh;
  if (h) {
    if (s.m_frameLayout == 1) {
      h *= 2;
      v.pictureFlags = (v.pictureFlags & ~0x205u) | 0x100u;
      if (h >= 525) v.pictureFlags |= 0x4;
    } else {
      s.m_sdFlag = 0;
      v.pictureFlags &= ~0x300u;
    }
    v.bmi.height = static_cast<int32_t>(h);
  }
  uint32_t w = dw ? dw : sw;
  if (w) v.bmi.width = static_cast<int32_t>(w);
  // Centres the visible lines in the stored ones. Stored 2204 and display 2160 differ by 44, so
  // top is 22 and bottom 2182. Without a display height the default frame stays. Width works the
  // same way: 4160 and 4096 give 32 and 4128.
  if (sh > dh && dh) {
    uint32_t dd = sh - dh;
    v.frame.top = static_cast<int32_t>(dd / 2);
    v.frame.bottom = static_cast<int32_t>(sh - dd / 2);
  }
  if (sw > dw && dw) {
    uint32_t e = sw - dw;
    v.frame.left = static_cast<int32_t>(e / 2);
    v.frame.right = static_cast<int32_t>(sw - e / 2);
  }
  static const struct {
    const char* label;
    uint32_t code;
  } kCodes[] = {{"[060e2b34.0401.0106.0e060401.02040201]", 0x53463535}, {"[060e2b34.0401.0106.0e060401.02030202]", 0x53463648},
                {"[060e2b34.0401.0106.0e060401.02030201]", 0x53463635}, {"[060e2b34.0401.0106.0e060401.02060501]", 0x584F434E},
                {"[060e2b34.0401.0106.0e060401.02060601]", 0x584F434E}, {"[060e2b34.0401.0106.0e060401.02060701]", 0x544F434E}};
  std::string label = MxfUlText(d->Child("PictureEssenceCoding"), "");
  // A label that is not listed leaves the codec codes unchanged and is not reported.
  for (const auto& c : kCodes)
    if (label == c.label) PicCodes(s, c.code);
  return 0;
}
