// Damaged and hostile files: a null open with a log line or short reads,
// never a read outside a buffer (the sanitizer build watches that).
#include "kvqt_test_util.h"

#include <set>

using namespace kvqttest;

namespace {

// Makes a short real movie with ffmpeg, damages copies of its bytes and checks how the reader
// copes. The fixture keeps the intact bytes and a flat list of their atoms; a test looks up an
// atom, overwrites a field or cuts the copy, writes it to a scratch file and opens that.
// OpenAndReadAll then drives the video and audio readers over whatever still opens. Errors reach
// g_log through a callback, and since the list outlives a single open, a test clears it before the
// open it asks about.
std::vector<std::string> g_log;
void Collect(int32_t level, const char* domain, const char* message, void*)
{
  // Lower levels are dropped, so an empty g_log after a failed open means that no error was
  // reported, even if a warning was.
  if (level == LKVQT_LOG_ERROR) g_log.push_back(std::string(domain) + ": " + message);
}

struct Box {
  // start is the offset of the atom's size field and size counts its 8-byte header. Find answers a
  // size of 0 for an atom that is not there.
  size_t start, size;
  std::string type;
};

// Every atom of the tree, by a walk of its own (containers listed below).
void Walk(const std::vector<uint8_t>& b, size_t start, size_t end, std::vector<Box>* out)
{
  static const std::set<std::string> containers = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf"};
  size_t p = start;
  while (p + 8 <= end) {
    // The bytes are widened before the shift: as plain int, a first byte of 0x80 or more shifted
    // by 24 would not fit.
    size_t size = (size_t)b[p] << 24 | (size_t)b[p + 1] << 16 | (size_t)b[p + 2] << 8 | b[p + 3];
    std::string type(b.begin() + (long)p + 4, b.begin() + (long)p + 8);
    // Sizes 0 and 1 have special meanings in the format, but they end the walk here too; a size of
    // 0 would otherwise leave p in place and loop forever.
    if (size < 8 || p + size > end) break;
    out->push_back({p, size, type});
    if (containers.count(type)) Walk(b, p + 8, p + size, out);
    // The entries of stsd are atoms themselves, but they start 16 bytes in: 8 of header, 4 of
    // version and flags, 4 of entry count. That is why stsd is not in the container list.
    if (type == "stsd") Walk(b, p + 16, p + size, out);
    p += size;
  }
}

// Opens and, when it opens, reads every sample of every track: each read is
// whole or nothing.
void OpenAndReadAll(const std::string& path)
{
  kvquicktime_t* file = kvquicktime_open_with_log(path.c_str(), Collect, nullptr, 0);
  if (!file) return;
  for (int t = 0; t < kvquicktime_count_video_tracks(file); t++) {
    // A damaged header can claim billions of frames; the cap of 400 keeps the run short.
    int64_t frames = std::min<int64_t>(kvquicktime_video_length(file, t), 400);
    for (int64_t n = 0; n < frames; n++) {
      int64_t size = kvquicktime_frame_size(file, n, t);
      // The size comes from the damaged file, so anything above 64 MiB is passed over before the
      // test allocates a buffer for it.
      if (size <= 0 || size > (64 << 20)) continue;
      std::vector<uint8_t> buffer((size_t)size);
      // Set for every frame, because a frame skipped above was not read and so did not move the
      // position on.
      kvquicktime_set_video_position(file, n, t);
      int64_t got = kvquicktime_read_frame(file, buffer.data(), t);
      EXPECT_TRUE(got == size || got == 0);
    }
  }
  for (int t = 0; t < kvquicktime_count_audio_tracks(file); t++) {
    int channels = kvquicktime_track_channels(file, t);
    if (channels <= 0 || channels > 64) continue;
    int format = kvquicktime_audio_sample_format(file, t);
    // At least 1, so that a format reported with 0 bytes per sample still gets a buffer with room
    // in it.
    int bytes = std::max(lkvqt_sample_format_bytes(format), 1);
    std::vector<uint8_t> buffer((size_t)4096 * channels * bytes);
    for (int k = 0; k < 40; k++)
      if (kvquicktime_decode_audio_track(file, buffer.data(), 4096, t) <= 0) break;
    std::vector<int16_t> a((size_t)4096), b2((size_t)4096);
    // Every channel pointer leads to the same 4096-sample array. That is enough, since the values
    // are not looked at and the call asks for 4096 samples.
    std::vector<int16_t*> out16((size_t)kvquicktime_total_audio_channels(file), a.data());
    kvquicktime_decode_audio(file, out16.data(), nullptr, nullptr, 4096);
  }
  kvquicktime_close(file);
}

class Damaged : public ::testing::Test {
 protected:
  void SetUp() override
  {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    source_ = dir_.File("source.mov");
    // With +faststart the movie atom comes before the media data. The tests lean on this: a cut in
    // the media data leaves the tables whole, and mdat is the last atom.
    ASSERT_TRUE(Make("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=8000 -t 1 -c:v mjpeg -c:a pcm_s16be "
                     "-movflags +faststart",
                     source_, &error))
        << error;
    bytes_ = ReadAll(source_);
    Walk(bytes_, 0, bytes_.size(), &boxes_);
    // A walk that stopped early would leave the loops over boxes_ with next to nothing to test.
    ASSERT_GT(boxes_.size(), 20u);
  }
  // The file name is the same every time, so a new variant overwrites the last one; close the
  // earlier handle first.
  std::string Variant(const std::vector<uint8_t>& bytes)
  {
    std::string path = dir_.File("variant.mov");
    WriteAll(path, bytes);
    return path;
  }
  // Returns the first match in file order. With a video and an audio track, "stsz" is the table of
  // whichever track comes first.
  Box Find(const std::string& type)
  {
    for (const Box& b : boxes_)
      if (b.type == type) return b;
    return {0, 0, ""};
  }
  // Writes big-endian, as the format stores numbers: 0x10000000 becomes 10 00 00 00. There is no
  // bounds check, so at + 4 must lie within the buffer.
  void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v)
  {
    (*b)[at] = (uint8_t)(v >> 24), (*b)[at + 1] = (uint8_t)(v >> 16), (*b)[at + 2] = (uint8_t)(v >> 8), (*b)[at + 3] = (uint8_t)v;
  }
  TempDir dir_;
  std::string source_;
  std::vector<uint8_t> bytes_;
  std::vector<Box> boxes_;
};

TEST_F(Damaged, CutAtEveryAtomBoundaryAndManyLengths)
{
  // A set, because the cuts overlap: a container's start + 8 is also the start of its first child.
  std::set<size_t> cuts;
  for (const Box& b : boxes_) {
    cuts.insert(b.start);
    // For an atom at 100 of size 40 the cuts are 100 (atom gone), 104 (half a header), 108 (header
    // without content) and 139 (one byte short).
    cuts.insert(b.start + 4);
    cuts.insert(b.start + 8);
    cuts.insert(b.start + b.size - 1);
  }
  Box moov = Find("moov");
  // The step is odd, so the cuts drift through all alignments within the 4-byte fields.
  for (size_t at = moov.start; at < moov.start + moov.size; at += 37) cuts.insert(at);
  for (size_t at = 0; at < bytes_.size(); at += bytes_.size() / 50) cuts.insert(at);
  for (size_t cut : cuts) {
    if (cut >= bytes_.size()) continue;
    g_log.clear();
    std::string path = Variant(std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + (long)cut));
    kvquicktime_t* file = kvquicktime_open_with_log(path.c_str(), Collect, nullptr, 0);
    // A file cut inside its movie atom does not open; it says why.
    if (cut < moov.start + moov.size) {
      // The bound also takes in cuts ahead of the movie atom, down to 0, which is an empty file.
      EXPECT_EQ(file, nullptr) << "cut at " << cut;
      EXPECT_FALSE(g_log.empty()) << "cut at " << cut;
    }
    if (file) kvquicktime_close(file);
    OpenAndReadAll(path);
  }
}

TEST_F(Damaged, HostileCountsAndSizesOpenAsNull)
{
  // Counts of 2^32 - 1 and 2^31 in every table; sizes past the parent.
  for (const char* type : {"stts", "stsc", "stsz", "stco", "stss", "stsd", "dref", "elst"}) {
    // 0x80000000 is negative as a signed 32-bit number, and times a 4-byte entry it is 2^33, whose
    // low 32 bits are 0. 0x10000000 stays positive and asks for 1 GiB at 4 bytes an entry.
    for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, 0x10000000u}) {
      std::vector<uint8_t> b = bytes_;
      Box box = Find(type);
      // Not every table need be in the source; without this the count would be written near the
      // start of the file.
      if (!box.size) continue;
      // The count follows 8 bytes of header and 4 of version and flags, at 12. In stsz a 4-byte
      // common sample size comes first, which moves it to 16.
      size_t at = box.start + (std::string(type) == "stsz" ? 16 : 12);
      Put32(&b, at, count);
      g_log.clear();
      kvquicktime_t* file = kvquicktime_open_with_log(Variant(b).c_str(), Collect, nullptr, 0);
      EXPECT_EQ(file, nullptr) << type << " count " << count;
      EXPECT_FALSE(g_log.empty());
      if (file) kvquicktime_close(file);
    }
  }
  for (const Box& box : boxes_) {
    Box moov = Find("moov");
    // Leaves out the movie atom itself and the top-level atoms on either side of it.
    if (box.start <= moov.start || box.start >= moov.start + moov.size) continue;
    std::vector<uint8_t> b = bytes_;
    // The child's size alone grows, say from 108 to 1108; the parent's size and the bytes that
    // follow stay as they were.
    Put32(&b, box.start, (uint32_t)box.size + 1000);
    kvquicktime_t* file = kvquicktime_open(Variant(b).c_str(), 0);
    EXPECT_EQ(file, nullptr) << box.type << " at " << box.start << " grown past its parent";
    if (file) kvquicktime_close(file);
  }
}

TEST_F(Damaged, AtomSizesTwoToSevenAreRefused)
{
  // These are shorter than the 8-byte header they stand in. 0 and 1 are left out because the
  // format gives them a meaning.
  for (uint32_t size = 2; size < 8; size++) {
    std::vector<uint8_t> b = bytes_;
    Put32(&b, Find("moov").start, size);
    kvquicktime_t* file = kvquicktime_open(Variant(b).c_str(), 0);
    EXPECT_EQ(file, nullptr) << "moov size " << size;
    if (file) kvquicktime_close(file);
    // Starts again from the intact bytes, so that the refusal below is down to stsz and not to the
    // moov size set above.
    b = bytes_;
    Box stsz = Find("stsz");
    Put32(&b, stsz.start, size);
    file = kvquicktime_open(Variant(b).c_str(), 0);
    EXPECT_EQ(file, nullptr) << "stsz size " << size;
    if (file) kvquicktime_close(file);
  }
}

TEST_F(Damaged, FlippedBytesNeverReadOutside)
{
  Box moov = Find("moov");
  // A fixed seed gives the same sequence of numbers in each run, so a failing round can be
  // repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> b = bytes_;
    for (int k = 0; k < 3; k++) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of this generator repeat quickly, hence the shift. The first seed is
      // 3554416254; shifted it is 13884438, which in a moov of 2000 bytes picks offset 438.
      size_t at = moov.start + (seed >> 8) % moov.size;
      b[at] = (uint8_t)(round % 3 == 0 ? 0xFF : round % 3 == 1 ? 0x00 : b[at] ^ (seed >> 3));
    }
    // Whether the file opens is left free, as some changes do no harm; the checks are those inside
    // OpenAndReadAll.
    OpenAndReadAll(Variant(b));
  }
}

TEST_F(Damaged, TopLevelSizeZeroRunsToTheEnd)
{
  // The file ends with its media data: a size of 0 there means "to the end".
  std::vector<uint8_t> b = bytes_;
  Box mdat = Find("mdat");
  // The rewritten size means "to the end" and keeps its extent only if mdat really is last.
  ASSERT_EQ(mdat.start + mdat.size, b.size());
  Put32(&b, mdat.start, 0);
  kvquicktime_t* file = kvquicktime_open(Variant(b).c_str(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->mdat.start, (int64_t)mdat.start);
  EXPECT_EQ(file->mdat.start + file->mdat.size, (int64_t)b.size());
  EXPECT_EQ(kvquicktime_video_length(file, 0), 25);
  kvquicktime_close(file);
}

TEST_F(Damaged, ReadPastTheEndIsEndOfFile)
{
  kvquicktime_t* file = kvquicktime_open(source_.c_str(), 0);
  ASSERT_NE(file, nullptr);
  uint8_t buffer[64];
  kvquicktime_set_position(file, (int64_t)bytes_.size() + 100);
  EXPECT_EQ(kvquicktime_read_data(file, buffer, 16), 0);
  EXPECT_EQ(file->io_eof, 1);
  // Eight bytes are left and 16 are asked for: the read hands over the 8 and still raises the end
  // flag.
  kvquicktime_set_position(file, (int64_t)bytes_.size() - 8);
  EXPECT_EQ(kvquicktime_read_data(file, buffer, 16), 8);
  EXPECT_EQ(file->io_eof, 1);
  kvquicktime_set_position(file, 0);
  EXPECT_EQ(kvquicktime_read_data(file, buffer, 16), 16);
  // The read before left the flag at 1, so this shows that it does not stick.
  EXPECT_EQ(file->io_eof, 0);
  kvquicktime_close(file);
}

// A movie holds at most 1024 tracks: the 1025th trak atom is refused.
TEST(Tracks, The1025thTrakIsRefused)
{
  TempDir dir;
  // 1024 has to open, which proves that the empty trak atoms are acceptable and that 1025 fails
  // for its count.
  for (int tracks : {1024, 1025}) {
    std::vector<uint8_t> b = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0};
    size_t moov = b.size();
    b.insert(b.end(), {0, 0, 0, 0, 'm', 'o', 'o', 'v'});
    for (int i = 0; i < tracks; i++) b.insert(b.end(), {0, 0, 0, 8, 't', 'r', 'a', 'k'});
    // The size is known once the tracks are in: 8 + 1024 * 8 = 8200, stored as 00 00 20 08 over
    // the zeros put there first.
    uint32_t size = (uint32_t)(b.size() - moov);
    b[moov] = (uint8_t)(size >> 24), b[moov + 1] = (uint8_t)(size >> 16), b[moov + 2] = (uint8_t)(size >> 8),
    b[moov + 3] = (uint8_t)size;
    std::string path = dir.File("tracks.mov");
    WriteAll(path, b);
    kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
    if (tracks == 1024) {
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->moov.total_tracks, 1024);
      kvquicktime_close(file);
    } else {
      EXPECT_EQ(file, nullptr);
    }
  }
  // Writing: the 1025th track is refused too.
  std::string out = dir.File("many.mov");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 2, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_codec_info_t** sound = lkvqt_find_audio_codec("twos");
  for (int i = 0; i < 1024; i++) ASSERT_EQ(lkvqt_add_audio_track(file, 1, 8000, 16, sound[0]), 0);
  EXPECT_EQ(lkvqt_add_audio_track(file, 1, 8000, 16, sound[0]), 1);
  // Every add above uses sound[0], so the list is freed after the last of them.
  lkvqt_codec_info_list_free(sound);
  kvquicktime_close(file);
}

}  // namespace

namespace {

// Short reads deliver nothing; a sample read always reads; sound past the
// end comes out as silence.
TEST(Mends, ShortReadsSampleReadsAndSilencePastTheEnd)
{
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string path = dir.File("aac.mp4"), cut = dir.File("cut.mp4"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc2=size=32x24:rate=10 -f lavfi -i sine=r=48000 -t 3 -c:v mpeg4 -c:a aac "
                   "-movflags +faststart",
                   path, &error))
      << error;
  std::vector<uint8_t> bytes = ReadAll(path);
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  // Two reads of the same sample fill both buffers.
  kvquicktime_trak_t* sound = kvquicktime_audio_trak(file, 0);
  ASSERT_NE(sound, nullptr);
  // The movie has two tracks, so a sound track that is not the first is the second.
  int index = sound == file->moov.trak[0] ? 0 : 1;
  int64_t size = kvquicktime_trak_sample_size(file, 5, index);
  ASSERT_GT(size, 0);
  std::vector<uint8_t> a((size_t)size, 0), b((size_t)size, 0);
  EXPECT_EQ(kvquicktime_read_trak_sample(file, 5, a.data(), index), size);
  EXPECT_EQ(kvquicktime_read_trak_sample(file, 5, b.data(), index), size);
  EXPECT_EQ(a, b);
  // Two buffers left untouched would also be equal; this rules that out.
  EXPECT_NE(a, std::vector<uint8_t>((size_t)size, 0));
  int64_t last_chunk = sound->mdia.minf.stbl.stco.total_entries - 1;
  // With at least two chunks, chunk 0 stays whole when the last one is cut.
  ASSERT_GE(last_chunk, 1);
  int64_t last_offset = sound->mdia.minf.stbl.stco.table[last_chunk];
  kvquicktime_close(file);

  // Cut inside the last chunk: its packets answer 0.
  WriteAll(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + (long)last_offset + 3));
  file = kvquicktime_open(cut.c_str(), 0);
  ASSERT_NE(file, nullptr);
  uint8_t* buffer = nullptr;
  int32_t capacity = 0, duration = 0;
  EXPECT_GT(kvquicktime_read_audio_packet(file, 0, 0, 0, &buffer, &capacity, &duration), 0);
  EXPECT_EQ(kvquicktime_read_audio_packet(file, 0, last_chunk, 0, &buffer, &capacity, &duration), 0);
  free(buffer);
  kvquicktime_close(file);

  // 0.1 s of PCM decoded as 0.2 s: the second half is silence.
  std::string pcm = dir.File("short.mov");
  ASSERT_TRUE(Make("-f lavfi -i sine=r=8000 -t 0.1 -c:a pcm_s16be", pcm, &error)) << error;
  file = kvquicktime_open(pcm.c_str(), 0);
  ASSERT_NE(file, nullptr);
  // Filled with non-zero values, so the silence has to be written. At 8000 Hz, 0.1 s is 800
  // samples, and the zeros are expected from index 800 on.
  std::vector<int16_t> out(1600, 1234);
  std::vector<float> outf(1600, 1.0f);
  int16_t* o16[1] = {out.data()};
  float* of[1] = {outf.data()};
  EXPECT_EQ(kvquicktime_decode_audio_track_converted(file, o16, nullptr, of, 1600, 0), 0);
  for (int i = 800; i < 1600; i++) {
    ASSERT_EQ(out[(size_t)i], 0) << i;
    ASSERT_EQ(outf[(size_t)i], 0.0f) << i;
  }
  kvquicktime_close(file);
}

}  // namespace
