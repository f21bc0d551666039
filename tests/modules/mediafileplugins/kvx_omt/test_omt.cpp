// kvx_omt between two instances over the stand-in OMT runtime on loopback:
// mfcopy (instance A) publishes an ffmpeg-made clip, this program (instance
// B) reads omt://mfcopy through the host and compares every picture with
// ffmpeg's framemd5 of the source as 8-bit 4:2:2 and every pair with
// ffmpeg's pan extraction. The ancillary XML of a frame is compared byte
// for byte with the compact form, and checked by xmllint.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "configscratch.h"
#include "omt.h"
#include "packet_md5.h"
#include "plugin_test_util.h"
#include "stderrcapture.h"

namespace {

constexpr uint32_t kType = 229;
constexpr uint32_t kNotReady = 0xA8024012u;
constexpr uint32_t kNoPictureYet = 0xE8024011u;
constexpr int kFrames = 12;
constexpr int kChannels = 4;
constexpr uint32_t kSamples = 1600;  // per read; the sender's frames hold 1601 or 1602

// The clip: 10-bit pictures whose lowest two bits are 0 (so the 8-bit form
// is exact whichever way it is narrowed), and 24-bit tones in 32-bit
// samples (exact through the stream's float sound).
class Clip {
public:
  Clip()
  {
    if (!pt::haveFfmpeg()) return;
    const std::string wav = dir.file("tones.wav");
    v210 = dir.file("src_v210.mov");
    uyvy = dir.file("src_2vuy.mov");
    std::string tones;
    for (int c = 0; c < kChannels; ++c)
      tones += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(300 + 170 * c) + "*t)";
    const std::string t = std::to_string(kFrames * 1.001 / 30);
    if (pt::run("ffmpeg -nostdin -y -f lavfi -i \"aevalsrc=" + tones + ":s=48000\" -t " + t + " -c:a pcm_s24le '" +
                wav + "'") != 0)
      return;
    const std::string lut = "format=yuv422p10le,lutyuv=y=bitand(val\\,1020):u=bitand(val\\,1020):v=bitand(val\\,1020)";
    if (pt::run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -i '" + wav + "' -t " + t +
                " -vf '" + lut + "' -c:v v210 -c:a pcm_s32le '" + v210 + "'") != 0)
      return;
    if (pt::run("ffmpeg -nostdin -y -i '" + v210 + "' -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a copy '" + uyvy +
                "'") != 0)
      return;
    for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -i '" + uyvy + "' -map 0:v -c copy -f framemd5 -")))
      if (l[0] != '#') md5.push_back(pt::packetMd5(l));
    for (int p = 0; p < kChannels / 2; ++p) {
      std::vector<uint8_t> pcm;
      pt::run("ffmpeg -nostdin -i '" + v210 + "' -af 'pan=stereo|c0=c" + std::to_string(2 * p) + "|c1=c" +
                  std::to_string(2 * p + 1) + "' -c:a pcm_s32le -f s32le -",
              &pcm);
      pairs.push_back(pcm);
    }
  }
  bool ok() const { return md5.size() == size_t(kFrames) && pairs.size() == size_t(kChannels / 2); }

  pt::TempDir dir;
  std::string v210, uyvy;
  std::vector<std::string> md5;
  std::vector<std::vector<uint8_t>> pairs;
};

// Instance A: mfcopy, pictures and pairs interleaved.
class Sender {
public:
  // options: further mfcopy options, each followed by a space.
  explicit Sender(const std::string& src, const std::string& env = "", const std::string& options = "")
  {
    // Its log comes with its output (the runner drops standard error).
    const std::string cmd = "(" + env + "'" + pt::toolPath("mfcopy") + "' -i -p " + options + "'" + src + "' omt://lumrix-out " +
                            std::to_string(kType) + " 2>&1)";
    m_thread = std::thread([this, cmd] { m_status = pt::run(cmd, &m_output); });
  }
  ~Sender() { wait(); }
  int wait()
  {
    if (m_thread.joinable()) m_thread.join();
    return m_status;
  }
  std::string output() const { return std::string(m_output.begin(), m_output.end()); }

private:
  std::thread m_thread;
  std::vector<uint8_t> m_output;
  int m_status = -1;
};

MFHANDLE openReader(const std::string& source)
{
  const std::string name = "omt://" + source;
  return mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
}

// A pair's kSamples, gathered until they came (the sound of a picture may
// still be on its way when its picture is read).
std::vector<uint8_t> readPair(MFHANDLE h, int pair)
{
  for (int attempt = 0; attempt < 200; ++attempt) {
    pt::RawFrame a(16032);
    a.rec.length = 0;
    const uint32_t r = mfReadFrame(&h, 0, kSamples, 3u << (2 * pair), MF_READ_AUDIO, a.get(), nullptr);
    EXPECT_EQ(r, 0u);
    if (r != 0) return {};
    if (a.rec.length) return std::vector<uint8_t>(a.rec.data, a.rec.data + a.rec.length);
  }
  return {};
}

class OmtSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_clip = new Clip; }
  static void TearDownTestSuite()
  {
    delete s_clip;
    s_clip = nullptr;
  }
  void SetUp() override
  {
    if (!s_clip->ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    // Sources are announced in this test's own folder.
    setenv("FAKEOMT_DISCOVERY", m_discovery.path().c_str(), 1);
  }
  static Clip* s_clip;
  lumrixtest::ConfigScratch m_config{"lumrix-omt"};
  pt::TempDir m_discovery;
};
Clip* OmtSuite::s_clip = nullptr;

class OmtLive : public OmtSuite, public ::testing::WithParamInterface<const char*> {};

// Every picture B gets is the source's in order, from the first (the open's
// format probe keeps the picture it took); each pair's samples continue the
// source's from its start. The 10-bit clip is narrowed by the sender.
TEST_P(OmtLive, PicturesAndSoundEqualTheSource)
{
  // "yuv2": the 8-bit clip's pictures decoded by the host into the code
  // hosts name 8-bit 4:2:2 by (the codec list's), as mfcopy -u asks.
  const std::string param = GetParam();
  const std::string src = param == "v210" ? s_clip->v210 : s_clip->uyvy;
  Sender a(src, "", param == "yuv2" ? "-u yuv2 " : "");
  lumrixtest::StderrCapture log;
  MFHANDLE h = openReader("MFCOPY");
  ASSERT_TRUE(h);
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&h, 0xFFFFFFFFu, nullptr, &vid, &aud, nullptr), 0u);
  EXPECT_EQ(vid.bmi.compression, 0x32767579u) << "the system's '2vuy'";
  EXPECT_EQ(vid.bmi.width, 1280);
  EXPECT_EQ(abs(vid.bmi.height), 720);
  EXPECT_EQ(vid.bytesPerLine, 2560u);
  EXPECT_EQ(uint64_t(vid.rate) * 1001, uint64_t(vid.scale) * 30000);
  EXPECT_EQ(aud.wfx.channels, kChannels);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  std::vector<std::string> md5;
  std::vector<std::vector<uint8_t>> pairs(kChannels / 2);
  const uint32_t size = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  ASSERT_GE(size, 1280u * 720 * 2);
  // Half the frames with every pair; then only pair 0 for three frames, and
  // pair 1 again: its samples must be those of pair 0's last read, not ones
  // left over from the frames nobody read.
  const int withAll = kFrames / 2, pairZeroOnly = 3;
  std::vector<uint8_t> lastZero, lateOne;
  for (int f = 0; f < withAll + pairZeroOnly; ++f) {
    pt::RawFrame v(size);
    uint32_t r = 0;
    // A picture still on its way: no data, or the first read's "none yet".
    for (int tries = 0; tries < 200; ++tries) {
      v.rec.length = 0;
      r = mfReadFrame(&h, uint32_t(f), 1, 1, MF_READ_VIDEO, v.get(), nullptr);
      if ((r != 0 && r != kNoPictureYet) || v.rec.length) break;
    }
    ASSERT_EQ(r, 0u) << "frame " << f;
    ASSERT_EQ(v.rec.length, 1280u * 720 * 2) << "frame " << f;
    md5.push_back(pt::md5Hex(v.rec.data, v.rec.length));
    if (f < withAll) {
      for (int p = 0; p < kChannels / 2; ++p) {
        const std::vector<uint8_t> s = readPair(h, p);
        pairs[size_t(p)].insert(pairs[size_t(p)].end(), s.begin(), s.end());
      }
    } else {
      lastZero = readPair(h, 0);
    }
  }
  lateOne = readPair(h, 1);
  mfClose(&h);
  log.restore();
  EXPECT_EQ(a.wait(), 0) << a.output();
  // The open and each arriving picture and sound frame are logged.
  const std::string text = log.text();
  EXPECT_NE(text.find("kvx_tcp(omt://MFCOPY)  "), std::string::npos) << text;
  EXPECT_NE(text.find("Recieve video omt "), std::string::npos) << text;
  EXPECT_NE(text.find(" samples " + std::to_string(kChannels) + " channels omt "),
            std::string::npos)
      << text;
  for (size_t i = 0; i < md5.size(); ++i) EXPECT_EQ(md5[i], s_clip->md5[i]) << "picture " << i;
  for (int p = 0; p < kChannels / 2; ++p) {
    const std::vector<uint8_t>& have = pairs[size_t(p)];
    const std::vector<uint8_t>& want = s_clip->pairs[size_t(p)];
    ASSERT_EQ(have.size(), size_t(withAll) * kSamples * 8) << "pair " << p;
    EXPECT_TRUE(std::equal(have.begin(), have.end(), want.begin())) << "pair " << p;
  }
  const size_t at = size_t(withAll + pairZeroOnly - 1) * kSamples * 8;
  ASSERT_EQ(lastZero.size(), kSamples * 8u);
  EXPECT_TRUE(std::equal(lastZero.begin(), lastZero.end(), s_clip->pairs[0].begin() + long(at)));
  ASSERT_EQ(lateOne.size(), kSamples * 8u);
  EXPECT_TRUE(std::equal(lateOne.begin(), lateOne.end(), s_clip->pairs[1].begin() + long(at)))
      << "the unread pair's samples are not in step with the read one";
}

INSTANTIATE_TEST_SUITE_P(Sources, OmtLive, ::testing::Values("v210", "2vuy", "yuv2"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           const std::string p = i.param;
                           return p == "v210" ? std::string("V210") : p == "2vuy" ? std::string("Uyvy") : std::string("UyvyListedCode");
                         });

// The two-packet block: a field-2 VANC packet on line 9 and a HANC packet.
std::vector<uint8_t> twoPacketBlock()
{
  std::vector<uint8_t> b = {0x80, 0x80, 0x80, 0x80, 0, 46, 0, 2};
  const uint8_t one[] = {0, 9, 3, 4, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x01, 3, 0x96, 0x69, 0x55, 0, 0};
  const uint8_t two[] = {0, 12, 0x11, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x05, 4, 1, 2, 3, 4, 0};
  b.insert(b.end(), one, one + sizeof one);
  b.insert(b.end(), two, two + sizeof two);
  return b;
}

const char kTwoPacketXml[] =
  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
  "<anc:AncillaryCapture xmlns:anc=\"urn:anc:1.0\" version=\"1.0\">"
  "<anc:packet did=\"61\" sdid=\"01\" field=\"2\" line=\"9\" stream=\"VANC\"><anc:payload>96 69 55</anc:payload></anc:packet>"
  "<anc:packet did=\"41\" sdid=\"05\" line=\"12\" stream=\"HANC\"><anc:payload>01 02 03 04</anc:payload></anc:packet>"
  "</anc:AncillaryCapture>";

constexpr int kW = 96, kH = 8;

MFHANDLE openWriter()
{
  MFHANDLE w = mfOpen("omt://lumrix-out", KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kType);
  if (!w) return w;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = kW;
  vid.bmi.height = kH;
  vid.bmi.bitCount = 16;
  vid.bmi.compression = vid.fccHandler = XJQ_FCC('2', 'v', 'u', 'y');
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 32);
  mfSetFileInfo(&w, 1 | (3u << 8), &sys, &vid, &aud, nullptr);
  return w;
}

// A receiver of the runtime itself, for what goes over the stream.
omt_receive_t receiverOf(const char* part)
{
  int n = 0;
  char** a = omt_discovery_getaddresses(&n);
  for (int i = 0; i < n; ++i)
    if (strstr(a[i], part)) {
      return omt_receive_create(a[i], OMT_FRAME_VIDEO | OMT_FRAME_AUDIO, 0, 0);
    }
  return nullptr;
}

TEST_F(OmtSuite, AncillaryBlockIsSentAsTheCompactXml)
{
  MFHANDLE w = openWriter();
  ASSERT_TRUE(w);
  std::vector<uint8_t> picture(kW * kH * 2, 0x80);
  pt::RawFrame v(uint32_t(picture.size()));
  memcpy(v.rec.data, picture.data(), picture.size());
  const std::vector<uint8_t> block = twoPacketBlock();
  memcpy(v.rec.caption, block.data(), block.size());
  v.rec.captionLength = uint32_t(block.size());
  v.rec.captionFlags = DFRAME_CC_DIGITAL2;
  std::atomic<uint32_t> written{1};
  // The first send waits for a receiver.
  std::thread writer([&] { written = mfWriteFrame(&w, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr); });
  omt_receive_t r = nullptr;
  for (int i = 0; i < 200 && !r; ++i) {
    r = receiverOf("test_omt");
    if (!r) usleep(20000);
  }
  ASSERT_TRUE(r);
  const OMTMediaFrame* f = omt_receive(r, OMT_FRAME_VIDEO, 10000);
  writer.join();
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->codec, OMT_CODEC_UYVY);
  ASSERT_TRUE(f->frameMetadata);
  EXPECT_EQ(std::string(f->frameMetadata), kTwoPacketXml);
  EXPECT_EQ(f->frameMetadataLength, int32_t(sizeof kTwoPacketXml));
  pt::TempDir scratch;
  pt::writeFile(scratch.file("anc.xml"), f->frameMetadata, strlen(f->frameMetadata));
  EXPECT_EQ(pt::run("xmllint --noout '" + scratch.file("anc.xml") + "'"), 0);
  omt_receive_destroy(r);
  mfClose(&w);
}

TEST_F(OmtSuite, AncillaryXmlIsReadIntoTheBlock)
{
  omt_send_t s = omt_send_create("fixture", 0);
  ASSERT_TRUE(s);
  std::vector<uint8_t> picture(kW * kH * 2, 0x40);
  std::string xml = kTwoPacketXml;
  std::thread sender([&] {
    OMTMediaFrame f{};
    f.type = OMT_FRAME_VIDEO;
    f.codec = OMT_CODEC_UYVY;
    f.width = kW;
    f.height = kH;
    f.stride = 2 * kW;
    f.frameRateN = 25;
    f.frameRateD = 1;
    f.colorSpace = 709;
    f.data = picture.data();
    f.dataLength = int32_t(picture.size());
    f.frameMetadata = &xml[0];
    f.frameMetadataLength = int32_t(xml.size() + 1);
    omt_send(s, &f);
  });
  MFHANDLE h = openReader("fixture");
  sender.join();
  ASSERT_TRUE(h);
  pt::RawFrame v(kW * kH * 4);
  ASSERT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr), 0u);
  ASSERT_EQ(v.rec.length, picture.size());
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), v.rec.data));
  const std::vector<uint8_t> block = twoPacketBlock();
  ASSERT_EQ(v.rec.captionLength, block.size());
  EXPECT_NE(v.rec.captionFlags & DFRAME_CC_DIGITAL2, 0u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), v.rec.caption));
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.bmi.compression, 0x32767579u);
  EXPECT_EQ(vid.bytesPerLine, uint32_t(2 * kW));
  // The format-changed query answers 1 once after the open.
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 918);
  EXPECT_EQ(mfSetMode(&h, &cmd), 1u);
  EXPECT_EQ(cmd.value, 1);
  mcmdBuildGetItem(&cmd, 918);
  mfSetMode(&h, &cmd);
  EXPECT_EQ(cmd.value, 0);
  mfClose(&h);
  omt_send_destroy(s);
}

// Many sources with long names: the list fills the block and stops at its
// end; nothing behind the block is touched.
TEST_F(OmtSuite, SourceListStopsAtTheBlocksEnd)
{
  std::vector<omt_send_t> senders;
  for (int i = 0; i < 30; ++i) senders.push_back(omt_send_create((std::string(200, 'a' + char(i % 26)) + std::to_string(i)).c_str(), 0));
  omt_send_t wanted = omt_send_create("wanted", 0);
  std::thread first([&] {
    OMTMediaFrame f{};
    std::vector<uint8_t> picture(kW * kH * 2, 0x10);
    f.type = OMT_FRAME_VIDEO;
    f.codec = OMT_CODEC_UYVY;
    f.width = kW;
    f.height = kH;
    f.frameRateN = 25;
    f.frameRateD = 1;
    f.data = picture.data();
    f.dataLength = int32_t(picture.size());
    omt_send(wanted, &f);
  });
  MFHANDLE h = openReader("wanted");
  first.join();
  ASSERT_TRUE(h);
  std::vector<uint8_t> room(8192, 0xEE);
  MEDIACMD* cmd = reinterpret_cast<MEDIACMD*>(room.data());
  mcmdBuildGetItem(cmd, 20004);
  mfSetMode(&h, cmd);
  EXPECT_GT(cmd->end, 0);
  EXPECT_LT(cmd->end, 31);
  EXPECT_TRUE(std::all_of(room.begin() + sizeof(MEDIACMD), room.end(), [](uint8_t c) { return c == 0xEE; }))
      << "the list ran past the block";
  // The names listed are the runtime's, each whole.
  const char* p = reinterpret_cast<const char*>(cmd->data);
  for (int i = 0; i < cmd->end; ++i) {
    EXPECT_NE(strstr(p, "LOOPBACK ("), nullptr);
    p += strlen(p) + 1;
  }
  mfClose(&h);
  for (omt_send_t s : senders) omt_send_destroy(s);
  omt_send_destroy(wanted);
}

// Names, codec rows, and a sender without a runtime.
TEST_F(OmtSuite, NamesCodecsAndMissingRuntime)
{
  EXPECT_FALSE(mfOpen("omx://x", KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType));
  MFHANDLE none = openReader("nothing-here");
  ASSERT_TRUE(none);
  pt::RawFrame v(64);
  EXPECT_EQ(mfReadFrame(&none, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr), kNotReady);
  XJQVIDEO vid{};
  mfGetFileInfo(&none, 1, nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.bmi.compression, 0x76323130u) << "the system's 'v210'";
  EXPECT_EQ(vid.bmi.width, 1920);
  EXPECT_EQ(vid.bytesPerLine, 5120u);
  struct Row {
    uint32_t index;
    uint32_t code;
    const char* name;
  } rows[] = {{0, 0x76323130u, "10 Bit 4:2:2 Uncompressed"},
              {1, 0x32767579u, "8 Bit 4:2:2 Uncompressed"},
              {9, 0x61703478u, "10 Bit 4:2:2 Prores XQ"}};
  for (const Row& r : rows) {
    char name[64] = "", desc[64] = "";
    uint32_t flags = 0, reserved = 1;
    EXPECT_EQ(mfGetObject(&none)->GetCodecs(0, r.index, name, desc, &flags, &reserved), r.code);
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(flags, 0x10000023u);
  }
  EXPECT_EQ(mfGetObject(&none)->GetCodecs(0, 10, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  mfClose(&none);
  // Without a runtime on the library path the copy fails with the reason.
  Sender a(s_clip->uyvy, "LUMRIX_LOG_STDERR=1 LUMRIX_OMT_RUNTIME=/nonexistent/libomt.so ");
  EXPECT_NE(a.wait(), 0);
  EXPECT_NE(a.output().find("no Open Media Transport runtime"), std::string::npos) << a.output();
}

}  // namespace
