// The box tree on bytes made here: header forms, damaged and hostile
// sizes and counts, path look-ups and the records the fragment index uses.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmp4Class.h"
#include "fmp4box.h"
#include "fmp4index.h"
#include "plugin_test_util.h"

using namespace fmp4;

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v)
{
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v)
{
  Put32(b, uint32_t(v >> 32));
  Put32(b, uint32_t(v));
}

// A box of `type` around `payload`.
Bytes Box(const char* type, const Bytes& payload = {})
{
  Bytes b;
  Put32(b, uint32_t(8 + payload.size()));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes FullBox(uint32_t versionFlags, const Bytes& rest)
{
  Bytes b;
  Put32(b, versionFlags);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// The bytes in a file, opened as a tree.
struct Tree {
  pt::TempDir dir;
  BoxIo io;
  std::unique_ptr<BoxNode> root;
  explicit Tree(const Bytes& bytes, bool whole = true)
  {
    const std::string path = dir.file("t.mp4");
    pt::writeFile(path, bytes.data(), bytes.size());
    if (io.open(path.c_str(), 1)) root = CreateRootBox(io, whole);
  }
  BoxNode* get(const char* path) { return FindBoxByPath(io, root.get(), true, path); }
};

std::vector<std::string> Types(const BoxNode* n)
{
  std::vector<std::string> out;
  for (const auto& c : n->children) out.push_back(FccText(c->type));
  return out;
}

TEST(Fmp4Box, LargeSizeAndUuidHeaders)
{
  // A 64-bit size (short size 1) and a uuid box with its extended type.
  Bytes large;
  Put32(large, 1);
  large.insert(large.end(), {'f', 'r', 'e', 'e'});
  Put64(large, 16 + 4);
  Put32(large, 0xDEADBEEF);
  Bytes uuid = Box("uuid", Bytes(16 + 3, 0xAB));
  Tree t(Cat({large, uuid, Box("skip")}));
  ASSERT_TRUE(t.root);
  ASSERT_EQ(Types(t.root.get()), (std::vector<std::string>{"free", "uuid", "skip"}));
  EXPECT_EQ(t.root->children[0]->headerSize(), 16u);
  EXPECT_EQ(t.root->children[0]->size, 20u);
  EXPECT_EQ(t.root->children[1]->headerSize(), 24u);
  EXPECT_EQ(t.root->children[1]->extendedType[0], 0xAB);
  EXPECT_EQ(t.root->children[2]->position, 20 + 27);
}

// Damaged sizes end the reading of their siblings; what was read before
// stays, and nothing is read past a box.
TEST(Fmp4Box, DamagedSizesEndTheirSiblings)
{
  struct Row {
    const char* name;
    Bytes inner; // children of one moov
    std::vector<std::string> kept;
  };
  Bytes zero = Box("free");
  zero[3] = 0; // size 0
  Bytes tiny = Box("free");
  tiny[3] = 5; // smaller than its header
  Bytes past = Box("free", Bytes(4, 0));
  past[3] = 200; // runs past the movie box
  // 64-bit sizes whose end a signed word cannot hold.
  auto large = [](uint64_t size) {
    Bytes b;
    Put32(b, 1);
    b.insert(b.end(), {'f', 'r', 'e', 'e'});
    Put64(b, size);
    Put32(b, 0);
    return b;
  };
  const Row rows[] = {
      {"size0", Cat({Box("mvhd", Bytes(100, 0)), zero, Box("skip")}), {"mvhd"}},
      {"large_2^63-1", Cat({Box("skip"), large(INT64_MAX), Box("skip")}), {"skip"}},
      {"large_2^64-1", Cat({Box("skip"), large(UINT64_MAX), Box("skip")}), {"skip"}},
      {"smaller_than_header", Cat({Box("skip"), tiny, Box("skip")}), {"skip"}},
      {"past_parent", Cat({Box("skip"), past, Box("skip")}), {"skip"}},
  };
  for (const Row& r : rows) {
    Tree t(Cat({Box("moov", r.inner), Box("free")}));
    const BoxNode* moov = t.get("moov");
    ASSERT_TRUE(moov) << r.name;
    EXPECT_EQ(Types(moov), r.kept) << r.name;
    // The box after the movie box is still read.
    EXPECT_EQ(Types(t.root.get()).size(), 2u) << r.name;
  }
}

TEST(Fmp4Box, TopLevelFreeHoldingAMovieHeaderIsAMovie)
{
  Tree t(Cat({Box("free", Box("mvhd", Bytes(100, 0))), Box("moov", Box("free", Box("mvhd", Bytes(100, 0))))}));
  ASSERT_EQ(Types(t.root.get()), (std::vector<std::string>{"foov", "moov"}));
  EXPECT_TRUE(t.get("foov/mvhd"));
  EXPECT_FALSE(t.get("moov/free/mvhd")); // a free box elsewhere is skipped
}

TEST(Fmp4Box, CompressedMovieEndsTheMovieBox)
{
  Tree t(Box("moov", Cat({Box("mvhd", Bytes(100, 0)), Box("cmov", Box("dcom", {'z', 'l', 'i', 'b'})),
                          Box("trak")})));
  EXPECT_EQ(Types(t.get("moov")), std::vector<std::string>{"mvhd"});
}

TEST(Fmp4Box, NestingBeyondTheLimitIsNotRead)
{
  Bytes b = Box("skip");
  for (int i = 0; i < 200; ++i) b = Box("moov", b);
  Tree t(b);
  int depth = 0;
  for (const BoxNode* n = t.root.get(); !n->children.empty(); n = n->children[0].get()) ++depth;
  EXPECT_LE(depth, kMaxDepth + 1);
  EXPECT_GT(depth, 10);
}

// Records of the fragment boxes; a count the box cannot hold is refused.
TEST(Fmp4Box, RunCountsAreCheckedAgainstTheBox)
{
  struct Row {
    const char* name;
    uint32_t count;
    size_t entries;
    bool kept;
  };
  const Row rows[] = {{"whole", 3, 3, true}, {"claims_more", 1000000, 3, false}, {"huge", 0xFFFFFFFFu, 0, false}};
  for (const Row& r : rows) {
    Bytes p;
    Put32(p, r.count);
    Put32(p, 8); // data offset
    for (size_t i = 0; i < r.entries; ++i) {
      Put32(p, 1000 + uint32_t(i)); // duration
      Put32(p, 10 * uint32_t(i + 1)); // size
    }
    Tree t(Box("moof", Cat({Box("mfhd", FullBox(0, {0, 0, 0, 7})), Box("traf", Box("trun", FullBox(0x000301, p)))})));
    const BoxNode* run = t.get("moof/traf/trun");
    EXPECT_EQ(run != nullptr, r.kept) << r.name;
    if (!run) continue;
    const TrunRecord* rec = run->as<TrunRecord>();
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->entries.size(), r.entries);
    EXPECT_EQ(rec->entries[2].duration, 1002u);
    EXPECT_EQ(rec->entries[2].size, 30u);
    EXPECT_EQ(rec->dataOffset, 8);
    const MfhdRecord* m = t.get("moof/mfhd")->as<MfhdRecord>();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sequenceNumber, 7u);
  }
}

TEST(Fmp4Box, PathsFindBoxesByTypeIndexAndParent)
{
  auto run = [](uint32_t n) {
    Bytes p;
    Put32(p, n);
    return Box("trun", FullBox(0, p));
  };
  Bytes hdlr;
  Put32(hdlr, 0);
  hdlr.insert(hdlr.end(), {'m', 'h', 'l', 'r', 'v', 'i', 'd', 'e'});
  hdlr.insert(hdlr.end(), 12, 0);
  hdlr.push_back(4);
  hdlr.insert(hdlr.end(), {'N', 'a', 'm', 'e', 'X', 'X'});
  Bytes entry(78, 0);
  entry[24] = 0x01, entry[25] = 0x40; // width 320
  entry[26] = 0x00, entry[27] = 0xF0; // height 240
  Bytes stsd;
  Put32(stsd, 0);
  Put32(stsd, 1);
  const Bytes avc1 = Box("avc1", Cat({entry, Box("avcC", {1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0})}));
  stsd.insert(stsd.end(), avc1.begin(), avc1.end());
  Bytes stss;
  Put32(stss, 0);
  Put32(stss, 2);
  Put32(stss, 1);
  Put32(stss, 5);
  Tree t(Cat({Box("moov", Box("trak", Box("mdia", Cat({Box("hdlr", hdlr), Box("minf", Box("stbl", Cat({Box("stsd", stsd), Box("stss", stss)})))})))),
              Box("moof", Box("traf", Cat({run(1), run(2), run(3)})))}));
  BoxNode* third = GetBox(t.io, t.root.get(), true, "moof/traf/trun[%lu]", 2ul);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->as<TrunRecord>()->sampleCount, 3u);
  BoxNode* first = GetBox(t.io, t.root.get(), true, "[%lu]", 0ul);
  ASSERT_TRUE(first);
  EXPECT_EQ(FccText(first->type), "moov");
  BoxNode* sample = t.get("moov/trak/mdia/minf/stbl/stsd/avc1");
  ASSERT_TRUE(sample);
  const VideoEntryRecord* v = sample->as<VideoEntryRecord>();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->width, 320u);
  EXPECT_EQ(v->height, 240u);
  ASSERT_TRUE(sample->as<VideoEntryRecord>());
  ASSERT_TRUE(FindBoxByPath(t.io, sample, true, "avcC"));
  const BoxNode* mdia = FindBoxByPath(t.io, sample, true, "../../../..");
  ASSERT_TRUE(mdia);
  EXPECT_EQ(FccText(mdia->type), "mdia");
  EXPECT_EQ(FindBoxByPath(t.io, sample, true, "/moof"), t.get("moof"));
  EXPECT_FALSE(t.get("moo"));
  EXPECT_FALSE(t.get("moovv"));
  const StssRecord* s = t.get("moov/trak/mdia/minf/stbl/stss")->as<StssRecord>();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->samples, (std::vector<uint32_t>{0, 4}));
  const HdlrRecord* h = t.get("moov/trak/mdia/hdlr")->as<HdlrRecord>();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "Name"); // counted
}

TEST(Fmp4Box, HandlerNameIsTheRestOfTheBoxWithoutAPreDefinedType)
{
  Bytes hdlr;
  Put32(hdlr, 0);
  Put32(hdlr, 0);
  hdlr.insert(hdlr.end(), {'s', 'o', 'u', 'n'});
  hdlr.insert(hdlr.end(), 12, 0);
  const char name[] = "SoundHandler";
  hdlr.insert(hdlr.end(), name, name + sizeof name);
  Tree t(Box("hdlr", hdlr));
  const HdlrRecord* h = t.get("hdlr")->as<HdlrRecord>();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "SoundHandler");
  EXPECT_EQ(h->handlerType, Fcc("soun"));
}

// A descriptor length beyond the box fails the box; one within is kept.
TEST(Fmp4Box, DescriptorLengthsStayInsideTheBox)
{
  auto esds = [](uint8_t infoLength) {
    // ES descriptor, decoder configuration (type, stream, buffer, two
    // rates), then the specific information.
    Bytes p = {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0, 0, 0,
               0,    0,    0,    0,    0,    0,    0,    0,    0x05, infoLength, 0x11, 0x90};
    return Box("esds", FullBox(0, p));
  };
  Tree good(esds(2));
  ASSERT_TRUE(good.get("esds"));
  EXPECT_EQ(good.get("esds")->as<EsdsRecord>()->specificInfo, (Bytes{0x11, 0x90}));
  EXPECT_EQ(good.get("esds")->as<EsdsRecord>()->objectType, 0x40);
  Tree bad(esds(100));
  EXPECT_FALSE(bad.get("esds"));
}

// Up to the movie box only, then a fragment read on demand.
TEST(Fmp4Box, FragmentsAreReadOnDemandWhenAsked)
{
  Tree t(Cat({Box("ftyp", {'i', 's', 'o', '6', 0, 0, 0, 1}), Box("moov"), Box("moof", Box("mfhd", FullBox(0, {0, 0, 0, 1}))),
              Box("mdat", Bytes(10, 0)), Box("moof", Box("mfhd", FullBox(0, {0, 0, 0, 2})))}),
         false);
  ASSERT_EQ(Types(t.root.get()), (std::vector<std::string>{"ftyp", "moov"}));
  EXPECT_FALSE(GetBox(t.io, t.root.get(), true, "moof"));
  BoxNode* second = GetBox(t.io, t.root.get(), false, "moof[%lu]", 1ul);
  ASSERT_TRUE(second);
  EXPECT_EQ(FindBoxByPath(t.io, second, true, "mfhd")->as<MfhdRecord>()->sequenceNumber, 2u);
  EXPECT_EQ(Types(t.root.get()), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat", "moof"}));
  EXPECT_FALSE(GetBox(t.io, t.root.get(), false, "moof[%lu]", 2ul));
}

// A run of samples without sizes of their own (the track's default size
// 0) may count millions in a few bytes: the index counts no more samples
// than the media data behind the fragment has bytes, so no walk over them
// runs longer than the file.
TEST(Fmp4Index, RunsClaimingMoreSamplesThanTheirMediaDataHoldsAreNotIndexed)
{
  struct Row {
    const char* name;
    TrackKind kind;
    uint32_t count;
    bool indexed;
  };
  const Row rows[] = {{"a few empty pictures", kVideo, 4, true},
                      {"one empty picture per byte", kVideo, 24, true},
                      {"millions of empty pictures", kVideo, 1u << 24, false},
                      {"millions of empty sound packets", kAudio, 15679232, false}};
  for (const Row& r : rows) {
    Bytes tfhd, trun;
    Put32(tfhd, 1);    // track
    Put32(tfhd, 1024); // default duration
    Put32(tfhd, 0);    // default size
    Put32(tfhd, 0);    // default flags: key frames
    Put32(trun, r.count);
    const Bytes traf = Box("traf", Cat({Box("tfhd", FullBox(0x020038, tfhd)), Box("trun", FullBox(0, trun))}));
    Tree t(Cat({Box("moof", Cat({Box("mfhd", FullBox(0, {0, 0, 0, 1})), traf})), Box("mdat", Bytes(16, 0))}));
    ASSERT_TRUE(t.root) << r.name;
    FragmentIndex index;
    index.attach(&t.io, t.root.get(), true);
    FragmentCursor& c = index.cursor(r.kind);
    c.trackId = 1;
    c.kind = r.kind;
    ASSERT_EQ(index.AddTopLevelFragments(), 0) << r.name;
    ASSERT_EQ(index.count(), r.indexed ? 1u : 0u) << r.name;
    const uint64_t samples = r.kind == kVideo ? index.totalVideoSamples() : index.totalAudioDuration() / 1024;
    EXPECT_EQ(samples, r.indexed ? r.count : 0u) << r.name;
    if (!r.indexed) continue;
    uint64_t start = 0;
    ASSERT_EQ(r.kind == kVideo ? index.LocateVideoFrame(0, true, c) : index.LocateAudioSample(0, true, c, &start), 0)
        << r.name;
    uint32_t steps = 1;
    while (index.Advance(c, true) == 0 && steps <= r.count) ++steps;
    EXPECT_EQ(steps, r.count) << r.name;
  }
}

} // namespace

namespace {

// The rate a file's sample durations give, as the reader keeps it.
TEST(Fmp4Rate, RatesAreKeptAsTheFileHasThem)
{
  struct Row {
    double fps;
    uint32_t rate, scale;
  };
  const Row rows[] = {{23.0, 23, 1},           {48.0, 48, 1},          {24.0, 24, 1},
                      {24000.0 / 1001, 24000, 1001}, {30000.0 / 1001, 30000, 1001}, {59.5, 60000, 1001},
                      {25.3, 25, 1},           {0, 30000, 1001},       {1000, 30000, 1001},
                      {50, 50, 1},             {120, 120, 1}};
  for (const Row& r : rows) {
    uint32_t rate = 0, scale = 0;
    double kept = 0;
    fmp4::RateAndScale(r.fps, &rate, &scale, &kept);
    EXPECT_EQ(rate, r.rate) << r.fps;
    EXPECT_EQ(scale, r.scale) << r.fps;
  }
}

} // namespace
