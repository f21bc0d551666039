// The colour description of a movie read through the host: the video
// record's words are the track's colr codes as ffprobe reads them, the
// defaults of the picture size without a colr box,
// and every picture, ffmpeg's decode, carries the record's three codes.
#include "colour_probe.h"
#include "mov2_test_util.h"
#include "mov_sample_entry.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

namespace {

using m2t::facts;
using m2t::quoted;

std::string md5(const uint8_t* p, size_t n)
{
  uint8_t d[16];
  av_md5_sum(d, p, int(n));
  char t[33];
  for (int i = 0; i < 16; ++i) snprintf(t + 2 * i, 3, "%02x", d[i]);
  return t;
}

std::string entry(const std::string& file, const char* name)
{
  std::string t = facts(file, "v:0", std::string("stream=") + name);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

TEST(Mov2Colour, RecordAndPicturesCarryTheTracksColourDescription)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* size;
    const char* tags;      // ffmpeg's options
    bool colr;             // the movie has a colr box whose codes ffprobe reads
    XJQCOLOUR want;        // the record's words
  } cases[] = {
      {"pq2020", "1280x720", "-color_range tv -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc", true,
       {0, 9, 16, 9}},
      {"hlg709", "1280x720", "-color_primaries bt709 -color_trc arib-std-b67 -colorspace bt709", true, {0, 1, 18, 1}},
      {"nocolr625", "720x576", "-movflags -write_colr", false, {0, 5, 1, 6}},
      {"nocolr720", "1280x720", "-movflags -write_colr", false, {0, 1, 1, 1}},
  };
  pt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.file(std::string(c.name) + ".mov");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size +
                      ":rate=25 -frames:v 3 -c:v rawvideo -pix_fmt uyvy422 " + c.tags + " -y " + quoted(src)),
              0);
    if (c.colr) {
      // ffprobe's codes, through libavutil's names.
      EXPECT_EQ(uint32_t(av_color_primaries_from_name(entry(src, "color_primaries").c_str())), c.want.primaries);
      EXPECT_EQ(uint32_t(av_color_transfer_from_name(entry(src, "color_transfer").c_str())), c.want.transfer);
      EXPECT_EQ(uint32_t(av_color_space_from_name(entry(src, "color_space").c_str())), c.want.matrix);
      EXPECT_EQ(entry(src, "color_range") == "pc" ? 1u : 0u, c.want.range);
    } else {
      EXPECT_EQ(entry(src, "color_primaries"), "unknown") << "the movie has no colr box";
    }
    MFHANDLE h = mfOpen(src.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 164);
    ASSERT_NE(h, nullptr);
    uint32_t vm = 0;
    mfChannels(&h, &vm, nullptr, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    mfGetFileInfo(&h, vm, &sys, &vid, nullptr, nullptr);
    const XJQCOLOUR got = xjqVideoColour(&vid);
    EXPECT_EQ(got.range, c.want.range);
    EXPECT_EQ(got.primaries, c.want.primaries);
    EXPECT_EQ(got.transfer, c.want.transfer);
    EXPECT_EQ(got.matrix, c.want.matrix);

    const std::vector<std::string> want = m2t::uyvyFrameMd5s(src);
    ASSERT_EQ(want.size(), 3u);
    std::vector<uint8_t> buf(vid.bmi.sizeImage + 4096);
    for (uint32_t n = 0; n < 3; ++n) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      ASSERT_EQ(mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << "picture " << n;
      EXPECT_EQ(md5(buf.data(), rec.length), want[n]) << "picture " << n;
      uint32_t words[3];
      memcpy(words, rec.reserved60, sizeof words);
      EXPECT_EQ(words[0], c.want.primaries) << "picture " << n;
      EXPECT_EQ(words[1], c.want.transfer) << "picture " << n;
      EXPECT_EQ(words[2], c.want.matrix) << "picture " << n;
    }
    mfClose(&h);
  }
}



// A full-range movie read decoded: the record of the decoded pictures says
// the range they come in, and they are ffmpeg's decode into that range. The
// decoders give 8-bit H.264 and 8-bit 4:2:0 HEVC to the scaler as
// full-range formats, which it brings into video range; ten-bit H.264 and
// 4:2:2 HEVC keep the coded values. Without a range in a colr box the stored
// record says the range of the stream's own VUI, as ffprobe reads it.
// ProRes and MPEG-2 carry none (ffprobe: tv); DNxHR's Avid ACLR word (2,
// which ffprobe reads as full range) is not taken: our writer puts 2 into
// every Avid picture, and the atom's own description calls 2 video range.
TEST(Mov2Colour, DecodedRecordSaysThePicturesRange)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string h264 = "-c:v libx264 -preset veryfast -g 10 -pix_fmt ";
  const std::string hevc = "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10 -tag:v hvc1 -pix_fmt ";
  const struct {
    const char* name;
    const char* ext;
    std::string coding;
    bool vui;              // the stored record's range is ffprobe's
    uint32_t decodedRange; // and the decoded record's
  } cases[] = {
      {"h264_420_mov", "mov", h264 + "yuv420p", true, 0},
      {"h264_420_mp4", "mp4", h264 + "yuv420p", true, 0},
      {"h264_422_mp4", "mp4", h264 + "yuv422p", true, 0},
      {"h264_420_10_mp4", "mp4", h264 + "yuv420p10le", true, 1},
      {"hevc_420_mp4", "mp4", hevc + "yuv420p", true, 0},
      {"hevc_422_mov", "mov", hevc + "yuv422p", true, 1},
      {"prores_mov", "mov", "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", true, 0},
      {"dnxhr_mov", "mov", "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p", false, 0},
      {"mpeg2_mov", "mov", "-c:v mpeg2video -pix_fmt yuv422p", true, 0},
  };
  pt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.file(std::string(c.name) + "." + c.ext);
    if (pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -color_range pc " +
                c.coding + " -y " + quoted(src)) != 0) {
      if (c.coding.find("libx265") != std::string::npos) continue; // ffmpeg without libx265
      FAIL() << "ffmpeg";
    }
    pt::OpenedFile f(src);
    ASSERT_NE(f.h, nullptr);
    const uint32_t stored = xjqVideoColour(&f.vid).range;
    if (c.vui) {
      EXPECT_EQ(stored, entry(src, "color_range") == "pc" ? 1u : 0u) << entry(src, "color_range");
    }
    XJQVIDEO dv{};
    ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
    ASSERT_EQ(dv.bmi.compression, 0x32767579u);
    EXPECT_EQ(xjqVideoColour(&dv).range, c.decodedRange);
    // A stream the record calls video range is handed out as coded.
    colourprobe::expectDecodedInRange(f, src, size_t(dv.bmi.sizeImage), c.decodedRange || !stored ? 1u : 0u, 3);
  }
}

// Motion JPEG: a JPEG picture is full range unless ffmpeg's "CS=ITU601"
// comment says video range, and the stored record says so as ffprobe does
// (a colr box with a range byte wins). The decoder hands full-range 8-bit
// YCbCr JPEG to the packer as a full-range format, which brings it into
// video range; the decoded record says the range the pictures come in,
// whatever the colr box claims, and they are ffmpeg's decode into it.
TEST(Mov2Colour, MotionJpegDecodedRecordSaysThePicturesRange)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  // An nclx colr box: BT.709 codes and the full-range bit.
  const std::vector<uint8_t> nclxFull = {0, 0, 0, 19, 'c', 'o', 'l', 'r', 'n', 'c', 'l', 'x', 0, 1, 0, 1, 0, 1, 0x80};
  const struct {
    const char* name;
    const char* ext;
    const char* coding;
    bool colr;              // an nclx box saying full range is added
    bool probed;            // the stored record's range is ffprobe's
    uint32_t stored;        // the stored record's range
    uint32_t coded;         // the range the pictures are coded in
    uint32_t decodedRange;  // the decoded record's
  } cases[] = {
      {"j422_mov", "mov", "-pix_fmt yuvj422p", false, true, 1, 1, 0},
      {"j420_mov", "mov", "-pix_fmt yuvj420p", false, true, 1, 1, 0},
      {"j444_mov", "mov", "-pix_fmt yuvj444p", false, true, 1, 1, 0},
      {"tv422_mov", "mov", "-color_range tv -pix_fmt yuv422p", false, true, 0, 0, 0},
      {"j422_colr_mov", "mov", "-pix_fmt yuvj422p", true, false, 1, 1, 0},
      // AVI goes through the FFmpeg bridge, whose records are those of the
      // pictures it hands out.
      {"j422_avi", "avi", "-pix_fmt yuvj422p", false, false, 0, 1, 0},
      {"tv420_avi", "avi", "-color_range tv -pix_fmt yuv420p", false, false, 0, 0, 0},
  };
  pt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.file(std::string(c.name) + "." + c.ext);
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 6 "
                                  "-c:v mjpeg -strict unofficial ") +
                      c.coding + (c.colr ? " -movflags -write_colr" : "") + " -y " + quoted(src)),
              0);
    if (c.colr) {
      ASSERT_TRUE(movbox::addToSampleEntry(src, nclxFull));
    }
    if (c.probed) {
      EXPECT_EQ(colourprobe::probed(src).range, c.stored) << entry(src, "color_range");
    }
    pt::OpenedFile f(src);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(xjqVideoColour(&f.vid).range, c.stored);
    XJQVIDEO dv{};
    ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
    ASSERT_EQ(dv.bmi.compression, 0x32767579u);
    EXPECT_EQ(xjqVideoColour(&dv).range, c.decodedRange);
    colourprobe::expectDecodedInRange(f, src, size_t(dv.bmi.sizeImage), c.decodedRange, 1, c.coded);
  }
}
} // namespace
