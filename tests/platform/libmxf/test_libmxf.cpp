// The MXF write library's packs, byte by byte against the layouts of
// SMPTE 377-1: BER lengths, partition packs, the primer and local sets,
// fill items, index table segments, the random index pack, a header
// rewrite that must keep its size, and long fills skipped on disk.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mxf.h"

namespace {

using Bytes = std::vector<uint8_t>;

class LibMxf : public ::testing::Test {
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/libmxf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_path = m_dir + "/t.mxf";
    ASSERT_TRUE(mxf_disk_file_open_new(m_path.c_str(), &m_file));
  }
  void TearDown() override
  {
    if (m_file) mxf_file_close(&m_file);
    remove(m_path.c_str());
    rmdir(m_dir.c_str());
  }
  Bytes bytes()
  {
    if (m_file) {
      EXPECT_TRUE(mxf_file_close(&m_file));
    }
    std::ifstream in(m_path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static uint64_t be(const Bytes& b, size_t at, int n)
  {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + i);
    return v;
  }
  std::string m_dir, m_path;
  MXFFile* m_file = nullptr;
};

TEST(LibMxfBer, LengthsTakeTheShortestFormAtLeastTheMinimum)
{
  struct Row {
    uint8_t min;
    uint64_t len;
    Bytes want;
  } rows[] = {
      {1, 0x7F, {0x7F}},
      {1, 0x80, {0x81, 0x80}},
      {1, 0x1234, {0x82, 0x12, 0x34}},
      {4, 0x10, {0x83, 0x00, 0x00, 0x10}},
      {4, 0x01000000, {0x84, 0x01, 0x00, 0x00, 0x00}},
      {8, 5, {0x87, 0, 0, 0, 0, 0, 0, 5}},
      {9, 5, {0x88, 0, 0, 0, 0, 0, 0, 0, 5}},
  };
  for (const Row& r : rows) {
    const uint8_t n = mxf_ber_size(r.min, r.len);
    ASSERT_EQ(n, r.want.size()) << r.len;
    Bytes got(n);
    ASSERT_TRUE(mxf_write_buffer_fixed_l(got.data(), n, r.len));
    EXPECT_EQ(got, r.want) << r.len;
  }
  uint8_t b[9];
  EXPECT_FALSE(mxf_write_buffer_fixed_l(b, 1, 0x80));  // too long for the short form
  EXPECT_FALSE(mxf_write_buffer_fixed_l(b, 2, 0x100)); // one byte cannot hold it
}

TEST_F(LibMxf, PartitionPackFollowsTheLayout)
{
  MXFFilePartitions* list = nullptr;
  ASSERT_TRUE(mxf_create_file_partitions(&list));
  MXFPartition* header = nullptr;
  ASSERT_TRUE(mxf_append_new_partition(list, &header));
  mxf_set_partition_key(header, MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
  header->kagSize = 512;
  header->operationalPattern = g_OP1a_qq09_label;
  header->bodySID = 1;
  header->indexSID = 2;
  header->headerByteCount = 0x1234;
  ASSERT_TRUE(mxf_append_partition_esscont_label(header, &g_GCMultipleWrappings_label));
  ASSERT_TRUE(mxf_append_partition_esscont_label(header, &g_GCMultipleWrappings_label)); // once only
  EXPECT_EQ(mxf_partition_pack_size(m_file, header), 124u); // one label, 4-byte length
  ASSERT_TRUE(mxf_write_partition(m_file, list, header));
  ASSERT_TRUE(mxf_fill_to_position(m_file, 200));
  MXFPartition* footer = nullptr;
  ASSERT_TRUE(mxf_append_new_from_partition(list, header, &footer));
  mxf_set_partition_key(footer, MXF_FOOTER_PARTITION, MXF_CLOSED_COMPLETE);
  EXPECT_EQ(footer->bodySID, 0u);
  EXPECT_EQ(footer->kagSize, 512u);
  ASSERT_TRUE(mxf_write_partition(m_file, list, footer));
  ASSERT_TRUE(mxf_update_partitions(m_file, list));
  ASSERT_TRUE(mxf_write_rip(m_file, list));
  mxf_free_file_partitions(&list);

  const Bytes b = bytes();
  const Bytes key = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
  ASSERT_GE(b.size(), 124u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), key);
  EXPECT_EQ(be(b, 16, 4), 0x83000068u);  // 104 bytes
  EXPECT_EQ(be(b, 20, 2), 1u);           // major version
  EXPECT_EQ(be(b, 22, 2), 3u);           // minor version
  EXPECT_EQ(be(b, 24, 4), 512u);         // KAG
  EXPECT_EQ(be(b, 28, 8), 0u);           // this partition
  EXPECT_EQ(be(b, 36, 8), 0u);           // previous
  EXPECT_EQ(be(b, 44, 8), 200u);         // footer, set by the update
  EXPECT_EQ(be(b, 52, 8), 0x1234u);      // header byte count
  EXPECT_EQ(be(b, 60, 8), 0u);           // index byte count
  EXPECT_EQ(be(b, 68, 4), 2u);           // index SID
  EXPECT_EQ(be(b, 72, 8), 0u);           // body offset
  EXPECT_EQ(be(b, 80, 4), 1u);           // body SID
  EXPECT_EQ(Bytes(b.begin() + 84, b.begin() + 100), Bytes(g_OP1a_qq09_label.octet, g_OP1a_qq09_label.octet + 16));
  EXPECT_EQ(be(b, 100, 4), 1u);          // label count
  EXPECT_EQ(be(b, 104, 4), 16u);         // label size
  // The fill item from 124 to 200.
  EXPECT_EQ(Bytes(b.begin() + 124, b.begin() + 140), Bytes(g_KLVFill_key.octet, g_KLVFill_key.octet + 16));
  EXPECT_EQ(be(b, 140, 4), 0x83000000u + 200 - 124 - 20);
  // The footer points back at the header and at itself.
  EXPECT_EQ(b[200 + 13], 0x04);
  EXPECT_EQ(be(b, 200 + 28, 8), 200u);
  EXPECT_EQ(be(b, 200 + 36, 8), 0u);
  EXPECT_EQ(be(b, 200 + 44, 8), 200u);
  // RIP: key, length, (SID, offset) per partition, then its own size.
  const size_t rip = 324;
  ASSERT_EQ(b.size(), rip + 16 + 4 + 24 + 4);
  EXPECT_EQ(Bytes(b.begin() + rip, b.begin() + rip + 16),
            Bytes(g_RandomIndexPack_key.octet, g_RandomIndexPack_key.octet + 16));
  EXPECT_EQ(be(b, rip + 20, 4), 1u);
  EXPECT_EQ(be(b, rip + 24, 8), 0u);
  EXPECT_EQ(be(b, rip + 32, 4), 0u);
  EXPECT_EQ(be(b, rip + 36, 8), 200u);
  EXPECT_EQ(be(b, b.size() - 4, 4), 48u);
}

TEST_F(LibMxf, FillLandsExactlyOrRefusesASmallGap)
{
  for (uint64_t gap : {20ull, 21ull, 147ull, 148ull, 70000ull}) {
    const int64_t at = mxf_file_tell(m_file);
    ASSERT_TRUE(mxf_fill_to_position(m_file, uint64_t(at) + gap)) << gap;
    EXPECT_EQ(mxf_file_tell(m_file), at + int64_t(gap));
  }
  const int64_t at = mxf_file_tell(m_file);
  EXPECT_FALSE(mxf_fill_to_position(m_file, uint64_t(at) + 19));
  EXPECT_EQ(mxf_file_tell(m_file), at); // nothing written
  const Bytes b = bytes();
  EXPECT_EQ(b.size(), 20u + 21 + 147 + 148 + 70000);
  EXPECT_EQ(be(b, 16, 4), 0x83000000u);     // an empty fill
  EXPECT_EQ(be(b, 20 + 16, 4), 0x83000001u);
}

TEST_F(LibMxf, KagFillCountsFromThePartition)
{
  MXFFilePartitions* list = nullptr;
  ASSERT_TRUE(mxf_create_file_partitions(&list));
  MXFPartition* p = nullptr;
  ASSERT_TRUE(mxf_append_new_partition(list, &p));
  p->kagSize = 512;
  ASSERT_TRUE(mxf_write_partition(m_file, list, p));
  ASSERT_TRUE(mxf_fill_to_kag(m_file, p));
  EXPECT_EQ(mxf_file_tell(m_file), 512);
  ASSERT_TRUE(mxf_fill_to_kag(m_file, p)); // already there: nothing
  EXPECT_EQ(mxf_file_tell(m_file), 512);
  const uint8_t x[500] = {};
  ASSERT_EQ(mxf_file_write(m_file, x, 500), 500u); // 12 bytes before the grid: a whole KAG more
  ASSERT_TRUE(mxf_fill_to_kag(m_file, p));
  EXPECT_EQ(mxf_file_tell(m_file), 1536);
  mxf_free_file_partitions(&list);
}

TEST_F(LibMxf, PrimerAndSetsCarryEveryLocalTag)
{
  MXFDataModel* dm = nullptr;
  ASSERT_TRUE(mxf_load_data_model(&dm));
  ASSERT_TRUE(mxf_finalise_data_model(dm));
  MXFHeaderMetadata* hm = nullptr;
  ASSERT_TRUE(mxf_create_header_metadata(&hm, dm));
  MXFMetadataSet *track = nullptr, *seq = nullptr;
  ASSERT_TRUE(mxf_create_set(hm, &MXF_SET_K(Track), &track));
  ASSERT_TRUE(mxf_create_set(hm, &MXF_SET_K(Sequence), &seq));
  ASSERT_TRUE(mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackID), 7));
  ASSERT_TRUE(mxf_set_strongref_item(track, &MXF_ITEM_K(GenericTrack, Sequence), seq));
  ASSERT_TRUE(mxf_set_int64_item(seq, &MXF_ITEM_K(StructuralComponent, Duration), -1));
  const mxfKey unknown = {{1, 2, 3}};
  EXPECT_FALSE(mxf_set_uint32_item(track, &unknown, 1));
  EXPECT_EQ(mxf_find_set_by_key(hm, &MXF_SET_K(Sequence)), seq);
  ASSERT_TRUE(mxf_write_header_metadata(m_file, hm));
  const uint64_t size = uint64_t(mxf_file_tell(m_file));
  EXPECT_EQ(size, mxf_header_metadata_size(m_file, hm));

  // The same size again: a rewrite in place.
  ASSERT_TRUE(mxf_set_int64_item(seq, &MXF_ITEM_K(StructuralComponent, Duration), 250));
  ASSERT_TRUE(mxf_file_seek(m_file, 0, SEEK_SET));
  ASSERT_TRUE(mxf_write_header_metadata(m_file, hm));
  EXPECT_EQ(uint64_t(mxf_file_tell(m_file)), size);
  // A rewrite that would be longer is refused before a byte is written.
  ASSERT_TRUE(mxf_set_uint32_item(seq, &MXF_ITEM_K(GenericTrack, TrackNumber), 1));
  ASSERT_TRUE(mxf_file_seek(m_file, 0, SEEK_SET));
  EXPECT_FALSE(mxf_write_header_metadata(m_file, hm));
  EXPECT_EQ(mxf_file_tell(m_file), 0);

  const Bytes trackUid(mxf_set_instance_uid(track)->octet, mxf_set_instance_uid(track)->octet + 16);
  const Bytes seqUid(mxf_set_instance_uid(seq)->octet, mxf_set_instance_uid(seq)->octet + 16);
  mxf_free_header_metadata(&hm);
  mxf_free_data_model(&dm);

  const Bytes b = bytes();
  ASSERT_EQ(b.size(), size);
  // Primer: InstanceUID, TrackID, Sequence, Duration (first use order).
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), Bytes(g_PrimerPack_key.octet, g_PrimerPack_key.octet + 16));
  EXPECT_EQ(be(b, 16, 4), 0x83000000u + 8 + 4 * 18);
  EXPECT_EQ(be(b, 20, 4), 4u);
  EXPECT_EQ(be(b, 24, 4), 18u);
  const uint16_t tags[] = {0x3c0a, 0x4801, 0x4803, 0x0202};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(be(b, 28 + 18 * i, 2), tags[i]);
  EXPECT_EQ(Bytes(b.begin() + 30, b.begin() + 46), Bytes(MXF_ITEM_K(InterchangeObject, InstanceUID).octet,
                                                          MXF_ITEM_K(InterchangeObject, InstanceUID).octet + 16));
  // Track set: key, length, InstanceUID first, then its items as set.
  size_t at = 20 + 8 + 4 * 18;
  EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 16), Bytes(g_Track_set_key.octet, g_Track_set_key.octet + 16));
  EXPECT_EQ(be(b, at + 16, 4), 0x83000000u + 20 + 8 + 20);
  at += 20;
  EXPECT_EQ(be(b, at, 4), 0x3c0a0010u);
  EXPECT_EQ(Bytes(b.begin() + at + 4, b.begin() + at + 20), trackUid);
  EXPECT_EQ(be(b, at + 20, 4), 0x48010004u);
  EXPECT_EQ(be(b, at + 24, 4), 7u);
  EXPECT_EQ(be(b, at + 28, 4), 0x48030010u);
  EXPECT_EQ(Bytes(b.begin() + at + 32, b.begin() + at + 48), seqUid); // strong reference
  at += 48;
  EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 16), Bytes(g_Sequence_set_key.octet, g_Sequence_set_key.octet + 16));
  EXPECT_EQ(be(b, at + 20 + 20, 4), 0x02020008u);
  EXPECT_EQ(be(b, at + 20 + 24, 8), 250u);
}

// More distinct items than an Avid header's metadictionary names (over 256):
// every one gets its primer entry, and entries no set uses are named too,
// an item of the data model with its own tag.
TEST_F(LibMxf, PrimerNamesEveryItemAndEveryRegisteredEntry)
{
  MXFDataModel* dm = nullptr;
  ASSERT_TRUE(mxf_load_data_model(&dm));
  std::vector<mxfKey> keys(300);
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i] = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0e, 0x7f, 0x01, uint8_t(i >> 8), uint8_t(i)}};
    ASSERT_TRUE(mxf_register_item_def(dm, "Extra", &MXF_SET_K(Preface), &keys[i], 0, MXF_T_UINT8));
  }
  ASSERT_TRUE(mxf_finalise_data_model(dm));
  MXFHeaderMetadata* hm = nullptr;
  ASSERT_TRUE(mxf_create_header_metadata(&hm, dm));
  MXFMetadataSet* preface = nullptr;
  ASSERT_TRUE(mxf_create_set(hm, &MXF_SET_K(Preface), &preface));
  for (const mxfKey& k : keys) ASSERT_TRUE(mxf_set_uint8_item(preface, &k, 1));
  const mxfKey unused = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0e, 0x7f, 0x02}};
  mxfLocalTag tag = 0, again = 0, known = 0;
  ASSERT_TRUE(mxf_register_primer_entry(hm, &unused, 0, &tag));
  ASSERT_TRUE(mxf_register_primer_entry(hm, &unused, 0, &again));
  EXPECT_EQ(tag, again);
  EXPECT_LT(tag, 0xffff - 299); // below the data model's dynamic tags
  ASSERT_TRUE(mxf_register_primer_entry(hm, &keys[5], 0x1234, &known));
  EXPECT_EQ(known, mxf_find_item_def(dm, &keys[5])->tag);
  const mxfKey clash = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0e, 0x7f, 0x03}};
  EXPECT_FALSE(mxf_register_primer_entry(hm, &clash, tag, nullptr));
  ASSERT_TRUE(mxf_write_header_metadata(m_file, hm));
  EXPECT_EQ(uint64_t(mxf_file_tell(m_file)), mxf_header_metadata_size(m_file, hm));
  mxf_free_header_metadata(&hm);
  mxf_free_data_model(&dm);
  const Bytes b = bytes();
  const size_t v = 16 + 4;
  ASSERT_EQ(be(b, v, 4), 302u); // InstanceUID, 300 items, the unused entry
  EXPECT_EQ(be(b, v + 8 + 18 * 301, 2), tag);
  EXPECT_EQ(Bytes(b.begin() + v + 8 + 18 * 301 + 2, b.begin() + v + 8 + 18 * 302), Bytes(unused.octet, unused.octet + 16));
}

TEST_F(LibMxf, HdcamExtensionGivesTheSubDescriptorItsOwnDynamicTags)
{
  MXFDataModel* dm = nullptr;
  ASSERT_TRUE(mxf_load_data_model(&dm));
  // Without the extension the sub-descriptor's items are unknown.
  EXPECT_EQ(mxf_find_item_def(dm, &g_MPEG4SubDescriptor_BitRate_item_key), nullptr);
  MXFHeaderMetadata* hm = nullptr;
  EXPECT_FALSE(mxf_create_header_metadata(&hm, dm)); // sets only once the model is final
  ASSERT_TRUE(mxf_hdcam_load_extensions(dm));
  ASSERT_TRUE(mxf_finalise_data_model(dm));
  const mxfKey unknownSet = {{9, 9, 9}};
  EXPECT_FALSE(mxf_register_item_def(dm, "Late", &g_MPEG4SubDescriptor_set_key, &unknownSet, 0, MXF_T_UINT8));
  ASSERT_TRUE(mxf_create_header_metadata(&hm, dm));
  MXFMetadataSet *cdci = nullptr, *sub = nullptr;
  ASSERT_TRUE(mxf_create_set(hm, &MXF_SET_K(CDCIEssenceDescriptor), &cdci));
  ASSERT_TRUE(mxf_create_set(hm, &g_MPEG4SubDescriptor_set_key, &sub));
  ASSERT_TRUE(mxf_add_array_item_strongref(cdci, &g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key, sub));
  ASSERT_TRUE(mxf_set_boolean_item(sub, &g_MPEG4SubDescriptor_SingleSequence_item_key, 1));
  ASSERT_TRUE(mxf_set_uint16_item(sub, &g_MPEG4SubDescriptor_MaxGOV_item_key, 1));
  ASSERT_TRUE(mxf_set_uint32_item(sub, &g_MPEG4SubDescriptor_BitRate_item_key, 180000000u));
  ASSERT_TRUE(mxf_set_uint8_item(sub, &g_MPEG4SubDescriptor_ProfileLevel_item_key, 0xE2));
  ASSERT_TRUE(mxf_write_header_metadata(m_file, hm));
  const Bytes subUid(mxf_set_instance_uid(sub)->octet, mxf_set_instance_uid(sub)->octet + 16);
  mxf_free_header_metadata(&hm);
  mxf_free_data_model(&dm);

  const Bytes b = bytes();
  // Primer: InstanceUID, the link, then the four items; the link and the
  // items take distinct tags of the dynamic range.
  const uint32_t n = uint32_t(be(b, 20, 4));
  ASSERT_EQ(n, 6u);
  std::vector<uint16_t> tags;
  for (uint32_t i = 0; i < n; ++i) tags.push_back(uint16_t(be(b, 28 + 18 * i, 2)));
  EXPECT_EQ(tags[0], 0x3c0a);
  for (uint32_t i = 1; i < n; ++i) {
    EXPECT_GE(tags[i], 0x8000) << i;
    for (uint32_t j = 1; j < i; ++j) EXPECT_NE(tags[i], tags[j]);
  }
  const mxfKey& link = g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key;
  EXPECT_EQ(Bytes(b.begin() + 28 + 18 + 2, b.begin() + 28 + 18 + 18), Bytes(link.octet, link.octet + 16));
  // The CDCI set's link: a batch of one strong reference to the sub-descriptor.
  size_t at = 20 + 8 + n * 18;
  at += 20 + 20; // CDCI key and length, its InstanceUID
  EXPECT_EQ(be(b, at, 2), tags[1]);
  EXPECT_EQ(be(b, at + 2, 2), 8u + 16u);
  EXPECT_EQ(be(b, at + 4, 4), 1u);
  EXPECT_EQ(be(b, at + 8, 4), 16u);
  EXPECT_EQ(Bytes(b.begin() + at + 12, b.begin() + at + 28), subUid);
  at += 28;
  EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 16),
            Bytes(g_MPEG4SubDescriptor_set_key.octet, g_MPEG4SubDescriptor_set_key.octet + 16));
  at += 20 + 20; // its key, length and InstanceUID
  EXPECT_EQ(be(b, at, 4), uint64_t(tags[2]) << 16 | 1u);
  EXPECT_EQ(be(b, at + 4, 1), 1u);
  EXPECT_EQ(be(b, at + 5 + 4, 2), 1u);                 // MaxGOV
  EXPECT_EQ(be(b, at + 11 + 4, 4), 180000000u);        // BitRate
  EXPECT_EQ(be(b, at + 19 + 4, 1), 0xE2u);             // ProfileLevel
}

TEST_F(LibMxf, ArraysAndTextsKeepTheirLayout)
{
  MXFHeaderMetadata* hm = nullptr;
  ASSERT_TRUE(mxf_create_header_metadata(&hm, nullptr));
  MXFMetadataSet *pkg = nullptr, *t1 = nullptr, *t2 = nullptr;
  ASSERT_TRUE(mxf_create_set(hm, &MXF_SET_K(MaterialPackage), &pkg));
  ASSERT_TRUE(mxf_create_set(hm, &MXF_SET_K(Track), &t1));
  ASSERT_TRUE(mxf_create_set(hm, &MXF_SET_K(Track), &t2));
  ASSERT_TRUE(mxf_add_array_item_strongref(pkg, &MXF_ITEM_K(GenericPackage, Tracks), t1));
  ASSERT_TRUE(mxf_add_array_item_strongref(pkg, &MXF_ITEM_K(GenericPackage, Tracks), t2));
  ASSERT_TRUE(mxf_set_utf16string_item(pkg, &MXF_ITEM_K(GenericPackage, Name), "A\xC3\xA9", 4));
  uint16_t len = 0;
  const uint8_t* v = mxf_get_item(pkg, &MXF_ITEM_K(GenericPackage, Tracks), &len);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(len, 8 + 32);
  EXPECT_EQ(Bytes(v, v + 8), (Bytes{0, 0, 0, 2, 0, 0, 0, 16}));
  EXPECT_EQ(Bytes(v + 24, v + 40), Bytes(mxf_set_instance_uid(t2)->octet, mxf_set_instance_uid(t2)->octet + 16));
  v = mxf_get_item(pkg, &MXF_ITEM_K(GenericPackage, Name), &len);
  ASSERT_EQ(len, 8);
  EXPECT_EQ(Bytes(v, v + 8), (Bytes{0, 'A', 0, 0xE9, 0, 0, 0, 0}));
  EXPECT_FALSE(mxf_set_utf16string_item(pkg, &MXF_ITEM_K(GenericPackage, Name), "toolong", 4));
  uint8_t* lines = nullptr;
  MXFMetadataSet* cdci = nullptr;
  ASSERT_TRUE(mxf_create_set(hm, &MXF_SET_K(CDCIEssenceDescriptor), &cdci));
  ASSERT_TRUE(mxf_alloc_array_item_elements(cdci, &MXF_ITEM_K(GenericPictureEssenceDescriptor, VideoLineMap), 4, 2,
                                            &lines));
  lines[3] = 21;
  v = mxf_get_item(cdci, &MXF_ITEM_K(GenericPictureEssenceDescriptor, VideoLineMap), &len);
  EXPECT_EQ(Bytes(v, v + len), (Bytes{0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 21, 0, 0, 0, 0}));
  mxf_free_header_metadata(&hm);
}

TEST_F(LibMxf, ConstantSizeIndexSegment)
{
  MXFIndexTableSegment* s = nullptr;
  ASSERT_TRUE(mxf_create_index_table_segment(&s));
  s->indexEditRate = {25, 1};
  s->indexDuration = 250;
  s->editUnitByteCount = 1000;
  s->indexSID = 2;
  s->bodySID = 1;
  ASSERT_TRUE(mxf_add_delta_entry(s, 0, 0, 0));
  ASSERT_TRUE(mxf_add_delta_entry(s, 0, 0, 700));
  ASSERT_TRUE(mxf_write_index_table_segment_header(m_file, s, 0));
  EXPECT_EQ(uint64_t(mxf_file_tell(m_file)), mxf_index_table_segment_size(m_file, s, 0));
  const Bytes uid(s->instanceUID.octet, s->instanceUID.octet + 16);
  mxf_free_index_table_segment(&s);
  const Bytes b = bytes();
  ASSERT_EQ(b.size(), 20u + 90 + 24);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), Bytes(g_IndexTableSegment_key.octet, g_IndexTableSegment_key.octet + 16));
  EXPECT_EQ(be(b, 16, 4), 0x83000000u + 90 + 24);
  EXPECT_EQ(be(b, 20, 4), 0x3c0a0010u);
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 40), uid);
  EXPECT_EQ(be(b, 40, 4), 0x3f0b0008u);
  EXPECT_EQ(be(b, 44, 8), 0x0000001900000001ull);
  EXPECT_EQ(be(b, 52, 4), 0x3f0c0008u);
  EXPECT_EQ(be(b, 56, 8), 0u);
  EXPECT_EQ(be(b, 64, 4), 0x3f0d0008u);
  EXPECT_EQ(be(b, 68, 8), 250u);
  EXPECT_EQ(be(b, 76, 4), 0x3f050004u);
  EXPECT_EQ(be(b, 80, 4), 1000u);
  EXPECT_EQ(be(b, 84, 4), 0x3f060004u);
  EXPECT_EQ(be(b, 88, 4), 2u);
  EXPECT_EQ(be(b, 92, 4), 0x3f070004u);
  EXPECT_EQ(be(b, 96, 4), 1u);
  EXPECT_EQ(be(b, 100, 4), 0x3f080001u);
  EXPECT_EQ(be(b, 105, 4), 0x3f0e0001u);
  EXPECT_EQ(be(b, 110, 4), 0x3f090014u);
  EXPECT_EQ(be(b, 114, 4), 2u);
  EXPECT_EQ(be(b, 118, 4), 6u);
  EXPECT_EQ(be(b, 122 + 6 + 2, 4), 700u);
}

// Entries of a sliced segment carry where each later slice starts in its
// edit unit, and the entry size counts those offsets.
TEST_F(LibMxf, SlicedIndexEntriesCarryTheirSliceOffsets)
{
  MXFIndexTableSegment* s = nullptr;
  ASSERT_TRUE(mxf_create_index_table_segment(&s));
  s->indexEditRate = {25, 1};
  s->indexDuration = 2;
  s->sliceCount = 2;
  ASSERT_TRUE(mxf_add_delta_entry(s, 0, 0, 0));
  ASSERT_TRUE(mxf_add_delta_entry(s, 0, 1, 0));
  ASSERT_TRUE(mxf_add_delta_entry(s, 0, 2, 0));
  ASSERT_TRUE(mxf_write_index_table_segment_header(m_file, s, 2));
  const uint64_t size = mxf_index_table_segment_size(m_file, s, 2);
  mxf_free_index_table_segment(&s);
  MXFIndexEntry e{};
  e.flags = 0x80;
  e.streamOffset = 0x1234;
  e.sliceCount = 2;
  e.sliceOffset[0] = 1020;
  e.sliceOffset[1] = 2000;
  ASSERT_TRUE(mxf_write_index_entry(m_file, &e));
  e.streamOffset = 0x5678;
  ASSERT_TRUE(mxf_write_index_entry(m_file, &e));
  EXPECT_EQ(uint64_t(mxf_file_tell(m_file)), size);
  const Bytes b = bytes();
  ASSERT_EQ(b.size(), size);
  // The entry array: count 2, each 11 + 2 x 4 bytes.
  const size_t at = b.size() - 2 * 19 - 8;
  EXPECT_EQ(be(b, at - 4, 2), 0x3f0au);
  EXPECT_EQ(be(b, at, 4), 2u);
  EXPECT_EQ(be(b, at + 4, 4), 19u);
  EXPECT_EQ(b[at + 8 + 2], 0x80);
  EXPECT_EQ(be(b, at + 8 + 3, 8), 0x1234u);
  EXPECT_EQ(be(b, at + 8 + 11, 4), 1020u);
  EXPECT_EQ(be(b, at + 8 + 15, 4), 2000u);
  EXPECT_EQ(be(b, at + 8 + 19 + 3, 8), 0x5678u);
}

TEST_F(LibMxf, EssenceElementIsKeyLengthAndTheBytes)
{
  const mxfKey key = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x02, 0x01}};
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  ASSERT_TRUE(mxf_write_essence_element(m_file, &key, 4, data.data(), uint32_t(data.size())));
  ASSERT_TRUE(mxf_write_essence_element(m_file, &key, 8, data.data(), 3));
  EXPECT_EQ(mxf_file_tell(m_file), 20 + 100000 + 24 + 3);
  const Bytes b = bytes();
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), Bytes(key.octet, key.octet + 16));
  EXPECT_EQ(be(b, 16, 4), 0x830186A0u);
  EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 100020), data);
  EXPECT_EQ(be(b, 100020 + 16, 8), 0x8700000000000003ull);
}

// The same writes with long fills skipped and written: equal bytes (a
// fill over bytes written before is zeros, a fill ending the file is in
// it), and the skipped file leaves its fills' blocks unallocated.
TEST_F(LibMxf, SkippedFillsReadAsTheWrittenOnesAndTakeNoDisk)
{
  const std::string written = m_dir + "/w.mxf";
  MXFFile* w = nullptr;
  ASSERT_TRUE(mxf_disk_file_open_new(written.c_str(), &w));
  mxf_file_set_skip_fills(m_file, 1);
  const mxfKey key = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x02, 0x01}};
  const std::vector<uint8_t> data(300000, 0xA5), small(100, 0x5A);
  for (MXFFile* f : {m_file, w}) {
    ASSERT_TRUE(mxf_file_write(f, small.data(), uint32_t(small.size())) == small.size());
    ASSERT_TRUE(mxf_fill_to_position(f, 0x80000)); // header fill
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(mxf_write_essence_element(f, &key, 4, data.data(), uint32_t(data.size())));
      ASSERT_TRUE(mxf_fill_to_position(f, 0x80000 + (k + 1) * 0x100000ull)); // slot fill
      ASSERT_TRUE(mxf_file_write(f, small.data(), 30) == 30);
      ASSERT_TRUE(mxf_fill_to_position(f, uint64_t(mxf_file_tell(f)) + 40)); // short fill
    }
    // A fill over an element written before, then one past the end.
    const int64_t end = mxf_file_tell(f);
    ASSERT_TRUE(mxf_file_seek(f, 0x80000, SEEK_SET));
    ASSERT_TRUE(mxf_fill_to_position(f, 0x80000 + 200000));
    ASSERT_TRUE(mxf_file_seek(f, end, SEEK_SET));
    ASSERT_TRUE(mxf_fill_to_position(f, uint64_t(end) + 0x40000));
    EXPECT_EQ(mxf_file_size(f), end + 0x40000);
  }
  ASSERT_TRUE(mxf_file_close(&w));
  std::ifstream in(written, std::ios::binary);
  const Bytes want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes got = bytes();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(be(got, 0x80000 + 16, 4), 0x83000000u + 200000 - 20);
  struct stat st, wst;
  ASSERT_EQ(stat(m_path.c_str(), &st), 0);
  ASSERT_EQ(stat(written.c_str(), &wst), 0);
  EXPECT_LT(int64_t(st.st_blocks) * 512, 4 * 400000) << "the skipped fills are on disk";
  EXPECT_GT(int64_t(wst.st_blocks) * 512, int64_t(want.size()) * 9 / 10);
  remove(written.c_str());
}

// A file in memory reads back a fill that ends it as zeros.
TEST(LibMxfMemory, ASkippedFillEndingTheFileReadsBackAsZeros)
{
  MXFFile* f = nullptr;
  ASSERT_TRUE(mxf_mem_file_open_new(&f));
  mxf_file_set_skip_fills(f, 1);
  const uint8_t head[4] = {1, 2, 3, 4};
  ASSERT_EQ(mxf_file_write(f, head, 4), 4u);
  ASSERT_TRUE(mxf_fill_to_position(f, 100000));
  std::vector<uint8_t> back(100000, 0xFF);
  ASSERT_EQ(mxf_file_read_back(f, 0, back.data(), uint32_t(back.size())), 100000u);
  EXPECT_EQ(back[3], 4);
  EXPECT_EQ(back[4], 0x06); // the fill's key
  EXPECT_EQ(std::count(back.begin() + 4 + 20, back.end(), 0), 100000 - 24);
  mxf_file_close(&f);
}

} // namespace
