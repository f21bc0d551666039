// XAVC MP4 written through the host (mfcopy -v xavc, mfWriteFrame): the
// XAVC brands and profile atom, 16-bit big-endian PCM, the stored pictures
// and samples the source's, and the file renamed to upper case as XAVC
// clips are named (never over an existing file). Written frame by frame,
// the pictures are gathered ten to a chunk with their sound between the
// chunks; a movie whose sound runs far ahead of its pictures still closes
// with every sample.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using m2t::lines;
using m2t::quoted;
using m2t::toolPath;

// Copies one stream without decoding it and keeps the last field of each framemd5 line, the
// packet's hash. Header lines start with '#' and are passed over. Timestamps are dropped with the
// other fields, so two files compare equal when they hold the same packets in the same order,
// whatever their time bases.
std::vector<std::string> packetMd5s(const std::string& file, const std::string& map)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) + " -map " + map +
                                                " -c copy -f framemd5 -")))
    if (l[0] != '#') out.push_back(l.substr(l.rfind(' ') + 1));
  return out;
}

// Returns the command and runs nothing. 1.2 seconds at 25 frames give 30 pictures and 57600 sample
// pairs. Without B-frames the stored order is the display order, and -g 10 sets the key picture
// spacing the chunk test relies on. The channels get different gains, so swapped channels would
// show in the sample comparison.
std::string makeSource(const std::string& file)
{
  return "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
         "'sine=frequency=440:sample_rate=48000' -filter_complex '[1:a]pan=stereo|c0=0.8*c0|c1=0.4*c0[a]' "
         "-map 0:v -map '[a]' -t 1.2 -c:v libx264 -preset ultrafast -bf 0 -g 10 -pix_fmt yuv420p "
         "-c:a pcm_s16le -y " + quoted(file);
}

TEST(Mov2Xavc, CopyIsAnXavcClip)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("clip.mp4"), renamed = dir.file("CLIP.MP4");
  ASSERT_EQ(pt::run(makeSource(src)), 0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " -v xavc -p " + quoted(src) + " " + quoted(dst) + " 197 2>/dev/null"), 0);
  // Both names are checked, which needs a file system that tells upper from lower case.
  EXPECT_NE(access(dst.c_str(), F_OK), 0) << "clip.mp4 kept its name";
  ASSERT_EQ(access(renamed.c_str(), F_OK), 0);
  // The error stream is folded into the output, so an empty string means ffprobe had nothing to
  // complain about.
  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(renamed) + " 2>&1)"), "");
  EXPECT_EQ(pt::runText("ffprobe -v error -show_entries format_tags=major_brand,compatible_brands -of csv=p=0 " + quoted(renamed)),
            "XAVC,XAVCmp42iso2\n");
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,codec_tag_string,width,"
                        "height,r_frame_rate -of csv=p=0 " + quoted(renamed)),
            "h264,avc1,320,240,25/1\n");
  // The source holds little-endian samples, so the copy has to swap the bytes of each one;
  // decoding both files to s16le below shows that the values survived.
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=codec_name,codec_tag_string,"
                        "sample_rate,channels -of csv=p=0 " + quoted(renamed)),
            "pcm_s16be,twos,48000,2\n");
  // The XAVC profile atom follows the movie atom.
  {
    const std::vector<uint8_t> b = pt::readFile(renamed);
    std::vector<std::string> atoms;
    // Walks the top-level atoms only, hopping from header to header by size; eight bytes must be
    // left for a size and a type.
    for (uint64_t at = 0; at + 8 <= b.size();) {
      uint64_t size = uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
      // A 32-bit size of 1 means that the real size is the 64-bit big-endian number after the
      // type.
      if (size == 1 && at + 16 <= b.size()) {
        size = 0;
        for (int i = 0; i < 8; ++i) size = size << 8 | b[at + 8 + i];
      }
      std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
      // A uuid atom is told apart by the first four bytes of its identifier, which gives names
      // such as "uuidPROF".
      if (type == "uuid" && at + 12 <= b.size()) type += std::string(reinterpret_cast<const char*>(&b[at + 8]), 4);
      atoms.push_back(type);
      // A size below the header's own eight bytes cannot lead to a next atom, and 0 would loop for
      // ever. The atom is already listed by then.
      if (size < 8) break;
      at += size;
    }
    const auto moov = std::find(atoms.begin(), atoms.end(), "moov");
    ASSERT_NE(moov, atoms.end());
    EXPECT_EQ(atoms.front(), "ftyp");
    // The search starts at moov, so a profile atom in front of it would not count.
    EXPECT_NE(std::find(moov, atoms.end(), "uuidPROF"), atoms.end());
  }
  // The same pictures, the same samples.
  const std::vector<std::string> want = packetMd5s(src, "0:v:0");
  // Pins the count first, as two empty lists would also compare equal.
  ASSERT_EQ(want.size(), 30u);
  EXPECT_EQ(packetMd5s(renamed, "0:v:0"), want);
  std::vector<uint8_t> pcm, got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:a:0 -f s16le -", &pcm), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(renamed) + " -map 0:a:0 -f s16le -", &got), 0);
  // 57600 sample pairs make 230400 bytes; the floor of 200000 keeps an empty or cut-off decode
  // from matching another.
  ASSERT_GT(pcm.size(), 4u * 50000);
  EXPECT_TRUE(got == pcm) << got.size() << " against " << pcm.size() << " bytes";
  if (pt::run("mediainfo --Version >/dev/null 2>&1") == 0) {
    EXPECT_NE(pt::runText("mediainfo '--Inform=General;%CodecID%' " + quoted(renamed)).find("XAVC"), std::string::npos);
  } else if (pt::ciRun()) {
    ADD_FAILURE() << "mediainfo not installed";
  }

  // A file of the upper-case name stays as it is; the copy keeps its name.
  const std::string other = dir.file("other.mp4"), upper = dir.file("OTHER.MP4");
  // The upper-case name has to be taken before the copy runs, or the rename would go ahead as in
  // the first half.
  ASSERT_TRUE(pt::writeFile(upper, "not to be replaced"));
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " -v xavc -p " + quoted(src) + " " + quoted(other) + " 197 2>/dev/null"), 0);
  EXPECT_EQ(access(other.c_str(), F_OK), 0);
  const std::vector<uint8_t> kept = pt::readFile(upper);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "not to be replaced");
  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(other) + " 2>&1)"), "");
}

// Stereo 16-bit PCM at 48 kHz: a block is 2 channels x 2 bytes = 4 bytes, hence 192000 bytes a
// second.
XJQAUDIO pcmRecord()
{
  XJQAUDIO a{};
  a.wfx.formatTag = 1;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  a.wfx.blockAlign = 4;
  a.wfx.avgBytesPerSec = 4 * 48000;
  memcpy(&a.fccHandler, "twos", 4);
  return a;
}

// Written frame by frame (each frame's sound, then its picture, read from
// an ffmpeg H.264 movie through the host): ten pictures a chunk, the sound
// of those ten frames (19200 samples) after each chunk; pictures and
// samples are the source's.
TEST(Mov2Xavc, TenPicturesAChunkTheirSoundBetween)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), out = dir.file("rec.mp4"), closed = dir.file("REC.MP4");
  ASSERT_EQ(pt::run(makeSource(src)), 0);
  pt::OpenedFile in(src);
  ASSERT_NE(in.h, nullptr);
  XJQAUDIO a{};
  // Starts from the source's own video record, so that only the codec codes change.
  XJQVIDEO v = in.vid;
  mfGetFileInfo(&in.h, 3u << 16, nullptr, nullptr, &a, nullptr);
  memcpy(&v.fccHandler, "xavc", 4);
  memcpy(&v.bmi.compression, "xavc", 4);
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 197);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(mfSetFileInfo(&h, 1 | 3u << 16, nullptr, &v, &a, nullptr), 0u);
  // One picture's worth of sound: 48000 / 25 = 1920 sample pairs of 4 bytes.
  pt::RawFrame s(1920 * 4);
  for (uint32_t i = 0; i < 30; ++i) {
    // Cleared so that a length left from the turn before cannot reach the write, which passes this
    // same record on.
    s.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&in.h, i * 1920, 1920, 3, MF_READ_AUDIO, s.get(), nullptr), 0u) << i;
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1920, 3, MF_READ_AUDIO, s.get(), nullptr), 0u) << i;
    std::vector<uint8_t> picture;
    ASSERT_EQ(in.read(i, &picture), 0u) << i;
    pt::RawFrame f(uint32_t(picture.size()));
    memcpy(f.buf.data(), picture.data(), picture.size());
    f.rec.length = uint32_t(picture.size());
    // Pictures 0, 10 and 20, where the source has its key pictures, are flagged differently from
    // the rest.
    f.rec.flags = i % 10 ? 0x80000000u : 0x10000000u;
    ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
  }
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(closed) + " 2>&1)"), "");
  const std::vector<std::string> packets =
      lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " + quoted(closed)));
  ASSERT_EQ(packets.size(), 30u);
  for (size_t i = 1; i < packets.size(); ++i) {
    unsigned long long s0, p0, s1, p1;
    // ffprobe prints the fields in its own order, size before position, whatever order the request
    // names.
    ASSERT_EQ(sscanf(packets[i - 1].c_str(), "%llu,%llu", &s0, &p0), 2);
    ASSERT_EQ(sscanf(packets[i].c_str(), "%llu,%llu", &s1, &p1), 2);
    // Within a chunk each picture starts where the last one ended. Before pictures 10 and 20 lies
    // the sound of ten frames: 10 x 1920 x 4 = 76800 bytes.
    EXPECT_EQ(p1, p0 + s0 + (i % 10 ? 0 : 19200 * 4)) << "picture " << i;
  }
  EXPECT_EQ(packetMd5s(closed, "0:v:0"), packetMd5s(src, "0:v:0"));
  std::vector<uint8_t> pcm, got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:a:0 -f s16le -", &pcm), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(closed) + " -map 0:a:0 -f s16le -", &got), 0);
  ASSERT_EQ(got.size(), 30u * 1920 * 4);
  EXPECT_EQ(memcmp(got.data(), pcm.data(), got.size()), 0);
}

// Sound far ahead of the pictures (a minute of it before the first ten
// pictures are complete): nothing is dropped, the close ends.
TEST(Mov2Xavc, SoundFarAheadIsKeptAtTheClose)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string out = dir.file("ahead.mp4");
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 197);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = m2t::uyvyRecord(64, 32, "xavc");
  XJQAUDIO a = pcmRecord();
  ASSERT_EQ(mfSetFileInfo(&h, 1 | 3u << 16, nullptr, &v, &a, nullptr), 0u);
  const uint32_t count = 48000;
  pt::RawFrame s(count * 4);
  std::vector<int16_t> all;
  for (uint32_t second = 0; second < 60; ++second) {
    int16_t* p = reinterpret_cast<int16_t*>(s.buf.data());
    for (uint32_t i = 0; i < count; ++i) {
      // Values depend on both the second and the sample, so a lost, repeated or misplaced block
      // shows. Second 1 starts with 977 on the left and -131 on the right; the masks keep both
      // within 16 bits.
      p[2 * i] = int16_t((second * 977 + i * 31) & 0x7FFF);
      p[2 * i + 1] = int16_t(-(int32_t((second * 131 + i * 7) & 0x3FFF)));
    }
    all.insert(all.end(), p, p + 2 * count);
    s.rec.length = count * 4;
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, count, 3, MF_READ_AUDIO, s.get(), nullptr), 0u) << second;
  }
  pt::Frame f(64 * 32 * 2);
  // Four pictures never fill a chunk of ten, so it is left to the close to write out what is still
  // waiting.
  for (uint32_t i = 0; i < 4; ++i) {
    memset(f->data, int(0x40 + i), 64 * 32 * 2);
    f->length = 64 * 32 * 2;
    ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
  }
  EXPECT_EQ(mfClose(&h), 0u);
  const std::string closed = dir.file("AHEAD.MP4");
  std::vector<uint8_t> got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(closed) + " -map 0:a:0 -f s16le -", &got), 0);
  // The vector counts 16-bit values, hence the doubling: 60 x 48000 x 2 values are 11520000 bytes.
  // Equal sizes also keep the memcmp within both buffers, and comparing raw memory with s16le
  // output assumes a little-endian machine.
  ASSERT_EQ(got.size(), all.size() * 2);
  EXPECT_EQ(memcmp(got.data(), all.data(), got.size()), 0);
}

} // namespace
