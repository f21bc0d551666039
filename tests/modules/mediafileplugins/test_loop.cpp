// Loop files through the host: ffmpeg's uyvy422 ('2vuy') and v210 pictures
// with sox's 16-bit pairs recorded round a short loop read back equal, the
// newest frame included; a second program follows a live loop; damaged
// loops and frames a record cannot hold are refused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvconfigkeys.h"
#include "raw_fixtures.h"

extern char** environ;

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;
constexpr uint32_t kAudio = MF_READ_AUDIO;
constexpr uint32_t kLoopType = 221;
constexpr uint32_t kFcc2vuy = 0x32767579u;
constexpr uint32_t kFccV210 = 0x76323130u;

bool haveSox() { return pt::run("sox --version >/dev/null") == 0; }

// Sets the loop length in the shared settings, where it outlasts the recorder and the test. Tests
// that shorten it therefore put 86400 back, the day that the settings test counts on.
void setLoopSeconds(uint32_t seconds)
{
  kvCFGValueDword(KV_CFG_SHARED, kvcfgPluginKey("KVLoop").c_str(), "LoopLengthSec", &seconds, 1);
}

// The picture starts 66048 bytes into its record, and the whole is rounded up to 4096: a picture
// of 1024 bytes makes 67072, which becomes 69632.
uint32_t recordSize(uint32_t videoBytes) { return (videoBytes + 66048 + 4095) / 4096 * 4096; }

// First sample of frame f at 48 kHz and 30000/1001: the 1601/1602 cadence.
uint64_t firstSample(uint64_t f) { return f * 8008 / 5; }

// Returns `samples` stereo samples of 4 bytes each, or nothing when sox fails, which a caller sees
// by checking the size. Dither is off, so the output repeats exactly, and the two channels have
// different tones, so swapped channels would show.
std::vector<uint8_t> soxStereo(uint32_t samples)
{
  std::vector<uint8_t> pcm;
  char cmd[256];
  snprintf(cmd, sizeof cmd, "sox -D -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth %us sine 440 sine 660",
           samples);
  if (pt::run(cmd, &pcm) != 0) return {};
  return pcm;
}

// In ffmpeg v210 is an encoder and not a pixel format, so these frames need a command of their
// own. The result is empty when it fails.
std::vector<uint8_t> v210Frames(uint32_t w, uint32_t h, uint32_t frames)
{
  std::vector<uint8_t> out;
  char cmd[512];
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %u -c:v v210 -f rawvideo -", w, h,
           frames);
  if (pt::run(cmd, &out) != 0) return {};
  return out;
}

// A loop recorder through the host: the picture record, and the pair when
// `pcm` is given, then frames `from` to `to` - 1 with their sound.
struct Recorder {
  MFHANDLE h = nullptr;
  // Pictures and sound are borrowed, not copied, so both must outlive the recorder.
  const std::vector<uint8_t>& pics;
  const std::vector<uint8_t>* pcm;
  size_t image;
  Recorder(const std::string& path, uint32_t w, uint32_t hgt, uint32_t code, const std::vector<uint8_t>& p,
           size_t img, const std::vector<uint8_t>* sound)
    : pics(p), pcm(sound), image(img)
  {
    h = rt::createThroughHost(path, kLoopType);
    if (!h) return;
    XJQVIDEO v = rt::callerPicture(w, hgt, 16, code, 30000, 1001);
    // The picture is set before the sound. A refused setup closes the handle, and the code counts
    // on mfClose clearing it: the next test skips the sound, and callers see a null h.
    if (mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr) != 0) mfClose(&h);
    if (h && pcm) {
      XJQAUDIO a{};
      xjqAudioInitPcm(&a, 48000, 2, 16);
      if (mfSetFileInfo(&h, 3, nullptr, nullptr, &a, nullptr) != 0) mfClose(&h);
    }
  }
  // Closing happens here, so tests put the recorder in a block of its own and look at the file
  // only after that block ends.
  ~Recorder()
  {
    if (h) mfClose(&h);
  }
  // Frame f's picture (frame f of the source, modulo its count) and sound.
  // soundFirst: each frame's sound is handed over before its picture.
  void write(uint32_t from, uint32_t to, bool soundFirst = false)
  {
    const size_t count = pics.size() / image;
    // One buffer serves both kinds of data; 16384 bytes hold the longest step of sound, 1602
    // samples or 6408 bytes.
    pt::Frame f{uint32_t(std::max<size_t>(image, 16384))};
    for (uint32_t i = from; i < to; ++i) {
      for (int step = 0; step < 2; ++step) {
        // Without soundFirst the picture goes out in step 0 and the sound in step 1; with it the
        // two swap. Either way each is written once per frame.
        if ((step == 0) != soundFirst) {
          memcpy(f->data, &pics[image * (i % count)], image);
          f->length = uint32_t(image);
          // The two timecodes start 1000 apart, so with the frame counts used here a mixed-up
          // field cannot pass for the right one.
          f->tc1 = 1000 + i;
          f->tc2 = 2000 + i;
          f->frameNumber = int32_t(i);
          ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
        } else if (pcm) {
          // Sound is addressed by sample, not by frame. Frames start at samples 0, 1601, 3203,
          // 4804, 6406 and 8008, so five frames take exactly 8008 samples, in steps of 1601 or
          // 1602.
          const uint64_t s = firstSample(i), n = firstSample(i + 1) - s;
          memcpy(f->data, &(*pcm)[s * 4], n * 4);
          f->length = uint32_t(n * 4);
          ASSERT_EQ(mfWriteFrame(&h, uint32_t(s), uint32_t(n), 3, kAudio, f.get(), nullptr), 0u) << "sound " << i;
        }
      }
    }
  }
};

} // namespace

TEST(Loop, RecordedRoundTheLoopReadsBackEveryFrameAndItsSound)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  // Two seconds are 59.94 frames, rounded to 60, plus one record.
  setLoopSeconds(2);  // 2 s at 29.97: 61 records
  // A hundred frames go once round and on: records 0 to 38 end up with frames 61 to 99, and
  // records 39 to 60 keep frames 39 to 60.
  const uint32_t L = 61, fed = 100;
  struct Case {
    const char* name;
    uint32_t w, h, code;
    bool sound, soundFirst;
  } cases[] = {
    {"uyvy_sound", 64, 48, kFcc2vuy, true, false},
    {"uyvy_sound_before_picture", 64, 48, kFcc2vuy, true, true},
    {"v210", 96, 36, kFccV210, false, false},
  };
  pt::TempDir dir;
  std::vector<uint8_t> pcm = soxStereo(uint32_t(firstSample(fed)));
  ASSERT_EQ(pcm.size(), firstSample(fed) * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pics = c.code == kFccV210 ? v210Frames(c.w, c.h, fed) : rt::ffmpegFrames(dir, "uyvy422", c.w, c.h, fed);
    ASSERT_EQ(pics.size() % fed, 0u);
    const size_t image = pics.size() / fed;
    // A v210 row is made of groups of 48 pixels in 128 bytes, so 96 pixels take 256 bytes and 36
    // rows 9216. The comparison below also catches a tool that returned no pictures.
    const uint32_t V = c.code == kFccV210 ? (c.w + 47) / 48 * 48 * 8 / 3 * c.h : c.w * c.h * 2;
    ASSERT_EQ(image, V);
    const uint32_t S = recordSize(V);
    std::string path = dir.file(std::string(c.name) + ".loop");
    {
      Recorder r(path, c.w, c.h, c.code, pics, image, c.sound ? &pcm : nullptr);
      ASSERT_NE(r.h, nullptr);
      ASSERT_NO_FATAL_FAILURE(r.write(0, fed, c.soundFirst));
    }
    // The header's fields where readers look for them (the data offset
    // word at 5 is unaligned), and the last frame on disk after Close.
    std::vector<uint8_t> file = pt::readFile(path);
    // Going round the loop overwrites records and does not lengthen the file: it stays at the
    // 6144-byte header and 61 records.
    ASSERT_EQ(file.size(), 6144 + size_t(S) * L);
    // Five bytes are compared so that the NUL after "Loop" counts too.
    EXPECT_EQ(memcmp(file.data(), "Loop", 5), 0);
    EXPECT_EQ(rt::rdle32(file, 5), 6144u);
    EXPECT_EQ(rt::rdle32(file, 28), 0x00010000u);
    EXPECT_EQ(rt::rdle32(file, 3212), 0u);  // no longer recording
    EXPECT_EQ(rt::rdle32(file, 3216), L);
    // The newest record's index is 99 % 61 = 38.
    EXPECT_EQ(rt::rdle32(file, 3224), (fed - 1) % L);
    EXPECT_EQ(rt::rdle32(file, 3228), 65536u);
    EXPECT_EQ(rt::rdle32(file, 3232), V);
    EXPECT_EQ(rt::rdle32(file, 3236), S);
    EXPECT_EQ(rt::rdle32(file, 36 + 16), L);  // total frames
    EXPECT_EQ(rt::rdle32(file, 384), kLoopType);
    // These 61 frames touch every record once. Within a record the index is at 0, the timecodes at
    // 4 and 12, and the picture at 66048.
    for (uint32_t f = fed - L; f < fed; ++f) {
      const size_t at = 6144 + size_t(S) * (f % L);
      EXPECT_EQ(rt::rdle32(file, at), f % L) << "frame index field of frame " << f;
      EXPECT_EQ(rt::rdle32(file, at + 4), 1000 + f);
      EXPECT_EQ(rt::rdle32(file, at + 12), 2000 + f);
      EXPECT_EQ(memcmp(&file[at + 66048], &pics[image * f], image), 0) << "picture of frame " << f;
    }

    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, nullptr);
    XJQVIDEO v{};
    XJQAUDIO a{};
    mfGetFileInfo(&h, 3, nullptr, &v, &a, nullptr);
    EXPECT_EQ(v.bmi.width, int32_t(c.w));
    EXPECT_EQ(v.bmi.height, int32_t(c.h));
    EXPECT_EQ(v.bmi.compression, c.code);
    // The length is what the loop holds, not the hundred frames that were written.
    EXPECT_EQ(v.length, L);
    EXPECT_EQ(v.rate, 30000u);
    EXPECT_EQ(v.scale, 1001u);
    pt::Frame g{uint32_t(image + 16384)};
    // Frames fed - L .. fed - 1 are what the loop keeps, the last included;
    // frame L + 5 is record 5.
    for (uint32_t f = fed - L; f < fed; ++f) {
      // Frames are asked for by their number since recording began, while the number returned is
      // that of the record: frame 61 comes back as 0.
      ASSERT_EQ(mfReadFrame(&h, f, 1, 1, kVideo, g.get(), nullptr), 0u) << "frame " << f;
      EXPECT_EQ(g->frameNumber, int32_t(f % L));
      EXPECT_EQ(g->tc1, 1000 + f);
      EXPECT_TRUE(g->length == image && memcmp(g->data, &pics[image * f], image) == 0) << "frame " << f;
      // First and last follow the age of the frames, not the order in the file: the oldest is 39
      // and the newest 99, in records 39 and 38.
      const uint32_t flags = g->positionFlags & (DFRAME_POS_FIRST | DFRAME_POS_LAST);
      EXPECT_EQ(flags, f == fed - 1 ? DFRAME_POS_LAST : f == fed - L ? DFRAME_POS_FIRST : 0u) << "frame " << f;
      if (c.sound) {
        const uint64_t s = firstSample(f), n = firstSample(f + 1) - s;
        // Sample positions too go on counting past the loop's length, as they did when written.
        ASSERT_EQ(mfReadFrame(&h, uint32_t(s), uint32_t(n), 3, kAudio, g.get(), nullptr), 0u) << "sound " << f;
        EXPECT_TRUE(g->length == n * 4 && memcmp(g->data, &pcm[s * 4], n * 4) == 0) << "sound of frame " << f;
      }
    }
    mfClose(&h);
  }
  setLoopSeconds(86400);
}

TEST(Loop, CreatingOverALoopGoesOnRecordingIntoIt)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  setLoopSeconds(2);
  pt::TempDir dir;
  // All fifteen frames come from one run, so the two recorders below write consecutive parts of
  // the same sequence.
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "uyvy422", 32, 16, 15);
  ASSERT_FALSE(pics.empty());
  const size_t image = pics.size() / 15;
  std::string path = dir.file("again.loop");
  {
    Recorder r(path, 32, 16, kFcc2vuy, pics, image, nullptr);
    ASSERT_NE(r.h, nullptr);
    ASSERT_NO_FATAL_FAILURE(r.write(0, 10));
  }
  {
    // Same path and same picture format: the ten frames already there must survive this create.
    Recorder r(path, 32, 16, kFcc2vuy, pics, image, nullptr);
    ASSERT_NE(r.h, nullptr);
    ASSERT_NO_FATAL_FAILURE(r.write(10, 15));
  }
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  // Fifteen frames do not fill the 61 records, so nothing is overwritten and the length is their
  // count.
  EXPECT_EQ(f.vid.length, 15u);
  ASSERT_NO_FATAL_FAILURE(rt::expectFramesRead(f, pics, image, 15));
  std::vector<uint8_t> got;
  EXPECT_EQ(f.read(15, &got), 0xFFFFFFFFu);  // beyond a closed loop's frames
  setLoopSeconds(86400);
}

TEST(Loop, PicturesAndSoundARecordCannotKeepAreRefused)
{
  pt::TempDir dir;
  struct Pic {
    const char* name;
    uint32_t w, h, bits, code;
  } refused[] = {
    {"rgb", 64, 48, 32, 0},
    {"avc4", 1920, 1080, 16, 0x61766334u},        // no fixed frame size
    {"dnxhd_576", 720, 576, 16, 0x41566435u},     // 'AVd5' only at 1080 and 720
    {"zero_width", 0, 48, 16, kFcc2vuy},
  };
  for (const Pic& p : refused) {
    SCOPED_TRACE(p.name);
    MFHANDLE h = rt::createThroughHost(dir.file(std::string(p.name) + ".loop"), kLoopType);
    // Creating the loop works in every case; the refusal comes when the picture format is set.
    ASSERT_NE(h, nullptr);
    XJQVIDEO v = rt::callerPicture(p.w, p.h, p.bits, p.code, 30000, 1001);
    EXPECT_NE(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
    mfClose(&h);
  }
  MFHANDLE h = rt::createThroughHost(dir.file("sizes.loop"), kLoopType);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = rt::callerPicture(32, 16, 16, kFcc2vuy, 30000, 1001);
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  XJQAUDIO a{};
  // At 30000/1001 a frame would need up to 6407 x 8 = 51256 bytes, more than the pair's 15868
  // bytes of sample room in a record.
  xjqAudioInitPcm(&a, 192000, 2, 32);  // 6407 samples of 8 bytes a frame
  EXPECT_NE(mfSetFileInfo(&h, 3, nullptr, nullptr, &a, nullptr), 0u);
  xjqAudioInitPcm(&a, 48000, 2, 16);
  // A refused pair leaves the handle usable, and a fitting one is accepted after it.
  ASSERT_EQ(mfSetFileInfo(&h, 3, nullptr, nullptr, &a, nullptr), 0u);
  pt::Frame f{65536};
  // The filling must not be zero, because a picture's surplus is accepted when it is zero filler,
  // as the AVC-Intra test shows.
  memset(f->data, 0x55, 32 * 16 * 2 + 2);
  f->length = 32 * 16 * 2 + 2;  // larger than a record's picture, and not by zero filler
  EXPECT_NE(mfWriteFrame(&h, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
  f->length = 32 * 16 * 2;
  EXPECT_EQ(mfWriteFrame(&h, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
  // 3968 samples of 4 bytes. The pair's byte count sits 15868 bytes into its room, so this sound
  // would run over it.
  f->length = 15872;  // beyond the pair's room
  EXPECT_NE(mfWriteFrame(&h, 0, 3968, 3, kAudio, f.get(), nullptr), 0u);
  EXPECT_EQ(mfClose(&h), 0u);
}

TEST(Loop, DamagedLoopsAreRefused)
{
  pt::TempDir dir;
  const uint32_t V = 32 * 16 * 2, S = recordSize(V);
  std::string path = dir.file("good.loop");
  {
    // One second at 25 frames makes 26 records, of which four are written.
    setLoopSeconds(1);
    MFHANDLE h = rt::createThroughHost(path, kLoopType);
    ASSERT_NE(h, nullptr);
    XJQVIDEO v = rt::callerPicture(32, 16, 16, kFcc2vuy, 25, 1);
    ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
    XJQAUDIO a{};
    xjqAudioInitPcm(&a, 48000, 2, 16);
    // With a pair set the header describes sound, so the channel and bit depth entries below
    // damage real fields. No sound is written.
    ASSERT_EQ(mfSetFileInfo(&h, 3, nullptr, nullptr, &a, nullptr), 0u);
    pt::Frame f{V};
    for (uint32_t i = 0; i < 4; ++i) {
      // Each picture is filled with its own index, which is how the cut loop's frame 1 is
      // recognised later.
      memset(f->data, int(i), V);
      f->length = V;
      ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, kVideo, f.get(), nullptr), 0u);
    }
    ASSERT_EQ(mfClose(&h), 0u);
    setLoopSeconds(86400);
  }
  std::vector<uint8_t> good = pt::readFile(path);
  // The file grows with the records written: it holds four, not the 26 the header allows.
  ASSERT_EQ(good.size(), 6144 + size_t(S) * 4);
  {
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.length, 4u);
  }
  // Offsets from 392 lie in the picture description, those from 1820 in the sound description.
  // Writing 0x00090001 at 1820 keeps the low half at 1 and puts 9 into the channel count at 1822.
  const rt::Damage table[] = {
    {"magic", 1, 0x31706F6Fu, false},   // "Loop1": no NUL after "Loop"
    {"header_cut", 6000, 0, true},
    {"no_record", 6144 + 100, 0, true},
    {"data_offset", 5, 512, false},
    {"length_0", 3216, 0, false},
    {"length_huge", 3216, 0xFFFFFFF0u, false},
    {"newest_outside", 3224, 1000, false},
    {"recorded_outside", 3220, 1000, false},
    {"audio_area", 3228, 4096, false},
    {"video_bytes", 3232, V + 2, false},
    {"record_size", 3236, S - 4096, false},
    {"width_0", 392 + 4, 0, false},
    {"height_huge", 392 + 8, 0x7FFFFFFF, false},
    {"code_avc4", 392 + 16, 0x61766334u, false},
    {"rate_0", 392 + 1088, 0, false},
    {"channels_9", 1820, 0x00090001u, false},
    {"bits_20", 1820 + 14, 20, false},
  };
  ASSERT_NO_FATAL_FAILURE(rt::expectDamagedRefused(dir, good, table, rt::le32, ".loop"));
  // A loop cut after its second record opens to the records it holds.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 6144 + 2 * S + 100);
  // The 100 bytes left of the third record do not make a frame, so two are expected although the
  // header is unchanged.
  std::string cutPath = dir.file("cut.loop");
  ASSERT_TRUE(pt::writeFile(cutPath, cut.data(), cut.size()));
  pt::OpenedFile f(cutPath);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 2u);
  std::vector<uint8_t> got;
  ASSERT_EQ(f.read(1, &got), 0u);
  EXPECT_EQ(got, std::vector<uint8_t>(V, 1));
  EXPECT_NE(f.read(2, &got), 0u);
  // An empty path and a create pass the probe; a missing file does not.
  pt::Plugin plugin("kvx_Loop.k3q");
  ASSERT_TRUE(plugin.ok());
  EXPECT_EQ(plugin.check("", 0, nullptr), 0u);
  EXPECT_EQ(plugin.check(dir.file("none.loop").c_str(), 0x40000000u, nullptr), 0u);
  EXPECT_NE(plugin.check(dir.file("none.loop").c_str(), 0, nullptr), 0u);
}

TEST(Loop, CodecListAndItems)
{
  pt::Plugin plugin("kvx_Loop.k3q");
  ASSERT_TRUE(plugin.ok());
  // This object comes straight from the plug-in and has to be given back with destroy. After the
  // null check the test uses only EXPECT, so a mismatch still reaches that call.
  CAMediaFile* o = plugin.create(kLoopType);
  ASSERT_NE(o, nullptr);
  char name[128], desc[128];
  // `extra` starts at 9 so that the 0 checked below proves it was written.
  uint32_t flags = 0, extra = 9;
  EXPECT_EQ(o->GetCodecs(0, 0, name, desc, &flags, &extra), kFcc2vuy);
  EXPECT_STREQ(name, "8-Bit 4:2:2 Component Y'CbCr");
  EXPECT_EQ(flags, 0x10000023u);
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(o->GetCodecs(19, 0, name, desc, &flags, nullptr), 0x41563130u);  // 'AV10'
  EXPECT_STREQ(name, "DNxHD  1080p HQX");
  EXPECT_STREQ(desc, "DNxHD 1080p HQ 10 Bit YCbCr");
  EXPECT_EQ(flags, 0x10000021u);
  EXPECT_EQ(o->GetCodecs(30, 0, name, desc, &flags, nullptr), 0x41566439u);  // 'AVd9'
  // Index 30 is the last codec; the first index past it answers 0xFFFFFFFF, as does a second
  // argument of 0xFFFFFFFF.
  EXPECT_EQ(o->GetCodecs(31, 0, name, desc, &flags, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(0, 0xFFFFFFFFu, name, desc, &flags, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetItem(2), 486u);
  EXPECT_EQ(o->GetItem(4), 24u);
  EXPECT_EQ(o->GetItem(11), 32u);
  EXPECT_EQ(o->GetItem(12), 0xFFFFFFFFu);
  EXPECT_EQ(o->SetCodecOption(0, 0, 3, 1280, nullptr), 1280u);
  // Passing 0xFFFFFFFF asks for the current value and leaves it unchanged.
  EXPECT_EQ(o->SetCodecOption(0, 0, 3, 0xFFFFFFFFu, nullptr), 1280u);
  // The result is the value in force, not the one asked for: 44100 is answered with 48000.
  EXPECT_EQ(o->SetCodecOption(0, 0, 10, 44100, nullptr), 48000u);
  uint32_t lo = 0, hi = 0;
  EXPECT_EQ(o->GetCodecOptions(0, 0, 1, nullptr, &lo, &hi, name, nullptr, nullptr), 1u);
  EXPECT_EQ(lo, 2398u);
  EXPECT_EQ(hi, 6000u);
  plugin.destroy(o);
}

TEST(Loop, TimecodesFindTheirRecordsInAWrappedLoop)
{
  setLoopSeconds(2);  // 61 records
  pt::TempDir dir;
  const uint32_t L = 61, fed = 100, V = 32 * 16 * 2;
  std::vector<uint8_t> pics(size_t(V) * fed);
  // Each frame is filled with its own number, so this test needs no outside tool.
  for (size_t i = 0; i < pics.size(); ++i) pics[i] = uint8_t(i / V);
  std::string path = dir.file("tc.loop");
  {
    Recorder r(path, 32, 16, kFcc2vuy, pics, V, nullptr);
    ASSERT_NE(r.h, nullptr);
    ASSERT_NO_FATAL_FAILURE(r.write(0, fed));
  }
  setLoopSeconds(86400);
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  // Record 0 holds frame 61, record 60 frame 60, the newest (38) frame 99;
  // LTC is 1000 + frame, VITC 2000 + frame.
  struct Case {
    int32_t kind;
    uint32_t t, record;
    int32_t offset;
  } cases[] = {
    {1, 1070, 9, -1061},          // newer than record 0: from record 0
    {1, 1045, 45, -1000},         // older than record 0: from record L - 1
    {2, 2070, 9, -2061},          // VITC alike
    {1, 5000, 37, -1061},         // beyond the newest: the record before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    // The command goes in with the timecode kind in `speed` and the timecode in `value`. It comes
    // back with the record in `value`, also the call's result, and in `start` the record index
    // minus its timecode: record 9 holds 1070, which gives -1061, and record 45 holds 1045, which
    // gives -1000.
    MEDIACMD cmd;
    initMediaCmd(&cmd, MCMD_GET_ITEM);
    cmd.item = 1;
    cmd.speed = c.kind;
    cmd.value = int32_t(c.t);
    EXPECT_EQ(mfSetMode(&h, &cmd), c.record);
    EXPECT_EQ(cmd.value, int32_t(c.record));
    EXPECT_EQ(cmd.start, c.offset);
    pt::Frame g{V};
    // The record found can be read by its index as it is: 9 gives frame 70, which has overwritten
    // frame 9.
    ASSERT_EQ(mfReadFrame(&h, c.record, 1, 1, kVideo, g.get(), nullptr), 0u);
    // No record holds timecode 5000, so for that case only the search result is checked.
    if (c.t < 5000) {
      EXPECT_EQ(c.kind == 1 ? g->tc1 : g->tc2, c.t);
    }
  }
  MEDIACMD other;
  initMediaCmd(&other, MCMD_GET_ITEM);
  other.item = 1;
  other.speed = 3;  // no timecode kind of the loop's
  other.value = 1234;
  // For an unknown kind the value comes back as it was given.
  EXPECT_EQ(mfSetMode(&h, &other), 1234u);
  initMediaCmd(&other, MCMD_STATUS);
  EXPECT_EQ(mfSetMode(&h, &other), (fed - 1) % L);
  mfClose(&h);
}

TEST(Loop, LengthAndAudioPairsFromTheSettings)
{
  pt::TempDir dir;
  // The default day at 29.97: round(86400 x 30000 / 1001) + 1 records.
  std::string path = dir.file("day.loop");
  MFHANDLE h = rt::createThroughHost(path, kLoopType);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = rt::callerPicture(720, 486, 16, kFcc2vuy, 30000, 1001);
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  XJQAUDIO a{};
  xjqAudioInitPcm(&a, 48000, 2, 16);
  // The mask has nine bits set, and only the lowest eight channels are kept.
  ASSERT_EQ(mfSetFileInfo(&h, 0x1FF, nullptr, nullptr, &a, nullptr), 0u);  // cut to eight channels
  XJQAUDIO got{};
  ASSERT_EQ(mfGetFileInfo(&h, 0xFF, nullptr, nullptr, &got, nullptr), 0u);
  EXPECT_EQ(got.wfx.channels, 8u);
  ASSERT_EQ(mfClose(&h), 0u);
  std::vector<uint8_t> file = pt::readFile(path);
  // No frame was written, so the file is the header alone, however long the loop may become.
  ASSERT_EQ(file.size(), 6144u);
  EXPECT_EQ(rt::rdle32(file, 3216), uint32_t(86400.0 * 30000 / 1001 + 0.5) + 1);
  // 86400 x 30000 / 1001 is 2589410.59, which rounds to 2589411, plus one record.
  EXPECT_EQ(rt::rdle32(file, 3216), 2589412u);
  EXPECT_EQ(rt::rdle32(file, 3232), 720u * 486 * 2);
  EXPECT_EQ(file[1820 + 2], 8u);  // the audio record's channels
  EXPECT_EQ(file[1820 + 3], 0u);
}

TEST(Loop, MarkedSoundIsReadBetweenItsMarkers)
{
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox not installed";
  setLoopSeconds(2);
  pt::TempDir dir;
  const uint32_t V = 32 * 16 * 2, S = recordSize(V), fed = 3;
  // The pictures are all alike, since only the sound is compared.
  std::vector<uint8_t> pics(size_t(V) * fed, 0x80);
  std::vector<uint8_t> pcm = soxStereo(uint32_t(firstSample(fed)));
  ASSERT_EQ(pcm.size(), firstSample(fed) * 4);
  std::string path = dir.file("marked.loop");
  {
    Recorder r(path, 32, 16, kFcc2vuy, pics, V, &pcm);
    ASSERT_NE(r.h, nullptr);
    ASSERT_NO_FATAL_FAILURE(r.write(0, fed));
  }
  setLoopSeconds(86400);
  // The same sound as another recorder keeps it: flag 0x04 of byte 9, and
  // each pair's samples between "<Audio0-n>" and "</Audio0-n>".
  std::vector<uint8_t> file = pt::readFile(path);
  ASSERT_EQ(file.size(), 6144 + size_t(S) * fed);
  file[9] |= 0x04;
  for (uint32_t f = 0; f < fed; ++f) {
    const size_t at = 6144 + size_t(S) * f + 512;
    const uint64_t s = firstSample(f), n = firstSample(f + 1) - s;
    const std::string head = "<Audio0-" + std::to_string(f) + ">", tail = "</Audio0-" + std::to_string(f) + ">";
    // The room is rebuilt as head marker, samples and tail marker. For frame 0 that is 10 + 6404 +
    // 11 = 6425 bytes, well inside the 15868 before the byte count.
    std::vector<uint8_t> room(head.begin(), head.end());
    room.insert(room.end(), pcm.begin() + long(s * 4), pcm.begin() + long((s + n) * 4));
    room.insert(room.end(), tail.begin(), tail.end());
    std::fill(file.begin() + long(at), file.begin() + long(at + 15868), 0);
    std::copy(room.begin(), room.end(), file.begin() + long(at));
    // Record 2 counts one pair too many: the tail marker corrects it.
    rt::le32(file, at + 15868, uint32_t(n * 4 + (f == 2 ? 4 : 0)));
  }
  const std::string marked = dir.file("marked2.loop");
  ASSERT_TRUE(pt::writeFile(marked, file.data(), file.size()));
  MFHANDLE h = mfOpen(marked.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  pt::Frame g{16384};
  for (uint32_t f = 0; f < fed; ++f) {
    const uint64_t s = firstSample(f), n = firstSample(f + 1) - s;
    ASSERT_EQ(mfReadFrame(&h, uint32_t(s), uint32_t(n), 3, kAudio, g.get(), nullptr), 0u) << "sound " << f;
    // Neither marker may appear in the data, and for record 2 the length must be the true one, not
    // the count stored in the record.
    EXPECT_TRUE(g->length == n * 4 && memcmp(g->data, &pcm[s * 4], n * 4) == 0) << "sound of frame " << f;
  }
  mfClose(&h);
  // A record whose head marker names another record is refused.
  file[6144 + size_t(S) + 512 + 8] = '7';
  // Eight characters stand before the number in "<Audio0-1>", so the byte changed is that number:
  // the head now names 7 while the tail still names 1.
  ASSERT_TRUE(pt::writeFile(marked, file.data(), file.size()));
  h = mfOpen(marked.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  // The 1601 samples asked for lie within frame 1's 1602, so only the changed record is read.
  EXPECT_NE(mfReadFrame(&h, uint32_t(firstSample(1)), 1601, 3, kAudio, g.get(), nullptr), 0u);
  mfClose(&h);
}

TEST(Loop, FileReferencesPointAtTheRecordsBytes)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  setLoopSeconds(2);
  pt::TempDir dir;
  const uint32_t w = 32, h = 16, V = w * h * 2, S = recordSize(V), fed = 70, L = 61;
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "uyvy422", w, h, fed);
  ASSERT_EQ(pics.size(), size_t(V) * fed);
  std::vector<uint8_t> pcm = soxStereo(uint32_t(firstSample(fed)));
  std::string path = dir.file("ref.loop");
  {
    Recorder r(path, w, h, kFcc2vuy, pics, V, &pcm);
    ASSERT_NE(r.h, nullptr);
    ASSERT_NO_FATAL_FAILURE(r.write(0, fed));
  }
  setLoopSeconds(86400);
  const std::vector<uint8_t> file = pt::readFile(path);
  MFHANDLE hh = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(hh, nullptr);
  // With 70 frames in 61 records, frame 9 is the oldest still kept, frame 65 is in record 4 after
  // the turn, and 69 is the newest.
  for (uint32_t f : {9u, 65u, 69u}) {
    SCOPED_TRACE(f);
    pt::Frame g{V};
    // A reference read gives the place and size of the data in the file, which the test then
    // follows in its own copy of the file.
    ASSERT_EQ(mfReadFrame(&hh, f, 1, 1, kVideo | DFRAME_READ_REFERENCE, g.get(), nullptr), 0u);
    EXPECT_EQ(g->flags, DFRAME_F_VIDEO_REF);
    EXPECT_EQ(g->refSize, V);
    EXPECT_EQ(g->position, int64_t(6144) + int64_t(S) * (f % L) + 66048);
    EXPECT_EQ(g->tc1, 1000 + f) << "the record's timecode block";
    // The bounds are checked first, because the comparison below would otherwise run past the end
    // of the copy.
    ASSERT_LE(size_t(g->position) + V, file.size());
    EXPECT_EQ(memcmp(&file[size_t(g->position)], &pics[size_t(V) * f], V), 0) << "the bytes referred to";
    // Sound: the pair's room of the record, 16-bit pairs of the frame's cadence step.
    pt::Frame a{16384};
    const uint64_t s = firstSample(f), n = firstSample(f + 1) - s;
    ASSERT_EQ(mfReadFrame(&hh, uint32_t(s), uint32_t(n), 3, kAudio | DFRAME_READ_REFERENCE, a.get(), nullptr), 0u);
    EXPECT_EQ(a->refSize, n * 4);
    EXPECT_EQ(a->position, int64_t(6144) + int64_t(S) * (f % L) + 512);
    ASSERT_LE(size_t(a->position) + n * 4, file.size());
    EXPECT_EQ(memcmp(&file[size_t(a->position)], &pcm[s * 4], n * 4), 0);
  }
  pt::Frame bad{V};
  // The version tells the plug-in which frame record it was given; the same read succeeded above
  // with the version left as pt::Frame sets it.
  bad->version = 1;
  EXPECT_NE(mfReadFrame(&hh, 9, 1, 1, kVideo | DFRAME_READ_REFERENCE, bad.get(), nullptr), 0u) << "a foreign record";
  mfClose(&hh);
}

TEST(Loop, AvcIntraFramesKeepTheirClassSizeAndDecodeAsBefore)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  setLoopSeconds(2);
  pt::TempDir dir;
  const uint32_t frames = 3, V = 472064;  // 'ai16', AVC-Intra 100 1080i at 29.97
  const std::string src = dir.file("src.h264");
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 3 -pix_fmt "
                    "yuv422p10le -c:v libx264 -x264-params avcintra-class=100 -flags +ildct+ilme -f h264 -y '" +
                    src + "'"),
            0);
  const std::vector<uint8_t> essence = pt::readFile(src);
  // The stream is cut into packets by plain division, which works only if every frame has the same
  // size.
  ASSERT_EQ(essence.size() % frames, 0u);
  const size_t packet = essence.size() / frames;  // x264 pads each frame with zero filler
  // A packet may be larger than the 472064 bytes a record keeps; the surplus is filler at its end.
  ASSERT_GE(packet, V);
  const std::string path = dir.file("avci.loop");
  MFHANDLE h = rt::createThroughHost(path, kLoopType);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = rt::callerPicture(1920, 1080, 24, 0x61693136u, 30000, 1001);
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::Frame f{uint32_t(packet)};
  for (uint32_t i = 0; i < frames; ++i) {
    memcpy(f->data, &essence[packet * i], packet);
    f->length = uint32_t(packet);
    // The whole packet is handed over. Its length may exceed the record's picture size, and the
    // write must still succeed because the surplus is zero.
    ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
  }
  ASSERT_EQ(mfClose(&h), 0u);
  setLoopSeconds(86400);
  pt::OpenedFile r(path);
  ASSERT_NE(r.h, nullptr);
  EXPECT_EQ(r.vid.bmi.compression, 0x61693136u);
  EXPECT_EQ(r.vid.length, frames);
  std::vector<uint8_t> back;
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(r.read(i, &got), 0u) << "frame " << i;
    ASSERT_EQ(got.size(), V);
    // What is stored must be the first V bytes of the packet, unchanged.
    EXPECT_EQ(memcmp(got.data(), &essence[packet * i], V), 0) << "frame " << i;
    back.insert(back.end(), got.begin(), got.end());
  }
  const std::string again = dir.file("back.h264");
  ASSERT_TRUE(pt::writeFile(again, back.data(), back.size()));
  std::vector<uint8_t> a, b;
  // Checksums of the decoded frames are compared, not the streams, which may differ in length by
  // the filler removed.
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + src + "' -f framemd5 -", &a), 0);
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + again + "' -f framemd5 -", &b), 0);
  // Two empty outputs would be equal as well, so the first must hold something.
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(std::string(a.begin(), a.end()), std::string(b.begin(), b.end())) << "decoded pictures differ";
}
