// TCP and OMT sources: uncompressed pictures and PCM read whole through
// their media plug-ins (kvx_tcp, kvx_omt), no transport stream between.
// Each picture and the sound of all its pairs go to the sink as the ST 2110
// loop hands them on; a picture format that changes mid-stream ends the
// recording's file, which continues in a new one.
//
// The plug-ins keep only two pictures of their own, so the reading thread
// never waits on the sink: what it reads goes into a bounded queue that a
// second thread hands to the sink. A file that takes long to open or to
// finish (a cold disk, a restart) then delays the file, not the source.
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "kvos.h"
#include "mediacmd.h"
#include "mediafile.h"
#include "wexlesh.h"
#include "wexlsession.h"

namespace wexl {

namespace {

constexpr uint32_t kTypeTcp = 226, kTypeOmt = 229;
constexpr uint32_t kNoFrameYet = 0xA8024012u;  // no sender connected
constexpr uint32_t kItemSignalChanged = 918;
constexpr uint64_t kBaseTicks = 108000ull * 90;  // the loop's time line starts at 108 s
constexpr uint32_t kPairBytes = 16032;           // one frame of a 32-bit pair at 23.976

// What the capture was begun with; any difference starts a new file.
struct PictureFormat {
  uint32_t fourcc = 0, width = 0, height = 0, rate = 0, scale = 0, lineBytes = 0, channels = 0;
  bool interlaced = false;
  bool operator==(const PictureFormat& o) const
  {
    return fourcc == o.fourcc && width == o.width && height == o.height && rate == o.rate && scale == o.scale &&
           lineBytes == o.lineBytes && channels == o.channels && interlaced == o.interlaced;
  }
};

// Sound samples a frame of the source's rate asks for: the whole-rate
// table (30 and 60 round up, as an NTSC sequence's longest frame), else
// 48000 / fps + 0.9 truncated.
uint32_t SamplesPerFrame(uint32_t rate, uint32_t scale)
{
  if (!rate || !scale) return 1920;
  struct Row {
    uint32_t rate, scale, samples;
  };
  static const Row kRows[] = {{24, 1, 2000},      {25, 1, 1920},    {30, 1, 1602},    {50, 1, 960},
                              {60, 1, 801},       {24000, 1001, 2001}, {30000, 1001, 1602}, {60000, 1001, 801}};
  for (const Row& r : kRows)
    if (uint64_t(rate) * r.scale == uint64_t(r.rate) * scale) return r.samples;
  return uint32_t(48000.0 * scale / rate + 0.9);
}

// One frame read and not yet handed to the sink.
struct ReadFrame {
  std::vector<uint8_t> picture;
  uint32_t length = 0;
  std::vector<int32_t> sound;
  uint32_t samples = 0;
  PictureFormat format;
  size_t Bytes() const { return picture.capacity() + sound.capacity() * sizeof(int32_t); }
};

// Frames between the reading thread and the sink: at most 50 (a couple of
// seconds), fewer for pictures so large that 50 would not fit in a few
// hundred MB; past that the oldest give way.
class FrameQueue {
public:
  static constexpr size_t kMaxFrames = 50;
  static constexpr size_t kMaxBytes = size_t(384) << 20;
  static constexpr size_t kMinFrames = 8;

  // Takes the frame; returns how many of the oldest were tossed for it.
  uint32_t Push(std::unique_ptr<ReadFrame> f, size_t* length)
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_bytes += f->Bytes();
    m_frames.push_back(std::move(f));
    m_ready.notify_one();
    uint32_t tossed = 0;
    while (m_frames.size() > kMaxFrames || (m_frames.size() > kMinFrames && m_bytes > kMaxBytes)) {
      m_bytes -= m_frames.front()->Bytes();
      if (m_spare.size() < 4) m_spare.push_back(std::move(m_frames.front()));
      m_frames.pop_front();
      ++tossed;
    }
    *length = m_frames.size();
    return tossed;
  }
  // The oldest frame; null once the queue is closed and empty.
  std::unique_ptr<ReadFrame> Pop()
  {
    std::unique_lock<std::mutex> l(m_lock);
    m_ready.wait(l, [this] { return !m_frames.empty() || m_closed; });
    if (m_frames.empty()) return nullptr;
    std::unique_ptr<ReadFrame> f = std::move(m_frames.front());
    m_frames.pop_front();
    m_bytes -= f->Bytes();
    return f;
  }
  void Close()
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_closed = true;
    m_ready.notify_all();
  }
  // Spent frames come back to the reader, which reuses their buffers.
  void Recycle(std::unique_ptr<ReadFrame> f)
  {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_spare.size() < 4) m_spare.push_back(std::move(f));
  }
  std::unique_ptr<ReadFrame> Spare()
  {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_spare.empty()) return std::unique_ptr<ReadFrame>(new ReadFrame);
    std::unique_ptr<ReadFrame> f = std::move(m_spare.back());
    m_spare.pop_back();
    return f;
  }

private:
  mutable std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<std::unique_ptr<ReadFrame>> m_frames;
  std::vector<std::unique_ptr<ReadFrame>> m_spare;
  size_t m_bytes = 0;
  bool m_closed = false;
};

}  // namespace

bool WexlTransportBaseClass::openTcpOmtSource(const char* url)
{
  const bool tcp = m_url.kind == kKindTcp;
  MFHANDLE h = mfOpen(url, KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, tcp ? kTypeTcp : kTypeOmt);
  if (!h) {
    LogMessage("ERROR(wexlcodeBase): %s: the %s source cannot be opened (plug-in %s)\n", m_masked.c_str(),
               KindName(m_url.kind), tcp ? "kvx_tcp" : "kvx_omt");
    return false;
  }
  m_source = h;
  return true;
}

void WexlTransportBaseClass::closeTcpOmtSource()
{
  if (!m_source) return;
  MFHANDLE h = static_cast<MFHANDLE>(m_source);
  if (mfClose(&h) != 0) LogMessage("%s\n", "Unable close mediafile for TCP ");
  m_source = nullptr;
}

void WexlTransportBaseClass::tcpOmtLoop()
{
  MFHANDLE h = static_cast<MFHANDLE>(m_source);
  if (!h) return;
  FrameQueue queue;
  std::atomic<bool> failed{false};
  uint32_t files = 1, total = 0;
  // The sink's side: every frame read, in order, into the file of its format.
  std::thread deliver([&] {
    pthread_setname_np(pthread_self(), "WexlCode::TcpQ");
    PictureFormat format;
    bool begun = false;
    uint32_t frames = 0;
    while (std::unique_ptr<ReadFrame> f = queue.Pop()) {
      if (failed.load()) {
        queue.Recycle(std::move(f));
        continue;
      }
      const PictureFormat& now = f->format;
      if (begun && !(now == format)) {
        LogMessage("%s (%ux%u %u/%u to %ux%u %u/%u)\n", "TransportTranslateSink::TCPOMTGo Signal Needs Change",
                   format.width, format.height, format.rate, format.scale, now.width, now.height, now.rate,
                   now.scale);
        if (!ContinueInNewFile()) {
          LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "the capture could not continue in a new file");
          setNetState(kStreamError);
          failed = true;
          queue.Recycle(std::move(f));
          continue;
        }
        begun = false;
        frames = 0;
        ++files;
      }
      if (!begun) {
        BeginFrameStreams(now.fourcc, int32_t(now.width), int32_t(now.height), now.interlaced, now.rate, now.scale,
                          now.lineBytes, now.channels, 48000);
        LogMessage("STATUS(wexlcodeBase): %s: %ux%u%s %u/%u, %u audio channels%s\n", m_masked.c_str(), now.width,
                   now.height, now.interlaced ? "i" : "p", now.rate, now.scale, now.channels,
                   files > 1 ? " (TransportTranslateSink::TCPOMTGo Signal Change Complete)" : "");
        format = now;
        begun = true;
      }
      // The frame's time on the loop's own line: its count at the source's rate.
      const uint64_t pts = kBaseTicks + uint64_t(frames) * 90000ull * now.scale / now.rate;
      AddWholeFrame(f->picture.data(), f->length, pts);
      AddWholeSound(f->sound.data(), f->samples, now.channels, pts);
      ++frames;
      ++total;
      queue.Recycle(std::move(f));
    }
  });
  std::vector<uint8_t> pair(kPairBytes);
  bool waiting = false, toldNoSound = false, toldReadError = false, received = false;
  std::unique_ptr<ReadFrame> f;
  while (!m_stop.load() && !failed.load()) {
    const int32_t write = WriteErrorCode();
    if (write != 0) {
      LogMessage("TransportTranslateSink::TCPOMTGo %d\n", int(write));
      break;
    }
    if (!f) f = queue.Spare();
    // The plug-in waits a few frame periods for the next picture.
    const uint32_t need = std::max(1u, mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
    if (f->picture.size() < need) f->picture.resize(need);
    DFRAME v;
    memset(&v, 0, sizeof v);
    v.version = DFRAME_VERSION;
    v.data = f->picture.data();
    v.capacity = v.length = uint32_t(f->picture.size());
    const uint32_t r = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, &v, nullptr);
    if (r != 0) {
      if (r == kNoFrameYet) {
        if (!waiting) LogMessage("\nWait for I = %s %s %d\n", "true", m_masked.c_str(), 7263);
        waiting = true;
        if (received) setNetState(kReconnecting);
        pause(20);
      } else {
        if (!toldReadError) LogMessage("%s (0x%08X)\n", "Unable to read video frame for TCP", unsigned(r));
        toldReadError = true;
        pause(5);
      }
      continue;
    }
    waiting = toldReadError = false;
    // OMT answers at once: no bytes yet is a picture still on its way.
    if (!v.length) {
      pause(1);
      continue;
    }
    // The records follow the frame just read.
    XJQSYSTEM sys;
    XJQVIDEO vid;
    XJQAUDIO aud;
    memset(&aud, 0, sizeof aud);
    if (mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr) != 0) {
      LogMessage("%s\n", "Unable to read the TCP source's format");
      pause(5);
      continue;
    }
    const uint32_t channels = std::min<uint32_t>(32, aud.wfx.channels) & ~1u;
    const uint32_t bits = aud.wfx.bitsPerSample;
    // Every pair of the frame, interleaved into the frame's channels (the
    // plug-in repeats a picture until its last pair has been read).
    uint32_t samples = 0;
    bool anySound = false;
    std::vector<int32_t>& sound = f->sound;
    for (uint32_t p = 0; p < channels / 2; ++p) {
      DFRAME a;
      memset(&a, 0, sizeof a);
      a.version = DFRAME_VERSION;
      a.data = pair.data();
      a.capacity = a.length = uint32_t(pair.size());
      // The count is the frame's samples (the TCP plug-in gives its frame's
      // own whatever is asked; OMT's sound comes in runs of the size asked).
      uint32_t e = 0;
      // OMT's sound may still be on its way behind its picture.
      for (int tries = 0; tries < 100 && !m_stop.load(); ++tries) {
        a.length = uint32_t(pair.size());
        e = mfReadFrame(&h, 0, SamplesPerFrame(vid.rate, vid.scale), 3u << (2 * p), MF_READ_AUDIO, &a, nullptr);
        if (e != 0 || a.length) break;
        pause(1);
      }
      const uint32_t bytesPer = bits == 16 ? 2 : 4;
      const uint32_t n = e == 0 ? a.length / (2 * bytesPer) : 0;
      if (!anySound) {
        samples = n;
        sound.assign(size_t(samples) * channels, 0);
      } else if (n != samples) {
        LogMessage("\nAudioSizeOverChanSizeDifference(%d!=%d) \n", int(n), int(samples));
      }
      anySound = anySound || n;
      // A pair that failed after an earlier one is silent.
      for (uint32_t i = 0; i < std::min(n, samples); ++i)
        for (uint32_t c = 0; c < 2; ++c) {
          int32_t s;
          if (bytesPer == 2) {
            int16_t w;
            memcpy(&w, pair.data() + (size_t(i) * 2 + c) * 2, 2);
            s = int32_t(uint32_t(int32_t(w)) << 16);
          } else {
            memcpy(&s, pair.data() + (size_t(i) * 2 + c) * 4, 4);
          }
          sound[size_t(i) * channels + 2 * p + c] = s;
        }
    }
    // Pictures without sound are not captured.
    if (!anySound || !samples) {
      if (!toldNoSound) LogMessage("%s\n", "No Audio Found For video TCP");
      toldNoSound = true;
      pause(5);
      continue;
    }
    toldNoSound = false;
    PictureFormat& now = f->format;
    now.fourcc = vid.bmi.compression;
    now.width = uint32_t(std::abs(vid.bmi.width));
    now.height = uint32_t(std::abs(vid.bmi.height));
    now.rate = vid.rate ? vid.rate : 25;
    now.scale = vid.scale ? vid.scale : 1;
    now.lineBytes = vid.bytesPerLine ? vid.bytesPerLine : (now.height ? v.length / now.height : 0);
    now.channels = channels;
    now.interlaced = (vid.pictureFlags & 1u) != 0;
    // The plug-in's own change mark (item 918) is taken, so that it does
    // not stay set; what the capture compares is the format itself, since
    // the mark is also set when a source opens or a sender reconnects.
    MEDIACMD cmd;
    mcmdBuildGetItem(&cmd, kItemSignalChanged);
    mfSetMode(&h, &cmd);
    setNetState(kConnected);
    received = true;
    m_bytes += v.length + uint64_t(samples) * channels * 4;
    f->length = v.length;
    f->samples = samples;
    size_t queued = 0;
    if (const uint32_t tossed = queue.Push(std::move(f), &queued)) {
      // The file is far behind: the oldest pictures give way to the source.
      for (uint32_t i = 0; i < tossed; ++i) LogMessage("%s\n", "\nRemoveTCPOMTGoFrame ");
      LogMessage("ERROR:  TCPOMTGo %d frames in queue, tossed %d \n", int(queued), int(tossed));
    }
  }
  // What was read is still written.
  queue.Close();
  deliver.join();
  LogMessage("STATUS(wexlcodeBase): %s: %u pictures received into %u file(s)\n", m_masked.c_str(), total, files);
}

}  // namespace wexl
