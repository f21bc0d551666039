// The real-time indexes beside copies made through the host (mfcopy with
// WriteRUZuvorFile on): an MP4 whose PCM became AAC lists every encoded
// unit in "nameA.rtin" at ffprobe's packet position and size, and its
// pictures in "name.rtin"; a QuickTime movie written with 608 captions
// lists each caption sample in the index's data track at the frame it
// starts on; AC-3 written frame by frame is stored as it came and listed
// in "nameA.rtin" the same way.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvcfg.h"
#include "mov2_test_util.h"
#include "plugin_test_util.h"
#include "realtimeindex.h"

namespace {

using m2t::quoted;
using m2t::toolPath;

// ffprobe's packets of a stream: size and position.
std::vector<std::pair<uint64_t, uint64_t>> packets(const std::string& file, const std::string& stream)
{
  std::vector<std::pair<uint64_t, uint64_t>> out;
  std::istringstream in(pt::runText("ffprobe -v error -select_streams " + stream +
                                    " -show_entries packet=size,pos -of csv=p=0 " + quoted(file)));
  for (std::string l; std::getline(in, l);) {
    unsigned long long size = 0, pos = 0;
    if (sscanf(l.c_str(), "%llu,%llu", &size, &pos) == 2) out.push_back({size, pos});
  }
  return out;
}

bool entry(RuZuvorFile* index, uint32_t track, uint32_t n, uint64_t* offset, uint64_t* size)
{
  uint64_t pts;
  uint32_t tc1, a, flags, b, c, tc2, d;
  uint16_t e;
  return ruZuvorReadEntry(index, track, n, offset, size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e, &pts) == 0;
}

int copyWithIndex(const std::string& src, const std::string& dst, const char* type)
{
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  const int r = pt::run(toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + " " + type + " 2>/dev/null");
  on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  return r;
}

TEST(Mov2Index, AacUnitsListedInTheSoundIndex)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("copy.mp4");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "'sine=frequency=440:sample_rate=48000' -filter_complex "
                    "'[1:a]pan=4c|c0=0.8*c0|c1=0.6*c0|c2=0.4*c0|c3=0.3*c0[a]' -map 0:v -map '[a]' -t 0.8 "
                    "-c:v libx264 -preset ultrafast -bf 0 -g 5 -pix_fmt yuv420p -c:a pcm_s16le -y " + quoted(src)),
            0);
  ASSERT_EQ(copyWithIndex(src, dst, "197"), 0);
  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(dst) + " 2>&1)"), "");
  // Pictures in the movie's index.
  RuZuvorFile* video = ruZuvorOpen(dir.file("copy.rtin").c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(video, nullptr);
  const auto pictures = packets(dst, "v:0");
  ASSERT_EQ(pictures.size(), 20u);
  for (uint32_t i = 0; i < pictures.size(); ++i) {
    uint64_t offset = 0, size = 0;
    ASSERT_TRUE(entry(video, 0, i, &offset, &size)) << i;
    EXPECT_EQ(std::make_pair(size, offset), pictures[i]) << "frame " << i;
  }
  ruZuvorClose(video);
  // Encoded units in the sound index, track by track, each track with its
  // 'uard' format record: 16 words, the handler, rate and no extra bytes.
  RuZuvorFile* sound = ruZuvorOpen(dir.file("copyA.rtin").c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(sound, nullptr);
  for (uint32_t t = 0; t < 2; ++t) {
    uint8_t uard[256] = {};
    uint32_t length = sizeof uard;
    ASSERT_EQ(ruZuvorGetPrivateData(sound, t, uard, &length), 0);
    EXPECT_EQ(length, 64u);
    uint32_t words[16];
    memcpy(words, uard, sizeof words);
    EXPECT_EQ(words[0], 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(uard + 4), 4), "uard");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(uard + 12), 4), "aac ");
    EXPECT_EQ(words[15], 0u);
    const auto units = packets(dst, "a:" + std::to_string(t));
    ASSERT_GT(units.size(), 30u);
    for (uint32_t k = 0; k < units.size(); ++k) {
      uint64_t offset = 0, size = 0;
      ASSERT_TRUE(entry(sound, t, k, &offset, &size)) << "track " << t << " unit " << k;
      EXPECT_EQ(std::make_pair(size, offset), units[k]) << "track " << t << " unit " << k;
    }
  }
  ruZuvorClose(sound);
}

TEST(Mov2Index, CaptionSamplesListedInTheDataTrack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string out = dir.file("cc.mov");
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 164);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = m2t::uyvyRecord(64, 32, "2vuy", 30000, 1001);
  const uint32_t set = mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr);
  on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
  ASSERT_EQ(set, 0u);
  // 608 pairs on frames 3, 8 and 9: the track starts at frame 3.
  const std::vector<uint32_t> captioned = {3, 8, 9};
  pt::Frame f(64 * 32 * 2);
  for (uint32_t i = 0; i < 12; ++i) {
    memset(f->data, int(0x30 + 0x10 * i), 64 * 32 * 2);
    f->length = 64 * 32 * 2;
    f->captionFlags = 0;
    f->captionLength = 0;
    if (std::find(captioned.begin(), captioned.end(), i) != captioned.end()) {
      const uint8_t pairs[6] = {0x94, 0x20, 0xC1, uint8_t(0xC2 + i), 0x94, 0x2F};
      memcpy(f->caption, pairs, sizeof pairs);
      f->captionLength = sizeof pairs;
      f->captionFlags = 0x100;
    }
    ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
  }
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(out) + " 2>&1)"), "");

  RuZuvorFile* index = ruZuvorOpen(dir.file("cc.rtin").c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr);
  uint32_t scale = 0, rate = 0, type = 0;
  char name[4096];
  const int32_t track = ruZuvorGetDataTrack(index, 0, &scale, &rate, name, &type);
  ASSERT_EQ(track, 1);  // after the picture
  // Each caption sample at the frame its time falls on, with its stored
  // size (ffprobe's packet holds the pairs as cc_data triples); the first
  // is the padding from frame 0.
  const std::vector<uint8_t> movie = pt::readFile(out);
  std::istringstream in(pt::runText("ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,pos "
                                    "-of csv=p=0 " + quoted(out)));
  std::vector<uint32_t> frames;
  for (std::string l; std::getline(in, l);) {
    double time = 0;
    unsigned long long pos = 0;
    ASSERT_EQ(sscanf(l.c_str(), "%lf,%llu", &time, &pos), 2) << l;
    const uint32_t frame = uint32_t(time * 30000 / 1001 + 0.5);
    frames.push_back(frame);
    ASSERT_LT(pos + 8, movie.size());
    const uint32_t stored = uint32_t(movie[pos]) << 24 | uint32_t(movie[pos + 1]) << 16 | uint32_t(movie[pos + 2]) << 8 | movie[pos + 3];
    EXPECT_EQ(std::string(movie.begin() + long(pos) + 4, movie.begin() + long(pos) + 8), "cdat");
    uint64_t offset = 0, bytes = 0;
    ASSERT_TRUE(entry(index, uint32_t(track), frame, &offset, &bytes)) << frame;
    EXPECT_EQ(offset, pos) << "frame " << frame;
    EXPECT_EQ(bytes, stored) << "frame " << frame;
  }
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 3, 8, 9}));
  // Frames without a sample starting have no entry.
  uint64_t offset = 1, bytes = 1;
  ASSERT_TRUE(entry(index, uint32_t(track), 5, &offset, &bytes));
  EXPECT_EQ(bytes, 0u);
  ruZuvorClose(index);
}

// AC-3 sound given as ffmpeg coded it, written frame by frame beside
// pictures into a MOV (stereo) and an MP4 (5.1): ffprobe finds an 'ac-3'
// track of the source's layout, its packets are the source's frames byte
// for byte and decode to the same samples, and the sound index lists each
// at ffprobe's position and size.
TEST(Mov2Index, Ac3FramesStoredAsTheyCameAndListedInTheSoundIndex)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    uint32_t type;
    int channels;
    const char* layout;
    const char* bitrate;
  } cases[] = {{"mov_stereo", 164, 2, "stereo", "192k"}, {"mp4_51", 197, 6, "5.1", "448k"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pt::TempDir dir;
    const std::string ac3 = dir.file("src.ac3"), out = dir.file(c.type == 164 ? "out.mov" : "out.mp4");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i 'sine=frequency=440:sample_rate=48000' -t 1 "
                                  "-af 'pan=") + c.layout + "|c0=c0|c1=0.5*c0' -c:a ac3 -b:a " + c.bitrate +
                      " -y " + quoted(ac3)),
              0);
    const std::vector<uint8_t> coded = pt::readFile(ac3);
    const auto frames = packets(ac3, "a:0");
    ASSERT_GT(frames.size(), 20u);

    uint32_t on = 1;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
    MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, c.type);
    ASSERT_NE(h, nullptr);
    XJQVIDEO v = m2t::uyvyRecord(64, 32);
    XJQAUDIO a{};
    a.wfx.formatTag = 0x2000;
    a.wfx.channels = uint16_t(c.channels);
    a.wfx.samplesPerSec = 48000;
    a.wfx.bitsPerSample = 16;
    memcpy(&a.fccHandler, "ac-3", 4);
    ASSERT_EQ(mfSetFileInfo(&h, 1 | 3u << 16, nullptr, &v, &a, nullptr), 0u);
    on = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
    // Each picture after the sound that starts before its end.
    pt::Frame picture(64 * 32 * 2);
    size_t next = 0;
    for (uint32_t i = 0; i < 25; ++i) {
      for (; next < frames.size() && next * 1536 < (i + 1) * 1920u; ++next) {
        pt::RawFrame s(uint32_t(frames[next].first));
        memcpy(s.buf.data(), coded.data() + frames[next].second, frames[next].first);
        ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1536, 3, MF_READ_AUDIO, s.get(), nullptr), 0u) << next;
      }
      memset(picture->data, int(0x40 + 4 * i), 64 * 32 * 2);
      picture->length = 64 * 32 * 2;
      ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, MF_READ_VIDEO, picture.get(), nullptr), 0u) << i;
    }
    ASSERT_EQ(next, frames.size());
    // A record that holds no AC-3 frame is refused.
    pt::RawFrame junk(64);
    EXPECT_NE(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1536, 3, MF_READ_AUDIO, junk.get(), nullptr), 0u);
    ASSERT_EQ(mfClose(&h), 0u);

    EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(out) + " 2>&1)"), "");
    // The stream's line (the movie's also has side data, the service type).
    const auto stream = [](const std::string& file, const char* entries) {
      std::string l = m2t::facts(file, "a:0", entries);
      l = l.substr(0, l.find('\n'));
      while (!l.empty() && l.back() == ',') l.pop_back();
      return l;
    };
    const char* entries = "stream=codec_name,sample_rate,channels,channel_layout";
    EXPECT_EQ(stream(out, entries), stream(ac3, entries));
    EXPECT_EQ(stream(out, "stream=codec_tag_string"), "ac-3");
    std::vector<uint8_t> stored, want, got;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(out) + " -map 0:a -c copy -f data -", &stored), 0);
    EXPECT_TRUE(stored == coded) << stored.size() << " against " << coded.size();
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(ac3) + " -f s16le -", &want), 0);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(out) + " -map 0:a -f s16le -", &got), 0);
    EXPECT_TRUE(got == want) << got.size() << " against " << want.size();

    const std::string base = out.substr(0, out.rfind('.'));
    RuZuvorFile* sound = ruZuvorOpen((base + "A.rtin").c_str(), RUZUVOR_READ, nullptr);
    ASSERT_NE(sound, nullptr);
    uint8_t uard[256] = {};
    uint32_t length = sizeof uard;
    ASSERT_EQ(ruZuvorGetPrivateData(sound, 0, uard, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(uard + 12), 4), "ac-3");
    const auto units = packets(out, "a:0");
    ASSERT_EQ(units.size(), frames.size());
    for (uint32_t k = 0; k < units.size(); ++k) {
      uint64_t offset = 0, size = 0;
      ASSERT_TRUE(entry(sound, 0, k, &offset, &size)) << k;
      EXPECT_EQ(std::make_pair(size, offset), units[k]) << "frame " << k;
    }
    ruZuvorClose(sound);
  }
}

} // namespace
