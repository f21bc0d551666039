// The codec layer against ffmpeg: streams made at test time, decoded through
// our calls and compared with ffmpeg's own decode.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "codecinfo.h"
#include "framemem.h"
#include "streams.h"

using namespace codectest;

namespace {

constexpr uint32_t L(const char (&s)[5])
{
  return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
         (uint32_t)(uint8_t)s[3];
}

struct Format {
  const char* name;
  uint32_t code;
  int w, h, frames;
  const char* args;
  const char* file;
};

const Format kFormats[] = {
    {"mpeg2_longgop_1080", L("mpg2"), 1920, 1080, 30, "-c:v mpeg2video -g 15 -bf 2 -q:v 2", "mpeg2.mov"},
    {"h264_longgop", L("avc1"), 640, 360, 30, "-c:v libx264 -g 15 -bf 2 -crf 16 -pix_fmt yuv420p", "h264.mov"},
    {"dnxhr", L("AVdn"), 640, 360, 6, "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p", "dnx.mov"},
    {"prores", L("apcn"), 640, 360, 6, "-c:v prores_ks -profile:v 2", "prores.mov"},
    {"dv", 0x64737664u, 720, 576, 6, "-c:v dvvideo -pix_fmt yuv420p", "dv.mov"},
    {"mjpeg", 0x47504A4Du, 640, 360, 6, "-c:v mjpeg -q:v 2 -pix_fmt yuvj422p", "mjpeg.mov"},
    {"jpeg2000", L("mjp2"), 320, 240, 3, "-c:v jpeg2000 -pix_fmt yuv422p", "j2k.mov"},
    {"avc_intra_100", L("ai12"), 1280, 720, 4,
     "-c:v libx264 -pix_fmt yuv422p10le -x264-params avcintra-class=100 -f mxf", "avci.mxf"},
    {"mpeg2_422_1080", L("mpg2"), 1920, 1080, 4, "-c:v mpeg2video -pix_fmt yuv422p -g 4 -q:v 2", "mpeg2_422.mov"},
    {"prores_1080", L("apcn"), 1920, 1080, 2, "-c:v prores_ks -profile:v 2", "prores_1080.mov"},
    // Reordered interlaced 4:2:2: the reference pictures come out packed
    // while the next one decodes, the B-pictures after their own decode.
    {"mpeg2_422_longgop_1080i", L("mpg2"), 1920, 1080, 12,
     "-c:v mpeg2video -pix_fmt yuv422p -g 6 -bf 2 -flags +ilme+ildct -top 1 -q:v 2", "mpeg2_422_lg.mov"},
    // Rows that end in every width of the repacking's steps (64, 32 pixels, then single sites).
    {"mpeg2_422_1000w", L("mpg2"), 1000, 200, 4, "-c:v mpeg2video -pix_fmt yuv422p -g 4 -q:v 2", "mpeg2_422_1000w.mov"},
    // 4:2:0 whose chroma rows end past the filter's steps, an odd number of
    // chroma rows.
    {"mpeg2_420_1000w", L("mpg2"), 1000, 202, 4, "-c:v mpeg2video -g 4 -q:v 2", "mpeg2_420_1000w.mov"},
};

// One stream per format, made once for the whole program.
struct Made {
  Stream stream;
  std::vector<uint8_t> uyvy;   // ffmpeg's decode, display order
  std::vector<uint8_t> p422_10;
  std::string path;
};

class CodecStreams : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_dir = TempDir(); }
  static void TearDownTestSuite()
  {
    s_made.clear();
    RemoveDir(s_dir);
  }
  static const Made* Get(const Format& f)
  {
    auto it = s_made.find(f.name);
    if (it != s_made.end()) return it->second.get();
    auto m = std::make_unique<Made>();
    m->path = s_dir + "/" + f.file;
    if (!MakeStream(m->path, f.w, f.h, f.frames, f.args) || !ReadPackets(m->path, &m->stream) ||
        !Reference(m->path, "uyvy422", &m->uyvy) || !Reference(m->path, "yuv422p10le", &m->p422_10))
      m.reset();
    return (s_made[f.name] = std::move(m)).get();
  }
  static std::string s_dir;
  static std::map<std::string, std::unique_ptr<Made>> s_made;
};
std::string CodecStreams::s_dir;
std::map<std::string, std::unique_ptr<Made>> CodecStreams::s_made;

class DecodeFormat : public CodecStreams, public ::testing::WithParamInterface<Format> {};

// Every picture of the stream, through the reader's decoder, against ffmpeg.
TEST_P(DecodeFormat, MatchesFfmpegDecode)
{
  const Format& f = GetParam();
  const Made* m = Get(f);
  if (!m) GTEST_SKIP() << "ffmpeg cannot make " << f.name;
  KVDEC_PARAMS p{f.code, f.w, f.h, KVCODEC_CS_2VUY, 0, m->stream.extra.data(), (uint32_t)m->stream.extra.size()};
  int32_t res = -1;
  KVDECODER* d = kvdecOpen(&p, &res);
  ASSERT_NE(d, nullptr) << kvcodecResultText(res);
  const size_t bytes = (size_t)f.w * f.h * 2;
  ASSERT_EQ(kvdecPictureBytes(d), bytes);
  std::vector<uint8_t> out(bytes);
  std::vector<int64_t> seen;
  auto check = [&](int64_t tag) {
    ASSERT_GE(tag, 0);
    ASSERT_LT((size_t)tag, m->uyvy.size() / bytes);
    EXPECT_GE(Psnr(out.data(), m->uyvy.data() + (size_t)tag * bytes, bytes), 45.0) << f.name << " picture " << tag;
    seen.push_back(tag);
  };
  const int32_t r = DecodeAll(d, m->stream, out, check);
  ASSERT_EQ(r, KVCODEC_OK) << kvcodecResultText(r);
  kvdecClose(d);
  ASSERT_EQ(seen.size(), (size_t)f.frames);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], (int64_t)i) << "display order";
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

// v210 output against ffmpeg's 4:2:2 10-bit decode.
TEST_F(CodecStreams, V210OutputMatches)
{
  const Format& f = kFormats[3]; // ProRes 4:2:2 10-bit
  const Made* m = Get(f);
  if (!m) GTEST_SKIP();
  KVDEC_PARAMS p{f.code, f.w, f.h, KVCODEC_CS_V210, 2, nullptr, 0};
  KVDECODER* d = kvdecOpen(&p, nullptr);
  ASSERT_NE(d, nullptr);
  const uint32_t pitch = kvdecPitch(KVCODEC_CS_V210, f.w);
  EXPECT_EQ(pitch, (uint32_t)((f.w + 47) / 48 * 128));
  std::vector<uint8_t> out(kvdecPictureBytes(d));
  uint32_t n = 0;
  int64_t tag = -1;
  int32_t r = kvdecDecode(d, m->stream.packets[0].data.data(), (uint32_t)m->stream.packets[0].data.size(), 1, 0,
                          out.data(), (uint32_t)out.size(), &n, &tag);
  if (r == KVCODEC_PENDING) r = kvdecDrain(d, out.data(), (uint32_t)out.size(), &n, &tag);
  ASSERT_EQ(r, KVCODEC_OK);
  // Luma of the first picture: v210 words against the reference's plane.
  const uint16_t* refY = reinterpret_cast<const uint16_t*>(m->p422_10.data());
  uint32_t worst = 0;
  for (int y = 0; y < f.h; ++y) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(out.data() + (size_t)y * pitch);
    for (int x = 0; x + 5 < f.w; x += 6, w += 4) {
      const uint32_t ys[6] = {w[0] >> 10 & 1023, w[1] & 1023, w[1] >> 20 & 1023,
                              w[2] >> 10 & 1023, w[3] & 1023, w[3] >> 20 & 1023};
      for (int i = 0; i < 6; ++i) {
        int ref = refY[(size_t)y * f.w + x + i];
        ref = ref < 4 ? 4 : ref > 1019 ? 1019 : ref;
        const uint32_t diff = (uint32_t)abs((int)ys[i] - ref);
        worst = diff > worst ? diff : worst;
      }
    }
  }
  EXPECT_EQ(worst, 0u) << "10-bit luma passes through unchanged";
  kvdecClose(d);
}

// Large pictures (converted in bands on the worker pool) are the bytes of
// ffmpeg's own conversion: UYVY from 4:2:0, 4:2:2 and 10-bit decodes, and
// v210 holding ffmpeg's 4:2:2 10-bit samples (clipped to 4..1019). Smaller
// 4:2:0 and 4:2:2 pictures (one pass on the caller's thread) too, v210 where the
// width is whole groups of 6.
TEST_F(CodecStreams, LargePicturesAreFfmpegsBytes)
{
  for (const char* name :
       {"mpeg2_longgop_1080", "mpeg2_422_1080", "mpeg2_422_longgop_1080i", "mpeg2_422_1000w", "mpeg2_420_1000w", "prores_1080",
        "h264_longgop", "dv"}) {
    const Format* f = nullptr;
    for (const Format& e : kFormats)
      if (std::string(e.name) == name) f = &e;
    ASSERT_NE(f, nullptr);
    const Made* m = Get(*f);
    if (!m) GTEST_SKIP() << "ffmpeg cannot make " << name;
    for (uint32_t cs : {(uint32_t)KVCODEC_CS_2VUY, (uint32_t)KVCODEC_CS_V210}) {
      if (cs == KVCODEC_CS_V210 && f->w % 6) continue;
      KVDEC_PARAMS p{f->code, f->w, f->h, cs, 0, m->stream.extra.data(), (uint32_t)m->stream.extra.size()};
      KVDECODER* d = kvdecOpen(&p, nullptr);
      ASSERT_NE(d, nullptr) << name;
      const uint32_t pitch = kvdecPitch(cs, f->w);
      const size_t bytes = (size_t)pitch * f->h;
      std::vector<uint8_t> out(bytes);
      // What ffmpeg's picture `tag` is in this layout.
      auto expected = [&](int64_t tag) {
        if (cs == KVCODEC_CS_2VUY)
          return std::vector<uint8_t>(m->uyvy.begin() + tag * (int64_t)bytes, m->uyvy.begin() + (tag + 1) * (int64_t)bytes);
        const size_t luma = (size_t)f->w * f->h, chroma = luma / 2;
        const uint16_t* Y = reinterpret_cast<const uint16_t*>(m->p422_10.data()) + (size_t)tag * (luma + 2 * chroma);
        const uint16_t* U = Y + luma;
        const uint16_t* V = U + chroma;
        auto c = [](uint16_t v) -> uint32_t { return v < 4 ? 4 : v > 1019 ? 1019 : v; };
        std::vector<uint8_t> e(bytes, 0);
        for (int y = 0; y < f->h; ++y) {
          uint32_t* w = reinterpret_cast<uint32_t*>(e.data() + (size_t)y * pitch);
          const uint16_t* yr = Y + (size_t)y * f->w;
          const uint16_t* ur = U + (size_t)y * f->w / 2;
          const uint16_t* vr = V + (size_t)y * f->w / 2;
          for (int x = 0; x + 5 < f->w; x += 6, w += 4) {
            const int k = x / 2;
            w[0] = c(ur[k]) | c(yr[x]) << 10 | c(vr[k]) << 20;
            w[1] = c(yr[x + 1]) | c(ur[k + 1]) << 10 | c(yr[x + 2]) << 20;
            w[2] = c(vr[k + 1]) | c(yr[x + 3]) << 10 | c(ur[k + 2]) << 20;
            w[3] = c(yr[x + 4]) | c(vr[k + 2]) << 10 | c(yr[x + 5]) << 20;
          }
        }
        return e;
      };
      int checked = 0;
      auto check = [&](int64_t tag) {
        ASSERT_GE(tag, 0);
        ASSERT_LT(tag, f->frames);
        EXPECT_TRUE(out == expected(tag)) << name << (cs == KVCODEC_CS_V210 ? " v210" : " UYVY") << " picture " << tag;
        ++checked;
      };
      const int32_t r = DecodeAll(d, m->stream, out, check);
      ASSERT_EQ(r, KVCODEC_OK) << kvcodecResultText(r);
      kvdecClose(d);
      EXPECT_EQ(checked, f->frames) << name;
    }
  }
}

// After a seek the reader restarts at the key frame before the wanted one.
TEST_F(CodecStreams, SeekRestartsAtKeyFrame)
{
  const Format& f = kFormats[0];
  const Made* m = Get(f);
  if (!m) GTEST_SKIP();
  KVDEC_PARAMS p{f.code, f.w, f.h, KVCODEC_CS_2VUY, 4, nullptr, 0};
  KVDECODER* d = kvdecOpen(&p, nullptr);
  ASSERT_NE(d, nullptr);
  const size_t bytes = (size_t)f.w * f.h * 2;
  std::vector<uint8_t> out(bytes);
  uint32_t n;
  int64_t tag;
  // Some frames of the first GOP, then a seek to picture 20.
  for (int i = 0; i < 5; ++i)
    kvdecDecode(d, m->stream.packets[i].data.data(), (uint32_t)m->stream.packets[i].data.size(),
                m->stream.packets[i].key, m->stream.packets[i].index, out.data(), (uint32_t)bytes, &n, &tag);
  ASSERT_EQ(kvdecReset(d), KVCODEC_OK);
  const int64_t want = 20;
  size_t start = 0;
  for (size_t i = 0; i < m->stream.packets.size(); ++i)
    if (m->stream.packets[i].key && m->stream.packets[i].index <= want) start = i;
  ASSERT_GT(start, 0u);
  // A non-key frame right after the reset is skipped, not decoded into garbage.
  EXPECT_EQ(kvdecDecode(d, m->stream.packets[start + 1].data.data(), (uint32_t)m->stream.packets[start + 1].data.size(),
                        0, 99, out.data(), (uint32_t)bytes, &n, &tag),
            KVCODEC_PENDING);
  bool found = false;
  for (size_t i = start; i < m->stream.packets.size() && !found; ++i) {
    const Packet& pk = m->stream.packets[i];
    if (kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), pk.key, pk.index, out.data(), (uint32_t)bytes, &n,
                    &tag) == KVCODEC_OK &&
        tag == want)
      found = true;
  }
  while (!found && kvdecDrain(d, out.data(), (uint32_t)bytes, &n, &tag) == KVCODEC_OK) found = tag == want;
  ASSERT_TRUE(found);
  EXPECT_GE(Psnr(out.data(), m->uyvy.data() + (size_t)want * bytes, bytes), 45.0);
  kvdecClose(d);
}

// Errors come back as result codes.
TEST_F(CodecStreams, ErrorResults)
{
  int32_t res = 0;
  KVDEC_PARAMS unknown{L("zzzz"), 64, 64, KVCODEC_CS_2VUY, 1, nullptr, 0};
  EXPECT_EQ(kvdecOpen(&unknown, &res), nullptr);
  EXPECT_EQ(res, KVCODEC_ERR_UNSUPPORTED);
  EXPECT_EQ(kvcodecOpen(0, L("zzzz"), 0, 0), nullptr);
  KVDEC_PARAMS badCs{L("apcn"), 64, 64, 0x12345678u, 1, nullptr, 0};
  EXPECT_EQ(kvdecOpen(&badCs, &res), nullptr);

  const Format& f = kFormats[2]; // DNxHR, intra
  const Made* m = Get(f);
  if (!m) GTEST_SKIP();
  const Packet& pk = m->stream.packets[0];
  std::vector<uint8_t> out((size_t)f.w * f.h * 2);
  uint32_t n;
  int64_t tag;
  struct Case {
    const char* what;
    int width;
    size_t keep;       // bytes of the packet given
    bool scramble;
    uint32_t capacity;
    int32_t want;
  };
  const Case cases[] = {
      {"truncated frame", f.w, 200, false, (uint32_t)out.size(), KVCODEC_ERR_DECODE},
      {"corrupt header", f.w, pk.data.size(), true, (uint32_t)out.size(), KVCODEC_ERR_DECODE},
      {"other picture size", f.w * 2, pk.data.size(), false, (uint32_t)out.size() * 2, KVCODEC_ERR_SIZE},
      {"output too small", f.w, pk.data.size(), false, 1000, KVCODEC_ERR_SPACE},
  };
  for (const Case& c : cases) {
    KVDEC_PARAMS p{f.code, c.width, f.h, KVCODEC_CS_2VUY, 1, nullptr, 0};
    KVDECODER* d = kvdecOpen(&p, nullptr);
    ASSERT_NE(d, nullptr) << c.what;
    std::vector<uint8_t> data(pk.data.begin(), pk.data.begin() + (long)c.keep);
    if (c.scramble)
      for (size_t i = 0; i < 64 && i < data.size(); ++i) data[i] ^= 0x5A;
    std::vector<uint8_t> big(c.capacity);
    int32_t r = kvdecDecode(d, data.data(), (uint32_t)data.size(), 1, 0, big.data(), c.capacity, &n, &tag);
    if (r == KVCODEC_PENDING) r = kvdecDrain(d, big.data(), c.capacity, &n, &tag);
    EXPECT_EQ(r, c.want) << c.what << ": " << kvcodecResultText(r);
    // The stream goes on with the next good frame.
    r = kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), 1, 1, big.data(), c.capacity, &n, &tag);
    if (r == KVCODEC_PENDING) r = kvdecDrain(d, big.data(), c.capacity, &n, &tag);
    if (c.want == KVCODEC_ERR_DECODE) {
      EXPECT_EQ(r, KVCODEC_OK) << c.what;
    }
    kvdecClose(d);
  }
}

// Frames through the codec instances the translator uses: DFRAME in,
// DFRAME out, with the frame information of the source.
DFRAME* alloc(uint32_t bytes)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, bytes, DFRAME_EXT_RECORD_SIZE, &f) != 0) return nullptr;
  return f;
}

TEST_F(CodecStreams, InstanceDecodesLongGopInOrder)
{
  const Format& f = kFormats[0];
  const Made* m = Get(f);
  if (!m) GTEST_SKIP();
  KVCODEC_HANDLE h = kvcodecOpen(KVCODEC_MODE_DECOMPRESS, f.code, 0, 111);
  ASSERT_NE(h, nullptr);
  intptr_t seq = 0;
  ASSERT_EQ(codecGetItem(h, KVCODEC_ITEM_SEQUENTIAL, &seq), KVCODEC_OK);
  EXPECT_EQ(seq, 1);
  codecSetItem(h, KVCODEC_ITEM_HEIGHT, f.h);
  codecSetItem(h, KVCODEC_ITEM_WIDTH, f.w);
  codecSetItem(h, KVCODEC_ITEM_RATE, 25);
  codecSetItem(h, KVCODEC_ITEM_SCALE, 1);
  codecSetItem(h, KVCODEC_ITEM_THREADS, 4);
  ASSERT_EQ(codecSetColorSpace(h, KVCODEC_CS_2VUY), KVCODEC_OK);
  const size_t bytes = (size_t)f.w * f.h * 2;
  int delivered = 0;
  for (const Packet& pk : m->stream.packets) {
    DFRAME* src = alloc((uint32_t)pk.data.size());
    DFRAME* dst = alloc((uint32_t)bytes);
    ASSERT_TRUE(src && dst);
    memcpy(src->data, pk.data.data(), pk.data.size());
    src->length = (uint32_t)pk.data.size();
    src->frameNumber = (int32_t)pk.index; // the picture each frame carries
    src->positionFlags = 0x40;
    int32_t r = codecConvert(h, src, dst);
    if (r == KVCODEC_OK) {
      // The picture comes with the information of the frame it was decoded from.
      ASSERT_GE(dst->frameNumber, 0);
      EXPECT_EQ(dst->positionFlags, 0x40u);
      EXPECT_GE(Psnr(dst->data, m->uyvy.data() + (size_t)dst->frameNumber * bytes, bytes), 45.0);
      EXPECT_EQ(dst->length, bytes);
      ++delivered;
    } else {
      EXPECT_EQ(r, KVCODEC_PENDING);
    }
    DFrameMem(DFM_FREE, 0, 0, &src);
    DFrameMem(DFM_FREE, 0, 0, &dst);
  }
  EXPECT_GE(delivered, f.frames - 2) << "at most the reordering delay is held back";
  kvcodecClose(h);
}

// Compress then decompress through two instances: ProRes from v210.
TEST_F(CodecStreams, InstanceEncodesAndDecodes)
{
  const Format& f = kFormats[3];
  const Made* m = Get(f);
  if (!m) GTEST_SKIP();
  // A v210 picture from the reference stream.
  KVDEC_PARAMS p{f.code, f.w, f.h, KVCODEC_CS_V210, 1, nullptr, 0};
  KVDECODER* d = kvdecOpen(&p, nullptr);
  ASSERT_NE(d, nullptr);
  const uint32_t bytes = kvdecPictureBytes(d);
  DFRAME* pic = alloc(bytes);
  uint32_t n;
  int64_t tag;
  int32_t r = kvdecDecode(d, m->stream.packets[0].data.data(), (uint32_t)m->stream.packets[0].data.size(), 1, 0,
                          pic->data, bytes, &n, &tag);
  if (r == KVCODEC_PENDING) r = kvdecDrain(d, pic->data, bytes, &n, &tag);
  ASSERT_EQ(r, KVCODEC_OK);
  pic->length = n;
  kvdecClose(d);

  KVCODEC_HANDLE enc = kvcodecOpen(KVCODEC_MODE_COMPRESS, f.code, 0x1000, 0x7FFFFFFF);
  KVCODEC_HANDLE dec = kvcodecOpen(KVCODEC_MODE_DECOMPRESS, f.code, 0, 0x7FFFFFFF);
  ASSERT_TRUE(enc && dec);
  for (KVCODEC_HANDLE h : {enc, dec}) {
    codecSetItem(h, KVCODEC_ITEM_HEIGHT, f.h);
    codecSetItem(h, KVCODEC_ITEM_WIDTH, f.w);
    codecSetItem(h, KVCODEC_ITEM_RATE, 25);
    codecSetItem(h, KVCODEC_ITEM_SCALE, 1);
    codecSetColorSpace(h, KVCODEC_CS_V210);
  }
  DFRAME* comp = alloc(bytes);
  DFRAME* back = alloc(bytes);
  ASSERT_EQ(codecConvert(enc, pic, comp), KVCODEC_OK);
  EXPECT_GT(comp->length, 1000u);
  EXPECT_LT(comp->length, bytes);
  ASSERT_EQ(codecConvert(dec, comp, back), KVCODEC_OK);
  EXPECT_EQ(back->length, bytes);
  // Luma samples of the two pictures: close, not exact.
  const uint32_t pitch = kvdecPitch(KVCODEC_CS_V210, f.w);
  double se = 0;
  size_t count = 0;
  for (int y = 0; y < f.h; ++y) {
    const uint32_t* a = reinterpret_cast<const uint32_t*>(back->data + (size_t)y * pitch);
    const uint32_t* b = reinterpret_cast<const uint32_t*>(pic->data + (size_t)y * pitch);
    for (int i = 0; i < f.w / 6 * 4; ++i)
      for (int k = 0; k < 3; ++k) {
        const double d = (double)(a[i] >> (10 * k) & 1023) - (double)(b[i] >> (10 * k) & 1023);
        se += d * d;
        ++count;
      }
  }
  const double psnr = se == 0 ? 99.0 : 10.0 * log10(1023.0 * 1023.0 / (se / (double)count));
  EXPECT_GE(psnr, 40.0);
  // Too small a source for the instance's size is refused.
  comp->length = 100;
  pic->length = 100;
  EXPECT_EQ(codecConvert(enc, pic, comp), KVCODEC_ERR_SIZE);
  for (DFRAME* fr : {pic, comp, back}) DFrameMem(DFM_FREE, 0, 0, &fr);
  kvcodecClose(enc);
  kvcodecClose(dec);
}

// Small and odd pictures: fewer 4:2:0 chroma rows than the vertical
// filter's taps, rows shorter than a vector step or ending inside one, the
// heights whose chroma the scaler places unlike a grey plane's (7). Each
// decodes to the bytes of ffmpeg's own UYVY conversion, into rows starting
// on a 32-byte line and 16 bytes off one (streaming stores fault off their
// line; heap buffers come either way). At odd 4:2:2 widths ffmpeg's packer
// takes the last pair's second luma from the decoded column past the
// width, and when the pairs are a multiple of 8 (33, 97) leaves the last
// pair unwritten: there the pixel is compared with ffmpeg's 4:2:2 planes and
// the one byte past the picture is not compared.
struct Small {
  int w, h;
  bool p422 = false; // 4:2:2 (repacked, no filter) instead of 4:2:0
};
const Small kSmall[] = {{64, 48},       {2, 2},        {34, 6},        {33, 5},        {35, 7},         {31, 3},
                        {2, 4},         {72, 2},       {200, 3},       {4, 1},         {3, 1},          {1, 2},
                        {1, 1},         {64, 48, true}, {34, 6, true}, {35, 7, true},  {31, 3, true},   {3, 1, true},
                        {1, 2, true},   {201, 3, true}, {33, 5, true}, {97, 2, true}};

// ffmpeg's 4:2:2 packer leaves an odd width's last pair unwritten.
bool lastPairUnwritten(const Small& s)
{
  return s.p422 && (s.w & 1) && s.w / 2 > 0 && (s.w / 2) % 8 == 0;
}

bool onCi()
{
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

struct SmallMade {
  Stream stream;
  std::vector<uint8_t> uyvy;
  bool lastByteUnset = false; // each row's last byte is none of ffmpeg's
};

// Puts the pixel of each row's last pair, which ffmpeg's packer left
// unwritten, in from ffmpeg's own decode to 4:2:2 planes.
bool fillLastPairs(const std::string& movie, int w, int h, SmallMade* m)
{
  std::vector<uint8_t> planes;
  const int cw = (w + 1) / 2;
  const size_t picture = (size_t)w * h + 2 * (size_t)cw * h, rowBytes = (size_t)cw * 4;
  if (!Reference(movie, "yuv422p", &planes) || planes.size() % picture ||
      planes.size() / picture != m->uyvy.size() / (rowBytes * h))
    return false;
  for (size_t p = 0; p < planes.size() / picture; ++p)
    for (int r = 0; r < h; ++r) {
      const uint8_t* y = &planes[p * picture + (size_t)r * w];
      const uint8_t* u = &planes[p * picture + (size_t)w * h + (size_t)r * cw];
      const uint8_t* v = u + (size_t)cw * h;
      uint8_t* o = &m->uyvy[(p * h + r) * rowBytes + rowBytes - 4];
      o[0] = u[cw - 1];
      o[1] = y[w - 1];
      o[2] = v[cw - 1];
    }
  m->lastByteUnset = true;
  return true;
}

class SmallPictures : public CodecStreams {
protected:
  static void SetUpTestSuite()
  {
    CodecStreams::SetUpTestSuite();
    for (const Small& s : kSmall) {
      // Three pictures of noise with hard edges and clipped extremes, the
      // cases a filter's rounding and clipping show in.
      const int cw = (s.w + 1) / 2, ch = s.p422 ? s.h : (s.h + 1) / 2;
      std::vector<uint8_t> raw((size_t)3 * (s.w * s.h + 2 * cw * ch));
      uint32_t x = 0x9E3779B9u ^ (uint32_t)(s.w * 131 + s.h);
      for (uint8_t& b : raw) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (x & 3) ? (uint8_t)(x >> 8) : (x & 4) ? 255 : 0;
      }
      const std::string fmt = s.p422 ? "yuv422p" : "yuv420p";
      const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
      const std::string base = s_dir + "/small_" + size + fmt;
      FILE* f = fopen((base + ".yuv").c_str(), "wb");
      const bool wrote = f && fwrite(raw.data(), 1, raw.size(), f) == raw.size();
      if (f) fclose(f);
      auto m = std::make_unique<SmallMade>();
      if (!wrote ||
          !codectest::Run("ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt " + fmt + " -s " + size + " -i '" + base +
               ".yuv' -c:v mpeg2video -pix_fmt " + fmt + " -g 2 -q:v 2 '" + base + ".mov'") ||
          !ReadPackets(base + ".mov", &m->stream) || !Reference(base + ".mov", "uyvy422", &m->uyvy) ||
          (lastPairUnwritten(s) && !fillLastPairs(base + ".mov", s.w, s.h, m.get())))
        m.reset();
      s_small.push_back(std::move(m));
    }
  }
  static void TearDownTestSuite()
  {
    s_small.clear();
    CodecStreams::TearDownTestSuite();
  }
  void SetUp() override
  {
    for (const auto& m : s_small)
      if (!m) {
        if (onCi()) FAIL() << "ffmpeg is needed on CI";
        GTEST_SKIP() << "ffmpeg cannot make the small pictures";
      }
  }
  static std::vector<std::unique_ptr<SmallMade>> s_small;
};
std::vector<std::unique_ptr<SmallMade>> SmallPictures::s_small;

// Decodes stream s (w x h) to UYVY at `offset` bytes past a 32-byte line;
// answers the pictures that are not ffmpeg's bytes (but for each row's last
// byte with `lastByteUnset`), or -1 when the decode fails or loses pictures.
int mismatches(const Stream& s, const std::vector<uint8_t>& ref, int w, int h, size_t offset,
               bool lastByteUnset = false)
{
  KVDEC_PARAMS p{L("mpg2"), w, h, KVCODEC_CS_2VUY, 0, s.extra.data(), (uint32_t)s.extra.size()};
  KVDECODER* d = kvdecOpen(&p, nullptr);
  if (!d) return -1;
  const size_t bytes = (size_t)kvdecPitch(KVCODEC_CS_2VUY, w) * h;
  std::vector<uint8_t> room(bytes + 64);
  uint8_t* out = reinterpret_cast<uint8_t*>(((uintptr_t)room.data() + 31) & ~(uintptr_t)31) + offset;
  int bad = 0, seen = 0;
  const int pictures = (int)(ref.size() / bytes);
  const int32_t r = DecodeAll(d, s, out, (uint32_t)bytes, [&](int64_t tag) {
    ++seen;
    if (tag < 0 || tag >= pictures) {
      ++bad;
      return;
    }
    const size_t rowBytes = bytes / (size_t)h, compared = rowBytes - (lastByteUnset ? 1 : 0);
    for (int r = 0; r < h; ++r)
      if (memcmp(out + (size_t)r * rowBytes, ref.data() + (size_t)tag * bytes + (size_t)r * rowBytes, compared) != 0) {
        ++bad;
        break;
      }
  });
  kvdecClose(d);
  return r != KVCODEC_OK || seen != pictures || bytes * pictures != ref.size() ? -1 : bad;
}

TEST_F(SmallPictures, AreFfmpegsBytesOnEitherAlignment)
{
  for (size_t i = 0; i < std::size(kSmall); ++i)
    for (size_t offset : {0, 16}) {
      const Small& s = kSmall[i];
      EXPECT_EQ(mismatches(s_small[i]->stream, s_small[i]->uyvy, s.w, s.h, offset, s_small[i]->lastByteUnset), 0)
          << s.w << "x" << s.h << (s.p422 ? " 4:2:2" : " 4:2:0") << " at " << offset << " past a 32-byte line";
    }
}

// Conversions of different sizes at once in one process, each its own
// decoder: small pictures on their callers' threads beside a large one in
// bands on the shared pool, all ffmpeg's bytes every time.
TEST_F(SmallPictures, ConcurrentSizesStayFfmpegsBytes)
{
  const Format& large = kFormats[0]; // 1080 long GOP
  const Made* m = Get(large);
  if (!m) {
    if (onCi()) FAIL() << "ffmpeg is needed on CI";
    GTEST_SKIP() << "ffmpeg cannot make " << large.name;
  }
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (size_t i : {0, 2, 3}) {
    threads.emplace_back([&, i] {
      for (int pass = 0; pass < 40; ++pass)
        if (mismatches(s_small[i]->stream, s_small[i]->uyvy, kSmall[i].w, kSmall[i].h, pass % 2 ? 16 : 0) != 0)
          ++failed;
    });
  }
  threads.emplace_back([&] {
    for (size_t offset : {0, 16})
      if (mismatches(m->stream, m->uyvy, large.w, large.h, offset) != 0) ++failed;
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
}

TEST(CodecInfoTables, VidIsOurRGB)
{
  struct {
    uint32_t compression;
    uint16_t bits;
    int32_t want;
  } cases[] = {{0, 32, 1}, {0, 24, 1}, {3, 32, 1}, {0x41424752, 32, 1}, {0, 16, 0}, {0x32767579, 16, 0},
               {0x76323130, 20, 0}, {0x4C313052, 32, 0}};
  for (const auto& c : cases) {
    XJQVIDEO v{};
    v.bmi.compression = c.compression;
    v.bmi.bitCount = c.bits;
    EXPECT_EQ(vidIsOurRGB(&v), c.want) << std::hex << c.compression << " " << std::dec << c.bits;
  }
  EXPECT_EQ(vidIsOurRGB(nullptr), 0);
}

// The linear tables by type, against the range formulas in integers: into
// the picture (c - 64) x 1023 / 876, towards the signal 64 + c x 876 / 1023,
// rounded and clamped; the SDI limit (type bits 16 on) clamps the signal
// side only: 1 to 4-1019, 2 to 64-940. R, G and B are the same table.
TEST(CodecInfoTables, LinearTablesConvertTheRangeTheirTypeNames)
{
  const auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return uint32_t(v < lo ? lo : v > hi ? hi : v); };
  const auto toPicture = [&](uint32_t c) {
    const int64_t n = (int64_t(c) - 64) * 1023;
    return n < 0 ? 0u : clamp((n + 438) / 876, 0, 1023);
  };
  const auto toSignal = [](uint32_t c) { return 64 + (c * 876 + 511) / 1023; };
  const struct {
    uint32_t type;
    uint32_t at0, at64, at512, at940, at1023;   // a few codes worked by hand
  } rows[] = {
      {0, 0, 64, 512, 940, 1023},           // the log codecs' identities
      {4097, 0, 64, 512, 940, 1023},
      {16, 0, 64, 512, 940, 1023},          // the default LUT
      {0x10, 0, 64, 512, 940, 1023},        // dual-link capture, no range
      {0x1010, 0, 64, 512, 940, 1023},      // towards the signal, no limit
      {0x11010, 4, 64, 512, 940, 1019},     // SDI-legal limit
      {0x21010, 64, 64, 512, 940, 940},     // broadcast-legal limit
      {0x31010, 4, 64, 512, 940, 1019},     // an unknown limit is the SDI one
      {0x2010, 0, 0, 523, 1023, 1023},      // SMPTE signal into a full picture
      {0x12010, 0, 0, 523, 1023, 1023},       // the limit leaves the picture side alone
      {0x3010, 64, 119, 502, 869, 940},     // full picture out as SMPTE
      {0x23010, 64, 119, 502, 869, 940},
  };
  std::vector<uint32_t> t(KVLUT_BYTES / 4);
  EXPECT_NE(kvLUT_Linear(nullptr, 0), 0);
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << r.type);
    ASSERT_EQ(kvLUT_Linear(t.data(), r.type), 0);
    const bool out = (r.type & 0x1000) != 0, range = (r.type & 0x2000) != 0;
    const uint32_t limit = r.type >> 16;
    for (uint32_t c = 0; c < 1024; ++c) {
      uint32_t want = range ? (out ? toSignal(c) : toPicture(c)) : c;
      if (out && limit == 2) want = clamp(want, 64, 940);
      else if (out && limit) want = clamp(want, 4, 1019);
      ASSERT_EQ(t[c], want) << "code " << std::dec << c;
      ASSERT_EQ(t[1024 + c], want) << "green, code " << std::dec << c;
      ASSERT_EQ(t[2048 + c], want) << "blue, code " << std::dec << c;
    }
    EXPECT_EQ(t[0], r.at0);
    EXPECT_EQ(t[64], r.at64);
    EXPECT_EQ(t[512], r.at512);
    EXPECT_EQ(t[940], r.at940);
    EXPECT_EQ(t[1023], r.at1023);
  }
}

TEST(CodecInfoTables, LookUpTables)
{
  std::vector<uint32_t> a(KVLUT_BYTES / 4), b(KVLUT_BYTES / 4);
  ASSERT_EQ(kvLUT_Linear(a.data(), 0), 0);
  EXPECT_EQ(a[0], 0u);
  EXPECT_EQ(a[1023], 1023u);
  EXPECT_EQ(a[2048 + 500], 500u);
  ASSERT_EQ(kvLUT_Default(a.data(), 0), 0);
  ASSERT_EQ(kvLUT_Default(b.data(), 4097), 0);
  EXPECT_EQ(a[95], 0u) << "log black is linear 0";
  EXPECT_EQ(a[685], 1023u) << "log white is linear full";
  for (uint32_t i = 1; i < 1024; ++i) EXPECT_LE(a[i - 1], a[i]);
  EXPECT_NEAR((double)b[a[400]], 400.0, 3.0) << "the two directions are inverses";
  // Table files: two tables, the second loaded by index; a bad file refused.
  std::string dir = TempDir();
  std::string path = dir + "/t.lut";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  kvLUT_Linear(a.data(), 0);
  fwrite(b.data(), 1, KVLUT_BYTES, f);
  fwrite(a.data(), 1, KVLUT_BYTES, f);
  fclose(f);
  std::vector<uint32_t> c(KVLUT_BYTES / 4);
  uint32_t info = 0;
  ASSERT_EQ(kvLUT_Load(path.c_str(), c.data(), &info, 1), 0);
  EXPECT_EQ(info, 2u);
  EXPECT_EQ(c, a);
  EXPECT_NE(kvLUT_Load(path.c_str(), c.data(), &info, 2), 0);
  EXPECT_NE(kvLUT_Load((dir + "/missing").c_str(), c.data(), &info, 0), 0);
  RemoveDir(dir);
}

} // namespace
