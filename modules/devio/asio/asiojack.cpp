// The ASIO driver over JACK: a JACK client whose output ports carry the
// driver's output buffers. JACK's process callback plays the part of the
// driver's buffer switch: it asks the board to fill one half of the double
// buffers and converts that half to JACK's float samples. The server is
// never started on demand: a missing server fails init.
#include <jack/jack.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "asiodrv.h"

namespace {

uint64_t monotonicNs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

float int32ToFloat(int32_t v) { return (float)((double)v / 2147483648.0); }

// Float input samples as 32-bit integers, clipped at full scale.
int32_t floatToInt32(float v)
{
  if (!(v == v)) return 0;
  double s = (double)v * 2147483648.0;
  if (s >= 2147483647.0) return 2147483647;
  if (s <= -2147483648.0) return (int32_t)0x80000000u;
  return (int32_t)lrint(s);
}

class JackAsio final : public IASIO {
public:
  ~JackAsio() override
  {
    stop();
    disposeBuffers();
    if (m_client) jack_client_close(m_client);
  }

  ASIOBool init(void*) override
  {
    jack_status_t status;
    m_client = jack_client_open("lumrix-asio", JackNoStartServer, &status);
    if (!m_client) {
      snprintf(m_error, sizeof m_error, "JACK server not running (status 0x%x)", (unsigned)status);
      return 0;
    }
    m_outputs = countPorts(JackPortIsInput);
    m_inputs = countPorts(JackPortIsOutput);
    return 1;
  }
  void getDriverName(char* name) override { snprintf(name, 32, "%s", "JACK"); }
  int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override { snprintf(text, 124, "%s", m_error); }

  ASIOError start() override
  {
    if (!m_client || m_buffers.empty()) return ASE_NotPresent;
    if (m_running) return ASE_OK;
    if (jack_activate(m_client) != 0) return ASE_HWMalfunction;
    m_running = true;
    // Outputs go to the physical playback ports in order.
    const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    size_t k = 0;
    for (Channel& c : m_buffers) {
      if (c.input || !ports || !ports[k]) continue;
      jack_connect(m_client, jack_port_name(c.port), ports[k++]);
    }
    if (ports) jack_free(ports);
    return ASE_OK;
  }

  ASIOError stop() override
  {
    if (!m_client) return ASE_NotPresent;
    if (m_running) jack_deactivate(m_client);
    m_running = false;
    return ASE_OK;
  }

  ASIOError getChannels(int32_t* inputs, int32_t* outputs) override
  {
    if (!m_client) return ASE_NotPresent;
    if (inputs) *inputs = m_inputs;
    if (outputs) *outputs = m_outputs;
    return ASE_OK;
  }

  ASIOError getLatencies(int32_t* input, int32_t* output) override
  {
    if (!m_client) return ASE_NotPresent;
    const int32_t n = (int32_t)jack_get_buffer_size(m_client);
    if (input) *input = n;
    if (output) *output = n;
    return ASE_OK;
  }

  ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred, int32_t* granularity) override
  {
    if (!m_client) return ASE_NotPresent;
    const int32_t n = (int32_t)jack_get_buffer_size(m_client);
    if (minSize) *minSize = n;
    if (maxSize) *maxSize = n;
    if (preferred) *preferred = n;
    if (granularity) *granularity = 0;
    return ASE_OK;
  }

  ASIOError canSampleRate(double rate) override
  {
    if (!m_client) return ASE_NotPresent;
    return fabs(rate - (double)jack_get_sample_rate(m_client)) < 0.5 ? ASE_OK : ASE_NoClock;
  }
  ASIOError getSampleRate(double* rate) override
  {
    if (!m_client || !rate) return ASE_NotPresent;
    *rate = (double)jack_get_sample_rate(m_client);
    return ASE_OK;
  }
  // The server's rate is the only one.
  ASIOError setSampleRate(double rate) override { return canSampleRate(rate); }

  ASIOError getSamplePosition(int64_t* position, int64_t* systemTimeNs) override
  {
    if (!m_client) return ASE_NotPresent;
    if (position) *position = (int64_t)m_position.load();
    if (systemTimeNs) *systemTimeNs = (int64_t)m_lastNs.load();
    return ASE_OK;
  }

  ASIOError getChannelInfo(ASIOChannelInfo* info) override
  {
    if (!m_client || !info) return ASE_NotPresent;
    const int32_t count = info->isInput ? m_inputs : m_outputs;
    if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
    info->isActive = 0;
    for (const Channel& c : m_buffers)
      if (c.input == (info->isInput != 0) && c.number == info->channel) info->isActive = 1;
    info->channelGroup = 0;
    info->type = ASIOSTInt32LSB;
    snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "capture" : "playback", (int)info->channel + 1);
    return ASE_OK;
  }

  ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size, const ASIOCallbacks* callbacks) override
  {
    if (!m_client) return ASE_NotPresent;
    if (!infos || count <= 0 || !callbacks || size != (int32_t)jack_get_buffer_size(m_client))
      return ASE_InvalidParameter;
    disposeBuffers();
    m_size = size;
    m_callbacks = *callbacks;
    m_buffers.resize((size_t)count);
    for (int32_t i = 0; i < count; ++i) {
      Channel& c = m_buffers[(size_t)i];
      c.input = infos[i].isInput != 0;
      c.number = infos[i].channelNum;
      c.data.assign((size_t)size * 2, 0);
      char name[32];
      snprintf(name, sizeof name, "%s_%d", c.input ? "in" : "out", (int)c.number + 1);
      c.port = jack_port_register(m_client, name, JACK_DEFAULT_AUDIO_TYPE, c.input ? JackPortIsInput : JackPortIsOutput, 0);
      if (!c.port) {
        disposeBuffers();
        return ASE_NoMemory;
      }
      infos[i].buffers[0] = c.data.data();
      infos[i].buffers[1] = c.data.data() + size;
    }
    if (jack_set_process_callback(m_client, &JackAsio::process, this) != 0) {
      disposeBuffers();
      return ASE_HWMalfunction;
    }
    return ASE_OK;
  }

  ASIOError disposeBuffers() override
  {
    if (!m_client) return ASE_NotPresent;
    if (m_running) stop();
    for (Channel& c : m_buffers)
      if (c.port) jack_port_unregister(m_client, c.port);
    m_buffers.clear();
    return ASE_OK;
  }

  ASIOError outputReady() override { return ASE_NotPresent; }

private:
  struct Channel {
    bool input = false;
    int32_t number = 0;
    jack_port_t* port = nullptr;
    std::vector<int32_t> data; // two halves of m_size samples
  };

  int32_t countPorts(unsigned long flags)
  {
    const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    int32_t n = 0;
    if (ports) {
      while (ports[n]) ++n;
      jack_free(ports);
    }
    return n;
  }

  static int process(jack_nframes_t frames, void* self) { return static_cast<JackAsio*>(self)->run(frames); }

  // On JACK's real-time thread: no allocation, no locks.
  int run(jack_nframes_t frames)
  {
    if ((int32_t)frames != m_size) return 0;
    const int half = m_half;
    for (Channel& c : m_buffers) {
      if (!c.input) continue;
      const float* in = static_cast<const float*>(jack_port_get_buffer(c.port, frames));
      int32_t* dst = c.data.data() + (size_t)half * m_size;
      for (jack_nframes_t i = 0; i < frames; ++i) dst[i] = floatToInt32(in[i]);
    }
    m_lastNs = monotonicNs();
    if (m_callbacks.bufferSwitchTimeInfo) {
      ASIOTime t{};
      t.speed = 1.0;
      t.systemTime = m_lastNs;
      t.samplePosition = m_position;
      t.sampleRate = (double)jack_get_sample_rate(m_client);
      t.flags = kSystemTimeValid | kSamplePositionValid;
      m_callbacks.bufferSwitchTimeInfo(&t, half, 1);
    } else if (m_callbacks.bufferSwitch) {
      m_callbacks.bufferSwitch(half, 1);
    }
    for (Channel& c : m_buffers) {
      if (c.input) continue;
      float* out = static_cast<float*>(jack_port_get_buffer(c.port, frames));
      const int32_t* src = c.data.data() + (size_t)half * m_size;
      for (jack_nframes_t i = 0; i < frames; ++i) out[i] = int32ToFloat(src[i]);
    }
    m_position += frames;
    m_half = 1 - half;
    return 0;
  }

  jack_client_t* m_client = nullptr;
  char m_error[124] = "No ASIO Driver Error";
  int32_t m_inputs = 0, m_outputs = 0;
  int32_t m_size = 0;
  ASIOCallbacks m_callbacks{};
  std::vector<Channel> m_buffers;
  bool m_running = false;
  int m_half = 0;
  std::atomic<uint64_t> m_position{0};
  std::atomic<uint64_t> m_lastNs{0};
};

} // namespace

IASIO* AsioCreateJackDriver() { return new JackAsio(); }
