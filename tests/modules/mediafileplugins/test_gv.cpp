// Grass Valley raw file sets through the host: DV, H.264, DNxHD and
// AVC-Intra essence made by ffmpeg with indexes from ffprobe's packets, mono sound files from sox:
// frames equal the packets ffprobe names, pairs equal sox -M of their two
// files, key frames and timecodes as the set gives them; damaged sets give
// clear results.
#include "raw_fixtures.h"

#include <map>

#include "tcconv.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;
constexpr uint32_t kAudio = MF_READ_AUDIO;

bool haveSox() { return pt::run("sox --version >/dev/null") == 0; }

struct Packet {
  uint64_t pos;
  uint32_t size;
  bool key;
};

std::vector<Packet> packets(const std::string& path)
{
  std::vector<Packet> out;
  std::istringstream in(pt::runText("ffprobe -v error -show_entries packet=pos,size,flags -of default=nw=1 '" +
                                    path + "'"));
  std::string line;
  Packet p{0, 0, false};
  while (std::getline(in, line)) {
    if (!line.compare(0, 5, "size=")) p.size = uint32_t(atoi(line.c_str() + 5));
    else if (!line.compare(0, 4, "pos=")) p.pos = uint64_t(atoll(line.c_str() + 4));
    else if (!line.compare(0, 6, "flags=")) {
      p.key = line.size() > 6 && line[6] == 'K';
      out.push_back(p);
    }
  }
  return out;
}

// The essence's index: 8192 header bytes, then offset, size and flags of
// every packet (1 key frame, 2 other).
bool writeIndex(const std::string& path, const std::vector<Packet>& ps)
{
  std::vector<uint8_t> f(8192, 0);
  for (const Packet& p : ps) {
    uint8_t e[16] = {0};
    memcpy(e, &p.pos, 8);
    memcpy(e + 8, &p.size, 4);
    const uint32_t flags = p.key ? 1 : 2;
    memcpy(e + 12, &flags, 4);
    f.insert(f.end(), e, e + 16);
  }
  return pt::writeFile(path, f.data(), f.size());
}

std::vector<uint8_t> sox(const std::string& args)
{
  std::vector<uint8_t> out;
  if (pt::run("sox -D " + args, &out) != 0) out.clear();
  return out;
}

// Two mono sine tracks of `samples` samples of `bits` written by sox as the
// files `a` and `b`, and sox's merge of them into one interleaved pair.
std::vector<uint8_t> soxPair(const std::string& a, uint32_t hzA, const std::string& b, uint32_t hzB, uint32_t bits,
                             uint32_t samples)
{
  const std::string raw = " -r 48000 -c 1 -b " + std::to_string(bits) + " -e signed-integer ";
  const std::string synth = " synth " + std::to_string(samples) + "s sine ";
  sox(" -n" + raw + "-t raw " + a + synth + std::to_string(hzA));
  sox(" -n" + raw + "-t raw " + b + synth + std::to_string(hzB));
  return sox("-M -t raw" + raw + "'" + a + "' -t raw" + raw + "'" + b + "' -t raw -");
}

} // namespace

TEST(Gv, DvFileSetWithoutDescription)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  pt::TempDir dir;
  const std::string clip = dir.file("clip.D0");
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 4 -c:v dvvideo "
                    "-pix_fmt yuv411p -an -f dv -y '" + clip + "'"),
            0);
  std::vector<Packet> ps = packets(clip);
  ASSERT_EQ(ps.size(), 4u);
  ASSERT_TRUE(writeIndex(dir.file("clip_D0.idx"), ps));
  std::vector<uint8_t> pair = soxPair(dir.file("audio.A0"), 440, dir.file("audio.A1"), 660, 16, 6000);
  ASSERT_EQ(pair.size(), 6000u * 4);
  // Timecode records: frame 0 carries the digits 5 1 9 5 8 2 3 1 (13:28:59:15)
  // with user-bits nibbles 1..8 above them; every later frame counts on.
  std::vector<uint8_t> tc(32 * 16, 0);
  const uint8_t digits[8] = {5, 1, 9, 5, 8, 2, 3, 1};
  for (int k = 0; k < 8; ++k) tc[k] = uint8_t(digits[k] | (k + 1) << 4);
  ASSERT_TRUE(pt::writeFile(dir.file("timecode.T0"), tc.data(), tc.size()));
  const std::vector<uint8_t> essence = pt::readFile(clip);
  // Ancillary data: frames 1 and 3 carry caption packets, written as the
  // host writes caption side files.
  {
    pt::Plugin null("kvx_null.k3q");
    ASSERT_TRUE(null.ok());
    CAMediaFile* o = null.create(189);
    ASSERT_NE(o, nullptr);
    std::string n0 = dir.file("data.N0");
    std::vector<char> name(n0.begin(), n0.end());
    name.push_back(0);
    ASSERT_EQ(o->ccCreateFile(name.data(), KV_CREATE_ALWAYS), 0u);
    for (int32_t i : {1, 3}) {
      pt::Frame r{16};
      r->frameNumber = i;
      r->captionFlags = DFRAME_CC_FIELD1;
      r->captionLength = 4;
      const uint8_t cc[4] = {0x14, 0x2C, uint8_t(0x40 + i), 0x80};
      memcpy(r->caption, cc, 4);
      ASSERT_EQ(o->ccWriteFile(r.get()), 0u);
    }
    EXPECT_EQ(o->ccCloseFile(), 0u);
    null.destroy(o);
  }

  MFHANDLE h = mfOpen(clip.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v{};
  XJQAUDIO a{};
  mfGetFileInfo(&h, 3, nullptr, &v, &a, nullptr);
  EXPECT_EQ(v.bmi.width, 720);
  EXPECT_EQ(v.bmi.height, 480);
  EXPECT_EQ(v.bmi.compression, 0x64766320u);
  EXPECT_EQ(v.length, 4u);
  EXPECT_EQ(a.wfx.samplesPerSec, 48000u);
  pt::Frame f{200000};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t i = 3 - k;
    ASSERT_EQ(mfReadFrame(&h, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
    ASSERT_EQ(f->length, ps[i].size);
    EXPECT_TRUE(memcmp(f->data, &essence[ps[i].pos], ps[i].size) == 0) << "frame " << i;
    // Each frame gets its own ancillary data, frames without any none.
    if (i == 1 || i == 3) {
      ASSERT_EQ(f->captionLength, 4u) << "frame " << i;
      EXPECT_EQ(f->caption[2], 0x40 + i);
      EXPECT_EQ(f->captionFlags, DFRAME_CC_FIELD1);
    } else {
      EXPECT_EQ(f->captionLength, 0u) << "frame " << i;
    }
  }
  uint32_t want = 0;
  ASSERT_EQ(mfReadFrame(&h, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
  ASSERT_NE(tcconvTextToFrames("13:28:59:15", 0x100u | 4u, &want), TCCONV_ERROR);
  EXPECT_EQ(f->tc1, want);
  EXPECT_EQ(f->ub1, 0x87654321u) << std::hex << f->ub1;
  EXPECT_NE(mfReadFrame(&h, 4, 1, 1, kVideo, f.get(), nullptr), 0u);
  for (uint32_t start : {0u, 1000u, 5500u}) {
    const uint32_t n = 500;
    ASSERT_EQ(mfReadFrame(&h, start, n, 3, kAudio, f.get(), nullptr), 0u) << "sample " << start;
    ASSERT_EQ(f->length, n * 4);
    EXPECT_TRUE(memcmp(f->data, &pair[size_t(start) * 4], size_t(n) * 4) == 0) << "sample " << start;
  }
  EXPECT_NE(mfReadFrame(&h, 7000, 10, 3, kAudio, f.get(), nullptr), 0u) << "past the sound's end";
  mfClose(&h);
}

TEST(Gv, DescribedAvcSetWithPcm24)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  pt::TempDir dir;
  const std::string clip = dir.file("clip.I0");
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=60000/1001 -frames:v 12 -c:v libx264 "
                    "-g 6 -bf 0 -preset ultrafast -f h264 -y '" + clip + "'"),
            0);
  std::vector<Packet> ps = packets(clip);
  ASSERT_EQ(ps.size(), 12u);
  ASSERT_TRUE(writeIndex(dir.file("clip_I0.idx"), ps));
  std::vector<uint8_t> pair = soxPair(dir.file("left.raw"), 300, dir.file("right.raw"), 900, 24, 4000);
  ASSERT_EQ(pair.size(), 4000u * 6);
  const std::string xml =
    "<?xml version=\"1.0\"?>\n<Clip><Asset>\n"
    " <Track xsi:type=\"VideoTrack\"><Segment Duration=\"12\"><HiResFormat VideoType=\"Format720_59_94Hzs_1To1\" "
    "VideoCompressionType=\"AVC\"><MediaFile FileName=\"clip.I0\"/></HiResFormat></Segment></Track>\n"
    " <Track xsi:type=\"AudioTrack\"><Segment><HiResFormat AudioType=\"Pcm24\" SampleRate=\"48000\"><MediaFile "
    "FileName=\"left.raw\"/></HiResFormat></Segment></Track>\n"
    " <Track xsi:type=\"AudioTrack\"><Segment><HiResFormat AudioType=\"Pcm24\" SampleRate=\"48000\"><MediaFile "
    "FileName=\"right.raw\"/></HiResFormat></Segment></Track>\n"
    "</Asset></Clip>\n";
  const std::string desc = dir.file("clip.xml");
  ASSERT_TRUE(pt::writeFile(desc, xml));
  const std::vector<uint8_t> essence = pt::readFile(clip);

  MFHANDLE h = mfOpen(desc.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v{};
  XJQAUDIO a{};
  mfGetFileInfo(&h, 3, nullptr, &v, &a, nullptr);
  EXPECT_EQ(v.bmi.width, 1280);
  EXPECT_EQ(v.bmi.height, 720);
  EXPECT_EQ(v.bmi.compression, 0x34363268u);
  EXPECT_EQ(v.rate, 60000u);
  EXPECT_EQ(v.scale, 1001u);
  EXPECT_EQ(v.length, 12u) << "progressive: the duration counts frames";
  EXPECT_EQ(a.wfx.bitsPerSample, 32u);
  pt::Frame f{4 << 20};
  for (uint32_t i = 0; i < 12; ++i) {
    ASSERT_EQ(mfReadFrame(&h, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
    size_t n = ps[i].size;
    while (n > 1 && essence[ps[i].pos + n - 1] == 0) --n;  // stored zero bytes at the end are dropped
    ASSERT_EQ(f->length, n) << "frame " << i;
    EXPECT_TRUE(memcmp(f->data, &essence[ps[i].pos], n) == 0) << "frame " << i;
  }
  EXPECT_EQ(mfFindKeyFrame(&h, 1, kVideo, 9, 2), 6u);
  EXPECT_EQ(mfFindKeyFrame(&h, 1, kVideo, 1, 1), 6u);
  EXPECT_EQ(mfFindKeyFrame(&h, 1, kVideo, 7, 1), 12u) << "no key frame after: the length";
  // 24-bit pairs: each sample in the top three bytes of a 32-bit word.
  ASSERT_EQ(mfReadFrame(&h, 1234, 800, 3, kAudio, f.get(), nullptr), 0u);
  ASSERT_EQ(f->length, 800u * 8);
  bool same = true;
  for (size_t s = 0; s < 800 * 2 && same; ++s) {
    const uint8_t* in = &pair[(1234 * 2 + s) * 3];
    const uint8_t* out = f->data + s * 4;
    same = out[0] == 0 && out[1] == in[0] && out[2] == in[1] && out[3] == in[2];
  }
  EXPECT_TRUE(same);
  mfClose(&h);
}

TEST(Gv, DescribedDnxhdAndAvcIntraSets)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  // Fixed-size codings: frames every stride bytes, no index entries needed
  // beyond the index file itself; 1080i durations count fields.
  struct Case {
    const char* name;
    const char* encode;       // ffmpeg's output options
    const char* compression;  // VideoCompressionType
    uint32_t code, bytes;     // picture code, stored bytes of a frame
  } cases[] = {
    {"dnxhd145", "-pix_fmt yuv422p -c:v dnxhd -b:v 145M -flags +ildct -f dnxhd", "DNxHD145", 0x4156646Eu, 606208},
    {"avci100", "-pix_fmt yuv422p10le -c:v libx264 -x264-params avcintra-class=100 -flags +ildct+ilme -f h264",
     "AVCI100", 0x61693136u, 472064},
  };
  const uint32_t frames = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::TempDir dir;
    const std::string clip = dir.file("clip.V0");
    ASSERT_EQ(pt::run(std::string("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 3 ") +
                      c.encode + " -y '" + clip + "'"),
              0);
    std::vector<Packet> ps = packets(clip);
    ASSERT_EQ(ps.size(), size_t(frames));
    ASSERT_TRUE(writeIndex(dir.file("clip_V0.idx"), ps));
    const std::string xml = std::string("<?xml version=\"1.0\"?>\n<Clip><Asset>\n"
                                        " <Track xsi:type=\"VideoTrack\"><Segment Duration=\"6\"><HiResFormat "
                                        "VideoType=\"Format1080i_29_97Hz\" VideoCompressionType=\"") +
                            c.compression + "\"><MediaFile FileName=\"clip.V0\"/></HiResFormat></Segment></Track>\n"
                                            "</Asset></Clip>\n";
    const std::string desc = dir.file("clip.xml");
    ASSERT_TRUE(pt::writeFile(desc, xml));
    const std::vector<uint8_t> essence = pt::readFile(clip);
    MFHANDLE h = mfOpen(desc.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, nullptr);
    XJQVIDEO v{};
    mfGetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr);
    EXPECT_EQ(v.bmi.width, 1920);
    EXPECT_EQ(v.bmi.height, 1080);
    EXPECT_EQ(v.bmi.compression, c.code);
    EXPECT_EQ(v.rate, 30000u);
    EXPECT_EQ(v.length, frames) << "six fields are three frames";
    pt::Frame f{4 << 20};
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(mfReadFrame(&h, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
      ASSERT_EQ(f->length, c.bytes) << "frame " << i;
      ASSERT_GE(ps[i].size, c.bytes);
      EXPECT_TRUE(memcmp(f->data, &essence[ps[i].pos], c.bytes) == 0) << "frame " << i << " differs from ffprobe's packet";
      // What the stored frame leaves out of the packet is its zero filler.
      for (size_t k = c.bytes; k < ps[i].size; ++k) ASSERT_EQ(essence[ps[i].pos + k], 0) << "frame " << i;
    }
    EXPECT_NE(mfReadFrame(&h, frames, 1, 1, kVideo, f.get(), nullptr), 0u);
    mfClose(&h);
  }
}

TEST(Gv, DamagedSetsGiveClearResults)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  const std::string clip = dir.file("clip.D0");
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 3 -c:v dvvideo "
                    "-pix_fmt yuv411p -an -f dv -y '" + clip + "'"),
            0);
  std::vector<Packet> ps = packets(clip);
  ASSERT_EQ(ps.size(), 3u);
  // Opened as a gv file set (type 80): other plug-ins may take bare DV.
  auto opens = [](const std::string& p) {
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 80);
    bool ok = h != nullptr;
    if (h) mfClose(&h);
    return ok;
  };
  // Without its index the essence is no gv clip (the host may still hand
  // bare DV to another plug-in).
  pt::Plugin gv("kvx_gv.k3q");
  ASSERT_TRUE(gv.ok());
  EXPECT_EQ(gv.open(nullptr, clip.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, 80), nullptr) << "no index";
  // An index entry past the essence's end ends the indexed clip there.
  std::vector<Packet> bad = ps;
  bad[2].pos = 1u << 30;
  const std::string avc = dir.file("cut.M0");
  ASSERT_TRUE(pt::writeFile(avc, pt::readFile(clip).data(), pt::readFile(clip).size()));
  ASSERT_TRUE(writeIndex(dir.file("cut_M0.idx"), bad));
  {
    pt::OpenedFile o(avc);
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.vid.length, 2u);
  }
  // Descriptions without an asset, or naming files outside their folder.
  ASSERT_TRUE(pt::writeFile(dir.file("empty.xml"), "<Clip><Nothing/></Clip>"));
  EXPECT_FALSE(opens(dir.file("empty.xml")));
  ASSERT_TRUE(pt::writeFile(dir.file("escape.xml"),
                            "<Clip><Asset><Track xsi:type=\"VideoTrack\"><MediaFile FileName=\"../clip.D0\"/></Track>"
                            "</Asset></Clip>"));
  EXPECT_FALSE(opens(dir.file("escape.xml")));
  ASSERT_TRUE(pt::writeFile(dir.file("broken.xml"), "<Clip><Asset><Track"));
  EXPECT_FALSE(opens(dir.file("broken.xml")));
  // A zero-sized index entry fails its frame only.
  std::vector<Packet> zero = ps;
  zero[1].size = 0;
  const std::string z = dir.file("zero.M0");
  ASSERT_TRUE(pt::writeFile(z, pt::readFile(clip).data(), pt::readFile(clip).size()));
  ASSERT_TRUE(writeIndex(dir.file("zero_M0.idx"), zero));
  pt::OpenedFile o(z);
  ASSERT_NE(o.h, nullptr);
  std::vector<uint8_t> got;
  EXPECT_NE(o.read(1, &got), 0u);
  EXPECT_EQ(o.read(2, &got), 0u);
}
