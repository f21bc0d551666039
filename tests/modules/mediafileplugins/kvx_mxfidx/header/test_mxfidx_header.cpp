// The header partition an MXF index holds, read and walked: headers made by
// the MXF write library with the cases the walk must tell apart (field
// heights, 10-bit line sizes, sound elements of two channels, a timecode
// sequence of two components), and headers whose byte count or primer is
// wrong, which fail the read.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvmxfidxmeta.h"
#include "mxf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Data definitions put on each sequence and component, so a reader can tell the kind of a track.
// Counting bytes from 0, picture and sound differ only in byte 12 (1 against 2), and timecode has
// 1 instead of 2 in byte 11.
const mxfUL kPicture = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x01, 0, 0, 0}};
const mxfUL kSound = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x02, 0, 0, 0}};
const mxfUL kTimecode = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x01, 0x01, 0, 0, 0}};
// Picture coding label put on the picture descriptor. Its byte 13 is the 0x04 that the "rate and
// durations" case looks for, so a change here has to be matched there.
const mxfUL kMpeg422 = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01, 0x04, 0x02, 0}};

// The defaults describe a field-based picture: with layout 1 both heights count the lines of one
// field, so 540 stands for a 1080 frame. Cases change single members from this starting point.
struct Picture {
  uint8_t layout = 1;
  uint32_t storedHeight = 540, displayHeight = 540, width = 1920, depth = 8;
};

// What one header holds; the builder adds the sets a walk follows.
struct Spec {
  Picture picture;
  // One descriptor and one track in each package per entry; the value is that descriptor's channel
  // count, so {2, 2} is four channels in two elements.
  std::vector<uint32_t> soundChannels = {2, 2};
  // One component per entry, all in the same sequence. The starts differ by 100 so that the value
  // the walk reports shows which component it kept.
  std::vector<int64_t> timecodeStarts = {900000, 900100};
  // When false the set is left out altogether, while packages, tracks and descriptors are still
  // written.
  bool essenceContainerData = true;
  int64_t byteCountSkew = 0;  // added to the header byte count written
};

// Turns a Spec into the bytes of a header partition. make() owns the library objects and the
// temporary file, sets() fills the metadata, and track(), sourceClip() and set() create the pieces
// it links together.
class Builder {
public:
  explicit Builder(const Spec& s) : m_spec(s) {}
  // Gives the partition pack followed by the header metadata, read back from a temporary file. The
  // result is empty when the directory, the library set-up or a write fails, so callers check for
  // that before using it.
  Bytes make()
  {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/mxfidxh_XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string path = std::string(dir) + "/h.mxf";
    MXFFile* f = nullptr;
    MXFDataModel* dm = nullptr;
    MXFHeaderMetadata* hm = nullptr;
    Bytes out;
    // The order matters: the data model is loaded and finalised before header metadata is created
    // on it, and the sets come last. The first failure stops the chain and leaves the later
    // pointers null for the clean-up below.
    if (mxf_disk_file_open_new(path.c_str(), &f) && mxf_load_data_model(&dm) && mxf_finalise_data_model(dm) &&
        mxf_create_header_metadata(&hm, dm) && sets(hm)) {
      MXFFilePartitions* list = nullptr;
      MXFPartition* header = nullptr;
      mxf_create_file_partitions(&list);
      mxf_append_new_partition(list, &header);
      mxf_set_partition_key(header, MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
      // The count goes into the partition pack, which is written before the metadata, so it is
      // worked out beforehand. The sum is signed so that a skew of -1 gives one byte less than the
      // true size; the metadata itself stays intact.
      header->headerByteCount = uint64_t(int64_t(mxf_header_metadata_size(f, hm)) + m_spec.byteCountSkew);
      if (mxf_write_partition(f, list, header) && mxf_write_header_metadata(f, hm)) {
        // Closing flushes the buffered writes before the file is read through a second handle. It
        // also clears f, which keeps the close further down from running twice.
        mxf_file_close(&f);
        std::ifstream in(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      mxf_free_file_partitions(&list);
    }
    if (f) mxf_file_close(&f);
    // The metadata refers to the data model's definitions, so it is freed before the model.
    mxf_free_header_metadata(&hm);
    mxf_free_data_model(&dm);
    // rmdir removes only an empty directory, so the file goes first.
    remove(path.c_str());
    rmdir(dir);
    return out;
  }

private:
  // The new set belongs to hm and is released with it; callers hold plain pointers and free
  // nothing.
  MXFMetadataSet* set(MXFHeaderMetadata* hm, const mxfKey& key)
  {
    MXFMetadataSet* s = nullptr;
    return mxf_create_set(hm, &key, &s) ? s : nullptr;
  }
  // A track of `kind` with a sequence of one component.
  MXFMetadataSet* track(MXFHeaderMetadata* hm, uint32_t id, uint32_t number, const mxfUL& kind, MXFMetadataSet* clip)
  {
    // A null clip leaves the component array empty: the source package's tracks stay that way, and
    // the timecode track gets its components afterwards in sets().
    MXFMetadataSet* t = set(hm, MXF_SET_K(Track));
    MXFMetadataSet* seq = set(hm, MXF_SET_K(Sequence));
    const mxfRational rate = {25, 1};
    mxf_set_uint32_item(t, &MXF_ITEM_K(GenericTrack, TrackID), id);
    // Zero means no TrackNumber item at all, as for the timecode track; essence tracks use their
    // track ID as the number.
    if (number) mxf_set_uint32_item(t, &MXF_ITEM_K(GenericTrack, TrackNumber), number);
    mxf_set_rational_item(t, &MXF_ITEM_K(Track, EditRate), &rate);
    mxf_set_strongref_item(t, &MXF_ITEM_K(GenericTrack, Sequence), seq);
    mxf_set_ul_item(seq, &MXF_ITEM_K(StructuralComponent, DataDefinition), &kind);
    // The same length of 10 as in sourceClip() and the timecode components, and the value the
    // duration checks expect.
    mxf_set_int64_item(seq, &MXF_ITEM_K(StructuralComponent, Duration), 10);
    // 16 is the size in bytes of one reference, the element length of the array.
    mxf_set_empty_array_item(seq, &MXF_ITEM_K(Sequence, StructuralComponents), 16);
    if (clip) mxf_add_array_item_strongref(seq, &MXF_ITEM_K(Sequence, StructuralComponents), clip);
    return t;
  }
  // A material package track reaches its essence through this clip: the package UMID and the track
  // ID together name the matching track in the source package.
  MXFMetadataSet* sourceClip(MXFHeaderMetadata* hm, const mxfUMID& package, uint32_t trackID, const mxfUL& kind)
  {
    MXFMetadataSet* c = set(hm, MXF_SET_K(SourceClip));
    mxf_set_ul_item(c, &MXF_ITEM_K(StructuralComponent, DataDefinition), &kind);
    mxf_set_int64_item(c, &MXF_ITEM_K(StructuralComponent, Duration), 10);
    mxf_set_umid_item(c, &MXF_ITEM_K(SourceClip, SourcePackageID), &package);
    mxf_set_uint32_item(c, &MXF_ITEM_K(SourceClip, SourceTrackID), trackID);
    return c;
  }
  // Builds the whole graph: a material package whose clips point to the source package, and a
  // source package whose multiple descriptor holds one sub-descriptor per essence track.
  bool sets(MXFHeaderMetadata* hm)
  {
    mxfUMID source, material;
    mxf_generate_umid(&source);
    mxf_generate_umid(&material);
    if (m_spec.essenceContainerData) {
      MXFMetadataSet* ecd = set(hm, MXF_SET_K(EssenceContainerData));
      mxf_set_uint32_item(ecd, &MXF_ITEM_K(EssenceContainerData, BodySID), 1);
    }
    // Material package: the picture, each sound track, the timecode.
    MXFMetadataSet* mp = set(hm, MXF_SET_K(MaterialPackage));
    mxf_set_umid_item(mp, &MXF_ITEM_K(GenericPackage, PackageUID), &material);
    mxf_set_empty_array_item(mp, &MXF_ITEM_K(GenericPackage, Tracks), 16);
    MXFMetadataSet* sp = set(hm, MXF_SET_K(SourcePackage));
    mxf_set_umid_item(sp, &MXF_ITEM_K(GenericPackage, PackageUID), &source);
    mxf_set_empty_array_item(sp, &MXF_ITEM_K(GenericPackage, Tracks), 16);
    MXFMetadataSet* multiple = set(hm, MXF_SET_K(MultipleDescriptor));
    mxf_set_empty_array_item(multiple, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), 16);
    mxf_set_strongref_item(sp, &MXF_ITEM_K(SourcePackage, Descriptor), multiple);
    uint32_t id = 1;
    // Adds one essence track to both packages under a shared ID and ties the descriptor to it
    // through LinkedTrackID. With the default Spec the picture gets ID 1 and the two sound tracks
    // 2 and 3. All three uses must agree, or clip, track and descriptor no longer match.
    auto both = [&](const mxfUL& kind, MXFMetadataSet* descriptor) {
      const uint32_t trackID = id++;
      mxf_add_array_item_strongref(mp, &MXF_ITEM_K(GenericPackage, Tracks),
                                   track(hm, trackID, trackID, kind, sourceClip(hm, source, trackID, kind)));
      mxf_add_array_item_strongref(sp, &MXF_ITEM_K(GenericPackage, Tracks), track(hm, trackID, trackID, kind, nullptr));
      mxf_set_uint32_item(descriptor, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), trackID);
      mxf_add_array_item_strongref(multiple, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), descriptor);
    };
    const Picture& p = m_spec.picture;
    MXFMetadataSet* cdci = set(hm, MXF_SET_K(CDCIEssenceDescriptor));
    mxf_set_uint8_item(cdci, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FrameLayout), p.layout);
    mxf_set_uint32_item(cdci, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredWidth), p.width);
    mxf_set_uint32_item(cdci, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredHeight), p.storedHeight);
    mxf_set_uint32_item(cdci, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayWidth), p.width);
    mxf_set_uint32_item(cdci, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayHeight), p.displayHeight);
    mxf_set_uint32_item(cdci, &MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), p.depth);
    mxf_set_ul_item(cdci, &MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding), &kMpeg422);
    both(kPicture, cdci);
    for (uint32_t channels : m_spec.soundChannels) {
      MXFMetadataSet* wave = set(hm, MXF_SET_K(WaveAudioDescriptor));
      const mxfRational rate = {48000, 1};
      mxf_set_rational_item(wave, &MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioSamplingRate), &rate);
      mxf_set_uint32_item(wave, &MXF_ITEM_K(GenericSoundEssenceDescriptor, ChannelCount), channels);
      mxf_set_uint32_item(wave, &MXF_ITEM_K(GenericSoundEssenceDescriptor, QuantizationBits), 24);
      both(kSound, wave);
    }
    // Timecode: one sequence of the given components.
    MXFMetadataSet* tc = track(hm, 99, 0, kTimecode, nullptr);
    // track() returns only the track, so its sequence is fetched back through the reference in
    // order to append the components.
    MXFMetadataSet* seq = nullptr;
    mxf_get_strongref_item(tc, &MXF_ITEM_K(GenericTrack, Sequence), &seq);
    for (int64_t start : m_spec.timecodeStarts) {
      MXFMetadataSet* c = set(hm, MXF_SET_K(TimecodeComponent));
      mxf_set_ul_item(c, &MXF_ITEM_K(StructuralComponent, DataDefinition), &kTimecode);
      mxf_set_int64_item(c, &MXF_ITEM_K(StructuralComponent, Duration), 10);
      mxf_set_uint16_item(c, &MXF_ITEM_K(TimecodeComponent, RoundedTimecodeBase), 25);
      mxf_set_boolean_item(c, &MXF_ITEM_K(TimecodeComponent, DropFrame), 0);
      mxf_set_int64_item(c, &MXF_ITEM_K(TimecodeComponent, StartTimecode), start);
      mxf_add_array_item_strongref(seq, &MXF_ITEM_K(Sequence, StructuralComponents), c);
    }
    // The timecode track is added to the material package only; the source package has none.
    mxf_add_array_item_strongref(mp, &MXF_ITEM_K(GenericPackage, Tracks), tc);
    return true;
  }
  Spec m_spec;
};

// True only if both steps succeed. A failed read skips the walk, so info then keeps its initial
// values.
bool readAndWalk(const Bytes& b, mxfidx::HeaderInfo& info)
{
  mxfidx::Header h;
  size_t end = 0;
  return h.read(b.data(), b.size(), &end) && h.walk(info);
}

// Each row changes a fresh Spec, has a header built from it, and checks what the walk reports.
// Rows are independent, so one can be added without regard to the order.
TEST(MxfIdxHeader, TheWalkGivesEachCasesFormats)
{
  struct Row {
    const char* name;
    std::function<void(Spec&)> set;
    std::function<void(const mxfidx::HeaderInfo&)> check;
  } rows[] = {
      {"field-based 540 stored and shown: a 1080 frame", [](Spec&) {},
       [](const mxfidx::HeaderInfo& i) {
         // Stored and shown heights are both 540 with layout 1, so the frame is 2 x 540 lines.
         EXPECT_EQ(i.height, 1080);
         EXPECT_TRUE(i.fieldBased);
       }},
      {"1080 stored, 540 shown: 540", [](Spec& s) { s.picture.storedHeight = 1080; },
       [](const mxfidx::HeaderInfo& i) { EXPECT_EQ(i.height, 540); }},
      {"full frame", [](Spec& s) { s.picture.layout = 0; s.picture.displayHeight = 1080; },
       [](const mxfidx::HeaderInfo& i) {
         EXPECT_EQ(i.height, 1080);
         EXPECT_FALSE(i.fieldBased);
       }},
      {"10-bit 1920: 5120 bytes a line", [](Spec& s) { s.picture.depth = 10; },
       [](const mxfidx::HeaderInfo& i) {
         // The sizes fit lines padded to groups of 48 pixels in 128 bytes: 1920 / 48 = 40 groups
         // give 5120, and 1280 needs 26.7, rounded up to 27, which gives 3456 in the next row.
         EXPECT_EQ(i.bytesPerLine, 5120u);
         EXPECT_EQ(i.bitsPerPixel, 30u);
       }},
      {"10-bit 1280: 3456 bytes a line", [](Spec& s) { s.picture.depth = 10; s.picture.width = 1280; },
       [](const mxfidx::HeaderInfo& i) { EXPECT_EQ(i.bytesPerLine, 3456u); }},
      {"two stereo descriptors: four channels in stereo elements", [](Spec&) {},
       [](const mxfidx::HeaderInfo& i) {
         EXPECT_EQ(i.channels, 4u);
         EXPECT_TRUE(i.stereo);
         EXPECT_FALSE(i.mono);
         EXPECT_EQ(i.bitsPerSample, 24u);
       }},
      {"the second timecode component's start stays", [](Spec&) {},
       [](const mxfidx::HeaderInfo& i) {
         // The components start at 900000 and 900100, in that order; the later one replaces the
         // earlier.
         EXPECT_EQ(i.timecode1.start, 900100);
         EXPECT_EQ(i.timecode1.roundedBase, 25);
       }},
      {"no essence container data: no formats, still walked", [](Spec& s) { s.essenceContainerData = false; },
       [](const mxfidx::HeaderInfo& i) {
         EXPECT_FALSE(i.video);
         EXPECT_EQ(i.channels, 0u);
         // The tracks still carry a duration of 10, but without the essence container data none of
         // it is reported. The walk itself must still return true, as the loop below asserts for
         // each row.
         EXPECT_EQ(i.pictureDuration, 0);
       }},
      {"rate and durations", [](Spec&) {},
       [](const mxfidx::HeaderInfo& i) {
         EXPECT_TRUE(i.video);
         EXPECT_EQ(i.rate, 25u);
         EXPECT_EQ(i.scale, 1u);
         EXPECT_EQ(i.pictureDuration, 10);
         EXPECT_EQ(i.soundDuration, 10);
         EXPECT_EQ(i.pictureCoding[13], 0x04);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Spec s;
    r.set(s);
    const Bytes b = Builder(s).make();
    // An empty result means the header could not be built, which would otherwise show up as a
    // reader failure.
    ASSERT_FALSE(b.empty());
    mxfidx::HeaderInfo info;
    ASSERT_TRUE(readAndWalk(b, info));
    r.check(info);
  }
}

// Damages the header in two ways: a byte count that disagrees with intact metadata, and a correct
// count with bytes missing from the end. Either must make readAndWalk() return false.
TEST(MxfIdxHeader, AWrongByteCountOrACutHeaderFailsTheRead)
{
  // One byte short, one byte over, and 40 over. The largest stays below the 64 bytes of padding,
  // so the count never points past the buffer.
  for (int64_t skew : {-1, 1, 40}) {
    Spec s;
    s.byteCountSkew = skew;
    Bytes b = Builder(s).make();
    ASSERT_FALSE(b.empty());
    b.resize(b.size() + 64, 0);  // room after it: the count alone must fail it
    mxfidx::HeaderInfo info;
    EXPECT_FALSE(readAndWalk(b, info)) << skew;
  }
  const Bytes whole = Builder(Spec()).make();
  ASSERT_FALSE(whole.empty());
  // The cuts end inside the 16-byte partition key, inside the rest of the partition pack, halfway
  // through, and one byte before the end, where only the last byte covered by the count is
  // missing.
  for (size_t cut : {size_t(10), size_t(100), whole.size() / 2, whole.size() - 1}) {
    const Bytes b(whole.begin(), whole.begin() + long(cut));
    mxfidx::HeaderInfo info;
    EXPECT_FALSE(readAndWalk(b, info)) << cut;
  }
}

}  // namespace
