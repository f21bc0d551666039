// Sets copied between header metadata and lent to another header: a copy
// keeps the items under a new InstanceUID; a lent set is written with the
// borrower's sets and stays its owner's, whichever header goes first.
#include <avid_header_metadata.h>
#include <mxflib.h>
#include "mxf5testutil.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Header {
  mxfpp::DataModel dm;
  std::unique_ptr<AvidHeaderMetadataEx> hm{new AvidHeaderMetadataEx(&dm)};
};

// The clip's track: Track -> Sequence -> SourceClip.
mxfpp::MetadataSet* makeTrack(mxfpp::HeaderMetadata* hm)
{
  mxfpp::MetadataSet* track = hm->createSet(g_Track_set_key);
  track->setUInt32Item(MXF_ITEM_K(GenericTrack, TrackID), 3);
  track->setRationalItem(MXF_ITEM_K(Track, EditRate), {25, 1});
  mxfpp::MetadataSet* seq = hm->createSet(g_Sequence_set_key);
  seq->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), 10);
  track->setStrongRefItem(MXF_ITEM_K(GenericTrack, Sequence), seq);
  mxfpp::MetadataSet* clip = hm->createSet(g_SourceClip_set_key);
  clip->setInt64Item(MXF_ITEM_K(StructuralComponent, Duration), 10);
  seq->appendStrongRefArrayItem(MXF_ITEM_K(Sequence, StructuralComponents), clip);
  return track;
}

Bytes item(const mxfpp::MetadataSet* s, const mxfKey& key)
{
  uint16_t len = 0;
  const uint8_t* v = mxf_get_item(s->getCMetadataSet(), &key, &len);
  return v ? Bytes(v, v + len) : Bytes{};
}

// The header written alone in a file, read back: the count of each set
// key among `keys`, and the primer's entries.
std::vector<size_t> writeAndCount(mxfpp::HeaderMetadata* hm, const std::vector<const mxfKey*>& keys,
                                  size_t* primerEntries = nullptr)
{
  const std::string path = mxf5test::writeHeaderFile(hm);
  EXPECT_FALSE(path.empty());
  std::vector<size_t> counts(keys.size(), 0);
  auto reader = std::make_shared<mxflib::MXFFile>();
  EXPECT_TRUE(reader->Open(path));
  mxflib::PartitionPtr partition = reader->ReadPartition();
  EXPECT_TRUE(partition);
  if (partition && partition->ReadMetadata() > 0)
    for (const auto& o : partition->AllMetadata())
      for (size_t i = 0; i < keys.size(); ++i) counts[i] += std::equal(keys[i]->octet, keys[i]->octet + 16, o->GetUL().b);
  if (primerEntries) {
    // The batch count as written (a reader's primer map would fold repeats).
    std::ifstream in(path, std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto valueAt = [&](size_t klv, size_t* length) {
      const uint8_t l = b.at(klv + 16);
      size_t n = l & 0x7f, len = l;
      if (l & 0x80)
        for (size_t i = len = 0; i < n; ++i) len = len << 8 | b.at(klv + 17 + i);
      *length = len;
      return klv + 17 + ((l & 0x80) ? n : 0);
    };
    size_t len = 0;
    const size_t primer = valueAt(0, &len) + len;  // after the partition pack
    const size_t v = valueAt(primer, &len);
    *primerEntries = size_t(b.at(v)) << 24 | size_t(b.at(v + 1)) << 16 | size_t(b.at(v + 2)) << 8 | b.at(v + 3);
  }
  unlink(path.c_str());
  return counts;
}

TEST(HeaderMetadataSets, ACopyKeepsTheItemsUnderANewInstanceUID)
{
  Header from, to;
  mxfpp::MetadataSet* track = makeTrack(from.hm.get());
  const size_t fromSets = mxf_get_num_sets(from.hm->getCHeaderMetadata());
  const size_t toSets = mxf_get_num_sets(to.hm->getCHeaderMetadata());
  mxfpp::MetadataSet* copy = to.hm->cloneSet(track);
  EXPECT_EQ(copy->getHeaderMetadata(), to.hm.get());
  EXPECT_TRUE(mxf_equals_key(&copy->getKey(), &g_Track_set_key));
  EXPECT_FALSE(mxf_equals_key(&copy->getInstanceUID(), &track->getInstanceUID()));
  EXPECT_EQ(item(copy, MXF_ITEM_K(InterchangeObject, InstanceUID)),
            Bytes(copy->getInstanceUID().octet, copy->getInstanceUID().octet + 16));
  for (const mxfKey* k : {&MXF_ITEM_K(GenericTrack, TrackID), &MXF_ITEM_K(Track, EditRate), &MXF_ITEM_K(GenericTrack, Sequence)}) {
    EXPECT_FALSE(item(track, *k).empty());
    EXPECT_EQ(item(copy, *k), item(track, *k));
  }
  EXPECT_EQ(mxf_get_num_sets(from.hm->getCHeaderMetadata()), fromSets);
  EXPECT_EQ(mxf_get_num_sets(to.hm->getCHeaderMetadata()), toSets + 1);
}

TEST(HeaderMetadataSets, LentSetsAreWrittenByTheBorrowerAndStayTheOwners)
{
  Header owner;
  mxfpp::MetadataSet* track = makeTrack(owner.hm.get());
  MXFMetadataSet* seqC = nullptr;
  ASSERT_TRUE(mxf_get_strongref_item(track->getCMetadataSet(), &MXF_ITEM_K(GenericTrack, Sequence), &seqC));
  mxfpp::MetadataSet* seq = owner.hm->wrap(seqC);
  // An item each data model defines for itself (the Avid extension's).
  auto* wave = static_cast<mxfpp::InterchangeObject*>(owner.hm->createSet(g_WaveAudioDescriptor_set_key));
  wave->setAvidPrivateItem(1);
  const size_t ownerSets = mxf_get_num_sets(owner.hm->getCHeaderMetadata());
  const std::vector<const mxfKey*> keys = {&g_Track_set_key, &g_Sequence_set_key};
  {
    Header borrower;
    mxfpp::MetadataSet* copy = borrower.hm->cloneSet(track);
    borrower.hm->linkSet(seq);
    static_cast<mxfpp::InterchangeObject*>(borrower.hm->createSet(g_WaveAudioDescriptor_set_key))->setAvidPrivateItem(2);
    borrower.hm->linkSet(wave);
    EXPECT_THROW(borrower.hm->linkSet(seq), mxfpp::MXFException);
    EXPECT_THROW(borrower.hm->linkSet(copy), mxfpp::MXFException);
    // Each item once in the primer, though the lent sets' definitions come
    // from the owner's data model: InstanceUID, TrackID, EditRate, Sequence,
    // Duration, StructuralComponents, DataOffset.
    size_t primer = 0;
    EXPECT_EQ(writeAndCount(borrower.hm.get(), keys, &primer), (std::vector<size_t>{1, 1}));
    EXPECT_EQ(primer, 7u);
    // Its wrapper here goes with the unlink; the owner's stays.
    EXPECT_NE(borrower.hm->wrap(seqC), seq);
    const size_t lent = mxf_get_num_sets(borrower.hm->getCHeaderMetadata());
    borrower.hm->unlinkSet(seq);
    borrower.hm->unlinkSet(wave);
    EXPECT_EQ(borrower.hm->getLinkedSetCount(), 0u);
    EXPECT_EQ(mxf_get_num_sets(borrower.hm->getCHeaderMetadata()), lent - 2);
    // Still lent when the borrower goes: given back, not freed.
    borrower.hm->linkSet(seq);
    borrower.hm->linkSet(track);
  }
  EXPECT_EQ(mxf_get_num_sets(owner.hm->getCHeaderMetadata()), ownerSets);
  EXPECT_EQ(owner.hm->wrap(seqC), seq);
  EXPECT_EQ(item(seq, MXF_ITEM_K(StructuralComponent, Duration)), (Bytes{0, 0, 0, 0, 0, 0, 0, 10}));
  EXPECT_EQ(writeAndCount(owner.hm.get(), keys), (std::vector<size_t>{1, 1}));
}

// The owner going first: the borrower writes nothing of it and frees
// nothing of it.
TEST(HeaderMetadataSets, ABorrowerOutlivingTheOwnerAfterGivingBack)
{
  Header borrower;
  {
    Header owner;
    mxfpp::MetadataSet* track = makeTrack(owner.hm.get());
    borrower.hm->linkSet(track);
    borrower.hm->unlinkSet(track);
  }
  EXPECT_EQ(writeAndCount(borrower.hm.get(), {&g_Track_set_key}), (std::vector<size_t>{0}));
}

} // namespace
