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
