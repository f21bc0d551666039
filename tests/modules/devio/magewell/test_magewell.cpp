// The Magewell back-end through avOpen and the av* calls on an in-process
// USB capture device: 1080p59.94 YUY2 capture against ffmpeg's uyvy422, a
// 4096x2160 format the board does not open falling back to 525-line NTSC,
// and a lost input signal (no pictures, the status items say so).
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boardsimstore.h"
#include "capturetest.h"
#include "devio.h"
#include "fakecamera.h"
#include "framemem.h"
#include "kvconfigkeys.h"
#include "magewell.h"
#include "mwcapture.h"
#include "vclock.h"

namespace {

// The camera with an input whose signal a test can take away.
class UsbDevice {
public:
  explicit UsbDevice(std::vector<FakeCamera::Mode> modes) : m_camera(std::move(modes), "USB Capture HDMI")
  {
    m_inner = v4l2GetSeam();
    V4l2Seam s{sOpen, sIoctl, sMmap, sMunmap, sPoll, sClose, this};
    v4l2SetSeam(&s);
    mwcapture::MWSetVendorIdSource([](const std::string&) { return 0x2935u; });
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

// 4096x2160 at 59.94 is a format the signal table knows but the board does
// not open: 720x480 at 29.97, captured as such.
TEST_F(MagewellTest, UnopenedFormatFallsBackToNtsc)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  UsbDevice dev({{kYUYV, 4096, 2160, 1001, 60000}, {kYUYV, 720, 480, 1001, 30000}});
  configure(0x2641003Bu);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_signalFormat, 0x1120421Du);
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
// joins its threads and the next open finds no device.
TEST_F(MagewellTest, UnpluggedDeviceStopsTheFramesAndClosesClean)
{
  UsbDevice dev({{kYUYV, 720, 480, 1001, 30000}});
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
  h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(mw(h), nullptr);
  if (h) avClose(&h);
}

// The sound of a USB device through ALSA capture: a file PCM reading a
// pipe the test fills with sox's tone after record starts. Each audio
// frame is the 29.97 cadence's share of 48 kHz pairs, in order, as sox
// wrote them.
TEST_F(MagewellTest, RecordsSoundPairsAsSox)
{
  CAPTURE_SKIP_WITHOUT("sox");
  char dir[] = "/tmp/magewell-snd-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/in";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string tone = lumrixtest::runBytes("sox -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 0.2 sine 440 sine 660 vol 0.5");
  ASSERT_EQ(tone.size(), 38400u);
  // Writer end open first: the PCM's reader then opens without waiting.
  const int w = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(w, 0);
  char name[] = "mwtest";
  uint32_t len = sizeof(name);
  kvCFGValueString(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "MagewellAudioDevice", name, &len, 1);
  std::string conf = "pcm.mwtest { type file slave { pcm { type null } } file \"/dev/null\" infile \"" + fifo +
                     "\" format \"raw\" }";
  len = uint32_t(conf.size() + 1);
  kvCFGValueString(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "MagewellAudioConfig", &conf[0], &len, 1);
  UsbDevice dev({{kYUYV, 720, 480, 1001, 30000}});
  configure(0x1120421Du);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVMagewellUSB* b = mw(h);
  ASSERT_NE(b, nullptr);
  record(&h);
  // A picture first: the sound's times are its own, not counted from it.
  dev.camera().Push(std::string(720u * 480u * 2u, '\x10'));
  ASSERT_TRUE(waitFor([&] { return b->m_videoFrameCount.load() >= 1u; }));
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  avPutRecFrame(&h, 1, 1, v);
  const uint32_t before = vsyncGetCurMs();
  // Whole 10 ms blocks (below the pipe's atomic size): no block is read half.
  for (size_t at = 0; at < tone.size(); at += 1920) ASSERT_EQ(write(w, tone.data() + at, 1920), 1920);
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
  close(w);   // the reader sees the end and the capture stops
  avClose(&h);
  unlink(fifo.c_str());
  rmdir(dir);
}
