// The Media SDK path (open flag 0x100) through the idec calls, over a
// stand-in SDK whose "bitstream" is raw NV12 pictures: delivered as planar
// Y, V, U equal to ffmpeg's own split of the same NV12 frames; the SDK's
// statuses (busy, more surface, more data, unknown) answered as the path
// prescribes; data that does not fit kept; no usable session, or a layout
// other than "yv12", takes the software decoder.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>

#include "idec_decode.h"
#include "mfxpath.h"

using namespace idectest;

namespace {

constexpr uint32_t kW = 320, kH = 240, kFrame = kW * kH * 3 / 2;

class FakeMfx final : public mediasdk::Api {
public:
  int32_t initStatus = mediasdk::kOk;
  uint16_t suggested = 3;
  uint32_t surfaceFourcc = mediasdk::kNv12;
  std::deque<int32_t> script;  // answered before any picture is decoded
  bool hold = false;           // consumes nothing, asks for more data
  bool lockOnUse = false;      // a decoded surface stays locked
  int inits = 0, closes = 0, resets = 0, decodeCalls = 0;
  mediasdk::VideoParams params;

  int32_t init(mediasdk::Session* s) override
  {
    ++inits;
    *s = this;
    return initStatus;
  }
  int32_t close(mediasdk::Session) override
  {
    ++closes;
    return 0;
  }
  int32_t query(mediasdk::Session, const mediasdk::VideoParams* in, mediasdk::VideoParams* out) override
  {
    *out = *in;
    return 0;
  }
  int32_t queryIOSurf(mediasdk::Session, const mediasdk::VideoParams* p, mediasdk::FrameRequest* r) override
  {
    r->info = p->frame;
    r->info.fourcc = surfaceFourcc;
    r->suggestedCount = suggested;
    return 0;
  }
  int32_t decodeInit(mediasdk::Session, const mediasdk::VideoParams* p) override
  {
    params = *p;
    return 0;
  }
  int32_t decodeReset(mediasdk::Session, const mediasdk::VideoParams*) override
  {
    ++resets;
    return 0;
  }
  int32_t decodeFrameAsync(mediasdk::Session, mediasdk::Bitstream* b, mediasdk::Surface* work,
                           mediasdk::Surface** out, mediasdk::SyncPoint* sync) override
  {
    ++decodeCalls;
    if (!script.empty()) {
      const int32_t s = script.front();
      script.pop_front();
      return s;
    }
    if (hold || b->length < kFrame) return mediasdk::kErrMoreData;
    const uint8_t* src = b->data + b->offset;
    for (uint32_t r = 0; r < kH; ++r) memcpy(work->y + r * work->pitch, src + r * kW, kW);
    for (uint32_t r = 0; r < kH / 2; ++r) memcpy(work->uv + r * work->pitch, src + kW * kH + r * kW, kW);
    b->offset += kFrame;
    b->length -= kFrame;
    if (lockOnUse) work->locked = 1;
    *out = work;
    *sync = work;
    return 0;
  }
  int32_t syncOperation(mediasdk::Session, mediasdk::SyncPoint, uint32_t) override { return 0; }
};

// Installs a stand-in for one test.
struct Installed {
  explicit Installed(mediasdk::Api* a) { intradec::useMfxApi(a); }
  ~Installed() { intradec::useMfxApi(nullptr); }
};

// The open record of a 320 x 240 4:2:0 stream asking for the SDK path.
IdecStreamInfo sdkInfo(uint32_t layout = IDEC_LAYOUT_YV12)
{
  const Bytes s = bytesOf(stream("cb420"));
  IdecDecodeCall c{};
  c.data = s.data();
  c.size = (uint32_t)s.size();
  IdecStreamInfo info{};
  EXPECT_EQ(idecGetStreamInfo(&c, &info), 0u);
  info.threadCount = 1;
  info.layout = layout;
  info.openFlags = IDEC_OPEN_MEDIA_SDK;
  return info;
}

std::string nv12Frames()
{
  const std::string path = workDir() + "/sdk.nv12";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 "
                          "-pix_fmt nv12 -f rawvideo '" + path + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return path;
}

uint32_t decode(IdecHandle h, const uint8_t* data, uint32_t size, Bytes& frame, bool drain = false)
{
  IdecDecodeCall c{};
  c.decoder = h;
  c.data = data;
  c.size = size;
  c.mode = drain ? IDEC_MODE_DRAIN : IDEC_MODE_NORMAL;
  IdecOutput o{frame.data(), nullptr, 0};
  return idecDecodeStream(&c, &o);
}

} // namespace

// Three pictures fed in pieces, with a busy device, a request for another
// surface and a few unknown statuses on the way: each delivered once as
// ffmpeg's planar split of the NV12 frame, U and V swapped; the drain ends.
TEST(IntradecMediaSdk, DeliversYv12OfTheSurfaces)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  FakeMfx fake;
  fake.script = {mediasdk::kWrnDeviceBusy, mediasdk::kErrMoreSurface, -17, -17, -17};
  Installed use(&fake);
  const std::string nv12 = nv12Frames();
  const Bytes data = bytesOf(nv12);
  ASSERT_EQ(data.size(), 3u * kFrame);
  std::string want = lumrixtest::runBytes("ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt nv12 -s 320x240 -i '" +
                                          nv12 + "' -pix_fmt yuv420p -f rawvideo - 2>/dev/null");
  ASSERT_EQ(want.size(), data.size());
  IdecStreamInfo info = sdkInfo();
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&info, &h), 0u);
  EXPECT_EQ(fake.inits, 1);
  EXPECT_EQ(fake.params.codec, mediasdk::kCodecAvc);
  EXPECT_EQ(fake.params.frame.fourcc, mediasdk::kNv12);
  EXPECT_EQ(fake.params.frame.width, kW);
  EXPECT_EQ(fake.params.frame.height, kH);
  std::vector<Bytes> got;
  Bytes frame(kFrame);
  const uint32_t piece = 50000;
  for (size_t at = 0; at < data.size(); at += piece) {
    const uint32_t n = (uint32_t)std::min<size_t>(piece, data.size() - at);
    for (uint32_t size = n, guard = 0; guard < 10; ++guard) {
      const uint32_t st = decode(h, data.data() + at, size, frame);
      ASSERT_FALSE(st & (IDEC_STATUS_ERROR | IDEC_STATUS_NOT_TAKEN)) << st;
      if (st & IDEC_STATUS_FRAME) got.push_back(frame);
      if (st & IDEC_STATUS_INPUT_USED) break;
      size = 0;
    }
  }
  uint32_t st = 0;
  for (int guard = 0; guard < 10 && !(st & IDEC_STATUS_END); ++guard) {
    st = decode(h, nullptr, 0, frame, true);
    if (st & IDEC_STATUS_FRAME) got.push_back(frame);
  }
  EXPECT_TRUE(st & IDEC_STATUS_END);
  ASSERT_EQ(got.size(), 3u);
  const size_t luma = kW * kH, chroma = luma / 4;
  for (size_t f = 0; f < got.size(); ++f) {
    Bytes w(want.begin() + (long)(f * kFrame), want.begin() + (long)((f + 1) * kFrame));
    std::swap_ranges(w.begin() + (long)luma, w.begin() + (long)(luma + chroma), w.begin() + (long)(luma + chroma));
    EXPECT_TRUE(got[f] == w) << "frame " << f;
  }
  EXPECT_EQ(idecGetDecErrCode(h), 0u);
  EXPECT_EQ(idecSeekStream(h, 3), 0u);
  EXPECT_EQ(idecDecSetThreadAffinityMask(h, 1), 0u);
  EXPECT_EQ(idecResetDecoder(h), 0u);
  EXPECT_EQ(fake.resets, 1);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
  EXPECT_EQ(fake.closes, 1);
}

// What the path answers: an unknown status is retried 100 times, then
// 0x8000; data past the buffer's free space is not taken (0x0004) until the
// SDK has consumed room for it; data larger than the buffer, surfaces of
// another format, or no free surface give 0x8000.
TEST(IntradecMediaSdk, StatusesAndFullBuffer)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes one(kFrame, 0x40);
  Bytes frame(kFrame);
  {
    FakeMfx fake;
    fake.script.assign(101, -17);
    Installed use(&fake);
    IdecStreamInfo info = sdkInfo();
    IdecHandle h = nullptr;
    ASSERT_EQ(idecOpenDecoder(&info, &h), 0u);
    EXPECT_EQ(decode(h, one.data(), kFrame, frame), (uint32_t)IDEC_STATUS_ERROR);
    EXPECT_EQ(fake.decodeCalls, 101);
    EXPECT_EQ(decode(h, nullptr, 0, frame), (uint32_t)IDEC_STATUS_FRAME);  // the script is spent
    EXPECT_EQ(idecCloseDecoder(h), 0u);
  }
  {
    FakeMfx fake;
    fake.hold = true;
    Installed use(&fake);
    IdecStreamInfo info = sdkInfo();
    IdecHandle h = nullptr;
    ASSERT_EQ(idecOpenDecoder(&info, &h), 0u);
    const Bytes big(2000000, 0x40);
    EXPECT_EQ(decode(h, big.data(), (uint32_t)big.size(), frame), (uint32_t)IDEC_STATUS_INPUT_USED);
    EXPECT_EQ(decode(h, big.data(), (uint32_t)big.size(), frame), (uint32_t)IDEC_STATUS_INPUT_USED);
    EXPECT_EQ(decode(h, big.data(), (uint32_t)big.size(), frame), (uint32_t)IDEC_STATUS_NOT_TAKEN);
    fake.hold = false;
    // A picture is consumed, still too little room: a picture, not taken.
    EXPECT_EQ(decode(h, big.data(), (uint32_t)big.size(), frame), (uint32_t)(IDEC_STATUS_FRAME | IDEC_STATUS_NOT_TAKEN));
    const Bytes huge(intradec::kMfxBitstreamBytes + 1, 0);
    EXPECT_EQ(decode(h, huge.data(), (uint32_t)huge.size(), frame), (uint32_t)IDEC_STATUS_ERROR);
    EXPECT_EQ(idecCloseDecoder(h), 0u);
  }
  {
    FakeMfx fake;
    fake.surfaceFourcc = mediasdk::fourcc('Y', 'U', 'Y', '2');
    Installed use(&fake);
    IdecStreamInfo info = sdkInfo();
    IdecHandle h = nullptr;
    ASSERT_EQ(idecOpenDecoder(&info, &h), 0u);
    EXPECT_EQ(decode(h, one.data(), kFrame, frame), (uint32_t)IDEC_STATUS_ERROR);
    EXPECT_EQ(idecCloseDecoder(h), 0u);
  }
  {
    FakeMfx fake;
    fake.suggested = 0;  // one surface all the same
    fake.lockOnUse = true;
    Installed use(&fake);
    IdecStreamInfo info = sdkInfo();
    IdecHandle h = nullptr;
    ASSERT_EQ(idecOpenDecoder(&info, &h), 0u);
    EXPECT_EQ(decode(h, one.data(), kFrame, frame), (uint32_t)IDEC_STATUS_FRAME);
    EXPECT_EQ(decode(h, one.data(), kFrame, frame), (uint32_t)IDEC_STATUS_ERROR);
    EXPECT_EQ(idecCloseDecoder(h), 0u);
  }
}

// No usable session, or a layout the path does not serve: the software
// decoder decodes the stream (pictures equal to a decode without the flag)
// and the stand-in sees no decoding.
TEST(IntradecMediaSdk, SoftwareDecoderOtherwise)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes s = bytesOf(stream("cb420"));
  const DecodeRun plain = decodeAll(s, 2, 0, nullptr, true, IDEC_LAYOUT_YV12);
  ASSERT_EQ(plain.openResult, 0u);
  ASSERT_FALSE(plain.out.empty());
  struct Case {
    int32_t initStatus;
    uint32_t layout;
    int inits;
  };
  for (const Case& c : {Case{mediasdk::kErrUnsupported, IDEC_LAYOUT_YV12, 1}, Case{mediasdk::kOk, IDEC_LAYOUT_PLANAR, 0}}) {
    SCOPED_TRACE(c.layout);
    FakeMfx fake;
    fake.initStatus = c.initStatus;
    Installed use(&fake);
    const DecodeRun run = decodeAll(s, 2, IDEC_OPEN_MEDIA_SDK, nullptr, true, c.layout);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_EQ(fake.inits, c.inits);
    EXPECT_EQ(fake.decodeCalls, 0);
    ASSERT_EQ(run.out.size(), plain.out.size());
    if (c.layout == IDEC_LAYOUT_YV12) {
      for (size_t k = 0; k < run.out.size(); ++k) EXPECT_TRUE(run.out[k].frame == plain.out[k].frame) << k;
    }
  }
  // The system's binding here has no kit: the flag alone still decodes.
  const DecodeRun sys = decodeAll(s, 2, IDEC_OPEN_MEDIA_SDK, nullptr, true, IDEC_LAYOUT_YV12);
  ASSERT_EQ(sys.openResult, 0u);
  ASSERT_EQ(sys.out.size(), plain.out.size());
  for (size_t k = 0; k < sys.out.size(); ++k) EXPECT_TRUE(sys.out[k].frame == plain.out[k].frame) << k;
}
