// Essence identification: one essence container label at a time, compared
// with the label table in a fixed order; the first rule that matches sets
// the essence and layout kinds, the picture and sound formats and the flags.
#include "mxfparse.h"

#include "kvfcc.h"
#include "kvlog.h"
#include "mxflabels.h"

#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace {

using Rule = int;

// Holds only a reference, so every helper changes the caller's parse state at once. The order of
// calls in a rule therefore matters: presets go in first, descriptor readers run over them, and
// values computed from the picture size come after the size is known.
struct Ctx {
  MxfParseState& s;
  // Tells whether header metadata was counted. The readers below are mostly bounded by this same
  // count, so many rules skip them when it is 0.
  bool header() const { return s.m_headerByteCount != 0; }
  void videoFound()
  {
    s.m_hasVideo = 1;
    s.m_videoChannelMask = 1;
  }
  void code(uint32_t c)
  {
    s.m_video.bmi.compression = c;
    s.m_video.fccHandler = c;
  }
  // With rect false the frame rectangle is left alone, for rules that set their own or want to
  // keep the present one.
  void size(int32_t w, int32_t h, bool rect = true)
  {
    s.m_video.bmi.width = w;
    s.m_video.bmi.height = h;
    if (rect) rectFromSize();
  }
  // Copies the size as it stands now and leaves left and top untouched. It must run again after a
  // reader changes the size, and before a rule insets the frame.
  void rectFromSize()
  {
    s.m_video.frame.right = s.m_video.bmi.width;
    s.m_video.frame.bottom = s.m_video.bmi.height;
  }
  void rate(uint32_t num, uint32_t den)
  {
    s.m_video.rate = num;
    s.m_video.scale = den;
  }
  // Gives width times height times bytes per pixel from the size held at the time of the call; a
  // later change of size does not update it. 1920 by 1080 with 4 gives 8294400. The absolute
  // values keep a top-down picture, whose height is negative, from spoiling the product.
  void buffer(uint32_t mult)
  {
    s.m_video.suggestedBufferSize =
        static_cast<uint32_t>(std::abs(s.m_video.bmi.width) * std::abs(s.m_video.bmi.height) * mult);
  }
  void bits(uint16_t b) { s.m_video.bmi.bitCount = b; }
  void noChannels() { s.m_audio.wfx.channels = 0; }
  // Tag 1 is plain PCM. It is written before a sound reader runs, so it remains when that reader
  // sets no format of its own.
  void pcmDefault()
  {
    s.m_audio.wfx.formatTag = 1;
    s.m_audio.fccHandler = 1;
  }
  // Filling all three slots with a non-zero type keeps the completion step at the end of
  // MxfIdentifyEssence from replacing them.
  void tcTypes(uint32_t t) { s.m_tcType[0] = s.m_tcType[1] = s.m_tcType[2] = t; }
  // Only fills a gap: an edit unit size that is already known wins over the rule's usual value.
  void euDefault(uint32_t n)
  {
    if (s.m_editUnitBytes == 0) s.m_editUnitBytes = n;
  }
  void kinds(uint32_t kind, int32_t layout)
  {
    s.m_essenceKind = kind;
    s.m_layoutKind = layout;
  }
  int cdci() { return GetMXFCDCIEssenceDescriptors(s, s.m_headerByteCount); }
  int rgba() { return GetMXFRGBAEssenceDescriptors(s, s.m_headerByteCount); }
  int mpeg2() { return GetMXFMPEG2EssenceDescriptors(s, s.m_headerByteCount); }
  int omneon() { return GetMXFOmneonMPEG2EssenceDescriptors(s, s.m_headerByteCount); }
  int avci() { return GetMXFAVCiEssenceDescriptors(s, s.m_headerByteCount); }
  int arri() { return GetMXFArriEssenceDescriptors(s, s.m_headerByteCount); }
  // The WAVE reader; short: the generic sound reader's short form.
  int sound() { return GetMXFWaveSoundEssenceDescriptors(s, s.m_headerByteCount); }
  int shortSound() { return GetMXFShortSoundEssenceDescriptors(s, s.m_headerByteCount); }
  int sony() { return GetMXFSonyGenericEssenceDesciptors(s, s.m_headerByteCount); }
  // Takes its end position from the caller because rule 14 searches beyond the header byte count.
  int aes3Mono(uint32_t end) { return GetMXFAES3MonoSoundEssenceDescriptors(s, end); }
  int aes3() { return GetMXFAES3SoundEssenceDescriptors(s, s.m_headerByteCount); }
  int fullSound() { return GetMXFSoundEssenceDescriptors(s, s.m_headerByteCount); }
  // Sound samples for one picture. 48000 at 25/1 gives 1920. The constants for 30000/1001 and
  // 60000/1001 are the 48 kHz results (48000 * 1001 / 30000 = 1601.6) and ignore the actual sample
  // rate. Other rates over 1001 are computed: 48000 at 24000/1001 gives about 2002.02, the added
  // half sample included.
  void samplesRule()
  {
    float sampleRate = static_cast<float>(s.m_audio.wfx.samplesPerSec);
    uint32_t rate = s.m_video.rate, scale = s.m_video.scale;
    if (scale == 1001) {
      if (rate == 30000) s.m_samplesPerFrame = 1601.6;
      else if (rate == 60000) s.m_samplesPerFrame = 800.8;
      else if (rate) s.m_samplesPerFrame = (sampleRate + 0.5f) / (static_cast<float>(rate) / 1001.0f);
    } else if (rate && scale) {
      s.m_samplesPerFrame = sampleRate / (static_cast<float>(rate) / static_cast<float>(scale));
    }
    // Without a picture rate the value stays (a division by 0 would leave
    // no usable count).
  }
  // Shared ending of the sound rules. The kinds are set only while no picture is known, so a sound
  // label following a picture label adds audio without replacing the picture's kinds. The 2000
  // samples and the channel mask of 1 are fallbacks for values still at 0.
  void soundTail(uint32_t kind)
  {
    if (s.m_hasVideo != 1) {
      kinds(kind, 1);
      if (s.m_samplesPerFrame == 0) s.m_samplesPerFrame = 2000;
      s.m_videoChannelMask = 0;
    }
    if (s.m_audioChannelMask == 0) s.m_audioChannelMask = 1;
    s.m_hasAudio = 1;
  }
};

// Codes of the Avid private labels of rule 48, in table order.
const uint32_t kRule48Codes[] = {0x41566439, 0x41566438, 0x41566437, 0x41566436, 0x41566435, 0x41566435, 0x41566434,
                                 0x4156646E, 0x41563130, 0x41566432, 0x41566433, 0x646E7834, 0x41566430, 0x646E3170};

// The label table by its text without the version byte (the characters
// MxfLabelEquals skips): the rows of each text in table order, and each
// row's place among the rows of its rule. One look-up a label instead of a
// comparison with every row.
struct LabelIndex {
  // Holds row numbers of kMxfEssenceLabels. One key can own several rows, because texts that
  // differ only in the version byte fall together here.
  std::unordered_map<std::string, std::vector<size_t>> rows;
  std::vector<int> placeInRule;
};

// Works on its own copy and overwrites characters 17 and 18, hence the length test. Table texts
// and looked-up labels must both pass through it, or their keys would not meet.
std::string WithoutVersion(std::string text)
{
  if (text.size() > 18) text[17] = text[18] = '.';
  return text;
}

// The index is built on the first call, which C++ guarantees happens once even with several
// threads, and is only read afterwards. The returned reference stays valid until the program ends.
const LabelIndex& Labels()
{
  static const LabelIndex index = [] {
    LabelIndex x;
    int prevRule = -1, n = 0;
    for (size_t i = 0; i < kMxfEssenceLabelCount; ++i) {
      const MxfLabelRow& row = kMxfEssenceLabels[i];
      // Counts within a run of adjacent rows: rules 1, 1, 2, 2, 2 give places 0, 1, 0, 1, 2. Rows
      // of one rule must stay together and in order, since the rules test these places and rule 48
      // picks its code by them.
      n = row.rule == prevRule ? n + 1 : 0;
      prevRule = row.rule;
      x.placeInRule.push_back(n);
      // Rows are added in rising order, which keeps the first-match order of the table within each
      // key.
      x.rows[WithoutVersion(row.text)].push_back(i);
    }
    return x;
  }();
  return index;
}

// Returns 0 when nothing matches, which leads to the default branch of the switch. The place is
// written only on a match, so the caller has to initialise it.
int MatchRule(const std::string& label, int* indexInRule)
{
  if (label.size() <= 18) return 0;  // no row's text matches one this short
  const LabelIndex& x = Labels();
  auto it = x.rows.find(WithoutVersion(label));
  if (it == x.rows.end()) return 0;
  for (size_t i : it->second) {
    const MxfLabelRow& row = kMxfEssenceLabels[i];
    // The key ignores the version byte, so rule 12 needs the full comparison here to insist on its
    // exact version. A label with another version moves on to the later rows of the same key.
    if (row.rule == 12 ? label == row.text : MxfLabelEquals(label, row.text)) {
      *indexInRule = x.placeInRule[i];
      return row.rule;
    }
  }
  return 0;
}

}  // namespace

uint32_t MxfLongGopHdCode(const XJQVIDEO& v)
{
  // By the record's rate: 24 and 24000 (23.976), 30 and 30000 (29.97); a
  // picture of two fields (0x100 without 0x200) takes the interlaced code.
  const uint32_t r = v.rate;
  // Both bits are examined together: flags 0x100 count as interlaced, 0x300 and 0 do not.
  const bool interlaced = (v.pictureFlags & 0x300u) == 0x100u;
  // 720 lines are settled first, so the field flags play no part for them and every rate but 50
  // shares one code.
  if (std::abs(v.bmi.height) == 720) return r == 50 ? 0x78643561 : 0x78643539;
  if (r == 24 || r == 24000) return 0x78643564;
  if (r == 25) return interlaced ? 0x78643563 : 0x78643565;
  if (r == 30 || r == 30000) return interlaced ? 0x78643562 : 0x78643566;
  // Rates not listed above, such as 50 or 60000 at 1080 lines, end here whatever the field flags
  // say.
  return 0x78643562;
}

// Returns 0 for a known label and MXF_E_UNKNOWN_ESSENCE otherwise. The state is not reset, so
// whatever a rule leaves untouched keeps its value from earlier labels; several rules rely on this
// by testing m_hasVideo or m_hasAudio. Both error returns skip the timecode completion at the end.
uint32_t MxfIdentifyEssence(MxfParseState& s, const std::string& label)
{
  int idx = 0;
  int rule = MatchRule(label, &idx);
  Ctx c{s};
  XJQVIDEO& v = s.m_video;
  switch (rule) {
  case 1:
  case 2: {
    bool p625 = rule == 1;
    if (rule == 2 && idx == 2) s.m_fieldPerEditUnit = 0;
    c.videoFound();
    c.size(720, p625 ? 608 : 512);
    p625 ? c.rate(25, 1) : c.rate(30000, 1001);
    c.bits(24);
    c.code(0x3031446D);
    // Four bytes per pixel of the preset size: 720 * 608 * 4 = 1751040 and 720 * 512 * 4 =
    // 1474560.
    v.suggestedBufferSize = p625 ? 1751040 : 1474560;
    c.tcTypes(p625 ? 8 : 4);
    c.cdci();
    if (c.header()) {
      c.pcmDefault();
      // Only two table rows try a second reader when the short form reports -1; for the others the
      // PCM default stands.
      if (c.shortSound() == -1) {
        if (rule == 1 && idx == 1) c.aes3Mono(s.m_headerByteCount);
        if (rule == 2 && idx == 2) c.sound();
      }
    }
    s.m_samplesPerFrame = p625 ? 1920 : 1601.6;
    c.kinds(1, 1);
    if (idx == 0) c.euDefault(p625 ? 312832 : 261120);
    break;
  }
  case 3:
  case 4: {
    bool p625 = rule == 4;
    c.videoFound();
    c.size(720, p625 ? 576 : 480);
    p625 ? c.rate(25, 1) : c.rate(30000, 1001);
    c.bits(24);
    c.code(p625 ? 0x64766370 : 0x64766320);
    v.suggestedBufferSize = p625 ? 1658880 : 1382400;
    c.tcTypes(p625 ? 8 : 4);
    c.cdci();
    c.kinds(2, 1);
    c.euDefault(p625 ? 144000 : 120000);
    break;
  }
  case 5:
    if (c.header()) {
      int r = c.cdci();
      // The descriptor decides here whether there is a picture at all: a failed read clears both
      // the flag and the channel mask.
      s.m_hasVideo = s.m_videoChannelMask = r == 0 ? 1 : 0;
      c.code(0x68766331);
      c.rectFromSize();
      c.buffer(4);
      c.kinds(3, 3);
    }
    c.samplesRule();
    break;
  case 6:
    c.videoFound();
    if (s.m_op1b) {
      if (c.header()) {
        if (c.cdci() == 0) {
          // These four codes are reduced to two by width: 1920 gives 0x61766355, while 3840 and
          // above gives 0x61766334. Any other code from the descriptor is kept.
          if (v.bmi.compression == 0x34363268 || v.bmi.compression == 0x61766334 || v.bmi.compression == 0x78617634 ||
              v.bmi.compression == 0x78617663)
            c.code(std::abs(v.bmi.width) < 3840 ? 0x61766355 : 0x61766334);
        } else if (c.rgba() == 0) {
          c.code(0x61766356);
        }
        c.rectFromSize();
        c.buffer(4);
      }
      c.kinds(26, 14);
    } else {
      s.m_mergeFooterIndex = 1;
      if (c.header()) {
        // Each reader runs only if the one before it failed, so the order is also the order of
        // preference.
        if (c.avci() != 0 && c.cdci() != 0) c.rgba();
        if (!s.m_hasAudio && c.aes3Mono(s.m_headerByteCount) == 0) s.m_hasAudio = 1;
        // AVC-Intra codes stay; anything else (also no code) is plain H.264.
        if (v.bmi.compression == 0 || !fccIsAVCi(v.bmi.compression)) c.code(0x34363268);
        c.rectFromSize();
        c.buffer(4);
      }
      c.kinds(3, s.m_videoTrackFile ? 13 : 3);
      if (s.m_audio.fccHandler == 0x61632D33) s.m_useNewIndex = 0;
    }
    c.samplesRule();
    break;
  case 7:
    s.m_hasVideo = 1;
    if (c.header()) {
      int r = c.cdci();
      // Must be tested before the result is used, as this error rejects the label outright instead
      // of trying the sound readers.
      if (s.m_descriptorError) return MXF_E_UNKNOWN_ESSENCE;
      if (r == 0) {
        s.m_videoChannelMask = 1;
        c.rectFromSize();
        c.buffer(4);
        s.m_gopLength = 12;
        c.kinds(19, 16);
        c.noChannels();
      } else if (c.aes3Mono(s.m_headerByteCount) == 0 || c.sound() == 0 || c.aes3Mono(s.m_headerByteCount) == 0) {
        uint16_t ch = s.m_audio.wfx.channels;
        // One bit per channel for 1, 4 and 8 channels; every other count, 2 included, gets the
        // mask 3.
        s.m_audioChannelMask = ch == 1 ? 1 : ch == 4 ? 15 : ch == 8 ? 255 : 3;
        c.kinds(9, 1);
      } else {
        s.m_videoChannelMask = 1;
      }
      c.samplesRule();
    }
    break;
  case 8:
  case 9:
  case 10:
  case 11: {
    c.videoFound();
    static const uint32_t codes[] = {0x6D6A7032, 0x61706368, 0x34363268, 0x61703468};
    c.code(codes[rule - 8]);
    if (rule != 8) s.m_audio.fccHandler = 0;
    s.m_mergeFooterIndex = 1;
    s.m_elementHeaderSize = 25;
    if (c.header()) {
      if (rule == 8) s.m_fieldPerEditUnit = 1;
      c.cdci();
      c.rectFromSize();
      c.buffer(4);
      rule == 10 ? c.kinds(19, 16) : c.kinds(24, rule == 10 ? 16 : 7);
      c.noChannels();
    }
    c.samplesRule();
    break;
  }
  case 12:
    c.videoFound();
    s.m_audio.fccHandler = 0;
    if (c.header()) {
      c.cdci();
      c.rectFromSize();
      c.buffer(4);
      c.kinds(4, 4);
      c.noChannels();
      s.m_elementOffset = 0;
      // Needs the code and width that the descriptor reader works on, so it comes after that call.
      // Only widths 1440 and 960 switch to the other code.
      if (v.bmi.compression == 0x61693136 && (v.bmi.width == 1440 || v.bmi.width == 960)) c.code(0x41567835);
    }
    c.samplesRule();
    break;
  case 13:
    c.videoFound();
    c.code(0x3130374D);
    if (c.header()) {
      c.mpeg2();
      c.rectFromSize();
      c.buffer(4);
      c.kinds(22, 7);
    }
    c.samplesRule();
    break;
  case 14:
    c.videoFound();
    s.m_mergeFooterIndex = 1;
    if (c.header()) {
      // Keeps an MPEG code that is already present and gives the readers a default otherwise.
      if (!fccIsMpeg(v.bmi.compression)) c.code(0x3130374D);
      if (c.mpeg2() != 0 && c.cdci() != 0) c.rgba();
      if (!s.m_hasAudio) {
        // Extends the search by m_kagSize past the header byte count. If the channel count is
        // still 0 afterwards, the WAVE reader is tried, and a flag records that it supplied the
        // channels.
        c.aes3Mono(s.m_headerByteCount + s.m_kagSize);
        if (s.m_audio.wfx.channels == 0) {
          c.sound();
          if (s.m_audio.wfx.channels) s.m_waveAudioFallback = 1;
        }
      }
      c.rectFromSize();
      c.buffer(4);
      int32_t h = std::abs(v.bmi.height);
      // The line count separates the codes: 480 or 512 takes the first, 576 or 608 the second, and
      // anything above 625 is treated as HD. The HD code depends on rate and picture flags, so it
      // is chosen only after the descriptor readers.
      if (h <= 625) {
        c.code(h <= 525 ? 0x6D78356E : 0x6D783570);
        c.kinds(1, 1);
      } else {
        c.kinds(3, s.m_videoTrackFile ? 13 : 3);
        s.m_longGopHdCode = 1;
        c.code(MxfLongGopHdCode(v));
      }
      if (s.m_audio.fccHandler == 0x61632D33) s.m_useNewIndex = 0;
    }
    c.samplesRule();
    break;
  case 15:
    c.videoFound();
    if (c.header()) {
      c.size(4096, 2160, false);
      // The picture sits at an offset inside the frame: 4128 - 32 = 4096 wide and 2182 - 22 = 2160
      // high. rectFromSize must not follow, as it would replace right and bottom.
      v.frame = {32, 22, 4128, 2182};
      v.suggestedBufferSize = 10190848;
      c.code(0x53463635);
      c.sony();
      if (!s.m_hasAudio) c.aes3Mono(s.m_headerByteCount);
      c.kinds(3, 3);
      s.m_fieldPerEditUnit = 0;
    }
    c.samplesRule();
    break;
  case 16:
  case 17:
    c.videoFound();
    if (rule == 16) c.code(0x3130374D);
    if (c.header()) {
      if (rule == 17) c.size(720, 480);
      rule == 17 ? c.omneon() : c.mpeg2();
      if (rule == 17) c.sound();
      else if (!s.m_hasAudio) c.aes3Mono(s.m_headerByteCount);
      c.rectFromSize();
      c.buffer(4);
      if (rule == 16) {
        c.kinds(15, 3);
        s.m_useNewIndex = 0;
      }
    }
    if (rule == 17) {
      // Decided outside the header test, so rule 17 gets its kinds even without header metadata.
      if (!s.m_useNewIndex || s.m_separateVideo) c.kinds(11, 8);
      else c.kinds(3, 3);
    }
    c.samplesRule();
    break;
  case 18: {
    c.videoFound();
    if (c.header()) {
      c.bits(16);
      c.code(0x6D6A7032);
      c.cdci();
      c.pcmDefault();
      // The result of the sound reader selects the essence kind: 12 for picture alone, 17 for
      // picture with sound.
      if (c.sound() == -1) {
        c.noChannels();
        s.m_essenceKind = 12;
      } else {
        s.m_essenceKind = 17;
      }
    }
    c.rectFromSize();
    c.buffer(4);
    c.samplesRule();
    s.m_layoutKind = s.m_videoTrackFile ? 13 : 9;
    // Covers the run without header metadata; a kind left by an earlier label is kept.
    if (s.m_essenceKind == 0) s.m_essenceKind = 12;
    break;
  }
  case 19:
  case 20: {
    bool arriPath = false;
    c.videoFound();
    if (c.header()) {
      c.bits(16);
      c.code(0x47425247);
      // Rule 20 tries the RGBA reader here and turns to the ARRI reader only on failure. Rule 19
      // stops at the first half of the test and calls the RGBA reader in the other branch, so
      // neither rule reads it twice.
      if (rule == 20 && c.rgba() != 0) {
        c.arri();
        arriPath = true;
        c.kinds(3, 3);
        s.m_useNewIndex = 0;
        c.code(0x32314241);
      } else {
        if (rule != 20) c.rgba();
        c.noChannels();
        s.m_essenceKind = 20;
      }
    }
    c.rectFromSize();
    c.buffer(4);
    c.samplesRule();
    // The ARRI path has already chosen layout 3, which this must not overwrite.
    if (!arriPath) s.m_layoutKind = 1;
    break;
  }
  case 21:
  case 22:
  case 23:
  case 24:
  case 25:
  case 26:
  case 27:
  case 28:
  case 29: {
    c.videoFound();
    c.bits(rule == 21 || rule == 29 ? 24 : 16);
    c.code(rule == 28 ? 0x32595559 : rule == 29 ? 0x3031446D : 0x32767579);
    if (rule == 26) c.tcTypes(8);
    if (rule == 27) c.tcTypes(4);
    c.noChannels();
    if (rule < 26 || rule > 27 || c.header()) c.cdci();
    c.buffer(2);
    int32_t w = std::abs(v.bmi.width), h = std::abs(v.bmi.height);
    // Rows are padded to whole groups of 48 pixels, each taking 128 bytes. A width of 1280 becomes
    // 1296, or 3456 bytes a row, and 720 rows give 2488320. The rounding must come before the
    // multiplication by 8 / 3 so that the division leaves no remainder.
    if (rule <= 23) c.euDefault(static_cast<uint32_t>(h * (((w + 47) / 48 * 48) * 8 / 3)));
    if (rule == 25) c.euDefault(static_cast<uint32_t>(h * w * 2));
    int vbi = rule == 21 || rule == 27 ? 10 : rule == 22 || rule == 26 ? 16 : 0;
    c.rectFromSize();
    if (vbi) {
      // Insets the frame by the same number of rows at top and bottom: a height of 512 with 10
      // gives 10 to 502. It has to follow rectFromSize, which sets bottom to the full height.
      v.frame.bottom = v.bmi.height - vbi;
      v.frame.top = vbi;
    }
    if (rule == 29) c.samplesRule();
    else s.m_samplesPerFrame = rule == 21 ? 1602 : 1920;
    c.kinds(4, 4);
    s.m_privateCodec = 0;
    break;
  }
  case 30:
    c.videoFound();
    c.bits(24);
    c.code(0x4156444A);
    c.noChannels();
    c.cdci();
    s.m_samplesPerFrame = 1601.6;
    c.kinds(7, 7);
    s.m_privateCodec = 0;
    c.buffer(2);
    break;
  case 31:
  case 32:
  case 33:
  case 34: {
    bool p625 = rule == 32 || rule == 34;
    c.videoFound();
    c.size(720, p625 ? 576 : 480);
    p625 ? c.rate(25, 1) : c.rate(30000, 1001);
    c.bits(24);
    static const uint32_t codes[] = {0x64766320, 0x64767070, 0x30357664, 0x64763570};
    c.code(codes[rule - 31]);
    // Two bytes per pixel here: 720 * 576 * 2 = 829440 and 720 * 480 * 2 = 691200.
    v.suggestedBufferSize = p625 ? 829440 : 691200;
    c.tcTypes(p625 ? 8 : 4);
    c.noChannels();
    c.cdci();
    s.m_samplesPerFrame = p625 ? 1920 : 1601.6;
    c.kinds(6, 1);
    // Replaces the code and essence kind chosen just above, so it must stay after both; layout 1
    // is kept.
    if (s.m_privateCodec) {
      c.code(rule <= 32 ? 0x41563264 : 0x41566476);
      s.m_essenceKind = 4;
    }
    static const uint32_t eu[] = {120000, 144000, 240000, 288000};
    c.euDefault(eu[rule - 31]);
    break;
  }
  case 35:
  case 36:
  case 37:
    c.videoFound();
    if (rule == 35) {
      c.size(1280, 720);
      idx == 0 ? c.rate(25, 1) : c.rate(30000, 1001);
      c.code(idx == 0 ? 0x64766871 : 0x64766870);
      c.tcTypes(idx == 0 ? 8 : 2);
      s.m_samplesPerFrame = idx == 0 ? 1920 : 1601.6;
      v.suggestedBufferSize = 1843200;
    } else if (rule == 37) {
      c.size(1920, 1080);
      c.rate(30000, 1001);
      c.code(0x64766836);
      v.suggestedBufferSize = 4147200;
      c.tcTypes(2);
      s.m_samplesPerFrame = 1601.6;
    } else {
      c.tcTypes(8);
      s.m_samplesPerFrame = 1920;
    }
    c.bits(24);
    c.noChannels();
    c.cdci();
    // Rule 36 presets no size, so its buffer can only be worked out after the descriptor has been
    // read.
    if (rule == 36) c.buffer(2);
    c.kinds(s.m_privateCodec ? 4 : 6, 1);
    break;
  case 38:
    c.videoFound();
    c.noChannels();
    if (c.header()) {
      if (c.avci() != 0) {
        if (c.cdci() != 0) {
          // With neither reader succeeding, the picture announced at the top of the rule is
          // withdrawn.
          s.m_hasVideo = 0;
        } else {
          s.m_opAtom = 1;
          c.kinds(4, 1);
        }
      } else {
        c.kinds(10, 1);
      }
      c.buffer(2);
    }
    c.samplesRule();
    c.bits(16);
    break;
  case 39:
    c.videoFound();
    c.buffer(2);
    c.avci();
    if (c.header()) {
      s.m_multichannelTrack = 0;
      if (c.sound() != 0) c.fullSound();
    }
    c.samplesRule();
    if (v.bmi.compression == 0x34363268) c.kinds(21, 11);
    else c.kinds(16, 11);
    c.bits(16);
    break;
  case 40:
    c.videoFound();
    if (c.header()) {
      // The default code is for an RGBA descriptor without a DNxHR code. The next line covers the
      // case where no code was set by any route, so a code found by the CDCI reader survives.
      if (c.cdci() != 0 && c.rgba() == 0 && !fccIsDNxHR(v.bmi.compression)) c.code(0x646E7834);
      if (v.bmi.compression == 0) c.code(0x646E7834);
      c.buffer(4);
      c.sound();
    }
    c.samplesRule();
    c.kinds(3, 3);
    s.m_fieldPerEditUnit = 0;
    break;
  case 41:
    c.videoFound();
    if (c.rgba() == 0) {
      c.code(0x72313067);
      // Flips the sign of the height to mark the row order. The buffer size below is unaffected
      // because it uses absolute values.
      v.bmi.height = -v.bmi.height;
    }
    c.buffer(4);
    if (c.header()) c.sound();
    c.samplesRule();
    c.kinds(s.m_opAtom ? 28 : 21, 1);
    c.bits(30);
    s.m_fieldPerEditUnit = 0;
    break;
  case 42:
  case 44:
  case 45:
  case 46:
    c.videoFound();
    if (rule == 42) {
      if (c.header()) {
        c.code(0x32767579);
        c.buffer(4);
        c.bits(16);
        c.cdci();
        c.rectFromSize();
        c.sound();
      }
    } else {
      c.code(rule == 44 ? 0x35327664 : rule == 45 ? 0x30357664 : 0x64687664);
      c.buffer(4);
      c.cdci();
      if (rule == 44 && c.header()) c.sound();
      c.bits(16);
    }
    c.samplesRule();
    if (rule == 46) {
      s.m_separateVideo ? c.kinds(11, 8) : c.kinds(16, 1);
      s.m_fieldPerEditUnit = 0;
      s.m_useNewIndex = 1;
    } else {
      c.kinds(16, 1);
    }
    break;
  case 43:
    c.videoFound();
    c.code(0x32767579);
    c.buffer(4);
    // Only -1 counts as failure here, unlike the tests against 0 in most other rules.
    if (c.cdci() != -1) {
      c.bits(16);
      v.bmi.height = 486;
      s.m_essenceKind = 18;
    } else if (c.rgba() == 0) {
      // RGB pictures, their rows top-down (a negative height).
      c.buffer(4);
      c.code(0);
      c.bits(24);
      if (v.bmi.height > 0) v.bmi.height = -v.bmi.height;
      s.m_essenceKind = 16;
    }
    s.m_samplesPerFrame = 1601.6;
    s.m_layoutKind = 1;
    break;
  case 47:
    c.videoFound();
    if (c.header()) {
      c.bits(24);
      c.code(0x41566434);
      c.buffer(4);
      c.noChannels();
      c.cdci();
    }
    c.samplesRule();
    c.kinds(7, 4);
    break;
  case 48: {
    c.videoFound();
    // The place within the rule picks the code, so this array and the table rows must keep the
    // same order. A place past the 14 entries falls back to the first code.
    const uint32_t code = kRule48Codes[idx < 14 ? idx : 0];
    const bool dnxhd = code == 0x646E7834, dnxhr = code == 0x646E3170;
    // The DNxHR flavour sets its picture up only from header metadata.
    if (!dnxhr || c.header()) {
      c.bits(24);
      c.code(code);
      c.noChannels();
      if (dnxhd) {
        // Without a usable descriptor the picture is taken as HD.
        if (c.cdci() != 0 && c.rgba() != 0 && (v.bmi.width <= 720 || v.bmi.height <= 625)) c.size(1920, 1080, false);
      } else if (!dnxhr && c.header() && c.cdci() != 0) {
        s.m_videoChannelMask = 0;
      }
      c.buffer(dnxhd || dnxhr ? 4 : 2);
      c.samplesRule();
      s.m_privateCodec = 0;
    }
    if (code == 0x41566436 || code == 0x646E7834) s.m_opAtom ? c.kinds(5, 4) : c.kinds(21, 1);
    else c.kinds(5, 4);
    break;
  }
  case 49:
    c.videoFound();
    if (c.header() && c.cdci() != 0) s.m_videoChannelMask = 0;
    c.kinds(12, 9);
    s.m_privateCodec = 0;
    break;
  case 50:
  case 51:
  case 52:
  case 53:
  case 54:
    // Set ahead of soundTail, whose fallback of 2000 applies only to a count of 0.
    if (rule == 54 && s.m_samplesPerFrame == 0) s.m_samplesPerFrame = 1601.6;
    // Once audio is known, later sound labels do not read the descriptors again, so the first
    // description stands.
    if (c.header() && !s.m_hasAudio) {
      if (rule != 54) c.pcmDefault();
      if (rule == 50) {
        // Rules 50 and 52 each have a second reader to fall back on when the first returns -1;
        // they differ in which reader comes first.
        if (c.aes3() == -1) c.sound();
      } else if (rule == 51 || rule == 54) {
        c.aes3Mono(s.m_headerByteCount);
      } else if (rule == 52) {
        if (c.sound() == -1) c.aes3Mono(s.m_headerByteCount);
      } else {
        c.sound();
      }
      if (rule != 52 && rule != 54) c.samplesRule();
    }
    c.soundTail(rule == 50 || rule == 51 ? 8 : rule == 52 ? 9 : rule == 53 ? 14 : 18);
    break;
  case 55:
    c.videoFound();
    s.m_audioChannelMask = 3;
    c.size(1920, 1080);
    c.rate(25, 1);
    c.code(0x53454D4D);
    v.suggestedBufferSize = 8294400;
    c.tcTypes(4);
    c.cdci();
    if (c.header()) c.shortSound();
    s.m_samplesPerFrame = 1920;
    c.kinds(13, 10);
    // Written after the sound reader so that the fixed format wins over what it stored. The block
    // size of 6 is 2 channels of 3 bytes each.
    s.m_audio.wfx.formatTag = 1;
    s.m_audio.wfx.channels = 2;
    s.m_audio.wfx.blockAlign = 6;
    s.m_audio.wfx.bitsPerSample = 24;
    s.m_audio.fccHandler = 1;
    s.m_audio.rate = s.m_audio.rate / 16 * 24;
    s.m_audio.scale = 4;
    s.m_audio.wfx.samplesPerSec = s.m_audio.rate;
    s.m_audio.sampleSize = 3;
    s.m_audioBlockAlign = 6;
    break;
  case 56:
    s.m_videoChannelMask = 0;
    s.m_audioChannelMask = 3;
    if (c.header()) c.fullSound();
    s.m_audio.wfx.formatTag = 0x7032;
    s.m_audio.fccHandler = 0x2E6D7032;
    s.m_audio.rate = 48000;
    s.m_audio.scale = 1;
    s.m_audio.wfx.samplesPerSec = 48000;
    s.m_audio.wfx.bitsPerSample = 16;
    s.m_audio.sampleSize = 2;
    // Two bytes per sample for each channel, so 2 channels give 4. The channel count must already
    // be in place, which is why the sound reader runs first.
    s.m_audio.wfx.blockAlign = static_cast<uint16_t>(s.m_audio.wfx.channels * 2);
    s.m_audioBlockAlign = s.m_audio.wfx.blockAlign;
    c.samplesRule();
    c.kinds(29, 1);
    if (s.m_audioChannelMask == 0) s.m_audioChannelMask = 1;
    s.m_hasAudio = 1;
    break;
  case 57:
    s.m_hasAnc = 1;
    // Ancillary data sets the kinds only while neither sound nor picture is known; otherwise just
    // the flag above is recorded. The result thus depends on the order in which labels arrive.
    if (s.m_hasAudio != 1 && s.m_hasVideo != 1) {
      s.m_dataOnly = 1;
      c.kinds(23, 13);
      c.noChannels();
      s.m_videoChannelMask = 1;
      s.m_dataChannelMask = 1;
    }
    break;
  case 58:
    s.m_hasVbi = 1;
    break;
  // A recognised label that changes nothing itself, yet still goes through the timecode completion
  // and returns 0 instead of the error.
  case 59:
    break;
  default:
    ErrOut("Unknown essence: <%s>. Please send a sample of this file to the support address.", label.c_str());
    return MXF_E_UNKNOWN_ESSENCE;
  }
  // Timecode completion.
  if (s.m_tcType[0] == 0 || s.m_tcType[0] == 0xFFFFFFFFu)
    s.m_tcType[0] = MxfTcTypeForRate(s.m_video.scale ? double(s.m_video.rate) / s.m_video.scale : 0);
  for (int i = 1; i < 3; ++i)
    if (s.m_tcType[i] == 0 || s.m_tcType[i] == 0xFFFFFFFFu) s.m_tcType[i] = s.m_tcType[0];
  return 0;
}
