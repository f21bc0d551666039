// The colour description of H.264 and HEVC transport streams read through
// the host: the video record's range, primaries, transfer and matrix words
// are the codes ffprobe reads from the sequence parameter set's VUI, 0
// where it says none (unspecified), and the pictures are still ffmpeg's;
// an HEVC stream's mastering display and content light level messages give
// the HDR text with ffprobe's values, an H.264 stream's those ffmpeg's
// bitstream trace reads. A full-range stream whose pictures come out of the
// decoder in video range says so in the record of the decoded pictures.
#include "colour_probe.h"
#include "hdr_probe.h"
#include "tsrfixtures.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

TEST(TsrColour, RecordWordsAreTheVuisCodes)
{
  const std::string h264 = " -c:v libx264 -preset veryfast -g 10 -pix_fmt yuv420p ";
  const std::string hevc = " -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10 -pix_fmt yuv420p ";
  const struct {
    const char* name;
    std::string coding;
    XJQCOLOUR want;    // ffprobe must read these too: the fixture is what it claims
  } kCases[] = {
      {"h264_pq2020", h264 + "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc", {0, 9, 16, 9}},
      // The decoded pictures of a full-range stream come in video range, as
      // ffmpeg's do.
      {"h264_full709", h264 + "-color_range pc -color_primaries bt709 -color_trc bt709 -colorspace bt709",
       {1, 1, 1, 1}},
      {"h264_untagged", h264, {0, 0, 0, 0}},
      {"h264_hlg_only", h264 + "-color_trc arib-std-b67", {0, 0, 18, 0}},
      {"hevc_hlg2020", hevc + "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc",
       {0, 9, 18, 9}},
      {"hevc_untagged", hevc, {0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        tsrfix::Make(std::string("colour_") + c.name + ".ts", tsrfix::Ffmpeg(tsrfix::Source(1) + c.coding + " -f mpegts {out}"));
    if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx264 and libx265";
    colourprobe::expectWords(colourprobe::probed(path), c.want);

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    colourprobe::expectWords(xjqVideoColour(&f.vid), c.want);

    const size_t bytes = size_t(f.vid.bmi.width) * size_t(std::abs(f.vid.bmi.height)) * 2;
    std::vector<uint8_t> all;
    ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-i '" + path + "' -map 0:v:0 -vsync passthrough -pix_fmt uyvy422 -f rawvideo -"),
                      &all),
              0);
    ASSERT_EQ(all.size(), bytes * f.vid.length);
    pt::RawFrame r{uint32_t(bytes)};
    for (uint32_t n = 0; n < f.vid.length; n += 7) {
      ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
      ASSERT_EQ(r.rec.length, bytes);
      EXPECT_EQ(memcmp(r.buf.data(), all.data() + bytes * n, bytes), 0) << "frame " << n;
    }
  }
}

TEST(TsrColour, HevcMasteringMessagesGiveTheHdrText)
{
  const auto hevc = [](const char* params) {
    return tsrfix::Ffmpeg(tsrfix::Source(1) + " -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params " +
                          "'log-level=none:keyint=10" + params + "' -color_primaries bt2020 -colorspace bt2020nc " +
                          "-color_trc smpte2084 -f mpegts {out}");
  };
  const struct {
    const char* name;
    std::string args;
    uint32_t present;
  } kCases[] = {
      // A minimum luminance of 1 puts emulation prevention bytes in the message.
      {"both", hevc(":master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):"
                    "max-cll=1000,400"),
       XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL},
      {"light", hevc(":max-cll=600,200"), XJQ_HDR_LIGHT_LEVEL},
      {"none", hevc(""), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = tsrfix::Make(std::string("hdr_") + c.name + ".ts", c.args);
    if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx265";
    const std::map<std::string, std::string> sd = hdrprobe::sideData(path, false);
    ASSERT_EQ(sd.count("red_x") == 1, (c.present & XJQ_HDR_MASTERING) != 0);
    ASSERT_EQ(sd.count("max_content") == 1, (c.present & XJQ_HDR_LIGHT_LEVEL) != 0);

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    const std::string text = hdrprobe::hdrText(&f.h);
    hdrprobe::expectValues(text, c.present, sd);
  }
}

// Full-range streams: the stored record keeps the stream's word (1); the
// record of the decoded pictures says the range they come in, and they are
// ffmpeg's decode into that range. The decoders give 8-bit H.264 and 8-bit
// 4:2:0 HEVC to the scaler as full-range formats, which it brings into
// video range; the others keep their range.
TEST(TsrColour, DecodedRecordSaysThePicturesRange)
{
  const std::string h264 = " -c:v libx264 -preset veryfast -g 10 -color_range pc -pix_fmt ";
  const std::string hevc = " -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10 -color_range pc -pix_fmt ";
  const struct {
    const char* name;
    std::string coding;
    uint32_t decodedRange;
  } kCases[] = {
      {"h264_420", h264 + "yuv420p", 0},     {"h264_422", h264 + "yuv422p", 0},
      {"h264_420_10", h264 + "yuv420p10le", 1}, {"hevc_420", hevc + "yuv420p", 0},
      {"hevc_422", hevc + "yuv422p", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = tsrfix::Make(std::string("range_") + c.name + ".ts",
                                          tsrfix::Ffmpeg(tsrfix::Source(1) + c.coding + " -f mpegts {out}"));
    if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx264 and libx265";
    ASSERT_EQ(colourprobe::probed(path).range, 1u);
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(xjqVideoColour(&f.vid).range, 1u);
    XJQVIDEO dv{};
    ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
    ASSERT_EQ(dv.bmi.compression, 0x32767579u);
    EXPECT_EQ(xjqVideoColour(&dv).range, c.decodedRange);

    colourprobe::expectDecodedInRange(f, path, size_t(dv.bmi.sizeImage), c.decodedRange, 6);
  }
}

// ffprobe's colour words of every picture of the file's first video stream
// by presentation time, and the presentation times of its packets in
// stored order.
struct FrameWords {
  std::map<int64_t, XJQCOLOUR> byPts;
  std::vector<XJQCOLOUR> inOrder;  // display order
  std::vector<int64_t> packetPts;
};
FrameWords probeFrameWords(const std::string& path)
{
  FrameWords w;
  std::istringstream frames(pt::runText("ffprobe -v error -select_streams v:0 -show_entries "
                                        "frame=pts,color_primaries,color_transfer,color_space -of default=nw=1 '" +
                                        path + "'"));
  int64_t pts = 0;
  XJQCOLOUR c{};
  int keys = 0;
  for (std::string line; std::getline(frames, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "pts") pts = std::stoll(v), keys |= 1;
    else if (k == "color_primaries") c.primaries = colourprobe::codeOf('p', v), keys |= 2;
    else if (k == "color_transfer") c.transfer = colourprobe::codeOf('t', v), keys |= 4;
    else if (k == "color_space") c.matrix = colourprobe::codeOf('m', v), keys |= 8;
    if (keys == 15) {
      w.byPts[pts] = c;
      w.inOrder.push_back(c);
      keys = 0;
    }
  }
  std::istringstream packets(
      pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + path + "'"));
  for (std::string line; std::getline(packets, line);)
    if (!line.empty() && line[0] != ',') w.packetPts.push_back(std::stoll(line));
  return w;
}

std::string wordsText(const uint32_t* w)
{
  return std::to_string(w[0]) + "/" + std::to_string(w[1]) + "/" + std::to_string(w[2]);
}
std::string wordsText(const XJQCOLOUR& c)
{
  const uint32_t w[3] = {c.primaries, c.transfer, c.matrix};
  return wordsText(w);
}

// Two recordings tagged differently joined at the transport-stream level
// (the second's times going on from the first's): every picture, stored or
// decoded, in order or after a seek to either side of the join, carries the
// primaries, transfer and matrix ffprobe reads for that very picture in the
// recording it came from, and the decoded ones are ffmpeg's pictures of the
// joined file. The clip's record keeps the first recording's words.
// (ffprobe of the joined file itself would give x265's HLG recording's
// alternative transfer message to the pictures after the join: its decoder
// keeps the message past the key pictures that end it.)
TEST(TsrColour, PictureWordsFollowTheSequenceParameterSetInForce)
{
  const std::string h264 = " -c:v libx264 -preset veryfast -g 10 -bf 2 -pix_fmt yuv420p ";
  const std::string hevc = " -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10 -pix_fmt yuv420p ";
  const std::string k709 = "-color_primaries bt709 -color_trc bt709 -colorspace bt709 ";
  const std::string kPq = "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc ";
  const std::string kHlg = "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc ";
  const struct {
    const char* name;
    std::string coding, first, second;
    XJQCOLOUR clip;  // the clip record's words: the first recording's
  } kCases[] = {
      {"h264_709_pq", h264, k709, kPq, {0, 1, 1, 1}},
      {"h264_untagged_709", h264, "", k709, {0, 0, 0, 0}},
      {"hevc_hlg_709", hevc, kHlg, k709, {0, 9, 18, 9}},
      {"hevc_709_pq", hevc, k709, kPq, {0, 1, 1, 1}},
  };
  pt::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string a = tsrfix::Make(std::string("join_") + c.name + "_a.ts",
                                       tsrfix::Ffmpeg(tsrfix::Source(2) + c.coding + c.first + "-f mpegts {out}"));
    const std::string b =
        tsrfix::Make(std::string("join_") + c.name + "_b.ts",
                     tsrfix::Ffmpeg(tsrfix::Source(2) + c.coding + c.second + "-output_ts_offset 2.08 -f mpegts {out}"));
    if (a.empty() || b.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx264 and libx265";
    std::vector<uint8_t> both = pt::readFile(a);
    const std::vector<uint8_t> second = pt::readFile(b);
    both.insert(both.end(), second.begin(), second.end());
    const std::string path = dir.file(std::string(c.name) + ".ts");
    ASSERT_TRUE(pt::writeFile(path, both.data(), both.size()));

    // Each picture's words: those of the same picture of its own recording.
    const FrameWords wa = probeFrameWords(a), wb = probeFrameWords(b);
    ASSERT_EQ(wa.inOrder.size(), 50u);
    ASSERT_EQ(wb.inOrder.size(), 50u);
    ASSERT_EQ(wa.packetPts.size(), 50u);
    ASSERT_EQ(wb.packetPts.size(), 50u);
    std::vector<std::string> stored, shown;
    for (const FrameWords* w : {&wa, &wb}) {
      for (int64_t pts : w->packetPts) {
        ASSERT_EQ(w->byPts.count(pts), 1u) << pts;
        stored.push_back(wordsText(w->byPts.at(pts)));
      }
      for (const XJQCOLOUR& x : w->inOrder) shown.push_back(wordsText(x));
    }
    ASSERT_NE(shown.front(), shown.back()) << "the recordings are tagged alike";

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.vid.length, 100u);
    colourprobe::expectWords(xjqVideoColour(&f.vid), c.clip);

    // Stored pictures: in order, then back and forth across the join.
    std::vector<uint32_t> order(100);
    for (uint32_t n = 0; n < 100; ++n) order[n] = n;
    for (uint32_t n : {75u, 12u, 55u, 3u, 99u, 48u, 50u, 47u, 63u}) order.push_back(n);
    pt::RawFrame st(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
    for (uint32_t n : order) {
      memset(st.rec.reserved60, 0xEE, sizeof st.rec.reserved60);
      ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, st.get(), nullptr), 0u) << "stored " << n;
      uint32_t got[3];
      memcpy(got, st.rec.reserved60, sizeof got);
      EXPECT_EQ(wordsText(got), stored[n]) << "stored " << n;
    }

    // A picture read first after the open, behind its key picture.
    for (uint32_t n : {57u, 23u, 88u, 51u}) {
      pt::OpenedFile g(path);
      ASSERT_NE(g.h, nullptr);
      ASSERT_EQ(mfReadFrame(&g.h, n, 1, 1, MF_READ_VIDEO, st.get(), nullptr), 0u) << "first stored " << n;
      uint32_t got[3];
      memcpy(got, st.rec.reserved60, sizeof got);
      EXPECT_EQ(wordsText(got), stored[n]) << "first stored " << n;
    }

    // Decoded pictures in display order: ffmpeg's pixels and ffprobe's words.
    const size_t bytes = size_t(f.vid.bmi.width) * size_t(std::abs(f.vid.bmi.height)) * 2;
    std::vector<uint8_t> all;
    ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-i '" + path + "' -map 0:v:0 -vsync passthrough -pix_fmt uyvy422 -f rawvideo -"),
                      &all),
              0);
    ASSERT_EQ(all.size(), bytes * 100);
    pt::RawFrame r{uint32_t(bytes)};
    for (uint32_t n : order) {
      memset(r.rec.reserved60, 0xEE, sizeof r.rec.reserved60);
      ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "decoded " << n;
      ASSERT_EQ(r.rec.length, bytes);
      EXPECT_EQ(memcmp(r.buf.data(), all.data() + bytes * n, bytes), 0) << "decoded " << n;
      uint32_t got[3];
      memcpy(got, r.rec.reserved60, sizeof got);
      EXPECT_EQ(wordsText(got), shown[n]) << "decoded " << n;
    }
  }
}

// The first value of each SEI field ffmpeg's bitstream trace shows:
// "display_primaries_x[0]" -> 13250, "max_content_light_level" -> 1000.
std::map<std::string, uint32_t> tracedFields(const std::string& path)
{
  std::map<std::string, uint32_t> out;
  std::istringstream lines(pt::runText("ffmpeg -nostdin -v trace -i '" + path +
                                       "' -map 0:v:0 -c copy -bsf:v trace_headers -f null - 2>&1 | grep -a trace_headers"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(']') == std::string::npos) continue;
    std::istringstream words(line.substr(line.find(']') + 1));
    std::string at, name, bits, eq;
    uint64_t value = 0;
    if (words >> at >> name >> bits >> eq >> value && eq == "=" && !out.count(name)) out[name] = uint32_t(value);
  }
  return out;
}

// The HDR text holds the parts `present` with the traced values.
void expectTraced(const std::string& text, uint32_t present, const std::map<std::string, uint32_t>& t)
{
  XJQ_HDR h{};
  ASSERT_EQ(present ? xjqutilParseHdr(text.c_str(), &h) : uint32_t(text.size()), present) << text;
  if (present & XJQ_HDR_MASTERING) {
    for (int i = 0; i < 3; ++i) {
      const std::string n = "[" + std::to_string(i) + "]";
      EXPECT_EQ(h.primaries[i][0], t.at("display_primaries_x" + n)) << i;
      EXPECT_EQ(h.primaries[i][1], t.at("display_primaries_y" + n)) << i;
    }
    EXPECT_EQ(h.whitePoint[0], t.at("white_point_x"));
    EXPECT_EQ(h.whitePoint[1], t.at("white_point_y"));
    EXPECT_EQ(h.maxLuminance, t.at("max_display_mastering_luminance"));
    EXPECT_EQ(h.minLuminance, t.at("min_display_mastering_luminance"));
  }
  if (present & XJQ_HDR_LIGHT_LEVEL) {
    EXPECT_EQ(h.maxContentLight, t.at("max_content_light_level"));
    EXPECT_EQ(h.maxAverageLight, t.at("max_pic_average_light_level"));
  }
}

// One SEI unit holding both messages, the second behind the first: the
// stream's mastering unit with the light level unit after it joined to it
// (its stop bit and the next unit's start code and header taken out), put
// back into a transport stream by ffmpeg (pictures without reordering, so
// that their times follow their order).
std::string joinedMessages(const std::string& source)
{
  const std::string es = tsrfix::Folder() + "/hdr_joined.h264", out = tsrfix::Folder() + "/hdr_joined.ts";
  if (pt::run(tsrfix::Ffmpeg("-i '" + source + "' -map 0:v:0 -c copy -f h264 '" + es + "'")) != 0) return "";
  std::string bytes = pt::runText("cat '" + es + "'");
  const size_t at = bytes.find(std::string("\x00\x00\x01\x06\x90", 5));
  if (at == std::string::npos) return "";
  size_t stop = at;
  while (stop > 0 && bytes[stop - 1] == 0) --stop;
  if (stop == 0 || uint8_t(bytes[stop - 1]) != 0x80) return "";
  bytes.erase(stop - 1, at + 4 - (stop - 1));
  {
    std::ofstream f(es, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  if (pt::run(tsrfix::Ffmpeg("-f h264 -i '" + es + "' -c copy -bsf:v setts=ts=N*3600 -f mpegts '" + out + "'")) != 0)
    return "";
  return out;
}

TEST(TsrColour, H264MasteringMessagesGiveTheHdrText)
{
  const auto h264 = [](const char* params) {
    return tsrfix::Ffmpeg(tsrfix::Source(1) + " -c:v libx264 -preset veryfast -g 10 -pix_fmt yuv420p " +
                          "-color_primaries bt2020 -colorspace bt2020nc -color_trc smpte2084 " +
                          (*params ? std::string("-x264-params '") + params + "' " : std::string()) +
                          "-f mpegts {out}");
  };
  // A minimum luminance of 50 puts emulation prevention bytes in the message.
  const char* const kBoth =
      "mastering-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):cll=1000,400";
  const struct {
    const char* name;
    std::string args;
    uint32_t present;
    bool joined;  // both messages in one SEI unit
  } kCases[] = {
      {"both", h264(kBoth), XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL, false},
      {"joined", h264((std::string(kBoth) + ":bframes=0").c_str()), XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL, true},
      {"mastering", h264("mastering-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(40000000,1)"),
       XJQ_HDR_MASTERING, false},
      {"light", h264("cll=600,200"), XJQ_HDR_LIGHT_LEVEL, false},
      {"none", h264(""), 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = tsrfix::Make(std::string("h264hdr_") + c.name + ".ts", c.args);
    if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx264";
    if (c.joined) {
      path = joinedMessages(path);
      ASSERT_FALSE(path.empty());
    }
    const std::map<std::string, uint32_t> traced = tracedFields(path);
    // The stream holds what the case says, as ffmpeg reads it.
    ASSERT_EQ(traced.count("white_point_x") == 1, (c.present & XJQ_HDR_MASTERING) != 0);
    ASSERT_EQ(traced.count("max_content_light_level") == 1, (c.present & XJQ_HDR_LIGHT_LEVEL) != 0);

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    const std::string text = hdrprobe::hdrText(&f.h);
    expectTraced(text, c.present, traced);
  }
}

} // namespace
