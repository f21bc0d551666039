// 608 caption tracks: ffmpeg's movie made from an SCC file, read through
// the host (each frame's caption area against ffmpeg's demux of the
// track), and copied with mfcopy (ffmpeg's demux of the copy equal to the
// source's, read back here the same).
#include <unistd.h>

#include <algorithm>
#include <map>

#include "kvcc.h"
#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using Captions = std::map<uint32_t, std::vector<uint8_t>>;

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

int hexValue(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }

// ffmpeg's demux of the first subtitle track: each packet's pairs of one
// field (its 0xFC triplets, or 0xFD for field 2) by the frame its time
// falls on; padding-only packets carry no caption.
Captions ffmpegCaptions(const std::string& file, double fps, uint8_t field = 0xFC)
{
  Captions out;
  const std::string text = pt::runText("ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,data "
                                       "-show_data -of default=nw=1 '" + file + "'");
  std::istringstream in(text);
  double pts = -1;
  std::vector<uint8_t> bytes;
  auto flush = [&] {
    std::vector<uint8_t> pairs;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
      if (bytes[i] == field && !(bytes[i + 1] == 0x80 && bytes[i + 2] == 0x80)) {
        pairs.push_back(bytes[i + 1]);
        pairs.push_back(bytes[i + 2]);
      }
    if (pts >= 0 && !pairs.empty()) {
      auto& v = out[uint32_t(pts * fps + 0.5)];
      v.insert(v.end(), pairs.begin(), pairs.end());
    }
    bytes.clear();
  };
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("pts_time=", 0) == 0) {
      flush();
      pts = atof(l.c_str() + 9);
      continue;
    }
    // Hex dump lines: "00000000: fc94 20fc ...  ascii".
    const size_t colon = l.find(": ");
    if (colon != 8) continue;
    const std::string hex = l.substr(colon + 2, 40);
    int hi = -1;
    for (char c : hex) {
      const int v = hexValue(c);
      if (v < 0) continue;
      if (hi < 0) {
        hi = v;
      } else {
        bytes.push_back(uint8_t(hi * 16 + v));
        hi = -1;
      }
    }
  }
  flush();
  return out;
}

// The caption areas of every frame read through the host.
Captions hostCaptions(const std::string& file, uint32_t* frames)
{
  Captions out;
  pt::OpenedFile f(file);
  if (!f.h) return out;
  *frames = f.vid.length;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < f.vid.length; ++i) {
    const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    pt::RawFrame r(size);
    // A record left with another frame's captions is cleared by the read.
    r.rec.captionFlags = 0x100;
    r.rec.captionLength = 2;
    if (mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr) != 0) break;
    if (r.rec.captionLength) {
      EXPECT_EQ(r.rec.captionFlags & 0x300u, 0x100u) << "frame " << i;
      out[i].assign(r.rec.caption, r.rec.caption + std::min<uint32_t>(r.rec.captionLength, sizeof r.rec.caption));
    }
  }
  return out;
}

TEST(Mov2Captions, Captions608ReachEachFrameAndSurviveACopy)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string scc = dir.file("captions.scc"), src = dir.file("src.mov"), copy = dir.file("copy.mov");
  ASSERT_TRUE(m2t::captionMovie(scc, src, 3));
  const double fps = 30000.0 / 1001.0;
  // The captions of the SCC file (ffmpeg's demux of the movie leaves out
  // the last, which its muxer puts at the end of the track's edit).
  const Captions want = ffmpegCaptions(scc, fps);
  ASSERT_EQ(want.size(), 3u);
  EXPECT_EQ(want.begin()->first, 5u);
  uint32_t frames = 0;
  EXPECT_EQ(hostCaptions(src, &frames), want);
  ASSERT_GT(frames, 90u);

  // A decoded read carries the frame's captions too.
  {
    pt::OpenedFile f(src);
    ASSERT_NE(f.h, nullptr);
    const uint32_t bytes = mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
    pt::RawFrame r(bytes);
    ASSERT_EQ(mfReadFrameUnc(&f.h, 5, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
    ASSERT_EQ(r.rec.captionLength, want.at(5).size());
    EXPECT_EQ(memcmp(r.rec.caption, want.at(5).data(), r.rec.captionLength), 0);
    ASSERT_EQ(mfReadFrameUnc(&f.h, 6, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
    EXPECT_EQ(r.rec.captionLength, 0u);
  }

  ASSERT_EQ(pt::run(m2t::toolPath("mfcopy") + " -p '" + src + "' '" + copy + "' 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error -i '" + copy + "' 2>&1"), "");
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams s:0 -show_entries stream=codec_tag_string -of csv=p=0 '" +
                        copy + "'"),
            "c608\n");
  EXPECT_EQ(ffmpegCaptions(copy, fps), want);
  uint32_t copied = 0;
  EXPECT_EQ(hostCaptions(copy, &copied), want);
  EXPECT_EQ(copied, frames);
}

// Several caption samples, the first at frame 0: each reaches its own
// frame, read here and in an mfcopy of the movie. ffmpeg's muxer ends the
// caption track's edit where its last sample (of no duration) starts, so
// ffmpeg's demux of the movie shows only the first; the reference is its
// demux of the SCC file itself, and of the copy.
TEST(Mov2Captions, EveryCaptionSampleReachesItsFrameAndTheCopy)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string scc = dir.file("later.scc"), src = dir.file("src.mov"), copy = dir.file("copy.mov");
  ASSERT_TRUE(pt::writeFile(scc, "Scenario_V1.0\n\n"
                                 "00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 4c4c cf80 942c 942c\n\n"
                                 "00:00:00:12\t9420 9420 9470 9470 d9c5 d380 942f 942f\n\n"
                                 "00:00:01:00\t9420 9420 94d0 94d0 cdc5 942f 942f\n\n"
                                 "00:00:01:15\t942c 942c\n"));
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -i '" + scc +
                    "' -t 2 -map 0:v -map 1 -c:v prores_ks -profile:v 0 -c:s copy -y '" + src + "'"),
            0);
  const double fps = 30000.0 / 1001.0;
  const Captions want = ffmpegCaptions(scc, fps);
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(want.begin()->first, 0u);
  EXPECT_EQ(want.rbegin()->first, 45u);
  uint32_t frames = 0;
  EXPECT_EQ(hostCaptions(src, &frames), want);
  // A read of a later frame after a jump finds its caption too.
  {
    pt::OpenedFile f(src);
    ASSERT_NE(f.h, nullptr);
    for (const uint32_t i : {45u, 12u, 30u, 0u}) {
      const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      pt::RawFrame r(size);
      ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << i;
      EXPECT_EQ(std::vector<uint8_t>(r.rec.caption, r.rec.caption + r.rec.captionLength), want.at(i)) << i;
    }
  }
  ASSERT_EQ(pt::run(m2t::toolPath("mfcopy") + " -p '" + src + "' '" + copy + "' 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error -i '" + copy + "' 2>&1"), "");
  EXPECT_EQ(ffmpegCaptions(copy, fps), want);
  uint32_t copied = 0;
  EXPECT_EQ(hostCaptions(copy, &copied), want);
  EXPECT_EQ(copied, frames);
}

// Field-2 pairs ('cdt2' boxes): ffmpeg's movie with its first caption
// sample split in place into a field-1 and a field-2 box and its second
// sample made field 2. Each frame's caption area takes the fields in turns
// (field 1 first), padded with 0x80 0x80; ffmpeg demuxes them as its 0xFC
// and 0xFD triplets.
TEST(Mov2Captions, Field2PairsReachEachFrame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string scc = dir.file("captions.scc"), src = dir.file("src.mov"), both = dir.file("both.mov");
  ASSERT_TRUE(m2t::captionMovie(scc, src, 0));
  std::vector<uint8_t> file = pt::readFile(src);
  const auto find = [&](std::initializer_list<uint8_t> head) {
    const std::vector<uint8_t> h(head);
    auto it = std::search(file.begin(), file.end(), h.begin(), h.end());
    return it == file.end() ? std::string::npos : size_t(it - file.begin());
  };
  // 15 pairs: a 'cdat' box of 4, then a 'cdt2' box (its header over pairs
  // 5 to 8) of the last 7.
  const size_t first = find({0, 0, 0, 38, 'c', 'd', 'a', 't', 0x94, 0x20});
  ASSERT_NE(first, std::string::npos);
  const uint8_t split[] = {0, 0, 0, 16, 'c', 'd', 'a', 't'}, second[] = {0, 0, 0, 22, 'c', 'd', 't', '2'};
  memcpy(&file[first], split, 8);
  memcpy(&file[first + 16], second, 8);
  const size_t whole = find({0, 0, 0, 24, 'c', 'd', 'a', 't', 0x94, 0x20});
  ASSERT_NE(whole, std::string::npos);
  memcpy(&file[whole + 4], "cdt2", 4);
  ASSERT_TRUE(pt::writeFile(both, file.data(), file.size()));

  const double fps = 30000.0 / 1001.0;
  Captions f1 = ffmpegCaptions(both, fps, 0xFC);
  const Captions f2 = ffmpegCaptions(both, fps, 0xFD);
  // The last caption ffmpeg's demux leaves out (it starts where the
  // track's edit ends), from the SCC file.
  const Captions last = ffmpegCaptions(scc, fps);
  ASSERT_EQ(last.size(), 3u);
  f1.insert(*last.rbegin());
  ASSERT_EQ(f1.size(), 2u);
  ASSERT_EQ(f2.size(), 2u);
  ASSERT_EQ(f1.at(5).size(), 8u);
  ASSERT_EQ(f2.at(5).size(), 14u);
  const auto check = [&](const std::string& file) {
    SCOPED_TRACE(file);
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    uint32_t seen = 0;
    for (uint32_t i = 0; i < f.vid.length; ++i) {
      const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      pt::RawFrame r(size);
      r.rec.captionFlags = 0x300;
      r.rec.captionLength = 4;
      ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << i;
      const bool has1 = f1.count(i) != 0, has2 = f2.count(i) != 0;
      EXPECT_EQ(r.rec.captionFlags & 0x300u, (has1 ? 0x100u : 0u) | (has2 ? 0x200u : 0u)) << i;
      std::vector<uint8_t> got[2];
      if (has1 && has2) {
        // Turns: a pair of each field, padding past the shorter run.
        for (size_t at = 0; at + 4 <= r.rec.captionLength; at += 4)
          for (int field = 0; field < 2; ++field)
            if (!(r.rec.caption[at + 2 * field] == 0x80 && r.rec.caption[at + 2 * field + 1] == 0x80))
              got[field].insert(got[field].end(), r.rec.caption + at + 2 * field, r.rec.caption + at + 2 * field + 2);
        EXPECT_EQ(r.rec.captionLength, 2 * std::max(f1.at(i).size(), f2.at(i).size())) << i;
      } else if (has1 || has2) {
        got[has1 ? 0 : 1].assign(r.rec.caption, r.rec.caption + r.rec.captionLength);
      } else {
        EXPECT_EQ(r.rec.captionLength, 0u) << i;
      }
      if (has1) {
        EXPECT_EQ(got[0], f1.at(i)) << i;
      }
      if (has2) {
        EXPECT_EQ(got[1], f2.at(i)) << i;
      }
      seen += has1 || has2;
      // The host's caption helpers find each field's first pair.
      if (has1 || has2) {
        uint8_t p1[2] = {}, p2[2] = {};
        const uint32_t found = kvccGet608Pairs(&r.rec, p1, p2);
        EXPECT_EQ(found, (has1 ? 1u : 0u) | (has2 ? 2u : 0u)) << i;
        if (has1) {
          EXPECT_EQ(std::vector<uint8_t>(p1, p1 + 2), std::vector<uint8_t>(f1.at(i).begin(), f1.at(i).begin() + 2));
        }
        if (has2) {
          EXPECT_EQ(std::vector<uint8_t>(p2, p2 + 2), std::vector<uint8_t>(f2.at(i).begin(), f2.at(i).begin() + 2));
        }
      }
    }
    EXPECT_EQ(seen, 3u);
  };
  check(both);

  // A copy keeps each field's pairs where they were: a 'cdat' box of the
  // field-1 pairs and a 'cdt2' box of the field-2 pairs.
  const std::string copy = dir.file("copy.mov");
  ASSERT_EQ(pt::run(m2t::toolPath("mfcopy") + " -p '" + both + "' '" + copy + "' 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error -i '" + copy + "' 2>&1"), "");
  EXPECT_EQ(ffmpegCaptions(copy, fps, 0xFC), f1);
  EXPECT_EQ(ffmpegCaptions(copy, fps, 0xFD), f2);
  check(copy);
}

// A caption distribution packet of field-1 pairs, checksummed.
std::vector<uint8_t> cdp(const std::vector<uint8_t>& pairs, uint16_t sequence)
{
  const size_t n = pairs.size() / 2;
  std::vector<uint8_t> p = {0x96, 0x69, uint8_t(13 + 3 * n), 0x4F, 0x43, uint8_t(sequence >> 8), uint8_t(sequence),
                            0x72, uint8_t(0xE0 | n)};
  for (size_t i = 0; i < n; ++i) p.insert(p.end(), {0xFC, pairs[2 * i], pairs[2 * i + 1]});
  p.insert(p.end(), {0x74, uint8_t(sequence >> 8), uint8_t(sequence)});
  uint8_t sum = 0;
  for (uint8_t b : p) sum = uint8_t(sum + b);
  p.push_back(uint8_t(0x100 - sum));
  return p;
}

// ffmpeg's demux of the movie's 'c708' track: each packet's bytes by the
// frame its time falls on.
std::map<uint32_t, std::vector<uint8_t>> ffmpegSamples(const std::string& file, double fps)
{
  std::map<uint32_t, std::vector<uint8_t>> out;
  std::string index;
  std::istringstream streams(
      pt::runText("ffprobe -v error -show_entries stream=index,codec_tag_string -of csv=p=0 '" + file + "'"));
  for (std::string l; std::getline(streams, l);)
    if (l.size() > 5 && l.compare(l.size() - 5, 5, ",c708") == 0) index = l.substr(0, l.size() - 5);
  if (index.empty()) return out;
  const std::string text = pt::runText("ffprobe -v error -select_streams " + index +
                                       " -show_entries packet=pts_time,data -show_data -of default=nw=1 '" + file +
                                       "'");
  std::istringstream in(text);
  double pts = -1;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("pts_time=", 0) == 0) {
      pts = atof(l.c_str() + 9);
      continue;
    }
    const size_t colon = l.find(": ");
    if (colon != 8 || pts < 0) continue;
    std::vector<uint8_t>& bytes = out[uint32_t(pts * fps + 0.5)];
    int hi = -1;
    for (char c : l.substr(colon + 2, 40)) {
      const int v = hexValue(c);
      if (v < 0) continue;
      if (hi < 0) {
        hi = v;
      } else {
        bytes.push_back(uint8_t(hi * 16 + v));
        hi = -1;
      }
    }
  }
  return out;
}

// 708 caption tracks ('c708'): an ffmpeg movie whose caption track is made
// a 708 one in place, its samples rewritten as 'ccdp' boxes. Each frame's
// caption area holds the packet of ffmpeg's demux of the sample, behind the
// area's header; a packet claiming more bytes than its box gives none.
TEST(Mov2Captions, Captions708ReachEachFrame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string scc = dir.file("captions.scc"), src = dir.file("src.mov"), dtv = dir.file("708.mov");
  ASSERT_TRUE(m2t::captionMovie(scc, src, 0));
  const std::vector<uint8_t> source = pt::readFile(src);
  const auto box = [](uint32_t size, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> b = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                              'c', 'c', 'd', 'p'};
    b.insert(b.end(), payload.begin(), payload.end());
    b.resize(size, 0);
    return b;
  };
  const auto prefixed = [](const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> p = {0x61, 0x01, uint8_t(packet.size())};
    p.insert(p.end(), packet.begin(), packet.end());
    return p;
  };
  const std::vector<uint8_t> five = cdp({0x94, 0x20, 0x94, 0x20, 0x94, 0xae, 0x94, 0xae, 0x94, 0x52}, 7);
  const std::vector<uint8_t> four = cdp({0x94, 0x20, 0x94, 0x20, 0x94, 0xae, 0x94, 0xae}, 7);
  const std::vector<uint8_t> one = cdp({0x94, 0x70}, 8);
  // The two caption samples (38 and 24 bytes) as 'ccdp' boxes: a packet of
  // five pairs with two bytes to spare, one behind the 0x61 0x01 prefix, a
  // packet of one pair, and a header claiming 64 bytes.
  const struct {
    const char* name;
    std::vector<uint8_t> first, second;
    size_t captions;  // frames with a packet
  } variants[] = {
      {"plain_and_overlong", box(38, five), box(24, {0x96, 0x69, 64, 0x4F, 0x43, 0, 7, 0x72}), 1},
      {"prefixed_and_plain", box(38, prefixed(four)), box(24, one), 2},
  };
  const double fps = 30000.0 / 1001.0;
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<uint8_t> file = source;
    const auto find = [&](const std::vector<uint8_t>& h) {
      auto it = std::search(file.begin(), file.end(), h.begin(), h.end());
      return it == file.end() ? std::string::npos : size_t(it - file.begin());
    };
    const size_t first = find({0, 0, 0, 38, 'c', 'd', 'a', 't', 0x94, 0x20});
    const size_t second = find({0, 0, 0, 24, 'c', 'd', 'a', 't', 0x94, 0x20});
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    std::copy(v.first.begin(), v.first.end(), file.begin() + long(first));
    std::copy(v.second.begin(), v.second.end(), file.begin() + long(second));
    for (size_t at = find({'c', '6', '0', '8'}); at != std::string::npos; at = find({'c', '6', '0', '8'}))
      memcpy(&file[at], "c708", 4);
    ASSERT_TRUE(pt::writeFile(dtv, file.data(), file.size()));

    const auto samples = ffmpegSamples(dtv, fps);
    ASSERT_EQ(samples.size(), 2u);
    std::map<uint32_t, std::vector<uint8_t>> want;  // the packets the samples hold whole
    for (const auto& [frame, s] : samples) {
      ASSERT_GE(s.size(), 12u);
      ASSERT_EQ(memcmp(&s[4], "ccdp", 4), 0);
      const uint32_t size = be32(s.data());
      const size_t at = s[8] == 0x61 ? 11 : 8;
      if (size_t(s[at + 2]) + at <= size) want[frame].assign(s.begin() + long(at), s.begin() + long(at + s[at + 2]));
    }
    ASSERT_EQ(want.size(), v.captions);
    EXPECT_EQ(want.begin()->second, v.captions == 1 ? five : four);
    pt::OpenedFile f(dtv);
    ASSERT_NE(f.h, nullptr);
    for (uint32_t i = 0; i < f.vid.length; ++i) {
      const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      pt::RawFrame r(size);
      r.rec.captionFlags = 0x1000;
      r.rec.captionLength = 9;
      ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << i;
      const auto w = want.find(i);
      if (w == want.end()) {
        EXPECT_EQ(r.rec.captionLength, 0u) << i;
        EXPECT_EQ(r.rec.captionFlags & 0x1300u, 0u) << i;
        continue;
      }
      EXPECT_EQ(r.rec.captionFlags & 0x1300u, 0x1000u) << i;
      ASSERT_EQ(r.rec.captionLength, w->second.size() + 7) << i;
      const uint8_t head[7] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(w->second.size())};
      EXPECT_EQ(memcmp(r.rec.caption, head, 7), 0) << i;
      EXPECT_EQ(std::vector<uint8_t>(r.rec.caption + 7, r.rec.caption + r.rec.captionLength), w->second) << i;
      // The host's caption helpers find the packet's first field-1 pair.
      uint8_t p[2] = {};
      EXPECT_EQ(kvccGet608Pairs(&r.rec, p, nullptr), 1u) << i;
      EXPECT_EQ(p[0], w->second[10]) << i;
      EXPECT_EQ(p[1], w->second[11]) << i;
    }
    if (v.captions < 2) continue;
    // A copy keeps each packet's caption data (renumbered in its own
    // sequence): ffmpeg's demux of the copy and the copy read back here.
    const std::string copy = dir.file("copy.mov");
    ASSERT_EQ(pt::run(m2t::toolPath("mfcopy") + " -p '" + dtv + "' '" + copy + "' 164"), 0);
    EXPECT_EQ(pt::runText("ffprobe -v error -i '" + copy + "' 2>&1"), "");
    const auto copied = ffmpegSamples(copy, fps);
    pt::OpenedFile g(copy);
    ASSERT_NE(g.h, nullptr);
    for (const auto& [frame, packet] : want) {
      SCOPED_TRACE(frame);
      const auto c = copied.find(frame);
      ASSERT_NE(c, copied.end());
      ASSERT_GE(c->second.size(), 8u + packet.size());
      const std::vector<uint8_t> data(packet.begin() + 7, packet.end() - 4);  // cc_data section
      EXPECT_EQ(std::vector<uint8_t>(c->second.begin() + 15, c->second.begin() + 15 + long(data.size())), data);
      const uint32_t size = mfReadFrame(&g.h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      pt::RawFrame r(size);
      ASSERT_EQ(mfReadFrame(&g.h, frame, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
      ASSERT_EQ(r.rec.captionLength, packet.size() + 7);
      EXPECT_EQ(std::vector<uint8_t>(r.rec.caption + 14, r.rec.caption + 14 + data.size()), data);
    }
  }
}

} // namespace
