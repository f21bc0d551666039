// Sound of the body: where an edit unit's sound elements lie, the readers
// of frame-wrapped and clip-wrapped sound, and their file references.
#include "kvMXFClass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mxfinternal.h"
#include "mxfvideokinds.h"
#include "mxfaudiokinds.h"
#include "mxfsoundelements.h"

using namespace mxflib;
using namespace mxfplug;

namespace {

// KLVs walked in one content package before giving up.
constexpr int kPackageKlvs = 64;
// Longest sound element taken (a frame of 16 channels of 32-bit samples at
// the lowest frame rates is well below this).
constexpr uint64_t kSoundElementMax = 1u << 24;

bool IsSystemKey(const UL& k) { return k.b[12] == 0x04 || k.b[12] == 0x14; }

struct FileBytes : MxfByteSource {
  MXFFile& f;
  explicit FileBytes(MXFFile& file) : f(file) {}
  size_t Read(int64_t offset, uint8_t* out, size_t n) override { return f.Seek(offset) == 0 ? f.Read(out, n) : 0; }
};

constexpr int64_t kRawSoundStart = 80;  // header bytes before the samples
constexpr uint32_t kRawFrameBytes = 6;  // packed 24-bit stereo

// A name from the file's own locators stays inside its folder: no parent
// steps, nothing absolute after the folder.
bool InsideFolder(const std::string& path, const std::string& folder)
{
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  const std::string rest = path.substr(folder.size());
  if (rest.empty() || rest[0] == '/' || rest[0] == '\\') return false;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find_first_of("/\\", at);
    if (end == std::string::npos) end = rest.size();
    if (rest.compare(at, end - at, "..") == 0) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

tagMFSTREAMHOLDER* CMFMXF::SoundHolder(uint32_t channel) const
{
  const uint32_t pair = channel / 2;
  return pair < MF_AUDIO_STREAMS ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
}

uint32_t CMFMXF::SoundChannelsPerElement() const
{
  const uint32_t channels = m_audio.wfx.channels ? m_audio.wfx.channels : 1;
  if (m_channelsPerElementKnown && m_channelsPerElement) return m_channelsPerElement;
  if (m_monoTrack) return 1;
  if (m_stereoTrack) return std::min<uint32_t>(2, channels);
  return channels;
}

uint32_t CMFMXF::SoundSampleFrameBytes() const
{
  const uint32_t channels = m_audio.wfx.channels ? m_audio.wfx.channels : 1;
  const uint32_t bits = m_audio.wfx.bitsPerSample;
  const uint32_t bytes = bits <= 16 ? 2u : bits <= 24 ? 3u : 4u;
  if (m_editUnitBytes >= 1 && m_editUnitBytes <= 64) return m_editUnitBytes;
  return channels * bytes;
}

bool CMFMXF::SoundPackage(uint32_t unit, int64_t* start, int64_t* end)
{
  if (!m_mxfFile || !m_mxfOpen) return false;
  if (!m_walkedUnits.empty()) {
    // No index: the packages the walk at open found.
    if (unit >= m_walkedUnits.size()) return false;
    *start = m_walkedUnits[unit].start;
    *end = m_walkedUnits[unit].end;
    return true;
  }
  int64_t offset = -1, next = -1;
  uint32_t bodySID = m_partition ? m_partition->GetUInt("BodySID") : m_bodySID;
  if (m_ownIndex.bodySID && (m_ownIndex.segmentCount > 0 || m_ownIndex.editUnitByteCount))
    bodySID = m_ownIndex.bodySID;
  MxfOwnIndexEntry e{};
  if (m_ownIndex.segmentCount > 0 && MxfLookupOwnIndex(m_ownIndex, unit, &e)) {
    offset = static_cast<int64_t>(e.streamOffset);
    MxfOwnIndexEntry n{};
    if (MxfLookupOwnIndex(m_ownIndex, int64_t(unit) + 1, &n)) next = static_cast<int64_t>(n.streamOffset);
  } else if (m_ownIndex.editUnitByteCount) {
    offset = int64_t(unit) * m_ownIndex.editUnitByteCount;
    next = offset + m_ownIndex.editUnitByteCount;
  } else if (m_indexTable) {
    if (auto pos = m_indexTable->Lookup(unit, 0, false)) {
      offset = pos->Location;
      if (auto np = m_indexTable->Lookup(int64_t(unit) + 1, 0, false)) next = np->Location;
    }
    if (!m_indexTable->Segments().empty() && m_ownIndex.segmentCount == 0 && !m_ownIndex.editUnitByteCount &&
        m_indexTable->Segments().begin()->second.BodySID)
      bodySID = m_indexTable->Segments().begin()->second.BodySID;
  }
  if (offset < 0) {
    // Without an index, packages of a constant size follow the essence start.
    if (m_editUnitBytes <= 64 || m_firstEssencePos <= 0) return false;
    *start = m_firstEssencePos + int64_t(unit) * m_editUnitBytes;
    *end = *start + m_editUnitBytes;
    return *start < m_mxfFileSize;
  }
  // The body partition of the stream whose range holds the offset.
  const MxfPartitionRecord* best = nullptr;
  for (size_t i = 0; i < m_partitionFill && i < m_partitions.size(); ++i) {
    const MxfPartitionRecord& r = m_partitions[i];
    if (r.bodySID != bodySID || r.essenceStart <= 0 || r.bodyOffset > offset) continue;
    if (!best || r.bodyOffset >= best->bodyOffset) best = &r;
  }
  if (!best) return false;
  *start = best->essenceStart + (offset - best->bodyOffset);
  *end = next > offset ? best->essenceStart + (next - best->bodyOffset) : -1;
  // A unit size that is the essence's average (sizes vary) does not bound
  // the last package: the walk finds its end.
  if (*end < 0 && m_editUnitBytes > 64 && !m_unitBytesFromSize) *end = *start + m_editUnitBytes;
  return *start < m_mxfFileSize;
}

int CMFMXF::FixedKindSoundElement(uint32_t unit, uint32_t channel, SoundElementRef* ref)
{
  if (m_fixedSoundLayout == 0) return 0;
  int64_t start = 0, end = -1;
  FileBytes src(*m_mxfFile);
  MxfWalkedKlv left{}, right{};
  if (m_fixedSoundLayout < 0) {
    // The layout is one for the whole file and its first package tells,
    // not the package read first: a damaged one must not turn every unit
    // to reading by key.
    if (!SoundPackage(0, &start, &end)) return 0;
    const MxfFixedPlace first = MxfFixedSoundPlace(src, m_essenceKind, start, m_mxfFileSize, channel, &left, &right);
    m_fixedSoundLayout = first == MxfFixedPlace::NotThere ? 0 : 1;
    if (m_fixedSoundLayout == 0) return 0;
  }
  if (!SoundPackage(unit, &start, &end)) return -1;
  // A package without the file's layout is damaged: what a search by key
  // finds there is no channel of the pair.
  const MxfFixedPlace place = MxfFixedSoundPlace(src, m_essenceKind, start, m_mxfFileSize, channel, &left, &right);
  if (place != MxfFixedPlace::Placed) return -1;
  ref->aes3D10 = false;
  ref->value = left.value;
  ref->length = left.length;
  ref->channelInElement = 0;
  ref->rightValue = right.value;
  ref->rightLength = right.length;
  return 1;
}

bool CMFMXF::SoundReferenceWordFlag() const
{
  bool sliced = false;
  if (m_indexTable)
    for (const DeltaEntry& d : m_indexTable->BaseDeltaArray()) sliced = sliced || d.Slice != 0;
  return !(sliced && m_littleEndianAudio);
}

double CMFMXF::SoundUnitSamples() const
{
  const double spf = MxfParseState::m_samplesPerFrame;
  if (!m_fieldPerEditUnit || (m_essenceKind != 12 && m_essenceKind != 17) || !m_indexTable) return spf;
  // Units of fields (an index rate of twice the pictures') carry half a
  // frame's sound each.
  const double fps = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 0;
  const double unitRate =
      m_indexTable->EditRateDen() > 0 ? double(m_indexTable->EditRateNum()) / m_indexTable->EditRateDen() : 0;
  return fps > 0 && std::fabs(unitRate - 2 * fps) < 0.01 ? spf / 2 : spf;
}

int64_t CMFMXF::SoundUnitShift() const
{
  if (!m_fieldPerEditUnit || (m_essenceKind != 12 && m_essenceKind != 17)) return 0;
  // The pictures pair units 2n - 1 and 2n when the first field may be
  // missing: the sound keeps with them, one unit of silence first.
  const bool missing = !m_ownWriter && (m_standardDefinition ? MxfParseState::m_allowFirstFieldMissingSD != 0
                                                              : MxfParseState::m_allowFirstFieldMissingHD != 0);
  return missing ? 1 : 0;
}

uint32_t CMFMXF::UnitSoundFrames(uint32_t unit)
{
  SoundElementRef ref;
  if (!FindSoundElement(unit, 0, &ref) || ref.length == 0 || ref.length > kSoundElementMax ||
      ref.value + int64_t(ref.length) > m_mxfFileSize)
    return 0;
  MxfSoundLayout layout{};
  layout.bits = m_audio.wfx.bitsPerSample ? m_audio.wfx.bitsPerSample : 16;
  layout.aes3D10 = ref.aes3D10;
  layout.channels = ref.aes3D10 ? 8u : (ref.rightValue >= 0 ? 1u : SoundChannelsPerElement());
  if (!layout.channels) return 0;
  if (!ref.aes3D10) {
    const uint64_t frameBytes = uint64_t(layout.channels) * (layout.bits <= 16 ? 2u : layout.bits <= 24 ? 3u : 4u);
    return ref.length % frameBytes ? 0u : uint32_t(ref.length / frameBytes);
  }
  std::vector<uint8_t> value(ref.length);
  MXFFile& f = *m_mxfFile;
  if (f.Seek(ref.value) != 0 || f.Read(value.data(), ref.length) != ref.length) return 0;
  return MxfSoundElementFrames(value.data(), value.size(), layout);
}

void CMFMXF::LearnUnitCadence()
{
  if (m_unitCadenceKnown >= 0) return;
  m_unitCadenceKnown = 0;
  const double spf = SoundUnitSamples();
  if (!m_mxfFile || spf < 1 || SoundUnitShift() != 0 || std::fabs(spf - std::round(spf)) < 1e-6) return;
  // The units after which the samples come out whole (5 at 29.97 and 59.94).
  uint32_t period = 0;
  for (uint32_t p = 2; p <= 10 && !period; ++p)
    if (std::fabs(p * spf - std::round(p * spf)) < 1e-6) period = p;
  if (!period) return;
  const uint64_t total = uint64_t(std::llround(period * spf));
  std::vector<uint32_t> counts;
  uint64_t sum = 0;
  for (uint32_t u = 0; u < period; ++u) {
    const uint32_t n = UnitSoundFrames(u);
    // Only whole units next to the average count: a short file or a cut
    // first unit keeps the rounded cadence.
    if (n < uint32_t(std::floor(spf)) || n > uint32_t(std::ceil(spf))) return;
    counts.push_back(n);
    sum += n;
  }
  if (sum != total) return;
  m_unitCadence = std::move(counts);
  m_unitCadenceTotal = total;
  m_unitCadenceKnown = 1;
}

int64_t CMFMXF::UnitFirstSample(int64_t unit)
{
  LearnUnitCadence();
  if (m_unitCadenceKnown != 1 || unit <= 0) return MxfUnitFirstSample(unit, SoundUnitSamples());
  const int64_t period = int64_t(m_unitCadence.size());
  int64_t n = (unit / period) * int64_t(m_unitCadenceTotal);
  for (int64_t k = 0; k < unit % period; ++k) n += m_unitCadence[size_t(k)];
  return n;
}

int64_t CMFMXF::UnitOfSample(int64_t sample, int64_t* offset)
{
  LearnUnitCadence();
  if (m_unitCadenceKnown != 1 || sample < 0) return MxfUnitOfSample(sample, SoundUnitSamples(), offset);
  const int64_t period = int64_t(m_unitCadence.size());
  int64_t unit = (sample / int64_t(m_unitCadenceTotal)) * period;
  int64_t at = (sample / int64_t(m_unitCadenceTotal)) * int64_t(m_unitCadenceTotal);
  for (size_t k = 0; at + m_unitCadence[k] <= sample; ++k) at += m_unitCadence[k], ++unit;
  if (offset) *offset = sample - at;
  return unit;
}

// The sound elements of the package from at to end (-1: to the next
// package) found by key, in order: the positions and lengths of their values.
void CMFMXF::FindSoundElementsByKey(int64_t at, int64_t end, int64_t* values, uint64_t* lengths, int* found)
{
  MXFFile& f = *m_mxfFile;
  bool seenEssence = false;
  for (int i = 0; i < kPackageKlvs && *found < 40; ++i) {
    if (end >= 0 && at >= end) break;
    if (f.Seek(at) != 0) break;
    UL key;
    if (!f.ReadKey(key)) break;
    mxflib::Length len = f.ReadBER();
    if (len < 0) break;  // past the end of the file
    // The next partition ends the essence.
    if (key.b[4] == 0x02 && key.b[5] == 0x05 && key.b[8] == 0x0d && key.b[9] == 0x01 && key.b[10] == 0x02 &&
        key.b[11] == 0x01 && key.b[12] == 0x01)
      break;
    const bool sound = MxfIsSoundKey(key.b);
    // The next package begins with its system item or picture.
    if (end < 0 && seenEssence && !sound && (IsSystemKey(key) || IsPictureKey(key))) break;
    if (sound) {
      values[*found] = f.Tell();
      lengths[*found] = static_cast<uint64_t>(len);
      ++*found;
    }
    if (key.b[4] == 0x01 && key.b[5] == 0x02) seenEssence = true;
    at = f.Tell() + len;
  }
}

bool CMFMXF::FindSoundElement(uint32_t unit, uint32_t channel, SoundElementRef* ref)
{
  const uint32_t kind = m_essenceKind;
  if ((kind == 2 && !m_monoTrack) || kind == 13 || kind == 18) {
    const int placed = FixedKindSoundElement(unit, channel, ref);
    if (placed != 0) return placed > 0;
  }
  int64_t values[40];
  uint64_t lengths[40];
  int found = 0;
  if (!m_mxfFile) return false;
  MXFFile& f = *m_mxfFile;
  if (MxfUsesPackageReader(*this)) {
    // The element table of the content-package reader: one scan of the unit
    // serves its picture, sound and data.
    if (!MxfScanContentPackage(*this, unit)) return false;
    const MxfParseState::VideoPackage& c = m_videoPackage;
    for (int i = 0; i < c.sounds && found < 40; ++i, ++found) {
      values[found] = c.sound[i];
      lengths[found] = c.soundLength[i];
    }
  } else {
    int64_t at = 0, end = -1;
    if (!SoundPackage(unit, &at, &end)) return false;
    // The package in one read (held already when its picture was read).
    if (end > at && end - at <= kHeldPackageMax) f.Hold(at, static_cast<size_t>(end - at));
    else if (end < 0 && at < f.Size()) f.Hold(at, static_cast<size_t>(std::min<int64_t>(f.Size() - at, kHeldTailMax)));
    FindSoundElementsByKey(at, end, values, lengths, &found);
  }
  if (found == 0) return false;
  const uint32_t channels = m_audio.wfx.channels ? m_audio.wfx.channels : 1;
  // A D-10 element carries all eight channels whatever the descriptor says.
  // (The header and the first frame tell; a PCM element of a matching
  // length does not carry channel numbers in its words.)
  uint8_t head[36] = {};
  bool d10 = false;
  if ((m_essenceKind == 1 || m_essenceKind == 2) && lengths[0] >= 36 && (lengths[0] - 4) % 32 == 0 &&
      f.Seek(values[0]) == 0 && f.Read(head, sizeof head) == sizeof head) {
    d10 = MxfLooksLikeAes3Element(head, sizeof head, lengths[0]);
  }
  uint32_t per = d10 ? 8u : SoundChannelsPerElement();
  if (per == 0) per = 1;
  const uint32_t element = d10 ? 0u : channel / per;
  if (int(element) >= found) return false;
  ref->aes3D10 = d10;
  ref->value = values[element];
  ref->length = lengths[element];
  ref->channelInElement = d10 ? channel : channel % per;
  ref->rightValue = -1;
  ref->rightLength = 0;
  if (per == 1 && channel + 1 < channels && int(element + 1) < found) {
    ref->rightValue = values[element + 1];
    ref->rightLength = lengths[element + 1];
  }
  return true;
}

int32_t CMFMXF::ReadFrameWrappedSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel,
                                      uint32_t count)
{
  if (!dst || !m_mxfFile) return 0;
  MxfSoundLayout layout{};
  layout.bits = m_audio.wfx.bitsPerSample ? m_audio.wfx.bitsPerSample : 16;
  const uint32_t outBytes = MxfSoundOutFrameBytes(layout.bits);
  count = std::min(count, capacity / outBytes);
  int64_t offset = 0;
  const int64_t shift = SoundUnitShift();
  int64_t unit = UnitOfSample(sample, &offset);
  uint32_t done = 0;
  MXFFile& f = *m_mxfFile;
  // A read may span units; each unit's element is read once.
  for (int guard = 0; done < count && guard < 4096; ++guard, ++unit) {
    if (unit - shift > 0xFFFFFFFFll) break;
    if (unit < shift) {
      // Before the first field's unit: silence as long as a unit's sound.
      const int64_t len = UnitFirstSample(unit + 1) - UnitFirstSample(unit);
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count - done, std::max<int64_t>(0, len - offset)));
      std::memset(dst + size_t(done) * outBytes, 0, size_t(n) * outBytes);
      done += n;
      offset = 0;
      continue;
    }
    SoundElementRef ref;
    if (!FindSoundElement(static_cast<uint32_t>(unit - shift), channel, &ref)) break;
    // A frame's sound is at most 16 channels of 32-bit samples.
    const uint64_t most = std::min<uint64_t>(kSoundElementMax, uint64_t(MxfParseState::m_samplesPerFrame * 4 * 16) + 4);
    if (ref.length == 0 || ref.length > most || ref.value + int64_t(ref.length) > m_mxfFileSize) break;
    m_soundValue.resize(ref.length);
    if (f.Seek(ref.value) != 0 || f.Read(m_soundValue.data(), ref.length) != ref.length) break;
    const uint8_t* right = nullptr;
    size_t rightLength = 0;
    if (ref.rightValue >= 0) {
      if (ref.rightLength == 0 || ref.rightLength > kSoundElementMax ||
          ref.rightValue + int64_t(ref.rightLength) > m_mxfFileSize)
        break;
      m_soundRight.resize(ref.rightLength);
      if (f.Seek(ref.rightValue) != 0 || f.Read(m_soundRight.data(), ref.rightLength) != ref.rightLength) break;
      right = m_soundRight.data();
      rightLength = m_soundRight.size();
    }
    layout.aes3D10 = ref.aes3D10;
    layout.channels = ref.aes3D10 ? 8u : (ref.rightValue >= 0 ? 1u : SoundChannelsPerElement());
    layout.bigEndian = false;
    const uint32_t frames = MxfSoundElementFrames(m_soundValue.data(), m_soundValue.size(), layout);
    if (frames == 0) break;
    // An element that is no whole number of sample frames does not hold
    // the channels the descriptor names: its bytes cannot be placed.
    const uint32_t bps = layout.bits <= 16 ? 2u : layout.bits <= 24 ? 3u : 4u;
    if (!layout.aes3D10 && m_soundValue.size() % (size_t(layout.channels) * bps) != 0) break;
    if (offset >= frames) {
      // The cadence put the sample past this unit's sound: it lies further on.
      offset -= frames;
      continue;
    }
    uint32_t got = MxfSoundPairToStereo(m_soundValue.data(), m_soundValue.size(), layout, ref.channelInElement, right,
                                        rightLength, static_cast<uint32_t>(offset), count - done,
                                        dst + size_t(done) * outBytes, size_t(count - done) * outBytes);
    if (got == 0) break;
    done += got;
    offset = 0;
  }
  return static_cast<int32_t>(done * outBytes);
}

bool CMFMXF::SoundClipWrapped()
{
  if (m_soundClip >= 0) return m_soundClip == 1;
  if (!m_mxfFile || m_firstEssencePos <= 0) return false;
  const uint32_t kind = m_essenceKind;
  bool candidate = kind == 8 || kind == 9 || (!m_hasVideo && m_editUnitBytes >= 1 && m_editUnitBytes <= 64);
  if (!candidate) {
    m_soundClip = 0;
    return false;
  }
  MXFFile& f = *m_mxfFile;
  UL key;
  if (f.Seek(m_firstEssencePos) != 0 || !f.ReadKey(key)) return false;
  mxflib::Length len = f.ReadBER();
  if (len <= 0 || !MxfIsSoundKey(key.b)) return false;  // not learned: the next read tries again
  m_soundClipValue = f.Tell();
  m_soundClipLength = static_cast<uint64_t>(
      std::min<int64_t>(len, std::max<int64_t>(0, m_mxfFileSize - m_soundClipValue)));
  // Edit units of one sample frame: the one element holds every sample.
  m_soundClip = 1;
  return m_soundClip == 1;
}

int32_t CMFMXF::ReadClipWrappedSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel,
                                     uint32_t count)
{
  if (!dst || !SoundClipWrapped()) return 0;
  const uint32_t fb = SoundSampleFrameBytes();
  const uint64_t have = m_soundClipLength / fb;
  if (sample >= have) return 0;
  MxfSoundLayout layout{};
  layout.bits = m_audio.wfx.bitsPerSample ? m_audio.wfx.bitsPerSample : 16;
  layout.channels = m_audio.wfx.channels ? m_audio.wfx.channels : 1;
  // A sample frame that is not channels x sample bytes: take the bytes per
  // sample from it.
  if (fb % layout.channels == 0) {
    const uint32_t bps = fb / layout.channels;
    if (bps == 2 || bps == 3 || bps == 4) layout.bits = bps == 2 ? 16 : bps == 3 ? std::max<uint32_t>(20, std::min<uint32_t>(layout.bits, 24)) : 32;
  }
  layout.bigEndian = m_essenceKind == 8 && layout.channels == 1 && m_forceBigEndianAudio;
  const uint32_t outBytes = MxfSoundOutFrameBytes(layout.bits);
  uint64_t n = std::min<uint64_t>({count, have - sample, capacity / outBytes});
  if (n == 0) return 0;
  m_soundValue.resize(size_t(n) * fb);
  MXFFile& f = *m_mxfFile;
  if (f.Seek(m_soundClipValue + int64_t(sample) * fb) != 0) return 0;
  size_t got = f.Read(m_soundValue.data(), m_soundValue.size());
  uint32_t frames =
      MxfSoundPairToStereo(m_soundValue.data(), got, layout, channel, nullptr, 0, 0, uint32_t(n), dst, capacity);
  return static_cast<int32_t>(frames * outBytes);
}

// Where sample `sample` of channel `channel` lies: the channel's span list
// is the range table of its stream (first and end sample, the position of
// the span's element); the element's value holds the span's samples from
// its first one. False when no span holds the sample.
bool CMFMXF::SoundSpanAt(uint32_t channel, uint32_t sample, uint32_t sampleBytes, int64_t* at, uint64_t* samples)
{
  if (!m_mxfFile || channel >= uint32_t(kStreamTables)) return false;
  const std::vector<MxfIndexRange>& spans = m_streamRanges[channel];
  const int32_t count = std::min<int32_t>(m_streamRangeCount[channel], int32_t(spans.size()));
  for (int32_t i = 0; i < count; ++i) {
    const MxfIndexRange& r = spans[size_t(i)];
    if (r.first < 0 || r.end <= r.first || int64_t(sample) < r.first || int64_t(sample) >= r.end) continue;
    if (r.offset <= 0) return false;
    const SpanElement* e = nullptr;
    for (const SpanElement& known : m_spanElements)
      if (known.element == r.offset) e = &known;
    if (!e) {
      MXFFile& f = *m_mxfFile;
      UL key;
      if (f.Seek(r.offset) != 0 || !f.ReadKey(key) || !MxfIsSoundKey(key.b)) return false;
      const mxflib::Length len = f.ReadBER();
      if (len < 0) return false;
      SpanElement& slot = m_spanElements[m_spanElementNext++ & 1];
      slot = SpanElement{r.offset, f.Tell(), uint64_t(len)};
      e = &slot;
    }
    const uint64_t into = uint64_t(sample) - uint64_t(r.first);
    const uint64_t held = e->length / sampleBytes;
    if (into >= held) return false;
    *at = e->value + int64_t(into * sampleBytes);
    *samples = std::min<uint64_t>(held - into, uint64_t(r.end) - sample);
    return true;
  }
  return false;
}

const uint8_t* CMFMXF::SpanBytes(int side, int64_t at, size_t need, size_t avail)
{
  SpanWindow& w = m_spanWindow[side];
  if (w.at >= 0 && at >= w.at && uint64_t(at - w.at) + need <= w.bytes.size()) return w.bytes.data() + (at - w.at);
  // A window of 512 KB, or the read when it is longer; never past the span.
  constexpr size_t kWindow = 0x80000;
  const size_t load = std::min(avail, std::max(need, kWindow));
  w.at = -1;
  w.bytes.resize(load);
  MXFFile& f = *m_mxfFile;
  if (f.Seek(at) != 0 || f.Read(w.bytes.data(), load) != load) return nullptr;
  w.at = at;
  return w.bytes.data();
}

// Sound of files whose channels lie in spans of streams of their own: the
// pair is the channel's span and the next channel's, read from the wanted
// sample to the end of the shorter span at most.
int32_t CMFMXF::ReadSpanSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count)
{
  if (!dst) return 0;
  MxfSoundLayout layout{};
  layout.bits = m_audio.wfx.bitsPerSample ? m_audio.wfx.bitsPerSample : 24;
  layout.channels = 1;
  const uint32_t sampleBytes = (layout.bits + 7) / 8;
  const uint32_t outBytes = MxfSoundOutFrameBytes(layout.bits);
  const uint32_t right = channel + 1 < m_audio.wfx.channels ? channel + 1 : channel;
  int64_t atL = 0, atR = 0;
  uint64_t haveL = 0, haveR = 0;
  if (!SoundSpanAt(channel, sample, sampleBytes, &atL, &haveL) || !SoundSpanAt(right, sample, sampleBytes, &atR, &haveR))
    return 0;
  const uint64_t n = std::min<uint64_t>({count, haveL, haveR, capacity / outBytes});
  if (n == 0) return 0;
  const size_t need = size_t(n) * sampleBytes;
  const uint8_t* left = SpanBytes(0, atL, need, size_t(haveL) * sampleBytes);
  const uint8_t* rightBytes = left ? SpanBytes(1, atR, need, size_t(haveR) * sampleBytes) : nullptr;
  if (!rightBytes) return 0;
  const uint32_t frames =
      MxfSoundPairToStereo(left, need, layout, 0, rightBytes, need, 0, uint32_t(n), dst, capacity);
  return static_cast<int32_t>(frames * outBytes);
}

uint32_t CMFMXF::ReferenceSound(DFRAME* rec, uint32_t sample, uint32_t channel, uint32_t count, uint32_t* next)
{
  *next = sample;
  rec->position = 0;
  rec->refSize = 0;
  int64_t offset = 0;
  uint64_t size = 0;
  if (RawSideSound()) {
    // The bytes lie in the side file, whose name the record gets.
    if (!OpenRawSound()) return 0;
    struct stat st {};
    if (::fstat(m_rawSound.fd, &st) != 0) return 0;
    rec->flags = (rec->flags & ~0xFF00u) | 0x200u | 0x80000u;
    const int64_t at = kRawSoundStart + int64_t(sample) * kRawFrameBytes;
    if (at >= st.st_size) return 0;
    const uint64_t size = std::min<uint64_t>(uint64_t(count) * kRawFrameBytes, uint64_t(st.st_size - at));
    rec->position = at;
    rec->refSize = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
    *next = static_cast<uint32_t>(sample + size / kRawFrameBytes);
    const std::string& name = m_soundPaths.front();
    if (rec->data && rec->capacity > name.size()) std::memcpy(rec->data, name.c_str(), name.size() + 1);
    return rec->refSize;
  }
  if (m_essenceKind == 26) {
    // The channel's own span: mono samples of its stream, up to the span's end.
    const uint32_t bits = m_audio.wfx.bitsPerSample ? m_audio.wfx.bitsPerSample : 24;
    const uint32_t sampleBytes = (bits + 7) / 8;
    uint64_t have = 0;
    if (!SoundSpanAt(channel, sample, sampleBytes, &offset, &have)) return 0;
    size = std::min<uint64_t>(count, have) * sampleBytes;
    rec->flags = (rec->flags & ~0xFF00u) | 0x100u;
    *next = static_cast<uint32_t>(sample + size / sampleBytes);
  } else if (SoundClipWrapped()) {
    const uint32_t fb = SoundSampleFrameBytes();
    offset = m_soundClipValue + int64_t(sample) * fb;
    size = uint64_t(count) * fb;
    if (uint64_t(sample) * fb >= m_soundClipLength) return 0;
    size = std::min<uint64_t>(size, m_soundClipLength - uint64_t(sample) * fb);
    *next = static_cast<uint32_t>(sample + size / fb);
  } else {
    int64_t inUnit = 0;
    const int64_t shift = SoundUnitShift();
    const int64_t unit = UnitOfSample(sample, &inUnit);
    if (unit < shift) {
      // Silence before the first field's unit: no bytes to name.
      *next = static_cast<uint32_t>(UnitFirstSample(unit + 1));
      return 0;
    }
    SoundElementRef ref;
    if (unit - shift > 0xFFFFFFFFll || !FindSoundElement(static_cast<uint32_t>(unit - shift), channel, &ref)) return 0;
    if (ref.length == 0 || ref.length >= (1ull << 28)) return 0;
    const uint32_t kind = m_essenceKind;
    const uint32_t bits = m_audio.wfx.bitsPerSample;
    const uint32_t sampleBytes = bits <= 16 ? 2u : bits <= 24 ? 3u : 4u;
    const bool fixed = m_fixedSoundLayout == 1 && (kind == 2 || kind == 13 || kind == 18);
    const bool d10Kind = (kind == 1 && !m_monoTrack) || kind == 2;
    offset = ref.value;
    size = ref.length;
    uint64_t frameBytes = uint64_t(ref.rightValue >= 0 ? 1u : SoundChannelsPerElement()) * sampleBytes;
    uint64_t header = 0;
    if (fixed) {
      // One channel's element: the right one of the pair for kind 18's
      // second channel.
      if (kind == 18 && channel != 0) {
        offset = ref.rightValue;
        size = ref.rightLength;
      }
      rec->flags = (rec->flags & ~0xFF00u) | 0x100u | (kind == 2 && !m_littleEndianAudio ? 0x80000u : 0u);
      frameBytes = sampleBytes;
    } else if (d10Kind && size <= kMxfD10NoSoundBytes) {
      // No real sound in the element: the package's sound lies further on.
      int64_t start = 0, end = -1;
      MxfWalkedKlv k{};
      FileBytes src(*m_mxfFile);
      if (!SoundPackage(static_cast<uint32_t>(unit), &start, &end) ||
          !MxfD10FallbackElement(src, start, m_mxfFileSize, &k))
        return 0;
      offset = k.value;
      size = std::min<uint64_t>(k.length, uint64_t(sampleBytes) * (uint64_t(count) + 1) * 2);
      rec->flags = (rec->flags & ~0xFF00u) | 0x200u | (m_littleEndianAudio ? 0u : 0x80000u);
      frameBytes = uint64_t(sampleBytes) * 2;
    } else if (ref.aes3D10) {
      rec->flags = (rec->flags & ~0xFF00u) | 0x200u | (m_littleEndianAudio ? 0u : 0x80000u);
      // The header and the frames up to the last sample asked for.
      frameBytes = 32;
      header = 4;
      size = std::min<uint64_t>(size, header + (uint64_t(inUnit) + count) * frameBytes);
    } else if (kind == 17 || (kind == 16 && !(m_useNewIndex && !m_videoTrackFile))) {
      if (SoundReferenceWordFlag()) rec->flags |= 0x80000u;
    }
    // The element holds the unit's samples: the next reference is the next unit's.
    const uint64_t frames = (size - std::min<uint64_t>(size, header)) / frameBytes;
    *next = static_cast<uint32_t>(std::min<uint64_t>(0xFFFFFFFEu, uint64_t(UnitFirstSample(unit)) + frames));
  }
  // Real file positions count the run-in.
  offset += m_mxfFile->GetRunIn();
  if (offset >= m_fileSize) return 0;
  if (offset + int64_t(size) > m_fileSize) size = uint64_t(m_fileSize - offset);
  rec->position = offset;
  rec->refSize = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
  return rec->refSize;
}

bool CMFMXF::ReadSoundElementBytes(uint32_t unit, uint32_t channel, std::vector<uint8_t>* out)
{
  SoundElementRef ref;
  if (!FindSoundElement(unit, channel, &ref)) return false;
  if (ref.length == 0 || ref.length > kSoundElementMax || ref.value + int64_t(ref.length) > m_mxfFileSize) return false;
  out->resize(ref.length);
  MXFFile& f = *m_mxfFile;
  return f.Seek(ref.value) == 0 && f.Read(out->data(), ref.length) == ref.length;
}

int32_t CMFMXF::ReadCompressedBodySound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel,
                                        uint32_t count)
{
  const uint32_t stream = channel / 2;
  if (stream >= 64 || !m_audioDecoder[stream] || !m_audioDecoder[stream]->IsOpen()) return -2;
  struct Body : MxfSoundElementSource {
    CMFMXF& o;
    uint32_t channel;
    Body(CMFMXF& obj, uint32_t ch) : o(obj), channel(ch) {}
    bool Element(uint32_t unit, std::vector<uint8_t>* out) override { return o.ReadSoundElementBytes(unit, channel, out); }
  } body(*this, channel);
  const bool ac3 = MxfIsAc3Family(m_audio.fccHandler);
  // Units read on while samples are missing: AAC packets may carry less
  // than a frame's sound, AC-3 frames straddle elements.
  const uint32_t maxUnits = (ac3 ? 3u : 10u) + count / std::max<uint32_t>(1, uint32_t(MxfParseState::m_samplesPerFrame));
  tagMFSTREAMHOLDER* h = SoundHolder(channel);
  if (!h) return -2;
  XJQAUDIO format = h->format.audio;
  format.fccHandler = MxfSoundDecoderCode(format.fccHandler);
  return MxfReadCompressedSound(m_audioDecoder[stream], format, m_compressed[stream], body, ac3,
                                MxfParseState::m_samplesPerFrame, sample, count, dst, capacity, maxUnits);
}

int32_t CMFMXF::ReadMpegClipSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count)
{
  const uint32_t stream = channel / 2;
  tagMFSTREAMHOLDER* h = SoundHolder(channel);
  if (stream >= 64 || !h || !m_audioDecoder[stream] || !m_mxfFile) return -2;
  struct File : MxfByteSource {
    MXFFile& f;
    explicit File(MXFFile& file) : f(file) {}
    size_t Read(int64_t offset, uint8_t* out, size_t n) override { return f.Seek(offset) == 0 ? f.Read(out, n) : 0; }
  } file(*m_mxfFile);
  return MxfReadMpegClipSound(m_audioDecoder[stream], h->format.audio, m_mpegClip[stream], file, m_firstEssencePos,
                              m_mxfFileSize, sample, count, dst, capacity);
}

CMFMXF::RawSoundFile::~RawSoundFile()
{
  if (fd >= 0) ::close(fd);
}

bool CMFMXF::OpenRawSound()
{
  if (m_rawSound.fd >= 0) return true;
  if (m_rawSound.failed || m_soundPaths.empty()) return false;
  const std::string& path = m_soundPaths.front();
  if (!InsideFolder(path, m_folder)) {
    Warn("Sound file named outside the bundle's folder is not opened");
    m_rawSound.failed = true;
    return false;
  }
  m_rawSound.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_rawSound.fd < 0) m_rawSound.failed = true;
  return m_rawSound.fd >= 0;
}

int32_t CMFMXF::ReadRawSideSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t count)
{
  if (!dst || !OpenRawSound()) return 0;
  count = std::min(count, capacity / 8);
  if (count == 0) return 0;
  m_soundValue.resize(size_t(count) * kRawFrameBytes);
  const ssize_t got = ::pread(m_rawSound.fd, m_soundValue.data(), m_soundValue.size(),
                              off_t(kRawSoundStart + int64_t(sample) * kRawFrameBytes));
  if (got <= 0) return 0;
  const MxfSoundLayout layout{2, 24, false, false};
  const uint32_t frames = MxfSoundPairToStereo(m_soundValue.data(), size_t(got), layout, 0, nullptr, 0, 0, count, dst,
                                               capacity);
  return static_cast<int32_t>(frames * 8);
}
