// Files written through the host (mfOpen with a file type, mfSetFileInfo,
// mfWriteFrame by pairs or with every channel): read by ffprobe, sox and
// mediainfo as what was given, and read back here the same.
#include "advaudio_util.h"
#include "tcconv.h"
#include "wavfile.h"

namespace {

using namespace aat;

struct WriteCase {
  const char* name;
  uint32_t channels, bits, rate;
  const char* ext;
  uint32_t fileType;
  bool pairs;
  const char* timecode;  // nullptr: none
  uint32_t tcType;
  uint32_t fpsNum, fpsDen;
};

const WriteCase kWrites[] = {
  {"st16_48k_wav_whole", 2, 16, 48000, "wav", 107, false, "01:00:00:00", 8, 25, 1},
  {"ch6_24_48k_bwf_pairs", 6, 24, 48000, "bwf", 117, true, "01:00:00:00", 4, 30000, 1001},
  {"ch8_16_96k_wav_pairs", 8, 16, 96000, "wav", 107, true, "01:00:00:00", 1, 24, 1},
  {"ch16_24_96k_wav_whole", 16, 24, 96000, "wav", 107, false, "10:20:30:12", 8, 25, 1},
  {"ch4_24_48k_bwf_whole", 4, 24, 48000, "bwf", 117, false, nullptr, 0, 25, 1},
  {"ch5_32_48k_wav_pairs", 5, 32, 48000, "wav", 107, true, "00:59:59:29", 4, 30000, 1001},
};

// Samples to write: all channels interleaved, in the handed-out layout
// (16 bits, or 32 bits whose low byte a 24-bit file does not keep).
std::vector<uint8_t> samples(const WriteCase& c, uint32_t frames)
{
  std::mt19937 rng(c.channels * 1000 + c.bits);
  const uint32_t bytes = c.bits > 16 ? 4 : 2;
  std::vector<uint8_t> v(size_t(frames) * c.channels * bytes);
  for (size_t i = 0; i < v.size(); i += bytes) {
    const uint32_t x = rng();
    if (bytes == 2) {
      const int16_t s = int16_t(x);
      memcpy(&v[i], &s, 2);
    } else {
      const uint32_t s = x & 0xFFFFFF00u;
      memcpy(&v[i], &s, 4);
    }
  }
  return v;
}

std::string mediainfo(const std::string& path, const std::string& field)
{
  std::string s = pt::runText("mediainfo --Inform='Audio;%" + field + "%' " + q(path));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class Writes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writes, ReadByFfprobeSoxMediainfoAndBackAsGiven)
{
  const WriteCase& c = GetParam();
  if (!pt::haveFfmpeg() || !haveSox() || !haveMediainfo()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg, sox or mediainfo";
  pt::TempDir dir;
  const std::string path = dir.file(std::string(c.name) + "." + c.ext);
  const uint32_t frames = c.rate / 2 + 321;
  const uint32_t bytes = c.bits > 16 ? 4 : 2;
  const std::vector<uint8_t> given = samples(c, frames);
  {
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, c.fileType);
    ASSERT_NE(h, nullptr) << c.name;
    XJQAUDIO aud;
    xjqAudioInitPcm(&aud, c.rate, uint16_t(c.channels), uint16_t(c.bits));
    XJQINFO info;
    xjqInfoInit(&info);
    char project[] = "Moonrise", take[] = "Take 7";
    info.text[19] = project;
    info.text[67] = take;
    uint32_t tcFrames = 0;
    if (c.timecode) {
      ASSERT_NE(tcconvTextToFrames(c.timecode, TCCONV_FMT_TEXT | c.tcType, &tcFrames), TCCONV_ERROR);
      xjqInfoSetNumber(&info, XJQID_TIMECODE, int32_t(tcFrames));
      xjqInfoSetNumber(&info, XJQID_USERBITS, 0);
      xjqInfoSetNumber(&info, XJQID_TIMECODE_TYPE, int32_t(c.tcType));
    }
    const uint32_t mask = (1u << c.channels) - 1;
    ASSERT_EQ(mfSetFileInfo(&h, mask, nullptr, nullptr, &aud, &info), 0u);
    // In 29.97 frame steps, appending (0xFFFFFFFF) after the first block.
    uint64_t pos = 0, clock = 0;
    std::vector<uint8_t> block;
    while (pos < frames) {
      clock += uint64_t(c.rate) * 1001;
      const uint32_t count = uint32_t(std::min<uint64_t>(clock / 30000, frames) - pos);
      const uint32_t pairs = c.pairs ? (c.channels + 1) / 2 : 1;
      for (uint32_t p = 0; p < pairs; ++p) {
        const std::vector<uint8_t> part = c.pairs ? pairOf(slice(given, size_t(pos) * c.channels * bytes,
                                                                 size_t(count) * c.channels * bytes),
                                                           c.channels, bytes, 2 * p)
                                                  : slice(given, size_t(pos) * c.channels * bytes, size_t(count) * c.channels * bytes);
        block = part;
        DFRAME rec;
        memset(&rec, 0, sizeof rec);
        rec.version = DFRAME_VERSION;
        rec.data = block.data();
        rec.capacity = rec.length = uint32_t(block.size());
        const uint32_t at = pos == 0 ? 0u : MF_FRAME_CONTINUE;
        ASSERT_EQ(mfWriteFrame(&h, at, count, c.pairs ? 3u << (2 * p) : mask, MF_READ_AUDIO, &rec, nullptr), 0u);
      }
      pos += count;
    }
    info.text[19] = info.text[67] = nullptr;
    mfClose(&h);

    // What the outside tools see.
    EXPECT_EQ(pt::runText("(ffprobe -v error " + q(path) + " 2>&1 >/dev/null)"), "") << c.name;
    EXPECT_EQ(probe(path, "stream=channels"), std::to_string(c.channels));
    EXPECT_EQ(probe(path, "stream=sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(probe(path, "stream=duration_ts"), std::to_string(frames));
    const std::string sox = pt::runText("sox --i " + q(path));
    EXPECT_NE(sox.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << sox;
    EXPECT_NE(sox.find("Precision      : " + std::to_string(c.bits > 16 ? 24 : 16) + "-bit"), std::string::npos) << sox;
    EXPECT_NE(sox.find(std::to_string(frames) + " samples"), std::string::npos) << sox;
    EXPECT_EQ(mediainfo(path, "Channel(s)"), std::to_string(c.channels));
    EXPECT_EQ(mediainfo(path, "SamplingRate"), std::to_string(c.rate));
    EXPECT_EQ(mediainfo(path, "BitDepth"), std::to_string(c.bits > 16 ? 24 : 16));
    const std::string desc = pt::runText("ffprobe -v error -show_entries format_tags=comment -of default=nw=1:nk=1 " + q(path));
    EXPECT_NE(desc.find("sPROJECT=Moonrise"), std::string::npos) << desc;
    EXPECT_NE(desc.find("sTAKE=Take 7"), std::string::npos) << desc;
    if (c.timecode) {
      const double delayMs = atof(mediainfo(path, "Delay").c_str());
      EXPECT_NEAR(delayMs, double(tcFrames) * c.fpsDen * 1000.0 / c.fpsNum, 1.0) << c.name;
      EXPECT_NE(desc.find(std::string(advaudio::SpeedLineOfType(c.tcType)).substr(0, 17)), std::string::npos) << desc;
    }
  }
  // ffmpeg decodes the samples given; the plug-in reads them back.
  EXPECT_EQ(ffmpegSamples(path, bytes == 4), given) << c.name;
  Source s(path);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.aud.length, frames);
  std::vector<uint8_t> back;
  ASSERT_EQ(s.read(0, frames, c.channels > 2 ? s.audioMask : 3u, &back), 0u);
  EXPECT_EQ(back, given);
  if (c.timecode) {
    uint32_t tcFrames = 0;
    tcconvTextToFrames(c.timecode, TCCONV_FMT_TEXT | c.tcType, &tcFrames);
    EXPECT_EQ(uint32_t(xjqInfoNumber(&s.info, XJQID_TIMECODE)), tcFrames);
    EXPECT_EQ(uint32_t(xjqInfoNumber(&s.info, XJQID_TIMECODE_TYPE)), c.tcType == 1 ? 1u : c.tcType);
  }
}

INSTANTIATE_TEST_SUITE_P(Recipes, Writes, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// A created file that gets no samples does not stay behind; an existing
// file opened to be written is not deleted by that rule.
TEST(AdvAudioWrite, SamplelessCreatedFileIsRemoved)
{
  pt::TempDir dir;
  const std::string path = dir.file("nothing.wav");
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 107);
  ASSERT_NE(h, nullptr);
  XJQAUDIO aud;
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  EXPECT_EQ(mfSetFileInfo(&h, 3, nullptr, nullptr, &aud, nullptr), 0u);
  mfClose(&h);
  EXPECT_EQ(kvOSFileExists(path.c_str()), 0);
}

// The copy tool: a sox file copied pair by pair into a Broadcast Wave file
// with a timecode, its samples kept.
TEST(AdvAudioWrite, MfcopyKeepsTheSamplesAndSetsTheTimecode)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";
  const char* tools = getenv("LUMRIX_TOOLS");
  ASSERT_TRUE(tools && *tools);
  pt::TempDir dir;
  const std::string src = dir.file("src.wav"), dst = dir.file("take.bwf");
  ASSERT_EQ(pt::run("sox -D -n -r 48000 -c 8 -b 24 " + q(src) + " synth 0.6 whitenoise vol 0.7"), 0);
  ASSERT_EQ(pt::run(std::string(tools) + "/mfcopy -p -t 01:00:00:00 -y 8 -m 19=Copy " + q(src) + " " + q(dst) + " 117"), 0);
  EXPECT_EQ(ffmpegSamples(dst, true), ffmpegSamples(src, true));
  EXPECT_EQ(probe(dst, "format_tags=time_reference"), "172800000");
}

} // namespace

namespace {

bool exists(const std::string& p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Stereo 16-bit samples of a frame-numbered recording: each frame's block
// written through the host with the record's frame number set.
struct Recorder {
  MFHANDLE h = nullptr;
  std::vector<uint8_t> given;  // every sample given, in order
  static constexpr uint32_t kPerFrame = 1920;  // 48 kHz at 25 frames a second
  explicit Recorder(const std::string& path)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 107);
    if (!h) return;
    XJQAUDIO aud;
    xjqAudioInitPcm(&aud, 48000, 2, 16);
    XJQVIDEO vid{};
    vid.rate = 25;
    vid.scale = 1;
    mfSetFileInfo(&h, 3, nullptr, &vid, &aud, nullptr);
  }
  uint32_t mode(int command, int item, int value, const std::string& text = "")
  {
    return aat::setMode(&h, command, item, value, text);
  }
  uint32_t frame(uint32_t f)
  {
    std::vector<uint8_t> block(kPerFrame * 4);
    for (uint32_t i = 0; i < kPerFrame * 2; ++i) {
      const int16_t v = int16_t((f * 7919u + i * 31u) & 0xFFFF);
      memcpy(&block[i * 2], &v, 2);
    }
    given.insert(given.end(), block.begin(), block.end());
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = block.data();
    rec.capacity = rec.length = uint32_t(block.size());
    rec.frameNumber = int32_t(f);
    return mfWriteFrame(&h, f * kPerFrame, kPerFrame, 3, MF_READ_AUDIO, &rec, nullptr);
  }
};

// Frames per segment set through the mode item: the recording goes on in
// take_001.A01.wav, take_002.A01.wav ..., each a complete file ffprobe reads
// without a word whose samples are the ones given for its frames.
TEST(AdvAudioSegments, RecordingSplitsIntoNumberedFiles)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  Recorder r(dir.file("take.A01.wav"));
  ASSERT_NE(r.h, nullptr);
  EXPECT_EQ(r.mode(15, 1100020, 10), 1u);
  MEDIACMD ask;
  memset(&ask, 0, sizeof ask);
  ask.marker = MEDIACMD_MARKER;
  ask.size = sizeof ask;
  ask.command = 14;
  ask.item = 1100020;
  EXPECT_EQ(mfSetMode(&r.h, &ask), 1u);
  EXPECT_EQ(ask.value, 10);
  for (uint32_t f = 0; f < 25; ++f) ASSERT_EQ(r.frame(f), 0u) << f;
  EXPECT_EQ(mfClose(&r.h), 0u);
  const char* names[] = {"take.A01.wav", "take_001.A01.wav", "take_002.A01.wav"};
  const uint32_t frames[] = {10, 10, 5};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    const std::string p = dir.file(names[k]);
    ASSERT_TRUE(exists(p)) << names[k];
    EXPECT_EQ(pt::runText("(ffprobe -v error " + q(p) + " 2>&1 >/dev/null)"), "") << names[k];
    const std::vector<uint8_t> got = aat::ffmpegSamples(p, false);
    const size_t bytes = size_t(frames[k]) * Recorder::kPerFrame * 4;
    ASSERT_EQ(got.size(), bytes) << names[k];
    EXPECT_TRUE(std::equal(got.begin(), got.end(), r.given.begin() + long(at))) << names[k];
    at += bytes;
  }
  EXPECT_FALSE(exists(dir.file("take_003.A01.wav")));
}

// The segments read back as one recording: each frame's block is found
// by its video frame number in the file that holds it, as ffmpeg decodes
// that file, in order and after jumps between the files.
TEST(AdvAudioSegments, ReadingFollowsTheFrameNumberIntoItsSegment)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  {
    Recorder r(dir.file("take.A01.wav"));
    ASSERT_NE(r.h, nullptr);
    ASSERT_EQ(r.mode(15, 1100020, 10), 1u);
    for (uint32_t f = 0; f < 25; ++f) ASSERT_EQ(r.frame(f), 0u) << f;
    ASSERT_EQ(mfClose(&r.h), 0u);
  }
  std::vector<uint8_t> all;
  for (const char* n : {"take.A01.wav", "take_001.A01.wav", "take_002.A01.wav"}) {
    const std::vector<uint8_t> part = aat::ffmpegSamples(dir.file(n), false);
    all.insert(all.end(), part.begin(), part.end());
  }
  ASSERT_EQ(all.size(), size_t(25) * Recorder::kPerFrame * 4);
  MFHANDLE h = mfOpen(dir.file("take.A01.wav").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING,
                      0, 107);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(aat::setMode(&h, 15, 1100020, 10), 1u);
  XJQVIDEO vid{};
  vid.rate = 25;
  vid.scale = 1;
  mfSetSysInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  const uint32_t order[] = {0, 1, 2, 9, 10, 11, 19, 20, 24, 3, 22, 14, 0, 15};
  std::vector<uint8_t> block(Recorder::kPerFrame * 4);
  for (uint32_t f : order) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = block.data();
    rec.capacity = uint32_t(block.size());
    rec.frameNumber = int32_t(f);
    ASSERT_EQ(mfReadFrame(&h, f * Recorder::kPerFrame, Recorder::kPerFrame, 3, MF_READ_AUDIO, &rec, nullptr), 0u) << f;
    ASSERT_EQ(rec.length, block.size()) << f;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin() + long(f) * Recorder::kPerFrame * 4)) << "frame " << f;
  }
  mfClose(&h);
}

// A record held for three frames (frames left 3) writes its block three
// times in a row and comes back with the last block's position.
TEST(AdvAudioWrite, HeldRecordWritesItsBlockOnceAFrame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  Recorder r(dir.file("held.wav"));
  ASSERT_NE(r.h, nullptr);
  ASSERT_EQ(r.frame(0), 0u);
  std::vector<uint8_t> block(Recorder::kPerFrame * 4);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 13 + 5);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = block.data();
  rec.capacity = rec.length = uint32_t(block.size());
  rec.frameNumber = 1;
  rec.framesLeft = 3;
  ASSERT_EQ(mfWriteFrame(&r.h, Recorder::kPerFrame, Recorder::kPerFrame, 3, MF_READ_AUDIO, &rec, nullptr), 0u);
  EXPECT_EQ(rec.frameNumber, int32_t(3 * Recorder::kPerFrame));
  EXPECT_EQ(rec.framesLeft, 1);
  ASSERT_EQ(mfClose(&r.h), 0u);
  std::vector<uint8_t> want = r.given;
  for (int k = 0; k < 3; ++k) want.insert(want.end(), block.begin(), block.end());
  EXPECT_TRUE(aat::ffmpegSamples(dir.file("held.wav"), false) == want);
}

// Relocation (mode commands 3 and 4 with a path): the file being written
// moves to the new folder with what it holds and goes on there; what was
// written before and after the move is all in it.
TEST(AdvAudioSegments, RelocationKeepsTheSound)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("moved").c_str(), 0755), 0);
  const std::string first = dir.file("rec.wav"), moved = dir.file("moved/rec.wav");
  Recorder r(first);
  ASSERT_NE(r.h, nullptr);
  for (uint32_t f = 0; f < 6; ++f) ASSERT_EQ(r.frame(f), 0u);
  r.mode(3, 0, 0, dir.file("moved") + "/");
  EXPECT_FALSE(exists(first));
  EXPECT_TRUE(exists(moved));
  for (uint32_t f = 6; f < 12; ++f) ASSERT_EQ(r.frame(f), 0u);
  r.mode(4, 0, 0, dir.file("moved") + "/");  // already there: nothing moves
  EXPECT_EQ(mfClose(&r.h), 0u);
  EXPECT_EQ(pt::runText("(ffprobe -v error " + q(moved) + " 2>&1 >/dev/null)"), "");
  EXPECT_TRUE(aat::ffmpegSamples(moved, false) == r.given);
  EXPECT_FALSE(exists(first));
}

} // namespace

namespace {

// Shared record mode (file-type bits 0x30000): a wave file ffmpeg made is
// opened for reading and written at once. Each write at the end is read back
// through the same object while the file grows, a second reader sees the
// growth, a jump past the end reads as silence, and at the close ffprobe
// reads the whole file without a word, its samples those ffmpeg made followed
// by the ones given.
TEST(AdvAudioShared, FileGrowsWhileRead)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file("shared.wav");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=0.5' "
                    "-c:a pcm_s16le " + q(path)),
            0);
  std::vector<uint8_t> expected = aat::ffmpegSamples(path, false);
  ASSERT_EQ(expected.size(), 24000u * 4);
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                      KV_OPEN_EXISTING, 0, 107 | 0x30000u);
  ASSERT_NE(h, nullptr);
  auto read = [&](MFHANDLE* hd, uint32_t pos, uint32_t count, std::vector<uint8_t>* out) {
    out->assign(size_t(count) * 4, 0xAA);
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = out->data();
    rec.capacity = uint32_t(out->size());
    const uint32_t r = mfReadFrame(hd, pos, count, 3, MF_READ_AUDIO, &rec, nullptr);
    out->resize(r == 0 ? rec.length : 0);
    return r;
  };
  std::vector<uint8_t> got;
  ASSERT_EQ(read(&h, 0, 24000, &got), 0u);
  EXPECT_TRUE(got == expected);
  MFHANDLE other = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                          KV_OPEN_EXISTING, 0, 107);
  ASSERT_NE(other, nullptr);
  for (uint32_t f = 0; f < 5; ++f) {
    std::vector<uint8_t> block(1920 * 4);
    for (size_t i = 0; i < block.size() / 2; ++i) {
      const int16_t v = int16_t((f * 911u + i * 17u) & 0xFFFF);
      memcpy(&block[i * 2], &v, 2);
    }
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = block.data();
    rec.capacity = rec.length = uint32_t(block.size());
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1920, 3, MF_READ_AUDIO, &rec, nullptr), 0u) << f;
    EXPECT_EQ(rec.frameNumber, int32_t(24000 + f * 1920));
    expected.insert(expected.end(), block.begin(), block.end());
    ASSERT_EQ(read(&h, 24000 + f * 1920, 1920, &got), 0u) << f;
    EXPECT_TRUE(got == block) << "frame " << f << " read back while recording";
  }
  // A jump past the end: the gap reads as silence.
  const uint32_t gapAt = 24000 + 5 * 1920, jumpTo = gapAt + 4800;
  std::vector<uint8_t> tail(960 * 4, 0x11);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = tail.data();
  rec.capacity = rec.length = uint32_t(tail.size());
  ASSERT_EQ(mfWriteFrame(&h, jumpTo, 960, 3, MF_READ_AUDIO, &rec, nullptr), 0u);
  expected.resize(expected.size() + 4800 * 4, 0);
  expected.insert(expected.end(), tail.begin(), tail.end());
  ASSERT_EQ(read(&h, gapAt, 4800 + 960, &got), 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + long(gapAt) * 4));
  // The other reader follows the file's growth.
  ASSERT_EQ(read(&other, 24000, 5 * 1920, &got), 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + 24000 * 4));
  mfClose(&other);
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(pt::runText("(ffprobe -v error " + q(path) + " 2>&1 >/dev/null)"), "");
  EXPECT_TRUE(aat::ffmpegSamples(path, false) == expected);
}

} // namespace

namespace {

// Writing into a Broadcast Wave file that was there: the record's timecode,
// counted from the file's start timecode, places the block.
TEST(AdvAudioShared, RecordTimecodePlacesTheBlock)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file("insert.wav");
  // 10:00:00:00 at 25 frames a second, one second of sound.
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=1' "
                    "-c:a pcm_s16le -write_bext 1 -metadata time_reference=1728000000 "
                    "-metadata description='sSPEED=025.000-ND' " + q(path)),
            0);
  std::vector<uint8_t> expected = aat::ffmpegSamples(path, false);
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                      KV_OPEN_EXISTING, 0, 107 | 0x30000u);
  ASSERT_NE(h, nullptr);
  XJQINFO info;
  xjqInfoInit(&info);
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, &info);
  ASSERT_EQ(xjqInfoNumber(&info, XJQID_TIMECODE), 900000);
  ASSERT_GT(vid.rate, 0u);
  std::vector<uint8_t> block(1000 * 4, 0x5A);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = block.data();
  rec.capacity = rec.length = uint32_t(block.size());
  rec.tc1 = 900000 + 12;
  ASSERT_EQ(mfWriteFrame(&h, 0, 1000, 3, MF_READ_AUDIO, &rec, nullptr), 0u);
  const uint32_t at = uint32_t((12ull * 48000 * vid.scale + vid.rate / 2) / vid.rate);
  EXPECT_EQ(rec.frameNumber, int32_t(at));
  ASSERT_EQ(mfClose(&h), 0u);
  std::copy(block.begin(), block.end(), expected.begin() + long(at) * 4);
  EXPECT_TRUE(aat::ffmpegSamples(path, false) == expected);
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
}

} // namespace
