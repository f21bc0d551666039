// The Magewell back-end through avOpen and the av* calls on an in-process
// USB capture device: 1080p59.94 YUY2 capture against ffmpeg's uyvy422, a
// 4096x2160 format the board does not open falling back to 525-line NTSC,
// what each device family opens and captures, the USB and board families'
// sound against sox's samples, the sound reaching the scope
// and the loudness meters (against ffmpeg's ebur128), a lost input signal
// (no pictures, the status items say so), and each "Compression" row's
// pictures (Y210 packed to v210, RGB, CineForm through the translator)
// against ffmpeg's.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boardsimstore.h"
#include "capturetest.h"
#include "codecdecode.h"
#include "devio.h"
#include "devioloudness.h"
#include "displaymonitor.h"
#include "deviocodec.h"
#include "fakeboard.h"
#include "fakecamera.h"
#include "fakescope.h"
#include "framemem.h"
#include "kvaudioremap.h"
#include "kvconfigkeys.h"
#include "magewell.h"
#include "mwcapture.h"
#include "vclock.h"

namespace {

// The camera with an input whose signal a test can take away; by its
// vendor id a USB device (Magewell's USB id) or a board (its PCI id).
class UsbDevice {
public:
  explicit UsbDevice(std::vector<FakeCamera::Mode> modes, uint32_t vendor = 0x2935u,
                     const char* name = "USB Capture HDMI")
      : m_camera(std::move(modes), name)
  {
    m_inner = v4l2GetSeam();
    V4l2Seam s{sOpen, sIoctl, sMmap, sMunmap, sPoll, sClose, this};
    v4l2SetSeam(&s);
    mwcapture::MWSetVendorIdSource([vendor](const std::string&) { return vendor; });
  }
  ~UsbDevice()
  {
    mwcapture::MWSetVendorIdSource(nullptr);
    v4l2SetSeam(&m_inner);
  }
  FakeCamera& camera() { return m_camera; }
  std::atomic<bool> noSignal{false};
  // Pulled out: the node is gone and every call on an open one fails.
  std::atomic<bool> unplugged{false};
  std::atomic<int> callsUnplugged{0};   // ioctl and poll calls that failed

private:
  static UsbDevice* self(void* c) { return static_cast<UsbDevice*>(c); }
  static int sOpen(void* c, const char* p, int f)
  {
    if (self(c)->unplugged) {
      errno = ENOENT;
      return -1;
    }
    return self(c)->m_inner.open(self(c)->m_inner.ctx, p, f);
  }
  static int sIoctl(void* c, int fd, unsigned long req, void* arg)
  {
    if (self(c)->unplugged) {
      ++self(c)->callsUnplugged;
      errno = ENODEV;
      return -1;
    }
    const int r = self(c)->m_inner.ioctl(self(c)->m_inner.ctx, fd, req, arg);
    if (r == 0 && req == VIDIOC_ENUMINPUT && self(c)->noSignal) static_cast<v4l2_input*>(arg)->status |= V4L2_IN_ST_NO_SIGNAL;
    return r;
  }
  static void* sMmap(void* c, size_t l, int p, int f, int fd, off_t o)
  {
    return self(c)->m_inner.mmap(self(c)->m_inner.ctx, l, p, f, fd, o);
  }
  static int sMunmap(void* c, void* a, size_t l) { return self(c)->m_inner.munmap(self(c)->m_inner.ctx, a, l); }
  static int sPoll(void* c, pollfd* fds, nfds_t n, int t)
  {
    if (self(c)->unplugged) {
      for (nfds_t i = 0; i < n; ++i) fds[i].revents = POLLERR | POLLHUP;
      ++self(c)->callsUnplugged;
      return int(n);
    }
    return self(c)->m_inner.poll(self(c)->m_inner.ctx, fds, n, t);
  }
  static int sClose(void* c, int fd) { return self(c)->m_inner.close(self(c)->m_inner.ctx, fd); }
  FakeCamera m_camera;
  V4l2Seam m_inner{};
};

const uint32_t kYUYV = v4l2Fourcc("YUYV");

// Generous bound for loaded machines; returns as soon as done.
template <class F> bool waitFor(F done)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return done();
}

class MagewellTest : public BoardSimStoreTest {
protected:
  static CAVMagewellUSB* mw(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_MAGEWELL) return nullptr;
    return dynamic_cast<CAVMagewellUSB*>(h->videoBoards[0]);
  }
  static void configure(uint32_t signalFormat)
  {
    uint32_t sf = signalFormat;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SignalFormat", &sf, 1);
  }
  static void record(AvHandle** h)
  {
    MEDIACMD rec;
    initMediaCmd(&rec, 4);
    rec.flags = 0x40;
    rec.value = 10;
    avSetMode(h, &rec);
  }
  static MEDIACMD item(AvHandle** h, int32_t which)
  {
    MEDIACMD g;
    initMediaCmd(&g, MCMD_GET_ITEM);
    g.item = which;
    avSetMode(h, &g);
    return g;
  }
};

std::string source(const char* size, const char* rate, int frames)
{
  return std::string("-f lavfi -i testsrc2=size=") + size + ":rate=" + rate + " -frames:v " + std::to_string(frames);
}

// Frames of `size` pushed one at a time (each after the last arrived) are
// recorded as ffmpeg's uyvy422 of the same source.
// Sends `picture` every 100 ms until the board kept one: an Eco capture
// loses a frame that comes before the board queued its buffers, as the
// card does.
bool pushUntilKept(UsbDevice& dev, CAVMagewellUSB* b, const std::string& picture)
{
  auto sent = std::chrono::steady_clock::time_point{};
  return waitFor([&] {
    if (std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(100)) {
      dev.camera().Push(picture);
      sent = std::chrono::steady_clock::now();
    }
    return b->m_videoFrameCount.load() >= 1u;
  });
}

void captureMatches(AvHandle** h, CAVMagewellUSB* b, UsbDevice& dev, const char* size, const char* rate,
                    size_t frameBytes, int frames)
{
  const std::string raw =
      lumrixtest::runBytes("ffmpeg -nostdin -v error " + source(size, rate, frames) + " -pix_fmt yuyv422 -f rawvideo -");
  // The reference: ffmpeg's uyvy422 of the very bytes the device delivers.
  char path[] = "/tmp/magewell-src-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, raw.data(), raw.size()), ssize_t(raw.size()));
  close(fd);
  const auto sums = capturetest::framemd5(std::string("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuyv422 -s ") + size +
                                          " -i " + path + " -pix_fmt uyvy422 -f framemd5 -");
  unlink(path);
  ASSERT_EQ(raw.size(), frameBytes * size_t(frames));
  ASSERT_EQ(sums.size(), size_t(frames));
  for (int f = 0; f < frames; ++f) {
    dev.camera().Push(raw.substr(frameBytes * size_t(f), frameBytes));
    ASSERT_TRUE(waitFor([&] { return b->m_videoFrameCount.load() >= uint32_t(f + 1); })) << f;
  }
  for (int f = 0; f < frames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(h, 1, 1, &v), 0u) << f;
    EXPECT_EQ(v->frameNumber, 10 + f);
    ASSERT_EQ(v->length, frameBytes);
    EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]) << f;
    avPutRecFrame(h, 1, 1, v);
  }
}

} // namespace

TEST_F(MagewellTest, NoDeviceNoBoard)
{
  // A device of another maker is no channel.
  FakeCamera other({{kYUYV, 1920, 1080, 1001, 60000}});
  mwcapture::MWSetVendorIdSource([](const std::string&) { return 0x046Du; });
  CAVMagewellUSB b(0);
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
  mwcapture::MWSetVendorIdSource(nullptr);
}

TEST_F(MagewellTest, SignalTable)
{
  using mwcapture::MWCAP_VIDEO_SIGNAL_STATUS;
  struct Row {
    int32_t state, cx, cy, interlaced, segmented;
    uint32_t duration, code;
  } rows[] = {{3, 1920, 1080, 0, 0, 166833, 0x2380B23Bu}, {3, 1920, 1080, 1, 0, 333667, 0x1380B21Du},
              {3, 1920, 1080, 0, 1, 400000, 0x4380B219u}, {2, 1280, 720, 0, 0, 166667, 0x2210903Cu},
              {3, 4096, 2160, 0, 0, 166833, 0x2641003Bu}, {3, 3840, 2160, 0, 0, 333667, 0x2640F01Du},
              {3, 720, 486, 1, 0, 333667, 0x1120421Du},   {0, 1920, 1080, 0, 0, 166833, 0xFFFFFFFFu},
              {3, 1920, 1080, 0, 0, 500000, 0xFFFFFFFFu}, {3, 640, 360, 0, 0, 333667, 0xFFFFFFFFu}};
  for (const Row& r : rows) {
    MWCAP_VIDEO_SIGNAL_STATUS s{};
    s.state = r.state;
    s.cx = r.cx;
    s.cy = r.cy;
    s.interlaced = r.interlaced;
    s.segmentedFrame = r.segmented;
    s.frameDuration = r.duration;
    EXPECT_EQ(MagewellSignalOf(s), r.code) << r.cx << "x" << r.cy << " " << r.duration;
  }
  EXPECT_EQ(MagewellDescription(0x30313276u, 1, 3, 0x1120421Du), "YCbCr10 v1a2, NTSC 525i");
  EXPECT_EQ(MagewellDescription(0x76323130u, 1, 3, 0x1120421Du), "YCbCr10 v1a2, NTSC 525i");
  EXPECT_EQ(MagewellDescription(0x32767579u, 1, 3, 0x11A04219u), "YCbCr8 v1a2, PAL 625i");
  EXPECT_EQ(MagewellDescription(0x12345u, 1, 0, 0x11A04219u), "[0x00012345] v1a0, PAL 625i");
  BoardRaster uhd{};
  ASSERT_TRUE(MagewellRasterOf(0x2640F01Du, &uhd));
  EXPECT_EQ(uhd.rate, 30000u);
  EXPECT_EQ(uhd.scale, 1001u);
  EXPECT_FALSE(MagewellRasterOf(0x2641003Bu, &uhd));
}

// The vector narrowing is the plain loop's, byte for byte, on noise at the
// widths DVCPRO HD takes (1920 to 1440 and 1280, 1280 to 960) and at widths
// that end in a part group past the vector loops' 16 or 12 pixels.
TEST_F(MagewellTest, NarrowingVectorLoopIsThePlainOne)
{
  std::mt19937 rng(3);
  struct Case {
    uint32_t in, out;
  } cases[] = {{1920, 1440}, {1280, 960}, {1288, 966}, {24, 18}, {8, 6},
               {1920, 1280}, {1926, 1284}, {18, 12}, {6, 4}};
  for (const Case& c : cases) {
    const uint32_t w = c.in, h = 3, out = c.out;
    std::vector<uint8_t> in(size_t(w) * h * 2);
    for (auto& b : in) b = uint8_t(rng());
    std::vector<uint8_t> simd(size_t(out) * h * 2, 0xEE), plain(simd.size(), 0xEE);
    ASSERT_TRUE(MagewellYuy2ToNarrowUyvy(simd.data(), out, in.data(), w, h, true)) << w;
    ASSERT_TRUE(MagewellYuy2ToNarrowUyvy(plain.data(), out, in.data(), w, h, false)) << w;
    EXPECT_TRUE(simd == plain) << w;
  }
  // A ratio it does not take.
  std::vector<uint8_t> in(1920 * 2, 0x80), o(1280 * 2);
  EXPECT_FALSE(MagewellYuy2ToNarrowUyvy(o.data(), 1000, in.data(), 1920, 1));
}

TEST_F(MagewellTest, Records1080p5994AsFfmpegUyvy)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  UsbDevice dev({{kYUYV, 1920, 1080, 1001, 60000}, {kYUYV, 720, 480, 1001, 30000}});
  configure(0x2380B23Bu);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_family, mwcapture::MW_FAMILY_USB_CAPTURE);
  EXPECT_EQ(b->m_vid.bmi.width, 1920);
  EXPECT_EQ(b->m_vid.rate, 60000u);
  EXPECT_EQ(b->m_vid.scale, 1001u);
  EXPECT_EQ(b->m_supportedSizes, 0x41u);
  const FakeCamera::Mode cur = dev.camera().Current();
  EXPECT_EQ(cur.width, 1920u);
  EXPECT_EQ(cur.den, 60000u);
  EXPECT_TRUE(waitFor([&] { return dev.camera().Streaming(); }));
  MEDIACMD st = item(&h, 417);
  EXPECT_EQ(uint32_t(st.value), 0x2380B23Bu);
  MEDIACMD desc = item(&h, 60003);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(desc.data)).rfind("YCbCr8 v1a2, ", 0), 0u)
      << reinterpret_cast<const char*>(desc.data);
  MEDIACMD sizes = item(&h, 900);
  EXPECT_EQ(sizes.start, 0x41);
  record(&h);
  captureMatches(&h, b, dev, "1920x1080", "60000/1001", 1920u * 1080u * 2u, 10);
  avClose(&h);
  EXPECT_FALSE(dev.camera().Streaming());
}

// A board-family channel (Magewell's PCI id) is captured by the board's own
// thread: a Pro Capture board's on the library's frame notifications, an
// Eco Capture board's into the buffers it queues with the library (the
// layer takes each method only from its own family). The same pictures,
// as ffmpeg's uyvy422 of the source, and none after a Close.
TEST_F(MagewellTest, BoardFamilyThreadRecordsAsFfmpegUyvy)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const struct {
    const char* name;
    uint32_t family;
  } rows[] = {{"Pro Capture HDMI", mwcapture::MW_FAMILY_PRO_CAPTURE},
              {"Eco Capture Dual HDMI M.2", mwcapture::MW_FAMILY_ECO_CAPTURE}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    UsbDevice dev({{kYUYV, 720, 576, 1, 25}}, mwcapture::MW_PCI_VENDOR_ID, r.name);
    configure(0x11A04219u);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVMagewellUSB* b = mw(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_family, r.family);
    EXPECT_TRUE(b->CapturesByThread());
    EXPECT_EQ(b->m_vid.bmi.width, 720);
    EXPECT_EQ(b->m_vid.bmi.height, 576);
    EXPECT_TRUE(waitFor([&] { return dev.camera().Streaming(); }));
    record(&h);
    captureMatches(&h, b, dev, "720x576", "25", 720u * 576u * 2u, 6);
    avClose(&h);
    EXPECT_FALSE(dev.camera().Streaming());
  }
}

// Each family as the layer reports it and what its channel opens: a USB
// device captures through the callbacks, a Pro Capture board and an Eco
// Capture board (Magewell's PCI id, its own product name) through the
// board's thread, each by its own method.
TEST_F(MagewellTest, EachFamilyOpensItsOwnCapture)
{
  struct Row {
    uint32_t vendor;
    const char* name;
    uint32_t family;
    bool thread, callbacks, captures;
  };
  const Row rows[] = {
      {0x2935u, "USB Capture HDMI Gen 2", mwcapture::MW_FAMILY_USB_CAPTURE, false, true, true},
      {mwcapture::MW_PCI_VENDOR_ID, "Pro Capture HDMI", mwcapture::MW_FAMILY_PRO_CAPTURE, true, false, true},
      {mwcapture::MW_PCI_VENDOR_ID, "Eco Capture Dual HDMI M.2", mwcapture::MW_FAMILY_ECO_CAPTURE, true, false, true},
      // A USB name on a PCI device is still a board.
      {mwcapture::MW_PCI_VENDOR_ID, "USB Capture HDMI", mwcapture::MW_FAMILY_PRO_CAPTURE, true, false, true},
  };
  configure(0x1120421Du);
  // A picture of varied bytes, and the UYVY the record holds of it.
  std::string frame(720u * 480u * 2u, '\0'), uyvy(frame.size(), '\0');
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = char(16 + i % 223);
  for (size_t i = 0; i < frame.size(); i += 2) {
    uyvy[i] = frame[i + 1];
    uyvy[i + 1] = frame[i];
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UsbDevice dev({{kYUYV, 720, 480, 1001, 30000}}, r.vendor, r.name);
    LogCapture log;
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVMagewellUSB* b = mw(h);
    ASSERT_NE(b, nullptr);
    mwcapture::MWCAP_CHANNEL_INFO info{};
    ASSERT_EQ(mwcapture::MWGetChannelInfo(b->Channel(), &info), mwcapture::MW_SUCCEEDED);
    EXPECT_EQ(info.family, r.family);
    EXPECT_STREQ(info.productName, r.name);
    EXPECT_EQ(b->m_family, r.family);
    EXPECT_EQ(b->CapturesByThread(), r.thread);
    EXPECT_EQ(b->CapturesByCallbacks(), r.callbacks);
    EXPECT_EQ(log.count("captures no frames"), r.captures ? 0u : 1u) << log.text();
    // Every family answers its items from the signal it sees.
    EXPECT_EQ(uint32_t(item(&h, 417).value), 0x1120421Du);
    EXPECT_STREQ(reinterpret_cast<const char*>(item(&h, 60002).data), "Magewell");
    record(&h);
    if (r.captures) {
      EXPECT_TRUE(waitFor([&] { return dev.camera().Streaming(); }));
      ASSERT_TRUE(pushUntilKept(dev, b, frame));
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
      EXPECT_EQ(v->frameNumber, 10);
      ASSERT_EQ(v->length, uyvy.size());
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(v->data), v->length) == uyvy);
      avPutRecFrame(&h, 1, 1, v);
    } else {
      // Nothing streams the device, so the pushed picture stays unread.
      dev.camera().Push(frame);
      EXPECT_FALSE(dev.camera().Streaming());
      EXPECT_EQ(dev.camera().Pending(), 1u);
      DFRAME* v = nullptr;
      EXPECT_NE(avGetRecFrame(&h, 1, 1, &v), 0u);
    }
    avClose(&h);
    EXPECT_FALSE(dev.camera().Streaming());
  }
}

// 4096x2160 at 59.94 is a format the signal table knows but the board does
// not open: 720x480 at 29.97, captured as such.
TEST_F(MagewellTest, UnopenedFormatFallsBackToNtsc)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  UsbDevice dev({{kYUYV, 4096, 2160, 1001, 60000}, {kYUYV, 720, 480, 1001, 30000}});
  configure(0x2641003Bu);
  LogCapture log;
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_signalFormat, 0x1120421Du);
  EXPECT_EQ(log.count("Setup video for NTSC CCIR"), 1u) << log.text();
  XJQVIDEO info{};
  ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
  EXPECT_EQ(info.bmi.width, 720);
  EXPECT_EQ(info.bmi.height, 480);
  EXPECT_EQ(info.rate, 30000u);
  EXPECT_EQ(info.scale, 1001u);
  EXPECT_EQ(dev.camera().Current().width, 720u);
  record(&h);
  captureMatches(&h, b, dev, "720x480", "30000/1001", 720u * 480u * 2u, 12);
  avClose(&h);
}

// Without a signal the device's frames are no pictures and the status
// items answer no format; with the signal back pictures come again.
TEST_F(MagewellTest, SignalLostNoFrames)
{
  UsbDevice dev({{kYUYV, 720, 480, 1001, 30000}});
  configure(0x1120421Du);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(h);
  ASSERT_NE(b, nullptr);
  record(&h);
  dev.noSignal = true;
  for (int32_t which : {417, 611}) {
    MEDIACMD g = item(&h, which);
    EXPECT_EQ(g.value, -1) << which;
    EXPECT_STREQ(reinterpret_cast<const char*>(g.data), "No Signal") << which;
  }
  const std::string frame(720u * 480u * 2u, '\x10');
  for (int i = 0; i < 3; ++i) {
    dev.camera().Push(frame);
    ASSERT_TRUE(waitFor([&] { return dev.camera().Pending() == 0; })) << i;
  }
  dev.noSignal = false;
  EXPECT_EQ(uint32_t(item(&h, 417).value), 0x1120421Du);
  dev.camera().Push(frame);
  ASSERT_TRUE(waitFor([&] { return b->m_videoFrameCount.load() >= 1; }));
  // Only the frame after the signal came back was a picture.
  EXPECT_EQ(b->m_videoFrameCount.load(), 1u);
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  EXPECT_EQ(v->frameNumber, 10);
  avPutRecFrame(&h, 1, 1, v);
  EXPECT_NE(avGetRecFrame(&h, 1, 1, &v), 0u);
  avClose(&h);
}

// The device pulled out while recording: no picture after it, items 417
// and 611 keep the stored format (the status cannot be read), the close
// joins its threads, says so under the board's own thread name (never
// another back-end's) and the next open finds no device.
TEST_F(MagewellTest, UnpluggedDeviceStopsTheFramesAndClosesClean)
{
  UsbDevice dev({{kYUYV, 720, 480, 1001, 30000}});
  LogCapture log;
  configure(0x1120421Du);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(h);
  ASSERT_NE(b, nullptr);
  record(&h);
  const std::string frame(720u * 480u * 2u, '\x10');
  dev.camera().Push(frame);
  ASSERT_TRUE(waitFor([&] { return b->m_videoFrameCount.load() >= 1; }));
  dev.unplugged = true;
  dev.camera().Push(frame);
  // The capture thread has met the dead device (its wait or its dequeue).
  ASSERT_TRUE(waitFor([&] { return dev.callsUnplugged.load() >= 1; }));
  for (int32_t which : {417, 611}) {
    MEDIACMD g = item(&h, which);
    EXPECT_EQ(uint32_t(g.value), 0x1120421Du) << which;
  }
  EXPECT_EQ(b->m_videoFrameCount.load(), 1u);
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  EXPECT_EQ(v->frameNumber, 10);
  avPutRecFrame(&h, 1, 1, v);
  EXPECT_NE(avGetRecFrame(&h, 1, 1, &v), 0u);
  avClose(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(log.count("Magewell device closed (Devio::CAVMagewellThread)"), 1u) << log.text();
  h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(mw(h), nullptr);
  if (h) avClose(&h);
}

namespace {

// The channels' sound device: an ALSA file PCM reading a pipe the test
// fills. Its writer end is open first, so the PCM's reader opens without
// waiting; the pipe and its folder go however the test ends.
class SoundPipe {
public:
  SoundPipe()
  {
    if (!mkdtemp(m_dir)) return;
    m_fifo = std::string(m_dir) + "/in";
    if (mkfifo(m_fifo.c_str(), 0600) != 0) return;
    m_w = open(m_fifo.c_str(), O_RDWR);
    char name[] = "mwtest";
    uint32_t len = sizeof(name);
    kvCFGValueString(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "MagewellAudioDevice", name, &len, 1);
    std::string conf = "pcm.mwtest { type file slave { pcm { type null } } file \"/dev/null\" infile \"" + m_fifo +
                       "\" format \"raw\" }";
    len = uint32_t(conf.size() + 1);
    kvCFGValueString(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "MagewellAudioConfig", &conf[0], &len, 1);
  }
  ~SoundPipe()
  {
    Close();
    if (!m_fifo.empty()) unlink(m_fifo.c_str());
    for (const std::string& f : m_files) unlink(f.c_str());
    rmdir(m_dir);
  }
  bool ok() const { return m_w >= 0; }
  // Whole 10 ms blocks of 48 kHz sound of `channels` at `sampleBytes`: the
  // capture reads 10 ms at a time and the file PCM takes a short read as a
  // whole one, so no block may be read half. A block above the pipe's
  // atomic size is written once the pipe has room for all of it (the
  // kernel then copies it before the reader sees any).
  bool Write(const std::string& pcm, size_t sampleBytes = 2, size_t channels = 2)
  {
    const size_t block = 480u * channels * sampleBytes;
    const int room = fcntl(m_w, F_GETPIPE_SZ);
    if (room < 0 || size_t(room) < block) return false;
    for (size_t at = 0; at < pcm.size(); at += block) {
      const size_t n = std::min<size_t>(block, pcm.size() - at);
      if (n > PIPE_BUF && !waitFor([&] {
            int unread = 0;
            return ioctl(m_w, FIONREAD, &unread) == 0 && size_t(unread) + n <= size_t(room);
          }))
        return false;
      if (write(m_w, pcm.data() + at, n) != ssize_t(n)) return false;
    }
    return true;
  }
  // The reader sees the end and the capture stops.
  void Close()
  {
    if (m_w >= 0) close(m_w);
    m_w = -1;
  }
  // A file of the folder, removed with it.
  std::string File(const char* name, const std::string& bytes)
  {
    const std::string path = std::string(m_dir) + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    m_files.push_back(path);
    return path;
  }

private:
  char m_dir[32] = "/tmp/magewell-snd-XXXXXX";
  std::string m_fifo;
  std::vector<std::string> m_files;
  int m_w = -1;
};

} // namespace

// The sound of a USB device through ALSA capture: sox's tone written to the
// pipe after record starts. Each audio frame is the 29.97 cadence's share
// of 48 kHz pairs (the fallback format's), in order, as sox wrote them.
TEST_F(MagewellTest, RecordsSoundPairsAsSox)
{
  CAPTURE_SKIP_WITHOUT("sox");
  SoundPipe pipe;
  ASSERT_TRUE(pipe.ok());
  const std::string tone = lumrixtest::runBytes("sox -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 0.2 sine 440 sine 660 vol 0.5");
  ASSERT_EQ(tone.size(), 38400u);
  // Asked for 4096x2160 at 59.94, which the board does not open: the sound
  // comes in the cadence of the 525-line format it falls back to.
  UsbDevice dev({{kYUYV, 4096, 2160, 1001, 60000}, {kYUYV, 720, 480, 1001, 30000}});
  configure(0x2641003Bu);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_signalFormat, 0x1120421Du);
  EXPECT_EQ(dev.camera().Current().width, 720u);
  record(&h);
  // A picture first: the sound's times are its own, not counted from it.
  dev.camera().Push(std::string(720u * 480u * 2u, '\x10'));
  ASSERT_TRUE(waitFor([&] { return b->m_videoFrameCount.load() >= 1u; }));
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  avPutRecFrame(&h, 1, 1, v);
  const uint32_t before = vsyncGetCurMs();
  ASSERT_TRUE(pipe.Write(tone));
  const int kFrames = 5;   // 8008 of the 9600 pairs
  ASSERT_TRUE(waitFor([&] { return b->m_audioFramesQueued.load() >= uint32_t(kFrames); }));
  const uint32_t after = vsyncGetCurMs();
  std::string got;
  uint32_t last = 0;
  for (int f = 0; f < kFrames; ++f) {
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 3, 0, &a), 0u) << f;
    EXPECT_EQ(a->length, (f % 2 ? 1601u : 1602u) * 4u) << f;
    // Each frame's time is the clock's time its sound came at (not its
    // distance from the last picture), in order.
    EXPECT_GE(a->ms, before) << f;
    EXPECT_LE(a->ms, after) << f;
    EXPECT_GE(a->ms, last) << f;
    last = a->ms;
    got.append(reinterpret_cast<const char*>(a->data), a->length);
    avPutRecFrame(&h, 3, 0, a);
  }
  EXPECT_TRUE(got == tone.substr(0, got.size()));
  MEDIACMD stop;
  initMediaCmd(&stop, 0);
  avSetMode(&h, &stop);
  pipe.Close();
  avClose(&h);
}

// The board families' sound (an Eco Capture and a Pro Capture board): sox's
// tones at the input's depth written to the sound device after a picture is
// recorded, a pair on Eco Capture, four on Pro Capture (its input's
// channels, each its own tone). Each audio frame holds the cadence's share
// of 48 kHz samples of the first pair, in order: the source's samples, or
// for a 24-bit input each sample's top 16 bits (the record's depth), with
// the clock's time its sound came at.
TEST_F(MagewellTest, BoardFamiliesRecordTheirSoundAsTheSource)
{
  CAPTURE_SKIP_WITHOUT("sox");
  struct Row {
    const char* name;
    uint32_t family, bits, signalFormat, width, height, num, den;
    uint32_t pairs[5];
    uint32_t channels;   // the input's
  };
  const Row rows[] = {
      {"Eco Capture Dual HDMI M.2", mwcapture::MW_FAMILY_ECO_CAPTURE, 16, 0x1120421Du, 720, 480, 1001, 30000,
       {1602, 1601, 1602, 1601, 1602}, 2},
      {"Eco Capture Quad SDI M.2", mwcapture::MW_FAMILY_ECO_CAPTURE, 24, 0x11A04219u, 720, 576, 1, 25,
       {1920, 1920, 1920, 1920, 1920}, 2},
      {"Pro Capture SDI", mwcapture::MW_FAMILY_PRO_CAPTURE, 24, 0x1120421Du, 720, 480, 1001, 30000,
       {1602, 1601, 1602, 1601, 1602}, 8},
      {"Pro Capture HDMI", mwcapture::MW_FAMILY_PRO_CAPTURE, 16, 0x11A04219u, 720, 576, 1, 25,
       {1920, 1920, 1920, 1920, 1920}, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.bits) + "-bit");
    SoundPipe pipe;
    ASSERT_TRUE(pipe.ok());
    uint32_t bits = r.bits;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "MagewellAudioInputBits", &bits, 1);
    std::string sines;
    for (uint32_t c = 0; c < r.channels; ++c) sines += " sine " + std::to_string(440 + 220 * c);
    const std::string tone = lumrixtest::runBytes("sox -n -r 48000 -c " + std::to_string(r.channels) + " -b " +
                                                  std::to_string(r.bits) + " -e signed -t raw - synth 0.2" + sines +
                                                  " vol 0.5");
    const size_t sampleBytes = r.bits / 8u, timeBytes = sampleBytes * r.channels;
    ASSERT_EQ(tone.size(), 9600u * timeBytes);
    // The record's 16-bit samples of the source's first pair: a 24-bit
    // sample's upper two bytes.
    std::string want;
    for (size_t t = 0; t < tone.size(); t += timeBytes)
      for (size_t c = 0; c < 2; ++c) want.append(tone, t + c * sampleBytes + sampleBytes - 2, 2);
    UsbDevice dev({{kYUYV, r.width, r.height, r.num, r.den}}, mwcapture::MW_PCI_VENDOR_ID, r.name);
    configure(r.signalFormat);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVMagewellUSB* b = mw(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_family, r.family);
    EXPECT_TRUE(b->CapturesByThread());
    EXPECT_TRUE(waitFor([&] { return dev.camera().Streaming(); }));
    record(&h);
    // A picture first.
    const std::string picture(size_t(r.width) * r.height * 2u, '\x10');
    ASSERT_TRUE(pushUntilKept(dev, b, picture));
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
    EXPECT_EQ(v->frameNumber, 10);
    EXPECT_EQ(v->length, picture.size());
    avPutRecFrame(&h, 1, 1, v);
    const uint32_t before = vsyncGetCurMs();
    ASSERT_TRUE(pipe.Write(tone, sampleBytes, r.channels));
    const int kFrames = 5;
    ASSERT_TRUE(waitFor([&] { return b->m_audioFramesQueued.load() >= uint32_t(kFrames); }));
    const uint32_t after = vsyncGetCurMs();
    std::string got;
    uint32_t last = 0;
    for (int f = 0; f < kFrames; ++f) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 3, 0, &a), 0u) << f;
      EXPECT_EQ(a->length, r.pairs[f] * 4u) << f;
      EXPECT_GE(a->ms, before) << f;
      EXPECT_LE(a->ms, after) << f;
      EXPECT_GE(a->ms, last) << f;
      last = a->ms;
      got.append(reinterpret_cast<const char*>(a->data), a->length);
      avPutRecFrame(&h, 3, 0, a);
    }
    ASSERT_LE(got.size(), want.size());
    const auto differ = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(differ.first == got.end()) << "first differing pair " << (differ.first - got.begin()) / 4 << " of "
                                           << got.size() / 4;
    MEDIACMD stop;
    initMediaCmd(&stop, 0);
    avSetMode(&h, &stop);
    pipe.Close();
    avClose(&h);
    EXPECT_FALSE(dev.camera().Streaming());
  }
}

namespace {

// The sound the scope engine is handed, by input.
struct ScopeSound {
  std::mutex lock;
  std::string bytes[2];
  std::atomic<int> frames{0};
  static ScopeSound* current;
  static int32_t add(CWaveVector*, DFRAME* f, int32_t index)
  {
    if (index < 0 || index > 1) return -1;
    {
      std::lock_guard<std::mutex> g(current->lock);
      current->bytes[index].append(reinterpret_cast<const char*>(f->data), f->length);
    }
    if (index == 0) ++current->frames;
    return 0;
  }
};
ScopeSound* ScopeSound::current = nullptr;

// What ffmpeg's ebur128 filter makes of 48 kHz 16-bit stereo: integrated
// loudness (LUFS) and true peak (dBTP).
bool ffmpegLoudness(const std::string& rawPath, double* integrated, double* truePeak)
{
  const std::string text = lumrixtest::runBytes("ffmpeg -nostdin -hide_banner -nostats -f s16le -ar 48000 -ac 2 -i '" +
                                                rawPath + "' -af ebur128=peak=true -f null - 2>&1");
  const size_t summary = text.find("Summary:");
  if (summary == std::string::npos) return false;
  const size_t i = text.find("I:", summary), p = text.find("Peak:", summary);
  if (i == std::string::npos || p == std::string::npos) return false;
  *integrated = strtod(text.c_str() + i + 2, nullptr);
  *truePeak = strtod(text.c_str() + p + 5, nullptr);
  return true;
}

} // namespace

// Outside a recording the captured sound still reaches the scope engine,
// the pair's level meters and the loudness groups: the scope gets sox's
// samples as written, item 214 reads ffmpeg's ebur128 integrated loudness
// of those samples and the group's true peak ffmpeg's, and nothing is
// queued for recording.
TEST_F(MagewellTest, SoundFeedsTheScopeAndTheLoudnessMeters)
{
  CAPTURE_SKIP_WITHOUT("sox");
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  SoundPipe pipe;
  ASSERT_TRUE(pipe.ok());
  // One second with the channels apart in pitch and level.
  const std::string tone =
      lumrixtest::runBytes("sox -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 1 sine 997 sine 440 remix 1v0.7 2v0.3");
  ASSERT_EQ(tone.size(), 192000u);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterFormat1",
                             const_cast<char*>("stereo1"), nullptr, 1), 0);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterMode1",
                             const_cast<char*>("integrated"), nullptr, 1), 0);
  TestScope scope;
  ScopeSound sound;
  ScopeSound::current = &sound;
  g_devioMonitorServices.scopeAddAudio = ScopeSound::add;
  g_devioServices.meterDelete = devioLoudnessMeterDelete;
  UsbDevice dev({{kYUYV, 720, 480, 1001, 30000}});
  configure(0x1120421Du);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_scope, TestScope::engine());
  {
    // The scope knows the sound's format before any of it comes.
    std::lock_guard<std::mutex> g(scope.lock);
    EXPECT_GE(scope.audioInfos, 1);
    EXPECT_EQ(scope.audio.wfx.samplesPerSec, 48000u);
    EXPECT_EQ(scope.audio.wfx.channels, 2u);
    EXPECT_EQ(scope.audio.wfx.bitsPerSample, 16u);
  }
  b->InitLoudness();
  ASSERT_NE(b->m_loudMeterB[0], nullptr);
  ASSERT_TRUE(pipe.Write(tone));
  // 29 frames of the 29.97 cadence (46446 pairs) fit the 48000 written.
  const int kFrames = 29;
  const size_t kBytes = 46446u * 4u;
  ASSERT_TRUE(waitFor([&] { return sound.frames.load() >= kFrames; }));
  // The scope is fed before the loudness groups measure: the last frame's
  // work ends with the board's frame lock (no frame follows, the pipe's
  // rest is less than one).
  b->WaitFrameTaken();
  std::string fed;
  {
    std::lock_guard<std::mutex> g(sound.lock);
    fed = sound.bytes[0];
  }
  ASSERT_EQ(fed.size(), kBytes);
  EXPECT_TRUE(fed == tone.substr(0, kBytes));
  double integrated = 0, truePeak = 0;
  ASSERT_TRUE(ffmpegLoudness(pipe.File("fed.raw", fed), &integrated, &truePeak));
  MEDIACMD get;
  mcmdBuildGetItem(&get, 214);
  get.speed = 0;   // loudness group 1
  avSetMode(&h, &get);
  EXPECT_NEAR(get.value / 100.0, integrated, 0.1);
  // The board's own readings as a monitor takes them beside its sound
  // thread: the group's true peak, and the pair's peak words of item 214
  // (the last frame's peaks of each channel).
  EXPECT_NEAR(b->LoudnessReading(0, DEVIO_LOUD_READ_TRUE_PEAK), truePeak, 0.1);
  const size_t lastFrame = 1601u * 4u;   // frame 28 of the cadence
  uint32_t peak[2] = {0, 0};
  const int16_t* s = reinterpret_cast<const int16_t*>(fed.data() + kBytes - lastFrame);
  for (size_t i = 0; i < lastFrame / 2; ++i) peak[i & 1] = std::max(peak[i & 1], uint32_t(std::abs(int(s[i]))));
  const uint32_t pairWord = KvAudioLevelWord(peak[0]) | (KvAudioLevelWord(peak[1]) << 16);
  EXPECT_EQ(uint32_t(get.start), pairWord);
  EXPECT_EQ(uint32_t(get.end), pairWord);
  // Stopped, nothing was kept for a recording.
  EXPECT_EQ(b->m_audioFramesQueued.load(), 0u);
  DFRAME* a = nullptr;
  EXPECT_NE(avGetRecFrame(&h, 3, 0, &a), 0u);
  pipe.Close();
  avClose(&h);
  ScopeSound::current = nullptr;
}

namespace {

// ffmpeg's yuv422p10le picture as the device's Y210: per pixel pair the
// words Y0 U Y1 V, each value in the top ten bits.
std::string y210Of(const std::string& planar, uint32_t w, uint32_t h)
{
  const size_t luma = size_t(w) * h, chroma = luma / 2;
  const uint16_t* p = reinterpret_cast<const uint16_t*>(planar.data());
  std::string out(planar.size(), '\0');
  uint16_t* o = reinterpret_cast<uint16_t*>(&out[0]);
  for (size_t f = 0; f < planar.size() / (luma * 4); ++f, p += 2 * luma, o += 2 * luma) {
    const uint16_t *y = p, *u = p + luma, *v = p + luma + chroma;
    for (size_t i = 0; i < luma; i += 2) {
      o[2 * i] = uint16_t(y[i] << 6);
      o[2 * i + 1] = uint16_t(u[i / 2] << 6);
      o[2 * i + 2] = uint16_t(y[i + 1] << 6);
      o[2 * i + 3] = uint16_t(v[i / 2] << 6);
    }
  }
  return out;
}

std::string tempFile(const std::string& bytes)
{
  char path[] = "/tmp/magewell-src-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::string();
  const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  return ok ? path : std::string();
}

} // namespace

// The table of picture formats a "Compression" setting gives the record.
TEST_F(MagewellTest, CompressionTable)
{
  constexpr uint32_t yuv2 = 0x32767579u, v210 = 0x76323130u;
  struct Row {
    uint32_t compression, bits, codecCode;
    uint32_t code, handler, bitCount, lineBytes, transfer;
    bool codec;
    uint32_t setting, bitsAfter;
  } rows[] = {
      {0x1000000u, 8, 0, yuv2, yuv2, 16, 2560, yuv2, false, 0x1000000u, 8},
      {0x1000000u, 10, 0, v210, v210, 16, 3456, v210, false, 0x1000000u, 10},
      {0x123u, 8, 0, yuv2, yuv2, 16, 2560, yuv2, false, 0x1000000u, 8},   // unknown: the default
      {8192, 8, 0, v210, v210, 16, 3456, v210, false, 8192, 8},
      {1, 8, 0, yuv2, 0x68766331u, 8, 2560, yuv2, false, 1, 8},
      {1, 10, 0, v210, 0x68766361u, 10, 3456, v210, false, 1, 10},
      {4, 8, 0, yuv2, 0x61766331u, 24, 2560, yuv2, false, 4, 8},
      {8, 10, 0, 0x5F47324Au, 0x5F47324Au, 10, 3456, v210, true, 8, 10},
      {8, 24, 0, 0x6D6A7032u, 0x6D6A7032u, 32, 5120, 0, true, 8, 24},
      {8, 8, 0, 0x5647324Au, 0x5647324Au, 8, 2560, yuv2, true, 8, 8},
      {16, 8, 0, 0x6A78796Du, 0x6A78796Du, 16, 3456, v210, true, 16, 8},
      {128, 10, 0, yuv2, 0x78643562u, 24, 2560, yuv2, false, 128, 8},
      {256, 8, 0, 0x35327664u, 0x35327664u, 24, 2560, yuv2, true, 256, 8},
      {2048, 8, 0, 0x64687664u, 0x64687664u, 24, 2560, yuv2, true, 2048, 8},
      {4096, 8, 0, 0x44484643u, 0x44484643u, 24, 3456, v210, true, 4096, 8},
      {4096, 32, 0, 0x44484643u, 0x44484643u, 32, 5120, 0, true, 4096, 32},
      {0x4000, 12, 0, 0, 0x52473438u, 48, 7680, 0, false, 0x4000, 12},
      {0x4000, 24, 0, 0, 0, 24, 3840, 0, false, 0x4000, 24},
      {0x100000, 8, 0, 0, 0, 32, 5120, 0, false, 0x100000, 8},
      {0x8003, 8, 0x646E7268u, 0x646E7268u, 0x646E7268u, 24, 2560, yuv2, true, 0x8003, 8},
      {0x8000, 8, 0x41563130u, 0x41566436u, 0x41566436u, 24, 3456, v210, true, 0x8000, 10},
      {0x10000, 8, 0, 0x61693136u, 0x61693136u, 24, 3456, v210, true, 0x10000, 10},
      {0x20000, 8, 0x61703468u, 0x61703468u, 0x61703468u, 48, 7680, 0, true, 0x20000, 10},
      {0x20001, 8, 0x12345u, 0x61706368u, 0x61706368u, 24, 3456, v210, true, 0x20001, 10},
      {0x40000, 8, 0, 0x42473438u, 0x42473438u, 48, 7680, 0, false, 0x40000, 8},
      {0x800000, 8, 0, 0, 0, 32, 5120, 0, false, 0x800000, 8},
      {0x4000000, 10, 0, 0x76323136u, 0x76323136u, 48, 7680, v210, false, 0x4000000, 10},
      {0x4000000, 8, 0, 0x76323136u, 0x76323136u, 48, 7680, 0, false, 0x4000000, 8},
      {0x20000000, 10, 0, 0x30323449u, 0x30323449u, 12, 1280, yuv2, true, 0x20000000, 8},
      {0x40000000, 8, 0, 0x4C313052u, 0x4C313052u, 30, 5120, 0, false, 0x40000000, 8},
      {0x40000000, 36, 0, 0x52473438u, 0x52473438u, 48, 7680, 0, false, 0x40000000, 36},
      {0x80000000u, 8, 0x41424344u, 0x41424344u, 0x41424344u, 32, 6240, 0, true, 0x80000000u, 32},
  };
  for (const Row& r : rows) {
    const MagewellVideoFormat f = MagewellVideoFormatOf(r.compression, r.bits, r.codecCode, 0, 1280, 720);
    const std::string at = "compression 0x" + std::to_string(r.compression) + " bits " + std::to_string(r.bits);
    EXPECT_EQ(f.code, r.code) << at;
    EXPECT_EQ(f.handler, r.handler) << at;
    EXPECT_EQ(f.bitCount, r.bitCount) << at;
    EXPECT_EQ(f.lineBytes, r.lineBytes) << at;
    EXPECT_EQ(f.transfer, r.transfer) << at;
    EXPECT_EQ(f.codec, r.codec) << at;
    EXPECT_EQ(f.setting, r.setting) << at;
    EXPECT_EQ(f.bits, r.bitsAfter) << at;
  }
  // MPEG-2's handler follows the record type and, for IMX, the raster.
  EXPECT_EQ(MagewellVideoFormatOf(128, 8, 0, 2, 720, 576).handler, 0x6D706732u);
  EXPECT_EQ(MagewellVideoFormatOf(128, 8, 0, 0x80000, 720, 576).handler, 0x3031446Du);
  EXPECT_EQ(MagewellVideoFormatOf(128, 8, 0, 0x80000, 1920, 1080).handler, 0x3130374Du);
  const MagewellVideoFormat bg = MagewellVideoFormatOf(0x40000, 8, 0, 0, 1280, 720);
  EXPECT_TRUE(bg.masks);
  EXPECT_EQ(bg.mask[0], 0xFF0000u);
  EXPECT_EQ(bg.mask[3], 0xFF000000u);
  EXPECT_EQ(bg.rgbOrder, 4u);
  EXPECT_TRUE(MagewellVideoFormatOf(2048, 8, 0, 0, 1280, 720).hdDv);
  EXPECT_EQ(MagewellCaptureCodeOf(yuv2, 16), mwcapture::MWFOURCC_YUY2);
  EXPECT_EQ(MagewellCaptureCodeOf(v210, 16), mwcapture::MWFOURCC_Y210);
  EXPECT_EQ(MagewellCaptureCodeOf(0, 24), mwcapture::MWFOURCC_BGR24);
  EXPECT_EQ(MagewellCaptureCodeOf(0, 32), mwcapture::MWFOURCC_BGRA);
}

// Each picture format of the table through avOpen and avGetRecFrame: the
// device delivers the format's pictures (ffmpeg's, or for Y210 ffmpeg's
// yuv422p10le packed here) and every recorded picture equals ffmpeg's
// conversion of the source into the record's format. A codec row (DV25)
// on a board without a translator (none registered here) records the plain
// 4:2:2 pictures, with a caution.
TEST_F(MagewellTest, RecordsEachCompressionRowAsFfmpeg)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  constexpr uint32_t yuv2 = 0x32767579u, v210 = 0x76323130u;
  struct Recipe {
    uint32_t compression, bits, signalFormat, width, height;
    const char* rate;
    const char* device;       // V4L2 code of the device's mode
    const char* deviceFmt;    // ffmpeg's name of its pictures (yuv422p10le: packed to Y210)
    uint32_t deviceBytes;     // a picture as delivered
    uint32_t code, handler;
    const char* record;       // ffmpeg's output options for the record's pictures
    uint32_t recordBytes;
  } recipes[] = {
      {0x1000000u, 8, 0x11A04219u, 720, 576, "25", "YUYV", "yuyv422", 720 * 576 * 2, yuv2, yuv2, "-pix_fmt uyvy422",
       720 * 576 * 2},
      {0x1000000u, 10, 0x22109032u, 1280, 720, "50", "Y210", "yuv422p10le", 1280 * 720 * 4, v210, v210,
       "-pix_fmt yuv422p10le -c:v v210", 3456 * 720},
      {8192, 8, 0x11A04219u, 720, 576, "25", "Y210", "yuv422p10le", 720 * 576 * 4, v210, v210,
       "-pix_fmt yuv422p10le -c:v v210", 1920 * 576},
      {1, 8, 0x11A04219u, 720, 576, "25", "YUYV", "yuyv422", 720 * 576 * 2, yuv2, 0x68766331u, "-pix_fmt uyvy422",
       720 * 576 * 2},
      {128, 8, 0x11A04219u, 720, 576, "25", "YUYV", "yuyv422", 720 * 576 * 2, yuv2, 0x78643562u, "-pix_fmt uyvy422",
       720 * 576 * 2},
      {0x4000, 24, 0x11A04219u, 720, 576, "25", "BGR3", "bgr24", 720 * 576 * 3, 0, 0, "-pix_fmt bgr24", 720 * 576 * 3},
      {0x100000, 8, 0x11A04219u, 720, 576, "25", "AR24", "bgra", 720 * 576 * 4, 0, 0, "-pix_fmt bgra", 720 * 576 * 4},
      {0x800000, 8, 0x11A04219u, 720, 576, "25", "AR24", "bgra", 720 * 576 * 4, 0, 0, "-pix_fmt bgra", 720 * 576 * 4},
      {256, 8, 0x11A04219u, 720, 576, "25", "YUYV", "yuyv422", 720 * 576 * 2, yuv2, yuv2, "-pix_fmt uyvy422",
       720 * 576 * 2},
  };
  const int frames = 4;
  for (const Recipe& r : recipes) {
    const std::string at = "compression " + std::to_string(r.compression) + " bits " + std::to_string(r.bits);
    SCOPED_TRACE(at);
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source(size.c_str(), r.rate, frames) +
                                                 " -pix_fmt " + r.deviceFmt + " -f rawvideo -");
    const std::string path = tempFile(raw);
    ASSERT_FALSE(path.empty());
    const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error -f rawvideo -pix_fmt " + std::string(r.deviceFmt) +
                                            " -s " + size + " -i " + path + " " + r.record + " -f framemd5 -");
    unlink(path.c_str());
    ASSERT_EQ(sums.size(), size_t(frames));
    const bool y210 = std::string(r.device) == "Y210";
    const std::string delivered = y210 ? y210Of(raw, r.width, r.height) : raw;
    ASSERT_EQ(delivered.size(), size_t(r.deviceBytes) * frames);
    uint32_t setting = r.compression, bits = r.bits;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &setting, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Bits", &bits, 1);
    configure(r.signalFormat);
    const uint32_t code = uint32_t(uint8_t(r.device[0])) | uint32_t(uint8_t(r.device[1])) << 8 |
                          uint32_t(uint8_t(r.device[2])) << 16 | uint32_t(uint8_t(r.device[3])) << 24;
    UsbDevice dev({{code, r.width, r.height, 1, r.signalFormat == 0x22109032u ? 50u : 25u}});
    dev.camera().m_bufferBytes = r.deviceBytes;
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVMagewellUSB* b = mw(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, r.code);
    EXPECT_EQ(info.fccHandler, r.handler);
    EXPECT_EQ(info.bmi.sizeImage, r.recordBytes);
    EXPECT_TRUE(waitFor([&] { return dev.camera().Streaming(); }));
    record(&h);
    for (int f = 0; f < frames; ++f) {
      dev.camera().Push(delivered.substr(size_t(r.deviceBytes) * f, r.deviceBytes));
      ASSERT_TRUE(waitFor([&] { return b->m_videoFrameCount.load() >= uint32_t(f + 1); })) << f;
    }
    for (int f = 0; f < frames; ++f) {
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u) << f;
      ASSERT_EQ(v->length, r.recordBytes) << f;
      EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]) << f;
      avPutRecFrame(&h, 1, 1, v);
    }
    avClose(&h);
  }
}

namespace {

// The frame with the value of its frame-count tag (-69) zeroed: the
// translator's parallel coders each count their own frames.
std::string withoutFrameCount(std::string frame)
{
  for (size_t at = 0; at + 4 <= frame.size() && at < 512; at += 4) {
    const int tag = int16_t(uint16_t(uint8_t(frame[at]) << 8 | uint8_t(frame[at + 1])));
    if (tag != -69) continue;
    frame[at + 2] = frame[at + 3] = 0;
    break;
  }
  return frame;
}

} // namespace

// A codec row through the board's translator: CineForm (4096) at 10 bits.
// The device delivers Y210, the board packs v210 and the translator codes
// it; each recorded frame is ffmpeg's cfhd frame of the same v210 picture
// (apart from the frame-count tag).
TEST_F(MagewellTest, RecordsCineFormAsFfmpegsCfhd)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  DevioCodecRegister();
  const uint32_t w = 720, h = 576, frames = 4, deviceBytes = w * h * 4;
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source("720x576", "25", int(frames)) +
                                               " -pix_fmt yuv422p10le -f rawvideo -");
  ASSERT_EQ(raw.size(), size_t(deviceBytes) * frames);
  char dir[] = "/tmp/magewell-cfhd-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // Removed however the test ends.
  struct Gone {
    std::string d;
    ~Gone() { std::system(("rm -rf '" + d + "'").c_str()); }
  } gone{d};
  {
    std::FILE* f = std::fopen((d + "/src.yuv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(raw.data(), 1, raw.size(), f), raw.size());
    std::fclose(f);
  }
  // ffmpeg's v210 of the planes (held to 4-1019 as ours), then its cfhd.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv422p10le -s 720x576 -i " + d +
                         "/src.yuv -c:v v210 -f nut - | ffmpeg -nostdin -v error -f nut -i - -c:v cfhd -f image2 "
                         "-start_number 0 " + d + "/ref-%d.cfhd").c_str()),
            0);
  uint32_t setting = 4096, bits = 10;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &setting, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Bits", &bits, 1);
  configure(0x11A04219u);
  UsbDevice dev({{v4l2Fourcc("Y210"), w, h, 1, 25}});
  dev.camera().m_bufferBytes = deviceBytes;
  AvHandle* hd = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(hd);
  ASSERT_NE(b, nullptr);
  XJQVIDEO info{};
  ASSERT_EQ(avGetInfo(&hd, 1, 1, &info), 0u);
  EXPECT_EQ(info.bmi.compression, 0x44484643u);
  EXPECT_EQ(info.fccHandler, 0x44484643u);
  EXPECT_EQ(dev.camera().Current().fourcc, v4l2Fourcc("Y210"));
  EXPECT_TRUE(waitFor([&] { return dev.camera().Streaming(); }));
  record(&hd);
  const std::string y210 = y210Of(raw, w, h);
  for (uint32_t f = 0; f < frames; ++f) {
    dev.camera().Push(y210.substr(size_t(deviceBytes) * f, deviceBytes));
    ASSERT_TRUE(waitFor([&] { return b->m_videoFrameCount.load() >= f + 1; })) << f;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_TRUE(waitFor([&] { return v || avGetRecFrame(&hd, 1, 1, &v) == 0u; })) << f;
    std::ifstream in(d + "/ref-" + std::to_string(f) + ".cfhd", std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(want.empty()) << f;
    EXPECT_EQ(v->frameNumber, 10 + int32_t(f));
    const std::string got(reinterpret_cast<const char*>(v->data), v->length);
    EXPECT_TRUE(withoutFrameCount(got) == withoutFrameCount(want)) << f << ": " << got.size() << " bytes, ffmpeg's " << want.size();
    avPutRecFrame(&hd, 1, 1, v);
  }
  avClose(&hd);
}

namespace {

// What the device delivers in the coded-row tests: 'y' YUYV, 't' Y210
// (made from ffmpeg's yuv422p10le), 'r' BGRA.
struct DeviceInput {
  const char* ffmpegFmt;   // ffmpeg's name of the source pictures
  uint32_t v4l2Code;
  uint32_t bytesPerPixel;
};
DeviceInput deviceInput(char in)
{
  if (in == 't') return {"yuv422p10le", v4l2Fourcc("Y210"), 4};
  if (in == 'r') return {"bgra", v4l2Fourcc("AR24"), 4};
  return {"yuyv422", v4l2Fourcc("YUYV"), 2};
}

// A row's "Compression", "Bits" and "AvCodecCompression".
void setRow(uint32_t compression, uint32_t bits, uint32_t codec)
{
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &compression, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Bits", &bits, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AvCodecCompression", &codec, 1);
}

// Starts recording and pushes each picture once the last one arrived.
::testing::AssertionResult recordEach(AvHandle** h, CAVMagewellUSB* b, UsbDevice& dev, const std::string& delivered,
                                      uint32_t deviceBytes, int frames)
{
  if (!waitFor([&] { return dev.camera().Streaming(); })) return ::testing::AssertionFailure() << "not streaming";
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  rec.flags = 0x40;
  rec.value = 10;
  avSetMode(h, &rec);
  for (int f = 0; f < frames; ++f) {
    dev.camera().Push(delivered.substr(size_t(deviceBytes) * f, deviceBytes));
    if (!waitFor([&] { return b->m_videoFrameCount.load() >= uint32_t(f + 1); }))
      return ::testing::AssertionFailure() << "picture " << f << " did not arrive";
  }
  return ::testing::AssertionSuccess();
}

} // namespace

// The codec rows through the board's translator: each recorded frame,
// decoded by libavcodec, is the source picture within what the codec is
// expected to keep of it (PSNR over the three planes at 8-bit 4:2:2). The
// device delivers YUYV, Y210 (the 10-bit rows) or BGRA (the RGB rows).
TEST_F(MagewellTest, RecordsEachCodedRowAsTheSourcePicture)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  DevioCodecRegister();
  struct Row {
    const char* name;
    uint32_t compression, bits, codec;   // "Compression", "Bits", "AvCodecCompression"
    uint32_t signalFormat, width, height, fps;
    char in;                             // the device delivers 'y' YUYV, 't' Y210, 'r' BGRA
    uint32_t code;                       // the record's picture code
    AVCodecID id;                        // its decoder (none: raw I420)
    double minPsnr;
    uint32_t frameBytes;                 // a recorded frame's size where the format fixes it
  } rows[] = {
      {"DV25", 256, 8, 0, 0x11A04219u, 720, 576, 25, 'y', 0x35327664u, AV_CODEC_ID_DVVIDEO, 40, 144000},
      {"DV50", 512, 8, 0, 0x11A04219u, 720, 576, 25, 'y', 0x30357664u, AV_CODEC_ID_DVVIDEO, 45, 288000},
      // The coder's 1440 and 960 samples a line, widened again for the
      // comparison.
      {"DVCPRO HD 1080i25", 2048, 8, 0, 0x1380B219u, 1920, 1080, 25, 'y', 0x64687664u, AV_CODEC_ID_DVVIDEO, 35,
       576000},
      {"DVCPRO HD 1080i29.97", 2048, 8, 0, 0x1380B21Du, 1920, 1080, 30, 'y', 0x64687664u, AV_CODEC_ID_DVVIDEO, 35,
       480000},
      {"DVCPRO HD 720p50", 2048, 8, 0, 0x22109032u, 1280, 720, 50, 'y', 0x64687664u, AV_CODEC_ID_DVVIDEO, 35, 0},
      {"DNxHR HQ 8-bit", 0x8000, 8, 0x646E7268u, 0x22109032u, 1280, 720, 50, 'y', 0x646E7268u,
       AV_CODEC_ID_DNXHD, 50, 0},
      {"DNxHR HQX 10-bit", 0x8000, 10, 0x646E7271u, 0x22109032u, 1280, 720, 50, 't', 0x646E7271u,
       AV_CODEC_ID_DNXHD, 50, 0},
      {"ProRes 422 HQ", 0x20000, 10, 0x61706368u, 0x11A04219u, 720, 576, 25, 't', 0x61706368u, AV_CODEC_ID_PRORES,
       50, 0},
      {"JPEG 2000 8-bit", 8, 8, 0, 0x11A04219u, 720, 576, 25, 'y', 0x5647324Au, AV_CODEC_ID_JPEG2000, 45, 0},
      {"JPEG 2000 10-bit", 8, 10, 0, 0x11A04219u, 720, 576, 25, 't', 0x5F47324Au, AV_CODEC_ID_JPEG2000, 45, 0},
      {"I420", 0x20000000, 8, 0, 0x11A04219u, 720, 576, 25, 'y', 0x30323449u, AV_CODEC_ID_NONE, 45, 720 * 576 * 3 / 2},
      // DNx by the Avid 10-bit codes: coded as AVd6 from v210.
      {"DNx AV10 10-bit", 0x8000, 10, 0x41563130u, 0x22109032u, 1280, 720, 50, 't', 0x41566436u, AV_CODEC_ID_DNXHD, 50, 0},
      {"DNx AVd4 10-bit", 0x8001, 10, 0x41566434u, 0x22109032u, 1280, 720, 50, 't', 0x41566436u, AV_CODEC_ID_DNXHD, 50, 0},
      // JPEG XS: where the codec library has no encoder the board records
      // v210 (and says so) rather than nothing.
      {"JPEG XS", 16, 10, 0, 0x11A04219u, 720, 576, 25, 't', 0x6A78796Du, AV_CODEC_ID_NONE, 50, 0},
      {"AVC-Intra 100 1080i25", 0x10000, 10, 0, 0x1380B219u, 1920, 1080, 25, 't', 0x61693136u, AV_CODEC_ID_H264, 40, 0},
      // From RGB the coders keep about 46 dB of ffmpeg's own 4:2:2.
      {"ProRes 4444", 0x20000, 10, 0x61703468u, 0x11A04219u, 720, 576, 25, 'r', 0x61703468u, AV_CODEC_ID_PRORES, 43, 0},
      {"JPEG 2000 RGBA 24-bit", 8, 24, 0, 0x11A04219u, 720, 576, 25, 'r', 0x6D6A7032u, AV_CODEC_ID_JPEG2000, 43, 0},
      {"JPEG 2000 RGBA 32-bit", 8, 32, 0, 0x11A04219u, 720, 576, 25, 'r', 0x6D6A7032u, AV_CODEC_ID_JPEG2000, 43, 0},
      // 0x80000000 codes by "AvCodecCompression" from 32-bit RGB.
      {"0x80000000 CineForm", 0x80000000u, 8, 0x44484643u, 0x11A04219u, 720, 576, 25, 'r', 0x44484643u,
       AV_CODEC_ID_CFHD, 43, 0},
  };
  const int frames = 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    const std::string src = source(size.c_str(), std::to_string(r.fps).c_str(), frames);
    const bool ten = r.in == 't', rgb = r.in == 'r';
    const DeviceInput in = deviceInput(r.in);
    const std::string raw =
        lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -pix_fmt " + in.ffmpegFmt + " -f rawvideo -");
    // The reference: ffmpeg's yuv422p of the source, or for the RGB rows of
    // the very BGRA bytes the device delivers.
    std::string want;
    if (rgb) {
      const std::string path = tempFile(raw);
      ASSERT_FALSE(path.empty());
      want = lumrixtest::runBytes("ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s " + size + " -i " + path +
                                  " -pix_fmt yuv422p -f rawvideo -");
      unlink(path.c_str());
    } else {
      want = lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -pix_fmt yuv422p -f rawvideo -");
    }
    const size_t pictureBytes = size_t(r.width) * r.height * 2;
    const uint32_t deviceBytes = r.width * r.height * in.bytesPerPixel;
    ASSERT_EQ(want.size(), pictureBytes * frames);
    const std::string delivered = ten ? y210Of(raw, r.width, r.height) : raw;
    ASSERT_EQ(delivered.size(), size_t(deviceBytes) * frames);
    // A code the codec library cannot encode is recorded as plain v210.
    uint32_t code = r.code;
    AVCodecID id = r.id;
    if (KVCODEC_HANDLE probe = kvcodecOpen(1, r.code, 0x1000, 0x7FFFFFFF)) {
      kvcodecClose(probe);
      ASSERT_NE(id, AV_CODEC_ID_NONE) << "an encoder the test has no decoder for";
    } else if (r.compression != 0x20000000) {
      code = 0x76323130u;
      id = AV_CODEC_ID_V210;
    }
    setRow(r.compression, r.bits, r.codec);
    configure(r.signalFormat);
    UsbDevice dev({{in.v4l2Code, r.width, r.height, 1, r.fps}});
    dev.camera().m_bufferBytes = deviceBytes;
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVMagewellUSB* b = mw(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, code);
    // DVCPRO HD: the board's frames hold the full 4:2:2 raster.
    if (r.compression == 2048) {
      EXPECT_EQ(b->GetFrameBytes(), int32_t(r.width * r.height * 2));
    }
    if (r.frameBytes) {
      EXPECT_EQ(info.bmi.sizeImage, r.id == AV_CODEC_ID_NONE ? r.frameBytes : r.width * r.height * 2);
    }
    ASSERT_TRUE(recordEach(&h, b, dev, delivered, deviceBytes, frames));
    for (int f = 0; f < frames; ++f) {
      DFRAME* v = nullptr;
      ASSERT_TRUE(waitFor([&] { return v || avGetRecFrame(&h, 1, 1, &v) == 0u; })) << f;
      EXPECT_EQ(v->frameNumber, 10 + f);
      if (r.frameBytes) {
        EXPECT_EQ(v->length, r.frameBytes) << f;
      }
      const std::string got = capturetest::decodedAs422(id, std::string(reinterpret_cast<const char*>(v->data), v->length),
                                           int(r.width), int(r.height));
      avPutRecFrame(&h, 1, 1, v);
      ASSERT_EQ(got.size(), pictureBytes) << f << ": the frame does not decode";
      const double p = capturetest::psnr(reinterpret_cast<const uint8_t*>(got.data()),
                                         reinterpret_cast<const uint8_t*>(want.data()) + pictureBytes * f, pictureBytes);
      EXPECT_GE(p, r.minPsnr) << f;
    }
    avClose(&h);
  }
}

// What the board shows: with the display monitor on, every input picture
// reaches the monitor, stopped and recording alike, as ffmpeg's uyvy422 of
// the source; a coded row's monitor is opened for, and shown, the plain
// pictures the translator codes. Stopped, nothing is recorded and the
// preview holds the latest picture; recording, the record holds the rest.
TEST_F(MagewellTest, MonitorAndPreviewShowTheInput)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  DevioCodecRegister();
  constexpr uint32_t w = 720, hgt = 576, frameBytes = w * hgt * 2;
  constexpr int frames = 4, stopped = 2;
  const std::string src = source("720x576", "25", frames);
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -pix_fmt yuyv422 -f rawvideo -");
  // ffmpeg's uyvy422 of the very bytes the device delivers.
  const std::string path = tempFile(raw);
  ASSERT_FALSE(path.empty());
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuyv422 -s 720x576 -i " + path +
                                          " -pix_fmt uyvy422 -f framemd5 -");
  unlink(path.c_str());
  ASSERT_EQ(raw.size(), size_t(frameBytes) * frames);
  ASSERT_EQ(sums.size(), size_t(frames));
  struct Row {
    uint32_t compression;
    uint32_t recordCode;
    bool bySetting;   // the monitor setting opens it with the video, else item 64000
  } rows[] = {{0x1000000u, 0x32767579u, false}, {256, 0x35327664u, false}, {0x1000000u, 0x32767579u, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.compression) + (r.bySetting ? " by the setting" : " by item 64000"));
    uint32_t monitorOn = r.bySetting ? 1 : 0;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "VideoMonitor", &monitorOn, 1);
    uint32_t setting = r.compression, bits = 8;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &setting, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Bits", &bits, 1);
    configure(0x11A04219u);
    TestDisplayMonitor display(frameBytes);
    UsbDevice dev({{kYUYV, w, hgt, 1, 25}});
    dev.camera().m_bufferBytes = frameBytes;
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVMagewellUSB* b = mw(h);
    ASSERT_NE(b, nullptr);
    if (!r.bySetting) openDisplayMonitor(h);
    ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
    EXPECT_EQ(display.openedWidth, int32_t(w));
    EXPECT_EQ(display.openedCode, 0x32767579u);
    // The board opens the monitor board itself; the item through the
    // shared display handle.
    EXPECT_EQ(display.openedFlags & 0xF0000000u, r.bySetting ? 0xD0000000u : 0xF0000000u);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, r.recordCode);
    DFRAME* none = nullptr;
    b->PreviewQueueRemove(&none);   // a viewer asks: the preview is wanted from now on
    EXPECT_TRUE(waitFor([&] { return dev.camera().Streaming(); }));
    auto push = [&](int f) {
      dev.camera().Push(raw.substr(size_t(frameBytes) * f, frameBytes));
      return waitFor([&] { return b->m_videoFrameCount.load() >= uint32_t(f + 1); });
    };
    for (int f = 0; f < stopped; ++f) ASSERT_TRUE(push(f)) << f;
    ASSERT_TRUE(waitFor([&] { return display.board.shown().size() >= size_t(stopped); }));
    DFRAME* v = nullptr;
    EXPECT_NE(avGetRecFrame(&h, 1, 1, &v), 0u) << "recorded while stopped";
    DFRAME* last = nullptr;
    ASSERT_EQ(b->PreviewQueueRemove(&last), 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(capturetest::md5Hex(last->data, frameBytes), sums[stopped - 1]);
    DFrameMem(DFM_FREE, 0, 0, &last);
    record(&h);
    for (int f = stopped; f < frames; ++f) ASSERT_TRUE(push(f)) << f;
    for (int f = stopped; f < frames; ++f) {
      v = nullptr;
      ASSERT_TRUE(waitFor([&] { return v || avGetRecFrame(&h, 1, 1, &v) == 0u; })) << f;
      EXPECT_EQ(v->frameNumber, 10 + f - stopped);
      if (r.compression == 0x1000000u) {
        EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]) << f;
      }
      avPutRecFrame(&h, 1, 1, v);
    }
    ASSERT_TRUE(waitFor([&] { return display.board.shown().size() >= size_t(frames); }));
    EXPECT_EQ(display.board.shown(), sums);
    avClose(&h);
  }
}

// The record the monitor is opened with, by row: plain 4:2:2 at the
// samples' depth, the DV rows' pictures as yuv2 (DVCPRO HD's narrowed
// width), opened by the monitor setting with the video. The DV rows' raster
// table beside it.
TEST_F(MagewellTest, MonitorRecordFollowsTheRow)
{
  DevioCodecRegister();
  struct Row {
    const char* name;
    uint32_t compression, bits, signalFormat, width, height, fps;
    bool tenBit;
    uint32_t code, bitCount, shownWidth, lineBytes;
  } rows[] = {
      {"4:2:2 8-bit", 0x1000000u, 8, 0x11A04219u, 720, 576, 25, false, 0x32767579u, 8, 720, 1440},
      {"4:2:2 10-bit", 0x1000000u, 10, 0x11A04219u, 720, 576, 25, true, 0x76323130u, 10, 720, 1920},
      {"DV25", 256, 8, 0x11A04219u, 720, 576, 25, false, 0x32767579u, 16, 720, 1440},
      {"DV50 525", 512, 8, 0x1120421Du, 720, 480, 30, false, 0x32767579u, 16, 720, 1440},
      {"DVCPRO HD 1080i25", 2048, 8, 0x1380B219u, 1920, 1080, 25, false, 0x32767579u, 16, 1440, 2880},
      {"DVCPRO HD 1080i29.97", 2048, 8, 0x1380B21Du, 1920, 1080, 30, false, 0x32767579u, 16, 1280, 2560},
      {"DVCPRO HD 720p50", 2048, 8, 0x22109032u, 1280, 720, 50, false, 0x32767579u, 16, 960, 1920},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t setting = r.compression, bits = r.bits, on = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &setting, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Bits", &bits, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "VideoMonitor", &on, 1);
    configure(r.signalFormat);
    TestDisplayMonitor display(16);
    UsbDevice dev({{r.tenBit ? v4l2Fourcc("Y210") : kYUYV, r.width, r.height, 1, r.fps}});
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVMagewellUSB* b = mw(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_videoMonitorHandle, &display.handle);
    EXPECT_EQ(display.openedFlags, 0xD0000000u);
    EXPECT_EQ(display.openedCode, r.code);
    EXPECT_EQ(display.openedBitCount, r.bitCount);
    EXPECT_EQ(display.openedWidth, int32_t(r.shownWidth));
    EXPECT_EQ(display.openedHeight, int32_t(r.height));
    EXPECT_EQ(display.openedLineBytes, r.lineBytes);
    EXPECT_EQ(display.openedImageSize, r.lineBytes * r.height);
    avClose(&h);
  }
  struct Snap {
    uint32_t width, height, monitorWidth, monitorHeight;
  } snaps[] = {{2048, 1556, 1920, 1536}, {1920, 1536, 1920, 1536}, {1920, 1080, 1920, 1080}, {1440, 1088, 1920, 1080},
               {1280, 720, 1280, 720},   {960, 720, 1280, 720},     {720, 608, 720, 576},     {720, 576, 720, 576},
               {720, 486, 720, 480},     {720, 480, 720, 480},      {352, 288, 352, 288}};
  for (const Snap& c : snaps) {
    uint32_t w = 0, hgt = 0;
    MagewellMonitorRaster(c.width, c.height, &w, &hgt);
    EXPECT_EQ(w, c.monitorWidth) << c.width << "x" << c.height;
    EXPECT_EQ(hgt, c.monitorHeight) << c.width << "x" << c.height;
  }
  // The codec rows' own monitor records, where no encoder here reaches them
  // end to end (JPEG XS) and at rasters the AVC-Intra and ProRes height
  // cut changes.
  struct Own {
    uint32_t compression, bits, codec, width, height;
    bool own;
    uint32_t code, bitCount, lineBytes, monitorHeight, headerSize, alpha;
  } owns[] = {
      {16, 8, 0, 1280, 720, true, 0x32767579u, 8, 2560, 720, 40, 0},
      {16, 10, 0, 1280, 720, true, 0x76323130u, 16, 3456, 720, 40, 0},
      {16, 24, 0, 1280, 720, true, 3, 24, 3840, 720, 52, 0},
      {16, 12, 0, 1280, 720, true, 0, 32, 5120, 720, 56, 0xFF},
      {4096, 30, 0, 1280, 720, true, 0, 32, 5120, 720, 56, 0xFF},
      {0x80000000u, 8, 0x41424344u, 1280, 720, true, 0, 32, 5120, 720, 56, 0xFF},
      {0x10000, 10, 0, 1920, 1088, true, 0x76323130u, 16, 5120, 1080, 40, 0},
      {0x10000, 10, 0, 720, 480, true, 0x76323130u, 16, 1920, 480, 40, 0},
      {0x10000, 10, 0, 720, 512, true, 0x76323130u, 16, 1920, 486, 40, 0},
      {0x20000, 10, 0x61703468u, 4096, 2160, true, 0x52473438u, 48, 24576, 1536, 40, 0},
      {0x20000, 10, 0x61706368u, 1280, 720, true, 0x76323130u, 16, 3456, 720, 40, 0},
      {0x20001, 10, 0x61706368u, 1280, 720, false, 0, 0, 0, 720, 40, 0},
      {0x1000000u, 8, 0, 1280, 720, false, 0, 0, 0, 720, 40, 0},
  };
  for (const Own& o : owns) {
    const MagewellMonitorFormat m = MagewellMonitorFormatOf(o.compression, o.bits, o.codec, o.width, o.height);
    const std::string at = std::to_string(o.compression) + " bits " + std::to_string(o.bits) + " " +
                           std::to_string(o.width) + "x" + std::to_string(o.height);
    EXPECT_EQ(m.own, o.own) << at;
    if (!o.own) continue;
    EXPECT_EQ(m.code, o.code) << at;
    EXPECT_EQ(m.bitCount, o.bitCount) << at;
    EXPECT_EQ(m.lineBytes, o.lineBytes) << at;
    EXPECT_EQ(m.height, o.monitorHeight) << at;
    EXPECT_EQ(m.imageSize, o.lineBytes * o.monitorHeight) << at;
    EXPECT_EQ(m.headerSize, o.headerSize) << at;
    if (m.masks) {
      EXPECT_EQ(m.mask[0], 0xFF00u) << at;
      EXPECT_EQ(m.mask[2], 0xFF000000u) << at;
      EXPECT_EQ(m.mask[3], o.alpha) << at;
    }
  }
}

// The codec rows whose monitor has a format of its own, recorded through the
// translator with the display monitor on: the monitor is opened with the
// row's record (by the codec bit setting for JPEG 2000, CineForm and
// 0x80000000; v210 or RG48 for AVC-Intra and ProRes) and every picture it
// is shown equals ffmpeg's conversion of what the device delivered into
// that format (YCbCr to RGB, where two converters round apart, by PSNR).
TEST_F(MagewellTest, MonitorShowsTheCodecRowsOwnFormat)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  DevioCodecRegister();
  constexpr uint32_t yuv2 = 0x32767579u, v210 = 0x76323130u, rg48 = 0x52473438u;
  struct Row {
    const char* name;
    uint32_t compression, bits, codec;   // "Compression", "Bits", "AvCodecCompression"
    uint32_t signalFormat, width, height, fps;
    char in;                             // the device delivers 'y' YUYV, 't' Y210, 'r' BGRA
    uint32_t recordCode;                 // the record's code (its encoder must exist)
    uint32_t code, bitCount, lineBytes, headerSize;
    const char* shown;                   // ffmpeg's output options for the monitor's pictures
    double minPsnr;                      // 0: byte-equal; -1: 16-bit big-endian samples within 2/256
  } rows[] = {
      {"JPEG 2000 8-bit", 8, 8, 0, 0x11A04219u, 720, 576, 25, 'y', 0x5647324Au, yuv2, 8, 1440, 40, "-pix_fmt uyvy422", 0},
      {"JPEG 2000 10-bit", 8, 10, 0, 0x11A04219u, 720, 576, 25, 't', 0x5F47324Au, v210, 16, 1920, 40,
       "-pix_fmt yuv422p10le -c:v v210", 0},
      {"JPEG 2000 RGB 24-bit", 8, 24, 0, 0x11A04219u, 720, 576, 25, 'r', 0x6D6A7032u, 3, 24, 2160, 52,
       "-pix_fmt bgr24", 0},
      {"JPEG 2000 RGBA 32-bit", 8, 32, 0, 0x11A04219u, 720, 576, 25, 'r', 0x6D6A7032u, 0, 32, 2880, 56,
       "-pix_fmt bgra", 0},
      // Another depth: 8-bit pictures coded, the monitor shown RGB.
      {"JPEG 2000 16-bit setting", 8, 16, 0, 0x11A04219u, 720, 576, 25, 'y', 0x5647324Au, 0, 32, 2880, 56,
       "-pix_fmt bgra", 40},
      {"CineForm 10-bit", 4096, 10, 0, 0x11A04219u, 720, 576, 25, 't', 0x44484643u, v210, 16, 1920, 40,
       "-pix_fmt yuv422p10le -c:v v210", 0},
      // CineForm's depth is 10, 30 or 32: 8 is 10.
      {"CineForm 8-bit setting", 4096, 8, 0, 0x11A04219u, 720, 576, 25, 't', 0x44484643u, v210, 16, 1920, 40,
       "-pix_fmt yuv422p10le -c:v v210", 0},
      {"CineForm 32-bit", 4096, 32, 0, 0x11A04219u, 720, 576, 25, 'r', 0x44484643u, 0, 32, 2880, 56, "-pix_fmt bgra", 0},
      {"0x80000000 CineForm", 0x80000000u, 8, 0x44484643u, 0x11A04219u, 720, 576, 25, 'r', 0x44484643u, 0, 32, 2880, 56,
       "-pix_fmt bgra", 0},
      {"AVC-Intra 100 1080i25", 0x10000, 10, 0, 0x1380B219u, 1920, 1080, 25, 't', 0x61693136u, v210, 16, 5120, 40,
       "-pix_fmt yuv422p10le -c:v v210", 0},
      {"ProRes 422 HQ", 0x20000, 10, 0x61706368u, 0x11A04219u, 720, 576, 25, 't', 0x61706368u, v210, 16, 1920, 40,
       "-pix_fmt yuv422p10le -c:v v210", 0},
      // ffmpeg's scaler dithers its 8 to 16 bits (up to about 1/256 off).
      {"ProRes 4444", 0x20000, 10, 0x61703468u, 0x11A04219u, 720, 576, 25, 'r', 0x61703468u, rg48, 48, 4320, 40,
       "-pix_fmt rgb48be", -1},
  };
  const int frames = 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (KVCODEC_HANDLE probe = kvcodecOpen(1, r.recordCode, 0x1000, 0x7FFFFFFF)) {
      kvcodecClose(probe);
    } else {
      std::printf("%s: no encoder for the row, not run\n", r.name);
      continue;
    }
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    const bool ten = r.in == 't';
    const DeviceInput in = deviceInput(r.in);
    const char* deviceFmt = in.ffmpegFmt;
    const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " +
                                                 source(size.c_str(), std::to_string(r.fps).c_str(), frames) +
                                                 " -pix_fmt " + deviceFmt + " -f rawvideo -");
    const std::string path = tempFile(raw);
    ASSERT_FALSE(path.empty());
    const std::string want = lumrixtest::runBytes("ffmpeg -nostdin -v error -f rawvideo -pix_fmt " +
                                                  std::string(deviceFmt) + " -s " + size + " -i " + path + " " +
                                                  r.shown + " -f rawvideo -");
    unlink(path.c_str());
    const size_t shownBytes = size_t(r.lineBytes) * r.height;
    ASSERT_EQ(want.size(), shownBytes * frames);
    const uint32_t deviceBytes = r.width * r.height * in.bytesPerPixel;
    const std::string delivered = ten ? y210Of(raw, r.width, r.height) : raw;
    ASSERT_EQ(delivered.size(), size_t(deviceBytes) * frames);
    uint32_t on = 1;
    setRow(r.compression, r.bits, r.codec);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "VideoMonitor", &on, 1);
    configure(r.signalFormat);
    TestDisplayMonitor display(shownBytes);
    display.board.keepPictures = true;
    UsbDevice dev({{in.v4l2Code, r.width, r.height, 1, r.fps}});
    dev.camera().m_bufferBytes = deviceBytes;
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVMagewellUSB* b = mw(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, r.recordCode);
    EXPECT_EQ(b->m_videoMonitorHandle, &display.handle);
    EXPECT_EQ(display.openedCode, r.code);
    EXPECT_EQ(display.openedBitCount, r.bitCount);
    EXPECT_EQ(display.openedLineBytes, r.lineBytes);
    EXPECT_EQ(display.openedHeaderSize, r.headerSize);
    EXPECT_EQ(display.openedHeight, int32_t(r.height));
    EXPECT_EQ(display.openedImageSize, uint32_t(shownBytes));
    ASSERT_TRUE(recordEach(&h, b, dev, delivered, deviceBytes, frames));
    // The record goes on: the translator's frames arrive.
    for (int f = 0; f < frames; ++f) {
      DFRAME* v = nullptr;
      ASSERT_TRUE(waitFor([&] { return v || avGetRecFrame(&h, 1, 1, &v) == 0u; })) << f;
      avPutRecFrame(&h, 1, 1, v);
    }
    ASSERT_TRUE(waitFor([&] { return display.board.pictures().size() >= size_t(frames); }));
    const std::vector<std::string> shown = display.board.pictures();
    for (int f = 0; f < frames; ++f) {
      ASSERT_EQ(shown[size_t(f)].size(), shownBytes) << f;
      const std::string ref = want.substr(shownBytes * size_t(f), shownBytes);
      if (r.minPsnr == 0) {
        EXPECT_TRUE(shown[size_t(f)] == ref) << f;
      } else if (r.minPsnr < 0) {
        const uint8_t* g = reinterpret_cast<const uint8_t*>(shown[size_t(f)].data());
        const uint8_t* w = reinterpret_cast<const uint8_t*>(ref.data());
        int worst = 0;
        for (size_t i = 0; i + 1 < shownBytes; i += 2)
          worst = std::max(worst, std::abs((g[i] << 8 | g[i + 1]) - (w[i] << 8 | w[i + 1])));
        EXPECT_LE(worst, 512) << f;
      } else {
        EXPECT_GE(capturetest::psnr(reinterpret_cast<const uint8_t*>(shown[size_t(f)].data()),
                                    reinterpret_cast<const uint8_t*>(ref.data()), shownBytes),
                  r.minPsnr)
            << f;
      }
    }
    avClose(&h);
  }
}
