#include "kvMXF6Utils.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "mxfop1a.h"
#include "xml_writer.h"

namespace p2 {

namespace {

const char* const kSource = "modules/mediafileplugins/kvx_mxf6/kvMXF6Utils";

#define P2_CHECK(call)                                                                                                 \
  do {                                                                                                                 \
    if (!(call)) {                                                                                                     \
      mxf_log_error("'%s' failed, in %s:%d\n", #call, kSource, __LINE__);                                              \
      return 0;                                                                                                        \
    }                                                                                                                  \
  } while (0)

const mxfUL kOpAtom = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x02, 0x00, 0x00}};
const mxfUUID kProductUID = {{0x9e, 0x2b, 0x1c, 0x61, 0x4f, 0x3a, 0x4d, 0x21, 0x8b, 0x57, 0x6e, 0x0d, 0x31, 0x7c, 0xa2, 0x44}};

bool exists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Sets the Duration of a component.
int setDuration(MXFMetadataSet* set, int64_t d)
{
  return mxf_set_int64_item(set, &MXF_ITEM_K(StructuralComponent, Duration), d);
}

// A track with its sequence and one component (a source clip, or the
// timecode component when `timecode`), all of duration 0 for now; the
// sequence and the component are kept in `durations`.
int addTrack(MXFHeaderMetadata* hm, MXFMetadataSet* package, uint32_t id, uint32_t number, const mxfRational& rate,
             const mxfUL& def, const mxfUMID* sourcePackage, uint32_t sourceTrack, const P2Clip* timecode,
             std::vector<MXFMetadataSet*>* durations)
{
  MXFMetadataSet *track, *seq, *comp;
  P2_CHECK(mxf_create_set(hm, &MXF_SET_K(Track), &track));
  P2_CHECK(mxf_add_array_item_strongref(package, &MXF_ITEM_K(GenericPackage, Tracks), track));
  P2_CHECK(mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackID), id));
  P2_CHECK(mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackNumber), number));
  P2_CHECK(mxf_set_rational_item(track, &MXF_ITEM_K(Track, EditRate), &rate));
  P2_CHECK(mxf_set_int64_item(track, &MXF_ITEM_K(Track, Origin), 0));
  P2_CHECK(mxf_create_set(hm, &MXF_SET_K(Sequence), &seq));
  P2_CHECK(mxf_set_strongref_item(track, &MXF_ITEM_K(GenericTrack, Sequence), seq));
  P2_CHECK(mxf_set_ul_item(seq, &MXF_ITEM_K(StructuralComponent, DataDefinition), &def));
  P2_CHECK(setDuration(seq, 0));
  if (timecode) {
    P2_CHECK(mxf_create_set(hm, &MXF_SET_K(TimecodeComponent), &comp));
    const uint16_t base = uint16_t(float(rate.numerator) / float(rate.denominator) + 0.5f);
    P2_CHECK(mxf_set_uint16_item(comp, &MXF_ITEM_K(TimecodeComponent, RoundedTimecodeBase), base));
    P2_CHECK(mxf_set_boolean_item(comp, &MXF_ITEM_K(TimecodeComponent, DropFrame),
                                  mxfw::dropFrameAt(timecode->dropFrame, base)));
    P2_CHECK(mxf_set_int64_item(comp, &MXF_ITEM_K(TimecodeComponent, StartTimecode), timecode->timecodeStart));
  } else {
    P2_CHECK(mxf_create_set(hm, &MXF_SET_K(SourceClip), &comp));
    P2_CHECK(mxf_set_int64_item(comp, &MXF_ITEM_K(SourceClip, StartPosition), 0));
    P2_CHECK(mxf_set_umid_item(comp, &MXF_ITEM_K(SourceClip, SourcePackageID), sourcePackage));
    P2_CHECK(mxf_set_uint32_item(comp, &MXF_ITEM_K(SourceClip, SourceTrackID), sourceTrack));
  }
  P2_CHECK(mxf_set_ul_item(comp, &MXF_ITEM_K(StructuralComponent, DataDefinition), &def));
  P2_CHECK(setDuration(comp, 0));
  P2_CHECK(mxf_add_array_item_strongref(seq, &MXF_ITEM_K(Sequence, StructuralComponents), comp));
  durations->push_back(seq);
  durations->push_back(comp);
  return 1;
}

int makeHeaderMetadata(P2AtomOutput& o, const P2Clip& clip)
{
  P2_CHECK(mxf_load_data_model(&o.dataModel));
  P2_CHECK(mxf_finalise_data_model(o.dataModel));
  P2_CHECK(mxf_create_header_metadata(&o.headerMetadata, o.dataModel));
  MXFHeaderMetadata* hm = o.headerMetadata;
  MXFMetadataSet *preface, *storage, *mp, *sp;
  P2_CHECK(mxf_create_set(hm, &MXF_SET_K(Preface), &preface));
  P2_CHECK(mxf_set_timestamp_item(preface, &MXF_ITEM_K(Preface, LastModifiedDate), &clip.now));
  P2_CHECK(mxf_set_uint16_item(preface, &MXF_ITEM_K(Preface, Version), 0x0102));
  P2_CHECK(mxf_set_ul_item(preface, &MXF_ITEM_K(Preface, OperationalPattern), &kOpAtom));
  P2_CHECK(mxf_set_empty_array_item(preface, &MXF_ITEM_K(Preface, EssenceContainers), 16));
  P2_CHECK(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &o.essenceContainerLabel));
  P2_CHECK(mxf_set_empty_array_item(preface, &MXF_ITEM_K(Preface, DMSchemes), 16));
  P2_CHECK(mxfw::addIdentificationAndStorage(hm, preface, "Lumrix P2 writer", &kProductUID, clip.now,
                                             o.sourcePackageUID, kIndexSID, kBodySID, &storage));

  // The material package: the clip, a track each of its files.
  P2_CHECK(mxf_create_set(hm, &MXF_SET_K(MaterialPackage), &mp));
  P2_CHECK(mxf_set_umid_item(mp, &MXF_ITEM_K(GenericPackage, PackageUID), &clip.clipID));
  P2_CHECK(mxf_set_timestamp_item(mp, &MXF_ITEM_K(GenericPackage, PackageCreationDate), &clip.now));
  P2_CHECK(mxf_set_timestamp_item(mp, &MXF_ITEM_K(GenericPackage, PackageModifiedDate), &clip.now));
  P2_CHECK(mxf_add_array_item_strongref(storage, &MXF_ITEM_K(ContentStorage, Packages), mp));
  const P2AtomOutput& picture = clip.outputs[0];
  P2_CHECK(addTrack(hm, mp, 0, 1, picture.editRate, g_TimecodeDataDef_label, nullptr, 0, &clip, &o.materialDurations));
  for (int i = 0; i < clip.count; ++i) {
    const P2AtomOutput& t = clip.outputs[i];
    P2_CHECK(addTrack(hm, mp, t.materialTrackID, t.materialTrackNumber, t.editRate, t.dataDef, &t.sourcePackageUID,
                      t.sourceTrackID, nullptr, &o.materialDurations));
  }

  // The file package: this file's one track and its descriptor.
  P2_CHECK(mxf_create_set(hm, &MXF_SET_K(SourcePackage), &sp));
  P2_CHECK(mxf_set_umid_item(sp, &MXF_ITEM_K(GenericPackage, PackageUID), &o.sourcePackageUID));
  P2_CHECK(mxf_set_timestamp_item(sp, &MXF_ITEM_K(GenericPackage, PackageCreationDate), &clip.now));
  P2_CHECK(mxf_set_timestamp_item(sp, &MXF_ITEM_K(GenericPackage, PackageModifiedDate), &clip.now));
  P2_CHECK(mxf_add_array_item_strongref(storage, &MXF_ITEM_K(ContentStorage, Packages), sp));
  P2_CHECK(mxf_set_weakref_item(preface, &MXF_ITEM_K(Preface, PrimaryPackage), sp));
  P2_CHECK(addTrack(hm, sp, o.sourceTrackID, o.sourceTrackNumber, o.editRate, o.dataDef, &g_Null_UMID, 0, nullptr,
                    &o.fileDurations));

  MXFMetadataSet* d;
  if (o.isPicture) {
    // The AVC-Intra descriptor carries the MPEG video descriptor's key;
    // DV frames have the plain CDCI one.
    P2_CHECK(mxf_create_set(hm, o.avcClass ? &MXF_SET_K(MPEGVideoDescriptor) : &MXF_SET_K(CDCIEssenceDescriptor), &d));
    P2_CHECK(mxf_set_rational_item(d, &MXF_ITEM_K(FileDescriptor, SampleRate), &o.frameRate));
    P2_CHECK(mxf_set_length_item(d, &MXF_ITEM_K(FileDescriptor, ContainerDuration), 0));
    P2_CHECK(mxf_set_ul_item(d, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &o.essenceContainerLabel));
    P2_CHECK(mxf_set_uint8_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FrameLayout), uint8_t(o.frameLayout)));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredHeight), o.storedHeight));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredWidth), o.storedWidth));
    uint8_t* lines;
    P2_CHECK(mxf_alloc_array_item_elements(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, VideoLineMap), 4, 2, &lines));
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < 4; ++b) lines[4 * k + b] = uint8_t(uint32_t(o.videoLineMap[k]) >> (24 - 8 * b));
    P2_CHECK(mxf_set_rational_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, AspectRatio), &o.aspectRatio));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), o.avcClass ? 10 : 8));
    P2_CHECK(mxf_set_ul_item(d, &MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding),
                             &o.pictureEssenceCoding));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), o.sourceTrackID));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(CDCIEssenceDescriptor, HorizontalSubsampling), o.horizSubsampling));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling), o.verticalSubsampling));
  } else {
    P2_CHECK(mxf_create_set(hm, &MXF_SET_K(AES3AudioDescriptor), &d));
    P2_CHECK(mxf_set_rational_item(d, &MXF_ITEM_K(FileDescriptor, SampleRate), &o.samplingRate));
    P2_CHECK(mxf_set_length_item(d, &MXF_ITEM_K(FileDescriptor, ContainerDuration), 0));
    P2_CHECK(mxf_set_ul_item(d, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &o.essenceContainerLabel));
    P2_CHECK(mxf_set_rational_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioSamplingRate), &o.samplingRate));
    P2_CHECK(mxf_set_boolean_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, Locked), 1));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, ChannelCount), 1));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(GenericSoundEssenceDescriptor, QuantizationBits), o.bitsPerSample));
    P2_CHECK(mxf_set_uint16_item(d, &MXF_ITEM_K(WaveAudioDescriptor, BlockAlign), o.blockAlign));
    P2_CHECK(mxf_set_uint32_item(d, &MXF_ITEM_K(WaveAudioDescriptor, AvgBps), o.avgBps));
  }
  P2_CHECK(mxf_set_strongref_item(sp, &MXF_ITEM_K(SourcePackage, Descriptor), d));
  o.descriptor = d;
  return 1;
}

// The index segments as they stand: the picture's edit unit 0 and the
// rest, the sound's samples from 0. A picture of one frame has no rest: a
// segment of no duration would stand for the whole essence to readers, so
// it is left out (in the header its place becomes fill).
int writeIndex(P2AtomOutput& o, bool inHeader)
{
  if (o.indexFirstSegment) {
    P2_CHECK(mxf_write_index_table_segment_header(o.mxfFile, o.indexFirstSegment, 0));
    if (o.duration == 1) {
      if (!inHeader) return 1;
      const int64_t at = mxf_file_tell(o.mxfFile);
      P2_CHECK(mxf_fill_to_position(o.mxfFile, uint64_t(at) + mxf_index_table_segment_size(o.mxfFile, o.indexSegment, 0)));
      return 1;
    }
  }
  P2_CHECK(mxf_write_index_table_segment_header(o.mxfFile, o.indexSegment, 0));
  return 1;
}

void setIndexDurations(P2AtomOutput& o)
{
  if (o.indexFirstSegment) {
    o.indexFirstSegment->indexDuration = o.duration > 0 ? 1 : 0;
    o.indexSegment->indexDuration = o.duration > 1 ? o.duration - 1 : 0;
  } else {
    o.indexSegment->indexDuration = o.duration;
  }
}

} // namespace

mxfUMID newUmid()
{
  mxfUMID u{};
  static const uint8_t kLabel[12] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0f, 0x20};
  memcpy(u.octet, kLabel, 12);
  u.octet[12] = 0x13;
  mxfUUID id;
  mxf_generate_uuid(&id);
  memcpy(u.octet + 16, id.octet, 16);
  return u;
}

bool guidBytes(const char* text, uint8_t out[16])
{
  if (!text) return false;
  int n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '{' || *p == '}' || *p == '-') continue;
    if (!isxdigit(static_cast<unsigned char>(*p)) || n >= 32) return false;
    const int v = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10);
    if (n % 2 == 0) out[n / 2] = uint8_t(v << 4);
    else out[n / 2] |= uint8_t(v);
    ++n;
  }
  return n == 32;
}

bool openOutput(P2AtomOutput& o, const std::string& path, std::string* why)
{
  o.filePath = path;
  if (!mxf_disk_file_open_new(path.c_str(), &o.mxfFile)) {
    if (why) *why = strerror(errno);
    o.mxfFile = nullptr;
    return false;
  }
  o.writeFailed = false;
  return true;
}

int createOutput(P2AtomOutput& o, const P2Clip& clip)
{
  MXFFile* f = o.mxfFile;
  P2_CHECK(f);
  mxf_file_set_min_llen(f, 4);
  o.materialDurations.clear();
  o.fileDurations.clear();
  P2_CHECK(makeHeaderMetadata(o, clip));
  P2_CHECK(mxf_create_file_partitions(&o.partitions));

  MXFPartition* header;
  P2_CHECK(mxf_append_new_partition(o.partitions, &header));
  mxf_set_partition_key(header, MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
  header->majorVersion = 1;
  header->minorVersion = 2;
  header->kagSize = 1;
  header->indexSID = kIndexSID;
  header->bodySID = 0;
  header->operationalPattern = kOpAtom;
  P2_CHECK(mxf_append_partition_esscont_label(header, &o.essenceContainerLabel));
  o.headerPartition = header;
  P2_CHECK(mxf_write_partition(f, o.partitions, header));
  P2_CHECK(mxf_mark_header_start(f, header));
  o.headerMetadataPos = mxf_file_tell(f);
  P2_CHECK(mxf_write_header_metadata(f, o.headerMetadata));
  P2_CHECK(mxf_mark_header_end(f, header));

  P2_CHECK(mxf_mark_index_start(f, header));
  P2_CHECK(mxf_create_index_table_segment(&o.indexSegment));
  o.indexSegment->indexEditRate = o.editRate;
  o.indexSegment->indexSID = kIndexSID;
  o.indexSegment->bodySID = kBodySID;
  if (o.isPicture) {
    P2_CHECK(mxf_create_index_table_segment(&o.indexFirstSegment));
    *o.indexFirstSegment = *o.indexSegment;
    mxf_generate_uuid(&o.indexFirstSegment->instanceUID);
    o.indexFirstSegment->indexStartPosition = 0;
    o.indexFirstSegment->editUnitByteCount = o.frameSizeFirst;
    o.indexSegment->indexStartPosition = 1;
    o.indexSegment->editUnitByteCount = o.frameSize;
  } else {
    o.indexSegment->indexStartPosition = 0;
    o.indexSegment->editUnitByteCount = o.bitsPerSample / 8;
  }
  setIndexDurations(o);
  o.headerIndexPos = mxf_file_tell(f);
  P2_CHECK(writeIndex(o, true));
  P2_CHECK(mxf_fill_to_position(f, kBodyPartitionAt));
  P2_CHECK(mxf_mark_index_end(f, header));

  MXFPartition* body;
  P2_CHECK(mxf_append_new_from_partition(o.partitions, header, &body));
  mxf_set_partition_key(body, MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
  body->bodySID = kBodySID;
  body->indexSID = 0;
  P2_CHECK(mxf_write_partition(f, o.partitions, body));
  P2_CHECK(mxf_file_tell(f) == kEssenceStart - 24);
  o.essenceKeyPos = mxf_file_tell(f);
  P2_CHECK(mxf_write_k(f, &o.essElementKey));
  P2_CHECK(mxf_write_fixed_l(f, 8, 0));
  return 1;
}

int writeEssence(P2AtomOutput& o, const uint8_t* data, uint32_t n)
{
  if (!n) return 1;
  if (!o.mxfFile || o.writeFailed) return 0;
  if (mxf_file_write(o.mxfFile, data, n) != n) {
    o.writeFailed = true;
    mxf_log_error("'%s' failed, in %s:%d\n", "mxf_file_write(output->mxfFile, data, n)", kSource, __LINE__);
    return 0;
  }
  return 1;
}

void settleFailedOutput(P2AtomOutput& o)
{
  if (!o.writeFailed || !o.mxfFile || o.isPicture || !o.blockAlign) return;
  const int64_t size = mxf_file_size(o.mxfFile);
  if (size < 0) return;
  const uint64_t held = size > kEssenceStart ? uint64_t(size - kEssenceStart) : 0;
  if (held >= o.essenceBytes) return;
  o.essenceBytes = held / o.blockAlign * o.blockAlign;
  o.duration = int64_t(o.essenceBytes / o.blockAlign);
}

int completeOutput(P2AtomOutput& o, const P2Clip& clip)
{
  MXFFile* f = o.mxfFile;
  P2_CHECK(f && o.headerMetadata && o.partitions);
  // First what goes in place (no new bytes: it is written on a full disk
  // too): the essence length and the header with the durations and its
  // index. The file then reads to its last whole edit unit.
  const uint64_t end = uint64_t(kEssenceStart) + o.essenceBytes;
  P2_CHECK(mxf_file_seek(f, o.essenceKeyPos + 16, SEEK_SET));
  P2_CHECK(mxf_write_fixed_l(f, 8, o.essenceBytes));
  // Every track in its own edit units: the timecode and the picture in
  // frames, each channel in samples.
  const int64_t frames = clip.outputs[0].duration;
  size_t k = 0;
  P2_CHECK(o.materialDurations.size() == size_t(2 * (clip.count + 1)));
  P2_CHECK(setDuration(o.materialDurations[k++], frames));
  P2_CHECK(setDuration(o.materialDurations[k++], frames));
  for (int i = 0; i < clip.count; ++i) {
    P2_CHECK(setDuration(o.materialDurations[k++], clip.outputs[i].duration));
    P2_CHECK(setDuration(o.materialDurations[k++], clip.outputs[i].duration));
  }
  for (MXFMetadataSet* s : o.fileDurations) P2_CHECK(setDuration(s, o.duration));
  P2_CHECK(mxf_set_length_item(o.descriptor, &MXF_ITEM_K(FileDescriptor, ContainerDuration), o.duration));
  P2_CHECK(mxf_file_seek(f, o.headerMetadataPos, SEEK_SET));
  P2_CHECK(mxf_write_header_metadata(f, o.headerMetadata));
  setIndexDurations(o);
  P2_CHECK(mxf_file_seek(f, o.headerIndexPos, SEEK_SET));
  P2_CHECK(writeIndex(o, true));
  // The header and body packs with their byte counts.
  for (size_t i = 0; i < o.partitions->count; ++i) {
    P2_CHECK(mxf_file_seek(f, int64_t(o.partitions->items[i]->thisPartition), SEEK_SET));
    P2_CHECK(mxf_write_partition_pack(f, o.partitions->items[i]));
  }

  // Then the footer with the index again and the random index pack, over
  // any bytes of a unit that was not written whole; a footer that cannot be
  // written whole is taken away again.
  P2_CHECK(mxf_file_seek(f, int64_t(end), SEEK_SET));
  MXFPartition* footer = nullptr;
  int ok = mxf_append_new_from_partition(o.partitions, o.headerPartition, &footer);
  if (ok) {
    mxf_set_partition_key(footer, MXF_FOOTER_PARTITION, MXF_CLOSED_COMPLETE);
    footer->indexSID = kIndexSID;
    footer->bodySID = 0;
    if (o.indexFirstSegment) mxf_generate_uuid(&o.indexFirstSegment->instanceUID);
    mxf_generate_uuid(&o.indexSegment->instanceUID);
    ok = mxf_write_partition(f, o.partitions, footer) && mxf_mark_index_start(f, footer) && writeIndex(o, false) &&
         mxf_mark_index_end(f, footer) && mxf_write_rip(f, o.partitions);
  }
  const int64_t fileEnd = mxf_file_tell(f);
  if (!ok) {
    mxf_log_error("'%s' failed, in %s:%d\n", "write footer(output->mxfFile)", kSource, __LINE__);
    mxf_file_truncate(f, int64_t(end));
    return 0;
  }
  P2_CHECK(mxf_update_partitions(f, o.partitions));
  P2_CHECK(mxf_file_seek(f, fileEnd, SEEK_SET));
  if (mxf_file_size(f) > fileEnd) P2_CHECK(mxf_file_truncate(f, fileEnd));
  return 1;
}

void releaseOutput(P2AtomOutput& o)
{
  if (o.mxfFile && !mxf_file_close(&o.mxfFile))
    mxf_log_error("'%s' failed, in %s:%d\n", "mxf_file_close(&output->mxfFile)", kSource, __LINE__);
  o.mxfFile = nullptr;
  mxf_free_index_table_segment(&o.indexSegment);
  mxf_free_index_table_segment(&o.indexFirstSegment);
  mxf_free_header_metadata(&o.headerMetadata);
  mxf_free_data_model(&o.dataModel);
  mxf_free_file_partitions(&o.partitions);
  o.headerPartition = nullptr;
  o.descriptor = nullptr;
  o.materialDurations.clear();
  o.fileDurations.clear();
}

void clipSuffix(const mxfUMID& umid, char out[2])
{
  uint32_t v = 0;
  for (int i = 0; i < 32; i += 2) v ^= uint32_t(umid.octet[i]) | uint32_t(umid.octet[i + 1]) << 8;
  v %= 1291;
  const auto digit = [](uint32_t d) { return char(d < 10 ? '0' + d : 'A' + (d - 10)); };
  out[0] = digit(v / 36);
  out[1] = digit(v % 36);
}

bool createClipName(const std::string& cardRoot, const mxfUMID& clipID, std::string* name, std::string* why)
{
  const std::string counter = cardRoot + "/LASTCLIP.TXT";
  const int fd = open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return *why = counter + ": " + strerror(errno), false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); } // also drops the lock
  } closer{fd};
  if (flock(fd, LOCK_EX) != 0) return *why = counter + ": cannot be locked: " + strerror(errno), false;
  // The first word and what follows it: six characters, then a line end,
  // a blank or the end of the file.
  char buf[8];
  ssize_t got = pread(fd, buf, sizeof buf, 0);
  if (got < 0) return *why = counter + ": " + strerror(errno), false;
  if (got == 0) {
    static const char kNew[] = "000000\n1.0\n2\n";
    if (pwrite(fd, kNew, sizeof kNew - 1, 0) != ssize_t(sizeof kNew - 1))
      return *why = counter + ": cannot be written: " + strerror(errno), false;
    memcpy(buf, kNew, 7);
    got = 7;
  }
  int len = 0;
  while (len < got && !isspace(static_cast<unsigned char>(buf[len]))) ++len;
  if (len != 6) return *why = counter + ": its first word is not a six-character clip name", false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (!isdigit(static_cast<unsigned char>(buf[i])))
      return *why = counter + ": its first word does not start with a clip number", false;
    n = n * 10 + uint32_t(buf[i] - '0');
  }
  char suffix[2];
  clipSuffix(clipID, suffix);
  for (uint32_t step = 1; step <= 10000; ++step) {
    const uint32_t k = (n + step) % 10000;
    char candidate[8];
    snprintf(candidate, sizeof candidate, "%04u%c%c", k, suffix[0], suffix[1]);
    if (exists(cardRoot + "/CONTENTS/CLIP/" + candidate + ".XML") ||
        exists(cardRoot + "/CONTENTS/VIDEO/" + candidate + ".MXF"))
      continue;
    if (pwrite(fd, candidate, 6, 0) != 6) return *why = counter + ": cannot be written: " + strerror(errno), false;
    *name = candidate;
    return true;
  }
  return *why = "every clip number of the card is taken", false;
}

int writeIcon(const std::string& path)
{
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  std::vector<uint8_t> bmp(14454, 0);
  const auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bmp[at + i] = uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put(2, 14454, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, 80, 4);
  put(22, 60, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(38, 2834, 4);
  put(42, 2834, 4);
  const bool whole = write(fd, bmp.data(), bmp.size()) == ssize_t(bmp.size());
  return close(fd) == 0 && whole ? 0 : -2;
}

std::string timecodeText(int64_t frames, const mxfRational& rate, bool drop)
{
  if (frames < 0) frames = 0;
  const uint32_t base = rate.denominator ? uint32_t((int64_t(rate.numerator) + rate.denominator / 2) / rate.denominator) : 25;
  const bool dropping = drop && rate.denominator == 1001 && (base == 30 || base == 60);
  if (dropping) {
    // Two (four at 59.94) numbers dropped each minute but every tenth.
    const int64_t d = base / 15, perTen = base * 600 - 9 * d, perMinute = base * 60 - d;
    const int64_t tens = frames / perTen, rest = frames % perTen;
    frames += 9 * d * tens + (rest > d ? d * ((rest - d) / perMinute) : 0);
  }
  const int64_t perHour = int64_t(base) * 3600;
  char t[32];
  snprintf(t, sizeof t, "%02u:%02u:%02u:%02u", unsigned(frames / perHour % 24), unsigned(frames % perHour / (base * 60)),
           unsigned(frames % (base * 60) / base), unsigned(frames % base));
  return t;
}

namespace {

std::string umidText(const mxfUMID& u)
{
  std::string s;
  char b[3];
  for (uint8_t o : u.octet) {
    snprintf(b, sizeof b, "%02x", o);
    s += b;
  }
  return s;
}

std::string dateText(const mxfTimestamp& t, int minute)
{
  char b[40];
  snprintf(b, sizeof b, "%04d-%02u-%02uT%02u:%02u:%02u+00:00", t.year, t.month, t.day, t.hour,
           minute < 0 ? unsigned(t.min) : unsigned(minute), t.sec);
  return b;
}

int leaf(mxfw::XmlWriter* w, const char* name, const std::string& text)
{
  P2_CHECK(mxfw::xml_writer_element_start(w, name));
  P2_CHECK(mxfw::xml_writer_character_data(w, text.c_str()));
  P2_CHECK(mxfw::xml_writer_element_end(w, name));
  return 1;
}

int clipLink(mxfw::XmlWriter* w, const char* name, const P2SegmentData& s, const std::string& card)
{
  P2_CHECK(mxfw::xml_writer_element_start(w, name));
  P2_CHECK(leaf(w, "ClipName", s.filename));
  P2_CHECK(leaf(w, "GlobalClipID", umidText(s.ClipID)));
  P2_CHECK(leaf(w, "P2SerialNo.", card));
  P2_CHECK(mxfw::xml_writer_element_end(w, name));
  return 1;
}

int writeDocument(mxfw::XmlWriter* w, const P2Document& doc, size_t i)
{
  const P2SegmentData& s = doc.segments[i];
  const P2SegmentData& last = doc.segments.back();
  const bool spanned = doc.segments.size() > 1;
  const P2AtomOutput& pic = *doc.picture;
  P2_CHECK(mxfw::xml_writer_element_start(w, "P2Main"));
  P2_CHECK(mxfw::xml_writer_attribute(w, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"));
  P2_CHECK(mxfw::xml_writer_attribute(w, "xmlns", "urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "ClipContent"));
  P2_CHECK(leaf(w, "ClipName", s.filename));
  P2_CHECK(leaf(w, "GlobalClipID", umidText(s.ClipID)));
  P2_CHECK(leaf(w, "Duration", std::to_string(s.duration)));
  P2_CHECK(leaf(w, "EditUnit", std::to_string(doc.editUnit.denominator) + "/" + std::to_string(doc.editUnit.numerator)));
  if (spanned) {
    P2_CHECK(mxfw::xml_writer_element_start(w, "Relation"));
    P2_CHECK(leaf(w, "OffsetInShot", std::to_string(s.offsetInShot)));
    P2_CHECK(leaf(w, "GlobalShotID", umidText(doc.shotID)));
    P2_CHECK(mxfw::xml_writer_element_start(w, "Connection"));
    P2_CHECK(clipLink(w, "Top", doc.segments[0], doc.cardname));
    if (i > 0) P2_CHECK(clipLink(w, "Previous", doc.segments[i - 1], doc.cardname));
    if (i + 1 < doc.segments.size()) P2_CHECK(clipLink(w, "Next", doc.segments[i + 1], doc.cardname));
    P2_CHECK(mxfw::xml_writer_element_end(w, "Connection"));
    P2_CHECK(mxfw::xml_writer_element_end(w, "Relation"));
  }
  P2_CHECK(mxfw::xml_writer_element_start(w, "EssenceList"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "Video"));
  P2_CHECK(mxfw::xml_writer_attribute(w, "ValidAudioFlag", "false"));
  P2_CHECK(leaf(w, "VideoFormat", "MXF"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "Codec"));
  if (pic.avcClass) P2_CHECK(mxfw::xml_writer_attribute(w, "Class", std::to_string(pic.avcClass).c_str()));
  P2_CHECK(mxfw::xml_writer_character_data(w, pic.codecString.c_str()));
  P2_CHECK(mxfw::xml_writer_element_end(w, "Codec"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "FrameRate"));
  // Rates of whole frames (25, 50) have no drop-frame counting to name.
  if (doc.editUnit.denominator != 1)
    P2_CHECK(mxfw::xml_writer_attribute(w, "DropFrameFlag", doc.dropFrame ? "true" : "false"));
  P2_CHECK(mxfw::xml_writer_character_data(w, pic.frameRateString.c_str()));
  P2_CHECK(mxfw::xml_writer_element_end(w, "FrameRate"));
  P2_CHECK(leaf(w, "StartTimecode", timecodeText(s.timecodeStart, doc.editUnit, doc.dropFrame)));
  P2_CHECK(leaf(w, "StartBinaryGroup", "00000000"));
  P2_CHECK(leaf(w, "AspectRatio",
               std::to_string(pic.aspectRatio.numerator) + ":" + std::to_string(pic.aspectRatio.denominator)));
  P2_CHECK(mxfw::xml_writer_element_start(w, "VideoIndex"));
  P2_CHECK(leaf(w, "StartByteOffset", std::to_string(kEssenceStart)));
  P2_CHECK(leaf(w, "DataSize", std::to_string(s.videoDataSize)));
  P2_CHECK(mxfw::xml_writer_element_end(w, "VideoIndex"));
  P2_CHECK(mxfw::xml_writer_element_end(w, "Video"));
  for (size_t a = 0; a < doc.sounds.size(); ++a) {
    const P2AtomOutput& o = *doc.sounds[a];
    if (!(o.samplingRate.numerator == 48000 && o.samplingRate.denominator == 1)) {
      mxf_log_error("'%s' failed, in %s:%d\n", "output->samplingRate.numerator == 48000 && output->samplingRate.denominator == 1",
                    kSource, __LINE__);
      return 0;
    }
    P2_CHECK(mxfw::xml_writer_element_start(w, "Audio"));
    P2_CHECK(leaf(w, "AudioFormat", "MXF"));
    P2_CHECK(leaf(w, "SamplingRate", "48000"));
    P2_CHECK(leaf(w, "BitsPerSample", std::to_string(o.bitsPerSample)));
    P2_CHECK(mxfw::xml_writer_element_start(w, "AudioIndex"));
    P2_CHECK(leaf(w, "StartByteOffset", std::to_string(kEssenceStart)));
    P2_CHECK(leaf(w, "DataSize", std::to_string(a < s.audioDataSize.size() ? s.audioDataSize[a] : 0)));
    P2_CHECK(mxfw::xml_writer_element_end(w, "AudioIndex"));
    P2_CHECK(mxfw::xml_writer_element_end(w, "Audio"));
  }
  P2_CHECK(mxfw::xml_writer_element_end(w, "EssenceList"));
  P2_CHECK(mxfw::xml_writer_element_end(w, "ClipContent"));

  const std::string t = dateText(last.now, -1);
  P2_CHECK(mxfw::xml_writer_element_start(w, "ClipMetadata"));
  P2_CHECK(leaf(w, "UserClipName", doc.userClipName));
  P2_CHECK(leaf(w, "DataSource", "SHOOTING"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "Access"));
  P2_CHECK(leaf(w, "CreationDate", t));
  if (!doc.editor.empty()) P2_CHECK(leaf(w, "LastUpdatePerson", doc.editor));
  P2_CHECK(leaf(w, "LastUpdateDate", t));
  P2_CHECK(mxfw::xml_writer_element_end(w, "Access"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "Device"));
  P2_CHECK(leaf(w, "Manufacturer", "lumrix.org"));
  P2_CHECK(leaf(w, "SerialNo.", "1111111111"));
  P2_CHECK(leaf(w, "ModelName", "CorvaneQel"));
  P2_CHECK(mxfw::xml_writer_element_end(w, "Device"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "Shoot"));
  P2_CHECK(leaf(w, "Shooter", doc.composer.empty() ? "Not set" : doc.composer));
  P2_CHECK(leaf(w, "StartDate", dateText(last.now, 0)));
  P2_CHECK(leaf(w, "EndDate", dateText(last.now, 59)));
  P2_CHECK(mxfw::xml_writer_element_end(w, "Shoot"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "Scenario"));
  P2_CHECK(leaf(w, "ProgramName", doc.episode.empty() ? "CorvaneQel" : doc.episode));
  P2_CHECK(leaf(w, "SceneNo.", !doc.scene.empty() ? doc.scene : !doc.shot.empty() ? doc.shot : "1"));
  P2_CHECK(leaf(w, "TakeNo.", doc.take.empty() ? "1" : doc.take));
  P2_CHECK(mxfw::xml_writer_element_end(w, "Scenario"));
  P2_CHECK(mxfw::xml_writer_element_start(w, "Thumbnail"));
  P2_CHECK(leaf(w, "FrameOffset", "0"));
  P2_CHECK(leaf(w, "ThumbnailFormat", "BMP"));
  P2_CHECK(leaf(w, "Width", "80"));
  P2_CHECK(leaf(w, "Height", "60"));
  P2_CHECK(mxfw::xml_writer_element_end(w, "Thumbnail"));
  P2_CHECK(mxfw::xml_writer_element_end(w, "ClipMetadata"));
  P2_CHECK(mxfw::xml_writer_element_end(w, "P2Main"));
  return 1;
}

} // namespace

int writeClipXml(const std::string& path, const P2Document& doc, size_t i)
{
  if (!doc.picture || i >= doc.segments.size()) return 0;
  mxfw::XmlWriter* w = nullptr;
  if (!mxfw::xml_writer_open(path.c_str(), &w)) {
    mxf_log_error("'%s' failed, in %s:%d\n", "xml_writer_open(path, &writer)", kSource, __LINE__);
    return 0;
  }
  const int ok = writeDocument(w, doc, i);
  const bool closed = mxfw::xml_writer_close(&w);
  // A document cut short is no clip file: none is left.
  if (!ok || !closed) unlink(path.c_str());
  return ok && closed;
}

} // namespace p2
