// KRW raw clips through the host: files the test codes from an ffmpeg
// rgb48le frame (its Bayer mosaic, 12-bit samples, Huffman-coded
// differences) decode losslessly, ffmpeg demosaics the result as
// bayer_grbg16le close to the source, clips without a frame table or cut
// short open to their whole frames, damaged files are refused.
#include "raw_fixtures.h"

#include "tcconv.h"
#include "xjqimageinfo.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;
// It is also the value stored under tag 50740 and the origin of the frame table's offsets, so the
// three must change together.
constexpr uint32_t kBase = 2048;  // first frame header

// Canonical codes of categories 0..12.
struct Codes {
  // Thirteen categories have a code; the last three entries are zero and mean no code.
  uint16_t length[16] = {3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10};
  uint16_t code[16] = {};
  // Codes of one length are consecutive, and the counter doubles when the length grows. Categories
  // 0 to 5 get 000 to 101, then 6 doubles to 12, so category 6 gets 1100, and 13 doubles to 26, so
  // category 7 gets 11010. No code is the start of another.
  Codes()
  {
    uint32_t c = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
      for (int k = 0; k < 13; ++k)
        if (length[k] == len) code[k] = uint16_t(c++);
      c <<= 1;
    }
  }
};

// Packs bits from the highest down into bytes. A byte reaches `out` only when its eighth bit
// arrives, so `out` is complete only after flush().
class BitWriter {
public:
  void put(uint32_t v, uint32_t n)
  {
    // Testing before decrementing lets the unsigned counter reach bit 0 and stop; n = 0 writes
    // nothing.
    for (uint32_t i = n; i-- > 0;) {
      m_cur = uint8_t(m_cur << 1 | ((v >> i) & 1));
      if (++m_bits == 8) {
        out.push_back(m_cur);
        m_bits = 0;
        m_cur = 0;
      }
    }
  }
  // Fills the last byte with zero bits. put() resets the count on the eighth bit, which ends the
  // loop, and on a byte boundary nothing is added.
  void flush()
  {
    while (m_bits) put(0, 1);
  }
  std::vector<uint8_t> out;

private:
  uint8_t m_cur = 0;
  uint32_t m_bits = 0;
};

// Codes each sample as its difference from the sample to the left: first the code of the
// difference's bit count, then that many bits of the difference itself. The first sample of a row
// has no left neighbour and is predicted from the first sample of the row above, that of the plane
// from 0.
std::vector<uint8_t> codePlane(const std::vector<uint16_t>& s, size_t rowLength, const Codes& codes)
{
  BitWriter w;
  int32_t predictor = 0, rowFirst = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i % rowLength == 0 && i) predictor = rowFirst;
    int32_t d = int32_t(s[i]) - predictor;
    uint32_t c = 0;
    // The category is the number of bits in the magnitude: 5 gives 3, 0 gives 0. Samples of 12
    // bits keep the magnitude at 4095 or below, so category 12 is the highest needed.
    for (uint32_t a = uint32_t(d < 0 ? -d : d); a; a >>= 1) ++c;
    w.put(codes.code[c], codes.length[c]);
    // A negative difference is stored with its top bit clear, which is how a decoder tells the
    // sign. In category 3, +5 is written as 101 and -5 as -5 + 8 - 1 = 2, or 010. Category 0 needs
    // no further bits.
    if (c) w.put(uint32_t(d >= 0 ? d : d + (1 << c) - 1), c);
    predictor = s[i];
    if (i % rowLength == 0) rowFirst = predictor;
  }
  // Padding to a whole byte lets the frame header give each plane's place and size in bytes.
  w.flush();
  return w.out;
}

struct Krw {
  uint32_t w, h, frames;
  std::vector<uint8_t> file;
  std::vector<std::vector<uint16_t>> mosaics;  // what the frames decode to
};

// A clip of `frames` copies of the mosaic of ffmpeg's rgb48le frames (12
// bits kept, shift 4), with or without the frame table trailer.
Krw buildKrw(const std::vector<uint8_t>& rgb48, uint32_t w, uint32_t h, uint32_t frames, bool trailer,
             uint32_t compression = 1)
{
  Krw k{w, h, frames, std::vector<uint8_t>(kBase, 0), {}};
  std::vector<uint8_t>& f = k.file;
  // A little-endian TIFF header: the mark "II" and 42, the directory's offset 8 at byte 4, then a
  // count of three entries of 12 bytes from byte 10, each with its tag first and its value at +8.
  f[0] = 'I', f[1] = 'I', f[2] = 42;
  rt::le32(f, 4, 8);
  f[8] = 3;
  const uint32_t tags[3][2] = {{258, 12}, {259, compression}, {50740, kBase}};
  for (int i = 0; i < 3; ++i) {
    f[10 + 12 * i] = uint8_t(tags[i][0]);
    f[11 + 12 * i] = uint8_t(tags[i][0] >> 8);
    rt::le32(f, 10 + 12 * i + 4, 1);
    rt::le32(f, 10 + 12 * i + 8, tags[i][1]);
  }
  const Codes codes;
  std::vector<uint64_t> table;
  const size_t frameSamples = size_t(w) * h;
  for (uint32_t n = 0; n < frames; ++n) {
    // Source frames are reused in turn: with two of them, clip frame 2 is source frame 0 again. A
    // pixel is three 16-bit values, hence the 6 bytes and the factor 3.
    const uint16_t* px = reinterpret_cast<const uint16_t*>(rgb48.data()) + 3 * frameSamples * (n % (rgb48.size() / 6 / frameSamples));
    std::vector<uint16_t> planes[4], mosaic(frameSamples);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // G R / B G: green from the green channel, red and blue from theirs.
        const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 1 : 0) : (x % 2 == 0 ? 2 : 1);
        // The top 12 of 16 bits are coded, while the expected output has them shifted back up:
        // 0xABCD is coded as 0xABC and read as 0xABC0.
        const uint16_t v = uint16_t(px[(size_t(y) * w + x) * 3 + channel] >> 4);
        // Planes 0 to 3 are green of the even rows, red, blue, and green of the odd rows. Each is
        // w / 2 samples wide, the row length codePlane is given, so w must be even.
        planes[(y % 2) * 2 + (x % 2)].push_back(v);
        mosaic[size_t(y) * w + x] = uint16_t(v << 4);
      }
    k.mosaics.push_back(mosaic);
    std::vector<uint8_t> coded[4];
    for (int i = 0; i < 4; ++i) coded[i] = codePlane(planes[i], w / 2, codes);
    const size_t at = f.size();
    // Table entries count from the first frame header, so frame 0's entry is 0.
    table.push_back(at - kBase);
    std::vector<uint8_t> fh(1494, 0);
    memcpy(fh.data(), "Corvane KRW", 11);
    memcpy(&fh[20], "DCMH", 4);
    rt::le32(fh, 36, w);
    rt::le32(fh, 40, h);
    const float fps = 25.0f;
    memcpy(&fh[212], &fps, 4);
    const uint8_t tc[4] = {0x00, 0x00, 0x00, 0x01};  // 01:00:00:00, frames byte first
    memcpy(&fh[268], tc, 4);
    memcpy(&fh[304], "SN-4711", 7);
    size_t planeAt = 1494;
    for (int i = 0; i < 4; ++i) {
      // A plane record is 76 bytes: offset, size and one more word, then sixteen 2-byte code
      // lengths at +12 and sixteen 2-byte codes at +44.
      const size_t d = 1060 + 76 * size_t(i);
      // The offset is written as if the frame's header stood at kBase, whichever frame it is. For
      // frame 0 it is the true file offset; later frames need the distance of their header from
      // kBase added.
      rt::le32(fh, d, uint32_t(kBase + planeAt));
      rt::le32(fh, d + 4, uint32_t(coded[i].size()));
      rt::le32(fh, d + 8, 4);
      for (int c = 0; c < 16; ++c) {
        fh[d + 12 + 2 * c] = uint8_t(codes.length[c]);
        fh[d + 44 + 2 * c] = uint8_t(codes.code[c]);
        fh[d + 45 + 2 * c] = uint8_t(codes.code[c] >> 8);
      }
      planeAt += coded[i].size();
    }
    // After the loop planeAt is the size of the header and its four planes, which is the distance
    // to the next header. Zero marks the last frame.
    rt::le32(fh, 1466, n + 1 < frames ? uint32_t(planeAt) : 0);
    f.insert(f.end(), fh.begin(), fh.end());
    for (auto& c : coded) f.insert(f.end(), c.begin(), c.end());
  }
  if (trailer) {
    const uint64_t tableAt = f.size();
    for (uint64_t e : table)
      for (int b = 0; b < 8; ++b) f.push_back(uint8_t(e >> (8 * b)));
    // The table is padded to a 4096-byte boundary and the 256-byte trailer follows, so the file
    // ends 256 bytes into a block. Unlike the table's entries, the table offset in the trailer
    // counts from the start of the file.
    f.resize((f.size() + 4095) / 4096 * 4096, 0);
    const size_t t = f.size();
    f.resize(t + 256, 0);
    memcpy(&f[t], "KRWT", 4);
    rt::le32(f, t + 4, uint32_t(table.size()));
    rt::le32(f, t + 8, uint32_t(tableAt));
  } else if (f.size() % 4096 >= 256 || f.size() % 4096 == 0) {
    f.resize(f.size() + 16, 0);  // a last block that holds no trailer
  }
  return k;
}

} // namespace

TEST(Krw, CodedMosaicsDecodeLosslesslyAndDemosaicInFfmpeg)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  const uint32_t w = 320, h = 180;
  // A softened picture: a bilinear demosaic cannot rebuild hard one-pixel
  // edges, whoever decoded the mosaic.
  std::vector<uint8_t> src = rt::ffmpegFrames(dir, "rgb48le", w, h, 2, "gblur=sigma=1.5");
  ASSERT_EQ(src.size(), size_t(w) * h * 6 * 2);
  // The same pictures are found once through the table and once by following each header's
  // distance to the next.
  for (bool trailer : {true, false}) {
    SCOPED_TRACE(trailer ? "frame table" : "walked");
    Krw k = buildKrw(src, w, h, 3, trailer);
    std::string path = dir.file(trailer ? "table.krw" : "walked.krw");
    ASSERT_TRUE(pt::writeFile(path, k.file.data(), k.file.size()));
    MFHANDLE hh = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(hh, nullptr);
    XJQVIDEO v{};
    XJQINFO info{};
    mfGetFileInfo(&hh, 1, nullptr, &v, nullptr, &info);
    // From the low byte up this reads g, r, b, g, the order of the mosaic built above.
    EXPECT_EQ(v.bmi.compression, 0x67627267u);
    EXPECT_EQ(v.bmi.bitCount, 16);
    EXPECT_EQ(v.bmi.width, int32_t(w));
    EXPECT_EQ(v.bmi.height, int32_t(h));
    EXPECT_EQ(v.length, 3u);
    EXPECT_EQ(v.rate, 25u);
    ASSERT_NE(info.text[63], nullptr);
    EXPECT_STREQ(info.text[63], "SN-4711");
    ASSERT_NE(info.text[XJQID_IMAGE_INFO], nullptr);
    XJQIMAGEINFO dev;
    // The text slot holds a binary structure here, so it is copied into a proper object instead of
    // being read through the char pointer.
    memcpy(&dev, info.text[XJQID_IMAGE_INFO], sizeof dev);
    EXPECT_EQ(dev.size, 840u);
    EXPECT_EQ(dev.whiteLevel, 4095) << "12 bits and no white-level tag";
    EXPECT_FLOAT_EQ(dev.gamma, 2.2f);
    xjqInfoDelete(&info);
    pt::Frame f{w * h * 2};
    uint32_t start = 0;
    ASSERT_NE(tcconvTextToFrames("01:00:00:00", 0x100u | 8u, &start), TCCONV_ERROR);
    for (uint32_t n = 0; n < 3; ++n) {
      ASSERT_EQ(mfReadFrame(&hh, 2 - n, 1, 1, kVideo, f.get(), nullptr), 0u);
      ASSERT_EQ(f->length, w * h * 2);
      EXPECT_TRUE(memcmp(f->data, k.mosaics[2 - n].data(), f->length) == 0) << "frame " << 2 - n;
      // The frame headers all carry 01:00:00:00, so the expected timecode is that start plus the
      // frame's index.
      EXPECT_EQ(f->tc1, start + 2 - n);
    }
    EXPECT_NE(mfReadFrame(&hh, 3, 1, 1, kVideo, f.get(), nullptr), 0u);
    // ffmpeg's demosaic of the decoded frame 1 lies near the source frame 1.
    ASSERT_EQ(mfReadFrame(&hh, 1, 1, 1, kVideo, f.get(), nullptr), 0u);
    std::vector<uint8_t> mosaic(f->data, f->data + f->length);
    std::vector<uint8_t> rgb = rt::ffmpegConvert(dir, mosaic, "bayer_grbg16le", w, h, "rgb48le");
    ASSERT_EQ(rgb.size(), size_t(w) * h * 6);
    const uint16_t* a = reinterpret_cast<const uint16_t*>(rgb.data());
    // One frame of 6 bytes a pixel is skipped to reach source frame 1.
    const uint16_t* b = reinterpret_cast<const uint16_t*>(src.data() + size_t(w) * h * 6);
    double se = 0;
    for (size_t i = 0; i < size_t(w) * h * 3; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Signal-to-noise ratio against the 16-bit peak over all w * h * 3 values. The floor of 1.0
    // avoids a division by zero for identical pictures; 30 dB allows a root mean square error of
    // about 2072 out of 65535.
    const double psnr = 10 * log10(65535.0 * 65535.0 * double(w) * h * 3 / std::max(se, 1.0));
    EXPECT_GT(psnr, 30.0);
    mfClose(&hh);
  }
}

TEST(Krw, CameraSideCarMetadataComesWithTheClip)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  const uint32_t w = 320, h = 180;
  std::vector<uint8_t> src = rt::ffmpegFrames(dir, "rgb48le", w, h, 2);
  ASSERT_EQ(src.size(), size_t(w) * h * 6 * 2);
  Krw k = buildKrw(src, w, h, 2, true);
  struct Case {
    const char* what;
    const char* clip;
    const char* sideName;
    std::string side;
    // The index of the info text the side-car should fill; a null `expected` means that this text
    // must stay unset.
    int item;
    const char* expected;
  } cases[] = {
    {"Sony M01 beside the clip", "C0001.krw", "C0001M01.XML",
     "<?xml version=\"1.0\"?><NonRealTimeMeta><Device manufacturer=\"Sony\" modelName=\"ILME-FX6\" "
     "serialNo=\"123\"/></NonRealTimeMeta>",
     38, "ILME-FX6"},
    {"slate in the clip's folder", "K0001.krw", "slate.txt", "Camera Model........: CAM 2\nISO/ASA.............: 800\n",
     84, "<KVDeviceMetadata>\n\t<KVDeviceMetadataType>KINERAW</KVDeviceMetadataType>\n\t<Camera-Model>CAM-2</Camera-Model>\n"
         "\t<ISO>800</ISO>\n</KVDeviceMetadata>"},
    {"no side-car", "N0001.krw", nullptr, "", 84, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for each case keeps one case's side-car from being found by the next,
    // above all by the case that must find none.
    pt::TempDir sub;
    const std::string path = sub.file(c.clip);
    ASSERT_TRUE(pt::writeFile(path, k.file.data(), k.file.size()));
    if (c.sideName) {
      ASSERT_TRUE(pt::writeFile(sub.file(c.sideName), c.side));
    }
    MFHANDLE hh = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(hh, nullptr);
    XJQINFO info{};
    mfGetFileInfo(&hh, 1, nullptr, nullptr, nullptr, &info);
    if (c.expected) {
      ASSERT_NE(info.text[c.item], nullptr);
      EXPECT_STREQ(info.text[c.item], c.expected);
    } else {
      EXPECT_EQ(info.text[c.item], nullptr);
    }
    EXPECT_STREQ(info.text[63], "SN-4711") << "the clip's own texts stay";
    xjqInfoDelete(&info);
    mfClose(&hh);
  }
}

TEST(Krw, CutShortAndDamagedClips)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  const uint32_t w = 64, h = 32;
  std::vector<uint8_t> src = rt::ffmpegFrames(dir, "rgb48le", w, h, 1);
  ASSERT_EQ(src.size(), size_t(w) * h * 6);
  Krw k = buildKrw(src, w, h, 3, false);
  // Cut inside the planes of frame 2: the walk keeps the two whole frames.
  std::vector<uint8_t> cut = k.file;
  // buildKrw may have added 16 zero bytes after the last plane, so cutting 40 removes at least 24
  // bytes of the plane itself.
  cut.resize(cut.size() - 40);
  std::string path = dir.file("cut.krw");
  ASSERT_TRUE(pt::writeFile(path, cut.data(), cut.size()));
  {
    pt::OpenedFile o(path);
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.vid.length, 2u);
    std::vector<uint8_t> got;
    ASSERT_EQ(o.read(1, &got), 0u);
    EXPECT_TRUE(memcmp(got.data(), k.mosaics[1].data(), got.size()) == 0);
  }
  // Each entry is a complete file that must not open. A single frame without a table is among
  // them, while the cut clip above still opens with two.
  struct Bad {
    const char* name;
    std::vector<uint8_t> file;
  } bad[] = {
    {"one_walked_frame", buildKrw(src, w, h, 1, false).file},
    {"compression_7", buildKrw(src, w, h, 3, true, 7).file},
    {"big_endian", k.file},
    {"no_frame_base", k.file},
    {"short", std::vector<uint8_t>(k.file.begin(), k.file.begin() + 1000)},
  };
  bad[2].file[0] = bad[2].file[1] = 'M';
  // The third directory entry starts at 10 + 24 and has its value at +8, so this clears the frame
  // base under tag 50740.
  rt::le32(bad[3].file, 10 + 24 + 8, 0);
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    ASSERT_NO_FATAL_FAILURE(rt::expectOpenRefused(dir, std::string(b.name) + ".krw", b.file));
  }
  // Damaged planes fail the frame's read with a clear result.
  struct Plane {
    const char* name;
    size_t at;  // offset in frame 0's header
    uint32_t value;
  } planes[] = {{"plane_size_huge", 1060 + 4, 0x7FFFFFFF}, {"plane_past_the_end", 1060, 0x7FFFFF00},
                {"no_codes", 1060 + 12, 0}};
  for (const Plane& pl : planes) {
    SCOPED_TRACE(pl.name);
    // Built anew for each case so that damage does not add up.
    Krw d = buildKrw(src, w, h, 3, true);
    if (std::string(pl.name) == "no_codes") {
      // This case clears all sixteen code lengths of plane 0 and does not use the entry's own
      // offset and value. The lengths' high bytes are zero already.
      for (int c = 0; c < 16; ++c) d.file[kBase + 1060 + 12 + 2 * c] = 0;
    } else {
      rt::le32(d.file, kBase + pl.at, pl.value);
    }
    std::string p = dir.file(std::string(pl.name) + ".krw");
    ASSERT_TRUE(pt::writeFile(p, d.file.data(), d.file.size()));
    pt::OpenedFile o(p);
    // The clip still has to open: the damage shows only when frame 0 is read, and frame 1 has
    // plane records of its own.
    ASSERT_NE(o.h, nullptr);
    std::vector<uint8_t> got;
    EXPECT_NE(o.read(0, &got), 0u);
    EXPECT_EQ(o.read(1, &got), 0u) << "the other frames still read";
  }
}
