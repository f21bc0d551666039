#include "aaf_file_writer.h"

#include <stdio.h>

#include <unistd.h>

#include "avid_identification.h"
#include "avid_tagged_value.h"
#include "kvlog.h"

namespace {

// The operational pattern Avid tools write into an AAF clip file.
const mxfUL kAAFPattern = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0e, 0x04, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}};

template <class T>
T rawAs(const mxfpp::MetadataSet* set, const mxfKey& item)
{
  const std::vector<uint8_t> v = set->getRawItem(item);
  if (v.size() != sizeof(T)) throw mxfpp::MXFException("item of %zu bytes where %zu were expected", v.size(), sizeof(T));
  T out;
  std::copy(v.begin(), v.end(), reinterpret_cast<uint8_t*>(&out));
  return out;
}

mxfRational rationalOf(const mxfpp::MetadataSet* set, const mxfKey& item)
{
  const std::vector<uint8_t> v = set->getRawItem(item);
  if (v.size() != 8) throw mxfpp::MXFException("a rational item of %zu bytes", v.size());
  auto be32 = [&](size_t at) { return int32_t(uint32_t(v[at]) << 24 | uint32_t(v[at + 1]) << 16 | uint32_t(v[at + 2]) << 8 | v[at + 3]); };
  return {be32(0), be32(4)};
}

void copyItem(mxfpp::MetadataSet* to, const mxfpp::MetadataSet* from, const mxfKey& item)
{
  const std::vector<uint8_t> v = from->getRawItem(item);
  to->setRawItem(item, v.data(), uint16_t(v.size()));
}

std::u16string ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The clip's texts that become user comments, in this order.
struct InfoComment {
  int32_t id;
  const char* name;
};
const InfoComment kInfoComments[] = {{8, "Title"},     {9, "Subject"},   {10, "Category"}, {11, "Keywords"},
                                     {12, "Ratings"},  {13, "Comments"}, {15, "Owner"},    {16, "Editor"},
                                     {17, "Supplier"}, {18, "Source"},   {20, "Status"},   {21, "Author"},
                                     {23, "Produced"}, {28, "CreationDate"}};

void appendInfoUserComments(mxfpp::MetadataSet* package, const XJQINFO* info)
{
  if (!info) return;
  for (const InfoComment& c : kInfoComments) {
    const char* text = xjqInfoText(info, c.id);
    if (!text) continue;
    if (c.id == 18 && text[0] == '{') continue;  // a UMID text, written as "SourceUMID"
    AddUserComment(package, c.name, text);
  }
}

}  // namespace

AAFFileWriter::~AAFFileWriter()
{
  unlinkBorrowedSets();
  m_file.reset();
  m_header.reset();
  m_dataModel.reset();
}

void AAFFileWriter::borrowTrackComponents(const OPAtomTrackSets& track, int64_t duration, int64_t startPosition)
{
  borrow(track.sequence);
  borrow(track.component);
  if (duration) {
    track.sequence->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), duration);
    track.component->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), duration);
  }
  track.component->setInt64Item(MXF_ITEM_K(SourceClip, StartPosition), startPosition);
}

void AAFFileWriter::linkBorrowedSets()
{
  for (mxfpp::MetadataSet* s : m_borrowed) m_header->linkSet(s);
  m_linked = true;
}

void AAFFileWriter::unlinkBorrowedSets()
{
  if (!m_linked || !m_header) return;
  for (mxfpp::MetadataSet* s : m_borrowed) m_header->unlinkSet(s);
  m_linked = false;
}

OPAtomTrackSets AAFFileWriter::copyTrackSets(const OPAtomTrackSets& from)
{
  AvidHeaderMetadataEx* hm = m_header.get();
  OPAtomTrackSets to;
  to.track = hm->cloneSet(from.track);
  to.sequence = hm->cloneSet(from.sequence);
  to.component = hm->cloneSet(from.component);
  to.track->setStrongRefItem(MXF_ITEM_K(GenericTrack, Sequence), to.sequence);
  if (!mxf_set_empty_array_item(to.sequence->getCMetadataSet(), &MXF_ITEM_K(Sequence, StructuralComponents), 16))
    throw mxfpp::MXFException("sequence components not reset");
  to.sequence->appendStrongRefArrayItem(MXF_ITEM_K(Sequence, StructuralComponents), to.component);
  return to;
}

bool AAFFileWriter::build(const std::vector<OPAtomTrack*>& tracks, const AAFClipValues& clip, bool finalFile)
{
  unlinkBorrowedSets();
  m_borrowed.clear();
  if (tracks.empty()) return false;
  try {
    const OPAtomTrack* first = tracks.front();
    const mxfRational rate = rationalOf(first->fileTrack().track, MXF_ITEM_K(Track, EditRate));
    const mxfUMID materialUid = rawAs<mxfUMID>(first->materialPackage(), MXF_ITEM_K(GenericPackage, PackageUID));
    const mxfUMID tapeUid = rawAs<mxfUMID>(first->tapePackage(), MXF_ITEM_K(GenericPackage, PackageUID));
    const std::vector<uint8_t> created = first->materialPackage()->getRawItem(MXF_ITEM_K(GenericPackage, PackageCreationDate));
    if (created.size() != 8) throw mxfpp::MXFException("the material package has no creation date");
    mxfTimestamp now;
    now.year = uint16_t(created[0] << 8 | created[1]);
    now.month = created[2];
    now.day = created[3];
    now.hour = created[4];
    now.min = created[5];
    now.sec = created[6];
    now.qmsec = created[7];

    m_header.reset();
    m_dataModel.reset(new mxfpp::DataModel());
    m_header.reset(new AvidHeaderMetadataEx(m_dataModel.get()));
    AvidHeaderMetadataEx* hm = m_header.get();
    mxfpp::MetadataSet* root = hm->createSet(g_AAFRoot_set_key);
    if (!hm->buildMetaDictionaryB()) throw mxfpp::MXFException("metadictionary not complete");
    root->setUInt32Item(g_AAFRoot_FormatVersion_item_key, 8);
    if (!mxf_set_empty_array_item(root->getCMetadataSet(), &g_MetaDictionary_ClassDefinitions_item_key, 16))
      throw mxfpp::MXFException("root array not set");

    mxfpp::MetadataSet* preface = hm->createSet(g_Preface_set_key);
    preface->setTimestampItem(MXF_ITEM_K(Preface, LastModifiedDate), now);
    preface->setULItem(MXF_ITEM_K(Preface, OperationalPattern), kAAFPattern);
    preface->setUInt16Item(MXF_ITEM_K(Preface, ByteOrder), 0x4949);
    preface->setUInt32Item(MXF_ITEM_K(Preface, ObjectModelVersion), 1);
    preface->setUInt16Item(MXF_ITEM_K(Preface, Version), 0x0101);
    AddIdentifications(hm, preface, now, finalFile);

    mxfpp::MetadataSet* storage = hm->createSet(g_ContentStorage_set_key);
    preface->setStrongRefItem(MXF_ITEM_K(Preface, ContentStorage), storage);
    mxfpp::MetadataSet* material = hm->createSet(g_MaterialPackage_set_key);
    storage->appendStrongRefArrayItem(MXF_ITEM_K(ContentStorage, Packages), material);
    AddExportAttribute(material, "Duration", ascii16(clip.texts[0]));
    AddCreateDateAttribute(material, now);
    AddUserComment(material, "CaptureFPS", captureFps(clip.rate));
    AddUserComment(material, "Effective Area Aspect Ratio", std::to_string(clip.width) + ":" + std::to_string(clip.height));
    AddUserComment(material, "SourceFile", clip.texts[6]);
    appendInfoUserComments(material, clip.info);
    AddClipUserComments(material, clip.comments);
    AddUserComment(material, "SourceUMID", umidText(tapeUid));
    AddUserComment(material, "UMID", umidText(materialUid));
    AddUserComment(material, "VideoCodec", clip.texts[7]);
    copyItem(material, first->materialPackage(), MXF_ITEM_K(GenericPackage, Name));
    material->setUMIDItem(MXF_ITEM_K(GenericPackage, PackageUID), materialUid);
    material->setTimestampItem(MXF_ITEM_K(GenericPackage, PackageCreationDate), now);
    material->setTimestampItem(MXF_ITEM_K(GenericPackage, PackageModifiedDate), now);

    mxfpp::MetadataSet* tape = hm->createSet(g_SourcePackage_set_key);
    storage->appendStrongRefArrayItem(MXF_ITEM_K(ContentStorage, Packages), tape);
    auto* version = new AvidTaggedValue(hm);
    version->setName("_VERSION");
    const std::vector<uint8_t> two = avidIndirectInt32(33554432);
    version->setRawItem(g_TaggedValue_Value_item_key, two.data(), uint16_t(two.size()));
    tape->appendStrongRefArrayItem(g_GenericPackage_UserComments_item_key, version);
    tape->setStringItem(MXF_ITEM_K(GenericPackage, Name), clip.tapeName);
    tape->setUMIDItem(MXF_ITEM_K(GenericPackage, PackageUID), tapeUid);
    tape->setTimestampItem(MXF_ITEM_K(GenericPackage, PackageCreationDate), now);
    tape->setTimestampItem(MXF_ITEM_K(GenericPackage, PackageModifiedDate), now);

    for (const OPAtomTrack* t : tracks) {
      mxfpp::MetadataSet* materialCopy;
      mxfpp::MetadataSet* fileCopy = hm->cloneSet(t->fileTrack().track);
      borrowTrackComponents(t->fileTrack(), clip.duration, clip.fileStartPosition);
      fileCopy->setRationalItem(MXF_ITEM_K(Track, EditRate), rate);
      if (!finalFile) {
        materialCopy = hm->cloneSet(t->materialTrack().track);
        borrowTrackComponents(t->materialTrack(), clip.duration, 0);
        mxfpp::MetadataSet* file = t->filePackage();
        borrow(file);
        storage->appendStrongRefArrayItem(MXF_ITEM_K(ContentStorage, Packages), file);
        if (!mxf_set_empty_array_item(file->getCMetadataSet(), &MXF_ITEM_K(GenericPackage, Tracks), 16))
          throw mxfpp::MXFException("file package tracks not reset");
        file->appendStrongRefArrayItem(MXF_ITEM_K(GenericPackage, Tracks), fileCopy);
        borrow(t->descriptor());
        if (t->locator()) borrow(t->locator());
      } else {
        // A file package of this file's own: a new UMID, the track file's
        // descriptor without its locator, and a material track naming it.
        // The track's sets stay as the track files have them.
        mxfUMID uid;
        mxf_generate_umid(&uid);
        const OPAtomTrackSets m = copyTrackSets(t->materialTrack());
        m.sequence->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), clip.duration);
        m.component->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), clip.duration);
        m.component->setInt64Item(MXF_ITEM_K(SourceClip, StartPosition), 0);
        m.component->setUMIDItem(MXF_ITEM_K(SourceClip, SourcePackageID), uid);
        materialCopy = m.track;
        mxfpp::MetadataSet* file = hm->createSet(g_SourcePackage_set_key);
        copyItem(file, t->filePackage(), MXF_ITEM_K(GenericPackage, Name));
        file->setUMIDItem(MXF_ITEM_K(GenericPackage, PackageUID), uid);
        file->setTimestampItem(MXF_ITEM_K(GenericPackage, PackageCreationDate), now);
        file->setTimestampItem(MXF_ITEM_K(GenericPackage, PackageModifiedDate), now);
        storage->appendStrongRefArrayItem(MXF_ITEM_K(ContentStorage, Packages), file);
        file->appendStrongRefArrayItem(MXF_ITEM_K(GenericPackage, Tracks), fileCopy);
        mxfpp::MetadataSet* descriptor = hm->cloneSet(t->descriptor());
        if (!mxf_set_empty_array_item(descriptor->getCMetadataSet(), &MXF_ITEM_K(GenericDescriptor, Locators), 16))
          throw mxfpp::MXFException("descriptor locators not reset");
        file->setStrongRefItem(MXF_ITEM_K(SourcePackage, Descriptor), descriptor);
      }
      material->appendStrongRefArrayItem(MXF_ITEM_K(GenericPackage, Tracks), materialCopy);
      materialCopy->setRationalItem(MXF_ITEM_K(Track, EditRate), rate);

      mxfpp::MetadataSet* tapeCopy = hm->cloneSet(t->tapeTrack().track);
      borrowTrackComponents(t->tapeTrack(), 0, 0);
      tape->appendStrongRefArrayItem(MXF_ITEM_K(GenericPackage, Tracks), tapeCopy);
    }
    // The timecode track with its sequence and component (a reference
    // to a set left behind would dangle): lent, or copies in a final file.
    OPAtomTrackSets tc = first->timecodeTrack();
    mxfpp::MetadataSet* import = first->importDescriptor();
    if (finalFile) {
      tc = copyTrackSets(tc);
      import = hm->cloneSet(import);
    } else {
      borrow(tc.track);
      borrow(tc.sequence);
      borrow(tc.component);
      borrow(import);
    }
    tape->appendStrongRefArrayItem(MXF_ITEM_K(GenericPackage, Tracks), tc.track);
    tc.component->setInt64Item(MXF_ITEM_K(TimecodeComponent, StartTimecode), clip.startTimecode);
    tc.component->setBooleanItem(MXF_ITEM_K(TimecodeComponent, DropFrame), clip.dropFrame == 1);
    tape->setStrongRefItem(MXF_ITEM_K(SourcePackage, Descriptor), import);

    linkBorrowedSets();
    avidLinkReferencedSets(hm, preface);
    return true;
  } catch (const mxfpp::MXFException&) {
    unlinkBorrowedSets();
    return false;
  }
}

bool AAFFileWriter::write()
{
  if (!m_header) return false;
  bool ok = false;
  try {
    m_file.reset();
    m_file.reset(mxfpp::File::openNew(m_path));
    m_file->setMinLLen(9);
    mxfpp::Partition& header = m_file->createPartition();
    header.setKey(MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
    header.setVersion(1, 2);
    header.setIndexSID(0);
    header.setBodySID(0);
    header.setOperationalPattern(kAAFPattern);
    header.setKagSize(256);
    header.write(m_file.get());
    m_header->write(m_file.get(), &header, 0);
    mxfpp::Partition& footer = m_file->createPartitionFrom(header);
    footer.setKey(MXF_FOOTER_PARTITION, MXF_CLOSED_COMPLETE);
    footer.setIndexSID(0);
    footer.setBodySID(0);
    footer.setKagSize(256);
    footer.write(m_file.get());
    footer.fillToKag(m_file.get());
    m_file->writeRIP();
    m_file->updatePartitions();
    ok = m_file->close();
  } catch (const mxfpp::MXFException& e) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MXF5): '%s' not written: %s\n", m_path.c_str(), e.what());
  }
  unlinkBorrowedSets();
  return ok;
}

bool AAFFileWriter::create(const std::vector<OPAtomTrack*>& tracks, const AAFClipValues& clip, bool finalFile)
{
  return build(tracks, clip, finalFile) && write();
}

bool createAAFFile(const std::string& path, const std::vector<OPAtomTrack*>& tracks, const AAFClipValues& clip,
                   bool finalFile, const char* which)
{
  const std::string temporary = path + ".part";
  bool ok;
  {
    AAFFileWriter writer(temporary);
    ok = writer.create(tracks, clip, finalFile);
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temporary.c_str());
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MXF5): MXF OP Atom Writer : Failed to create %s.\n", which);
  }
  return ok;
}
