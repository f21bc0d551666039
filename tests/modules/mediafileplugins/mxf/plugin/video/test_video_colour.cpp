// The colour description of ffmpeg-made MXF files through the host: the
// video record's range, primaries, transfer and matrix words are the codes
// ffprobe reads from the picture descriptor's labels and reference levels,
// 0 where it reads none; the frames are still ffmpeg's packets; the
// descriptor's mastering display and content light level items give the HDR
// text with ffprobe's values.
#include "colour_probe.h"
#include "hdr_probe.h"
#include "mov_sample_entry.h"
#include "plugin_test_util.h"
#include "videomd5.h"

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// The file's frames are ffmpeg's packets of it.
void expectFfmpegPackets(pt::OpenedFile& f, const std::string& path)
{
  std::vector<std::string> want;
  std::istringstream in(pt::runText("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -c copy -f framemd5 -"));
  // stream, dts, pts, duration, size, hash[, packet side data]
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    std::istringstream fields(l);
    std::string field;
    for (int i = 0; i < 6; ++i) std::getline(fields, field, ',');
    want.push_back(field.substr(field.find_first_not_of(' ')));
  }
  ASSERT_EQ(f.vid.length, want.size());
  std::vector<uint8_t> got8;
  for (uint32_t n = 0; n < want.size(); ++n) {
    ASSERT_EQ(f.read(n, &got8), 0u) << "frame " << n;
    EXPECT_EQ(vmd5::Hex(got8.data(), got8.size()), want[n]) << "frame " << n;
  }
}

// Test helper: 16-bit local items added to the picture descriptor of the
// header metadata of an ffmpeg MXF file (items ffmpeg does not write), their
// tags to the primer; the room comes out of the fill that ends the header
// metadata, so nothing after it moves.
struct LocalItem {
  uint16_t tag;
  uint8_t ul[16];
  uint16_t value;
};
bool addDescriptorItems(const std::string& path, const std::vector<LocalItem>& items)
{
  std::vector<uint8_t> f;
  {
    std::ifstream in(path, std::ios::binary);
    f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  struct Klv {
    size_t at, berBytes, length;
  };
  const auto klvAt = [&](size_t at, Klv* k) {
    if (at + 17 > f.size()) return false;
    const uint8_t b = f[at + 16];
    k->at = at, k->berBytes = b < 0x80 ? 1 : 1 + (b & 0x7F), k->length = b < 0x80 ? b : 0;
    if (k->berBytes > 9 || at + 16 + k->berBytes > f.size()) return false;
    for (size_t i = 1; i < k->berBytes; ++i) k->length = k->length << 8 | f[at + 16 + i];
    return at + 16 + k->berBytes + k->length <= f.size();
  };
  const auto keyIs = [&](const Klv& k, const char* hex, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
      if (i != 7 && f[k.at + i] != uint8_t(strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16))) return false;
    return true;
  };
  const auto setLength = [&](const Klv& k, size_t length) {
    for (size_t i = 1; i < k.berBytes; ++i) f[k.at + 16 + i] = uint8_t(length >> (8 * (k.berBytes - 1 - i)));
  };
  // The header partition's sets, up to the next partition.
  Klv primer{}, descriptor{}, fill{}, k{};
  bool havePrimer = false, haveDescriptor = false, haveFill = false;
  for (size_t at = 0; klvAt(at, &k); at += 16 + k.berBytes + k.length) {
    if (at && keyIs(k, "060e2b34020501010d01020101", 13) && f[at + 13] >= 2 && f[at + 13] <= 4) break;  // a partition
    if (keyIs(k, "060e2b34020501010d01020101050100", 16)) primer = k, havePrimer = true;
    if (keyIs(k, "060e2b34025301010d01010101012800", 16) || keyIs(k, "060e2b34025301010d01010101012900", 16))
      descriptor = k, haveDescriptor = true;
    if (keyIs(k, "060e2b34010101010301021001000000", 16) && haveDescriptor) fill = k, haveFill = true;
  }
  const size_t added = items.size() * (18 + 6);
  if (!havePrimer || !haveDescriptor || !haveFill || primer.berBytes < 2 || descriptor.berBytes < 2 ||
      fill.berBytes < 2 || fill.length < added)
    return false;
  std::vector<uint8_t> entries, values;
  for (const LocalItem& i : items) {
    for (uint8_t b : {uint8_t(i.tag >> 8), uint8_t(i.tag)}) entries.push_back(b);
    entries.insert(entries.end(), i.ul, i.ul + 16);
    for (uint8_t b : {uint8_t(i.tag >> 8), uint8_t(i.tag), uint8_t(0), uint8_t(2), uint8_t(i.value >> 8), uint8_t(i.value)})
      values.push_back(b);
  }
  // From the end back, so that the places found stay right.
  setLength(fill, fill.length - added);
  f.erase(f.begin() + long(fill.at + 16 + fill.berBytes + fill.length - added),
          f.begin() + long(fill.at + 16 + fill.berBytes + fill.length));
  f.insert(f.begin() + long(descriptor.at + 16 + descriptor.berBytes + descriptor.length), values.begin(), values.end());
  setLength(descriptor, descriptor.length + values.size());
  uint8_t* count = &f[primer.at + 16 + primer.berBytes];
  const uint32_t n = uint32_t(count[0]) << 24 | count[1] << 16 | count[2] << 8 | count[3];
  for (int i = 0; i < 4; ++i) count[i] = uint8_t((n + items.size()) >> (24 - 8 * i));
  f.insert(f.begin() + long(primer.at + 16 + primer.berBytes + primer.length), entries.begin(), entries.end());
  setLength(primer, primer.length + entries.size());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(f.data()), long(f.size()));
  return bool(out);
}

TEST(MxfVideoColour, RecordWordsAreFfprobesCodes)
{
  const std::string j2k = "-c:v jpeg2000 -pix_fmt yuv422p ";
  const struct {
    const char* name;
    std::string args;
    XJQCOLOUR want;  // ffprobe must read these too: the fixture is what it claims
  } kCases[] = {
      {"j2k_709", j2k + "-color_primaries bt709 -color_trc bt709 -colorspace bt709", {0, 1, 1, 1}},
      {"j2k_pq2020", j2k + "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc", {0, 9, 16, 9}},
      {"j2k_hlg2020", j2k + "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc", {0, 9, 18, 9}},
      {"j2k_625", j2k + "-color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg", {0, 5, 4, 5}},
      {"j2k_525", j2k + "-color_primaries smpte170m -color_trc smpte240m -colorspace smpte240m", {0, 6, 7, 7}},
      {"j2k_p3", j2k + "-color_primaries smpte432 -color_trc linear -colorspace ycgco", {0, 12, 8, 8}},
      {"j2k_dci", j2k + "-color_primaries smpte431 -color_trc smpte428 -colorspace bt2020nc", {0, 11, 17, 9}},
      {"j2k_2020_10", j2k + "-color_primaries bt2020 -color_trc bt2020-10 -colorspace bt709", {0, 9, 14, 1}},
      {"j2k_1361", j2k + "-color_primaries bt709 -color_trc bt1361e -colorspace bt709", {0, 1, 12, 1}},
      {"j2k_full", j2k + "-color_range pc", {1, 0, 0, 0}},
      {"j2k_untagged", j2k, {0, 0, 0, 0}},
      {"h264_pq2020", "-c:v libx264 -pix_fmt yuv420p -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc",
       {0, 9, 16, 9}},
  };
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".mxf");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 " + c.args +
                      " -an -f mxf '" + path + "'"),
              0);
    colourprobe::expectWords(colourprobe::probed(path), c.want);

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    colourprobe::expectWords(xjqVideoColour(&f.vid), c.want);
    expectFfmpegPackets(f, path);
  }
}

// ffmpeg writes the mastering display items of a stream that has them: a
// MOV with an 'mdcv' box copied into MXF.
TEST(MxfVideoColour, MasteringItemsGiveTheHdrText)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string mov = dir.file("mastering.mov"), mxf = dir.file("mastering.mxf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v jpeg2000 "
                    "-pix_fmt yuv422p -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc '" + mov + "'"),
            0);
  ASSERT_TRUE(movbox::addToSampleEntry(
      mov, movbox::mdcv({13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}, 10000000, 50)));
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -r 25 -i '" + mov + "' -c copy -strict unofficial -f mxf '" + mxf + "'"),
            0);
  const std::map<std::string, std::string> sd = hdrprobe::sideData(mxf, true);
  ASSERT_EQ(sd.count("red_x"), 1u) << "ffmpeg wrote no mastering display items";
  pt::OpenedFile f(mxf);
  ASSERT_NE(f.h, nullptr);
  const std::string text = hdrprobe::hdrText(&f.h);
  hdrprobe::expectValues(text, XJQ_HDR_MASTERING, sd);
  colourprobe::expectWords(xjqVideoColour(&f.vid), {0, 9, 16, 9});
}

// The content light level items (MaxCLL, MaxFALL), which ffmpeg reads and
// does not write, added to ffmpeg's descriptor: the HDR text holds ffprobe's
// values, beside the mastering display items where the file has those; a
// MaxFALL not given is 0 (not known) for both.
TEST(MxfVideoColour, LightLevelItemsGiveTheHdrText)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  // The items' registered labels, as ffmpeg reads them.
  const LocalItem maxCll{
      0xFF51, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0e, 0x0e, 0x20, 0x04, 0x01, 0x05, 0x03, 0x01, 0x01}, 1000};
  const LocalItem maxFall{
      0xFF52, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0e, 0x0e, 0x20, 0x04, 0x01, 0x05, 0x03, 0x01, 0x02}, 400};
  const struct {
    const char* name;
    bool mastering;  // the source carries mastering display values
    std::vector<LocalItem> items;
  } kCases[] = {
      {"light", false, {maxCll, maxFall}},
      {"both", true, {maxCll, maxFall}},
      {"cll_only", false, {maxCll}},
  };
  pt::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string mov = dir.file(std::string(c.name) + ".mov"), mxf = dir.file(std::string(c.name) + ".mxf");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v jpeg2000 "
                      "-pix_fmt yuv422p -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc '" + mov + "'"),
              0);
    if (c.mastering) {
      ASSERT_TRUE(movbox::addToSampleEntry(
          mov, movbox::mdcv({13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}, 10000000, 50)));
    }
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -r 25 -i '" + mov + "' -c copy -strict unofficial -f mxf '" + mxf + "'"),
              0);
    ASSERT_TRUE(addDescriptorItems(mxf, c.items));
    const std::map<std::string, std::string> sd = hdrprobe::sideData(mxf, true);
    ASSERT_EQ(sd.count("red_x"), c.mastering ? 1u : 0u);
    ASSERT_EQ(sd.count("max_content"), 1u) << "ffprobe reads no content light level items";

    pt::OpenedFile f(mxf);
    ASSERT_NE(f.h, nullptr);
    const std::string text = hdrprobe::hdrText(&f.h);
    hdrprobe::expectValues(text, XJQ_HDR_LIGHT_LEVEL | (c.mastering ? XJQ_HDR_MASTERING : 0u), sd);
    expectFfmpegPackets(f, mxf);
  }
}

// A full-range file read decoded: the record of the decoded pictures says
// the range they come in, and they are ffmpeg's decode into that range. The
// decoder gives 8-bit H.264 to the scaler as a full-range format, which it
// brings into video range; ten-bit H.264, MPEG-2 and DNxHR keep the coded
// values. The stored record says the range of the descriptor's reference
// levels, ffprobe's but for MPEG-2, where ffmpeg writes full-range levels
// and ffprobe reads video range.
TEST(MxfVideoColour, DecodedRecordSaysThePicturesRange)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string h264 = "-c:v libx264 -preset veryfast -g 10 -pix_fmt ";
  const struct {
    const char* name;
    std::string args;
    bool probed;           // the stored record's range is ffprobe's
    uint32_t decodedRange; // the decoded record's
  } kCases[] = {
      {"h264_420", h264 + "yuv420p", true, 0},
      {"h264_422", h264 + "yuv422p", true, 0},
      {"h264_422_10", h264 + "yuv422p10le", true, 1},
      {"mpeg2_422", "-c:v mpeg2video -pix_fmt yuv422p -b:v 20M", false, 1},
      {"dnxhr", "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p", true, 1},
  };
  pt::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".mxf");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 6 -color_range pc " +
                      c.args + " -an -f mxf '" + path + "'"),
              0);
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    const uint32_t stored = xjqVideoColour(&f.vid).range;
    if (c.probed) {
      EXPECT_EQ(stored, colourprobe::probed(path).range);
    }
    ASSERT_EQ(stored, 1u);
    XJQVIDEO dv{};
    ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
    ASSERT_EQ(dv.bmi.compression, 0x32767579u);
    EXPECT_EQ(xjqVideoColour(&dv).range, c.decodedRange);
    colourprobe::expectDecodedInRange(f, path, size_t(dv.bmi.sizeImage), c.decodedRange, 2);
  }
}

} // namespace
