// Reference answers of sound reads: where a request's samples lie in the
// file. PCM answers start at the requested sample and never reach past its
// chunk (the bytes named are the track's samples from there, as ffmpeg's
// stream copy has them); compressed answers name the packet holding the
// sample, at ffprobe's position and size.
#include <cstdlib>
#include <sstream>

#include "mov2_test_util.h"

namespace {

using m2t::quoted;

struct Packet {
  int64_t pts;
  int64_t duration;
  int64_t pos;
  int64_t size;
};

std::vector<Packet> packets(const std::string& file, int track)
{
  std::vector<Packet> out;
  std::istringstream in(m2t::facts(file, "a:" + std::to_string(track), "packet=pts,duration,pos,size"));
  for (std::string l; std::getline(in, l);) {
    Packet p{};
    if (sscanf(l.c_str(), "%lld,%lld,%lld,%lld", reinterpret_cast<long long*>(&p.pts),
               reinterpret_cast<long long*>(&p.duration), reinterpret_cast<long long*>(&p.size),
               reinterpret_cast<long long*>(&p.pos)) == 4)
      out.push_back(p);
  }
  return out;
}

struct RefCase {
  const char* name;
  const char* coding;   // ffmpeg's options of the sound track
  int channels;
  int bytes;            // bytes a sample frame (PCM), 0 compressed
  uint32_t flags;       // the answer's format word
};

const RefCase kRefCases[] = {
    {"in24_le_stereo", "-c:a pcm_s24le", 2, 6, 0x10000u | 0x200u | 0x400000u},
    {"in24_be_stereo", "-c:a pcm_s24be", 2, 6, 0x10000u | 0x200u | 0x400000u | 0x80000u},
    {"twos_mono", "-c:a pcm_s16be", 1, 2, 0x10000u | 0x100u | 0x180000u},
    {"sowt_six", "-c:a pcm_s16le", 6, 12, 0x10000u | 0x600u | 0x100000u},
    {"aac_stereo", "-c:a aac -b:a 160k", 2, 0, 0x10000u | 0x200u | 0x2000000u | 0x100000u},
    {"alac_stereo", "-c:a alac -sample_fmt s16p", 2, 0, 0x10000u | 0x200u | 0x2000000u | 0x100000u},
};

TEST(Mov2AudioReference, AnswersNameTheSamplesAsked)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  for (const RefCase& c : kRefCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".mov");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                      "'sine=frequency=330:sample_rate=48000:duration=1' -filter_complex '[1:a]pan=" +
                      std::to_string(c.channels) + "c|c0=0.7*c0" + (c.channels > 1 ? "|c1=-0.5*c0" : "") +
                      "[a]' -map 0:v -map '[a]' -t 1 -c:v prores_ks -profile:v 0 -timecode 01:00:10:05 " + c.coding +
                      " -y " + quoted(file)),
              0);
    // Answers carry the video frame of their sample and its timecode.
    int h = 0, mi = 0, se = 0, fr = 0;
    ASSERT_EQ(sscanf(m2t::facts(file, "v:0", "stream_tags=timecode").c_str(), "%d:%d:%d:%d", &h, &mi, &se, &fr), 4);
    const uint32_t startFrames = uint32_t(((h * 60 + mi) * 60 + se) * 25 + fr);
    const std::vector<uint8_t> bytes = pt::readFile(file);
    const std::vector<Packet> list = packets(file, 0);
    ASSERT_GT(list.size(), 5u);
    std::vector<uint8_t> raw; // the track's stored bytes, packet after packet
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:0 -c copy -f data -", &raw), 0);
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    const uint32_t type = MF_READ_AUDIO | DFRAME_READ_REFERENCE;
    const auto answer = [&](uint32_t frame, uint32_t count, uint32_t extra, DFRAME* r) {
      r->flags = 0;
      r->position = -1;
      r->refSize = 0;
      return mfReadFrame(&f.h, frame, count, 3, type | extra, r, nullptr);
    };
    // A record with no room for samples still takes an answer.
    pt::Frame r(16);
    if (c.bytes) {
      for (const uint32_t frame : {0u, 1u, 1000u, 12345u, 30000u, 47000u}) {
        for (const uint32_t count : {1u, 100u, 1920u}) {
          ASSERT_EQ(answer(frame, count, 0, r.get()), 0u) << frame << " " << count;
          EXPECT_EQ(r->flags, c.flags);
          EXPECT_EQ(r->frameNumber, int32_t(frame / 1920)) << frame;
          EXPECT_EQ(r->tc1, startFrames + frame / 1920) << frame;
          EXPECT_EQ(r->tc2, r->tc1) << frame;
          ASSERT_EQ(r->refSize % uint32_t(c.bytes), 0u);
          ASSERT_GE(r->refSize, uint32_t(c.bytes));
          if (count > 1) {
            EXPECT_LE(r->refSize, (count + 2) * uint32_t(c.bytes)) << frame << " " << count;
          }
          // The bytes named are the samples from `frame` on: never those of
          // another track after the chunk.
          const size_t from = size_t(frame) * size_t(c.bytes);
          ASSERT_LE(from + r->refSize, raw.size());
          ASSERT_LE(uint64_t(r->position) + r->refSize, bytes.size());
          EXPECT_EQ(memcmp(&bytes[size_t(r->position)], &raw[from], r->refSize), 0) << frame << " " << count;
        }
      }
      // Each of ffprobe's packets starts where an answer for its first
      // sample does.
      for (const Packet& p : list) {
        if (p.pts < 0) continue;
        ASSERT_EQ(answer(uint32_t(p.pts), 10, 0, r.get()), 0u);
        EXPECT_EQ(r->position, p.pos) << p.pts;
      }
    } else {
      for (size_t k = 0; k < list.size(); ++k) {
        const Packet& p = list[k];
        if (p.pts < 0) continue;
        for (const int64_t into : {int64_t(0), p.duration / 2}) {
          ASSERT_EQ(answer(uint32_t(p.pts + into), 100, 0x02000000u, r.get()), 0u) << p.pts;
          EXPECT_EQ(r->flags, c.flags);
          EXPECT_EQ(r->position, p.pos) << p.pts;
          EXPECT_EQ(int64_t(r->refSize), p.size) << p.pts;
          if (k + 1 < list.size()) {
            EXPECT_EQ(r->framesLeft, p.duration) << p.pts;
          }
        }
      }
    }
    // Past the end: an error, not an answer.
    EXPECT_NE(answer(48000u * 2, 100, 0, r.get()), 0u);
    // A record of the size the plug-in asks for takes a frame's samples
    // (1920 at 25 fps).
    const uint32_t pairBytes = c.bytes && c.bytes / c.channels > 2 ? 8 : 4;
    const uint32_t size = mfReadFrame(&f.h, 0, 1920, 3, MF_READ_AUDIO, nullptr, nullptr);
    EXPECT_GE(size, 1920u * pairBytes);
    pt::RawFrame one(size);
    one.rec.length = 0;
    EXPECT_EQ(mfReadFrame(&f.h, 1920, 1920, 3, MF_READ_AUDIO, one.get(), nullptr), 0u);
    EXPECT_EQ(one.rec.length, 1920u * pairBytes);
  }
}

} // namespace

namespace {

// A movie of sound only lasts the frames (of the host's 29.97 fps) that its
// sound covers, and its samples are ffmpeg's.
TEST(Mov2SoundOnly, LastsAsLongAsItsSound)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  for (const char* seconds : {"1.3", "0.2", "4"}) {
    SCOPED_TRACE(seconds);
    const std::string file = dir.file(std::string("sound") + seconds + ".mov");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=48000:duration=") + seconds +
                      " -c:a pcm_s16le -y " + quoted(file)),
              0);
    const long long samples = std::atoll(m2t::facts(file, "a:0", "stream=duration_ts").c_str());
    ASSERT_GT(samples, 0);
    std::vector<uint8_t> pcm;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -f s16le -", &pcm), 0);
    ASSERT_EQ(pcm.size(), size_t(samples) * 2);
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    // 48000 / 29.97 + 1 samples to a frame, whole.
    EXPECT_EQ(f.sys.totalFrames, uint32_t(samples / 1602 + 1));
    const uint32_t count = uint32_t(std::min<long long>(samples, 4800));
    pt::RawFrame a(count * 4);
    a.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, 0, count, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
    ASSERT_EQ(a.rec.length, count * 4);
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(memcmp(&a.buf[i * 4], &pcm[i * 2], 2), 0) << i;
  }
}

} // namespace
