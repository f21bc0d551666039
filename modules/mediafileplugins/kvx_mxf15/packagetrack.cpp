#include "packagetrack.h"

#include <algorithm>
#include <cstring>

#include "mxfop1a.h"

namespace mxfpkg {

namespace {

#define TRY(x)                                                                                                         \
  do {                                                                                                                 \
    if (!(x)) return fail(error, #x);                                                                                  \
  } while (0)

constexpr uint32_t kBodySID = 1;
// Entries of a footer index segment: its entry array within a local length.
constexpr uint32_t kEntriesPerSegment = (0xFFFF - 8) / 11;
// The header metadata is filled up to here; the first body partition follows.
constexpr uint64_t kBodyStart = 20414;

// Element keys; their last four bytes are the track number.
mxfKey elementKey(uint32_t trackNumber)
{
  mxfKey k = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0, 0, 0, 0}};
  for (int b = 0; b < 4; ++b) k.octet[12 + b] = uint8_t(trackNumber >> (24 - 8 * b));
  return k;
}
const mxfUL kOpAtom = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}};
const mxfUL kJpeg2000Container = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0c, 0x01, 0x00}};
const mxfUL kWaveClipContainer = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x02, 0x00}};
const mxfUL kBt709Transfer = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00}};
const mxfUL kUncompressedSound = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x02, 0x02, 0x01, 0x7f, 0x00, 0x00, 0x00}};
const mxfUL kImfChannelAssignment = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x02, 0x02, 0x10, 0x04, 0x01, 0x00, 0x00}};
const mxfUL kSoundfield51 = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x03, 0x02, 0x02, 0x20, 0x0a, 0x00, 0x00, 0x00}};
// Y'CbCr 4:2:2, 10 bits: Ssiz, XRsiz, YRsiz of each component, as a batch.
const uint8_t kCdci10Sizing[17] = {0, 0, 0, 3, 0, 0, 0, 3, 0x09, 1, 1, 0x09, 2, 1, 0x09, 2, 1};
const uint8_t kCdci10Layout[16] = {'Y', 10, 'U', 10, 'V', 10};
// X'Y'Z' 4:4:4, 12 bits.
const uint8_t kXyz12Sizing[17] = {0, 0, 0, 3, 0, 0, 0, 3, 0x0b, 1, 1, 0x0b, 1, 1, 0x0b, 1, 1};
const uint8_t kXyz12Layout[16] = {'X', 12, 'Y', 12, 'Z', 12};

} // namespace

bool jpeg2000Siz(const uint8_t* d, uint32_t size, J2kSiz* siz)
{
  const auto u16 = [&](uint32_t at) { return uint16_t(d[at] << 8 | d[at + 1]); };
  const auto u32 = [&](uint32_t at) { return uint32_t(u16(at)) << 16 | u16(at + 2); };
  if (size < 42 || u16(0) != 0xFF4F || u16(2) != 0xFF51) return false;
  const uint32_t length = u16(4);
  siz->rsiz = u16(6);
  siz->width = u32(8) - u32(16);
  siz->height = u32(12) - u32(20);
  siz->components = u16(40);
  if (!siz->components || length != 38u + 3u * siz->components || size < 4u + length) return false;
  for (uint32_t c = 0; c < siz->components && c < 4; ++c) {
    siz->depth[c] = uint8_t((d[42 + 3 * c] & 0x7F) + 1);
    siz->xr[c] = d[43 + 3 * c];
    siz->yr[c] = d[44 + 3 * c];
  }
  return true;
}

bool jpeg2000Codestream(const uint8_t* d, uint32_t size, uint32_t* offset, uint32_t* length)
{
  if (size >= 2 && d[0] == 0xFF && d[1] == 0x4F) {
    *offset = 0;
    *length = size;
    return true;
  }
  uint64_t at = 0;
  while (at + 8 <= size) {
    uint64_t box = uint64_t(d[at]) << 24 | uint64_t(d[at + 1]) << 16 | uint64_t(d[at + 2]) << 8 | d[at + 3];
    uint64_t header = 8;
    if (box == 1) {
      if (at + 16 > size) return false;
      box = 0;
      for (int k = 0; k < 8; ++k) box = box << 8 | d[at + 8 + k];
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    if (box < header || box > size - at) return false;
    if (memcmp(d + at + 4, "jp2c", 4) == 0) {
      *offset = uint32_t(at + header);
      *length = uint32_t(box - header);
      return *length >= 2 && d[*offset] == 0xFF && d[*offset + 1] == 0x4F;
    }
    at += box;
  }
  return false;
}

mxfUMID newUmid()
{
  mxfUMID u;
  mxf_generate_umid(&u);
  return u;
}

TrackFile::~TrackFile()
{
  if (m_file) mxf_file_close(&m_file);
  mxf_free_header_metadata(&m_hm);
  mxf_free_data_model(&m_dm);
  mxf_free_file_partitions(&m_partitions);
}

bool TrackFile::fail(std::string* error, const std::string& what)
{
  if (error && error->empty()) {
    *error = "'" + what + "' failed";
    if (m_file && mxf_file_get_errno(m_file)) *error += std::string(": ") + strerror(mxf_file_get_errno(m_file));
  }
  return false;
}

bool TrackFile::open(const std::string& path, const TrackSetup& setup, std::string* error)
{
  m_setup = setup;
  m_path = path;
  // Picture 15.01.08.nn, sound 16.01.02.00 (clip-wrapped wave) or
  // 16.01.01.00 (a wave element an edit unit).
  m_trackNumber = setup.picture ? (setup.opAtom ? 0x15010801u : 0x15010800u)
                                : (setup.opAtom ? 0x16010100u : 0x16010200u);
  m_elementKey = elementKey(m_trackNumber);
  if (!mxf_disk_file_open_new(path.c_str(), &m_file)) {
    if (error) *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  mxf_file_set_min_llen(m_file, 4);
  TRY(mxf_load_data_model(&m_dm));
  TRY(mxf_jp2k_load_extensions(m_dm));
  TRY(mxf_finalise_data_model(m_dm));
  TRY(mxf_create_header_metadata(&m_hm, m_dm));
  TRY(mxf_create_file_partitions(&m_partitions));
  return writeHeader(error);
}

bool TrackFile::writeHeader(std::string* error)
{
  const TrackSetup& s = m_setup;
  const mxfUL& container = s.picture ? kJpeg2000Container : s.opAtom ? g_BWFFrameWrapped_label : kWaveClipContainer;
  const mxfUL& dataDef = s.picture ? g_PictureDataDef_label : g_SoundDataDef_label;
  const mxfUL& pattern = s.opAtom ? kOpAtom : g_OP1a_qq09_label;
  const uint32_t indexSID = s.opAtom ? 129 : 2;
  const uint32_t trackNumber = m_trackNumber;
  const uint16_t tcBase =
      uint16_t((s.timecodeRate.numerator + s.timecodeRate.denominator / 2) / s.timecodeRate.denominator);

  MXFMetadataSet *preface, *storage, *mp, *sp;
  TRY(mxf_create_set(m_hm, &MXF_SET_K(Preface), &preface));
  TRY(mxf_set_timestamp_item(preface, &MXF_ITEM_K(Preface, LastModifiedDate), &s.now));
  TRY(mxf_set_uint16_item(preface, &MXF_ITEM_K(Preface, Version), 0x0103));
  TRY(mxf_set_uint32_item(preface, &MXF_ITEM_K(Preface, ObjectModelVersion), 1));
  TRY(mxf_set_ul_item(preface, &MXF_ITEM_K(Preface, OperationalPattern), &pattern));
  TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &container));
  // Digital cinema: an element an edit unit in an OP-Atom file. Readers
  // take an OP-Atom file of one essence container for clip-wrapped, its
  // essence the first element only, so the index's later offsets lay past
  // it; with the generic container's multiple-wrappings label beside the
  // essence's (as cinema track files carry it) they read it frame-wrapped.
  if (s.opAtom) TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &g_GCMultipleWrappings_label));
  TRY(mxf_set_empty_array_item(preface, &MXF_ITEM_K(Preface, DMSchemes), 16));
  TRY(mxfw::addIdentificationAndStorage(m_hm, preface, "Lumrix package writer", nullptr, s.now, s.filePackage,
                                        indexSID, kBodySID, &storage));

  // Each package: a timecode track (1) and the essence track (2); the
  // material package's clip points at the file package's track.
  auto makePackage = [&](const mxfKey& key, const mxfUMID& umid, MXFMetadataSet** pkg) -> bool {
    const bool material = &key == &MXF_SET_K(MaterialPackage);
    if (!mxf_create_set(m_hm, &key, pkg) || !mxf_set_umid_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageUID), &umid) ||
        !mxf_set_timestamp_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageCreationDate), &s.now) ||
        !mxf_set_timestamp_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageModifiedDate), &s.now) ||
        !mxf_add_array_item_strongref(storage, &MXF_ITEM_K(ContentStorage, Packages), *pkg))
      return false;
    for (uint32_t id = 1; id <= 2; ++id) {
      MXFMetadataSet *track, *seq, *comp;
      const mxfUL& def = id == 1 ? g_TimecodeDataDef_label : dataDef;
      if (!mxf_create_set(m_hm, &MXF_SET_K(Track), &track) ||
          !mxf_add_array_item_strongref(*pkg, &MXF_ITEM_K(GenericPackage, Tracks), track) ||
          !mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackID), id) ||
          !mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackNumber), material || id == 1 ? 0 : trackNumber) ||
          !mxf_set_rational_item(track, &MXF_ITEM_K(Track, EditRate), id == 1 ? &s.timecodeRate : &s.editRate) ||
          !mxf_set_int64_item(track, &MXF_ITEM_K(Track, Origin), 0) ||
          !mxf_create_set(m_hm, &MXF_SET_K(Sequence), &seq) ||
          !mxf_set_strongref_item(track, &MXF_ITEM_K(GenericTrack, Sequence), seq) ||
          !mxf_set_ul_item(seq, &MXF_ITEM_K(StructuralComponent, DataDefinition), &def) ||
          !mxf_set_int64_item(seq, &MXF_ITEM_K(StructuralComponent, Duration), 0))
        return false;
      (id == 1 ? m_timecodeSets : m_durationSets).push_back(seq);
      if (id == 1) {
        if (!mxf_create_set(m_hm, &MXF_SET_K(TimecodeComponent), &comp) ||
            !mxf_set_uint16_item(comp, &MXF_ITEM_K(TimecodeComponent, RoundedTimecodeBase), tcBase) ||
            !mxf_set_int64_item(comp, &MXF_ITEM_K(TimecodeComponent, StartTimecode), s.startTimecode) ||
            !mxf_set_boolean_item(comp, &MXF_ITEM_K(TimecodeComponent, DropFrame),
                                  mxfw::dropFrameAt(s.dropFrame, tcBase)))
          return false;
      } else if (!mxf_create_set(m_hm, &MXF_SET_K(SourceClip), &comp) ||
                 !mxf_set_int64_item(comp, &MXF_ITEM_K(SourceClip, StartPosition), 0) ||
                 !mxf_set_umid_item(comp, &MXF_ITEM_K(SourceClip, SourcePackageID),
                                    material ? &s.filePackage : &g_Null_UMID) ||
                 !mxf_set_uint32_item(comp, &MXF_ITEM_K(SourceClip, SourceTrackID), material ? 2 : 0)) {
        return false;
      }
      if (!mxf_set_ul_item(comp, &MXF_ITEM_K(StructuralComponent, DataDefinition), &def) ||
          !mxf_set_int64_item(comp, &MXF_ITEM_K(StructuralComponent, Duration), 0) ||
          !mxf_add_array_item_strongref(seq, &MXF_ITEM_K(Sequence, StructuralComponents), comp))
        return false;
      (id == 1 ? m_timecodeSets : m_durationSets).push_back(comp);
    }
    return true;
  };
  TRY(makePackage(MXF_SET_K(MaterialPackage), s.materialPackage, &mp));
  TRY(makePackage(MXF_SET_K(SourcePackage), s.filePackage, &sp));
  TRY(mxf_set_weakref_item(preface, &MXF_ITEM_K(Preface, PrimaryPackage), sp));

  MXFMetadataSet* d = nullptr;
  if (s.picture) {
    TRY(mxf_create_set(m_hm, s.rgba ? &MXF_SET_K(RGBAEssenceDescriptor) : &MXF_SET_K(CDCIEssenceDescriptor), &d));
  } else {
    TRY(mxf_create_set(m_hm, &MXF_SET_K(WaveAudioDescriptor), &d));
  }
  m_descriptor = d;
  m_descriptorId = *mxf_set_instance_uid(d);
  TRY(mxf_set_strongref_item(sp, &MXF_ITEM_K(SourcePackage, Descriptor), d));
  TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), 2));
  TRY(mxf_set_rational_item(d, &MXF_ITEM_K(FileDescriptor, SampleRate), &s.editRate));
  TRY(mxf_set_int64_item(d, &MXF_ITEM_K(FileDescriptor, ContainerDuration), 0));
  TRY(mxf_set_ul_item(d, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &container));
  m_durationSets.push_back(d);
  if (s.picture) {
    const uint32_t frameHeight = s.frameLayout == 1 ? s.height * 2 : s.height;
    uint8_t map[16] = {0, 0, 0, 2, 0, 0, 0, 4};
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < 4; ++b) map[8 + 4 * k + b] = uint8_t(s.lineMap[k] >> (24 - 8 * b));
    TRY(mxf_set_ul_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding), &s.codingLabel));
    TRY(mxf_set_uint8_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FrameLayout), s.frameLayout));
    TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredWidth), s.width));
    TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredHeight), s.height));
    TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayWidth), s.width));
    TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayHeight), s.height));
    TRY(mxf_set_rational_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, AspectRatio), &s.aspect));
    TRY(mxf_set_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, VideoLineMap), map, sizeof map));
    if (s.frameLayout == 1) TRY(mxf_set_uint8_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FieldDominance), 1));
    if (!s.rgba) {
      TRY(mxf_set_ul_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, CaptureGamma), &kBt709Transfer));
      TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 10));
      TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(CDCIEssenceDescriptor, HorizontalSubsampling), 2));
      TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling), 1));
    }
    MXFMetadataSet* j;
    TRY(mxf_create_set(m_hm, &g_JPEG2000SubDescriptor_set_key, &j));
    TRY(mxf_add_array_item_strongref(d, &g_FileDescriptor_SubDescriptors_item_key, j));
    TRY(mxf_set_uint16_item(j, &g_JPEG2000SubDescriptor_Rsiz_item_key, s.rsiz));
    TRY(mxf_set_uint32_item(j, &g_JPEG2000SubDescriptor_Xsiz_item_key, s.width));
    TRY(mxf_set_uint32_item(j, &g_JPEG2000SubDescriptor_Ysiz_item_key, frameHeight));
    TRY(mxf_set_uint32_item(j, &g_JPEG2000SubDescriptor_XOsiz_item_key, 0));
    TRY(mxf_set_uint32_item(j, &g_JPEG2000SubDescriptor_YOsiz_item_key, 0));
    TRY(mxf_set_uint32_item(j, &g_JPEG2000SubDescriptor_XTsiz_item_key, s.width));
    TRY(mxf_set_uint32_item(j, &g_JPEG2000SubDescriptor_YTsiz_item_key, frameHeight));
    TRY(mxf_set_uint32_item(j, &g_JPEG2000SubDescriptor_XTOsiz_item_key, 0));
    TRY(mxf_set_uint32_item(j, &g_JPEG2000SubDescriptor_YTOsiz_item_key, 0));
    TRY(mxf_set_uint16_item(j, &g_JPEG2000SubDescriptor_Csiz_item_key, 3));
    TRY(mxf_set_item(j, &g_JPEG2000SubDescriptor_PictureComponentSizing_item_key,
                     s.rgba ? kXyz12Sizing : kCdci10Sizing, 17));
    TRY(mxf_set_item(j, &g_JPEG2000SubDescriptor_J2CLayout_item_key, s.rgba ? kXyz12Layout : kCdci10Layout, 16));
  } else {
    const uint16_t align = uint16_t(3 * s.channels);
    const mxfRational sampling = {int32_t(s.sampleRate), 1};
    TRY(mxf_set_rational_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioSamplingRate), &sampling));
    TRY(mxf_set_boolean_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, Locked), 1));
    TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, ChannelCount), s.channels));
    TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, QuantizationBits), 24));
    TRY(mxf_set_ul_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, SoundEssenceCoding), &kUncompressedSound));
    TRY(mxf_set_uint16_item(d, &MXF_ITEM_K(WaveAudioDescriptor, BlockAlign), align));
    TRY(mxf_set_uint32_item(d, &MXF_ITEM_K(WaveAudioDescriptor, AvgBps), align * s.sampleRate));
    if (s.soundfieldLabel) {
      TRY(mxf_set_ul_item(d, &g_WaveAudioDescriptor_ChannelAssignment_item_key, &kImfChannelAssignment));
      MXFMetadataSet* mca;
      mxfUUID link;
      memcpy(link.octet, s.mcaLink.octet + 16, 16);
      TRY(mxf_create_set(m_hm, &g_SoundfieldGroupLabelSubDescriptor_set_key, &mca));
      TRY(mxf_add_array_item_strongref(d, &g_FileDescriptor_SubDescriptors_item_key, mca));
      TRY(mxf_set_ul_item(mca, &g_MCALabelSubDescriptor_MCALabelDictionaryID_item_key, &kSoundfield51));
      TRY(mxf_set_uuid_item(mca, &g_MCALabelSubDescriptor_MCALinkID_item_key, &link));
      TRY(mxf_set_utf16string_item(mca, &g_MCALabelSubDescriptor_MCATagSymbol_item_key, "sg51", 0));
      TRY(mxf_set_utf16string_item(mca, &g_MCALabelSubDescriptor_MCATagName_item_key, "5.1", 0));
    }
  }

  TRY(mxf_append_new_partition(m_partitions, &m_header));
  mxf_set_partition_key(m_header, MXF_HEADER_PARTITION, MXF_CLOSED_INCOMPLETE);
  m_header->operationalPattern = pattern;
  if (s.opAtom) m_header->bodySID = kBodySID; // the essence follows in this partition
  TRY(mxf_append_partition_esscont_label(m_header, &container));
  if (s.opAtom) TRY(mxf_append_partition_esscont_label(m_header, &g_GCMultipleWrappings_label)); // (the footer's too)
  TRY(mxf_write_partition(m_file, m_partitions, m_header));
  TRY(mxf_mark_header_start(m_file, m_header));
  m_headerPos = mxf_file_tell(m_file);
  TRY(mxf_write_header_metadata(m_file, m_hm));
  TRY(mxf_fill_to_position(m_file, kBodyStart));
  TRY(mxf_mark_header_end(m_file, m_header));
  if (s.opAtom) return true;
  if (!newBody(error)) return false;
  if (!s.picture) {
    // One clip element: its 8-byte length is written at the close.
    TRY(mxf_write_k(m_file, &m_elementKey));
    m_clipLengthPos = mxf_file_tell(m_file);
    TRY(mxf_write_fixed_l(m_file, 8, 0));
    m_essenceBytes = 24;
  }
  m_wholeEnd = mxf_file_tell(m_file);
  return true;
}

// A body partition from the header's: the essence that follows starts at
// the essence bytes written so far.
bool TrackFile::newBody(std::string* error)
{
  MXFPartition* body;
  TRY(mxf_append_new_from_partition(m_partitions, m_header, &body));
  mxf_set_partition_key(body, MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
  body->bodySID = kBodySID;
  body->bodyOffset = m_essenceBytes;
  TRY(mxf_write_partition(m_file, m_partitions, body));
  return true;
}

bool TrackFile::writeIndexSegment(uint64_t start, uint64_t count, std::string* error)
{
  MXFPartition* part;
  TRY(mxf_append_new_from_partition(m_partitions, m_header, &part));
  mxf_set_partition_key(part, MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
  part->indexSID = 2;
  part->bodyOffset = m_essenceBytes;
  TRY(mxf_write_partition(m_file, m_partitions, part));
  TRY(mxf_mark_index_start(m_file, part));
  MXFIndexTableSegment* seg = nullptr;
  TRY(mxf_create_index_table_segment(&seg));
  mxf_generate_uuid(&seg->instanceUID);
  seg->indexSID = 2;
  seg->bodySID = kBodySID;
  bool ok = true;
  if (m_setup.picture) {
    seg->indexEditRate = m_setup.editRate;
    seg->indexStartPosition = int64_t(start);
    seg->indexDuration = int64_t(count);
    ok = mxf_add_delta_entry(seg, 0, 0, 0) && mxf_write_index_table_segment_header(m_file, seg, uint32_t(count));
    for (uint64_t k = 0; ok && k < count; ++k) {
      MXFIndexEntry e{};
      e.flags = 0x80; // every picture decodes alone
      e.streamOffset = m_offsets[start + k];
      ok = mxf_write_index_entry(m_file, &e);
    }
  } else {
    // Sound: a constant size a sample.
    seg->indexEditRate = {int32_t(m_setup.sampleRate), 1};
    seg->indexStartPosition = 0;
    seg->indexDuration = int64_t(samples());
    seg->editUnitByteCount = 3 * m_setup.channels;
    ok = mxf_add_delta_entry(seg, 0, 0, 0) && mxf_write_index_table_segment_header(m_file, seg, 0);
  }
  mxf_free_index_table_segment(&seg);
  TRY(ok);
  TRY(mxf_mark_index_end(m_file, part));
  return true;
}

// The footer's index (OP-Atom): pictures one entry each, in segments of
// entry arrays that fit a local length; sound one constant size.
bool TrackFile::writeFooterIndex(std::string* error)
{
  MXFPartition* footer = m_partitions->items[m_partitions->count - 1];
  TRY(mxf_mark_index_start(m_file, footer));
  const uint64_t units = editUnits();
  for (uint64_t first = 0; first == 0 || first < units; first += kEntriesPerSegment) {
    const uint64_t n = m_setup.picture ? std::min<uint64_t>(kEntriesPerSegment, units - first) : 0;
    MXFIndexTableSegment* seg = nullptr;
    TRY(mxf_create_index_table_segment(&seg));
    mxf_generate_uuid(&seg->instanceUID);
    seg->indexSID = 129;
    seg->bodySID = kBodySID;
    seg->indexEditRate = m_setup.editRate;
    seg->indexStartPosition = int64_t(first);
    seg->indexDuration = int64_t(m_setup.picture ? n : units);
    if (!m_setup.picture) seg->editUnitByteCount = 24u + m_setup.samplesPerUnit * 3u * m_setup.channels;
    bool ok = mxf_write_index_table_segment_header(m_file, seg, uint32_t(n));
    mxf_free_index_table_segment(&seg);
    TRY(ok);
    for (uint64_t k = 0; k < n; ++k) {
      MXFIndexEntry e{};
      e.flags = 0x80;
      e.streamOffset = m_offsets[first + k];
      TRY(mxf_write_index_entry(m_file, &e));
    }
    if (!m_setup.picture) break;
  }
  TRY(mxf_mark_index_end(m_file, footer));
  return true;
}

bool TrackFile::writePicture(const uint8_t* data, uint32_t size, std::string* error)
{
  if (m_failed || !m_file) return fail(error, "the track file takes no more pictures");
  const uint64_t n = m_setup.opAtom ? 0 : m_setup.indexSegmentLength;
  if (n && m_frames - m_indexed == n) {
    if (!writeIndexSegment(m_indexed, n, error) || !newBody(error)) {
      m_failed = true;
      return false;
    }
    m_indexed += n;
    m_wholeEnd = mxf_file_tell(m_file);
  }
  if (!mxf_write_essence_element(m_file, &m_elementKey, 8, data, size)) {
    m_failed = m_essenceFailed = true;
    return fail(error, "mxf_write_essence_element(picture)");
  }
  m_wholeEnd = mxf_file_tell(m_file);
  m_offsets.push_back(m_essenceBytes);
  m_essenceBytes += 24ull + size;
  ++m_frames;
  return true;
}

uint64_t TrackFile::editUnits() const
{
  return m_setup.picture ? m_frames : m_setup.opAtom ? m_units : samples();
}

bool TrackFile::writeUnit(std::string* error)
{
  if (!mxf_write_essence_element(m_file, &m_elementKey, 8, m_unit.data(), uint32_t(m_unit.size()))) {
    m_failed = m_essenceFailed = true;
    return fail(error, "mxf_write_essence_element(sound)");
  }
  m_wholeEnd = mxf_file_tell(m_file);
  m_offsets.push_back(m_essenceBytes);
  m_essenceBytes += 24ull + m_unit.size();
  ++m_units;
  m_unit.clear();
  return true;
}

bool TrackFile::writeSound(const uint8_t* data, uint32_t size, std::string* error)
{
  if (m_failed || !m_file) return fail(error, "the track file takes no more sound");
  if (m_setup.opAtom) {
    // Elements of one picture's samples each.
    const size_t unitBytes = size_t(m_setup.samplesPerUnit) * 3 * m_setup.channels;
    for (uint32_t at = 0; at < size;) {
      const uint32_t n = uint32_t(std::min<size_t>(unitBytes - m_unit.size(), size - at));
      m_unit.insert(m_unit.end(), data + at, data + at + n);
      at += n;
      if (m_unit.size() == unitBytes && !writeUnit(error)) return false;
    }
    m_soundBytes += size;
    return true;
  }
  if (mxf_file_write(m_file, data, size) != size) {
    m_failed = m_essenceFailed = true;
    return fail(error, "mxf_file_write(sound)");
  }
  m_soundBytes += size;
  m_essenceBytes += size;
  m_wholeEnd = mxf_file_tell(m_file);
  return true;
}

bool TrackFile::cutToWholeUnits(std::string* error)
{
  // Clip-wrapped sound may have lost the bytes of its write buffer with
  // the failure: it keeps the whole samples the file holds.
  const int64_t size = mxf_file_size(m_file);
  TRY(size >= 0);
  if (size < m_wholeEnd) {
    TRY(!m_setup.picture && !m_setup.opAtom);
    const uint64_t frame = 3ull * m_setup.channels;
    const uint64_t cut = (uint64_t(m_wholeEnd - size) + frame - 1) / frame * frame;
    TRY(cut <= m_soundBytes);
    m_soundBytes -= cut;
    m_essenceBytes -= cut;
    m_wholeEnd -= int64_t(cut);
  }
  TRY(mxf_file_truncate(m_file, m_wholeEnd));
  TRY(mxf_file_seek(m_file, m_wholeEnd, SEEK_SET));
  m_failed = false;
  return true;
}

bool TrackFile::close(int64_t pictures, std::string* error)
{
  if (!m_file) return fail(error, "the track file is not open");
  const bool failedBefore = m_failed;
  if (m_failed && m_essenceFailed) cutToWholeUnits(error);
  bool ok = !m_failed;
  if (ok && !m_setup.picture && !m_setup.opAtom) {
    const int64_t end = mxf_file_tell(m_file);
    ok = mxf_file_seek(m_file, m_clipLengthPos, SEEK_SET) && mxf_write_fixed_l(m_file, 8, m_soundBytes) &&
         mxf_file_seek(m_file, end, SEEK_SET);
    if (!ok) fail(error, "mxf_write_fixed_l(sound length)");
  }
  if (ok && !m_setup.picture && m_setup.opAtom) {
    // The last element filled with silence, and silent ones up to the
    // pictures' count: every edit unit has its sound.
    const size_t unitBytes = size_t(m_setup.samplesPerUnit) * 3 * m_setup.channels;
    while (ok && (!m_unit.empty() || int64_t(m_units) < pictures)) {
      m_unit.resize(unitBytes, 0);
      ok = writeUnit(error);
    }
  }
  // Every picture is indexed: the frames since the last index partition
  // get the last one.
  if (!m_setup.opAtom) ok = ok && writeIndexSegment(m_indexed, m_setup.picture ? m_frames - m_indexed : 0, error);
  const int64_t duration = int64_t(editUnits());
  const int64_t timecodeDuration = pictures;
  MXFPartition* footer = nullptr;
  ok = ok && mxf_append_new_from_partition(m_partitions, m_header, &footer);
  if (ok) {
    mxf_set_partition_key(footer, MXF_FOOTER_PARTITION, MXF_CLOSED_COMPLETE);
    footer->bodyOffset = m_setup.opAtom ? 0 : m_essenceBytes;
    if (m_setup.opAtom) footer->indexSID = 129;
    ok = mxf_write_partition(m_file, m_partitions, footer) && (!m_setup.opAtom || writeFooterIndex(error)) &&
         mxf_write_rip(m_file, m_partitions);
    if (!ok) fail(error, "mxf_write_partition(footer)");
  }
  if (ok) {
    for (MXFMetadataSet* set : m_durationSets) {
      const mxfKey& item = set == m_descriptor ? MXF_ITEM_K(FileDescriptor, ContainerDuration)
                                               : MXF_ITEM_K(StructuralComponent, Duration);
      ok = ok && mxf_set_int64_item(set, &item, duration);
    }
    for (MXFMetadataSet* set : m_timecodeSets)
      ok = ok && mxf_set_int64_item(set, &MXF_ITEM_K(StructuralComponent, Duration), timecodeDuration);
    mxf_set_partition_key(m_header, MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
    ok = ok && mxf_file_seek(m_file, m_headerPos, SEEK_SET) && mxf_write_header_metadata(m_file, m_hm) &&
         mxf_update_partitions(m_file, m_partitions);
    if (!ok) fail(error, "mxf_write_header_metadata(final)");
  }
  // The file keeps the failed write's error: what is left goes out first.
  if (ok && failedBefore && mxf_file_size(m_file) < 0) ok = fail(error, "mxf_file_size(final)");
  if (!mxf_file_close(&m_file) && ok && !failedBefore) {
    ok = false;
    fail(error, "mxf_file_close");
  }
  if (ok && failedBefore) {
    if (error && error->empty())
      *error = "a write failed; the file was completed with the " + std::to_string(editUnits()) +
               " edit units before it";
    return false;
  }
  return ok;
}

} // namespace mxfpkg
