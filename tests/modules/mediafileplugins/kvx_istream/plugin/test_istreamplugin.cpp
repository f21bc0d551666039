// The MPEG stream plug-in through the host: ffmpeg-made program, system and
// elementary streams open with ffprobe's size, rate and length and
// mediainfo's first timecode; pictures equal ffmpeg's uyvy422 decode in
// order and after jumps; sound equals ffmpeg's s16le decode.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../../kvx_ffmpeg/bridge_util.h"
#include "../cpigen.h"
#include "../../colour_probe.h"
#include "ccgen.h"
#include "configscratch.h"
#include "madeonce.h"
#include "netns.h"
#include "realtimeindex.h"
#include "tcconv.h"

namespace {

struct StreamCase {
  const char* name;
  uint32_t type;       // the plug-in's file-type code
  const char* args;    // ffmpeg's inputs and options
  const char* decode;  // ffmpeg's decoder options for the sound reference
  const char* timecode;  // mediainfo's first timecode, "" when it reports none
};

const char* const kPicture = "-f lavfi -i testsrc2=s=720x576:r=25:d=4 ";
const char* const kTone = "-f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t+1):s=48000:d=4' ";
const char* const kSix =
    "-f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)|0.2*sin(220*2*PI*t)|0.1*sin(880*2*PI*t)|"
    "0.4*sin(330*2*PI*t)|0.3*sin(110*2*PI*t):s=48000:d=4:c=5.1' ";

const StreamCase kCases[] = {
    {"ps_mp2.vob", 154,
     "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -c:a mp2 -b:a 256k -timecode 10:00:00:00 -f vob", "", "10:00:00:00"},
    {"ps_ac3.vob", 154, "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -c:a ac3 -b:a 384k -f vob", "-downmix stereo", "00:00:00:00"},
    {"system.mpg", 150, "-c:v mpeg1video -g 12 -bf 2 -b:v 4M -c:a mp2 -f mpeg", "", "00:00:00:00"},
    {"es420.m2v", 152, "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -timecode 01:02:03:04 -f mpeg2video", "", "01:02:03:04"},
    {"es422.m2v", 152, "-c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 8M -f mpeg2video", "", "00:00:00:00"},
    {"es.m4v", 157, "-c:v mpeg4 -g 12 -bf 2 -q:v 3 -f m4v", "", ""},
    {"es.h264", 123, "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -f h264", "", ""},
    {"lame.mp3", 168, "-vn -c:a libmp3lame -b:a 192k -f mp3", "", ""},
    {"adts.aac", 168, "-vn -c:a aac -b:a 192k -f adts", "", ""},
    {"ts_302m.m2t", 155, "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -strict -2 -c:a s302m -f mpegts", "", "00:00:00:00"},
    {"ts_302m20.m2t", 155, "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -strict -2 -c:a s302m -bits_per_raw_sample 20 -f mpegts", "", "00:00:00:00"},
    {"ts_302m16.m2t", 155, "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -strict -2 -c:a s302m -sample_fmt s16 -f mpegts", "", "00:00:00:00"},
    {"ps_lpcm.vob", 154, "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -c:a pcm_dvd -f vob", "", "00:00:00:00"},
    {"ps_lpcm16.vob", 154, "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -c:a pcm_dvd -sample_fmt s16 -f vob", "", "00:00:00:00"},
};

// Cases are named by their file in test listings.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::string inputsOf(const StreamCase& c)
{
  const std::string a = c.args;
  const bool six = strstr(c.name, "ac3") != nullptr;
  if (a.find("-vn") != std::string::npos) return std::string(kTone) + a;
  if (strstr(c.name, ".m2v") || strstr(c.name, ".m4v") || strstr(c.name, ".h264")) return std::string(kPicture) + a;
  return std::string(kPicture) + (six ? kSix : kTone) + "-map 0:v -map 1:a " + a;
}

// ffprobe's count of decoded pictures of the first video stream.
uint32_t probedFrames(const std::string& path)
{
  return uint32_t(atoi(pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 " + bt::q(path)).c_str()));
}

std::string mediainfoTimecode(const std::string& path)
{
  std::string t = pt::runText("mediainfo --Inform='Video;%TimeCode_FirstFrame%' " + bt::q(path));
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// The first picture's timecode the plug-in stamps, as text.
std::string firstTimecode(bt::Source& s)
{
  std::vector<uint8_t> buf(s.vid.bmi.sizeImage + 4096);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = buf.data();
  rec.capacity = uint32_t(buf.size());
  if (mfReadFrame(&s.h, 0, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0) return "read failed";
  char text[16] = {0};
  const uint32_t type = s.vid.rate == 25 && s.vid.scale == 1 ? 8 : 2;
  tcconvFramesToText(rec.tc1, type | 0x100u, text);
  return text;
}

class IStreamFile : public ::testing::TestWithParam<StreamCase> {};

TEST_P(IStreamFile, OpensAsFfprobeSaysAndDecodesAsFfmpeg)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const StreamCase& c = GetParam();
  const std::string path = bt::fixture(c.name, inputsOf(c));
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
  bt::Source s(path, c.type);
  ASSERT_NE(s.h, nullptr);
  const bool video = !strstr(c.name, ".aac") && !strstr(c.name, ".mp3");
  const bool sound = !strstr(c.name, ".m2v") && !strstr(c.name, ".m4v") && !strstr(c.name, ".h264");
  if (video) {
    const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
    ASSERT_GT(want.size(), 0u);
    EXPECT_EQ(s.vid.length, probedFrames(path));
    EXPECT_EQ(s.vid.length, want.size());
    EXPECT_EQ(s.vid.bmi.width, 720);
    EXPECT_EQ(s.vid.bmi.height, 576);
    EXPECT_EQ(s.vid.rate, 25u);
    EXPECT_EQ(s.vid.scale, 1u);
    const bool mediainfo = pt::run("mediainfo --version >/dev/null") == 0;
    if (!mediainfo && pt::ciRun()) ADD_FAILURE() << "mediainfo is missing";
    if (mediainfo) {
      const std::string mi = mediainfoTimecode(path);
      EXPECT_EQ(mi, c.timecode);
      if (!mi.empty()) {
        EXPECT_EQ(firstTimecode(s), mi);
      }
    }
    for (uint32_t n = 0; n < s.vid.length; ++n) ASSERT_EQ(s.picture(n), want[n]) << "picture " << n << " in order";
    std::mt19937 rng(11);
    for (int k = 0; k < 30; ++k) {
      const uint32_t n = std::uniform_int_distribution<uint32_t>(0, s.vid.length - 1)(rng);
      EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " after a jump";
      // One and two on decode forward; three on repositions.
      for (uint32_t d : {1u, 2u, 5u}) {
        if (n + d < s.vid.length) {
          EXPECT_EQ(s.picture(n + d), want[n + d]) << "picture " << n + d;
        }
      }
    }
  }
  // 20 and 24-bit PCM at its own width, in 32-bit words: exactly ffmpeg's
  // s32 decode, in order and anywhere.
  const bool wide = (strstr(c.name, "302m") || strstr(c.name, "lpcm")) && !strstr(c.name, "16");
  if (sound && wide) {
    std::vector<uint8_t> raw;
    pt::run("ffmpeg -v error -i " + bt::q(path) + " -map 0:a:0 -f s32le -acodec pcm_s32le -", &raw);
    std::vector<int32_t> ref(raw.size() / 4);
    memcpy(ref.data(), raw.data(), ref.size() * 4);
    ASSERT_EQ(s.audioMask, 3u);
    EXPECT_EQ(s.aud.wfx.bitsPerSample, strstr(c.name, "20") ? 20u : 24u);
    EXPECT_EQ(s.aud.wfx.blockAlign, 8u);
    EXPECT_EQ(s.aud.length, ref.size() / 2);
    auto mismatches = [&](uint32_t pos) {
      std::vector<int32_t> got(1920 * 2 + 16, 0);
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = reinterpret_cast<uint8_t*>(got.data());
      rec.capacity = uint32_t(got.size() * 4);
      if (mfReadFrame(&s.h, pos, 1920, 3, MF_READ_AUDIO, &rec, nullptr) != 0 || rec.length != 1920 * 8) return -1;
      int bad = 0;
      for (size_t i = 0; i < 1920 * 2; ++i) bad += got[i] != ref[size_t(pos) * 2 + i];
      return bad;
    };
    for (uint32_t pos = 0; pos + 1920 <= ref.size() / 2; pos += 1920) ASSERT_EQ(mismatches(pos), 0) << "sound at " << pos;
    std::mt19937 rng(5);
    for (int k = 0; k < 20; ++k) {
      const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, uint32_t(ref.size() / 2) - 1921)(rng);
      EXPECT_EQ(mismatches(pos), 0) << "sound at " << pos;
    }
  } else if (sound) {
    int channels = 0;
    const std::string opts = c.decode;
    std::vector<uint8_t> raw;
    pt::run("ffmpeg -v error " + opts + " -i " + bt::q(path) + " -map 0:a:0 -f s16le -acodec pcm_s16le -", &raw);
    std::vector<int16_t> ref(raw.size() / 2);
    memcpy(ref.data(), raw.data(), ref.size() * 2);
    channels = 2;
    ASSERT_EQ(s.audioMask, 3u);
    EXPECT_EQ(s.aud.length, ref.size() / 2);
    // In order exactly; at random places (after a jump the float decoders'
    // filter state rounds a step differently at times, as ffmpeg's own
    // seeks do) within one step.
    for (uint32_t pos = 0; pos + 1920 <= ref.size() / 2; pos += 1920)
      ASSERT_EQ(bt::soundError(s, ref, channels, pos, 1920), 0) << "sound at " << pos;
    std::mt19937 rng(5);
    for (int k = 0; k < 20; ++k) {
      const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, uint32_t(ref.size() / 2) - 1921)(rng);
      // The stereo down-mix adds up six such channels; PCM has no filter
      // state and is exact anywhere.
      const bool pcm = strstr(c.name, "302m") || strstr(c.name, "lpcm");
      EXPECT_LE(bt::soundError(s, ref, channels, pos, 1920), pcm ? 0 : *c.decode ? 2 : 1) << "sound at " << pos;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, IStreamFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace

namespace {

// An AVCHD recording: BDMV/STREAM/00001.MTS (H.264 and AC-3 in 192-byte
// packets) with its clip information in BDMV/CLIPINF/00001.CPI.
TEST(IStreamAvchd, AClipStartsAtItsClipInformationsTimecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  ASSERT_EQ(pt::run("mkdir -p " + bt::q(dir.file("BDMV/STREAM")) + " " + bt::q(dir.file("BDMV/CLIPINF"))), 0);
  const std::string mts = dir.file("BDMV/STREAM/00001.MTS");
  ASSERT_EQ(pt::run("ffmpeg -v error -y " + std::string(kPicture) + kTone +
                    "-map 0:v -map 1:a -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a ac3 -f mpegts "
                    "-mpegts_m2ts_mode 1 " + bt::q(mts)),
            0);
  CpiRecipe r;  // 12:30:20:10
  const CpiLayout cpi = makeCpi(r);
  ASSERT_TRUE(pt::writeFile(dir.file("BDMV/CLIPINF/00001.CPI"), cpi.bytes.data(), cpi.bytes.size()));
  bt::Source s(mts, 155);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.vid.length, probedFrames(mts));
  EXPECT_EQ(firstTimecode(s), "12:30:20:10");
  // The clip information is the clip's side file: asked for by its number
  // (from 1) as a reference, with the frames left from the one asked.
  {
    DFRAME ref;
    memset(&ref, 0, sizeof ref);
    ref.version = DFRAME_VERSION;
    ASSERT_EQ(mfReadFrame(&s.h, 5, 1, 1, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, &ref, nullptr), 0u);
    char name[64];
    dframeRefName(&ref, name, sizeof name);
    EXPECT_EQ(std::string(name), dir.file("BDMV/CLIPINF/00001.CPI"));
    EXPECT_EQ(ref.refSize, 24u);
    EXPECT_EQ(ref.position, 0);
    EXPECT_EQ(uint32_t(ref.framesLeft), s.vid.length - 5);
    EXPECT_EQ(ref.frameNumber, 5);
    EXPECT_EQ(mfReadFrame(&s.h, 5, 1, 2, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, &ref, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(mfReadFrame(&s.h, 5, 1, 1, MF_READ_SECONDARY_NAME, &ref, nullptr), 0xFFFFFFFFu);
  }
  const auto want = bt::framemd5(mts, "-pix_fmt uyvy422");
  ASSERT_EQ(want.size(), s.vid.length);
  for (uint32_t n = 0; n < s.vid.length; ++n) ASSERT_EQ(s.picture(n), want[n]) << "picture " << n;
  std::mt19937 rng(3);
  for (int k = 0; k < 30; ++k) {
    const uint32_t n = std::uniform_int_distribution<uint32_t>(0, s.vid.length - 1)(rng);
    EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " after a jump";
  }
  // Without its clip information the same stream starts at its first
  // picture's time.
  ASSERT_EQ(remove(dir.file("BDMV/CLIPINF/00001.CPI").c_str()), 0);
  bt::Source plain(mts, 155);
  ASSERT_NE(plain.h, nullptr);
  EXPECT_NE(firstTimecode(plain), "12:30:20:10");
  DFRAME ref;
  memset(&ref, 0, sizeof ref);
  ref.version = DFRAME_VERSION;
  EXPECT_EQ(mfReadFrame(&plain.h, 0, 1, 1, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, &ref, nullptr), 0xFFFFFFFFu);
}

}  // namespace

namespace {

// A camera's H.264 stream carrying its "MDPM" record (SEI user data
// unregistered: the record's identifier, its entry count, the timecode tag
// 0x13 with frames, seconds, minutes and hours in BCD, and a date tag):
// without any other start it starts one frame before the recorded
// timecode, as such cameras store it. Its pictures are untouched.
TEST(IStreamAvchd, ACameraRecordGivesTheStartWhenNothingElseDoes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string plain = dir.file("plain.h264"), cam = dir.file("camera.h264");
  ASSERT_EQ(pt::run("ffmpeg -v error -y " + std::string(kPicture) +
                    "-t 1 -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -f h264 " + bt::q(plain)),
            0);
  const std::vector<uint8_t> sei = {
      0, 0, 0, 1, 0x06, 0x05, 31,
      0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9, 0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66,
      'M', 'D', 'P', 'M', 0x02,
      0x13, 0x10, 0x20, 0x30, 0x12,  // 12:30:20:10
      0x18, 0x20, 0x26, 0x12, 0x29,
      0x80};
  std::vector<uint8_t> bytes = pt::readFile(plain);
  ASSERT_FALSE(bytes.empty());
  bytes.insert(bytes.begin(), sei.begin(), sei.end());
  ASSERT_TRUE(pt::writeFile(cam, bytes.data(), bytes.size()));
  const auto want = bt::framemd5(cam, "-pix_fmt uyvy422");
  ASSERT_EQ(want, bt::framemd5(plain, "-pix_fmt uyvy422"));
  bt::Source s(cam, 123);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(firstTimecode(s), "12:30:20:09");
  ASSERT_EQ(s.vid.length, want.size());
  for (uint32_t n = 0; n < s.vid.length; ++n) ASSERT_EQ(s.picture(n), want[n]) << "picture " << n;
  bt::Source none(plain, 123);
  ASSERT_NE(none.h, nullptr);
  EXPECT_EQ(firstTimecode(none), "00:00:00:00");
}

// A transport stream sent to a multicast group by ffmpeg in real time,
// received through the host: the pictures are ffmpeg's decode of the file
// from the first key picture received on, and Close ends the reception
// while nothing more comes.
TEST(IStreamMulticast, AFeedReadsAsTheFileFromItsFirstKeyPicture)
{
  LUMRIX_IN_OWN_NETWORK("ffmpeg");
  ASSERT_EQ(system("ip route add 224.0.0.0/4 dev lo"), 0);
  const std::string ts =
      bt::fixture("feed.ts", std::string(kPicture) + kTone +
                                 "-map 0:v -map 1:a -c:v mpeg2video -g 12 -bf 2 -b:v 6M -c:a mp2 -f mpegts");
  ASSERT_FALSE(ts.empty());
  const auto want = bt::framemd5(ts, "-pix_fmt uyvy422");
  ASSERT_EQ(want.size(), 100u);
  struct Feed {
    std::thread t;
    ~Feed() { t.join(); }
  } feed;
  feed.t = std::thread([&] {
    // Half a second for the open to join the group first.
    if (system(("sleep 0.5; ffmpeg -v error -re -i " + bt::q(ts) +
                " -c copy -f mpegts 'udp://239.1.1.1:41290?pkt_size=1316'").c_str()) != 0)
      ADD_FAILURE() << "ffmpeg's feed failed";
  });
  {
    bt::Source s("udp://239.1.1.1:41290", 155);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(s.vid.bmi.width, 720);
    EXPECT_EQ(s.vid.bmi.height, 576);
    EXPECT_EQ(s.vid.rate, 25u);
    const std::string first = s.picture(0);
    const auto at = std::find(want.begin(), want.end(), first);
    ASSERT_NE(at, want.end()) << "the first picture received is none of the file's";
    const size_t k0 = size_t(at - want.begin());
    EXPECT_EQ(k0 % 12, 0u) << "the first picture is no key picture";
    // The same number again is the same picture; the next ones follow. The
    // last few stay in the decoder, as the stream never ends.
    EXPECT_EQ(s.picture(0), first);
    for (size_t k = k0 + 1; k + 8 < want.size(); ++k)
      ASSERT_EQ(s.picture(uint32_t(k - k0)), want[k]) << "picture " << k << " of the file";
    // The feed's MP2 sound is offered too: read in order, it is ffmpeg's
    // decode of the file from where reception began, past the first
    // frames, which the decoder starts into (and within two steps: a float
    // decoder started mid-stream rounds differently at times).
    EXPECT_EQ(s.audioMask, 3u);
    std::vector<int16_t> ours;
    for (uint32_t n = 0; n < 20; ++n) {
      pt::RawFrame a(1920 * 4);
      ASSERT_EQ(mfReadFrame(&s.h, n * 1920, 1920, 3, MF_READ_AUDIO, a.get(), nullptr), 0u) << "block " << n;
      ASSERT_EQ(a.rec.length, 1920u * 4);
      const int16_t* v = reinterpret_cast<const int16_t*>(a.buf.data());
      ours.insert(ours.end(), v, v + 1920 * 2);
    }
    int channels = 0;
    const std::vector<int16_t> file = bt::decodeSound(ts, &channels);
    ASSERT_EQ(channels, 2);
    const size_t skip = 2 * 1152 * 2, probe = 512;
    const auto worst = [&](size_t from, size_t n) {
      int w = 0;
      for (size_t i = 0; i < n && w <= 2; ++i) w = std::max(w, std::abs(ours[skip + i] - file[from + i]));
      return w;
    };
    size_t from = file.size();
    for (size_t f = 0; f + ours.size() - skip <= file.size(); f += 2)
      if (worst(f, probe) <= 2) {
        from = f;
        break;
      }
    ASSERT_NE(from, file.size()) << "the sound received is none of the file's";
    EXPECT_LE(worst(from, ours.size() - skip), 2);
  }
}

}  // namespace

namespace {

// Each picture's timecode as the plug-in stamps it, as text of `type`.
std::string timecodeOf(bt::Source& s, uint32_t n, uint32_t type)
{
  std::vector<uint8_t> buf(s.vid.bmi.sizeImage + 4096);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = buf.data();
  rec.capacity = uint32_t(buf.size());
  if (mfReadFrame(&s.h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0) return "read failed";
  char text[16] = {0};
  tcconvFramesToText(rec.tc1, type | 0x100u, text);
  return text;
}

// A real-time index beside a program stream gives its pictures their
// timecodes; one that describes another file is passed over.
TEST(IStreamIndex, AnIndexBesideTheStreamGivesItsTimecodes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const StreamCase& c = kCases[0];  // GOP timecode 10:00:00:00
  const std::string src = bt::fixture(c.name, inputsOf(c));
  ASSERT_FALSE(src.empty());
  pt::TempDir dir;
  const std::string vob = dir.file("clip.vob");
  ASSERT_EQ(pt::run("cp " + bt::q(src) + " " + bt::q(vob)), 0);
  auto writeIndex = [&](const std::string& source) {
    RuZuvorFile* x = ruZuvorOpen(dir.file("clip.rtin").c_str(), RUZUVOR_WRITE, nullptr);
    ASSERT_NE(x, nullptr);
    XJQBITMAPHEADER b{};
    b.width = 720;
    b.height = 576;
    ASSERT_EQ(ruZuvorAddVideoTrack(x, &b, 1, 25, source.c_str(), 154), 0);
    const uint32_t start = 9 * 90000 + 59 * 1500;  // 09:59:00:00 at 25 frames a second
    for (uint32_t f = 0; f < 100; ++f)
      ASSERT_EQ(ruZuvorAddFrame(x, 0, f, 0, 1000, tcconvFramesToBcd(start + f, 8), 0x12345678u, 0x10000000u | 8,
                                0xFFFFFFFFu, 0, tcconvFramesToBcd(start + f, 8), 0, 0, 0),
                0);
    ASSERT_EQ(ruZuvorClose(x), 0);
  };
  writeIndex(vob);
  {
    bt::Source s(vob, 154);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(timecodeOf(s, 0, 8), "09:59:00:00");
    EXPECT_EQ(timecodeOf(s, 37, 8), "09:59:01:12");
  }
  ASSERT_EQ(remove(dir.file("clip.rtin").c_str()), 0);
  writeIndex(dir.file("other.vob"));
  bt::Source s(vob, 154);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(timecodeOf(s, 0, 8), "10:00:00:00");
}

}  // namespace

namespace {

// Picture n's caption area: its CEA-608 pair and a caption distribution
// packet whose bytes from 0x96 through the checksum sum to 0 and whose
// triplets are the ones the stream carried for the picture.
void expectCaptions(bt::Source& s, uint32_t n)
{
  std::vector<uint8_t> buf(s.vid.bmi.sizeImage + 4096);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = buf.data();
  rec.capacity = uint32_t(buf.size());
  ASSERT_EQ(mfReadFrame(&s.h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << n;
  const std::vector<uint8_t> want = ccgen::tripletsFor(n);
  ASSERT_EQ(rec.captionFlags & (DFRAME_CC_FIELD1 | DFRAME_CC_DIGITAL), DFRAME_CC_FIELD1 | DFRAME_CC_DIGITAL) << n;
  EXPECT_EQ(rec.caption[0], want[1]) << n;
  EXPECT_EQ(rec.caption[1], want[2]) << n;
  const uint8_t* cdp = rec.caption + 4;
  ASSERT_EQ(cdp[0], 0x61);
  ASSERT_EQ(cdp[1], 0x01);
  ASSERT_EQ(cdp[3], 0x96);
  ASSERT_EQ(cdp[4], 0x69);
  const uint32_t len = cdp[5];
  ASSERT_EQ(cdp[2], len);
  ASSERT_EQ(4u + 3u + len, rec.captionLength);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < len; ++i) sum += cdp[3 + i];
  EXPECT_EQ(sum % 256, 0u) << "picture " << n;
  EXPECT_EQ(cdp[6], 0x3F);  // 25 frames a second
  EXPECT_EQ(cdp[11], 0xE0 | 3);
  EXPECT_EQ(std::vector<uint8_t>(cdp + 12, cdp + 21), want) << "picture " << n;
  EXPECT_EQ(cdp[21], 0x74);
}

TEST(IStreamCaptions, EachPictureCarriesItsOwnCaptions)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string plain =
      bt::fixture("nocc.m2v", std::string(kPicture) + "-c:v mpeg2video -g 12 -bf 2 -b:v 4M -f mpeg2video");
  ASSERT_FALSE(plain.empty());
  pt::TempDir dir;
  const std::string m2v = dir.file("cc.m2v"), ts = dir.file("cc264.ts");
  const std::vector<uint8_t> cc = ccgen::addCaptions(pt::readFile(plain));
  ASSERT_TRUE(pt::writeFile(m2v, cc.data(), cc.size()));
  // The same captions as H.264 SEI: ffmpeg hands the decoded pictures'
  // caption data to libx264, which writes it with each picture.
  ASSERT_EQ(pt::run("ffmpeg -v error -y -i " + bt::q(m2v) + " -c:v libx264 -g 25 -bf 2 -a53cc 1 -f mpegts " + bt::q(ts)),
            0);
  for (const auto& source : {std::make_pair(m2v, 152u), std::make_pair(ts, 155u)}) {
    SCOPED_TRACE(source.first);
    bt::Source s(source.first, source.second);
    ASSERT_NE(s.h, nullptr);
    ASSERT_EQ(s.vid.length, 100u);
    for (uint32_t n = 0; n < s.vid.length; ++n) expectCaptions(s, n);
    for (uint32_t n : {77u, 13u, 50u}) expectCaptions(s, n);
  }
}

// With "UseCaptionPTS" 0 the captions are taken in the order their pictures
// were coded, each B picture's behind the anchor before it: for MPEG-2 with
// B pictures (and no B picture referring to another) each picture still
// gets its own, in order and after jumps.
TEST(IStreamCaptions, InCodedOrderEachPictureStillCarriesItsOwn)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string plain =
      bt::fixture("nocc.m2v", std::string(kPicture) + "-c:v mpeg2video -g 12 -bf 2 -b:v 4M -f mpeg2video");
  ASSERT_FALSE(plain.empty());
  pt::TempDir dir;
  const std::string m2v = dir.file("cc.m2v");
  const std::vector<uint8_t> cc = ccgen::addCaptions(pt::readFile(plain));
  ASSERT_TRUE(pt::writeFile(m2v, cc.data(), cc.size()));
  lumrixtest::ConfigScratch scratch("istream-ccorder");
  uint32_t off = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_iStream", "UseCaptionPTS", &off, 1);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  bt::Source s(m2v, 152);
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(s.vid.length, 100u);
  for (uint32_t n = 0; n < s.vid.length; ++n) expectCaptions(s, n);
  for (uint32_t n : {77u, 13u, 50u}) expectCaptions(s, n);
}

}  // namespace

namespace {

struct WriteCase {
  const char* name;
  uint32_t type;
  uint32_t codec;        // compression code of the video record
  bool sound;
  const char* format;    // ffprobe's format_name
  const char* video;     // ffprobe's codec_name of the picture stream
};

const WriteCase kWrites[] = {
    {"w1.mpg", 150, 0x3147504Du, true, "mpeg", "mpeg1video"},
    {"w2.mpg", 154, 0x3230676Du, true, "mpeg", "mpeg2video"},
    {"w422.mpg", 154, 0x3130676Du, true, "mpeg", "mpeg2video"},
    {"w.m2t", 155, 0x3230676Du, true, "mpegts", "mpeg2video"},
    {"w264.m2t", 155, 0x61766331u, true, "mpegts", "h264"},
    {"w.m2v", 152, 0x3230676Du, false, "mpegvideo", "mpeg2video"},
    {"w.m4v", 157, 0x3447504Du, false, "m4v", "mpeg4"},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// One ffprobe field of the first stream of a kind ("v:0", "a:0").
std::string probed(const std::string& path, const char* stream, const char* field)
{
  std::string t = pt::runText("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries stream=" +
                              field + " -of default=nw=1:nk=1 " + bt::q(path));
  return t.substr(0, t.find('\n'));
}

class IStreamWrite : public ::testing::TestWithParam<WriteCase> {};

// Pictures and sound written through the host come out as the stream form
// asked for, with every picture and close to the source.
TEST_P(IStreamWrite, WrittenStreamsAreWhatFfprobeExpectsAndLookLikeTheSource)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const WriteCase& c = GetParam();
  const uint32_t frames = 50, w = 720, hgt = 576;
  const std::string src = bt::fixture("source.uyvy", "-f lavfi -i testsrc2=s=720x576:r=25:d=2 -pix_fmt uyvy422 -f rawvideo");
  ASSERT_FALSE(src.empty());
  const std::vector<uint8_t> pictures = pt::readFile(src);
  ASSERT_EQ(pictures.size(), size_t(frames) * w * hgt * 2);
  std::vector<uint8_t> pcm;
  pt::run("ffmpeg -v error " + std::string(kTone) + "-t 2 -f s16le -", &pcm);
  ASSERT_EQ(pcm.size(), 96000u * 4);
  pt::TempDir dir;
  const std::string out = dir.file(c.name);
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, c.type);
  ASSERT_NE(h, nullptr);
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = int32_t(w);
  vid.bmi.height = int32_t(hgt);
  vid.bmi.bitCount = 16;
  vid.bmi.compression = c.codec;
  vid.bmi.sizeImage = w * hgt * 2;
  vid.rate = 25;
  vid.scale = 1;
  vid.sampleSize = 8000;  // kbit/s
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  ASSERT_EQ(mfSetFileInfo(&h, c.sound ? 3 : 1, nullptr, &vid, c.sound ? &aud : nullptr, nullptr), 0u);
  std::vector<uint8_t> picture(size_t(w) * hgt * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    memcpy(picture.data(), pictures.data() + size_t(f) * picture.size(), picture.size());
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = picture.data();
    rec.capacity = rec.length = uint32_t(picture.size());
    ASSERT_EQ(mfWriteFrameUnc(&h, f, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0), 0u) << f;
    if (c.sound) {
      DFRAME a;
      memset(&a, 0, sizeof a);
      a.version = DFRAME_VERSION;
      a.data = pcm.data() + size_t(f) * 1920 * 4;
      a.capacity = a.length = 1920 * 4;
      ASSERT_EQ(mfWriteFrameUnc(&h, f * 1920, 1920, 3, MF_READ_AUDIO, &a, nullptr, 0), 0u) << f;
    }
  }
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(pt::runText("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " + bt::q(out)),
            std::string(c.format) + "\n");
  EXPECT_EQ(probed(out, "v:0", "codec_name"), c.video);
  EXPECT_EQ(probedFrames(out), frames);
  if (c.sound) {
    EXPECT_EQ(probed(out, "a:0", "codec_name"), "mp2");
  }
  // Nothing wrong in the whole stream; picture n against source picture n.
  EXPECT_EQ(pt::runText("ffmpeg -v error -i " + bt::q(out) + " -f null - 2>&1"), "");
  const std::string psnr = pt::runText(
      "ffmpeg -i " + bt::q(out) + " -f rawvideo -pix_fmt uyvy422 -s 720x576 -r 25 -i " + bt::q(src) +
      " -lavfi '[0:v]setpts=N/(25*TB)[a];[1:v]setpts=N/(25*TB)[b];[a][b]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2");
  EXPECT_GE(atof(psnr.c_str()), 35.0) << psnr;
}

INSTANTIATE_TEST_SUITE_P(Forms, IStreamWrite, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// One sound record larger than a whole encoder block (six seconds, over a
// megabyte) is encoded whole: ffmpeg's decode of the written stream holds
// every sample, and its last second is the source's tone, not silence.
TEST(IStreamWriteSound, ARecordLargerThanTheEncodersBlockIsWrittenWhole)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const uint32_t frames = 150, w = 352, hgt = 288, samples = frames * 1920;
  std::vector<uint8_t> pcm;
  pt::run("ffmpeg -v error -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t+1):s=48000:d=6' -f s16le -",
          &pcm);
  ASSERT_EQ(pcm.size(), size_t(samples) * 4);
  ASSERT_GT(pcm.size(), 1000000u);
  pt::TempDir dir;
  const std::string out = dir.file("long.mpg");
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 154);
  ASSERT_NE(h, nullptr);
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = int32_t(w);
  vid.bmi.height = int32_t(hgt);
  vid.bmi.bitCount = 16;
  vid.bmi.compression = 0x3230676Du;
  vid.bmi.sizeImage = w * hgt * 2;
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  ASSERT_EQ(mfSetFileInfo(&h, 3, nullptr, &vid, &aud, nullptr), 0u);
  std::vector<uint8_t> picture(size_t(w) * hgt * 2);
  for (size_t i = 0; i < picture.size(); i += 4) picture[i] = picture[i + 2] = 0x80, picture[i + 1] = picture[i + 3] = 0x60;
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = pcm.data();
  rec.capacity = rec.length = uint32_t(pcm.size());
  ASSERT_EQ(mfWriteFrameUnc(&h, 0, samples, 3, MF_READ_AUDIO, &rec, nullptr, 0), 0u);
  for (uint32_t f = 0; f < frames; ++f) {
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = picture.data();
    rec.capacity = rec.length = uint32_t(picture.size());
    ASSERT_EQ(mfWriteFrameUnc(&h, f, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0), 0u) << f;
  }
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(probedFrames(out), frames);
  std::vector<uint8_t> raw;
  pt::run("ffmpeg -v error -i " + bt::q(out) + " -map 0:a:0 -f s16le -acodec pcm_s16le -", &raw);
  const size_t got = raw.size() / 4;
  EXPECT_GE(got, size_t(samples));
  EXPECT_LE(got, size_t(samples) + 2 * 1152 + 23040 / 4);
  // The level of the fifth second, decoded and source, within 1 dB.
  auto level = [](const std::vector<uint8_t>& b, size_t from, size_t n) {
    const int16_t* x = reinterpret_cast<const int16_t*>(b.data());
    double e = 0;
    for (size_t i = 2 * from; i < 2 * (from + n) && i < b.size() / 2; ++i) e += double(x[i]) * x[i];
    return 10 * log10(e / double(2 * n) + 1e-9);
  };
  ASSERT_GE(raw.size(), size_t(5 * 48000) * 4);
  EXPECT_NEAR(level(raw, 4 * 48000, 48000), level(pcm, 4 * 48000, 48000), 1.0);
}

// The codec list of a transport stream and the snapping of its options.
TEST(IStreamCodecs, ATransportStreamListsItsCodecsAndSnapsItsOptions)
{
  pt::TempDir dir;
  MFHANDLE h = mfOpen(dir.file("c.m2t").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 155);
  ASSERT_NE(h, nullptr);
  CAMediaFile* o = mfGetObject(&h);
  ASSERT_NE(o, nullptr);
  char name[256], description[256];
  uint32_t flags = 0;
  EXPECT_EQ(o->GetCodecs(0, 0, name, description, &flags, nullptr), 0x3230676Du);
  EXPECT_STREQ(name, "MPEG 2 Transport 4:2:0");
  EXPECT_EQ(flags, 0x10000023u);
  EXPECT_EQ(o->GetCodecs(0, 1, name, description, &flags, nullptr), 0x61766331u);
  EXPECT_STREQ(name, "H-264 Transport");
  EXPECT_EQ(o->GetCodecs(0, 2, name, description, &flags, nullptr), 0x3130676Du);
  EXPECT_STREQ(name, "MPEG 2 Transport 4:2:2");
  EXPECT_EQ(o->GetCodecs(0xFFFFFFFFu, 0, name, description, &flags, nullptr), 80u);
  XJQVIDEO vid{};
  vid.bmi.width = 720;
  vid.bmi.height = 576;
  vid.bmi.compression = 0x3230676Du;
  vid.rate = 25;
  vid.scale = 1;
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr), 0u);
  EXPECT_EQ(o->SetCodecOption(0, 0xFFFFFFFFu, 2, 1100, nullptr), 1080u);
  EXPECT_EQ(o->SetCodecOption(0, 0xFFFFFFFFu, 3, 2047, nullptr), 2048u);
  EXPECT_EQ(o->SetCodecOption(0, 0xFFFFFFFFu, 2, 479, nullptr), 464u);
  EXPECT_EQ(o->SetCodecOption(0, 0xFFFFFFFFu, 7, 100, nullptr), 248u);
  EXPECT_EQ(o->GetItem(7), 248u);
  uint32_t type = 0, lo = 0, hi = 0, supported = 0;
  char unit[64];
  EXPECT_EQ(o->GetCodecOptions(0, 0, 7, &type, &lo, &hi, name, unit, &supported), 7u);
  EXPECT_STREQ(name, "Data Rate");
  EXPECT_EQ(type, 32u);
  EXPECT_EQ(hi, 124291708u);
  mfClose(&h);
}

}  // namespace

namespace {

// A program stream read while a writer appends to it (in eight parts, each
// after the reader has taken the pictures it could): the reads go on to
// the stream's end, and every picture is ffmpeg's decode of the whole file.
TEST(IStreamGrowing, AProgramStreamBeingWrittenIsFollowedToItsEnd)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const StreamCase& c = kCases[0];
  const std::string whole = bt::fixture(c.name, inputsOf(c));
  ASSERT_FALSE(whole.empty());
  const std::vector<uint8_t> bytes = pt::readFile(whole);
  const auto want = bt::framemd5(whole, "-pix_fmt uyvy422");
  ASSERT_EQ(want.size(), 100u);
  pt::TempDir dir;
  const std::string path = dir.file("growing.vob");
  const size_t parts = 8;
  size_t written = 0;
  auto append = [&](size_t part) {
    const size_t end = part + 1 == parts ? bytes.size() : bytes.size() * (part + 1) / parts;
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data() + written, 1, end - written, f), end - written);
    fclose(f);
    written = end;
  };
  append(0);
  bt::Source s(path, 154), other(path, 154);
  ASSERT_NE(s.h, nullptr);
  ASSERT_NE(other.h, nullptr);
  ASSERT_LT(s.vid.length, want.size());
  uint32_t next = 0;
  for (size_t part = 1; part < parts; ++part) {
    // The writer goes on in its own thread while the reader reads.
    std::thread writer([&] { append(part); });
    writer.join();
    XJQVIDEO vid{};
    mfGetFileInfo(&s.h, 1, nullptr, &vid, nullptr, nullptr);
    // What the reader knew, and one picture past it (which follows the
    // file to its new end).
    for (; next < want.size(); ++next) {
      const std::string got = s.picture(next);
      if (got.empty()) break;
      ASSERT_EQ(got, want[next]) << "picture " << next << " with " << written << " bytes written";
    }
  }
  // The writer has finished: the host says the source grows no more, and
  // the last pictures (held while it grew) are read too. A second reader
  // of the same file, not told, still holds them back.
  EXPECT_LT(next, want.size());
  const uint32_t held = next;
  EXPECT_EQ(other.picture(held - 1), want[held - 1]);
  MEDIACMD cmd;
  initMediaCmd(&cmd, 19);
  mfSetMode(&s.h, &cmd);
  for (; next < want.size(); ++next) ASSERT_EQ(s.picture(next), want[next]) << "picture " << next << " at the end";
  EXPECT_EQ(other.picture(held), "") << "the other reader was told nothing";
  XJQVIDEO vid{};
  mfGetFileInfo(&s.h, 1, nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.length, want.size());
}

}  // namespace

namespace {

// A program stream an outside program writes in real time, followed by a
// reader that nobody tells when the writing ends: once the file stands
// still, its last pictures are read too, and the count is ffprobe's.
TEST(IStreamGrowing, AStreamAnOutsideWriterEndsIsReadToItsLastPicture)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file("outside.vob");
  std::atomic<bool> done{false};
  int writerResult = -1;
  std::thread writer([&] {
    writerResult = pt::run("ffmpeg -v error -y -threads 1 -re -f lavfi -i testsrc2=s=720x576:r=25:d=5 "
                           "-re -f lavfi -i sine=f=440:r=48000:d=5 -map 0:v -map 1:a -c:v mpeg2video -g 12 -bf 2 "
                           "-b:v 6M -c:a mp2 -fflags +bitexact -f vob " + bt::q(path));
    done = true;
  });
  struct Joiner {
    std::thread& t;
    ~Joiner() { t.join(); }
  } joiner{writer};
  using Clock = std::chrono::steady_clock;
  // Opened as soon as the first pictures are there.
  std::unique_ptr<bt::Source> s;
  for (const auto until = Clock::now() + std::chrono::seconds(30); !done && Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    s = std::make_unique<bt::Source>(path, 154);
    if (s->h && s->vid.length > 0) break;
    s.reset();
  }
  ASSERT_TRUE(s) << "the stream could not be opened while it was written";
  uint32_t next = 0;
  std::vector<std::string> got;
  auto follow = [&] {
    for (std::string md5; !(md5 = s->picture(next)).empty(); ++next) got.push_back(md5);
  };
  for (const auto until = Clock::now() + std::chrono::seconds(60); !done && Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    follow();
  ASSERT_TRUE(done) << "the writer did not end";
  ASSERT_EQ(writerResult, 0);
  EXPECT_LT(next, 125u) << "the reader did not follow the file while it grew";
  const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
  const uint32_t probed = probedFrames(path);
  ASSERT_EQ(probed, want.size());
  // The file no longer grows; the host is told nothing.
  for (const auto until = Clock::now() + std::chrono::seconds(40); next < probed && Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(100)))
    follow();
  EXPECT_EQ(next, probed) << "pictures read to the end";
  XJQVIDEO vid{};
  mfGetFileInfo(&s->h, 1, nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.length, probed);
  for (uint32_t n = 0; n < std::min<size_t>(got.size(), want.size()); ++n)
    ASSERT_EQ(got[n], want[n]) << "picture " << n;
}

}  // namespace

namespace {

// A 352-wide PAL stream is shown on the 720-wide raster: its pictures are
// ffmpeg's decode scaled to 720 (bicubic, as ffmpeg scales by default).
TEST(IStreamSettings, HalfWidthPalIsReadFullWidth)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string path = bt::fixture("pal352.mpg", "-f lavfi -i testsrc2=s=352x576:r=25:d=2 "
                                                     "-c:v mpeg2video -g 12 -bf 2 -b:v 4M -f vob");
  ASSERT_FALSE(path.empty());
  const auto want = bt::framemd5(path, "-vf scale=720:576 -pix_fmt uyvy422");
  bt::Source s(path, 154);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.vid.bmi.width, 720);
  EXPECT_EQ(s.vid.bmi.height, 576);
  EXPECT_EQ(s.vid.bmi.sizeImage, 829440u);
  EXPECT_EQ(s.vid.bytesPerLine, 1440u);
  ASSERT_EQ(s.vid.length, want.size());
  for (uint32_t n = 0; n < s.vid.length; ++n) ASSERT_EQ(s.picture(n), want[n]) << "picture " << n << " in order";
  for (uint32_t n : {37u, 5u, 20u}) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " after a jump";
}

// A half-width NTSC ".vob" is read at 29.97, and at 23.98 with
// "NTSCVobForce2398" 1; its pictures stay ffmpeg's decode either way.
TEST(IStreamSettings, HalfWidthNtscVobIsReadAt2398WhenAsked)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string path = bt::fixture("ntsc352.vob", "-f lavfi -i testsrc2=s=352x480:r=30000/1001:d=2 "
                                                      "-c:v mpeg2video -g 15 -bf 2 -b:v 4M -f vob");
  ASSERT_FALSE(path.empty());
  const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
  {
    bt::Source s(path, 154);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(s.vid.rate, 30000u);
    EXPECT_EQ(s.vid.scale, 1001u);
    EXPECT_EQ(s.vid.bmi.width, 352);
  }
  lumrixtest::ConfigScratch scratch("istream-2398");
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_iStream", "NTSCVobForce2398", &on, 1);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  bt::Source s(path, 154);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.vid.rate, 24000u);
  EXPECT_EQ(s.vid.scale, 1001u);
  EXPECT_EQ(s.vid.bmi.width, 352);
  EXPECT_EQ(s.vid.bmi.height, 480);
  ASSERT_EQ(s.vid.length, want.size());
  for (uint32_t n = 0; n < s.vid.length; ++n) ASSERT_EQ(s.picture(n), want[n]) << "picture " << n;
}

// With "AC3DownMix" 0 a 5.1 AC-3 track is read as its six channels, three
// pairs, each equal to ffmpeg's decode of those channels.
TEST(IStreamSettings, Ac3WithoutDownMixIsReadAsThreePairs)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const StreamCase& c = kCases[1];  // AC-3 5.1
  const std::string path = bt::fixture(c.name, inputsOf(c));
  ASSERT_FALSE(path.empty());
  lumrixtest::ConfigScratch scratch("istream-ac3");
  uint32_t off = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_iStream", "AC3DownMix", &off, 1);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  bt::Source s(path, 154);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.audioMask, 0x3Fu);
  int channels = 0;
  const std::vector<int16_t> ref = bt::decodeSound(path, &channels);
  ASSERT_EQ(channels, 6);
  for (uint32_t pair = 0; pair < 3; ++pair) {
    std::vector<int16_t> got;
    ASSERT_TRUE(s.sound(48000, 1920, &got, 3u << (2 * pair)));
    ASSERT_EQ(got.size(), 3840u);
    int worst = 0;
    for (size_t i = 0; i < 1920; ++i)
      for (size_t k = 0; k < 2; ++k)
        worst = std::max(worst, abs(int(got[2 * i + k]) - int(ref[(48000 + i) * 6 + 2 * pair + k])));
    EXPECT_LE(worst, 1) << "pair " << pair;
  }
}

}  // namespace

namespace {

// A copy into a transport stream that runs into the file-size limit: the
// failure is reported, and what was written stays a stream ffmpeg reads.
TEST(IStreamWriteFailure, AFileSizeLimitIsReportedAndKeepsWhatWasWritten)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const StreamCase& c = kCases[0];
  const std::string src = bt::fixture(c.name, inputsOf(c));
  ASSERT_FALSE(src.empty());
  pt::TempDir dir;
  const std::string out = dir.file("cut.m2t");
  // 300 KiB (600 blocks of the shell's 512 bytes): a dozen pictures.
  const int rc = pt::run("ulimit -f 600; " + pt::toolPath("mfcopy") + " -k -v mg02 " + bt::q(src) + " " + bt::q(out) +
                         " 155");
  EXPECT_NE(rc, 0) << "the copy reported success";
  const size_t size = pt::readFile(out).size();
  EXPECT_GT(size, 0u);
  EXPECT_LE(size, 300u * 1024);
  EXPECT_EQ(probed(out, "v:0", "codec_name"), "mpeg2video");
  EXPECT_GE(probedFrames(out), 8u);
}

}  // namespace

namespace {

// A codec profile (".par") of the transport stream is listed after its
// built-in codecs and, chosen by its code, sets the picture size, rate and
// codec of what is written.
TEST(IStreamProfiles, AProfileIsListedAndSetsWhatIsWritten)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  ASSERT_EQ(pt::run("mkdir -p " + bt::q(dir.file("Profiles"))), 0);
  // As encoder parameter files lay them out: the value, then what it is.
  ASSERT_TRUE(pt::writeFile(dir.file("Profiles/hd.par"),
                            "  MPEG-2 Transport HD 720p50 \n1280 /* horizontal_size */\n720 /* vertical_size */\n"
                            "50 /* frame interval */\n1 /* frame scale */\n/* mpeg-2 */\n12000000 /* bit_rate */\n"
                            "/* progressive_frame */\n"));
  ASSERT_TRUE(pt::writeFile(dir.file("Profiles/ps.par"), "MPEG-2 Program SD\nmpeg-2\n"));
  setenv("LUMRIX_ISTREAM_PROFILES", dir.file("Profiles").c_str(), 1);
  const std::string out = dir.file("hd.m2t");
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 155);
  ASSERT_NE(h, nullptr);
  CAMediaFile* o = mfGetObject(&h);
  char name[256], description[256];
  uint32_t flags = 0;
  // The built-in three, then only the transport stream's profile.
  const uint32_t code = o->GetCodecs(0, 3, name, description, &flags, nullptr);
  EXPECT_EQ(code & 0xF0000000u, 0xF0000000u);
  EXPECT_STREQ(name, "mpeg-2 transport hd 720p50");
  EXPECT_EQ(o->GetCodecs(0, 4, name, description, &flags, nullptr), 0xFFFFFFFFu);
  XJQVIDEO vid{};
  vid.bmi.width = 720;
  vid.bmi.height = 576;
  vid.bmi.compression = code;
  vid.rate = 25;
  vid.scale = 1;
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr), 0u);
  std::vector<uint8_t> pictures;
  pt::run("ffmpeg -v error -f lavfi -i testsrc2=s=1280x720:r=50 -frames:v 10 -pix_fmt uyvy422 -f rawvideo -", &pictures);
  ASSERT_EQ(pictures.size(), size_t(10) * 1280 * 720 * 2);
  for (uint32_t f = 0; f < 10; ++f) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = pictures.data() + size_t(f) * 1280 * 720 * 2;
    rec.capacity = rec.length = 1280 * 720 * 2;
    ASSERT_EQ(mfWriteFrameUnc(&h, f, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0), 0u) << f;
  }
  ASSERT_EQ(mfClose(&h), 0u);
  unsetenv("LUMRIX_ISTREAM_PROFILES");
  EXPECT_EQ(probed(out, "v:0", "codec_name"), "mpeg2video");
  EXPECT_EQ(probed(out, "v:0", "width"), "1280");
  EXPECT_EQ(probed(out, "v:0", "height"), "720");
  EXPECT_EQ(probed(out, "v:0", "r_frame_rate"), "50/1");
  EXPECT_EQ(probedFrames(out), 10u);
}

}  // namespace

namespace {

// The sound of the frame a player jumped to, asked for twice (once for the
// picture's sound, again as the player starts): the same samples, equal to
// ffmpeg's decode, both times.
TEST(IStreamSound, TheSameSamplesAskedAgainAfterAPictureJumpAreTheSame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const StreamCase& c = kCases[0];
  const std::string path = bt::fixture(c.name, inputsOf(c));
  ASSERT_FALSE(path.empty());
  int channels = 0;
  const std::vector<int16_t> ref = bt::decodeSound(path, &channels);
  ASSERT_EQ(channels, 2);
  bt::Source s(path, c.type);
  ASSERT_NE(s.h, nullptr);
  for (uint32_t frame : {60u, 7u, 90u}) {
    SCOPED_TRACE(frame);
    const uint32_t pos = frame * 1920;
    ASSERT_FALSE(s.picture(frame).empty());
    std::vector<int16_t> first, again;
    ASSERT_TRUE(s.sound(pos, 1920, &first));
    ASSERT_FALSE(s.picture(frame > 30 ? frame - 30 : frame + 30).empty());  // a jump
    ASSERT_TRUE(s.sound(pos, 1920, &again));
    EXPECT_EQ(again, first);
    EXPECT_LE(bt::soundError(s, ref, channels, pos, 1920), 1);
  }
}

// Sound copied as packets: a program stream's MP2 packets read through the
// packet path (in order, and the packet holding a sample after a jump) and
// written through the packet path into a new program stream decode exactly
// as the source's sound.
TEST(IStreamSound, PacketsReadAndWrittenAsTheyAreKeepTheSoundBitExact)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const StreamCase& c = kCases[0];
  const std::string path = bt::fixture(c.name, inputsOf(c));
  ASSERT_FALSE(path.empty());
  bt::Source s(path, c.type);
  ASSERT_NE(s.h, nullptr);
  pt::TempDir dir;
  const std::string out = dir.file("copy.mpg");
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 154);
  ASSERT_NE(h, nullptr);
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = 720;
  vid.bmi.height = 576;
  vid.bmi.bitCount = 16;
  vid.bmi.compression = 0x3230676Du;
  vid.bmi.sizeImage = 720 * 576 * 2;
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  ASSERT_EQ(mfSetFileInfo(&h, 3, nullptr, &vid, &aud, nullptr), 0u);
  std::vector<uint8_t> picture(720 * 576 * 2), packet(65536);
  for (size_t i = 0; i < picture.size(); i += 4) picture[i] = picture[i + 2] = 0x80, picture[i + 1] = picture[i + 3] = 0x10;
  auto packetAt = [&](uint32_t sample, DFRAME* rec) {
    memset(rec, 0, sizeof *rec);
    rec->version = DFRAME_VERSION;
    rec->data = packet.data();
    rec->capacity = uint32_t(packet.size());
    return mfReadFrame(&s.h, sample, 1152, 3, MF_READ_AUDIO | 0x01000000u, rec, nullptr);
  };
  // A jump: the packet that holds the sample.
  DFRAME a;
  ASSERT_EQ(packetAt(100000, &a), 0u);
  EXPECT_LE(uint32_t(a.frameNumber), 100000u);
  EXPECT_GT(uint32_t(a.frameNumber + a.framesLeft), 100000u);
  EXPECT_EQ(a.framesLeft, 1152);
  uint32_t next = 0, packets = 0;
  for (uint32_t f = 0; f < 100; ++f) {
    DFRAME v;
    memset(&v, 0, sizeof v);
    v.version = DFRAME_VERSION;
    v.data = picture.data();
    v.capacity = v.length = uint32_t(picture.size());
    ASSERT_EQ(mfWriteFrameUnc(&h, f, 1, 1, MF_READ_VIDEO, &v, nullptr, 0), 0u) << f;
    // The packets up to this picture's end, read on one after the other.
    while (next < (f + 1) * 1920 && packetAt(next, &a) == 0) {
      ASSERT_EQ(uint32_t(a.frameNumber), next);
      ASSERT_GT(a.framesLeft, 0);
      ASSERT_EQ(mfWriteFrame(&h, next, uint32_t(a.framesLeft), 3, MF_READ_AUDIO | 0x01000000u, &a, nullptr), 0u);
      next += uint32_t(a.framesLeft);
      ++packets;
    }
  }
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_GE(next, s.aud.length);
  EXPECT_EQ(probed(out, "a:0", "codec_name"), "mp2");
  std::vector<uint8_t> want, got;
  pt::run("ffmpeg -v error -i " + bt::q(path) + " -map 0:a:0 -f s16le -acodec pcm_s16le -", &want);
  pt::run("ffmpeg -v error -i " + bt::q(out) + " -map 0:a:0 -f s16le -acodec pcm_s16le -", &got);
  ASSERT_GT(want.size(), 0u);
  EXPECT_EQ(got.size(), want.size()) << packets << " packets";
  EXPECT_TRUE(got == want) << "the copied sound decodes differently";
}

// The md5 of each picture packet of a stream as ffmpeg's demuxer gives
// them (the hash column of framemd5, before any side data's).
std::vector<std::string> packetHashes(const std::string& path)
{
  const std::string text =
      pt::runText("ffmpeg -v error -i " + bt::q(path) + " -map 0:v:0 -c:v copy -f framemd5 -");
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string f;
    for (int k = 0; k < 6 && std::getline(fields, f, ','); ++k) {}
    out.push_back(f.substr(f.find_first_not_of(' ')));
  }
  return out;
}

// Pictures copied as packets: a program stream's MPEG-2 pictures read
// through the packet path in decoding order (and the packet due at a
// picture after a jump) and written through the packet path beside its
// sound packets make a program stream whose pictures are the source's,
// byte for byte and in the same order.
TEST(IStreamPictures, PacketsReadAndWrittenAsTheyAreKeepThePicturesBitExact)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const StreamCase& c = kCases[0];
  const std::string path = bt::fixture(c.name, inputsOf(c));
  ASSERT_FALSE(path.empty());
  const auto want = packetHashes(path);
  bt::Source s(path, c.type);
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(want.size(), size_t(s.vid.length));
  pt::TempDir dir;
  const std::string out = dir.file("copy.mpg");
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 154);
  ASSERT_NE(h, nullptr);
  XJQVIDEO vid = s.vid;
  vid.bmi.compression = 0x3230676Du;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  ASSERT_EQ(mfSetFileInfo(&h, 3, nullptr, &vid, &aud, nullptr), 0u);
  std::vector<uint8_t> packet(1 << 20);
  auto read = [&](uint32_t n, uint32_t what, uint32_t count, uint32_t mask, DFRAME* rec) {
    memset(rec, 0, sizeof *rec);
    rec->version = DFRAME_VERSION;
    rec->data = packet.data();
    rec->capacity = uint32_t(packet.size());
    return mfReadFrame(&s.h, n, count, mask, what | 0x01000000u, rec, nullptr);
  };
  // A jump: a packet of the source, due at or after the picture.
  DFRAME v;
  ASSERT_EQ(read(0, MF_READ_VIDEO, 1, 1, &v), 0u);
  const uint32_t ms0 = v.ms;
  ASSERT_EQ(read(60, MF_READ_VIDEO, 1, 1, &v), 0u);
  EXPECT_NE(std::find(want.begin(), want.end(), bt::md5(packet.data(), v.length)), want.end());
  EXPECT_GE(v.ms + 80, ms0 + 60 * 40);
  uint32_t next = 0;
  std::vector<std::string> read0;
  for (uint32_t f = 0; f < s.vid.length; ++f) {
    ASSERT_EQ(read(f, MF_READ_VIDEO, 1, 1, &v), 0u) << f;
    read0.push_back(bt::md5(packet.data(), v.length));
    ASSERT_EQ(mfWriteFrame(&h, f, 1, 1, MF_READ_VIDEO, &v, nullptr), 0u) << f;
    DFRAME a;
    while (next < (f + 1) * 1920 && read(next, MF_READ_AUDIO, 1152, 3, &a) == 0) {
      ASSERT_EQ(mfWriteFrame(&h, next, uint32_t(a.framesLeft), 3, MF_READ_AUDIO | 0x01000000u, &a, nullptr), 0u);
      next += uint32_t(a.framesLeft);
    }
  }
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(read0, want) << "the packets read are not the source's";
  EXPECT_EQ(probed(out, "v:0", "codec_name"), "mpeg2video");
  EXPECT_EQ(packetHashes(out), want) << "the copied pictures differ";
  // And they decode as the source's pictures.
  EXPECT_EQ(bt::framemd5(out, "-pix_fmt uyvy422"), bt::framemd5(path, "-pix_fmt uyvy422"));
}

}  // namespace

namespace {

// Program and transport streams with three pictures missing (their times
// left empty, as a capture that dropped them): the frames of the gap show
// the picture before it, as ffmpeg's constant-rate decode (fps filter)
// does, so the stream keeps its length and its pictures stay with the sound.
TEST(IStreamHeld, TheFramesOfAGapShowThePictureBeforeIt)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    uint32_t type;
    const char* form;
  } cases[] = {{"gap.m2t", 155, "mpegts"}, {"gap.vob", 154, "vob"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = bt::fixture(c.name, std::string(kPicture) + kTone +
                                                     "-map 0:v -map 1:a -vf \"select='not(between(n,40,42))'\" "
                                                     "-fps_mode passthrough -c:v mpeg2video -g 12 -bf 2 -b:v 6M "
                                                     "-c:a mp2 -f " + c.form);
    ASSERT_FALSE(path.empty());
    const auto want = bt::framemd5(path, "-vf fps=25 -pix_fmt uyvy422");
    ASSERT_EQ(want.size(), 100u);
    ASSERT_EQ(probedFrames(path), 97u);
    ASSERT_EQ(want[40], want[39]);
    bt::Source s(path, c.type);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(s.vid.length, 100u);
    for (uint32_t n = 0; n < s.vid.length; ++n) ASSERT_EQ(s.picture(n), want[n]) << "picture " << n << " in order";
    // Into the gap and across it from elsewhere.
    for (uint32_t n : {41u, 80u, 40u, 42u, 43u, 10u, 39u, 42u})
      EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " after a jump";
    // The sound is ffmpeg's whole decode, as long as the pictures (and the
    // last MPEG audio frame's padding).
    int channels = 0;
    EXPECT_EQ(s.aud.length, bt::decodeSound(path, &channels).size() / 2);
    EXPECT_GE(s.aud.length, 100u * 1920);
  }
}

}  // namespace

namespace {

// An H.264 transport stream that reports more than 100 pictures a second
// (field rates taken for frame rates) is read at 25 frames a second at
// 720x576 and at 29.97 at other sizes; without a GOP timecode its first
// timecode is its first picture's time (in seconds, as ffprobe gives it)
// at that rate.
TEST(IStreamSettings, H264AboveAHundredFramesASecondIsReadAtTheRasterRate)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* size;
    uint32_t rate, scale;
  } cases[] = {{"fast576.ts", "720x576", 25, 1}, {"fast480.ts", "720x480", 30000, 1001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = bt::fixture(c.name, std::string("-f lavfi -i testsrc2=s=") + c.size +
                                                     ":r=120:d=1 -c:v libx264 -g 60 -pix_fmt yuv420p -f mpegts");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(probed(path, "v:0", "r_frame_rate"), "120/1");
    bt::Source s(path, 155);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(s.vid.rate, c.rate);
    EXPECT_EQ(s.vid.scale, c.scale);
    EXPECT_EQ(s.vid.length, 120u);
    const double start = atof(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=start_time "
                                          "-of default=nw=1:nk=1 " + bt::q(path)).c_str());
    ASSERT_GT(start, 1.0);
    std::vector<uint8_t> buf(s.vid.bmi.sizeImage + 4096);
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    ASSERT_EQ(mfReadFrame(&s.h, 0, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u);
    EXPECT_EQ(rec.tc1, uint32_t(start * double(c.rate) / c.scale)) << start;
  }
}

}  // namespace

namespace {

// The colour description of elementary and transport streams: the record's
// words are the codes ffprobe reads (0 for its "unknown", unspecified), and
// the pictures are still ffmpeg's decode.
TEST(IStreamColour, RecordWordsAreFfprobesCodes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string pic = "-f lavfi -i testsrc2=s=720x576:r=25:d=1 ";
  const std::string h264 = "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p ";
  const struct {
    const char* name;
    uint32_t type;
    std::string args;
    XJQCOLOUR want;  // ffprobe must read these too: the fixture is what it claims
  } kCases[] = {
      {"pq2020.h264", 123, h264 + "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -f h264",
       {0, 9, 16, 9}},
      {"untagged.h264", 123, h264 + "-f h264", {0, 0, 0, 0}},
      {"bt470bg.m2v", 152,
       "-c:v mpeg2video -g 12 -b:v 6M -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg -f mpeg2video",
       {0, 5, 5, 5}},
      {"hlg2020.m2t", 155, h264 + "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -f mpegts",
       {0, 9, 18, 9}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = bt::fixture(std::string("colour_") + c.name, pic + c.args);
    ASSERT_FALSE(path.empty());
    colourprobe::expectWords(colourprobe::probed(path), c.want);

    bt::Source s(path, c.type);
    ASSERT_NE(s.h, nullptr);
    colourprobe::expectWords(xjqVideoColour(&s.vid), c.want);
    const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
    ASSERT_EQ(s.vid.length, want.size());
    for (uint32_t n = 0; n < s.vid.length; n += 6) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n;
  }
}

}  // namespace

namespace {

// A stream opened by a record of the plug-in is named by the kind of
// stream it is, as ffprobe's format name tells: an elementary video stream
// is no transport stream.
TEST(IStreamTypes, TheTypeNameIsTheKindOfStreamFfprobeFinds)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const char* const picture = "-f lavfi -i testsrc2=s=176x144:r=25:d=1 -threads 1 -fflags +bitexact ";
  const struct {
    const char* name;
    uint32_t type;         // the record that opens it
    const char* args;
    const char* format;    // ffprobe's format_name
    const char* typeName;  // the system record's
  } cases[] = {
      {"es.m2v", 152, "-c:v mpeg2video -g 12 -f mpeg2video", "mpegvideo", "MPEG 2 Video"},
      {"es1.mpv", 152, "-c:v mpeg1video -g 12 -f mpeg1video", "mpegvideo", "MPEG 1 Video"},
      {"es.264", 160, "-c:v libx264 -g 25 -pix_fmt yuv420p -f h264", "h264", "H-264"},
      {"es.h264", 123, "-c:v libx264 -g 25 -pix_fmt yuv420p -f h264", "h264", "H-264"},
      {"es.m4v", 157, "-c:v mpeg4 -g 12 -f m4v", "m4v", "MPEG 4 Vidoe"},
      {"ts.m2t", 155, "-c:v mpeg2video -g 12 -f mpegts", "mpegts", "MPEG 2 Transport"},
      {"ps.vob", 154, "-c:v mpeg2video -g 12 -f vob", "mpeg", "MPEG 2 Program"},
  };
  pt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    const std::string make = std::string("ffmpeg -nostdin -v error ") + picture + c.args + " -y ";
    ASSERT_TRUE(lumrixtest::madeOnceAt(make, path, [&](const std::string& p) { return pt::run(make + bt::q(p)) == 0; }));
    std::string format = pt::runText("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + bt::q(path));
    while (!format.empty() && format.back() == '\n') format.pop_back();
    ASSERT_EQ(format, c.format);
    bt::Source s(path, c.type);
    ASSERT_NE(s.h, nullptr);
    EXPECT_STREQ(s.sys.typeName, c.typeName);
  }
}

}  // namespace
