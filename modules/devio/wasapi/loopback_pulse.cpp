// Loopback capture over PulseAudio: the default sink's monitor source is
// recorded by a stream whose read callback (on the threaded main loop)
// turns each fragment into a packet; the board takes packets as it would
// from a capture client. Every wait on the server is bounded, so a server
// that is missing or stalls is an error, never a hang.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string.h>

#include "kvutil.h"
#include "loopback.h"
#include "vclock.h"

namespace {

// Null selects the built-in PulseAudio system. The pointer is not owned.
std::atomic<ILoopbackSystem*> g_system{nullptr};

constexpr uint32_t kConnectMs = 3000;
constexpr uint32_t kOperationMs = 3000;
constexpr uint32_t kMaxQueuedMs = 2000; // captured audio kept while nobody reads

// Time in 100 ns units, the scale the board expects. The product needs 128 bits: a 1 GHz counter
// after 10000 seconds is 10^13, and times 10^7 that is 10^20, beyond 64 bits.
uint64_t now100ns()
{
  const uint64_t f = vsyncGetFrequency();
  const uint64_t c = vsyncGetCounter();
  return f ? (uint64_t)((unsigned __int128)c * 10000000u / f) : 0;
}

// A connection to the server with its own threaded main loop.
class PulseConnection {
public:
  ~PulseConnection() { close(); }

  // On failure the parts built so far stay in place, and close, also run by the destructor,
  // releases them.
  bool connect()
  {
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) return false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "lumrix");
    if (!m_context) return false;
    // No lock is needed up to here because the loop's thread has not started.
    pa_context_set_state_callback(m_context, &PulseConnection::stateChanged, this);
    // No autospawn: a missing server is reported, not started behind the caller's back.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(m_loop) < 0) return false;
    m_started = true;
    // Stops waiting on a failed state as well as on a ready one, so a refused connection does not
    // use up the whole time. The state is then read again to tell the two apart.
    bool ready = waitFor(kConnectMs, [this] {
      pa_context_state_t s = pa_context_get_state(m_context);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    lock();
    ready = ready && pa_context_get_state(m_context) == PA_CONTEXT_READY;
    unlock();
    return ready;
  }

  void close()
  {
    // The loop's thread is stopped first, so no callback can run while the context is taken apart.
    // The loop's lock must not be held here. The members are cleared afterwards, which makes a
    // second call harmless.
    if (m_started) pa_threaded_mainloop_stop(m_loop);
    m_started = false;
    if (m_context) {
      pa_context_disconnect(m_context);
      pa_context_unref(m_context);
      m_context = nullptr;
    }
    if (m_loop) pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
  }

  void lock() { pa_threaded_mainloop_lock(m_loop); }
  void unlock() { pa_threaded_mainloop_unlock(m_loop); }

  // Polls done under the loop's lock until it holds or ms pass.
  template <class F> bool waitFor(uint32_t ms, F done)
  {
    const uint32_t start = vsyncGetCurMs();
    for (;;) {
      lock();
      bool d = done();
      // The lock is released before sleeping, otherwise the loop's thread could not make the
      // progress being waited for.
      unlock();
      if (d) return true;
      if (vsyncMsElapsed(vsyncGetCurMs(), start) > ms) return false;
      kvOSSleep(2);
    }
  }

  // Runs one operation to its end.
  bool run(pa_operation* op)
  {
    // PulseAudio returns null when an operation could not be issued. Otherwise this method takes
    // over the reference and releases it.
    if (!op) return false;
    bool done = waitFor(kOperationMs, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) {
      lock();
      // Cancelling keeps a late reply from calling back into the caller's local variables after
      // they are gone.
      pa_operation_cancel(op);
      unlock();
    }
    pa_operation_unref(op);
    // True means the operation ended, not that it succeeded, which is why sinkOn also checks that
    // a sink was found.
    return done;
  }

  pa_context* context() { return m_context; }
  pa_threaded_mainloop* loop() { return m_loop; }

private:
  static void stateChanged(pa_context*, void* self)
  {
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->m_loop, 0);
  }
  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
  bool m_started = false;
};

struct SinkInfo {
  std::string name, description, monitor;
  uint32_t rate = 0;
  uint32_t channels = 0;
  bool found = false;
};

void sinkInfo(pa_context*, const pa_sink_info* i, int eol, void* user)
{
  // The callback runs once per sink and once more with eol set and no sink. The strings are copied
  // below because PulseAudio's record is valid only during the call.
  if (eol || !i) return;
  auto* out = static_cast<std::vector<SinkInfo>*>(user);
  SinkInfo s;
  s.name = i->name ? i->name : "";
  s.description = i->description ? i->description : s.name;
  s.monitor = i->monitor_source_name ? i->monitor_source_name : "";
  s.rate = i->sample_spec.rate;
  s.channels = i->sample_spec.channels;
  s.found = true;
  out->push_back(s);
}

// With no default sink the string stays empty, which defaultSink takes as not found.
void serverInfo(pa_context*, const pa_server_info* i, void* user)
{
  if (i && i->default_sink_name) *static_cast<std::string*>(user) = i->default_sink_name;
}

// Packets pass from the loop's thread, where read queues them, to the board's reader thread, which
// takes them with GetBuffer; m_mutex guards the queue. The callback takes m_mutex while the loop's
// lock is held, so no method may ask for the loop's lock while holding m_mutex.
class PulseClient final : public ILoopbackClient {
public:
  explicit PulseClient(const SinkInfo& sink) : m_sink(sink) {}
  ~PulseClient() override
  {
    if (m_stream) {
      m_conn.lock();
      // The callback is removed under the loop's lock, so it cannot run on a client whose members
      // are being destroyed. The stream goes before the connection it belongs to.
      pa_stream_set_read_callback(m_stream, nullptr, nullptr);
      pa_stream_disconnect(m_stream);
      pa_stream_unref(m_stream);
      m_stream = nullptr;
      m_conn.unlock();
    }
    m_conn.close();
  }

  bool connect() { return m_conn.connect(); }

  int32_t GetMixFormat(XJQWAVEFORMAT* f) override
  {
    if (!f) return LB_E_FAIL;
    memset(f, 0, sizeof *f);
    f->formatTag = 3; // the server mixes in float
    f->channels = (uint16_t)(m_sink.channels ? m_sink.channels : 2);
    f->samplesPerSec = m_sink.rate ? m_sink.rate : 48000;
    // Four bytes per float sample: a stereo sink at 48000 Hz has a blockAlign of 8 and 384000
    // bytes per second.
    f->bitsPerSample = 32;
    f->blockAlign = (uint16_t)(f->channels * 4);
    f->avgBytesPerSec = f->blockAlign * f->samplesPerSec;
    return LB_S_OK;
  }

  int32_t IsFormatSupported(const XJQWAVEFORMAT* f, XJQWAVEFORMAT*, bool* hasClosest) override
  {
    // No closest format is ever offered, so the board keeps the format it asked for.
    if (hasClosest) *hasClosest = false;
    // The server converts: 16-bit PCM of 1 or 2 channels at any rate it knows.
    if (!f || f->formatTag != 1 || f->bitsPerSample != 16 || f->channels < 1 || f->channels > 2) return LB_S_FALSE;
    return pa_sample_rate_valid(f->samplesPerSec) ? LB_S_OK : LB_S_FALSE;
  }

  int32_t Initialize(const XJQWAVEFORMAT* f) override
  {
    // A blockAlign of 0 is refused because read divides by it.
    if (!f || f->blockAlign == 0) return LB_E_FAIL;
    m_blockAlign = f->blockAlign;
    pa_sample_spec ss{PA_SAMPLE_S16LE, f->samplesPerSec, (uint8_t)f->channels};
    m_conn.lock();
    m_stream = pa_stream_new(m_conn.context(), "lumrix loopback", &ss, nullptr);
    if (!m_stream) {
      m_conn.unlock();
      return LB_E_FAIL;
    }
    pa_stream_set_read_callback(m_stream, &PulseClient::readable, this);
    pa_buffer_attr attr;
    // All bits set is PulseAudio's mark for a default value, so the server chooses every field
    // except the fragment size.
    memset(&attr, 0xFF, sizeof attr);
    // At 48000 Hz stereo this is 480 x 4 = 1920 bytes.
    attr.fragsize = (uint32_t)(f->samplesPerSec / 100u) * m_blockAlign; // 10 ms packets
    // The stream starts corked and delivers nothing until Start uncorks it.
    int r = pa_stream_connect_record(m_stream, m_sink.monitor.c_str(), &attr,
                                     (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED));
    m_conn.unlock();
    if (r < 0) return LB_E_FAIL;
    // The lock is free again here because waitFor takes it for each poll and the loop's thread
    // needs it to finish connecting.
    bool ready = m_conn.waitFor(kOperationMs, [this] {
      pa_stream_state_t s = pa_stream_get_state(m_stream);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    m_conn.lock();
    ready = ready && pa_stream_get_state(m_stream) == PA_STREAM_READY;
    m_conn.unlock();
    return ready ? LB_S_OK : LB_E_DEVICE_INVALIDATED;
  }

  int32_t Start() override { return cork(0); }
  int32_t Stop() override { return cork(1); }

  int32_t GetCurrentPadding(uint32_t* frames) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frames) *frames = m_queuedFrames;
    return LB_S_OK;
  }

  int32_t GetNextPacketSize(uint32_t* frames) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frames) *frames = m_packets.empty() ? 0 : m_packets.front().frames;
    return LB_S_OK;
  }

  int32_t GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* devicePosition,
                    uint64_t* qpcPosition) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream) return LB_E_NOT_INITIALIZED;
    if (m_packets.empty()) {
      if (frames) *frames = 0;
      return LB_S_BUFFER_EMPTY;
    }
    // The packet moves out of the queue into m_held, so its bytes stay put while the callback adds
    // or drops packets. The next successful GetBuffer replaces it.
    m_held = std::move(m_packets.front());
    m_packets.pop_front();
    m_queuedFrames -= m_held.frames;
    if (data) *data = m_held.bytes.data();
    if (frames) *frames = m_held.frames;
    if (flags) *flags = m_held.flags;
    if (devicePosition) *devicePosition = m_held.position;
    if (qpcPosition) *qpcPosition = m_held.qpc;
    return LB_S_OK;
  }

  int32_t ReleaseBuffer(uint32_t) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The frame count is ignored: a packet is always released whole.
    m_held.bytes.clear();
    return LB_S_OK;
  }

  bool WaitForPacket(uint32_t ms) override
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once if a packet is already queued; the condition also guards against spurious
    // wakeups.
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_packets.empty(); });
  }

private:
  // A silent packet has a length in frames but no bytes, so readers must look at the flags before
  // the data.
  struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t frames = 0;
    uint32_t flags = 0;
    uint64_t position = 0;
    uint64_t qpc = 0;
  };

  int32_t cork(int b)
  {
    if (!m_stream) return LB_E_NOT_INITIALIZED;
    m_conn.lock();
    pa_operation* op = pa_stream_cork(m_stream, b, nullptr, nullptr);
    m_conn.unlock();
    // Called without the lock, which run takes for itself while it waits for the server's answer.
    return m_conn.run(op) ? LB_S_OK : LB_E_FAIL;
  }

  static void readable(pa_stream* s, size_t, void* self) { static_cast<PulseClient*>(self)->read(s); }

  // On the main loop's thread.
  void read(pa_stream* s)
  {
    const void* data = nullptr;
    size_t n = 0;
    // A size of 0 means nothing is left. A size with null data is a hole, which still has to be
    // dropped like a normal fragment.
    while (pa_stream_peek(s, &data, &n) == 0 && n > 0) {
      Packet p;
      p.frames = (uint32_t)(n / m_blockAlign);
      p.flags = data ? 0 : LB_FLAG_SILENT; // a hole in the stream reads as silence
      // Copied before pa_stream_drop, after which the fragment's memory is no longer valid.
      if (data) p.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + p.frames * m_blockAlign);
      p.position = m_position;
      p.qpc = now100ns();
      // Advances for every fragment, even if its packet is discarded later, so the board can see
      // lost audio as a jump in position.
      m_position += p.frames;
      pa_stream_drop(s);
      std::lock_guard<std::mutex> lock(m_mutex);
      // Two seconds of audio: 96000 sample frames at 48000 Hz.
      const uint32_t limit = m_sink.rate ? m_sink.rate * kMaxQueuedMs / 1000u : 96000u;
      // The oldest packets make room for the new one, which carries the discontinuity flag. The
      // loop stops at an empty queue, so a single packet over the limit is still kept.
      while (!m_packets.empty() && m_queuedFrames + p.frames > limit) {
        m_queuedFrames -= m_packets.front().frames;
        m_packets.pop_front();
        p.flags |= LB_FLAG_DISCONTINUITY;
      }
      m_queuedFrames += p.frames;
      m_packets.push_back(std::move(p));
      m_cv.notify_all();
    }
  }

  PulseConnection m_conn;
  SinkInfo m_sink;
  pa_stream* m_stream = nullptr;
  uint32_t m_blockAlign = 4;
  uint64_t m_position = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Packet> m_packets;
  // The sum of the frames in m_packets; every push and pop must adjust it. The held packet is not
  // included.
  uint32_t m_queuedFrames = 0;
  Packet m_held;
};

// Each query opens its own connection and closes it on return; only the client made by Activate
// keeps one open.
class PulseSystem final : public ILoopbackSystem {
public:
  int32_t ListRenderEndpoints(std::vector<std::string>* names) override
  {
    PulseConnection c;
    if (!c.connect()) return LB_E_FAIL;
    std::vector<SinkInfo> sinks;
    // The lock is needed to issue the request because the loop's thread is already running, and it
    // is released before run starts to wait.
    c.lock();
    pa_operation* op = pa_context_get_sink_info_list(c.context(), sinkInfo, &sinks);
    c.unlock();
    if (!c.run(op)) return LB_E_FAIL;
    if (names)
      for (const SinkInfo& s : sinks) names->push_back(s.description);
    return LB_S_OK;
  }

  int32_t GetDefaultEndpoint(std::string* id, std::string* friendlyName) override
  {
    SinkInfo s;
    int32_t r = defaultSink(&s);
    if (r != LB_S_OK) return r;
    if (id) *id = s.name;
    if (friendlyName) *friendlyName = s.description;
    return LB_S_OK;
  }

  int32_t Activate(const std::string& id, ILoopbackClient** client) override
  {
    if (!client) return LB_E_FAIL;
    *client = nullptr;
    SinkInfo s;
    int32_t r = sinkByName(id, &s);
    if (r != LB_S_OK) return r;
    // The caller owns the client on success. It opens a connection of its own, as the one used for
    // the lookup is already closed.
    auto* c = new PulseClient(s);
    if (!c->connect()) {
      delete c;
      return LB_E_FAIL;
    }
    *client = c;
    return LB_S_OK;
  }

private:
  static int32_t defaultSink(SinkInfo* out)
  {
    PulseConnection c;
    if (!c.connect()) return LB_E_FAIL;
    std::string name;
    c.lock();
    pa_operation* op = pa_context_get_server_info(c.context(), serverInfo, &name);
    c.unlock();
    if (!c.run(op) || name.empty()) return LB_E_NOTFOUND;
    return sinkOn(c, name, out);
  }

  static int32_t sinkByName(const std::string& name, SinkInfo* out)
  {
    PulseConnection c;
    if (!c.connect()) return LB_E_FAIL;
    return sinkOn(c, name, out);
  }

  static int32_t sinkOn(PulseConnection& c, const std::string& name, SinkInfo* out)
  {
    std::vector<SinkInfo> sinks;
    c.lock();
    pa_operation* op = pa_context_get_sink_info_by_name(c.context(), name.c_str(), sinkInfo, &sinks);
    c.unlock();
    // A sink without a monitor source cannot be recorded, so it counts as not found.
    if (!c.run(op) || sinks.empty() || sinks[0].monitor.empty()) return LB_E_NOTFOUND;
    *out = sinks[0];
    return LB_S_OK;
  }
};

} // namespace

// The installed system must outlive its use here, since only the pointer is kept.
void LoopbackSetSystem(ILoopbackSystem* system) { g_system = system; }

ILoopbackSystem* LoopbackGetSystem()
{
  // Built on the first call and kept until the program ends; the server is not contacted until one
  // of its methods runs.
  static PulseSystem pulse;
  ILoopbackSystem* s = g_system.load();
  return s ? s : &pulse;
}
