/*
 * Parses an MXF header partition from a memory block into header metadata of the MXF library, then
 * reduces that metadata to the flat HeaderInfo record. Header::read() has to succeed first: it
 * checks the partition pack, loads the primer and adds the sets one by one, resolving their local
 * tags through the primer. Header::walk() then goes from the material package's tracks to the
 * source descriptors they reference, and the picture and sound helpers fill their parts of
 * HeaderInfo. Reading is strict and ends in false on damage, while walk() logs a missing piece and
 * keeps what it has found so far.
 */
#include "kvmxfidxmeta.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace mxfidx {
namespace {

// The argument is the condition that must hold, not the failure. Because it returns false from the
// enclosing function, it fits only functions where false means failure.
#define FAIL(expr)                                                    \
  do {                                                                \
    if (!(expr)) {                                                    \
      mxf_log_error("'%s' failed, in %s:%d\n", #expr, __FILE__, __LINE__); \
      return false;                                                   \
    }                                                                 \
  } while (0)

// Big-endian read of n bytes: 01 02 gives 0x0102 = 258. More than 8 bytes would shift the first
// ones out of the result.
uint64_t be(const uint8_t* p, size_t n)
{
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// One key and BER length at *pos, bounded by `size`; the value must lie
// inside the block too.
bool readKl(const uint8_t* b, size_t size, size_t* pos, const uint8_t** key, int64_t* len)
{
  // 17 is the 16-byte key plus at least one length byte. On either failure *pos keeps its old
  // value.
  if (*pos + 17 > size) return false;
  *key = b + *pos;
  size_t field = 0;
  const int64_t l = mxflib::ReadBER(b + *pos + 16, size - *pos - 16, &field);
  // The room left is found by subtraction, since adding a huge length to *pos could wrap. With
  // size 100, *pos 0 and a one-byte length field, a value of up to 83 bytes passes.
  if (l < 0 || uint64_t(l) > size - *pos - 16 - field) return false;
  *pos += 16 + field;
  *len = l;
  return true;
}

// Only a view of the 16 key bytes in place, so the block must stay alive while the result is used.
const mxfKey* asKey(const uint8_t* p) { return reinterpret_cast<const mxfKey*>(p); }

}  // namespace

Header::Header()
{
  // The extensions have to be registered before the model is finalised. A load failure is not
  // reported here; read() tests m_dataModel first.
  if (mxf_load_data_model(&m_dataModel)) {
    mxf_jp2k_load_extensions(m_dataModel);
    mxf_arri_load_extensions(m_dataModel);
    mxf_finalise_data_model(m_dataModel);
  }
}

Header::~Header()
{
  // Metadata goes first because it refers to the data model.
  mxf_free_header_metadata(&m_metadata);
  mxf_free_data_model(&m_dataModel);
}

bool Header::read(const uint8_t* b, size_t size, size_t* end)
{
  FAIL(m_dataModel != nullptr);
  size_t pos = 0;
  const uint8_t* key = nullptr;
  int64_t len = 0;
  FAIL(readKl(b, size, &pos, &key, &len));
  FAIL(mxflib::IsPartitionPackKey(key));
  // Partition pack: the header byte count at value byte 32.
  FAIL(len >= 88);
  const uint64_t headerByteCount = be(b + pos + 32, 8);
  pos += size_t(len);
  // Fill items up to the primer.
  for (;;) {
    // Each pass consumes at least 17 bytes or fails, so the loop ends. It leaves key, len and pos
    // describing the first item that is not fill.
    FAIL(readKl(b, size, &pos, &key, &len));
    if (!mxflib::IsFillKey(key)) break;
    pos += size_t(len);
  }
  // The header byte count runs from the primer's key, so the offset comes from key and not from
  // pos, which is already at the value. Fill skipped above is not counted.
  const size_t primerStart = size_t(key - b);
  FAIL(headerByteCount != 0);
  FAIL(mxflib::IsPrimerKey(key));
  // Checked before the addition below, so headerEnd can neither wrap nor pass the end of the
  // block.
  FAIL(headerByteCount <= size - primerStart);
  const size_t headerEnd = primerStart + size_t(headerByteCount);
  FAIL(m_primer.Parse(b + pos, size_t(len)));
  pos += size_t(len);
  // Releases the result of an earlier read. A failure after this point can leave partly filled
  // metadata, so the result of read() must be checked before walk().
  mxf_free_header_metadata(&m_metadata);
  FAIL(mxf_create_header_metadata(&m_metadata, m_dataModel));
  auto objects = std::make_shared<mxflib::ObjectMap>();
  while (pos < headerEnd) {
    // Bounded by headerEnd instead of size: a set that runs past the declared header is refused
    // even if the block holds more data.
    FAIL(readKl(b, headerEnd, &pos, &key, &len));
    const uint8_t* value = b + pos;
    pos += size_t(len);
    // pos has already moved past the value, so fill and sets unknown to the data model are stepped
    // over without being parsed.
    if (mxflib::IsFillKey(key) || !mxf_find_set_def(m_dataModel, asKey(key))) continue;
    mxflib::MDObjectPtr set = mxflib::ParseLocalSet(mxflib::UL(key), value, size_t(len), &m_primer, objects);
    // Each item costs a 2-byte tag and a 2-byte length besides its data: items of 16 and 4 bytes
    // must make a set of 28. Any other sum means the set was not parsed completely.
    size_t total = 0;
    for (const mxflib::MDObjectPtr& item : set->Children()) total += 4 + item->Size();
    if (total != size_t(len)) {
      mxf_log_error("Incorrect metadata set length encountered, in %s:%d\n", __FILE__, __LINE__);
      return false;
    }
    mxflib::MDObjectPtr uid = set->Child(uint16_t(0x3c0a));
    // The size test protects the cast to mxfUUID below, which reads 16 bytes.
    if (!uid || uid->Size() != 16) {
      mxf_log_error("Metadata set does not have InstanceUID item, in %s:%d\n", __FILE__, __LINE__);
      return false;
    }
    MXFMetadataSet* added = nullptr;
    FAIL(mxf_add_read_set(m_metadata, asKey(key), reinterpret_cast<const mxfUUID*>(uid->GetData().data()), &added));
    for (const mxflib::MDObjectPtr& item : set->Children()) {
      // Local tags mean something only through this header's primer. An item whose tag or
      // definition is unknown is dropped without failing the set, and the size limit keeps the
      // 16-bit cast below exact.
      const mxflib::UL* ul = m_primer.Lookup(item->GetTag());
      const MXFItemDef* def = ul ? mxf_find_item_def_any_version(m_dataModel, asKey(ul->b)) : nullptr;
      if (!def || item->Size() > 0xFFFF) continue;
      FAIL(mxf_set_item(added, &def->key, item->GetData().data(), uint16_t(item->Size())));
    }
  }
  // Catches a primer that itself runs past headerEnd, in which case the loop above never starts.
  FAIL(pos == headerEnd);
  *end = headerEnd;
  return true;
}

namespace {


// tc is written only after all four items have been read, so a failure leaves it untouched.
bool readTimecodeComponent(const MXFMetadataSet* s, Timecode& tc)
{
  uint16_t base = 0;
  int drop = 0;
  int64_t duration = 0, start = 0;
  FAIL(mxf_get_uint16_item(s, &MXF_ITEM_K(TimecodeComponent, RoundedTimecodeBase), &base));
  FAIL(mxf_get_boolean_item(s, &MXF_ITEM_K(TimecodeComponent, DropFrame), &drop));
  FAIL(mxf_get_length_item(s, &MXF_ITEM_K(StructuralComponent, Duration), &duration));
  FAIL(mxf_get_position_item(s, &MXF_ITEM_K(TimecodeComponent, StartTimecode), &start));
  tc.roundedBase = base;
  tc.dropFrame = drop;
  tc.duration = duration;
  tc.start = start;
  return true;
}

// Takes the first track that yields a timecode. The base is cleared first, so roundedBase 0 tells
// the caller that none was found.
bool packageTimecode(const MXFHeaderMetadata* hm, const MXFMetadataSet* package, Timecode& tc)
{
  tc.dropFrame = 0;
  tc.roundedBase = 0;
  MXFArrayItemIterator it;
  FAIL(mxf_uu_get_package_tracks(package, &it));
  while (it.next < it.count) {
    MXFMetadataSet* track = nullptr;
    if (!mxf_uu_next_track(hm, &it, &track)) continue;
    mxfUL def;
    FAIL(mxf_uu_get_track_datadef(track, &def));
    if (!mxf_is_timecode(&def)) continue;
    MXFMetadataSet* seq = nullptr;
    FAIL(mxf_get_strongref_item(track, &MXF_ITEM_K(GenericTrack, Sequence), &seq));
    // The track's Sequence reference may lead straight to a timecode component, with no sequence
    // in between.
    if (mxf_set_is_subclass_of(seq, &MXF_SET_K(TimecodeComponent))) {
      FAIL(readTimecodeComponent(seq, tc));
      return true;
    }
    uint32_t count = 0;
    FAIL(mxf_get_array_item_count(seq, &MXF_ITEM_K(Sequence, StructuralComponents), &count));
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t size = 0;
      const uint8_t* uid = mxf_get_array_item_element(seq, &MXF_ITEM_K(Sequence, StructuralComponents), i, &size);
      MXFMetadataSet* c = nullptr;
      FAIL(uid && size == 16 && mxf_get_strongref(hm, uid, &c));
      // Other components in the sequence are passed over. If there are several timecode
      // components, the last one stays in tc.
      if (!mxf_set_is_subclass_of(c, &MXF_SET_K(TimecodeComponent))) continue;
      FAIL(readTimecodeComponent(c, tc));
      any = true;
    }
    if (any) return true;
  }
  return false;
}

void fileDescriptor(const MXFMetadataSet* d, const mxfRational& editRate, HeaderInfo& info)
{
  // The descriptor's sample rate takes precedence over the track's edit rate. 30000/1001 becomes
  // rate 30000 and scale 1001; a value that is not positive leaves both fields alone.
  mxfRational r = editRate;
  mxfRational sample;
  if (mxf_get_rational_item(d, &MXF_ITEM_K(FileDescriptor, SampleRate), &sample)) r = sample;
  if (r.numerator > 0 && r.denominator > 0) {
    info.rate = uint32_t(r.numerator);
    info.scale = uint32_t(r.denominator);
  }
}

}  // namespace

bool isD10Coding(const uint8_t* l)
{
  static const uint8_t d10[15] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x00,
                                  0x04, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01};
  // Byte 7, the label version, is left out of the comparison, and byte 15 must lie in 1 to 6.
  return memcmp(l, d10, 7) == 0 && memcmp(l + 8, d10 + 8, 7) == 0 && l[15] >= 0x01 && l[15] <= 0x06;
}

namespace {

void pictureDescriptor(const MXFMetadataSet* d, HeaderInfo& info)
{
  mxfUL coding;
  if (mxf_get_ul_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding), &coding)) {
    memcpy(info.pictureCoding, coding.octet, 16);
  } else {
    static const uint8_t kD10Container[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02,
                                              0x0d, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01};
    static const uint8_t kD10Coding[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03,
                                           0x04, 0x01, 0x02, 0x02, 0x01, 0x02, 0x03, 0x00};
    // Without a coding item, an exact container match supplies the coding. That label has 0x03 at
    // byte 14, so isD10Coding() does not accept it and the display size stays in use below.
    mxfUL container;
    if (mxf_get_ul_item(d, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &container) &&
        memcmp(container.octet, kD10Container, 16) == 0)
      memcpy(info.pictureCoding, kD10Coding, 16);
  }
  mxfRational aspect;
  // 16:9 packs to 0x00100009.
  if (mxf_get_rational_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, AspectRatio), &aspect))
    info.aspect = (uint32_t(aspect.numerator) << 16) + uint32_t(aspect.denominator & 0xFFFF);
  // The preset 1 stands when the item is absent, so such a picture is treated as field based.
  uint8_t layout = 1;
  mxf_get_uint8_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FrameLayout), &layout);
  uint32_t sw = 0, sh = 0, dw = 0, dh = 0;
  mxf_get_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredWidth), &sw);
  mxf_get_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredHeight), &sh);
  mxf_get_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayWidth), &dw);
  mxf_get_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayHeight), &dh);
  uint32_t w = dw, h = dh;
  // A D-10 picture is handed over whole, VBI lines and all: its stored size.
  if (isD10Coding(info.pictureCoding) && sw && sh) {
    w = sw;
    h = sh;
  }
  if (layout == 0) {
    info.fieldBased = false;
  } else {
    if (!dw && !dh) {
      w = sw;
      h = sh;
    }
    // Heights stored per field are doubled; whole-frame heights stay.
    static const uint32_t kFrameHeights[] = {480, 486, 504, 508, 576, 608, 1080, 1088};
    // The stored height decides, but the chosen height is doubled: stored 544 with display 540
    // gives 1080, while stored 1088 with display 1080 stays 1080.
    if (std::find(std::begin(kFrameHeights), std::end(kFrameHeights), sh) == std::end(kFrameHeights)) h *= 2;
    info.fieldBased = true;
  }
  info.width = int32_t(std::min<uint32_t>(w, 0xFFFF));
  info.height = int32_t(std::min<uint32_t>(h, 0xFFFF));
  info.suggestedBuffer = uint32_t(info.width) * uint32_t(info.height) * 4;
}

void cdciDescriptor(const MXFMetadataSet* d, const mxfRational& editRate, HeaderInfo& info)
{
  // pictureDescriptor() must run before the line size is worked out, because that uses info.width.
  fileDescriptor(d, editRate, info);
  pictureDescriptor(d, info);
  uint32_t depth = 8;
  mxf_get_uint32_item(d, &MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), &depth);
  if (depth == 10) {
    info.bitsPerPixel = 30;
    // 10-bit lines are padded to whole groups of 48 pixels, each taking 128 bytes. Width 1920
    // gives 5120 bytes; 1280 is rounded up to 1296 and gives 3456.
    info.bytesPerLine = (uint32_t(info.width + 47) / 48 * 48) * 8 / 3;
  } else {
    info.bitsPerPixel = 16;
    info.bytesPerLine = uint32_t(info.width) * 2;
  }
  uint32_t bitRate = 0;
  // From bit/s to kbit/s: 50000000 becomes 50000.
  if (mxf_get_uint32_item(d, &MXF_ITEM_K(MPEGVideoDescriptor, BitRate), &bitRate)) info.dataRate = bitRate / 1000;
  info.video = true;
}

void rgbaDescriptor(const MXFMetadataSet* d, const mxfRational& editRate, HeaderInfo& info)
{
  fileDescriptor(d, editRate, info);
  pictureDescriptor(d, info);
  info.bitsPerPixel = 24;
  info.bytesPerLine = uint32_t(info.width) * 4;
  info.video = true;
}

void soundDescriptor(const MXFMetadataSet* d, HeaderInfo& info)
{
  // 48000/1 and, below, 24 bits apply when the descriptor does not give these items.
  mxfRational rate{48000, 1};
  mxf_get_rational_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioSamplingRate), &rate);
  info.soundRate = uint32_t(rate.numerator);
  info.soundScale = uint32_t(rate.denominator);
  uint32_t bits = 24;
  mxf_get_uint32_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, QuantizationBits), &bits);
  info.bitsPerSample = bits;
  const uint32_t per = bits == 16 ? 2 : 4;
  info.blockAlign = info.channels * per;
  uint32_t count = 0;
  if (mxf_get_uint32_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, ChannelCount), &count)) {
    if (!info.channels) info.blockAlign = count * per;
    if (count == 1) info.mono = true;
    else if (count == 2) info.stereo = true;
    else info.multichannel = true;
    // Adds up over the sound tracks, so four mono tracks give 4 channels; walk() sets the sum to
    // zero beforehand. One descriptor can add at most 64.
    info.channels += std::min<uint32_t>(count, 64);
  }
  static const uint8_t kAac[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03,
                                   0x04, 0x02, 0x02, 0x02, 0x03, 0x03, 0x01, 0x00};
  mxfUL coding;
  // Assigned on each call, so the last sound track decides; no coding item or a different label
  // gives 0.
  info.soundHandler = mxf_get_ul_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, SoundEssenceCoding), &coding) &&
                              memcmp(coding.octet, kAac, 16) == 0
                          ? 0x61616320u
                          : 0;
}

// What walk() keeps of one material package track: the keys for sorting, and the package and track
// ID that lead to its descriptor.
struct Wrapped {
  bool picture = false;
  uint32_t trackID = 0, trackNumber = 0;
  mxfRational editRate{0, 1};
  int64_t duration = 0;
  mxfUMID sourcePackage;
  uint32_t sourceTrackID = 0;
};

}  // namespace

bool Header::walk(HeaderInfo& info)
{
  // Only the channel count is reset, so pass a fresh HeaderInfo. Each return gives true, even
  // after a logged failure; whether anything was found shows in info itself.
  info.channels = 0;
  const MXFHeaderMetadata* hm = m_metadata;
  if (!hm) return true;
  MXFMetadataSet* ecd = mxf_find_singular_set_by_key(hm, &MXF_SET_K(EssenceContainerData));
  uint32_t bodySID = 0;
  if (!ecd || !mxf_get_uint32_item(ecd, &MXF_ITEM_K(EssenceContainerData, BodySID), &bodySID)) {
    mxf_log_error("'%s' failed, in %s:%d\n", "mxf_get_uint32_item(ecdSet, BodySID)", __FILE__, __LINE__);
    return true;
  }
  MXFMetadataSet* material = mxf_find_singular_set_by_key(hm, &MXF_SET_K(MaterialPackage));
  MXFArrayItemIterator it;
  if (!material || !mxf_uu_get_package_tracks(material, &it)) {
    mxf_log_error("'%s' failed, in %s:%d\n", "mxf_uu_get_package_tracks(materialPackageSet, &arrayIter)", __FILE__,
                  __LINE__);
    return true;
  }
  std::vector<Wrapped> tracks;
  bool byID = false;
  while (it.next < it.count) {
    MXFMetadataSet* t = nullptr;
    if (!mxf_uu_next_track(hm, &it, &t)) continue;
    mxfUL def;
    if (!mxf_uu_get_track_datadef(t, &def) || !(mxf_is_picture(&def) || mxf_is_sound(&def))) continue;
    Wrapped w;
    w.picture = mxf_is_picture(&def);
    if (!mxf_get_uint32_item(t, &MXF_ITEM_K(GenericTrack, TrackNumber), &w.trackNumber)) w.trackNumber = 0;
    // One track without a number switches the whole sort to track IDs. Choosing per pair would
    // give the sort an inconsistent order.
    if (!w.trackNumber) byID = true;
    if (!mxf_get_uint32_item(t, &MXF_ITEM_K(GenericTrack, TrackID), &w.trackID) ||
        !mxf_get_rational_item(t, &MXF_ITEM_K(Track, EditRate), &w.editRate) ||
        !mxf_uu_get_track_duration(t, &w.duration) ||
        !mxf_uu_get_track_reference(t, &w.sourcePackage, &w.sourceTrackID)) {
      mxf_log_error("'%s' failed, in %s:%d\n", "mxf_uu_get_track_reference(trackSet, ...)", __FILE__, __LINE__);
      // An incomplete track ends the collection, but those already gathered are still used.
      break;
    }
    // With several tracks of a kind, the last one in package order sets the duration.
    if (w.picture) info.pictureDuration = w.duration;
    else info.soundDuration = w.duration;
    tracks.push_back(w);
  }
  // Pictures before sound, each kind by track number (or ID).
  std::stable_sort(tracks.begin(), tracks.end(), [byID](const Wrapped& a, const Wrapped& b) {
    if (a.picture != b.picture) return a.picture;
    return byID ? a.trackID < b.trackID : a.trackNumber < b.trackNumber;
  });
  MXFMetadataSet* lastSource = nullptr;
  for (const Wrapped& w : tracks) {
    MXFMetadataSet* sourceTrack = nullptr;
    MXFMetadataSet* source = nullptr;
    MXFMetadataSet* d = nullptr;
    if (!mxf_uu_get_referenced_track(hm, &w.sourcePackage, w.sourceTrackID, &sourceTrack) ||
        !mxf_uu_get_referenced_package(hm, &w.sourcePackage, &source) ||
        !mxf_uu_get_track_descriptor(source, w.sourceTrackID, &d)) {
      mxf_log_error("'%s' failed, in %s:%d\n", "mxf_uu_get_track_descriptor(sourcePackageSet, ...)", __FILE__,
                    __LINE__);
      break;
    }
    lastSource = source;
    // The CDCI and RGBA tests come before the generic picture test because both are subclasses of
    // it; the other way round, RGBA would never reach its own helper.
    if (mxf_set_is_subclass_of(d, &MXF_SET_K(CDCIEssenceDescriptor))) cdciDescriptor(d, w.editRate, info);
    else if (mxf_set_is_subclass_of(d, &MXF_SET_K(RGBAEssenceDescriptor))) rgbaDescriptor(d, w.editRate, info);
    else if (mxf_set_is_subclass_of(d, &MXF_SET_K(GenericPictureEssenceDescriptor))) cdciDescriptor(d, w.editRate, info);
    else if (mxf_set_is_subclass_of(d, &MXF_SET_K(GenericSoundEssenceDescriptor))) soundDescriptor(d, info);
  }
  packageTimecode(hm, material, info.timecode1);
  // The source timecode comes from the package of the last track that was resolved, in sorted
  // order. Both results may be ignored, as a missing timecode leaves the base at 0.
  if (lastSource) packageTimecode(hm, lastSource, info.timecode2);
  return true;
}

}  // namespace mxfidx
