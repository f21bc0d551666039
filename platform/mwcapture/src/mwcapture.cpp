// The Magewell-shaped capture calls over V4L2 (pictures) and ALSA (sound).
#include "mwcapture.h"

#include <alsa/asoundlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "v4l2dev.h"

namespace mwcapture {

namespace {

// Offers a Magewell-style capture interface on top of V4L2 devices and an ALSA sound source. A
// shared device list is filled by a refresh, and channels are opened from it by path. A channel
// can then deliver pictures by callback, as a small ring of frames copied out on request, or into
// buffers the caller has queued; sound comes by callback or as queued frames. Each stream runs on
// its own thread, which polls a run flag; stopping clears the flag, joins the thread and then
// closes the device. Ring, queues and notifications are shared with callers under the channel's
// captureLock.
constexpr uint32_t kMagewellVendor = 0x2935;   // Magewell's USB vendor id

// Process-wide settings and the list of found devices. Access goes through lock, which is not
// recursive, so a function holding it must release it before calling another one here that takes
// it.
struct Library {
  std::mutex lock;
  uint32_t vendorId = kMagewellVendor;
  std::string audioName, audioConfig;
  uint16_t audioInputBits = 16;
  // Replaces the sysfs lookup when set; an empty function means sysfsVendorOf is used.
  std::function<uint32_t(const std::string&)> vendorOf;
  struct Device {
    std::string path;
    std::string name;
    uint32_t vendor;
  };
  std::vector<Device> devices;
  bool initialised = false;
};
Library& lib()
{
  // Built on the first call, so the order in which static objects are initialised does not matter.
  static Library l;
  return l;
}

// The USB vendor id from the device's sysfs entry: its parent interface's
// device holds idVendor. 0 when it is no USB device.
uint32_t sysfsVendorOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  // Keeps the last path component, so /dev/video0 becomes video0, the name sysfs files the device
  // under.
  const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name is pasted into a sysfs path, so an empty one or one holding two dots is refused as no
  // device.
  if (node.empty() || node.find("..") != std::string::npos) return 0;
  // USB: the interface's device; PCI (the board family): the device itself.
  for (const char* up : {"/device/../idVendor", "/device/../../idVendor", "/device/vendor"}) {
    std::ifstream in("/sys/class/video4linux/" + node + up);
    unsigned v = 0;
    // Both sysfs spellings parse as hexadecimal, with or without a leading 0x. The first file that
    // yields a number decides; a missing file just moves on to the next candidate.
    if (in >> std::hex >> v) return v;
  }
  return 0;
}

uint64_t nowHundredNs()
{
  // Monotonic time is not moved by changes to the wall clock, so differences between stamps stay
  // meaningful. One second is 10000000 units.
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 10000000u + uint64_t(t.tv_nsec) / 100u;
}

uint32_t v4l2CodeOf(uint32_t fourcc)
{
  // Turns the caller's pixel code into the one the driver knows; mwCodeOf goes the other way for
  // codes reported back. A format added to one that differs in its characters needs its pair in
  // the other.
  switch (fourcc) {
  case MWFOURCC_YUY2: return v4l2Fourcc("YUYV");
  case MWFOURCC_UYVY: return v4l2Fourcc("UYVY");
  case MWFOURCC_BGR24: return v4l2Fourcc("BGR3");
  case MWFOURCC_BGRA: return v4l2Fourcc("AR24");   // V4L2's ABGR32: B G R A in memory
  default: return fourcc;   // the same characters (Y210, NV12, ...)
  }
}
uint32_t mwCodeOf(uint32_t v4l2)
{
  if (v4l2 == v4l2Fourcc("YUYV")) return MWFOURCC_YUY2;
  if (v4l2 == v4l2Fourcc("BGR3")) return MWFOURCC_BGR24;
  if (v4l2 == v4l2Fourcc("AR24")) return MWFOURCC_BGRA;
  return v4l2;
}
uint32_t durationOf(uint32_t num, uint32_t den)
{
  // Frame interval in 100 ns units, rounded to nearest by adding half the divisor: 1/60 s gives
  // 166667 and 1001/30000 s gives 333667. The product is taken in 64 bits because 1001 times
  // 10000000 does not fit in 32. A zero denominator gives 0, meaning unknown.
  return den ? uint32_t((uint64_t(num) * 10000000u + den / 2) / den) : 0;
}

std::string narrow(const wchar_t* w)
{
  std::string s;
  // A null pointer gives an empty string. Characters outside ASCII become question marks.
  for (; w && *w; ++w) s.push_back(*w < 128 ? char(*w) : '?');
  return s;
}

} // namespace

// An event that resets itself: MWSetEvent raises the flag and a successful MWWaitEvent lowers it
// again. Several sets before one wait collapse into a single wake, so a woken caller should look
// for more than one finished item.
struct MWEvent {
  std::mutex lock;
  std::condition_variable cv;
  bool set = false;
};

// One registration for wake-ups. The event is borrowed from the caller, while the registration
// itself belongs to the channel's list until it is unregistered or the channel is closed.
struct MWNotify {
  MWEvent* event;
  uint32_t mask;
  // Bits gather here until MWGetNotifyStatus reads and clears them.
  uint64_t status = 0;
};

namespace {

// The board family's capture: the layer's thread streams the device and
// keeps its newest frames; captures copy one of them out on request.
struct BoardCapture {
  static constexpr uint32_t kFrames = 4;
  struct Slot {
    std::vector<uint8_t> data;
    uint64_t stamp = 0;
    bool valid = false;
  };
  V4l2Device dev;
  std::thread thread;
  std::atomic<bool> run{false};
  // Raised after a copy request has been dealt with, not when a frame arrives; arrivals go through
  // notifies.
  MWEvent* captureEvent = nullptr;
  V4l2Mode mode{};
  uint32_t lineBytes = 0;
  // Guarded by the channel's capture lock.
  Slot slots[kFrames];
  // Frames stored since the start, not frames now held. The next slot is this count modulo
  // kFrames, so with 5 stored the next goes to slot 1.
  uint32_t buffered = 0;
  std::vector<MWNotify*> notifies;
  // Start and size of each buffer the caller has announced; a copy into a buffer not listed here
  // is refused.
  std::vector<std::pair<uint8_t*, uint32_t>> pinned;
  // Outcome of the latest copy request, kept for MWGetVideoCaptureStatus.
  MWCAP_VIDEO_CAPTURE_STATUS last{};
};

// The Eco Capture method's stream: buffers the caller queued, and those
// filled, waiting to be handed back.
struct EcoCapture {
  V4l2Device dev;
  std::thread thread;
  std::atomic<bool> run{false};
  MWEvent* event = nullptr;
  V4l2Mode mode{};
  uint32_t lineBytes = 0;
  uint32_t fourcc = 0;   // the V4L2 code asked for
  // Guarded by the channel's capture lock.
  std::deque<MWCAP_VIDEO_ECO_CAPTURE_FRAME> queued;
  // Oldest first, so buffers come back in the order they were filled.
  std::deque<MWCAP_VIDEO_ECO_CAPTURE_STATUS> filled;
};

// The board families' sound: the ALSA capture's samples gathered into the
// board's frames, the newest kept until taken.
struct BoardSound {
  snd_pcm_t* pcm = nullptr;
  std::thread thread;
  std::atomic<bool> run{false};
  uint16_t channels = 2, bits = 16;
  // Guarded by the channel's capture lock.
  std::deque<MWCAP_AUDIO_CAPTURE_FRAME> frames;
  // Number of the next sound frame; it keeps rising when old frames are dropped, so a gap in the
  // numbers shows a loss.
  uint32_t buffered = 0;
};

// Rows of a device picture into a buffer of `stride` bytes a row: as they
// are, or with the bytes of each 16-bit word swapped (YUY2 <-> UYVY).
void copyRows(const uint8_t* src, uint32_t srcLine, uint32_t rows, uint8_t* out, uint32_t stride, bool bottomUp,
              bool swap)
{
  // The shorter of the two row lengths is copied, so neither buffer is overrun when one has
  // padding. Swapping works on byte pairs, so an odd length is rounded down: 1279 becomes 1278.
  const uint32_t rowBytes = std::min(stride, srcLine) & (swap ? ~1u : ~0u);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + size_t(srcLine) * y;
    // Bottom-up output mirrors the row order: with 1080 rows, source row 0 lands in output row
    // 1079.
    uint8_t* d = out + size_t(stride) * (bottomUp ? rows - 1 - y : y);
    if (!swap) {
      memcpy(d, s, rowBytes);
    } else {
      for (uint32_t i = 0; i < rowBytes; i += 2) {
        d[i] = s[i + 1];
        d[i + 1] = s[i];
      }
    }
  }
}

bool swapsTo(uint32_t device, uint32_t want)
{
  return (device == v4l2Fourcc("YUYV") && want == v4l2Fourcc("UYVY")) ||
         (device == v4l2Fourcc("UYVY") && want == v4l2Fourcc("YUYV"));
}

} // namespace

// An open channel, with state for its three built-in streams. The stream threads take lock for the
// signal check and release it before taking captureLock, so the two are not nested; keep it that
// way to avoid a deadlock.
struct MWChannel {
  std::string path;
  MWCAP_CHANNEL_INFO info{};
  V4l2Device dev;   // status and formats; the capture object opens its own
  std::mutex lock;
  std::mutex captureLock;   // the board capture's buffers and notifications
  BoardCapture board;
  EcoCapture eco;
  BoardSound sound;
};

// A callback-driven picture stream with its own device handle. Its thread also uses the channel it
// was created from, so it has to be destroyed before that channel is closed.
struct MWVideoCapture {
  V4l2Device dev;
  VIDEO_CAPTURE_CALLBACK callback = nullptr;
  void* param = nullptr;
  std::atomic<bool> run{true};
  std::thread thread;
};

struct MWAudioCapture {
  snd_pcm_t* pcm = nullptr;
  AUDIO_CAPTURE_CALLBACK callback = nullptr;
  void* param = nullptr;
  // Bytes for one sample time across all channels, such as 4 for 16-bit stereo.
  uint32_t frameBytes = 4;
  std::atomic<bool> run{true};
  std::thread thread;
};

void MWSetUsbVendorId(uint32_t vendorId)
{
  std::lock_guard<std::mutex> g(lib().lock);
  lib().vendorId = vendorId;
}

void MWSetAudioDevice(const std::string& alsaName, const std::string& alsaConfig, uint16_t inputBits)
{
  std::lock_guard<std::mutex> g(lib().lock);
  lib().audioName = alsaName;
  lib().audioConfig = alsaConfig;
  // Any width other than 24 is taken as 16. The settings are read when a sound device is opened,
  // so a stream already running keeps its old ones.
  lib().audioInputBits = inputBits == 24 ? 24 : 16;
}

void MWSetVendorIdSource(std::function<uint32_t(const std::string&)> source)
{
  std::lock_guard<std::mutex> g(lib().lock);
  lib().vendorOf = std::move(source);
}

uint32_t MWFamilyOf(uint32_t vendorId, const char* productName)
{
  // A different vendor id settles the family at once. For the PCI vendor the product name decides
  // by its prefix, so text after the Eco name does not matter, and a null name counts as Pro
  // Capture.
  if (vendorId != MW_PCI_VENDOR_ID) return MW_FAMILY_USB_CAPTURE;
  const size_t n = strlen(MW_ECO_CAPTURE_NAME);
  return productName && strncmp(productName, MW_ECO_CAPTURE_NAME, n) == 0 ? MW_FAMILY_ECO_CAPTURE
                                                                           : MW_FAMILY_PRO_CAPTURE;
}

MW_RESULT MWRefreshDevice()
{
  Library& l = lib();
  std::function<uint32_t(const std::string&)> vendorOf;
  uint32_t want;
  {
    // Settings are copied out and the lock released before devices are probed. Probing opens
    // devices and runs a caller-supplied function, which could call back into this library and
    // block on the same lock.
    std::lock_guard<std::mutex> g(l.lock);
    vendorOf = l.vendorOf ? l.vendorOf : sysfsVendorOf;
    want = l.vendorId;
  }
  std::vector<Library::Device> found;
  for (const std::string& p : v4l2ListDevices()) {
    const uint32_t v = vendorOf(p);
    // An unknown vendor (0) is skipped. The PCI vendor is accepted whatever USB id has been
    // configured.
    if (!v || (v != want && v != MW_PCI_VENDOR_ID)) continue;
    V4l2Device d;
    // The device is opened just to learn its name; one that cannot be opened is left out of the
    // list.
    if (d.Open(p.c_str()) != 0) continue;
    found.push_back({p, d.Name(), v});
  }
  std::lock_guard<std::mutex> g(l.lock);
  // The whole list is replaced at once, so readers see the old or the new one. Indexes obtained
  // earlier may now point at other devices; paths are the steadier key.
  l.devices = std::move(found);
  return MW_SUCCEEDED;
}

bool MWCaptureInitInstance()
{
  // Must come before the lock below, as the refresh takes the same lock itself.
  MWRefreshDevice();
  std::lock_guard<std::mutex> g(lib().lock);
  lib().initialised = true;
  return true;
}

void MWCaptureExitInstance()
{
  std::lock_guard<std::mutex> g(lib().lock);
  lib().devices.clear();
  lib().initialised = false;
}

int MWGetChannelCount()
{
  std::lock_guard<std::mutex> g(lib().lock);
  // Reports 0 until MWCaptureInitInstance has run, even if a refresh has already filled the list.
  return lib().initialised ? int(lib().devices.size()) : 0;
}

MW_RESULT MWGetVersion(uint8_t* major, uint8_t* minor, uint16_t* build)
{
  if (major) *major = 3;
  if (minor) *minor = 3;
  if (build) *build = 1;
  return MW_SUCCEEDED;
}

MW_RESULT MWGetChannelInfoByIndex(int index, MWCAP_CHANNEL_INFO* info)
{
  if (!info) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(lib().lock);
  if (index < 0 || size_t(index) >= lib().devices.size()) return MW_INVALID_PARAMS;
  const Library::Device& d = lib().devices[size_t(index)];
  *info = MWCAP_CHANNEL_INFO{};
  info->family = MWFamilyOf(d.vendor, d.name.c_str());
  info->vendorId = d.vendor;
  // A name longer than the field is cut and still ends in a null.
  snprintf(info->productName, sizeof(info->productName), "%s", d.name.c_str());
  info->channelIndex = uint32_t(index);
  return MW_SUCCEEDED;
}

MW_RESULT MWGetDevicePath(int index, wchar_t* path, size_t capacity)
{
  if (!path || !capacity) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(lib().lock);
  if (index < 0 || size_t(index) >= lib().devices.size()) return MW_INVALID_PARAMS;
  const std::string& p = lib().devices[size_t(index)].path;
  // Capacity counts wide characters, including the terminator: /dev/video0 has 11 characters and
  // needs 12. A short buffer is refused, not given a cut path.
  if (p.size() + 1 > capacity) return MW_INVALID_PARAMS;
  // The last pass, at i equal to the length, writes the terminator. Going through uint8_t keeps
  // bytes above 127 from turning negative.
  for (size_t i = 0; i <= p.size(); ++i) path[i] = wchar_t(i < p.size() ? uint8_t(p[i]) : 0);
  return MW_SUCCEEDED;
}

HCHANNEL MWOpenChannelByPath(const wchar_t* path)
{
  const std::string p = narrow(path);
  int index = -1;
  {
    // The lock covers the search alone, because MWGetChannelInfoByIndex below takes it again.
    std::lock_guard<std::mutex> g(lib().lock);
    for (size_t i = 0; i < lib().devices.size(); ++i)
      if (lib().devices[i].path == p) index = int(i);
  }
  if (index < 0) return nullptr;
  auto* c = new MWChannel;
  c->path = p;
  if (MWGetChannelInfoByIndex(index, &c->info) != MW_SUCCEEDED || c->dev.Open(p.c_str()) != 0) {
    delete c;
    return nullptr;
  }
  return c;
}

void MWCloseChannel(HCHANNEL channel)
{
  if (!channel) return;
  // All three streams must end before the delete, since their threads hold a pointer to this
  // channel. Each stop also accepts a stream that was not started.
  MWStopVideoCapture(channel);
  MWStopVideoEcoCapture(channel);
  MWStopAudioCapture(channel);
  {
    std::lock_guard<std::mutex> g(channel->captureLock);
    // Registrations still present are freed here, so their handles are dead once the channel is
    // closed. The events they point to stay with the caller.
    for (MWNotify* n : channel->board.notifies) delete n;
    channel->board.notifies.clear();
  }
  delete channel;
}

MW_RESULT MWGetChannelInfo(HCHANNEL channel, MWCAP_CHANNEL_INFO* info)
{
  if (!channel || !info) return MW_INVALID_PARAMS;
  *info = channel->info;
  return MW_SUCCEEDED;
}

MW_RESULT MWGetVideoSignalStatus(HCHANNEL channel, MWCAP_VIDEO_SIGNAL_STATUS* status)
{
  if (!channel || !status) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->lock);
  *status = MWCAP_VIDEO_SIGNAL_STATUS{};
  if (!channel->dev.IsOpen()) return MW_FAILED;
  if (!channel->dev.InputHasSignal()) return MW_SUCCEEDED;   // state NONE
  V4l2Mode m{};
  if (channel->dev.GetFormat(&m, nullptr, nullptr) != 0) return MW_FAILED;
  status->state = MWCAP_VIDEO_SIGNAL_LOCKED;
  // The size comes from the format set on the device, and the totals repeat it because blanking is
  // not known here. The aspect below is a fixed 16:9, not a measurement.
  status->cx = status->cxTotal = int32_t(m.width);
  status->cy = status->cyTotal = int32_t(m.height);
  status->frameDuration = durationOf(m.intervalNum, m.intervalDen);
  status->aspectX = 16;
  status->aspectY = 9;
  return MW_SUCCEEDED;
}

MW_RESULT MWGetVideoCaps(HCHANNEL channel, MWCAP_VIDEO_CAPS* caps)
{
  if (!channel || !caps) return MW_INVALID_PARAMS;
  *caps = MWCAP_VIDEO_CAPS{};
  std::lock_guard<std::mutex> g(channel->lock);
  for (const V4l2Mode& m : channel->dev.Modes()) {
    // Width and height maxima are gathered separately, so they may come from different modes:
    // 1920x1080 and 1600x1200 report 1920x1200. Without any modes both stay 0.
    caps->maxInputCx = caps->maxOutputCx = std::max(caps->maxOutputCx, int32_t(m.width));
    caps->maxInputCy = caps->maxOutputCy = std::max(caps->maxOutputCy, int32_t(m.height));
  }
  caps->usagesMask = 1;
  return MW_SUCCEEDED;
}

MW_RESULT MWGetAudioCaps(HCHANNEL channel, MWCAP_AUDIO_CAPS* caps)
{
  if (!channel || !caps) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(lib().lock);
  // A Pro Capture board's input carries four embedded pairs; Eco Capture
  // and USB channels are taken as a pair.
  const uint16_t pairs = channel->info.family == MW_FAMILY_PRO_CAPTURE ? 4 : 1;
  caps->channels = lib().audioName.empty() ? 0 : uint16_t(2 * pairs);
  return MW_SUCCEEDED;
}

MW_RESULT MWGetVideoCaptureSupportFormat(HCHANNEL channel, MWCAP_VIDEO_OUTPUT_FORMAT* formats, int* count)
{
  if (!channel || !count) return MW_INVALID_PARAMS;
  std::vector<V4l2Mode> modes;
  {
    std::lock_guard<std::mutex> g(channel->lock);
    modes = channel->dev.Modes();
  }
  // Calling without an array asks for the number of modes. With an array, count carries its
  // capacity in and the number of entries written out.
  if (!formats) {
    *count = int(modes.size());
    return MW_SUCCEEDED;
  }
  const int n = std::min(*count, int(modes.size()));
  for (int i = 0; i < n; ++i) {
    const V4l2Mode& m = modes[size_t(i)];
    formats[i] = {mwCodeOf(m.fourcc), int32_t(m.width), int32_t(m.height), durationOf(m.intervalNum, m.intervalDen)};
  }
  *count = n;
  return MW_SUCCEEDED;
}

HANDLE_VIDEO MWCreateVideoCapture(HCHANNEL channel, int width, int height, uint32_t fourcc, uint32_t frameDuration,
                                  VIDEO_CAPTURE_CALLBACK callback, void* param)
{
  if (!channel || !callback || width <= 0 || height <= 0) return nullptr;
  auto* v = new MWVideoCapture;
  v->callback = callback;
  v->param = param;
  const uint32_t code = v4l2CodeOf(fourcc);
  // Opens a handle of its own, so streaming does not hold up signal queries made on the channel's
  // handle.
  bool ok = v->dev.Open(channel->path.c_str()) == 0 && v->dev.SetFormat(code, uint32_t(width), uint32_t(height)) == 0;
  if (ok && frameDuration) {
    // The device's own interval nearest the asked duration (within 0.1 %):
    // durations in 100 ns units round the 1000/1001 rates.
    bool listed = false, matched = false;
    for (const V4l2Mode& m : v->dev.Modes()) {
      if (m.fourcc != code || m.width != uint32_t(width) || m.height != uint32_t(height) || !m.intervalDen) continue;
      listed = true;
      const uint32_t d = durationOf(m.intervalNum, m.intervalDen);
      // The 0.1 % test in whole numbers: for 400000 asked, a difference of up to 400 passes.
      // Widening to 64 bits before multiplying by 1000 prevents overflow.
      if (uint64_t(d > frameDuration ? d - frameDuration : frameDuration - d) * 1000u <= frameDuration) {
        matched = v->dev.SetInterval(m.intervalNum, m.intervalDen) == 0;
        break;
      }
    }
    // If the device lists no interval for this format and size, the stream runs at whatever rate
    // it has. If it lists some but none fits, or setting it fails, creation fails.
    ok = matched || !listed;
  }
  if (ok) ok = v->dev.Start(4) == 0;
  if (!ok) {
    delete v;
    return nullptr;
  }
  v->thread = std::thread([v, channel] {
    const auto deliver = [v, channel](const uint8_t* data, uint32_t bytes, double seconds) {
      // Without a signal on the input there is no picture, whatever the
      // device still hands out.
      {
        std::lock_guard<std::mutex> g(channel->lock);
        if (!channel->dev.InputHasSignal()) return;
      }
      // The device's time in seconds becomes 100 ns units, so 2.5 becomes 25000000. Without a
      // usable device time the moment of delivery stands in.
      const uint64_t stamp = seconds > 0 ? uint64_t(seconds * 1e7) : nowHundredNs();
      // Runs on the capture thread, outside the channel lock, so the callback may query the
      // channel. It must not destroy this capture, because the thread would then be joining
      // itself.
      v->callback(const_cast<uint8_t*>(data), long(bytes), stamp, v->param);
    };
    while (v->run.load()) {
      const int r = v->dev.Next(50, deliver);
      if (r < 0) {
        // The device went away or failed: stop delivering, stay joinable.
        while (v->run.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  return v;
}

MW_RESULT MWDestoryVideoCapture(HANDLE_VIDEO video)
{
  if (!video) return MW_INVALID_PARAMS;
  video->run = false;
  // The join has to precede closing and deleting, as the thread uses both the device and this
  // object until it ends.
  if (video->thread.joinable()) video->thread.join();
  video->dev.Close();
  delete video;
  return MW_SUCCEEDED;
}

namespace {

// The configured sound device opened for capture in this format; null when
// none is set or it does not open so.
snd_pcm_t* openSoundDevice(snd_pcm_format_t format, uint16_t channels, uint32_t sampleRate)
{
  std::string name, config;
  {
    std::lock_guard<std::mutex> g(lib().lock);
    name = lib().audioName;
    config = lib().audioConfig;
  }
  if (name.empty()) return nullptr;
  snd_pcm_t* pcm = nullptr;
  int e;
  if (config.empty()) {
    // Non-blocking: the delivery thread waits at most 50 ms at a time, so
    // stopping it is bounded.
    e = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  } else {
    snd_config_t* top = nullptr;
    snd_input_t* in = nullptr;
    e = snd_config_top(&top);
    // The configured text is parsed into a private ALSA configuration, apart from the system one.
    // Each step runs only if the one before worked, while the input and the tree are released on
    // either outcome.
    if (e == 0) e = snd_input_buffer_open(&in, config.data(), ssize_t(config.size()));
    if (e == 0) e = snd_config_load(top, in);
    if (in) snd_input_close(in);
    if (e == 0) e = snd_pcm_open_lconf(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK, top);
    if (top) snd_config_delete(top);
  }
  // The 0 forbids ALSA's software resampling, so an unsupported rate fails here instead of being
  // converted. The latency asked for is 100000 microseconds, or 100 ms.
  if (e == 0) e = snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, sampleRate, 0, 100000);
  if (e < 0) {
    fprintf(stderr, "mwcapture: sound device %s: %s\n", name.c_str(), snd_strerror(e));
    // The handle is set when the open worked but the parameters were refused, so it still has to
    // be closed.
    if (pcm) snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

} // namespace

HANDLE_AUDIO MWCreateAudioCapture(HCHANNEL channel, int, uint32_t sampleRate, uint16_t bits, uint16_t channels,
                                  AUDIO_CAPTURE_CALLBACK callback, void* param)
{
  if (!channel || !callback || bits != 16 || !channels || !sampleRate) return nullptr;
  snd_pcm_t* pcm = openSoundDevice(SND_PCM_FORMAT_S16_LE, channels, sampleRate);
  if (!pcm) return nullptr;
  auto* a = new MWAudioCapture;
  a->pcm = pcm;
  a->callback = callback;
  a->param = param;
  a->frameBytes = uint32_t(channels) * 2u;
  // At 48000 Hz this is 480 sample times, so a 16-bit stereo block is at most 1920 bytes.
  const snd_pcm_uframes_t period = sampleRate / 100;   // 10 ms blocks
  a->thread = std::thread([a, period] {
    std::vector<uint8_t> buf(size_t(period) * a->frameBytes);
    while (a->run.load()) {
      // Zero means the wait timed out, which gives the loop a chance to see the run flag. A
      // negative result falls through, and the read below then reports the error for recovery.
      if (snd_pcm_wait(a->pcm, 50) == 0) continue;
      const snd_pcm_sframes_t n = snd_pcm_readi(a->pcm, buf.data(), period);
      if (n == -EAGAIN) continue;
      if (n < 0) {
        // Recovery deals with overruns, interruptions and suspends. Any other error ends the
        // thread, which stays joinable for MWDestoryAudioCapture.
        if (snd_pcm_recover(a->pcm, int(n), 1) < 0) break;
        continue;
      }
      if (n > 0) a->callback(buf.data(), int(n * a->frameBytes), nowHundredNs(), a->param);
    }
  });
  return a;
}

MW_RESULT MWDestoryAudioCapture(HANDLE_AUDIO audio)
{
  if (!audio) return MW_INVALID_PARAMS;
  audio->run = false;
  if (audio->thread.joinable()) audio->thread.join();
  // Closed after the join, since the thread reads from this handle.
  snd_pcm_close(audio->pcm);
  delete audio;
  return MW_SUCCEEDED;
}

MWCAP_PTR MWCreateEvent() { return new MWEvent; }
void MWCloseEvent(MWCAP_PTR event) { delete event; }
void MWSetEvent(MWCAP_PTR event)
{
  if (!event) return;
  {
    std::lock_guard<std::mutex> g(event->lock);
    event->set = true;
  }
  event->cv.notify_all();
}
bool MWWaitEvent(MWCAP_PTR event, int timeoutMs)
{
  if (!event) return false;
  std::unique_lock<std::mutex> g(event->lock);
  // The predicate catches an event set before the wait began and ignores spurious wake-ups. On a
  // timeout the flag is left alone.
  if (!event->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [event] { return event->set; })) return false;
  // Consumed under the lock, so one set releases one waiter even though MWSetEvent notifies them
  // all.
  event->set = false;
  return true;
}

MW_RESULT MWStartVideoCapture(HCHANNEL channel, MWCAP_PTR captureEvent)
{
  if (!channel || channel->info.family != MW_FAMILY_PRO_CAPTURE) return MW_INVALID_PARAMS;
  BoardCapture& b = channel->board;
  // The flag stays up after a device failure too, so MWStopVideoCapture is needed before a new
  // start.
  if (b.run.load()) return MW_FAILED;
  if (b.dev.Open(channel->path.c_str()) != 0 || b.dev.GetFormat(&b.mode, &b.lineBytes, nullptr) != 0 ||
      b.dev.Start(4) != 0) {
    b.dev.Close();
    return MW_FAILED;
  }
  // With no line length reported, two bytes a pixel are assumed: 1920 pixels give 3840 bytes.
  if (!b.lineBytes) b.lineBytes = b.mode.width * 2u;
  {
    std::lock_guard<std::mutex> g(channel->captureLock);
    b.captureEvent = captureEvent;
    b.buffered = 0;
    // Frames left from an earlier run must not be handed out as new ones.
    for (BoardCapture::Slot& s : b.slots) s.valid = false;
  }
  // Raised before the thread exists; otherwise its loop could see false and end at once.
  b.run = true;
  b.thread = std::thread([channel] {
    BoardCapture& bc = channel->board;
    const auto buffer = [channel, &bc](const uint8_t* data, uint32_t bytes, double) {
      {
        // No signal, no frame (whatever the device still hands out).
        std::lock_guard<std::mutex> g(channel->lock);
        if (!channel->dev.InputHasSignal()) return;
      }
      std::vector<MWEvent*> wake;
      {
        std::lock_guard<std::mutex> g(channel->captureLock);
        // Overwrites the oldest slot. A copy request holds the same lock for its whole copy, so a
        // slot cannot change halfway through one.
        BoardCapture::Slot& s = bc.slots[bc.buffered % BoardCapture::kFrames];
        s.data.assign(data, data + bytes);
        s.stamp = nowHundredNs();
        s.valid = true;
        ++bc.buffered;
        for (MWNotify* n : bc.notifies)
          if (n->mask & MWCAP_NOTIFY_VIDEO_FRAME_BUFFERED) {
            n->status |= MWCAP_NOTIFY_STATUS_FRAME_BUFFERED;
            wake.push_back(n->event);
          }
      }
      // Events are raised after captureLock is released, so a woken caller can fetch the frame
      // without first waiting for this thread.
      for (MWEvent* e : wake) MWSetEvent(e);
    };
    while (bc.run.load()) {
      if (bc.dev.Next(50, buffer) < 0) {
        // The device went away or failed: no more frames, stay joinable.
        while (bc.run.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  return MW_SUCCEEDED;
}

MW_RESULT MWStopVideoCapture(HCHANNEL channel)
{
  if (!channel) return MW_INVALID_PARAMS;
  BoardCapture& b = channel->board;
  b.run = false;
  // Joined without holding captureLock, because the thread may need that lock to finish its last
  // frame.
  if (b.thread.joinable()) b.thread.join();
  b.dev.Close();
  std::lock_guard<std::mutex> g(channel->captureLock);
  b.captureEvent = nullptr;
  return MW_SUCCEEDED;
}

HNOTIFY MWRegisterNotify(HCHANNEL channel, MWCAP_PTR event, uint32_t mask)
{
  // The board families' notifications (an Eco Capture board's pictures
  // come through its own capture, its sound is told here).
  if (!channel || !event || !mask ||
      (channel->info.family != MW_FAMILY_PRO_CAPTURE && channel->info.family != MW_FAMILY_ECO_CAPTURE))
    return nullptr;
  auto* n = new MWNotify{event, mask};
  std::lock_guard<std::mutex> g(channel->captureLock);
  channel->board.notifies.push_back(n);
  return n;
}

MW_RESULT MWUnregisterNotify(HCHANNEL channel, HNOTIFY notify)
{
  if (!channel || !notify) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  auto& v = channel->board.notifies;
  // Only pointer values are compared, so an unknown handle is refused without being read.
  const auto it = std::find(v.begin(), v.end(), notify);
  if (it == v.end()) return MW_INVALID_PARAMS;
  v.erase(it);
  delete notify;
  return MW_SUCCEEDED;
}

MW_RESULT MWGetNotifyStatus(HCHANNEL channel, HNOTIFY notify, uint64_t* status)
{
  if (!channel || !notify || !status) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  *status = notify->status;
  // Reading clears the bits, so each call reports what happened since the one before. The handle
  // is used directly and must still be registered.
  notify->status = 0;
  return MW_SUCCEEDED;
}

MW_RESULT MWGetVideoBufferInfo(HCHANNEL channel, MWCAP_VIDEO_BUFFER_INFO* info)
{
  if (!channel || !info) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  const BoardCapture& b = channel->board;
  if (!b.run.load()) return MW_FAILED;
  info->maxFrames = BoardCapture::kFrames;
  info->bufferedFrames = b.buffered;
  // The slot written last: after 6 frames it is (6 - 1) % 4, slot 1. With no frames yet it is 0,
  // so bufferedFrames has to be checked first.
  info->newestBuffered = b.buffered ? (b.buffered - 1) % BoardCapture::kFrames : 0;
  return MW_SUCCEEDED;
}

MW_RESULT MWPinVideoBuffer(HCHANNEL channel, void* buffer, uint32_t bytes)
{
  if (!channel || !buffer || !bytes) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  // This records the range and does nothing to the memory. The caller keeps ownership, and pinning
  // the same address twice needs two unpins.
  channel->board.pinned.emplace_back(static_cast<uint8_t*>(buffer), bytes);
  return MW_SUCCEEDED;
}

MW_RESULT MWUnpinVideoBuffer(HCHANNEL channel, void* buffer)
{
  if (!channel) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  auto& v = channel->board.pinned;
  const auto it = std::find_if(v.begin(), v.end(), [buffer](const std::pair<uint8_t*, uint32_t>& p) { return p.first == buffer; });
  if (it == v.end()) return MW_INVALID_PARAMS;
  v.erase(it);
  return MW_SUCCEEDED;
}

MW_RESULT MWCaptureVideoFrameToVirtualAddress(HCHANNEL channel, int frame, void* buffer, uint32_t bytes,
                                             uint32_t stride, bool bottomUp, void*, uint32_t fourcc, int cx, int cy)
{
  // A refusal here neither changes the capture status nor raises the event; refusals further down
  // do both.
  if (!channel || !buffer || frame < 0 || uint32_t(frame) >= BoardCapture::kFrames) return MW_INVALID_PARAMS;
  MWEvent* done = nullptr;
  MW_RESULT r = MW_SUCCEEDED;
  {
    std::lock_guard<std::mutex> g(channel->captureLock);
    BoardCapture& b = channel->board;
    const auto pin = std::find_if(b.pinned.begin(), b.pinned.end(), [buffer](const std::pair<uint8_t*, uint32_t>& p) {
      return p.first == static_cast<uint8_t*>(buffer);
    });
    const BoardCapture::Slot& s = b.slots[frame];
    const uint32_t device = b.mode.fourcc, want = v4l2CodeOf(fourcc);
    const bool swap = (device == v4l2Fourcc("YUYV") && want == v4l2Fourcc("UYVY")) ||
                      (device == v4l2Fourcc("UYVY") && want == v4l2Fourcc("YUYV"));
    const uint32_t rows = uint32_t(cy > 0 ? cy : 0), srcLine = b.lineBytes;
    const uint32_t rowBytes = std::min(stride, srcLine);
    // No scaling or cropping is offered, so the size must equal the device's and the format may
    // differ only in 4:2:2 byte order. Products are 64-bit so that a huge stride cannot wrap past
    // the size check: 3840 by 1080 needs 4147200 bytes. A frame shorter than its rows is refused
    // as well.
    if (!b.run.load() || !s.valid || pin == b.pinned.end() || bytes > pin->second ||
        uint32_t(cx) != b.mode.width || rows != b.mode.height || (device != want && !swap) || !stride ||
        uint64_t(stride) * rows > bytes || uint64_t(srcLine) * rows > s.data.size() || (swap && rowBytes % 2)) {
      r = MW_INVALID_PARAMS;
    } else {
      uint8_t* out = static_cast<uint8_t*>(buffer);
      for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* src = s.data.data() + size_t(srcLine) * y;
        uint8_t* dst = out + size_t(stride) * (bottomUp ? rows - 1 - y : y);
        if (!swap) {
          memcpy(dst, src, rowBytes);
        } else {
          for (uint32_t i = 0; i < rowBytes; i += 2) {
            dst[i] = src[i + 1];
            dst[i + 1] = src[i];
          }
        }
      }
    }
    // Set for refused requests too, so a caller waiting on the event is released and finds the
    // reason in result.
    b.last.frameCompleted = 1;
    b.last.result = r;
    done = b.captureEvent;
  }
  // The copy is already finished here, so the event is raised before this call returns. A null
  // event is ignored.
  MWSetEvent(done);
  return r;
}

MW_RESULT MWGetVideoCaptureStatus(HCHANNEL channel, MWCAP_VIDEO_CAPTURE_STATUS* status)
{
  if (!channel || !status) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  *status = channel->board.last;
  return MW_SUCCEEDED;
}

MW_RESULT MWGetVideoFrameInfo(HCHANNEL channel, int frame, MWCAP_VIDEO_FRAME_INFO* info)
{
  if (!channel || !info || frame < 0 || uint32_t(frame) >= BoardCapture::kFrames) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  const BoardCapture& b = channel->board;
  if (!b.slots[frame].valid) return MW_FAILED;
  info->timeStamp = b.slots[frame].stamp;
  info->cx = int32_t(b.mode.width);
  info->cy = int32_t(b.mode.height);
  info->fourcc = mwCodeOf(b.mode.fourcc);
  return MW_SUCCEEDED;
}

MW_RESULT MWStartVideoEcoCapture(HCHANNEL channel, MWCAP_VIDEO_ECO_CAPTURE_OPEN* open)
{
  if (!channel || !open || !open->hEvent || channel->info.family != MW_FAMILY_ECO_CAPTURE) return MW_INVALID_PARAMS;
  EcoCapture& e = channel->eco;
  if (e.run.load()) return MW_FAILED;
  if (e.dev.Open(channel->path.c_str()) != 0 || e.dev.GetFormat(&e.mode, &e.lineBytes, nullptr) != 0) {
    e.dev.Close();
    return MW_FAILED;
  }
  // The device's own code at its own size, or the other 4:2:2 byte order.
  const uint32_t want = v4l2CodeOf(open->dwFOURCC);
  // The size must match the device exactly. A code that differs gets past this test only as the
  // swapped 4:2:2 order, which is why the thread can later treat any difference as a swap.
  if (open->cx != e.mode.width || open->cy != e.mode.height || (want != e.mode.fourcc && !swapsTo(e.mode.fourcc, want)) ||
      e.dev.Start(4) != 0) {
    e.dev.Close();
    return MW_INVALID_PARAMS;
  }
  if (!e.lineBytes) e.lineBytes = e.mode.width * 2u;
  {
    std::lock_guard<std::mutex> g(channel->captureLock);
    e.event = open->hEvent;
    e.fourcc = want;
    // Buffers do not carry over between runs: the order is start, queue buffers, wait for the
    // event, then collect them with MWGetVideoEcoCaptureStatus.
    e.queued.clear();
    e.filled.clear();
  }
  e.run = true;
  e.thread = std::thread([channel] {
    EcoCapture& ec = channel->eco;
    const auto fill = [channel, &ec](const uint8_t* data, uint32_t bytes, double) {
      {
        std::lock_guard<std::mutex> g(channel->lock);
        if (!channel->dev.InputHasSignal()) return;
      }
      MWEvent* wake = nullptr;
      {
        std::lock_guard<std::mutex> g(channel->captureLock);
        const uint32_t rows = ec.mode.height;
        // A picture shorter than its rows is dropped too, and the queued buffer stays for the next
        // one.
        if (ec.queued.empty() || uint64_t(ec.lineBytes) * rows > bytes) return;   // no buffer: the frame is lost
        MWCAP_VIDEO_ECO_CAPTURE_FRAME f = ec.queued.front();
        ec.queued.pop_front();
        copyRows(data, ec.lineBytes, rows, static_cast<uint8_t*>(f.pvFrame), f.cbStride, f.bBottomUp,
                 ec.fourcc != ec.mode.fourcc);
        // The caller's context travels with the buffer, so it can tell which one came back. From
        // here the buffer is no longer queued and has to be queued again for reuse.
        ec.filled.push_back({f.pvContext, f.pvFrame, int64_t(nowHundredNs())});
        wake = ec.event;
      }
      MWSetEvent(wake);
    };
    while (ec.run.load()) {
      if (ec.dev.Next(50, fill) < 0) {
        while (ec.run.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  return MW_SUCCEEDED;
}

MW_RESULT MWCaptureSetVideoEcoFrame(HCHANNEL channel, MWCAP_VIDEO_ECO_CAPTURE_FRAME* frame)
{
  if (!channel || !frame || !frame->pvFrame) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  EcoCapture& e = channel->eco;
  if (!e.run.load()) return MW_FAILED;
  // A row of the picture: 4:2:2 at 8 bits, or Y210's 32 bits a pixel.
  const uint32_t rowBytes = e.mode.width * (e.fourcc == v4l2Fourcc("Y210") ? 4u : 2u);
  // The check is made at queueing, so a buffer too small is refused before the thread writes to
  // it. For 1920x1080 that means at least 4147200 bytes at 2 bytes a pixel, or 8294400 for Y210.
  if (frame->cbStride < rowBytes || uint64_t(frame->cbStride) * e.mode.height > frame->cbFrame) return MW_INVALID_PARAMS;
  // The description is copied, but the pixel memory is not: it must stay valid until the buffer is
  // handed back or the capture is stopped.
  e.queued.push_back(*frame);
  return MW_SUCCEEDED;
}

MW_RESULT MWGetVideoEcoCaptureStatus(HCHANNEL channel, MWCAP_VIDEO_ECO_CAPTURE_STATUS* status)
{
  if (!channel || !status) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  EcoCapture& e = channel->eco;
  if (!e.run.load()) return MW_FAILED;
  // Nothing ready still counts as success, with a zeroed status. Queued buffers have a non-null
  // address, so a null frame pointer tells the two cases apart.
  if (e.filled.empty()) {
    *status = MWCAP_VIDEO_ECO_CAPTURE_STATUS{};
    return MW_SUCCEEDED;
  }
  *status = e.filled.front();
  e.filled.pop_front();
  return MW_SUCCEEDED;
}

MW_RESULT MWStopVideoEcoCapture(HCHANNEL channel)
{
  if (!channel) return MW_INVALID_PARAMS;
  EcoCapture& e = channel->eco;
  e.run = false;
  if (e.thread.joinable()) e.thread.join();
  e.dev.Close();
  std::lock_guard<std::mutex> g(channel->captureLock);
  e.event = nullptr;
  // Buffers still waiting, and filled ones not yet collected, are forgotten here; after the join
  // nothing writes to them and they are the caller's to free.
  e.queued.clear();
  e.filled.clear();
  return MW_SUCCEEDED;
}

MW_RESULT MWStartAudioCapture(HCHANNEL channel)
{
  if (!channel || (channel->info.family != MW_FAMILY_PRO_CAPTURE && channel->info.family != MW_FAMILY_ECO_CAPTURE))
    return MW_INVALID_PARAMS;
  BoardSound& a = channel->sound;
  if (a.run.load()) return MW_FAILED;
  uint16_t bits;
  {
    // Released at once, because MWGetAudioCaps below takes the same lock.
    std::lock_guard<std::mutex> g(lib().lock);
    bits = lib().audioInputBits;
  }
  MWCAP_AUDIO_CAPS caps{};
  MWGetAudioCaps(channel, &caps);
  const uint16_t channels = uint16_t(std::min<uint32_t>(caps.channels, MWCAP_AUDIO_MAX_NUM_CHANNELS));
  // Zero channels means no sound device has been configured.
  if (!channels) return MW_FAILED;
  a.pcm = openSoundDevice(bits == 24 ? SND_PCM_FORMAT_S24_3LE : SND_PCM_FORMAT_S16_LE, channels, 48000);
  if (!a.pcm) return MW_FAILED;
  a.channels = channels;
  a.bits = bits;
  {
    std::lock_guard<std::mutex> g(channel->captureLock);
    a.frames.clear();
    a.buffered = 0;
  }
  a.run = true;
  a.thread = std::thread([channel] {
    BoardSound& as = channel->sound;
    // One sample time in the ALSA buffer: 8 channels of packed 24-bit take 24 bytes, 2 channels of
    // 16-bit take 4.
    const uint32_t sampleBytes = as.bits / 8u, timeBytes = sampleBytes * as.channels;
    const snd_pcm_uframes_t period = 480;   // 10 ms reads
    std::vector<uint8_t> buf(size_t(period) * timeBytes);
    MWCAP_AUDIO_CAPTURE_FRAME frame{};
    // Kept across reads, since a 480-sample read need not end where a frame does.
    uint32_t fill = 0;   // sample times in the frame being gathered
    while (as.run.load()) {
      if (snd_pcm_wait(as.pcm, 50) == 0) continue;
      const snd_pcm_sframes_t n = snd_pcm_readi(as.pcm, buf.data(), period);
      if (n == -EAGAIN) continue;
      if (n < 0) {
        if (snd_pcm_recover(as.pcm, int(n), 1) < 0) break;
        continue;
      }
      for (snd_pcm_sframes_t t = 0; t < n; ++t) {
        const uint8_t* in = buf.data() + size_t(t) * timeBytes;
        uint32_t* out = frame.adwSamples + size_t(fill) * MWCAP_AUDIO_MAX_NUM_CHANNELS;
        for (uint32_t c = 0; c < as.channels; ++c, in += sampleBytes) {
          // Little-endian samples to the top of the word.
          const uint32_t v = sampleBytes == 3 ? uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24
                                              : uint32_t(in[0]) << 16 | uint32_t(in[1]) << 24;
          // Left channels go to the first four words and right ones to the last four: channels 0,
          // 1, 2, 3 land in words 0, 4, 1, 5.
          out[(c % 2) * 4 + c / 2] = v;
        }
        if (++fill < MWCAP_AUDIO_SAMPLES_PER_FRAME) continue;
        fill = 0;
        frame.llTimestamp = int64_t(nowHundredNs());
        std::vector<MWEvent*> wake;
        {
          std::lock_guard<std::mutex> g(channel->captureLock);
          // Numbers start at 0 while the count includes this frame, so the first has iFrame 0 and
          // cFrameCount 1.
          frame.iFrame = as.buffered++;
          frame.cFrameCount = as.buffered;
          // A taker that lags loses the oldest, as the card's ring does.
          if (as.frames.size() >= MWCAP_AUDIO_BUFFERED_FRAMES) as.frames.pop_front();
          as.frames.push_back(frame);
          for (MWNotify* nt : channel->board.notifies)
            if (nt->mask & MWCAP_NOTIFY_AUDIO_FRAME_BUFFERED) {
              nt->status |= MWCAP_NOTIFY_STATUS_AUDIO_FRAME_BUFFERED;
              wake.push_back(nt->event);
            }
        }
        for (MWEvent* e : wake) MWSetEvent(e);
        // Clears the words of channels the device does not supply, along with the old samples,
        // before the next frame is gathered.
        frame = MWCAP_AUDIO_CAPTURE_FRAME{};
      }
    }
    // The device failed: no more frames, stay joinable.
    while (as.run.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  return MW_SUCCEEDED;
}

MW_RESULT MWStopAudioCapture(HCHANNEL channel)
{
  if (!channel) return MW_INVALID_PARAMS;
  BoardSound& a = channel->sound;
  a.run = false;
  if (a.thread.joinable()) a.thread.join();
  // The thread must have ended before the handle it reads is closed. Clearing the pointer keeps a
  // second stop from closing it again.
  if (a.pcm) snd_pcm_close(a.pcm);
  a.pcm = nullptr;
  std::lock_guard<std::mutex> g(channel->captureLock);
  a.frames.clear();
  return MW_SUCCEEDED;
}

MW_RESULT MWGetAudioSignalStatus(HCHANNEL channel, MWCAP_AUDIO_SIGNAL_STATUS* status)
{
  if (!channel || !status) return MW_INVALID_PARAMS;
  *status = MWCAP_AUDIO_SIGNAL_STATUS{};
  const BoardSound& a = channel->sound;
  if (!a.run.load()) return MW_SUCCEEDED;
  // One bit for each channel pair: 8 channels give 15, 2 channels give 1. This reflects the
  // running stream's setup, not whether sound is present on the input.
  status->wChannelValid = uint16_t((1u << ((a.channels + 1) / 2)) - 1);
  status->bLPCM = true;
  status->cBitsPerSample = uint8_t(a.bits);
  status->dwSampleRate = 48000;
  return MW_SUCCEEDED;
}

MW_RESULT MWCaptureAudioFrame(HCHANNEL channel, MWCAP_AUDIO_CAPTURE_FRAME* frame)
{
  if (!channel || !frame) return MW_INVALID_PARAMS;
  std::lock_guard<std::mutex> g(channel->captureLock);
  BoardSound& a = channel->sound;
  if (!a.run.load()) return MW_FAILED;
  // Frames come out oldest first. One wake may stand for several frames, so a caller should keep
  // taking them until this result appears.
  if (a.frames.empty()) return MW_ENODATA;
  *frame = a.frames.front();
  a.frames.pop_front();
  return MW_SUCCEEDED;
}

} // namespace mwcapture
