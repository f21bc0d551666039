// Movies written through the host (the mfcopy tool and mfWriteFrame):
// ffprobe and mediainfo read them without complaint and with the source's
// facts, ffmpeg's copy and decode of the pictures equal the source's, the
// sound pairs are bit-exact against the source's, and a write that cannot
// be finished fails.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <map>

#include "kvcfg.h"
#include "mediacmd.h"
#include "mov2_test_util.h"
#include "plugin_test_util.h"
#include "realtimeindex.h"

namespace {

using m2t::facts;
using m2t::lines;
using m2t::quoted;
using m2t::toolPath;
using m2t::uyvyRecord;

// The MD5 column of ffmpeg's framemd5 (copied packets or decoded frames).
std::vector<std::string> md5s(const std::string& file, const std::string& args)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) + " " + args +
                                                    " -f framemd5 -")))
    if (l[0] != '#') {
      // The sixth field: the packet's own MD5 (side data may follow).
      size_t at = 0;
      for (int i = 0; i < 5 && at != std::string::npos; ++i) at = l.find(',', at + 1);
      const size_t end = at == std::string::npos ? at : l.find(',', at + 1);
      std::string f = at == std::string::npos ? "" : l.substr(at + 1, end == std::string::npos ? end : end - at - 1);
      f.erase(0, f.find_first_not_of(' '));
      out.push_back(f);
    }
  return out;
}

// Top-level atoms of the file in order.
std::vector<std::string> topAtoms(const std::vector<uint8_t>& b)
{
  std::vector<std::string> out;
  uint64_t at = 0;
  while (at + 8 <= b.size()) {
    uint64_t size = uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
    out.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
    if (size == 1 && at + 16 <= b.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | b[at + 8 + i];
    } else if (size == 0) {
      size = b.size() - at;
    }
    if (size < 8) break;
    at += size;
  }
  return out;
}

struct WriteCase {
  const char* name;
  const char* ext;
  uint32_t type;         // file type created
  const char* video;     // ffmpeg video options of the source
  const char* rate;
  uint32_t frames;
  int channels;          // sound of the source (0 none)
  int bits;
  const char* timecode;  // -timecode of the source, or ""
  const char* sampleCode; // sound sample code written
};

const WriteCase kWrites[] = {
    {"prores_hq_pcm24_4ch_tc", "mov", 164, "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", "25", 12, 4, 24,
     "01:00:00:00", "in24"},
    {"prores_4444", "mov", 2, "-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le", "24", 6, 0, 0, "", ""},
    {"v210_mono16_tc", "mov", 164, "-c:v v210", "25", 8, 1, 16, "00:59:59:24", "sowt"},
    {"2vuy_pcm24_6ch_2997", "mov", 164, "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", "30000/1001", 5, 6, 24,
     "10:00:00;00", "in24"},
    {"h264_bframes_mp4", "mp4", 197, "-c:v libx264 -preset ultrafast -bf 2 -g 12 -pix_fmt yuv420p", "25", 24, 0, 0,
     "", ""},
    {"h264_bframes_mov", "mov", 164, "-c:v libx264 -preset ultrafast -bf 3 -g 8 -pix_fmt yuv420p", "30000/1001", 20, 2,
     16, "", "sowt"},
    {"h264_mp4", "mp4", 197, "-c:v libx264 -preset ultrafast -bf 0 -g 5 -pix_fmt yuv420p", "25", 15, 0, 0, "", ""},
    {"mpeg2_interlaced", "mov", 164, "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1", "25", 6, 2, 16, "",
     "sowt"},
    // libx265 keeps its settings in the 'hvcC' box, which then does not fit
    // the picture record: the copy carries the parameter sets.
    {"hevc_bframes_mov", "mov", 164, "-c:v libx265 -x265-params log-level=none -tag:v hvc1 -pix_fmt yuv420p", "25", 12,
     2, 16, "", "sowt"},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::string makeSource(const WriteCase& c, const std::string& file)
{
  unsigned num = 0, den = 1;
  sscanf(c.rate, "%u/%u", &num, &den);
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.6f", double(c.frames) * den / (num ? num : 25));
  std::string cmd = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=") + c.rate;
  std::string graph = "[0:v]trim=end_frame=" + std::to_string(c.frames) + "[v]";
  if (c.channels) {
    cmd += std::string(" -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=") + seconds + "'";
    graph += ";[1:a]volume=0.7,pan=" + std::to_string(c.channels) + "c";
    for (int i = 0; i < c.channels; ++i) graph += "|c" + std::to_string(i) + "=" + std::to_string(0.9 - 0.1 * i) + "*c0";
    graph += "[a]";
  }
  cmd += " -filter_complex '" + graph + "' -map '[v]'";
  if (c.channels) cmd += std::string(" -map '[a]' -c:a ") + (c.bits == 16 ? "pcm_s16le" : "pcm_s24le");
  cmd += std::string(" ") + c.video;
  if (*c.timecode) cmd += std::string(" -timecode '") + c.timecode + "'";
  cmd += " -y " + quoted(file);
  return cmd;
}

class Mov2Write : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Mov2Write, CopiedMovieEqualsItsSource)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const WriteCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file(std::string("src.") + c.ext), dst = dir.file(std::string("copy.") + c.ext);
  const std::string make = makeSource(c, src);
  ASSERT_EQ(pt::run(make), 0) << make;

  const std::string copy = toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + " " + std::to_string(c.type);
  ASSERT_EQ(pt::run(copy + " 2>/dev/null"), 0) << copy;

  // ffprobe has nothing to say, and the streams' facts are the source's.
  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(dst) + " 2>&1)"), "");
  const std::string v = "stream=codec_name,codec_tag_string,width,height,r_frame_rate,nb_frames,field_order,pix_fmt";
  EXPECT_EQ(facts(dst, "v:0", v), facts(src, "v:0", v));
  if (*c.timecode) {
    EXPECT_EQ(facts(dst, "v:0", "stream_tags=timecode"), facts(src, "v:0", "stream_tags=timecode"));
    EXPECT_EQ(facts(dst, "d:0", "stream=codec_tag_string"), "tmcd\n");
  }
  // mediainfo sees the same format, codec and timecode.
  if (pt::run("mediainfo --Version >/dev/null 2>&1") == 0) {
    const std::string inform = "--Inform='Video;%Format%|%CodecID%|%Width%x%Height%|%FrameCount%'";
    EXPECT_EQ(pt::runText("mediainfo " + inform + " " + quoted(dst)), pt::runText("mediainfo " + inform + " " + quoted(src)));
    if (*c.timecode) {
      const std::string tc = "--Inform='Other;%TimeCode_FirstFrame%'";
      EXPECT_EQ(pt::runText("mediainfo " + tc + " " + quoted(dst)), pt::runText("mediainfo " + tc + " " + quoted(src)));
    }
  } else if (pt::ciRun()) {
    ADD_FAILURE() << "mediainfo not installed";
  }

  // The stored pictures, and ffmpeg's decode of them, equal the source's.
  const std::vector<std::string> stored = md5s(dst, "-map 0:v:0 -c copy");
  const std::vector<std::string> want = md5s(src, "-map 0:v:0 -c copy");
  ASSERT_EQ(stored.size(), size_t(c.frames));
  ASSERT_EQ(stored.size(), want.size());
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], want[i]) << "stored frame " << i;
  EXPECT_EQ(md5s(dst, "-map 0:v:0 -pix_fmt uyvy422"), md5s(src, "-map 0:v:0 -pix_fmt uyvy422"));

  // Header after the media data (not fast start), one of each.
  const std::vector<std::string> atoms = topAtoms(pt::readFile(dst));
  ASSERT_FALSE(atoms.empty());
  EXPECT_EQ(atoms.front(), "ftyp");
  const auto mdat = std::find(atoms.begin(), atoms.end(), "mdat"), moov = std::find(atoms.begin(), atoms.end(), "moov");
  ASSERT_NE(mdat, atoms.end());
  ASSERT_NE(moov, atoms.end());
  EXPECT_LT(mdat - atoms.begin(), moov - atoms.begin());
  EXPECT_EQ(std::count(atoms.begin(), atoms.end(), "moov"), 1);

  // The written file opens here again with the same frames.
  {
    pt::OpenedFile back(dst);
    ASSERT_NE(back.h, nullptr);
    EXPECT_EQ(back.sys.typeName, m2t::typeNameOf(dst));
    EXPECT_EQ(back.vid.length, c.frames);
    std::vector<uint8_t> data;
    ASSERT_EQ(back.read(c.frames - 1, &data), 0u);
  }

  if (!c.channels) return;
  // Sound: the source's one track copied as one track of all its channels
  // (the layout it had), bit-exact against the source's channels.
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:a:0 -f s32le -", &pcm), 0);
  const size_t total = pcm.size() / (4 * size_t(c.channels));
  ASSERT_GT(total, 1000u);
  const int per = c.channels;
  for (int t = 0; t * per < c.channels; ++t) {
    const std::string stream = "a:" + std::to_string(t);
    EXPECT_EQ(facts(dst, stream, "stream=codec_tag_string,sample_rate,channels"),
              std::string(c.sampleCode) + ",48000," + std::to_string(per) + "\n")
        << "track " << t;
    std::vector<uint8_t> got;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(dst) + " -map 0:" + stream + " -f s32le -", &got), 0);
    ASSERT_EQ(got.size(), total * 4 * size_t(per)) << "track " << t;
    for (size_t i = 0; i < total; ++i)
      for (int s = 0; s < per; ++s)
        ASSERT_EQ(memcmp(&got[(i * size_t(per) + size_t(s)) * 4], &pcm[(i * size_t(c.channels) + size_t(t * per + s)) * 4], 4), 0)
            << "track " << t << " sample " << i << " channel " << s;
  }
  // sox agrees on the length and level of the first track.
  if (pt::run("sox --version >/dev/null 2>&1") == 0) {
    const std::string wav = dir.file("a0.wav");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(dst) + " -map 0:a:0 -c:a pcm_s24le -y " + quoted(wav)), 0);
    const std::string stat = pt::runText("(sox " + quoted(wav) + " -n stat 2>&1)");
    EXPECT_NE(stat.find("Samples read:"), std::string::npos) << stat;
    unsigned long samples = 0;
    const size_t at = stat.find("Samples read:");
    if (at != std::string::npos) sscanf(stat.c_str() + at, "Samples read: %lu", &samples);
    EXPECT_EQ(samples, total * size_t(per));
  } else if (pt::ciRun()) {
    ADD_FAILURE() << "sox not installed";
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Write, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

MFHANDLE createMovie(const std::string& path, uint32_t type)
{
  return mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, type);
}

// Bad requests are refused with an error, not written.
TEST(Mov2Write, BadRequestsAreRefused)
{
  pt::TempDir dir;
  const std::string out = dir.file("bad.mov");
  MFHANDLE h = createMovie(out, 164);
  ASSERT_NE(h, nullptr);
  XJQVIDEO none = uyvyRecord(0, 0);
  EXPECT_NE(mfSetFileInfo(&h, 1, nullptr, &none, nullptr, nullptr), 0u);
  XJQVIDEO v = uyvyRecord(64, 32);
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::Frame f(64 * 32 * 2);
  memset(f->data, 0x80, 64 * 32 * 2);
  f->length = 0;
  EXPECT_NE(mfWriteFrame(&h, 0, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);  // empty frame
  f->length = 64 * 32 * 2;
  EXPECT_NE(mfWriteFrame(&h, 5, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);  // a gap
  EXPECT_EQ(mfWriteFrame(&h, 0, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
  // Sound into a movie without sound tracks.
  pt::RawFrame a(400);
  a.rec.length = 400;
  EXPECT_NE(mfWriteFrame(&h, 0, 100, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  EXPECT_EQ(mfClose(&h), 0u);
  if (pt::haveFfmpeg()) {
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 " + quoted(out)),
              "2\n");
  }
}

// Records of two pictures (picture flags 0x60000, the first picture's
// length and the second's flags in the two words after them) are stored
// as two samples: eight H.264 pictures given as pairs (with one record of
// a single picture that names no split, and one without the flags) make
// a movie whose stored pictures, key frames and decode equal the source's.
// A split that leaves the second picture empty, or lies beyond the data,
// is refused and writes nothing.
TEST(Mov2Write, TwoPictureRecordsBecomeTwoSamples)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("pairs.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -c:v libx264 "
                    "-preset ultrafast -bf 0 -g 4 -pix_fmt yuv420p -y " + quoted(src)),
            0);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> types;
  XJQVIDEO v{};
  {
    pt::OpenedFile in(src);
    ASSERT_NE(in.h, nullptr);
    ASSERT_EQ(in.vid.length, 8u);
    v = in.vid;
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t size = mfReadFrame(&in.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      pt::RawFrame r(size);
      ASSERT_EQ(mfReadFrame(&in.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << i;
      const uint8_t* data = r.rec.data;  // the record's member is not aligned
      pictures.emplace_back(data, data + r.rec.length);
      types.push_back(r.rec.flags & 0xB0000000u);
    }
  }
  ASSERT_EQ(types[0], 0x10000000u);
  ASSERT_EQ(types[1], 0x80000000u);
  MFHANDLE h = createMovie(dst, 164);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  // A record of pictures a (and b), split after a when `split` is set.
  const auto write = [&](size_t a, int b, uint32_t flags, uint32_t split) {
    std::vector<uint8_t> bytes = pictures[a];
    if (b >= 0) bytes.insert(bytes.end(), pictures[size_t(b)].begin(), pictures[size_t(b)].end());
    pt::RawFrame r(uint32_t(bytes.size()));
    memcpy(r.rec.data, bytes.data(), bytes.size());
    r.rec.flags = types[a];
    r.rec.tc1 = r.rec.tc2 = 0xFFFFFFFFu;
    r.rec.pictureFlags = flags;
    const uint32_t second = b >= 0 ? types[size_t(b)] : 0;
    memcpy(r.rec.reserved8464, &split, 4);
    memcpy(r.rec.reserved8464 + 4, &second, 4);
    return mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, r.get(), nullptr);
  };
  const uint32_t first = uint32_t(pictures[0].size());
  EXPECT_EQ(write(0, 1, 0x60000u, first), 0u);
  EXPECT_EQ(write(2, 3, 0xE0000u, uint32_t(pictures[2].size())), 0u);
  EXPECT_EQ(write(4, -1, 0x60000u, 0), 0u);  // names no split: one picture
  EXPECT_NE(write(5, -1, 0x60000u, uint32_t(pictures[5].size())), 0u);      // nothing left for the second
  EXPECT_NE(write(5, 6, 0x60000u, uint32_t(pictures[5].size() + pictures[6].size() + 1)), 0u);
  EXPECT_EQ(write(5, 6, 0x60000u, uint32_t(pictures[5].size())), 0u);
  EXPECT_EQ(write(7, -1, 0, 0), 0u);
  EXPECT_EQ(mfClose(&h), 0u);

  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(dst) + " 2>&1)"), "");
  EXPECT_EQ(facts(dst, "v:0", "stream=codec_name,width,height,r_frame_rate,nb_frames"),
            facts(src, "v:0", "stream=codec_name,width,height,r_frame_rate,nb_frames"));
  EXPECT_EQ(md5s(dst, "-map 0:v:0 -c copy"), md5s(src, "-map 0:v:0 -c copy"));
  EXPECT_EQ(facts(dst, "v:0", "packet=flags"), facts(src, "v:0", "packet=flags"));
  EXPECT_EQ(md5s(dst, "-map 0:v:0 -pix_fmt uyvy422"), md5s(src, "-map 0:v:0 -pix_fmt uyvy422"));
}

// A file that cannot be written whole (the file-size limit reached) fails
// its copy, at a frame or at the close, never silently.
TEST(Mov2Write, CutWriteFails)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("cut.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v v210 -y " +
                    quoted(src)),
            0);
  // 10 frames of 204800 bytes against a limit of 1 MB.
  const std::string copy = "bash -c \"trap '' XFSZ; ulimit -f 1024; exec " + toolPath("mfcopy") + " " + quoted(src) +
                           " " + quoted(dst) + " 164\" 2>/dev/null";
  EXPECT_NE(pt::run(copy), 0) << copy;
}

} // namespace

namespace {

// An MP4 with H.264 pictures takes its PCM sound as AAC: one track a pair,
// readable by ffprobe without complaint, ffmpeg's decode lined up with the
// source (the encoder's delay skipped by the edit list) and close to it, and
// read back here within 1 LSB of ffmpeg's decode. Sound above 48 kHz is
// declared at a half (96 kHz) or a third (192 kHz) and resampled to it: the
// decode is close to ffmpeg's own resampling of the source.
TEST(Mov2Write, Mp4SoundIsWrittenAsAac)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    int given, declared;
  } kRates[] = {{48000, 48000}, {96000, 48000}, {192000, 64000}};
  for (const auto& rate : kRates) {
    SCOPED_TRACE(rate.given);
    pt::TempDir dir;
    const std::string src = dir.file("src.mov"), dst = dir.file("copy.mp4");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                      "'sine=frequency=440:sample_rate=" + std::to_string(rate.given) + ":duration=1' -filter_complex "
                      "'[0:v]trim=end_frame=25[v];[1:a]pan=4c|c0=0.8*c0|c1=0.6*c0|c2=0.4*c0|c3=0.3*c0[a]' -map '[v]' "
                      "-map '[a]' -c:v libx264 -preset ultrafast -bf 0 -g 5 -pix_fmt yuv420p -c:a pcm_s16le -y " +
                      quoted(src)),
              0);
    ASSERT_EQ(pt::run(toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + " 197"), 0);
    EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(dst) + " 2>&1)"), "");
    EXPECT_EQ(md5s(dst, "-map 0:v:0 -c copy"), md5s(src, "-map 0:v:0 -c copy"));
    std::vector<uint8_t> pcm;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:a:0 -ar " + std::to_string(rate.declared) +
                          " -f s16le -",
                      &pcm),
              0);
    const size_t total = pcm.size() / 8;
    pt::OpenedFile back(dst);
    ASSERT_NE(back.h, nullptr);
    EXPECT_EQ(back.sys.typeName, m2t::typeNameOf(dst));
    for (int t = 0; t < 2; ++t) {
      const std::string stream = "a:" + std::to_string(t);
      EXPECT_EQ(facts(dst, stream, "stream=codec_name,codec_tag_string,sample_rate,channels"),
                "aac,mp4a," + std::to_string(rate.declared) + ",2\n");
      std::vector<uint8_t> got;
      ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(dst) + " -map 0:" + stream + " -f s16le -", &got), 0);
      const size_t n = got.size() / 4;
      EXPECT_GE(n, total) << "track " << t;
      EXPECT_LE(n, total + 2048) << "track " << t;
      // Lined up with the source: the error is far below the signal.
      double signal = 0, noise = 0;
      for (size_t i = 0; i < std::min(n, total); ++i)
        for (int s = 0; s < 2; ++s) {
          int16_t a, b;
          memcpy(&a, &pcm[(i * 4 + size_t(t * 2 + s)) * 2], 2);
          memcpy(&b, &got[(i * 2 + size_t(s)) * 2], 2);
          signal += double(a) * a;
          noise += double(a - b) * (a - b);
        }
      EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 20.0) << "track " << t;
      // Read back here: within 1 LSB of ffmpeg's decode.
      for (uint32_t at : {0u, 9600u, 30000u}) {
        const uint32_t count = 1920;
        pt::RawFrame r(count * 4);
        r.rec.length = 0;
        ASSERT_EQ(mfReadFrame(&back.h, at, count, 3u << (2 * t), MF_READ_AUDIO, r.get(), nullptr), 0u);
        int worst = 0;
        for (size_t i = 0; i < size_t(count) * 2; ++i) {
          int16_t a, b;
          memcpy(&a, &got[(size_t(at) * 2 + i) * 2], 2);
          memcpy(&b, &r.buf[i * 2], 2);
          worst = std::max(worst, std::abs(int(a) - int(b)));
        }
        EXPECT_LE(worst, 1) << "track " << t << " at " << at;
      }
    }
  }
}

} // namespace

namespace {

// kvxMP4FastStart, the plug-in's export: an ffmpeg MP4 and one written here
// come out with their header first and the same stored frames; a file that
// is already fast start is not written again.
TEST(Mov2Write, FastStartPutsTheHeaderFirst)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  void* lib = dlopen((pt::pluginDir() + "/kvx_mov2.k3q").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using FastStart = int (*)(const char*, const char*);
  auto fastStart = reinterpret_cast<FastStart>(dlsym(lib, "kvxMP4FastStart"));
  ASSERT_NE(fastStart, nullptr);
  pt::TempDir dir;
  const std::string ff = dir.file("ff.mp4"), ours = dir.file("ours.mp4");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "sine=duration=0.6 -t 0.6 -c:v libx264 -preset ultrafast -bf 2 -g 6 -pix_fmt yuv420p -c:a aac -y " +
                    quoted(ff)),
            0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " -p " + quoted(ff) + " " + quoted(ours) + " 197"), 0);
  for (const std::string& in : {ff, ours}) {
    const std::vector<std::string> before = topAtoms(pt::readFile(in));
    ASSERT_LT(std::find(before.begin(), before.end(), "mdat") - before.begin(),
              std::find(before.begin(), before.end(), "moov") - before.begin())
        << in;
    const std::string fast = in + ".fast.mp4";
    EXPECT_EQ(fastStart(in.c_str(), fast.c_str()), 0) << in;
    const std::vector<std::string> after = topAtoms(pt::readFile(fast));
    EXPECT_LT(std::find(after.begin(), after.end(), "moov") - after.begin(),
              std::find(after.begin(), after.end(), "mdat") - after.begin())
        << in;
    EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(fast) + " 2>&1)"), "") << in;
    EXPECT_EQ(md5s(fast, "-map 0:v:0 -c copy"), md5s(in, "-map 0:v:0 -c copy")) << in;
    EXPECT_EQ(md5s(fast, "-map 0:a:0 -c copy"), md5s(in, "-map 0:a:0 -c copy")) << in;
    // Already fast: nothing is written.
    const std::string again = in + ".again.mp4";
    EXPECT_EQ(fastStart(fast.c_str(), again.c_str()), 0);
    EXPECT_NE(access(again.c_str(), F_OK), 0) << in;
  }
  // No movie at all: refused.
  const std::string junk = dir.file("junk.mp4");
  ASSERT_TRUE(pt::writeFile(junk, std::string(1000, 'x')));
  EXPECT_EQ(fastStart(junk.c_str(), dir.file("junk.out.mp4").c_str()), 1);
  // Left loaded, as the host leaves its plug-ins: the codec registry the
  // plug-in builds lives as long as the process.
  (void)lib;
}

} // namespace

namespace {

// A movie whose first frame is far smaller than the later ones (a fade in
// from black to noise): every frame is copied (and listed by mfreadall),
// none is cut off by a buffer sized for the first.
TEST(Mov2Write, LaterFramesLargerThanTheFirstAreCopied)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("fade.mov"), dst = dir.file("copy.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i 'testsrc2=size=320x240:rate=25,noise=alls=90:allf=t+u,"
                    "fade=in:0:4' -frames:v 8 -c:v prores_ks -profile:v 3 -y " + quoted(src)),
            0);
  const std::vector<std::string> sizes =
      lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + quoted(src)));
  ASSERT_EQ(sizes.size(), 8u);
  ASSERT_GT(std::stoul(sizes.back()), std::stoul(sizes.front()) + 16768 + 4096);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + quoted(src) + " " + quoted(dst) + " 164"), 0);
  const std::vector<std::string> want = md5s(src, "-map 0:v:0 -c copy");
  EXPECT_EQ(md5s(dst, "-map 0:v:0 -c copy"), want);
  // mfreadall's stored frames: every one, each with ffmpeg's MD5.
  std::vector<std::string> listed;
  for (const std::string& l : lines(pt::runText(toolPath("mfreadall") + " -c " + quoted(src))))
    if (l.rfind("frame ", 0) == 0) listed.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(listed, want);
}

} // namespace

namespace {

// With WriteRUZuvorFile on, a copy gets its ".rtin" beside it: one entry a
// frame with the frame's place and size in the movie (ffprobe's packet
// position and size), one entry a sound chunk. The information record's
// texts reach an MP4's user data (ffprobe's format tags).
TEST(Mov2Write, IndexBesideTheMovieAndMetadataTexts)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("copy.mov"), rtin = dir.file("copy.rtin");
  // Two stereo tracks, copied as two pairs.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "'sine=frequency=440:sample_rate=48000' -filter_complex '[1:a]asplit[x][y];"
                    "[x]pan=stereo|c0=c0|c1=0.8*c0[a];[y]pan=stereo|c0=0.6*c0|c1=0.4*c0[b]' -map 0:v -map '[a]' "
                    "-map '[b]' -t 0.48 -c:v prores_ks -profile:v 3 -c:a pcm_s24le -timecode 01:00:00:00 -y " +
                    quoted(src)),
            0);
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  const int copied = pt::run(toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + " 164");
  on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  ASSERT_EQ(copied, 0);
  EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(dst) + " 2>&1"), "");

  RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr) << rtin;
  const std::vector<std::string> packets = lines(facts(dst, "v:0", "packet=pos,size"));
  ASSERT_EQ(packets.size(), 12u);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc1, a, flags, b, c, tc2, d;
    uint16_t e;
    ASSERT_EQ(ruZuvorReadEntry(index, 0, i, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e, &pts), 0)
        << "frame " << i;
    // ffprobe prints the size first.
    EXPECT_EQ(packets[i], std::to_string(size) + "," + std::to_string(offset)) << "frame " << i;
  }
  // The sound tracks (one a pair): chunks one after the other holding
  // every sample, the first where ffprobe's first packet of the track lies.
  for (uint32_t pair = 0; pair < 2; ++pair) {
    const std::vector<std::string> sound = lines(facts(dst, "a:" + std::to_string(pair), "packet=pos,size"));
    ASSERT_FALSE(sound.empty());
    uint64_t bytes = 0, first = 0;
    for (uint32_t k = 0;; ++k) {
      uint64_t offset = 0, size = 0, pts = 0;
      uint32_t tc1, a, flags, b, c, tc2, samples;
      uint16_t e;
      if (ruZuvorReadEntry(index, 1 + pair, k, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &samples, &e, &pts) != 0)
        break;
      if (k == 0) first = offset;
      EXPECT_EQ(size, uint64_t(samples) * 2 * 3) << "pair " << pair << " chunk " << k;
      bytes += size;
    }
    uint64_t want = 0;
    for (const std::string& l : sound) want += std::stoull(l.substr(0, l.find(',')));
    EXPECT_EQ(bytes, want) << "pair " << pair;
    EXPECT_EQ(std::to_string(first), sound[0].substr(sound[0].find(',') + 1)) << "pair " << pair;
  }
  ruZuvorClose(index);

  // Texts of the information record in an MP4.
  const std::string h264 = dir.file("h264.mp4"), tagged = dir.file("tagged.mp4");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 5 -c:v libx264 "
                    "-preset ultrafast -y " + quoted(h264)),
            0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " -m '13=A comment' -m '25=An artist' -m '24=An album' -m '34=Drama' " +
                    quoted(h264) + " " + quoted(tagged) + " 197"),
            0);
  const std::string tags = pt::runText("ffprobe -v error -show_entries format_tags=comment,artist,album,genre "
                                       "-of default=nw=1 " + quoted(tagged));
  for (const char* t : {"TAG:comment=A comment", "TAG:artist=An artist", "TAG:album=An album", "TAG:genre=Drama"})
    EXPECT_NE(tags.find(t), std::string::npos) << t << " in " << tags;
}

} // namespace

namespace {

// Output type 0x30000 (here from the setting OutputTypeDefault): one sound
// track holds every channel, bit-exact against the source's, read back here
// pair by pair.
TEST(Mov2Write, OneTrackOfAllChannels)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("block.mov");
  std::string pan = "pan=8c";
  for (int i = 0; i < 8; ++i) pan += "|c" + std::to_string(i) + "=0." + std::to_string(9 - i) + "*c0";
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "'sine=frequency=440:sample_rate=48000' -filter_complex '[1:a]" + pan +
                    "[a]' -map 0:v -map '[a]' -t 0.4 -c:v prores_ks -profile:v 3 -c:a pcm_s24le -y " + quoted(src)),
            0);
  uint32_t type = 0x30000;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "OutputTypeDefault", &type, 1), 0);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  const int copied = pt::run(toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + " 164");
  kvCFGDeleteValue(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "OutputTypeDefault");
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  ASSERT_EQ(copied, 0);
  EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(dst) + " 2>&1"), "");
  EXPECT_EQ(facts(dst, "a", "stream=channels"), "8\n");
  std::vector<uint8_t> want, got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:a:0 -f s32le -", &want), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(dst) + " -map 0:a:0 -f s32le -", &got), 0);
  ASSERT_GT(want.size(), 8u * 4 * 10000);
  EXPECT_TRUE(got == want) << got.size() << " against " << want.size() << " bytes";
  // Read back here: each pair equals the source's two channels.
  pt::OpenedFile f(dst);
  ASSERT_NE(f.h, nullptr);
  const uint32_t count = 1920, frames = uint32_t(want.size() / 32);
  for (uint32_t pair = 0; pair < 4; ++pair)
    for (uint32_t at : {0u, 5000u, frames - count}) {
      pt::RawFrame r(count * 8);
      ASSERT_EQ(mfReadFrame(&f.h, at, count, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u);
      ASSERT_EQ(r.rec.length, count * 8);
      for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(memcmp(r.buf.data() + i * 8, want.data() + (size_t(at + i) * 8 + pair * 2) * 4, 8), 0)
            << "pair " << pair << " sample " << at + i;
    }
}

} // namespace

namespace {

MEDIACMD modeCmd(int32_t command, int32_t item, int32_t value)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.item = item;
  c.value = value;
  return c;
}

uint32_t indexSetting()
{
  uint32_t on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 0);
  return on;
}

// The media command items of a movie being written: the index switch (the
// shared setting, read and written back), a codec box added to the picture
// description (ffprobe's Dolby Vision record) and the bytes of pictures
// written so far (ffprobe's packet sizes summed).
TEST(Mov2Write, ModeItemsAnswerAndChangeTheMovie)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string out = dir.file("mode.mov"), rtin = dir.file("mode.rtin");
  MFHANDLE h = createMovie(out, 164);
  ASSERT_NE(h, nullptr);
  MEDIACMD c = modeCmd(MCMD_SET_ITEM, MCMD_ITEM_WRITE_RTIN, 1);
  mfSetMode(&h, &c);
  EXPECT_EQ(indexSetting(), 1u);
  c = modeCmd(MCMD_GET_ITEM, MCMD_ITEM_WRITE_RTIN, 0);
  mfSetMode(&h, &c);
  EXPECT_EQ(c.value, 1);

  XJQVIDEO v = uyvyRecord(64, 32);
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  // Dolby Vision profile 8.4, RPU and base layer, compatibility 1.
  const uint8_t dovi[24] = {1, 0, 0x10, 0x25, 0x10};
  c = modeCmd(MCMD_SET_ITEM, MCMD_ITEM_CODEC_PRIVATE, 0);
  c.end = int32_t(uint32_t('d') << 24 | uint32_t('v') << 16 | uint32_t('c') << 8 | uint32_t('C'));
  c.start = sizeof dovi;
  memcpy(c.data, dovi, sizeof dovi);
  mfSetMode(&h, &c);
  c = modeCmd(MCMD_SET_ITEM, MCMD_ITEM_CODEC_PRIVATE, 0);
  c.start = 200;  // more than a box payload holds
  mfSetMode(&h, &c);
  c = modeCmd(MCMD_GET_ITEM, MCMD_ITEM_CODEC_PRIVATE, 0);
  mfSetMode(&h, &c);
  EXPECT_EQ(c.value, 1);
  EXPECT_EQ(c.start, 24);
  EXPECT_EQ(memcmp(c.data, dovi, sizeof dovi), 0);

  pt::Frame f(64 * 32 * 2);
  for (uint32_t i = 0; i < 5; ++i) {
    memset(f->data, int(0x10 + 0x20 * i), 64 * 32 * 2);
    f->length = 64 * 32 * 2;
    ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
  }
  c = modeCmd(MCMD_GET_ITEM, MCMD_ITEM_VIDEO_BYTES, 0);
  EXPECT_EQ(mfSetMode(&h, &c), 0u);
  const uint64_t written = uint64_t(uint32_t(c.value)) | uint64_t(uint32_t(c.start)) << 32;
  c = modeCmd(MCMD_SET_ITEM, MCMD_ITEM_WRITE_RTIN, 0);
  mfSetMode(&h, &c);
  EXPECT_EQ(indexSetting(), 0u);
  EXPECT_EQ(mfClose(&h), 0u);

  EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(out) + " 2>&1"), "");
  uint64_t sum = 0;
  for (const std::string& l : lines(facts(out, "v:0", "packet=size"))) sum += std::stoull(l);
  EXPECT_EQ(written, sum);
  EXPECT_EQ(sum, 5u * 64 * 32 * 2);
  const std::string side = facts(out, "v:0", "stream_side_data=dv_profile,dv_level,rpu_present_flag,bl_present_flag,"
                                            "dv_bl_signal_compatibility_id");
  EXPECT_NE(side.find("8,4,1,1,1"), std::string::npos) << side;
  // The index was on when the movie started.
  RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  EXPECT_NE(index, nullptr) << rtin;
  if (index) ruZuvorClose(index);
}

} // namespace

namespace {

constexpr const char* kPluginKey = "Brantor\\PlugIns\\QTMovie";

void setSetting(const char* name, uint32_t value) { kvCFGValueDword(KV_CFG_SHARED, kPluginKey, name, &value, 1); }

// The settings of a movie being written, each changing what mfcopy writes
// (ffprobe's streams of the copy): one track of all channels, tracks kept to
// pairs, mono tracks, no timecode track, no caption track.
struct SettingCase {
  const char* name;
  std::map<std::string, uint32_t> settings;
  const char* channels;  // ffprobe's channels of each sound track
  bool timecode;
  bool captions;
};

const SettingCase kSettingCases[] = {
    {"defaults", {}, "2\n2\n", true, true},
    {"block", {{"BlockAudioTracks", 1}}, "4\n", true, true},
    {"block_without_multitrack", {{"BlockAudioTracks", 1}, {"AllowMultiTrackAudio", 0}}, "2\n2\n", true, true},
    {"mono", {{"MonoAudioTracks", 1}}, "1\n1\n1\n1\n", true, true},
    {"no_timecode", {{"DisableTimecode", 1}}, "2\n2\n", false, true},
    {"no_captions", {{"DisableCC", 1}}, "2\n2\n", true, false},
};

TEST(Mov2Write, SettingsShapeTheCopy)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string scc = dir.file("captions.scc"), src = dir.file("src.mov");
  ASSERT_TRUE(pt::writeFile(scc, "Scenario_V1.0\n\n"
                                 "00:00:00:05\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 4c4c cf80 942c 942c 942f 942f\n"));
  // Four channels in a mono and a three-channel track: a record that names
  // no layout of its own, so the settings choose it.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i "
                    "'sine=frequency=440:sample_rate=48000' -i " + quoted(scc) + " -filter_complex "
                    "'[1:a]asplit[x][y];[x]pan=mono|c0=c0[a];[y]pan=3c|c0=0.8*c0|c1=0.6*c0|c2=0.4*c0[b]' -map 0:v "
                    "-map '[a]' -map '[b]' -map 2 -t 0.5 -c:v prores_ks -profile:v 3 -c:a pcm_s24le -c:s copy "
                    "-timecode 01:00:00:00 -y " + quoted(src)),
            0);
  const char* keys[] = {"BlockAudioTracks", "AllowMultiTrackAudio", "MonoAudioTracks", "DisableTimecode", "DisableCC"};
  const uint32_t defaults[] = {0, 1, 0, 0, 0};
  for (const SettingCase& c : kSettingCases) {
    SCOPED_TRACE(c.name);
    for (size_t k = 0; k < 5; ++k) {
      const auto given = c.settings.find(keys[k]);
      setSetting(keys[k], given == c.settings.end() ? defaults[k] : given->second);
    }
    ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
    const std::string dst = dir.file(std::string(c.name) + ".mov");
    ASSERT_EQ(pt::run(toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + " 164"), 0);
    EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(dst) + " 2>&1"), "");
    EXPECT_EQ(facts(dst, "a", "stream=channels"), c.channels);
    const std::string tags = facts(dst, "d", "stream=codec_tag_string") + facts(dst, "s", "stream=codec_tag_string");
    EXPECT_EQ(tags.find("tmcd") != std::string::npos, c.timecode) << tags;
    EXPECT_EQ(tags.find("c608") != std::string::npos, c.captions) << tags;
  }
  for (size_t k = 0; k < 5; ++k) setSetting(keys[k], defaults[k]);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}

// SD pictures: the setting SDAspectRatio picks the pixel aspect of the pasp
// atom (ffprobe's sample aspect ratio), item 150/4104 changes it for the
// movie and the setting. A movie created without the settings writes their
// defaults back.
TEST(Mov2Write, SdAspectFromTheSettingAndTheModeItem)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  for (const char* k : {"SDAspectRatio", "DisableCC", "AllowMultiTrackAudio", "BlockAudioTracks"})
    kvCFGDeleteValue(KV_CFG_SHARED, kPluginKey, k);
  const auto write = [&](const std::string& path, int modeAspect) {
    MFHANDLE h = createMovie(path, 164);
    ASSERT_NE(h, nullptr);
    if (modeAspect >= 0) {
      MEDIACMD c = modeCmd(MCMD_SET_ITEM, MCMD_ITEM_METADATA, 4104);
      c.start = modeAspect;
      mfSetMode(&h, &c);
    }
    XJQVIDEO v = uyvyRecord(720, 486);
    v.rate = 30000;
    v.scale = 1001;
    ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
    pt::Frame f(720 * 486 * 2);
    memset(f->data, 0x80, 720 * 486 * 2);
    f->length = 720 * 486 * 2;
    for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
    EXPECT_EQ(mfClose(&h), 0u);
  };
  const std::string plain = dir.file("plain.mov"), wide = dir.file("wide.mov"), back = dir.file("back.mov");
  write(plain, -1);
  EXPECT_EQ(facts(plain, "v:0", "stream=sample_aspect_ratio"), "10:11\n");
  for (const auto& [k, want] : std::map<std::string, uint32_t>{
           {"SDAspectRatio", 0}, {"DisableCC", 0}, {"AllowMultiTrackAudio", 1}, {"BlockAudioTracks", 0}}) {
    uint32_t v = 77;
    EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, kPluginKey, k.c_str(), &v, 0), 0) << k;
    EXPECT_EQ(v, want) << k;
  }
  setSetting("SDAspectRatio", 1);
  write(wide, -1);
  EXPECT_EQ(facts(wide, "v:0", "stream=sample_aspect_ratio"), "40:33\n");
  write(back, 0);
  EXPECT_EQ(facts(back, "v:0", "stream=sample_aspect_ratio"), "10:11\n");
  uint32_t v = 77;
  kvCFGValueDword(KV_CFG_SHARED, kPluginKey, "SDAspectRatio", &v, 0);
  EXPECT_EQ(v, 0u);
}

} // namespace

namespace {

// Pictures handed to a movie whose compression is a codec (mfWriteFrameUnc
// of decoded pictures, as an export host writes): the host encodes them
// into it. ffprobe names the codec and profile, every frame decodes, and
// the pictures are the source's within the codec's loss.
struct EncodeCase {
  const char* name;
  const char* size;
  const char* from;    // mfcopy -u: the pictures the host hands over
  const char* code;    // the movie's compression
  const char* codec;   // ffprobe's codec_name
  const char* profile; // ffprobe's profile ("" none)
  double minPsnr;
};

const EncodeCase kEncodes[] = {
    {"prores_hq_from_uyvy", "1920x1080", "yuv2", "apch", "prores", "HQ", 50},
    {"prores_proxy_from_bgra", "1280x720", "BGRA", "apco", "prores", "Proxy", 30},
    {"dv_pal_from_uyvy", "720x576", "yuv2", "dvsd", "dvvideo", "", 34},
    {"avc1_from_uyvy", "1920x1080", "yuv2", "avc1", "h264", "High 4:2:2", 40},
    // The pictures go through 8-bit RGB on the way (as for ProRes above).
    {"avc1_from_bgra", "1280x720", "BGRA", "avc1", "h264", "High 4:2:2", 33},
};

class Mov2Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Mov2Encode, PicturesBecomeFramesOfTheMoviesCodec)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const EncodeCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("enc.mov");
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size +
                    ":rate=25 -frames:v 12 -c:v prores_ks -profile:v 3 -y " + quoted(src)),
            0);
  const std::string copy = toolPath("mfcopy") + " -u " + c.from + " -v " + c.code + " " + quoted(src) + " " +
                           quoted(dst) + " 164";
  ASSERT_EQ(pt::run(copy + " 2>/dev/null"), 0) << copy;
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,nb_frames -of "
                        "csv=p=0 " + quoted(dst)),
            std::string(c.codec) + "," + (*c.profile ? c.profile : "unknown") + ",12\n");
  // Every frame decodes without a message.
  EXPECT_EQ(pt::runText("ffmpeg -nostdin -v error -i " + quoted(dst) + " -map 0:v -f null - 2>&1"), "");
  // The frames the file marks as sync samples are the key pictures of the
  // stream, one for one.
  const std::string keys = pt::runText("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " +
                                       quoted(dst) + " | cut -d, -f1 | tr -d '\\n'");
  const std::string flags = pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                                        quoted(dst) + " | cut -c1 | sed 's/K/1/;s/_/0/' | tr -d '\\n'");
  EXPECT_EQ(flags, keys);
  EXPECT_EQ(keys.size(), 12u) << keys;
  // ffprobe takes H.264 key flags from the stream: the sync sample table
  // itself must say the same (none: every frame a sync sample).
  {
    const std::vector<uint8_t> b = pt::readFile(dst);
    std::string sync(12, '1');
    const uint8_t tag[4] = {'s', 't', 's', 's'};
    const auto at = std::search(b.begin(), b.end(), tag, tag + 4);
    if (at != b.end() && b.end() - at >= 12) {
      const auto be32 = [&](size_t i) { return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]; };
      const size_t base = size_t(at - b.begin()) + 8;
      const uint32_t n = be32(base);
      sync.assign(12, '0');
      for (uint32_t k = 0; k < n && base + 8 + 4 * k <= b.size(); ++k) {
        const uint32_t f = be32(base + 4 + 4 * k);
        if (f >= 1 && f <= 12) sync[f - 1] = '1';
      }
    }
    EXPECT_EQ(sync, keys);
  }
  if (!strcmp(c.codec, "h264")) {
    EXPECT_EQ(keys.substr(0, 2), "10") << keys;
  }
  const std::string psnr = pt::runText(
      "ffmpeg -nostdin -i " + quoted(src) + " -i " + quoted(dst) +
      " -lavfi '[0:v]format=yuv422p[a];[1:v]scale=flags=bicubic,format=yuv422p[b];[a][b]psnr' -f null - 2>&1 | grep -o "
      "'average:[0-9.inf]*' | cut -d: -f2");
  ASSERT_FALSE(psnr.empty());
  EXPECT_GE(psnr.rfind("inf", 0) == 0 ? 99.0 : std::stod(psnr), c.minPsnr) << psnr;
}

INSTANTIATE_TEST_SUITE_P(Codecs, Mov2Encode, ::testing::ValuesIn(kEncodes),
                         [](const ::testing::TestParamInfo<EncodeCase>& i) { return std::string(i.param.name); });

// A long-GOP compression the writers take no out-of-band configuration of
// (MPEG-4 Visual) is refused, clearly, rather than pictures stored under a
// codec's name.
TEST(Mov2Encode, PicturesIntoALongGopCompressionAreRefused)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("enc.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -c:v prores_ks -y " +
                    quoted(src)),
            0);
  const std::string out =
      pt::runText(toolPath("mfcopy") + " -u yuv2 -v mp4v " + quoted(src) + " " + quoted(dst) + " 164 2>&1; echo rc=$?");
  EXPECT_NE(out.find("cannot encode"), std::string::npos) << out;
  EXPECT_EQ(out.find("rc=0"), std::string::npos) << out;
}

} // namespace

namespace {

// Pictures read uncompressed from a movie that stores them in the asked
// form go straight from the stored frames, which the reader reads whole
// with room beyond the picture: the copy asks the read how much room.
TEST(Mov2Write, UncompressedCopyOfA2vuyMovieKeepsEveryPicture)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("copy.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 3 -c:v rawvideo "
                    "-pix_fmt uyvy422 -tag:v 2vuy -y " +
                    quoted(src)),
            0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " -u yuv2 " + quoted(src) + " " + quoted(dst) + " 197 2>/dev/null"), 0);
  const std::vector<std::string> got = md5s(dst, "-map 0:v:0 -pix_fmt uyvy422");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got, md5s(src, "-map 0:v:0 -pix_fmt uyvy422"));
}

} // namespace
