// The OP-Atom file cycle: header partition and metadata filled to a fixed
// size (so the rewrite at the end fits), a body partition whose essence
// starts at 0x60000, then at the end the essence length, the footer with
// the index segment, the random index pack and the rewritten header.
#include "opatom_track.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "avid_descriptors.h"
#include "avid_identification.h"
#include "kvlog.h"
#include "kvos.h"
#include "mxfop1a.h"

namespace {

constexpr uint64_t kHeaderFill = 0x40020;    // header metadata area ends here
constexpr uint64_t kBodyFill = 0x5FFE7;      // essence key here, essence at 0x60000
constexpr uint64_t kIndexFromFooter = 0x1FFC7;
constexpr uint32_t kBodyKag = 0x20000;

const mxfUL kPictureDataDef = {{0x80, 0x7d, 0x00, 0x60, 0x08, 0x14, 0x3e, 0x6f, 0x6f, 0x3c, 0x8c, 0xe1, 0x6c, 0xef, 0x11, 0xd2}};
const mxfUL kSoundDataDef = {{0x80, 0x7d, 0x00, 0x60, 0x08, 0x14, 0x3e, 0x6f, 0x78, 0xe1, 0xeb, 0xe1, 0x6c, 0xef, 0x11, 0xd2}};
const mxfUL kDataDataDef = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00}};
const mxfUL kTimecodeDataDef = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00}};

void warn(const std::string& text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_MXF5): %s\n", text.c_str()); }

// The items every picture class sets (10-bit levels below white; a class
// of other levels sets them again, in the same slots).
void setPictureItems(mxfpp::MetadataSet* d, const mxfUL& coding, uint32_t w, uint32_t h, uint32_t line1, uint32_t line2,
                     uint8_t layout, const mxfRational& aspect)
{
  d->setULItem(MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding), coding);
  d->setUInt8Item(MXF_ITEM_K(GenericPictureEssenceDescriptor, FrameLayout), layout);
  for (const mxfKey* k : {&MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredWidth),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, SampledWidth),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayWidth)})
    d->setUInt32Item(*k, w);
  for (const mxfKey* k : {&MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredHeight),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, SampledHeight),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayHeight)})
    d->setUInt32Item(*k, h);
  for (const mxfKey* k : {&MXF_ITEM_K(GenericPictureEssenceDescriptor, SampledXOffset),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, SampledYOffset),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayXOffset),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayYOffset)})
    d->setInt32Item(*k, 0);
  d->setRationalItem(MXF_ITEM_K(GenericPictureEssenceDescriptor, AspectRatio), aspect);
  uint8_t* lines = nullptr;
  mxf_alloc_array_item_elements(d->getCMetadataSet(), &MXF_ITEM_K(GenericPictureEssenceDescriptor, VideoLineMap), 4, 2,
                                &lines);
  const uint32_t map[2] = {line1, line2};
  for (int i = 0; i < 2 && lines; ++i)
    for (int b = 0; b < 4; ++b) lines[4 * i + b] = uint8_t(map[i] >> (24 - 8 * b));
  d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 10);
  d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, HorizontalSubsampling), 2);
  d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling), 1);
  d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 64);
  d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 940);
}

// The picture descriptor as Avid's, its offsets and sizes 0 until the file
// is completed.
AvidCDCIEssenceDescriptor* avidPicture(mxfpp::MetadataSet* d)
{
  auto* avid = dynamic_cast<AvidCDCIEssenceDescriptor*>(d);
  if (!avid) throw mxfpp::MXFException("the picture descriptor is not Avid's");
  avid->setDataOffset(0);
  avid->setOffsetToFrameIndexes(0);
  avid->setOffsetToFrameIndexes64(0);
  avid->setFrameSampleSize(0);
  avid->setImageSize(0);
  return avid;
}

}  // namespace

std::string fileUrl(const std::string& path)
{
  std::string full = path;
  const bool drive = path.size() > 1 && path[1] == ':';
  if (!drive && (path.empty() || path[0] != '/')) {
    // A relative name is taken from where the clip is written.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + path;
  }
  std::string url = "file://";
  if (full.empty() || full[0] != '/') url += '/';
  for (char c : full) url += c == '\\' ? '/' : c;
  return url;
}

OPAtomTrack::~OPAtomTrack()
{
  // The file goes before the header metadata whose sets it may still name.
  m_file.reset();
  m_header.reset();
  m_dataModel.reset();
}

mxfRational OPAtomTrack::trackEditRate() const { return isSound() ? mxfRational{48000, 1} : m_params.editRate; }

namespace {
const mxfUL& dataDefOf(const OPAtomClipTrack& t) { return t.data ? kDataDataDef : t.picture ? kPictureDataDef : kSoundDataDef; }
}  // namespace

void OPAtomTrack::setClipDurations(int64_t pictureFrames, int64_t samples)
{
  m_clipFrames = pictureFrames;
  m_clipSamples = samples;
}

void OPAtomTrack::expectDurations(int64_t pictureFrames, int64_t samples)
{
  for (::MXFMetadataSet* s : m_durationSets)
    mxf_set_int64_item(s, &MXF_ITEM_K(StructuralComponent, Duration), isSound() ? samples : pictureFrames);
  for (const auto& s : m_materialDurationSets)
    mxf_set_int64_item(s.first, &MXF_ITEM_K(StructuralComponent, Duration), s.second ? pictureFrames : samples);
  m_descriptor->setInt64Item(MXF_ITEM_K(FileDescriptor, ContainerDuration), isSound() ? samples : pictureFrames);
}

void OPAtomTrack::createHeaderMetadata(const mxfTimestamp& now, const OPAtomClip& clipInfo, const mxfUMID& filePackage,
                                       const mxfUL& operationalPattern)
{
  m_op = operationalPattern;
  m_dataModel.reset(new mxfpp::DataModel());
  m_header.reset(new AvidHeaderMetadataEx(m_dataModel.get()));
  m_header->buildMetaDictionaryA();
  AvidHeaderMetadataEx* hm = m_header.get();

  mxfpp::MetadataSet* preface = hm->createSet(g_Preface_set_key);
  preface->setTimestampItem(MXF_ITEM_K(Preface, LastModifiedDate), now);
  preface->setULItem(MXF_ITEM_K(Preface, OperationalPattern), operationalPattern);
  preface->setUInt16Item(MXF_ITEM_K(Preface, ByteOrder), 0x4949);  // "II", as Avid files declare
  preface->setUInt32Item(MXF_ITEM_K(Preface, ObjectModelVersion), 1);
  preface->setUInt16Item(MXF_ITEM_K(Preface, Version), 0x0101);
  preface->setRawItem(MXF_ITEM_K(Preface, EssenceContainers), nullptr, 0);
  mxf_set_empty_array_item(preface->getCMetadataSet(), &MXF_ITEM_K(Preface, EssenceContainers), 16);
  preface->appendULArrayItem(MXF_ITEM_K(Preface, EssenceContainers), essenceContainerLabel());
  mxf_set_empty_array_item(preface->getCMetadataSet(), &MXF_ITEM_K(Preface, DMSchemes), 16);
  avidLinkReferencedSets(hm, preface);

  AddIdentifications(hm, preface, now, false);

  mxfpp::MetadataSet* storage = hm->createSet(g_ContentStorage_set_key);
  preface->setStrongRefItem(MXF_ITEM_K(Preface, ContentStorage), storage);
  mxfpp::MetadataSet* ecd = hm->createSet(g_EssenceContainerData_set_key);
  ecd->setUMIDItem(MXF_ITEM_K(EssenceContainerData, LinkedPackageUID), filePackage);
  ecd->setUInt32Item(MXF_ITEM_K(EssenceContainerData, IndexSID), 2);
  ecd->setUInt32Item(MXF_ITEM_K(EssenceContainerData, BodySID), 1);
  storage->appendStrongRefArrayItem(MXF_ITEM_K(ContentStorage, EssenceContainerData), ecd);

  const uint32_t id = m_params.trackIndex;
  auto newPackage = [&](const mxfKey& key, const mxfUMID& umid, const std::string& name) {
    mxfpp::MetadataSet* p = hm->createSet(key);
    p->setUMIDItem(MXF_ITEM_K(GenericPackage, PackageUID), umid);
    p->setStringItem(MXF_ITEM_K(GenericPackage, Name), name);
    p->setTimestampItem(MXF_ITEM_K(GenericPackage, PackageCreationDate), now);
    p->setTimestampItem(MXF_ITEM_K(GenericPackage, PackageModifiedDate), now);
    storage->appendStrongRefArrayItem(MXF_ITEM_K(ContentStorage, Packages), p);
    return p;
  };
  // A track of one sequence of one component (a source clip, or the
  // timecode component when `timecode` is given); its sequence and
  // component go to `durations`.
  auto newTrack = [&](mxfpp::MetadataSet* package, uint32_t trackId, uint32_t trackNumber, const mxfRational& rate,
                      const mxfUL& dataDef, int64_t duration, const mxfUMID& source, uint32_t sourceTrack,
                      std::vector<::MXFMetadataSet*>* durations, mxfpp::MetadataSet* timecode = nullptr) {
    OPAtomTrackSets made;
    mxfpp::MetadataSet* track = hm->createSet(g_Track_set_key);
    made.track = track;
    track->setStringItem(MXF_ITEM_K(GenericTrack, TrackName), "");
    track->setUInt32Item(MXF_ITEM_K(GenericTrack, TrackID), trackId);
    track->setUInt32Item(MXF_ITEM_K(GenericTrack, TrackNumber), trackNumber);
    track->setRationalItem(MXF_ITEM_K(Track, EditRate), rate);
    track->setInt64Item(MXF_ITEM_K(Track, Origin), 0);
    package->appendStrongRefArrayItem(MXF_ITEM_K(GenericPackage, Tracks), track);
    mxfpp::MetadataSet* seq = hm->createSet(g_Sequence_set_key);
    seq->setULItem(MXF_ITEM_K(StructuralComponent, DataDefinition), dataDef);
    seq->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), duration);
    track->setStrongRefItem(MXF_ITEM_K(GenericTrack, Sequence), seq);
    made.sequence = seq;
    mxfpp::MetadataSet* part = timecode;
    if (!part) {
      part = hm->createSet(g_SourceClip_set_key);
      part->setULItem(MXF_ITEM_K(StructuralComponent, DataDefinition), dataDef);
      part->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), duration);
      part->setInt64Item(MXF_ITEM_K(SourceClip, StartPosition), 0);
      part->setUMIDItem(MXF_ITEM_K(SourceClip, SourcePackageID), source);
      part->setUInt32Item(MXF_ITEM_K(SourceClip, SourceTrackID), sourceTrack);
    }
    seq->appendStrongRefArrayItem(MXF_ITEM_K(Sequence, StructuralComponents), part);
    made.component = part;
    if (durations) {
      durations->push_back(seq->getCMetadataSet());
      durations->push_back(part->getCMetadataSet());
    }
    return made;
  };
  const mxfRational sound = {48000, 1};
  // The material package: this file's track (readers take every material
  // track of a file for a stream of it: tracks of the clip's other files
  // showed up as empty streams). The tape package names them all.
  mxfpp::MetadataSet* material = newPackage(g_MaterialPackage_set_key, clipInfo.material, m_params.sourceName);
  for (const OPAtomClipTrack& t : clipInfo.tracks) {
    if (t.trackId != id) continue;
    std::vector<::MXFMetadataSet*> sets;
    // The data track's material track is Avid's 2001.
    m_materialTrack = newTrack(material, t.data ? 2001 : t.trackId, 0, t.picture || t.data ? m_params.editRate : sound,
                               dataDefOf(t), 0, t.filePackage, t.trackId, &sets);
    for (::MXFMetadataSet* s : sets) m_materialDurationSets.emplace_back(s, t.picture || t.data);
  }
  // Avid's attributes and comments of the material, from the material.
  AddBundleAttribute(material);
  AddCreateDateAttribute(material, now);
  if (!isData()) AddExportAttribute(material, "Video", m_params.formatName);
  AddUserComment(material, "Aspect Ratio", std::to_string(m_params.aspect.numerator) + ":" +
                                               std::to_string(m_params.aspect.denominator));
  AddUserComment(material, "CaptureFPS", captureFps(m_params.editRate));
  AddUserComment(material, "Effective Area Aspect Ratio",
                 std::to_string(m_params.width) + ":" + std::to_string(m_params.height));
  AddUserComment(material, "Encoded By", "Corvane Technologies Ltd");
  AddUserComment(material, "Manufacturer", "Corvane Technologies Ltd");
  AddUserComment(material, "Source", umidText(filePackage));
  AddUserComment(material, "UMID", umidText(clipInfo.material));
  AddUserComment(material, "SourceFile", m_params.sourceName);
  if (isData()) AddUserComment(material, "VideoCodec", umidText(filePackage));
  // This file's package: its one track, from the tape's.
  const uint32_t trackNumber = essenceElementKey().octet[12] << 24 | essenceElementKey().octet[13] << 16 |
                               essenceElementKey().octet[14] << 8 | essenceElementKey().octet[15];
  mxfpp::MetadataSet* file = newPackage(g_SourcePackage_set_key, filePackage, m_params.sourceName);
  m_materialPackage = material;
  m_filePackage = file;
  m_fileTrack = newTrack(file, id, trackNumber, trackEditRate(),
                         isData() ? kDataDataDef : isPicture() ? kPictureDataDef : kSoundDataDef, 0, clipInfo.tape,
           id + 1, &m_durationSets);
  // Where the file starts on the tape: in samples for sound.
  const int64_t tapeStart = isSound() ? int64_t(double(clipInfo.tapeStart) * m_params.editRate.denominator /
                                                m_params.editRate.numerator * 48000.0)
                                      : clipInfo.tapeStart;
  m_fileTrack.component->setInt64Item(MXF_ITEM_K(SourceClip, StartPosition), tapeStart);
  preface->setWeakRefItem(MXF_ITEM_K(Preface, PrimaryPackage), file);
  // The tape package: a track for each of the clip's (ten days long, at the
  // picture rate) and the timecode track.
  mxfpp::MetadataSet* tape = newPackage(g_SourcePackage_set_key, clipInfo.tape, clipInfo.tapeName);
  m_tapePackage = tape;
  m_importDescriptor = hm->createSet(g_ImportDescriptor_set_key);
  tape->setStrongRefItem(MXF_ITEM_K(SourcePackage, Descriptor), m_importDescriptor);
  const uint16_t fps = uint16_t(uint32_t(float(m_params.editRate.numerator) / float(m_params.editRate.denominator) + 0.5f));
  const int64_t tapeLength = 432000ll * fps;
  for (const OPAtomClipTrack& t : clipInfo.tracks) {
    const OPAtomTrackSets made =
        newTrack(tape, t.trackId + 1, t.trackNumber, m_params.editRate, dataDefOf(t), tapeLength, g_Null_UMID, 0, nullptr);
    if (t.trackId == id) m_tapeTrack = made;
  }
  mxfpp::MetadataSet* tc = hm->createSet(g_TimecodeComponent_set_key);
  tc->setULItem(MXF_ITEM_K(StructuralComponent, DataDefinition), kTimecodeDataDef);
  tc->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), tapeLength);
  tc->setUInt16Item(MXF_ITEM_K(TimecodeComponent, RoundedTimecodeBase), fps);
  tc->setBooleanItem(MXF_ITEM_K(TimecodeComponent, DropFrame), clipInfo.dropFrame);
  tc->setInt64Item(MXF_ITEM_K(TimecodeComponent, StartTimecode), clipInfo.startTimecode);
  m_timecodeTrack = newTrack(tape, 1, 1, m_params.editRate, kTimecodeDataDef, tapeLength, g_Null_UMID, 0, nullptr, tc);

  const mxfRational rate = trackEditRate();
  m_descriptor = hm->createSet(*m_kind.descriptorKey);
  m_descriptor->setRationalItem(MXF_ITEM_K(FileDescriptor, SampleRate), rate);
  m_descriptor->setInt64Item(MXF_ITEM_K(FileDescriptor, ContainerDuration), 0);
  m_descriptor->setULItem(MXF_ITEM_K(FileDescriptor, EssenceContainer), essenceContainerLabel());
  setupDescriptor(m_descriptor);
  file->setStrongRefItem(MXF_ITEM_K(SourcePackage, Descriptor), m_descriptor);

  const uint32_t n = m_params.trackNumber;
  const std::string suffix = std::string(isData() ? "_D" : isPicture() ? "_V" : "_A") + char('0' + n / 10 % 10) + char('0' + n % 10) + ".mxf";
  m_fileName = m_params.fileBasePath + suffix;
  m_mediaName = (m_params.mediaBasePath.empty() ? m_params.fileBasePath : m_params.mediaBasePath) + suffix;
  // The file's place once the clip is closed, for a clip file that names it.
  m_locator = hm->createSet(g_NetworkLocator_set_key);
  m_locator->setStringItem(MXF_ITEM_K(NetworkLocator, URLString), fileUrl(m_mediaName));
  m_descriptor->appendStrongRefArrayItem(MXF_ITEM_K(GenericDescriptor, Locators), m_locator);
}

void OPAtomTrack::writeHeaderArea()
{
  mxfpp::Partition& header = m_file->getPartition(0);
  header.markHeaderStart(m_file.get());
  if (!mxf_write_header_metadata(m_file->getCFile(), m_header->getCHeaderMetadata()))
    throw mxfpp::MXFException("header metadata of '%s' not written", m_fileName.c_str());
  m_file->fillToPosition(kHeaderFill);
  header.fillToKag(m_file.get());
  header.markHeaderEnd(m_file.get());
}

bool OPAtomTrack::createFile()
{
  try {
    m_file.reset(mxfpp::File::openNew(m_fileName));
    m_file->setMinLLen(9);
    mxfpp::Partition& header = m_file->createPartition();
    header.setKey(MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
    header.setVersion(1, 2);
    header.setKagSize(256);
    header.setOperationalPattern(m_op);
    header.addEssenceContainer(essenceContainerLabel());
    header.write(m_file.get());
    m_headerPosition = m_file->tell();
    writeHeaderArea();
    mxfpp::Partition& body = m_file->createPartitionFrom(header);
    body.setKey(MXF_BODY_PARTITION, MXF_OPEN_INCOMPLETE);
    body.setBodySID(1);
    body.setKagSize(kBodyKag);
    body.write(m_file.get());
    m_file->fillToPosition(kBodyFill);
    m_essencePosition = m_file->tell();
    if (!mxf_write_k(m_file->getCFile(), &essenceElementKey()) || !mxf_write_fixed_l(m_file->getCFile(), 9, 0))
      throw mxfpp::MXFException("essence key of '%s' not written", m_fileName.c_str());
    return true;
  } catch (const mxfpp::MXFException& e) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MXF5): %s\n", ("'" + m_fileName + "' not created: " + e.getMessage()).c_str());
    m_failed = true;
    return false;
  }
}

bool OPAtomTrack::write(const uint8_t* data, uint32_t size)
{
  if (!m_file || m_failed || m_finished) return false;
  if (!noteFrame(m_essenceBytes, data, size)) return false;
  if (mxf_file_write(m_file->getCFile(), data, size) != size) {
    const int err = mxf_file_get_errno(m_file->getCFile());
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MXF5): %s\n",
              ("writing '" + m_fileName + "' failed: " + strerror(err)).c_str());
    m_failed = true;
    keepWholeUnits();
    return false;
  }
  m_essenceBytes += size;
  m_frameCount += unitsOf(size);
  return true;
}

// After a failed write the file ends at its last whole edit unit: what
// reached the disk is measured (earlier writes may have been buffered) and
// the counts follow it, so the completed file is whole and shorter.
void OPAtomTrack::keepWholeUnits()
{
  ::MXFFile* f = m_file->getCFile();
  const int64_t start = m_essencePosition + 25;
  const int64_t onDisk = std::max<int64_t>(0, mxf_file_size(f) - start);
  uint32_t units = m_frameCount;
  const uint64_t kept = wholeBytes(uint64_t(onDisk), &units);
  if (kept < m_essenceBytes) {
    m_frameCount = units;
    m_essenceBytes = kept;
  }
  mxf_file_truncate(f, start + int64_t(m_essenceBytes));
  mxf_file_seek(f, start + int64_t(m_essenceBytes), SEEK_SET);
}

uint64_t OPAtomTrack::wholeBytes(uint64_t bytes, uint32_t* units)
{
  // Constant-size units: whole ones only.
  const uint64_t unit = m_frameCount ? m_essenceBytes / m_frameCount : 0;
  *units = unit ? uint32_t(std::min(bytes, m_essenceBytes) / unit) : 0;
  return uint64_t(*units) * unit;
}

void OPAtomTrack::writeIndexSegment(mxfpp::IndexTableSegment& segment)
{
  segment.setEditUnitByteCount(editUnitByteCount());
  segment.setIndexDuration(m_frameCount);
  segment.writeHeader(m_file.get(), 0);
}

uint32_t OPAtomTrack::editUnitByteCount() const { return m_frameCount ? uint32_t(m_essenceBytes / m_frameCount) : 0; }

void OPAtomTrack::updateDescriptor() { m_descriptor->setInt64Item(MXF_ITEM_K(FileDescriptor, ContainerDuration), m_frameCount); }

void OPAtomTrack::setHeaderDurations()
{
  for (::MXFMetadataSet* s : m_durationSets) mxf_set_int64_item(s, &MXF_ITEM_K(StructuralComponent, Duration), m_frameCount);
  const int64_t frames = m_clipFrames >= 0 ? m_clipFrames : (isSound() ? 0 : m_frameCount);
  const int64_t samples = m_clipSamples >= 0 ? m_clipSamples : (isSound() ? m_frameCount : 0);
  for (const auto& s : m_materialDurationSets)
    mxf_set_int64_item(s.first, &MXF_ITEM_K(StructuralComponent, Duration), s.second ? frames : samples);
}

void OPAtomTrack::finishAAFOnly(uint32_t units)
{
  if (m_file || m_finished) return;
  m_finished = true;
  m_frameCount = units;
  setHeaderDurations();
  mxf_set_int64_item(m_descriptor->getCMetadataSet(), &MXF_ITEM_K(FileDescriptor, ContainerDuration), units);
}

bool OPAtomTrack::moveToMediaPath()
{
  if (m_mediaName == m_fileName) return true;
  if (kvOSMoveFile(m_fileName.c_str(), m_mediaName.c_str()) != 0) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MXF5): %s\n",
              ("'" + m_fileName + "' not moved to '" + m_mediaName + "': " + strerror(errno) + "; it stays there").c_str());
    return false;
  }
  m_fileName = m_mediaName;
  return true;
}

bool OPAtomTrack::flush()
{
  if (!m_file || m_failed || m_finished) return false;
  ::MXFFile* f = m_file->getCFile();
  const int64_t end = m_file->tell();
  if (!mxf_file_seek(f, m_essencePosition + 16, SEEK_SET) || !mxf_write_fixed_l(f, 9, m_essenceBytes) ||
      !mxf_file_seek(f, end, SEEK_SET)) {
    m_failed = true;
    return false;
  }
  return mxf_file_flush(f) != 0;
}

bool OPAtomTrack::finishFile()
{
  if (!m_file || m_finished) return false;
  m_finished = true;
  try {
    ::MXFFile* f = m_file->getCFile();
    m_file->seek(m_essencePosition + 16, SEEK_SET);
    if (!mxf_write_fixed_l(f, 9, m_essenceBytes)) throw mxfpp::MXFException("essence length not written");
    m_file->seek(0, SEEK_END);
    mxfpp::Partition& body = m_file->getPartition(1);
    body.setKey(MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
    body.fillToKag(m_file.get());
    const int64_t footerStart = m_file->tell();
    m_indexPosition = footerStart + int64_t(kIndexFromFooter);
    mxfpp::Partition& footer = m_file->createPartitionFrom(body);
    footer.setKey(MXF_FOOTER_PARTITION, MXF_CLOSED_COMPLETE);
    footer.setBodySID(0);
    footer.setIndexSID(2);
    footer.setKagSize(256);
    footer.write(m_file.get());
    m_file->fillToPosition(uint64_t(m_indexPosition));
    footer.markIndexStart(m_file.get());
    mxfpp::IndexTableSegment segment;
    mxf_generate_uuid(&segment.getCIndexTableSegment()->instanceUID);
    segment.setBodySID(1);
    segment.setIndexSID(2);
    // The index counts the track's edit units: samples for sound, so its
    // rate is the sound's (a picture rate with a duration in samples made
    // readers look past the end).
    segment.setIndexEditRate(trackEditRate());
    segment.setIndexStartPosition(0);
    writeIndexSegment(segment);
    footer.fillToKag(m_file.get());
    footer.markIndexEnd(m_file.get());
    m_file->writeRIP();
    // Durations and offsets into the header, rewritten in its slot.
    setHeaderDurations();
    updateDescriptor();
    m_file->seek(m_headerPosition, SEEK_SET);
    writeHeaderArea();
    m_file->updatePartitions();
    const bool ok = m_file->close();
    if (!ok) ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MXF5): %s\n", ("closing '" + m_fileName + "' failed").c_str());
    return ok && !m_failed;
  } catch (const mxfpp::MXFException& e) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MXF5): %s\n", ("'" + m_fileName + "' not completed: " + e.getMessage()).c_str());
    return false;
  }
}

// ------------------------------------------------------------------------

namespace {

// How many of `count` frames (the i-th starting at `offsetOf(i)`) end
// within the first `bytes` of the essence: a frame ends where the next
// begins, the last where the essence written so far ends. A frame whose
// write failed was noted but starts at that end, and is never whole.
template <class OffsetOf>
size_t wholeFrames(size_t count, uint64_t written, uint64_t bytes, OffsetOf offsetOf)
{
  size_t n = 0;
  while (n < count && offsetOf(n) < written && (n + 1 < count ? offsetOf(n + 1) : written) <= bytes) ++n;
  return n;
}

struct DnxLayout {
  uint32_t id;
  uint8_t coding;
  uint32_t width, height;  // 0: the parameters'
  int32_t line1, line2;
  uint8_t frameLayout;
  bool tenBit;
};
const DnxLayout kDnx[] = {
    {1256, 0x16, 1920, 1080, 42, 0, 0, true},  {1238, 0x04, 1920, 1080, 42, 0, 0, false},
    {1243, 0x09, 1920, 540, 21, 584, 1, false}, {1251, 0x11, 1280, 720, 26, 0, 0, false},
    {1235, 0x01, 1920, 1080, 42, 0, 0, true},  {1250, 0x10, 1280, 720, 26, 0, 0, true},
    {1237, 0x03, 1920, 1080, 42, 0, 0, false}, {1242, 0x08, 1920, 540, 21, 584, 1, false},
    {1241, 0x07, 1920, 540, 21, 584, 1, true},
    {1252, 0x12, 1280, 720, 26, 0, 0, false},  {1253, 0x13, 1920, 1080, 42, 0, 0, false},
    {1271, 0x25, 0, 0, 0, 0, 0, true},         {1272, 0x26, 0, 0, 0, 0, 0, false},
    {1273, 0x27, 0, 0, 0, 0, 0, false},        {1274, 0x28, 0, 0, 0, 0, 0, false},
    {1270, 0x24, 0, 0, 0, 0, 0, true},  // DNxHR 444: 10-bit samples
};


class OPAtomDNXTrack : public OPAtomTrack {
 public:
  OPAtomDNXTrack(const OPAtomTrackParams& p, const DnxLayout& layout)
      : OPAtomTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x0d, 0x01}},
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x11, 0x02, 0x00}},
                        &g_CDCIEssenceDescriptor_set_key}),
        m_layout(layout)
  {
  }
  bool isPicture() const override { return true; }

 protected:
  uint32_t unitsOf(uint32_t) const override { return 1; }
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    const uint32_t w = m_layout.width ? m_layout.width : m_params.width;
    const uint32_t h = m_layout.height ? m_layout.height : m_params.height;
    const mxfUL coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x71, m_layout.coding, 0x00, 0x00}};
    setPictureItems(d, coding, w, h, uint32_t(m_layout.line1), uint32_t(m_layout.line2), m_layout.frameLayout, m_params.aspect);
    d->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 0);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 900);
    if (!m_layout.tenBit) {
      d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 8);
      d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 16);
      d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 235);
      d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 225);
    }
    if (m_layout.id == 1270) d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, HorizontalSubsampling), 1);  // 4:4:4
    AvidCDCIEssenceDescriptor* avid = avidPicture(d);
    avid->setResolutionID(int32_t(m_layout.id));
    avid->setFrameSampleSize(int32_t(m_params.maxFrameSize));
    // Avid's picture boxes (source, essence and valid area).
    const AvidBoundsBox area = {{-800, 1}, {-450, 1}, {1600, 1}, {900, 1}};
    avid->setSourceBox({{-800, 1}, {-450, 1}, {1600, 1}, {2720, 3}});
    avid->setEssenceBox(area);
    avid->setValidBox(area);
    updateOffsets(d);
  }
  void updateDescriptor() override
  {
    OPAtomTrack::updateDescriptor();
    if (m_frameCount)
      m_descriptor->setInt32Item(g_CDCIEssenceDescriptor_FrameSampleSize_item_key, int32_t(m_essenceBytes / m_frameCount));
    updateOffsets(m_descriptor);
  }

 private:
  // Where the essence and the index start, as Avid readers look for them.
  void updateOffsets(mxfpp::MetadataSet* d)
  {
    const int64_t data = m_essencePosition + 25;
    const int64_t toIndex = m_indexPosition ? m_indexPosition - data : 0;
    d->setInt32Item(g_CDCIEssenceDescriptor_DataOffset_item_key, int32_t(data));
    d->setInt64Item(g_CDCIEssenceDescriptor_OffsetToFrameIndexes64_item_key, toIndex);
    d->setInt32Item(g_CDCIEssenceDescriptor_OffsetToFrameIndexes_item_key,
                    toIndex >= 0 && toIndex <= 0x7FFFFFFF ? int32_t(toIndex) : 0);
  }
  DnxLayout m_layout;
};

class OPAtomPCMTrack : public OPAtomTrack {
 public:
  OPAtomPCMTrack(const OPAtomTrackParams& p, uint32_t bytesPerSample)
      : OPAtomTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16, 0x01, 0x02, 0x01}},
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x02, 0x00}},
                        &g_WaveAudioDescriptor_set_key}),
        m_bytesPerSample(bytesPerSample)
  {
  }
  bool isPicture() const override { return false; }

 protected:
  uint32_t unitsOf(uint32_t size) const override { return size / m_bytesPerSample; }
  uint32_t editUnitByteCount() const override { return m_bytesPerSample; }
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    d->setRationalItem(MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioSamplingRate), {48000, 1});
    d->setBooleanItem(MXF_ITEM_K(GenericSoundEssenceDescriptor, Locked), true);
    d->setUInt32Item(MXF_ITEM_K(GenericSoundEssenceDescriptor, ChannelCount), 1);
    d->setUInt32Item(MXF_ITEM_K(GenericSoundEssenceDescriptor, QuantizationBits), 8 * m_bytesPerSample);
    d->setUInt16Item(MXF_ITEM_K(WaveAudioDescriptor, BlockAlign), uint16_t(m_bytesPerSample));
    d->setUInt32Item(MXF_ITEM_K(WaveAudioDescriptor, AvgBps), 48000 * m_bytesPerSample);
    static_cast<mxfpp::InterchangeObject*>(d)->setAvidPrivateItem(0);
  }
  void updateDescriptor() override
  {
    OPAtomTrack::updateDescriptor();
    static_cast<mxfpp::InterchangeObject*>(m_descriptor)->setAvidPrivateItem(uint32_t(m_essencePosition + 25));
  }

 private:
  uint32_t m_bytesPerSample;
};

// Frames of any size, one index entry a frame at its stream offset.
class OPAtomFrameIndexedTrack : public OPAtomTrack {
 public:
  using OPAtomTrack::OPAtomTrack;

 protected:
  uint32_t unitsOf(uint32_t) const override { return 1; }
  uint32_t editUnitByteCount() const override { return 0; }
  bool noteFrame(uint64_t streamOffset, const uint8_t*, uint32_t) override
  {
    m_offsets.push_back(streamOffset);
    return true;
  }
  uint64_t wholeBytes(uint64_t bytes, uint32_t* units) override
  {
    // The frames that end within `bytes`; the entries of the others go.
    const size_t n = wholeFrames(m_offsets.size(), m_essenceBytes, bytes, [&](size_t i) { return m_offsets[i]; });
    const uint64_t end = n < m_offsets.size() ? m_offsets[n] : m_essenceBytes;
    m_offsets.resize(n);
    *units = uint32_t(n);
    return end;
  }
  // One entry a frame. No end entry after the last: with one entry more
  // than IndexDuration readers report the index as broken; the essence's
  // length ends the last frame.
  void writeIndexSegment(mxfpp::IndexTableSegment& segment) override
  {
    segment.setEditUnitByteCount(0);
    segment.setIndexDuration(int64_t(m_offsets.size()));
    segment.writeHeader(m_file.get(), uint32_t(m_offsets.size()));
    MXFIndexEntry e{};
    e.flags = 0x80;
    for (uint64_t offset : m_offsets) {
      e.streamOffset = offset;
      segment.writeIndexEntry(m_file.get(), e);
    }
  }

  std::vector<uint64_t> m_offsets;
};

class OPAtomProresTrack : public OPAtomFrameIndexedTrack {
 public:
  OPAtomProresTrack(const OPAtomTrackParams& p, const mxfUL& coding)
      : OPAtomFrameIndexedTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x17, 0x01}},
                        // Clip-wrapped ProRes (1c.02): as frame-wrapped (1c.01)
                        // readers took the one essence element for one frame.
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x1c, 0x02, 0x00}},
                        &g_CDCIEssenceDescriptor_set_key}),
        m_coding(coding)
  {
  }
  bool isPicture() const override { return true; }

 protected:
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    // The line map as the table gives it (21, 584) for every ProRes file;
    // an interlaced frame (both fields in one coded frame) is described
    // by its fields.
    const bool fields = m_params.interlaced;
    setPictureItems(d, m_coding, m_params.width, m_params.height / (fields ? 2 : 1), 21, 584, fields ? 1 : 0, m_params.aspect);
    d->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 0);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 897);
    AvidCDCIEssenceDescriptor* avid = avidPicture(d);
    const AvidBoundsBox area = {{-800, 1}, {-450, 1}, {1600, 1}, {900, 1}};
    avid->setSourceBox(area);
    avid->setEssenceBox(area);
    avid->setValidBox(area);
  }

 private:
  mxfUL m_coding;
};

struct DvLayout {
  uint32_t type;
  bool pal, interlaced;
};

class OPAtomDVCTrack : public OPAtomTrack {
 public:
  // Clip-wrapped DV-based 25 Mb/s (02.02.41.02 625, 02.02.40.02 525) in
  // the partition and the descriptor, so readers know its wrapping.
  OPAtomDVCTrack(const OPAtomTrackParams& p, const DvLayout& l)
      : OPAtomTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01}},
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x02,
                          uint8_t(l.pal ? 0x41 : 0x40), 0x02}},
                        &g_CDCIEssenceDescriptor_set_key}),
        m_layout(l)
  {
  }
  bool isPicture() const override { return true; }

 protected:
  uint32_t unitsOf(uint32_t) const override { return 1; }
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    const mxfUL coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x02, 0x02,
                           uint8_t(m_layout.pal ? 0x02 : 0x01), 0x00}};
    const uint32_t h = (m_layout.pal ? 576 : 480) / (m_layout.interlaced ? 2 : 1);
    setPictureItems(d, coding, 720, h, 23, m_layout.pal ? 335 : 285, m_layout.interlaced ? 1 : 0, {4, 3});
    d->setUInt32Item(MXF_ITEM_K(FileDescriptor, LinkedTrackID), m_params.trackIndex);
    d->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 4);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 900);
    avidPicture(d);
  }

 private:
  DvLayout m_layout;
};

class OPAtomAVCiTrack : public OPAtomTrack {
 public:
  OPAtomAVCiTrack(const OPAtomTrackParams& p, uint32_t type)
      : OPAtomTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}},
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x02}},
                        &g_CDCIEssenceDescriptor_set_key}),
        m_type(type)
  {
  }
  bool isPicture() const override { return true; }

 protected:
  uint32_t unitsOf(uint32_t) const override { return 1; }
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    // The class 100 coding label of the size, scan and rate (31.01 1080i
    // 29.97, .02 1080i 25, .03 1080p 29.97, .04 1080p 25, .08 720p 59.94,
    // .09 720p 50): the rate comes from the material.
    const mxfRational r = m_params.editRate;
    const uint32_t fps = r.denominator ? uint32_t(r.numerator / r.denominator) : 25;
    const bool pal = fps == 25 || fps == 50;
    const uint8_t tail = m_type == 19 ? (pal ? 0x09 : 0x08) : m_type == 16 ? (pal ? 0x02 : 0x01) : (pal ? 0x04 : 0x03);
    const mxfUL coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x31, tail}};
    if (m_type == 19)
      setPictureItems(d, coding, 1280, 720, 26, 0, 0, {16, 9});
    else if (m_type == 16)
      setPictureItems(d, coding, 1920, 540, 21, 584, 1, {16, 9});
    else
      setPictureItems(d, coding, 1920, 1080, 21, 0, 0, {16, 9});
    d->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 0);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 897);
    avidPicture(d);
  }

 private:
  uint32_t m_type;
};

class OPAtomXDCAMTrack : public OPAtomTrack {
 public:
  // Clip-wrapped MPEG video elementary stream (04.60.02) in partition and
  // descriptor, so readers know the wrapping. The descriptor is the MPEG
  // video subclass of Avid's picture descriptor: readers find the
  // stream's bit rate, profile and GOP shape in it.
  OPAtomXDCAMTrack(const OPAtomTrackParams& p, const mxfw::Mpeg2Picture& first)
      : OPAtomTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}},
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x02}},
                        &g_MPEGVideoDescriptor_set_key}),
        m_first(first),
        m_chroma422(first.chromaFormat == 2),
        m_interlaced(!first.progressiveSequence)
  {
  }
  bool isPicture() const override { return true; }

 protected:
  uint32_t unitsOf(uint32_t) const override { return 1; }
  uint32_t editUnitByteCount() const override { return 0; }
  bool noteFrame(uint64_t streamOffset, const uint8_t* data, uint32_t size) override
  {
    mxfw::Mpeg2GopIndex::Entry e{};
    std::string why;
    if (!m_gop.note(m_entries.size(), data, size, 0, 0, &e, &why)) {
      warn("MPEG-2 picture " + std::to_string(m_entries.size()) + " refused: " + why);
      return false;
    }
    m_entries.push_back({streamOffset, e});
    // A sequence ended before the last picture: the stream is more than one.
    if (m_endedSequence) m_singleSequence = false;
    m_endedSequence = size >= 4 && !data[size - 4] && !data[size - 3] && data[size - 2] == 1 && data[size - 1] == 0xB7;
    return true;
  }
  uint64_t wholeBytes(uint64_t bytes, uint32_t* units) override
  {
    const size_t whole =
        wholeFrames(m_entries.size(), m_essenceBytes, bytes, [&](size_t i) { return m_entries[i].offset; });
    // Only pictures up to the last one whose predecessors in display order
    // are all kept: an anchor stored before the B pictures shown ahead of
    // it, cut off without them, would leave a hole the index cannot name.
    size_t n = 0;
    int64_t shown = -1;
    for (size_t k = 0; k < whole; ++k) {
      const int64_t d = m_entries[k].entry.display;
      shown = std::max(shown, d < 0 ? int64_t(k) : d);
      if (shown == int64_t(k)) n = k + 1;
    }
    const uint64_t end = n < m_entries.size() ? m_entries[n].offset : m_essenceBytes;
    m_entries.resize(n);
    *units = uint32_t(n);
    return end;
  }
  // One entry a stored picture: where the picture shown at that position
  // is stored (temporal offset), its key frame and its kind.
  void writeIndexSegment(mxfpp::IndexTableSegment& segment) override
  {
    const size_t n = m_entries.size();
    std::vector<int8_t> temporal(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const int64_t d = m_entries[i].entry.display;
      if (d >= 0 && uint64_t(d) < n) temporal[size_t(d)] = int8_t(int64_t(i) - d);
    }
    segment.setEditUnitByteCount(0);
    segment.setIndexDuration(int64_t(n));
    segment.writeHeader(m_file.get(), uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
      MXFIndexEntry e{};
      e.temporalOffset = temporal[i];
      e.keyFrameOffset = m_entries[i].entry.keyOffset;
      e.flags = m_entries[i].entry.flags;
      e.streamOffset = m_entries[i].offset;
      segment.writeIndexEntry(m_file.get(), e);
    }
  }
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    // Long-GOP coding: 422P@HL for 4:2:2, MP@HL otherwise.
    const mxfUL coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01,
                           uint8_t(m_chroma422 ? 0x04 : 0x03), 0x03, 0x00}};
    const uint32_t h = m_params.height / (m_interlaced ? 2 : 1);
    setPictureItems(d, coding, m_params.width, h, m_interlaced ? 21 : 42, m_interlaced ? 584 : 0,
                    m_interlaced ? 1 : 0, m_params.aspect);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 8);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling), m_chroma422 ? 1 : 2);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 16);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 235);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 225);
    d->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 0);
    // The stream's own bit rate; one that states none (variable) has its
    // family's, 50 Mb/s for 4:2:2 and 35 Mb/s for 4:2:0.
    const uint32_t bitRate = m_first.bitRate ? m_first.bitRate : m_chroma422 ? 50000000u : 35000000u;
    AvidCDCIEssenceDescriptor* avid = avidPicture(d);
    avid->setResolutionID(xdcamResolutionId());
    avid->setSourceBox({{-800, 1}, {-1370, 3}, {1600, 1}, {2720, 3}});
    const AvidBoundsBox area = {{-800, 1}, {-450, 1}, {1600, 1}, {900, 1}};
    avid->setEssenceBox(area);
    avid->setValidBox(area);
    avid->setBitRate(bitRate);
    avid->setGOPStructure(0);
    avid->setRandomAccess(true);
    avid->setLeadingDiscard(false);
    avid->setTrailingDiscard(false);
    avid->setMPEGVersion(2);
    avid->setMinGOP(1);
    avid->setProfileAndLevel(m_first.profileAndLevel);
    avid->setMPEGStreamType(0);
    d->setUInt32Item(MXF_ITEM_K(MPEGVideoDescriptor, BitRate), bitRate);
    d->setUInt8Item(MXF_ITEM_K(MPEGVideoDescriptor, ProfileAndLevel), m_first.profileAndLevel);
    d->setUInt8Item(MXF_ITEM_K(MPEGVideoDescriptor, CodedContentType), m_interlaced ? 2 : 1);
    d->setBooleanItem(MXF_ITEM_K(MPEGVideoDescriptor, LowDelay), m_first.lowDelay);
    setGopItems(d);
  }
  // What only the whole stream tells, settled when the file is finished.
  void updateDescriptor() override
  {
    OPAtomTrack::updateDescriptor();
    setGopItems(m_descriptor);
  }

 private:
  // Avid's long-GOP resolutions by layout, chroma and the whole frame rate
  // (24 and 23.976 alike): 1080 interlaced 25, 1080 progressive 24 and 25,
  // 720 progressive 50 have their own; every other rate its layout's first.
  int32_t xdcamResolutionId() const
  {
    const mxfRational r = m_params.editRate;
    const int64_t fps = r.denominator > 0 ? (int64_t(r.numerator) + r.denominator / 2) / r.denominator : 0;
    const int32_t chroma = m_chroma422 ? 0 : 7;
    if (m_params.height <= 720) return (m_chroma422 ? 4078 : 4085) + (fps == 50 ? 1 : 0);
    if (m_interlaced) return 4073 + chroma + (fps == 25 ? 1 : 0);
    return 4075 + chroma + (fps == 24 ? 2 : fps == 25 ? 1 : 0);
  }
  // The GOP items from the pictures written so far (none yet: a single
  // closed sequence of identical GOPs). Each GOP opens at a random-access
  // picture; its shape is the kinds of its pictures in stored order. The B
  // pictures stored after an anchor are those shown just before it: their
  // count is constant when it is the same before every P picture (and
  // before each I picture that has any).
  void setGopItems(mxfpp::MetadataSet* d) const
  {
    bool identical = true, constantB = true;
    std::string shape, firstShape;
    bool anyGop = false;
    int64_t bRun = -1, run = 0;
    uint8_t anchor = 0xFF;  // the kind of the last I or P picture, none yet
    const auto endGop = [&] {
      if (!anyGop) firstShape = shape;
      else if (shape != firstShape) identical = false;
      anyGop = true;
      shape.clear();
    };
    const auto endRun = [&] {
      if (anchor == 0xFF || (anchor == 0 && run == 0)) return;
      if (bRun < 0) bRun = run;
      else if (run != bRun) constantB = false;
    };
    for (const Stored& s : m_entries) {
      if ((s.entry.flags & 0x80) && !shape.empty()) endGop();
      const uint8_t kind = s.entry.flags & 0x03;  // 0 I, 2 P, 3 B
      shape += char('0' + kind);
      if (kind == 3) {
        ++run;
        continue;
      }
      endRun();
      anchor = kind;
      run = 0;
    }
    endRun();
    if (!shape.empty()) endGop();
    d->setBooleanItem(MXF_ITEM_K(MPEGVideoDescriptor, SingleSequence), m_singleSequence);
    d->setBooleanItem(MXF_ITEM_K(MPEGVideoDescriptor, ConstantBFrames), constantB);
    d->setBooleanItem(MXF_ITEM_K(MPEGVideoDescriptor, ClosedGOP), m_gop.allClosed());
    d->setBooleanItem(MXF_ITEM_K(MPEGVideoDescriptor, IdenticalGOP), identical);
    d->setUInt16Item(MXF_ITEM_K(MPEGVideoDescriptor, MaxGOP), uint16_t(std::min<uint32_t>(0xFFFF, m_gop.longestGop())));
    d->setUInt16Item(MXF_ITEM_K(MPEGVideoDescriptor, BPictureCount), uint16_t(m_gop.longestBRun()));
  }
  struct Stored {
    uint64_t offset;
    mxfw::Mpeg2GopIndex::Entry entry;
  };
  mxfw::Mpeg2Picture m_first;
  bool m_chroma422, m_interlaced;
  bool m_singleSequence = true, m_endedSequence = false;
  mxfw::Mpeg2GopIndex m_gop;
  std::vector<Stored> m_entries;
};

}  // namespace

std::unique_ptr<OPAtomTrack> createDNXTrack(const OPAtomTrackParams& params, uint32_t compressionId)
{
  for (const DnxLayout& l : kDnx)
    if (l.id == compressionId) return std::unique_ptr<OPAtomTrack>(new OPAtomDNXTrack(params, l));
  warn("DNxHD compression ID " + std::to_string(compressionId) + " is not written");
  return nullptr;
}

std::unique_ptr<OPAtomTrack> createPCMTrack(const OPAtomTrackParams& params, uint32_t bytesPerSample)
{
  if (bytesPerSample != 2 && bytesPerSample != 3) {
    warn("PCM of " + std::to_string(8 * bytesPerSample) + " bits is not written");
    return nullptr;
  }
  return std::unique_ptr<OPAtomTrack>(new OPAtomPCMTrack(params, bytesPerSample));
}

namespace {

// IMX (D-10 pictures: MPEG-2 4:2:2P@ML intra, two fields a frame), each
// frame the format's constant size. Stored as a clip-wrapped MPEG video
// stream, as the long-GOP class stores its pictures.
struct ImxLayout {
  uint32_t type;
  uint8_t n;           // of the coding label
  bool pal;
  uint32_t frameBytes;
};
const ImxLayout kImxLayouts[] = {{9, 5, true, 150000},  {10, 6, false, 126976}, {11, 3, true, 200000},
                                 {12, 4, false, 167936}, {13, 1, true, 250000}, {14, 2, false, 208896}};

class OPAtomIMXTrack : public OPAtomTrack {
 public:
  OPAtomIMXTrack(const OPAtomTrackParams& p, const ImxLayout& layout)
      : OPAtomTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}},
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x02}},
                        &g_CDCIEssenceDescriptor_set_key}),
        m_layout(layout)
  {
  }
  bool isPicture() const override { return true; }

 protected:
  uint32_t unitsOf(uint32_t) const override { return 1; }
  uint32_t editUnitByteCount() const override { return m_layout.frameBytes; }
  bool noteFrame(uint64_t, const uint8_t*, uint32_t size) override
  {
    if (size == m_layout.frameBytes) return true;
    warn("IMX picture of " + std::to_string(size) + " bytes where the format's are " +
         std::to_string(m_layout.frameBytes));
    return false;
  }
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    const mxfUL coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01,
                           m_layout.n}};
    // A field's stored lines (its blanking lines included, so they start
    // at line 7 of either system) and the lines it shows. Lines 23 and 335
    // for 625 lines read as bottom field first.
    setPictureItems(d, coding, 720, m_layout.pal ? 304 : 256, 7, m_layout.pal ? 320 : 270, 1, m_params.aspect);
    d->setUInt8Item(MXF_ITEM_K(GenericPictureEssenceDescriptor, FieldDominance), 1);
    d->setUInt32Item(MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayHeight), m_layout.pal ? 288 : 243);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 8);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 16);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 235);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 225);
    d->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 0);
    AvidCDCIEssenceDescriptor* avid = avidPicture(d);
    avid->setRandomAccess(true);
    avid->setMPEGVersion(2);
    avid->setMPEGStreamType(0);
  }

 private:
  ImxLayout m_layout;
};

}  // namespace

uint32_t imxFrameBytes(uint32_t essenceType)
{
  for (const ImxLayout& l : kImxLayouts)
    if (l.type == essenceType) return l.frameBytes;
  return 0;
}

std::unique_ptr<OPAtomTrack> createIMXTrack(const OPAtomTrackParams& params, uint32_t essenceType)
{
  for (const ImxLayout& l : kImxLayouts)
    if (l.type == essenceType) return std::unique_ptr<OPAtomTrack>(new OPAtomIMXTrack(params, l));
  warn("IMX type " + std::to_string(essenceType) + " is not written");
  return nullptr;
}

namespace {

// The ancillary data: one SMPTE 436 element a frame, each with its index
// entry, clip-wrapped as the clip's other files: readers take an OP-Atom
// file's index offsets within its one essence element, which elements of
// their own (each with its key and length) did not fit.
class OPAtomDataTrack : public OPAtomFrameIndexedTrack {
 public:
  explicit OPAtomDataTrack(const OPAtomTrackParams& p)
      : OPAtomFrameIndexedTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01}},
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x09, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0e, 0x00, 0x00}},
                        &g_ANCDataDescriptor_set_key})
  {
  }
  bool isPicture() const override { return false; }
  bool isData() const override { return true; }

 protected:
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    d->setUInt64Item(g_AvidDataDescriptor_OffsetToFrameIndexes_item_key, 0x40000);
    d->setUInt32Item(g_AvidDataDescriptor_MaxSampleSize_item_key, 255);
    d->setUInt32Item(g_AvidDataDescriptor_MinSampleSize_item_key, 0);
    d->setUInt32Item(g_AvidDataDescriptor_DataOffset_item_key, 0);
    uint8_t* manifest = nullptr;
    if (!mxf_alloc_array_item_elements(d->getCMetadataSet(), &g_AvidDataDescriptor_ManifestArray_item_key, 1, 2,
                                       &manifest) ||
        !manifest)
      throw mxfpp::MXFException("data descriptor manifest not set");
    manifest[0] = 0x61;
    manifest[1] = 0x01;
  }
  void updateDescriptor() override
  {
    OPAtomTrack::updateDescriptor();
    // Where the first element lies, past the essence key and its length.
    m_descriptor->setUInt32Item(g_AvidDataDescriptor_DataOffset_item_key,
                                m_offsets.empty() ? 0 : uint32_t(m_essencePosition + 25));
  }
};

}  // namespace

std::unique_ptr<OPAtomTrack> createDataTrack(const OPAtomTrackParams& params)
{
  return std::unique_ptr<OPAtomTrack>(new OPAtomDataTrack(params));
}

std::unique_ptr<OPAtomTrack> createProresTrack(const OPAtomTrackParams& params, uint32_t essenceType)
{
  // 422 is registered with version byte 0d, LT and HQ with 0a.
  static const struct {
    uint32_t type;
    uint8_t version, kind;
  } kinds[] = {{77, 0x0d, 0x03}, {78, 0x0a, 0x02}, {79, 0x0a, 0x04}};
  for (const auto& k : kinds)
    if (k.type == essenceType)
      return std::unique_ptr<OPAtomTrack>(new OPAtomProresTrack(
          params, {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, k.version, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06, k.kind, 0x00}}));
  warn("ProRes type " + std::to_string(essenceType) + " is not written");
  return nullptr;
}

std::unique_ptr<OPAtomTrack> createDVCTrack(const OPAtomTrackParams& params, uint32_t essenceType)
{
  static const DvLayout kinds[] = {{37, true, true}, {38, false, true}, {39, true, false}, {40, false, false}};
  for (const DvLayout& l : kinds)
    if (l.type == essenceType) return std::unique_ptr<OPAtomTrack>(new OPAtomDVCTrack(params, l));
  warn("DV type " + std::to_string(essenceType) + " is not written");
  return nullptr;
}

std::unique_ptr<OPAtomTrack> createAVCiTrack(const OPAtomTrackParams& params, uint32_t essenceType)
{
  if (essenceType == 15 || essenceType == 16 || essenceType == 19)
    return std::unique_ptr<OPAtomTrack>(new OPAtomAVCiTrack(params, essenceType));
  warn("AVC-Intra type " + std::to_string(essenceType) + " is not written");
  return nullptr;
}

namespace {

// 8-bit 4:2:2 pictures as UYVY (2vuy), each frame width x height x 2
// bytes; an interlaced frame keeps its two fields woven (mixed fields).
class OPAtomUncompressedTrack : public OPAtomTrack {
 public:
  // Clip-wrapped uncompressed picture element (15.xx.03) and the
  // clip-wrapped container of the size and rate, so readers know both.
  explicit OPAtomUncompressedTrack(const OPAtomTrackParams& p)
      : OPAtomTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x03, 0x01}},
                        mxfw::uncompressedContainerLabel(p.height, uint32_t(std::max(p.editRate.numerator, 0)),
                                                         uint32_t(std::max(p.editRate.denominator, 0)), true),
                        &g_CDCIEssenceDescriptor_set_key})
  {
  }
  bool isPicture() const override { return true; }

 protected:
  uint32_t unitsOf(uint32_t) const override { return 1; }
  bool noteFrame(uint64_t, const uint8_t*, uint32_t size) override
  {
    if (size == frameBytes()) return true;
    warn("uncompressed picture of " + std::to_string(size) + " bytes refused: the clip's are " + std::to_string(frameBytes()));
    return false;
  }
  uint32_t editUnitByteCount() const override { return frameBytes(); }
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    const uint32_t h = m_params.height;
    const bool sd = h == 576 || h == 480;
    const uint32_t line1 = h == 576 ? 23 : h == 480 ? 20 : m_params.interlaced ? 21 : 42;
    const uint32_t line2 = m_params.interlaced ? (h == 576 ? 336 : h == 480 ? 283 : 584) : 0;
    setPictureItems(d, g_UYVY422_8bit_coding_label, m_params.width, h, line1, line2, m_params.interlaced ? 3 : 0,
                    sd ? mxfRational{4, 3} : mxfRational{16, 9});
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 8);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 16);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 235);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 225);
    d->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 0);
    avidPicture(d)->setFrameSampleSize(int32_t(frameBytes()));
  }

 private:
  uint32_t frameBytes() const { return m_params.width * m_params.height * 2; }
};

}  // namespace

namespace {

// H.264 long GOP as a clip-wrapped byte stream (its parameter sets in it),
// indexed a stored picture an entry as the MPEG-2 class does.
class OPAtomH264Track : public OPAtomTrack {
 public:
  explicit OPAtomH264Track(const OPAtomTrackParams& p)
      : OPAtomTrack(p, {{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}},
                        {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x02}},
                        &g_CDCIEssenceDescriptor_set_key})
  {
  }
  bool isPicture() const override { return true; }

 protected:
  uint32_t unitsOf(uint32_t) const override { return 1; }
  uint32_t editUnitByteCount() const override { return 0; }
  bool noteFrame(uint64_t streamOffset, const uint8_t* data, uint32_t size) override
  {
    mxfw::H264Order::Picture p;
    std::string why;
    const uint64_t n = m_entries.size();
    if (!m_order.parse(data, size, &p, &why) || (n == 0 && !p.idr)) {
      warn("H.264 picture " + std::to_string(n) + " refused: " + (why.empty() ? "the stream opens with no IDR picture" : why));
      return false;
    }
    if (p.idr) {
      settle(n);
      m_periodStart = n;
    }
    Stored e{};
    e.offset = streamOffset;
    e.display = int64_t(n);
    e.keyOffset = int8_t(std::max<int64_t>(-128, int64_t(m_periodStart) - int64_t(n)));
    e.flags = p.idr ? uint8_t(0x80 | (p.sequenceSet ? 0x40 : 0)) : p.sliceType == 0 ? 0x22 : p.sliceType == 1 ? 0x13 : 0;
    m_entries.push_back(e);
    m_pictureOrder.push_back(p.order);
    if (n == 0) {
      // The first sequence set's profile and chroma; the high 10, 4:2:2
      // and 4:4:4 profiles as 10-bit pictures (XAVC, AVC-Intra).
      const uint8_t profile = m_order.profile();
      m_descriptor->setULItem(MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding), mxfw::h264Coding(profile));
      m_descriptor->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling), m_order.chroma() == 1 ? 2 : 1);
      if (profile == 110 || profile == 122 || profile == 244) {
        m_descriptor->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 10);
        m_descriptor->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 64);
        m_descriptor->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 940);
        m_descriptor->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 897);
        m_descriptor->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 0);
      }
    }
    return true;
  }
  uint64_t wholeBytes(uint64_t bytes, uint32_t* units) override
  {
    const size_t n = wholeFrames(m_entries.size(), m_essenceBytes, bytes, [&](size_t i) { return m_entries[i].offset; });
    const uint64_t end = n < m_entries.size() ? m_entries[n].offset : m_essenceBytes;
    m_entries.resize(n);
    m_pictureOrder.resize(n);
    *units = uint32_t(n);
    return end;
  }
  void writeIndexSegment(mxfpp::IndexTableSegment& segment) override
  {
    settle(m_entries.size());
    const size_t n = m_entries.size();
    std::vector<int8_t> temporal(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const int64_t d = m_entries[i].display;
      if (d >= 0 && uint64_t(d) < n) temporal[size_t(d)] = int8_t(int64_t(i) - d);
    }
    segment.setEditUnitByteCount(0);
    segment.setIndexDuration(int64_t(n));
    segment.writeHeader(m_file.get(), uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
      MXFIndexEntry e{};
      e.temporalOffset = temporal[i];
      e.keyFrameOffset = m_entries[i].keyOffset;
      e.flags = m_entries[i].flags;
      e.streamOffset = m_entries[i].offset;
      segment.writeIndexEntry(m_file.get(), e);
    }
  }
  void setupDescriptor(mxfpp::MetadataSet* d) override
  {
    const uint32_t h = m_params.height;
    setPictureItems(d, mxfw::h264Coding(100), m_params.width, h, h >= 720 ? 42 : 23, 0, 0, m_params.aspect);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 8);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling), 2);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 16);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 235);
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 225);
    d->setUInt8Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), 4);
    avidPicture(d);
  }

 private:
  struct Stored {
    uint64_t offset;
    int64_t display;
    int8_t keyOffset;
    uint8_t flags;
  };
  // Display places of the IDR period ending before `end`.
  void settle(uint64_t end) { mxfw::settleH264Display(m_entries, m_pictureOrder, m_periodStart, end); }
  mxfw::H264Order m_order;
  std::vector<Stored> m_entries;
  std::vector<int64_t> m_pictureOrder;
  uint64_t m_periodStart = 0;
};

}  // namespace

std::unique_ptr<OPAtomTrack> createH264Track(const OPAtomTrackParams& params)
{
  if (!params.width || !params.height) {
    warn("H.264 pictures of no size are not written");
    return nullptr;
  }
  return std::unique_ptr<OPAtomTrack>(new OPAtomH264Track(params));
}

std::unique_ptr<OPAtomTrack> createUncompressedTrack(const OPAtomTrackParams& params)
{
  if (!params.width || !params.height || params.width > 8192 || params.height > 8192) {
    warn("uncompressed pictures of " + std::to_string(params.width) + "x" + std::to_string(params.height) + " are not written");
    return nullptr;
  }
  return std::unique_ptr<OPAtomTrack>(new OPAtomUncompressedTrack(params));
}

std::unique_ptr<OPAtomTrack> createXDCAMTrack(const OPAtomTrackParams& params, const mxfw::Mpeg2Picture& first)
{
  return std::unique_ptr<OPAtomTrack>(new OPAtomXDCAMTrack(params, first));
}
