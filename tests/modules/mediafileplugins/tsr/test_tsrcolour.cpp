// The colour description of H.264 and HEVC transport streams read through
// the host: the video record's range, primaries, transfer and matrix words
// are the codes ffprobe reads from the sequence parameter set's VUI, 0
// where it says none (unspecified), and the pictures are still ffmpeg's;
// an HEVC stream's mastering display and content light level messages give
// the HDR text with ffprobe's values.
#include "colour_probe.h"
#include "hdr_probe.h"
#include "tsrfixtures.h"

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
    XJQINFO info{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
    const std::string text = info.text[XJQID_HDR] ? info.text[XJQID_HDR] : "";
    xjqInfoDelete(&info);
    hdrprobe::expectValues(text, c.present, sd);
  }
}

} // namespace
