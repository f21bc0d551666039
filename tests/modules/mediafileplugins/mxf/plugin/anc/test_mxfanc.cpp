// Ancillary data through the host: ST 436 elements beside the pictures of
// an OP1a file, and a file of ancillary data only.
#include <gtest/gtest.h>

#include <memory>

#include "ancmxf.h"
#include "mxfanc.h"
#include "kvcaption.h"
#include "kvcc.h"
#include "kvmem.h"
#include "kvresult.h"
#include "plugin_test_util.h"

namespace {

using ancmxf::Bytes;

using ancmxf::Pkt;
using ancmxf::element436;

Bytes cdp(uint32_t frame)
{
  // Field 1 carries a character pair that names the frame.
  KvCCTriple t[2] = {{1, 0, uint8_t(0xC1 + frame), 0x80}, {1, 1, 0x80, 0x80}};
  uint8_t out[128];
  size_t n = kvBuildCdp(t, 2, 3, uint16_t(frame), out, sizeof out);
  return Bytes(out, out + n);
}

// A lens set with its macro setting 9.
const Bytes kLensSet = {6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1, 0x0c, 2, 1, 1, 1, 1, 0, 0, 5, 0x80, 0x03, 0, 1, 9};

// Frame 4 starts with an acquisition-metadata packet (DID 0x43 SDID 0x05):
// without a device metadata text it is kept like any other packet.
Bytes frameElement(uint32_t frame)
{
  std::vector<Pkt> p = {{9, 0x41, 0x05, {uint8_t(0x40 | (frame % 8) << 3 | 4), 0, 0, 0, 0, 0, 0, 0}},
                        {10, 0x61, 0x01, cdp(frame)}};
  if (frame == 4) p.insert(p.begin(), Pkt{8, 0x43, 0x05, kLensSet});
  return element436(p);
}

struct Files {
  pt::TempDir dir;
  bool ok = false;
  std::string anc, dataOnly, sizes, hostile;
  Files()
  {
    if (!pt::haveFfmpeg() || dir.path().empty()) return;
    const std::string tpl = dir.file("tpl.mxf");
    if (pt::run("ffmpeg -y -v error -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 6 -c:v mpeg2video -g 1 "
                "-b:v 1M -f mxf '" + tpl + "'") != 0)
      return;
    const ancmxf::Template t = ancmxf::readTemplate(tpl);
    if (!t.ok()) return;
    ancmxf::Spec s;
    s.frames = 6;
    s.data = frameElement;
    anc = dir.file("anc.mxf");
    if (!ancmxf::write(anc, t, s)) return;
    s.picture = false;
    dataOnly = dir.file("dataonly.mxf");
    // Frame 2 carries no data element.
    s.data = [](uint32_t f) { return f == 2 ? Bytes() : frameElement(f); };
    if (!ancmxf::write(dataOnly, t, s)) return;
    // Element sizes at the limit: 8191 bytes is read, 8192 is not.
    s.picture = true;
    s.data = [](uint32_t f) {
      const size_t sizes[] = {8191, 8192, 8190, 1};
      Bytes e = element436({{9, 0x41, 0x05, {0x24, 0, 0, 0, 0, 0, 0, 0}}}, sizes[f % 4]);
      if (sizes[f % 4] == 1) e = {0};
      e.resize(sizes[f % 4], 0);
      return e;
    };
    s.frames = 4;
    sizes = dir.file("sizes.mxf");
    if (!ancmxf::write(sizes, t, s)) return;
    // Hostile: a data element whose length runs past the file, and packet
    // counts and sizes past their element.
    s.data = [](uint32_t f) {
      Bytes e = frameElement(f);
      if (f == 2) {
        e[0] = 0xFF;
        e[1] = 0xFF;
      }
      if (f == 3) e[2 + 6 + 2] = 0x7F;  // first array count huge
      return e;
    };
    s.badLengthFrame = 1;
    s.badLength = 0x7FFFFFF0u;
    hostile = dir.file("hostile.mxf");
    ok = ancmxf::write(hostile, t, s);
  }
};

const Files& files()
{
  static Files f;
  return f;
}

TEST(MxfAncFiles, FfprobeSeesMxfWithADataStream)
{
  const Files& f = files();
  if (!f.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  for (const std::string& p : {f.anc, f.dataOnly}) {
    SCOPED_TRACE(p);
    const std::string out = pt::runText("ffprobe -v error -show_entries format=format_name:stream=codec_type -of csv=p=0 '" + p + "'");
    EXPECT_NE(out.find("mxf"), std::string::npos) << out;
    EXPECT_NE(out.find("data"), std::string::npos) << out;
    EXPECT_EQ(out.find("video") != std::string::npos, p == f.anc) << out;
  }
}

struct Host : pt::OpenedFile {
  using OpenedFile::OpenedFile;
  // Frame n read into a fresh record of the size the plug-in asks for.
  std::unique_ptr<pt::RawFrame> read(uint32_t n, uint32_t* result, uint32_t type = MF_READ_VIDEO)
  {
    uint32_t size = mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    auto f = std::make_unique<pt::RawFrame>(size ? size : 16);
    f->rec.length = 0;
    *result = mfReadFrame(&h, n, 1, 1, type, f->get(), nullptr);
    return f;
  }
};

// The AFD word a frame's element carries, and its caption pair.
uint8_t afdOf(uint32_t frame) { return uint8_t(0x40 | (frame % 8) << 3 | 4); }

void expectFrameAnc(const DFRAME& rec, uint32_t frame)
{
  EXPECT_EQ(rec.captionFlags, DFRAME_CC_DIGITAL | DFRAME_CC_DIGITAL2);
  ASSERT_GT(rec.captionLength, 7u);
  EXPECT_EQ(rec.caption[4], 0x61);
  EXPECT_EQ(rec.caption[5], 0x01);
  EXPECT_EQ(kvccCheck608708(rec.caption, rec.captionLength), 0u);
  uint8_t f1[2] = {}, f2[2] = {};
  EXPECT_EQ(kvccGet608Pairs(&rec, f1, f2), 3u);
  EXPECT_EQ(f1[0], 0xC1 + frame);
  uint8_t* afd = nullptr;
  ASSERT_EQ(ExtractData(rec.caption, rec.captionLength, rec.captionFlags, 0x41, 0x05, &afd), 11u);
  EXPECT_EQ(afd[3], afdOf(frame));
  kvccFreeData(afd);
}

TEST(MxfAnc, EveryFrameCarriesItsCaptionsAndAfd)
{
  const Files& f = files();
  if (!f.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  Host h(f.anc);
  ASSERT_TRUE(h.h);
  EXPECT_EQ(h.vid.bmi.width, 1280);
  // In order, then backwards.
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 3u, 0u}) {
    SCOPED_TRACE(n);
    uint32_t r = 1;
    auto fr = h.read(n, &r);
    ASSERT_EQ(r, 0u);
    EXPECT_GT(fr->rec.length, 0u);
    expectFrameAnc(fr->rec, n);
    EXPECT_EQ(ExtractData(fr->rec.caption, fr->rec.captionLength, fr->rec.captionFlags, 0x43, 0x05, nullptr),
              n == 4 ? 3u + kLensSet.size() : 0u);
  }
}

// With a device metadata text in place, an element whose first packet is
// acquisition metadata updates that text instead of the captions.
TEST(MxfAnc, AcquisitionMetadataUpdatesTheDeviceText)
{
  const Files& f = files();
  if (!f.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  Host h(f.anc);
  ASSERT_TRUE(h.h);
  XJQINFO info;
  xjqInfoInit(&info);
  char seed[] = "<KVDeviceMetadata>\n</KVDeviceMetadata>";
  info.text[84] = seed;
  ASSERT_EQ(mfSetFileInfo(&h.h, 1, nullptr, nullptr, nullptr, &info), 0u);
  uint32_t r = 1;
  auto fr = h.read(4, &r);
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(fr->rec.captionFlags, 0u);
  EXPECT_EQ(fr->rec.captionLength, frameElement(4).size());
  // Other frames still carry their captions.
  auto other = h.read(3, &r);
  expectFrameAnc(other->rec, 3);
  XJQINFO out;
  xjqInfoInit(&out);
  ASSERT_EQ(mfGetFileInfo(&h.h, 1, nullptr, nullptr, nullptr, &out), 0u);
  ASSERT_NE(out.text[84], nullptr);
  EXPECT_EQ(std::string(out.text[84]),
            "<KVDeviceMetadata><KVDeviceMetadataType>Sony</KVDeviceMetadataType>\n<Macro Setting>9</Macro Setting>"
            "</KVDeviceMetadata>");
  EXPECT_NE(out.text[81], nullptr);
  for (auto& t : out.text) KVFree(t);
}

// Decoded pictures carry their frame's ancillary data as well.
TEST(MxfAnc, DecodedReadsCarryTheAncillaryData)
{
  const Files& f = files();
  if (!f.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  Host h(f.anc);
  ASSERT_TRUE(h.h);
  const uint32_t size = mfReadFrameUnc(&h.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
  ASSERT_GE(size, 1280u * 720u * 2u);
  for (uint32_t n : {2u, 0u, 5u}) {
    SCOPED_TRACE(n);
    pt::RawFrame fr(size);
    ASSERT_EQ(mfReadFrameUnc(&h.h, n, 1, 1, MF_READ_VIDEO, fr.get(), nullptr, 0), 0u);
    expectFrameAnc(fr.rec, n);
  }
}

TEST(MxfAnc, ReferenceAnswersNameTheElementAndDecodeIt)
{
  const Files& f = files();
  if (!f.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  Host h(f.anc);
  ASSERT_TRUE(h.h);
  const Bytes file = pt::readFile(f.anc);
  for (uint32_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    uint32_t r = 1;
    auto fr = h.read(n, &r, MF_READ_VIDEO | MF_READ_REFERENCE);
    ASSERT_EQ(r, 0u);
    expectFrameAnc(fr->rec, n);
    // The reference names the element's value in the file.
    const int64_t at = MxfAncPosition(&fr->rec);
    const Bytes e = frameElement(n);
    ASSERT_GT(at, 0);
    ASSERT_LE(size_t(at) + e.size(), file.size());
    EXPECT_EQ(0, memcmp(&file[size_t(at)], e.data(), e.size()));
    EXPECT_EQ(MxfAncFileName(&fr->rec), f.anc.size() < 124 ? f.anc : std::string());
  }
}

TEST(MxfAnc, ElementSizesAtTheLimit)
{
  const Files& f = files();
  if (!f.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  Host h(f.sizes);
  ASSERT_TRUE(h.h);
  // 8191 and 8190 bytes are decoded, 8192 is skipped, one unusable byte
  // gives nothing; every picture is still returned.
  const bool decoded[] = {true, false, true, false};
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    uint32_t r = 1;
    auto fr = h.read(n, &r);
    ASSERT_EQ(r, 0u);
    EXPECT_GT(fr->rec.length, 0u);
    EXPECT_EQ(fr->rec.captionLength != 0, decoded[n]);
    if (decoded[n]) {
      uint8_t* afd = nullptr;
      EXPECT_EQ(ExtractData(fr->rec.caption, fr->rec.captionLength, fr->rec.captionFlags, 0x41, 0x05, &afd), 11u);
      if (afd) {
        EXPECT_EQ(afd[3], 0x24);
      }
      kvccFreeData(afd);
    }
  }
}

TEST(MxfAnc, HostileLengthsAndCountsReadNothingOutside)
{
  const Files& f = files();
  if (!f.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  Host h(f.hostile);
  ASSERT_TRUE(h.h);
  // Frame 1: element length past the file; frame 2: packet count past the
  // element (its two packets are taken); frame 3: a payload array past the
  // element (nothing taken).
  const uint32_t packets[] = {2, 0, 2, 0};
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    uint32_t r = 1;
    auto fr = h.read(n, &r);
    ASSERT_EQ(r, 0u);
    EXPECT_GT(fr->rec.length, 0u);
    if (packets[n]) {
      expectFrameAnc(fr->rec, n);
    } else {
      EXPECT_EQ(fr->rec.captionLength, 0u);
    }
    uint32_t rr = 1;
    auto ref = h.read(n, &rr, MF_READ_VIDEO | MF_READ_REFERENCE);
    EXPECT_EQ(rr, 0u);
    if (!packets[n]) {
      EXPECT_EQ(ref->rec.captionLength, 0u);
      EXPECT_EQ(ref->rec.captionFlags, 0u);
    }
  }
}

TEST(MxfAnc, DataOnlyFilesRenderBlackWithTheirAncillaryData)
{
  const Files& f = files();
  if (!f.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  Host h(f.dataOnly);
  ASSERT_TRUE(h.h);
  EXPECT_EQ(h.vid.bmi.width, 1280);
  EXPECT_EQ(h.vid.bmi.height, 720);
  EXPECT_EQ(h.sys.totalFrames, 6u);
  EXPECT_EQ(mfReadFrame(&h.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr), 0x8000u);
  for (uint32_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    pt::RawFrame fr(1843200);
    fr.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&h.h, n, 1, 1, MF_READ_VIDEO, fr.get(), nullptr), 0u);
    // Black 'yuv2': chroma 0x80, luma 0x10.
    ASSERT_EQ(fr.rec.length, 1843200u);
    EXPECT_EQ(fr.buf[0], 0x80);
    EXPECT_EQ(fr.buf[1], 0x10);
    EXPECT_EQ(fr.buf[1843199], 0x10);
    if (n == 2) {
      EXPECT_EQ(fr.rec.captionLength, 0u);
    } else {
      expectFrameAnc(fr.rec, n);
    }
    pt::RawFrame ref(64);
    const uint32_t rr = mfReadFrame(&h.h, n, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, ref.get(), nullptr);
    if (n == 2) {
      EXPECT_EQ(rr, 0xFFFFFFFFu);
      EXPECT_EQ(ref.rec.captionLength, 0u);
    } else {
      EXPECT_EQ(rr, 0u);
      EXPECT_EQ(ref.rec.captionFlags, 0x3000u);
      EXPECT_EQ(ref.rec.captionLength, frameElement(n).size());
    }
  }
  // A buffer smaller than the element is refused, and gets no black
  // picture either.
  pt::RawFrame small(32);
  small.rec.length = 0;
  EXPECT_EQ(mfReadFrame(&h.h, 0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0u);
  EXPECT_EQ(small.rec.length, 0u);
  EXPECT_EQ(small.rec.captionLength, 0u);
}

}  // namespace
