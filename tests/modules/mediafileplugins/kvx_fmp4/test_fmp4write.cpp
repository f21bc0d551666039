// The writer's boxes: the system's defaults and layouts on bytes read back
// here, and a fragmented file written from the stored frames of an ffmpeg
// file, which ffprobe reads without a word and whose frames equal the
// source's.
#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmp4box.h"
#include "fmp4index.h"
#include "fmp4write.h"
#include "packet_md5.h"
#include "plugin_test_util.h"

using namespace fmp4;

namespace {

// The destructor body closes the handle before the members go, so the file is closed by the time
// dir, declared first and destroyed last, is destroyed.
struct Output {
  pt::TempDir dir;
  std::string path;
  KVHANDLE h;
  explicit Output(const char* name = "w.mp4")
  {
    path = dir.file(name);
    // The same path is opened for reading, by bytes() and by ReadBack, while this handle is still
    // open; hence the read sharing.
    h = kvOSCreateFile(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr, KV_CREATE_ALWAYS, 0,
                       nullptr);
  }
  ~Output()
  {
    if (h != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(h);
  }
  // Flushes before reading, because the read goes through the path and not through h. Several
  // tests call it only for the flush and drop the result; a ReadBack made before that could miss
  // bytes.
  std::vector<uint8_t> bytes()
  {
    kvOSFlushFileBuffers(h);
    return pt::readFile(path);
  }
};

// Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the sign
// of an int. The bytes 00 00 00 6C give 108.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The written file as a tree.
struct ReadBack {
  // Declared before root, so it outlives the tree, whose lookups read through it. If the open
  // fails, root stays null.
  BoxIo io;
  std::unique_ptr<BoxNode> root;
  explicit ReadBack(const std::string& path)
  {
    if (io.open(path.c_str(), 1)) root = CreateRootBox(io, true);
  }
  // A null result is how the tests tell that a box is absent.
  BoxNode* get(const char* p) { return FindBoxByPath(io, root.get(), true, p); }
};

// Track numbers go by kind, not by how many tracks there are: sound alone is track 2, so the next
// number is 3, and pictures with 608 captions are tracks 1 and 3, so the next is 4 with only two
// trak boxes.
TEST(Fmp4Write, MovieBoxDefaultsPerTracksPresent)
{
  StreamFormats f;
  // The negative height checks that the sign is dropped: the track header below must hold 240.
  f.width = 320, f.height = -240, f.rate = 30000, f.scale = 1001;
  struct Row {
    bool video, audio, cc608;
    uint16_t volume;
    uint32_t nextTrack;
    size_t traks;
  };
  const Row rows[] = {{true, true, false, 0, 3, 2}, {false, true, false, 0x0100, 3, 1}, {true, false, true, 0, 4, 2}};
  for (const Row& r : rows) {
    Output out;
    BoxWriter w(out.h);
    MovieWriteRecord mv;
    InitMovieRecord(&mv, f, r.video, r.audio, r.cc608, false);
    ASSERT_TRUE(WriteMovieBox(w, mv));
    out.bytes();
    ReadBack rb(out.path);
    const BoxNode* mvhd = rb.get("moov/mvhd");
    ASSERT_TRUE(mvhd);
    // The bytes include the 8-byte box header, so 108 is 8 plus the 100 of a version 0 mvhd.
    // Volume sits at 32, after header, version and flags, four 32-bit times and the rate; the next
    // track number is the last four bytes.
    const std::vector<uint8_t> b = ReadBoxBytes(rb.io, mvhd, 1000);
    ASSERT_EQ(b.size(), 108u);
    EXPECT_EQ(uint16_t(b[32] << 8 | b[33]), r.volume);
    // One past the highest track number in use.
    EXPECT_EQ(Be32(b.data() + 104), r.nextTrack);
    size_t traks = 0, trexes = 0;
    for (const auto& c : rb.get("moov")->children) traks += c->type == Fcc("trak");
    for (const auto& c : rb.get("moov/mvex")->children) trexes += c->type == Fcc("trex");
    EXPECT_EQ(traks, r.traks);
    EXPECT_EQ(trexes, r.traks);
    EXPECT_FALSE(rb.get("moov/udta")); // no texts, no user data
    // Without pictures the first trak and trex belong to the sound, so these paths would reach the
    // wrong track.
    if (r.video) {
      const TrexRecord* trex = rb.get("moov/mvex/trex")->as<TrexRecord>();
      // The scale becomes the duration of a sample and the rate the media time scale, so a frame
      // lasts 1001/30000 of a second.
      EXPECT_EQ(trex->defaultSampleDuration, 1001u);
      const BoxNode* avcC = rb.get("moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
      ASSERT_TRUE(avcC);
      // No avcC payload was set, so this is the default: the 8-byte header and six bytes. The low
      // two bits of 0xFF are 3, meaning 4-byte NAL unit lengths, and the low five bits of 0xE0 are
      // 0, meaning no sequence parameter sets.
      EXPECT_EQ(ReadBoxBytes(rb.io, avcC, 100), (std::vector<uint8_t>{0, 0, 0, 14, 'a', 'v', 'c', 'C', 1, 1, 1, 1,
                                                                        0xFF, 0xE0}));
      const MovieHeaderRecord* mdhd = rb.get("moov/trak/mdia/mdhd")->as<MovieHeaderRecord>();
      EXPECT_EQ(mdhd->timeScale, 30000u);
      EXPECT_STREQ(mdhd->language, "und");
      const MovieHeaderRecord* tkhd = rb.get("moov/trak/tkhd")->as<MovieHeaderRecord>();
      // Track header dimensions are 16.16 fixed point.
      EXPECT_EQ(tkhd->height, 240u << 16);
    }
  }
}

TEST(Fmp4Write, UserDataHoldsOnlyTheTextsGiven)
{
  Output out;
  BoxWriter w(out.h);
  MovieWriteRecord mv;
  InitMovieRecord(&mv, StreamFormats{}, true, false, false, false);
  mv.userTexts[0] = "10:00:00:00";
  ASSERT_TRUE(WriteMovieBox(w, mv));
  out.bytes();
  ReadBack rb(out.path);
  ASSERT_TRUE(rb.get("moov/udta"));
  // The texts left unset must add no box, not even an empty one.
  ASSERT_EQ(rb.get("moov/udta")->children.size(), 1u);
  EXPECT_EQ(FccText(rb.get("moov/udta")->children[0]->type), "@TIM");
}

TEST(Fmp4Write, DescriptorLengthsOfTheSoundConfiguration)
{
  Output out;
  BoxWriter w(out.h);
  MovieWriteRecord mv;
  InitMovieRecord(&mv, StreamFormats{}, false, true, false, false);
  mv.tracks[kWriteAudio].hasEsds = true;
  mv.tracks[kWriteAudio].esds.specificInfo = {0x11, 0x90};
  ASSERT_TRUE(WriteMovieBox(w, mv));
  out.bytes();
  ReadBack rb(out.path);
  const BoxNode* esds = rb.get("moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
  ASSERT_TRUE(esds);
  const std::vector<uint8_t> b = ReadBoxBytes(rb.io, esds, 100);
  ASSERT_GT(b.size(), 30u);
  // Offsets count the 8-byte box header and 4 bytes of version and flags, so the first descriptor
  // tag is at 12. Lengths nest: the inner one is 2 for the two configuration bytes; the decoder
  // descriptor holds 13 fixed bytes, then tag, length and those 2, which is 17 (0x11); the outer
  // holds 3 bytes, the 19 of that whole descriptor and 3 after it, which is 25 (0x19). A longer
  // configuration has to raise all three.
  EXPECT_EQ(b[12], 0x03);
  EXPECT_EQ(b[13], 0x19);
  EXPECT_EQ(b[17], 0x04);
  EXPECT_EQ(b[18], 0x11);
  EXPECT_EQ(b[32], 0x05);
  EXPECT_EQ(b[33], 0x02);
  EXPECT_EQ(esds->as<EsdsRecord>()->specificInfo, (std::vector<uint8_t>{0x11, 0x90}));
}

TEST(Fmp4Write, FragmentDataOffsetsAndVideoDefaults)
{
  Output out;
  BoxWriter w(out.h);
  FragmentWriteRecord r;
  InitMovieFragmentRecord(&r, 3, true, true, true, true);
  // The first sample's flags say it depends on no other; the second's say it depends on others and
  // is not a sync sample.
  r.tracks[kWriteVideo].entries = {{3003, 100, 0x02000000, 0}, {3003, 50, 0x01010000, 0}};
  r.tracks[kWriteAudio].entries = {{1024, 20, 0, 0}};
  r.tracks[kWrite608].entries = {{0, 0, 0, 0}};
  r.tracks[kWrite708].entries = {{0, 7, 0, 0}};
  // The three positions are where the sound, 608 and 708 data start behind the pictures: 100 + 50
  // = 150, then 150 + 20 = 170, then 172. The last 7 bytes end at 179, the size of the media data
  // written next.
  const uint32_t n = WriteMovieFragment(w, r, 150, 170, 172, true, true, true, true);
  ASSERT_GT(n, 0u);
  ASSERT_TRUE(WriteMediaDataBox(w, std::vector<uint8_t>(179, 0).data(), 179));
  out.bytes();
  ReadBack rb(out.path);
  // Offsets count from the start of the moof box, whose whole size is n, and step over the 8-byte
  // mdat header. They hold only if the mdat follows the moof directly.
  const uint32_t want[4] = {n + 8, 150 + n + 8, 170 + n + 8, 172 + n + 8};
  for (uint32_t k = 0; k < 4; ++k) {
    const BoxNode* run = GetBox(rb.io, rb.root.get(), true, "moof/traf[%u]/trun", k);
    ASSERT_TRUE(run) << k;
    EXPECT_EQ(uint32_t(run->as<TrunRecord>()->dataOffset), want[k]) << k;
  }
  const TfhdRecord* tfhd = rb.get("moof/traf/tfhd")->as<TfhdRecord>();
  EXPECT_EQ(tfhd->defaultSampleDuration, 3003u); // filled from the first sample
  EXPECT_EQ(rb.get("moof/mfhd")->as<MfhdRecord>()->sequenceNumber, 3u);
  EXPECT_EQ(rb.get("moof")->size, n);
}

// Only headers are written, so the file stays at 24 bytes and the second header starts at byte 8.
// A size that does not fit in 32 bits is stored as 1, with the real size in 64 bits after the
// type; that header is 16 bytes, and the size counts it.
TEST(Fmp4Write, MediaDataPastFourGibibytesTakesTheLargeSize)
{
  Output out;
  BoxWriter w(out.h);
  ASSERT_TRUE(WriteMediaDataBoxHeader(w, 100));
  ASSERT_TRUE(WriteMediaDataBoxHeader(w, 0x100000000ull));
  const std::vector<uint8_t> b = out.bytes();
  ASSERT_EQ(b.size(), 8u + 16u);
  EXPECT_EQ(Be32(b.data()), 108u);
  EXPECT_EQ(Be32(b.data() + 8), 1u);
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "mdat");
  EXPECT_EQ(uint64_t(Be32(b.data() + 16)) << 32 | Be32(b.data() + 20), 0x100000000ull + 16);
}

TEST(Fmp4Write, FailedWritesAreReported)
{
  // On Linux each write to this device fails for lack of space. The failure must be known when the
  // call returns, and ok() must report it too.
  KVHANDLE full = kvOSCreateFile("/dev/full", KV_GENERIC_WRITE, 0, nullptr, KV_OPEN_EXISTING, 0, nullptr);
  if (full == KV_INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /dev/full";
  BoxWriter w(full);
  FileTypeRecord ft;
  InitFileTypeBox(&ft);
  EXPECT_FALSE(WriteFileTypeBox(w, ft));
  EXPECT_FALSE(w.ok());
  kvOSCloseFile(full);
}

// A fragment a key frame, written from the stored frames of an ffmpeg file
// as read through the fragment index: ffprobe reads it without a word and
// its packets equal the source's.
TEST(Fmp4Write, WrittenFileOfStoredFramesEqualsItsSource)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mp4");
  // A key frame every 10 frames starts a new fragment, so the 50 frames span several. The B-frames
  // make the composition offsets matter.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 -c:v libx264 "
                    "-preset ultrafast -bf 2 -g 10 -pix_fmt yuv420p -movflags frag_keyframe+empty_moov+default_base_moof "
                    "-y '" + src + "'"),
            0);
  BoxIo io;
  ASSERT_TRUE(io.open(src.c_str(), 1));
  std::unique_ptr<BoxNode> root = CreateRootBox(io, true);
  FragmentIndex index;
  index.attach(&io, root.get(), true);
  FragmentCursor& c = index.cursor(kVideo);
  c.trackId = 1;
  ASSERT_EQ(index.AddTopLevelFragments(), 0);
  const AvcCRecord* avcC = FindBoxByPath(io, root.get(), true, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC")->as<AvcCRecord>();
  ASSERT_TRUE(avcC);

  Output out("dst.mp4");
  const std::string dst = out.path;
  BoxWriter w(out.h);
  FileTypeRecord ft;
  InitFileTypeBox(&ft);
  WriteFileTypeBox(w, ft);
  StreamFormats f;
  f.width = 320, f.height = 240, f.rate = 25, f.scale = 1;
  MovieWriteRecord mv;
  InitMovieRecord(&mv, f, true, false, false, false);
  // The stored frames are copied as they are, so the decoder needs the source's own parameter
  // sets; the default record has none.
  mv.tracks[kWriteVideo].avcC = avcC->payload;
  ASSERT_TRUE(WriteMovieBox(w, mv));
  const uint32_t tick = 1000; // the video time scale 25000 a second
  // Runs on across the fragments, so each starts where the one before ended: with 10 frames in
  // each, at 0, 10000, 20000.
  uint64_t decode = 0;
  for (uint32_t m = 0; m < index.count(); ++m) {
    ASSERT_EQ(index.LoadTrackFragment(m, 0, 1, true, c), 0);
    FragmentWriteRecord fr;
    InitMovieFragmentRecord(&fr, m + 1, true, false, false, false);
    TrackFragmentWriteRecord& t = fr.tracks[kWriteVideo];
    t.decodeTime = decode;
    for (uint32_t k = 0; k < c.run()->sampleCount; ++k) {
      RunEntry e;
      e.duration = tick;
      e.size = c.size(k);
      e.flags = c.flags(k);
      // At 25 frames a second one source frame is 12800 / 25 = 512 ticks. Offsets are whole
      // frames, so dividing first is exact: 1024 becomes 2 frames, then 2000.
      e.compositionOffset = uint32_t(c.compositionOffset(k)) / 512 * tick; // the source's 12800 a second
      t.entries.push_back(e);
      decode += tick;
    }
    ASSERT_GT(WriteMovieFragment(w, fr, 0, 0, 0, true, false, false, false), 0u);
    // Has to come straight after its moof, since the run's data offset points just past that box
    // and the mdat header.
    ASSERT_TRUE(WriteMediaDataBox(w, c.samples.data(), c.samples.size()));
  }
  // Also covers the file type box, whose own result was not checked.
  ASSERT_TRUE(w.ok());
  out.bytes();
  // The order of the redirections matters: errors go to the pipe first, then normal output is
  // dropped, so an empty text means no message at all.
  EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + dst + "' 2>&1 >/dev/null; }"), "");
  EXPECT_EQ(pt::runText("ffprobe -v error -count_packets -show_entries stream=nb_read_packets,width,height -of csv=p=0 '" +
                        dst + "'"),
            "320,240,50\n");
  // Timestamps and durations stay out of the comparison, because the two files use different time
  // scales, 25000 and 12800 a second.
  auto md5s = [](const std::string& file) {
    std::string all;
    for (const std::string& l :
         pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v -c copy -f framemd5 -"))) {
      if (l[0] == '#') continue;
      // Size and MD5 of the packet: its fifth and sixth fields.
      std::istringstream in(l);
      std::string field, kept;
      for (int i = 0; i < 6 && std::getline(in, field, ','); ++i)
        if (i >= 4) kept += field;
      all += kept + "\n";
    }
    return all;
  };
  EXPECT_EQ(md5s(dst), md5s(src));
}

// Each frame's caption distribution packet is a 'ccdp' sample of the 708
// track (an empty box on a frame without one), in the fragment's data
// after the pictures; ffmpeg reads the boxes without a word, and a read
// hands each frame its packet.
TEST(Fmp4Captions, EveryFramesDistributionPacketIsASample)
{
  pt::TempDir dir;
  const std::string dst = dir.file("clip.mp4");
  MFHANDLE out = mfOpen(dst.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 147);
  ASSERT_NE(out, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.rate = 25, vid.scale = 1;
  vid.bmi.width = 64, vid.bmi.height = 64;
  ASSERT_EQ(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t i = 0; i < 40; ++i) {
    pt::RawFrame f(16);
    f.rec.length = 16;
    // Frames 0 and 30 get the other flag, and they are where the two fragments expected below
    // begin.
    f.rec.flags = i % 30 ? 0x80000000u : 0x10000000u;
    std::vector<uint8_t> area{0x00, 0x00, 0x00, uint8_t(i)}; // four leading bytes, not stored
    // A packet of its own length a frame.
    const uint8_t n = uint8_t(4 + i % 3 * 2);
    const std::vector<uint8_t> cdp{0x96, 0x69, n, 0x4F, 0x77, uint8_t(i), 0xE9, uint8_t(i * 3)};
    const bool has = i % 5 != 4;
    if (has) {
      area.insert(area.end(), cdp.begin(), cdp.begin() + n);
      ASSERT_TRUE(dframeSetCaptions(f.get(), 0x1000u, area.data(), uint32_t(area.size())));
    }
    // Frames 4, 9, 14 and so on store an empty vector, which keeps the index equal to the frame
    // number.
    packets.push_back(has ? std::vector<uint8_t>(area.begin() + 4, area.end()) : std::vector<uint8_t>{});
    ASSERT_EQ(mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
  }
  ASSERT_EQ(mfClose(&out), 0u);
  if (pt::haveFfmpeg()) {
    // The pictures are not H.264; the boxes are read without a word.
    EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + dst +
                          "' 2>&1 >/dev/null; } | grep -v '^\\[h264\\|Last message'"),
              "");
    EXPECT_EQ(pt::runText("ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 '" + dst + "'"),
              "avc1\nc708\n");
  }
  // The track's samples through the reader of this plug-in's own boxes.
  BoxIo io;
  ASSERT_TRUE(io.open(dst.c_str(), 1));
  std::unique_ptr<BoxNode> root = CreateRootBox(io, true);
  FragmentIndex index;
  index.attach(&io, root.get(), true);
  FragmentCursor& c = index.cursor(kCc708);
  // The 708 track is number 4 even though the file has only two tracks.
  c.trackId = 4;
  ASSERT_EQ(index.AddTopLevelFragments(), 0);
  ASSERT_EQ(index.count(), 2u);
  size_t frame = 0;
  for (uint32_t m = 0; m < index.count(); ++m) {
    ASSERT_EQ(index.LoadTrackFragment(m, 0, 4, true, c), 0);
    size_t at = 0;
    for (uint32_t k = 0; k < c.run()->sampleCount; ++k, ++frame) {
      ASSERT_LT(frame, packets.size());
      const uint32_t size = c.size(k);
      // The 8 bytes are the header of the ccdp box. Frame 1 has a 6-byte packet and so a 14-byte
      // sample; frame 4 has none and its sample is the bare header.
      ASSERT_EQ(size, 8 + packets[frame].size()) << frame;
      ASSERT_LE(at + size, c.samples.size());
      EXPECT_EQ(memcmp(c.samples.data() + at + 4, "ccdp", 4), 0) << frame;
      EXPECT_EQ(std::vector<uint8_t>(c.samples.begin() + ptrdiff_t(at + 8), c.samples.begin() + ptrdiff_t(at + size)),
                packets[frame])
          << frame;
      // Samples lie back to back, so the sizes before one add up to its position. The count starts
      // again with each fragment, while frame runs on.
      at += size;
    }
  }
  EXPECT_EQ(frame, packets.size());
  // Read back through the host: the packet behind the ancillary
  // identifiers and its length, after four leading bytes.
  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  // Covers the three packet lengths, frames without a packet (4, 29, 39), a jump into the second
  // fragment, a step back to its first frame and one back across the boundary.
  for (const uint32_t i : {0u, 1u, 2u, 4u, 33u, 30u, 29u, 39u}) {
    pt::RawFrame r(64);
    ASSERT_EQ(mfReadFrame(&back.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << i;
    if (packets[i].empty()) {
      EXPECT_EQ(r.rec.captionLength, 0u) << i;
      continue;
    }
    EXPECT_EQ(r.rec.captionFlags & 0x1000u, 0x1000u) << i;
    // The leading bytes are zero although the fourth was written as the frame number. Frame 1
    // gives 4 + 3 + 6 = 13 bytes.
    std::vector<uint8_t> want{0, 0, 0, 0, 0x61, 0x01, uint8_t(packets[i].size())};
    want.insert(want.end(), packets[i].begin(), packets[i].end());
    // The longest expected result is 15 bytes, so capping the copy at 64 still lets a wrong,
    // larger length fail the comparison.
    EXPECT_EQ(std::vector<uint8_t>(r.rec.caption, r.rec.caption + std::min<uint32_t>(r.rec.captionLength, 64)), want)
        << i;
  }
}

} // namespace
