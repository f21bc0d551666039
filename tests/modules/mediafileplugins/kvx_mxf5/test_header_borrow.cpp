// Sets copied between header metadata and lent to another header: a copy
// keeps the items under a new InstanceUID; a lent set is written with the
// borrower's sets and stays its owner's, whichever header goes first.
#include <avid_header_metadata.h>
#include <mxflib.h>
#include "mxf5testutil.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
// key among `keys`.
std::vector<size_t> writeAndCount(mxfpp::HeaderMetadata* hm, const std::vector<const mxfKey*>& keys)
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
  const size_t ownerSets = mxf_get_num_sets(owner.hm->getCHeaderMetadata());
  const std::vector<const mxfKey*> keys = {&g_Track_set_key, &g_Sequence_set_key};
  {
    Header borrower;
    mxfpp::MetadataSet* copy = borrower.hm->cloneSet(track);
    borrower.hm->linkSet(seq);
    EXPECT_THROW(borrower.hm->linkSet(seq), mxfpp::MXFException);
    EXPECT_THROW(borrower.hm->linkSet(copy), mxfpp::MXFException);
    EXPECT_EQ(writeAndCount(borrower.hm.get(), keys), (std::vector<size_t>{1, 1}));
    // Its wrapper here goes with the unlink; the owner's stays.
    EXPECT_NE(borrower.hm->wrap(seqC), seq);
    const size_t lent = mxf_get_num_sets(borrower.hm->getCHeaderMetadata());
    borrower.hm->unlinkSet(seq);
    EXPECT_EQ(borrower.hm->getLinkedSetCount(), 0u);
    EXPECT_EQ(mxf_get_num_sets(borrower.hm->getCHeaderMetadata()), lent - 1);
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
