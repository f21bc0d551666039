// Audio inputs of the desktop capture engine over PulseAudio.
#include "captureaudio.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <string.h>

#include <chrono>

#include "kvlog.h"

// ---------------------------------------------------------------------------
// REBUFFER

void REBUFFER::Write(const void* data, size_t n)
{
  std::lock_guard<std::mutex> l(m_lock);
  const size_t at = m_bytes.size();
  m_bytes.resize(at + n);
  if (data) memcpy(m_bytes.data() + at, data, n);
  else memset(m_bytes.data() + at, 0, n);
  m_hasData = 1;
  m_event.notify_all();
}

size_t REBUFFER::Read(void* dst, size_t n)
{
  std::lock_guard<std::mutex> l(m_lock);
  const size_t k = n < m_bytes.size() ? n : m_bytes.size();
  if (dst && k) memcpy(dst, m_bytes.data(), k);
  m_bytes.erase(m_bytes.begin(), m_bytes.begin() + ptrdiff_t(k));
  return k;
}

size_t REBUFFER::Waiting()
{
  std::lock_guard<std::mutex> l(m_lock);
  return m_bytes.size();
}

bool REBUFFER::WaitForData(uint32_t ms)
{
  std::unique_lock<std::mutex> l(m_lock);
  return m_event.wait_for(l, std::chrono::milliseconds(ms), [&] { return !m_bytes.empty(); });
}

uint32_t REBUFFER::HasData()
{
  std::lock_guard<std::mutex> l(m_lock);
  return m_hasData;
}

// ---------------------------------------------------------------------------
// Endpoints.

std::string CaptureEndpointName(const char* description, bool loopback)
{
  if (description && description[0]) return description;
  return loopback ? "Playback Device" : "Record Device";
}

namespace {

struct ListState {
  std::vector<CaptureAudioEndpoint> capture, loopback;
  bool done = false;
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* user)
{
  auto* s = static_cast<ListState*>(user);
  if (eol) {
    s->done = true;
    return;
  }
  if (!info || !info->name) return;
  CaptureAudioEndpoint e;
  const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  e.endpointId = info->name;
  e.friendlyName = CaptureEndpointName(info->description, monitor);
  e.state = uint32_t(info->state);
  e.eventDriven = monitor ? 0 : 1;
  e.loopback = monitor ? 1 : 0;
  CaptureAudioFormat f;
  f.channels = info->sample_spec.channels;
  f.sampleRate = info->sample_spec.rate;
  f.bits = (info->sample_spec.format == PA_SAMPLE_FLOAT32LE) ? 32 : 16;
  e.formats[0][int32_t(f.sampleRate)] = f;
  (monitor ? s->loopback : s->capture).push_back(e);
}

} // namespace

bool EnumerateAudioEndpoints(std::vector<CaptureAudioEndpoint>& list)
{
  list.clear();
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "lumrix-capture");
  bool ok = false;
  ListState state;
  if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    pa_operation* op = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
      pa_mainloop_iterate(loop, 0, nullptr);
      const pa_context_state_t st = pa_context_get_state(ctx);
      if (!PA_CONTEXT_IS_GOOD(st)) break;
      if (st == PA_CONTEXT_READY && !op) op = pa_context_get_source_info_list(ctx, onSource, &state);
      if (state.done) {
        ok = true;
        break;
      }
      if (pa_mainloop_iterate(loop, 0, nullptr) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (op) pa_operation_unref(op);
    pa_context_disconnect(ctx);
  }
  if (ctx) pa_context_unref(ctx);
  pa_mainloop_free(loop);
  if (!ok) return false;
  list = state.capture;
  list.insert(list.end(), state.loopback.begin(), state.loopback.end());
  return true;
}

// ---------------------------------------------------------------------------
// Inputs.

bool ChooseCaptureFormat(const CaptureAudioEndpoint& e, uint32_t sampleRate, CaptureAudioFormat* out)
{
  const auto shared = e.formats.find(0);
  if (shared == e.formats.end()) return false;
  auto f = shared->second.find(int32_t(sampleRate));
  if (f == shared->second.end() && sampleRate == 44100) f = shared->second.find(48000);
  if (f == shared->second.end() && sampleRate == 48000) f = shared->second.find(44100);
  if (f == shared->second.end() || f->second.channels == 0) return false;
  *out = f->second;
  out->sampleRate = sampleRate; // the server converts the rate
  return true;
}

namespace {

void readerThread(std::shared_ptr<AUDIOIN> in)
{
  auto* s = static_cast<pa_simple*>(in->stream);
  const size_t frameBytes = size_t(in->format.channels) * (in->format.bits / 8u);
  std::vector<uint8_t> packet(frameBytes * (in->format.sampleRate / 50u > 0 ? in->format.sampleRate / 50u : 960u));
  while (in->running) {
    int err = 0;
    // Blocks until one fragment (about 20 ms) is there: no polling.
    if (pa_simple_read(s, packet.data(), packet.size(), &err) < 0) break;
    in->rawBuffer->Write(packet.data(), packet.size());
  }
  pa_simple_free(s);
  in->stream = nullptr;
  in->readerDone = 1;
}

} // namespace

uint32_t CaptureAudioInputs::Start(const std::vector<std::pair<std::string, std::vector<int32_t>>>& sources,
                                   uint32_t sampleRate, int64_t durationUs)
{
  std::vector<CaptureAudioEndpoint> endpoints;
  EnumerateAudioEndpoints(endpoints);
  uint32_t started = 0;
  for (const CaptureAudioEndpoint& e : endpoints) {
    for (const auto& src : sources) {
      if (src.first != e.endpointId) continue;
      CaptureAudioFormat fmt;
      if (!ChooseCaptureFormat(e, sampleRate, &fmt)) continue;
      fmt.bits = 16; // asked of the server as 16-bit integers
      pa_sample_spec ss;
      ss.format = PA_SAMPLE_S16LE;
      ss.channels = uint8_t(fmt.channels);
      ss.rate = sampleRate;
      pa_buffer_attr attr;
      memset(&attr, 0xFF, sizeof(attr));
      const int64_t us = durationUs > 0 && durationUs < 1000000 ? durationUs : 20000;
      attr.fragsize = uint32_t(int64_t(sampleRate) * us / 1000000) * ss.channels * 2u;
      int err = 0;
      pa_simple* s = pa_simple_new(nullptr, "lumrix-capture", PA_STREAM_RECORD, e.endpointId.c_str(), "capture", &ss,
                                   nullptr, &attr, &err);
      if (!s) {
        ErrOut("Capture audio: %s not started: %s\n", e.endpointId.c_str(), pa_strerror(err));
        continue;
      }
      auto in = std::make_shared<AUDIOIN>();
      in->endpointId = e.endpointId;
      in->format = fmt;
      in->channelList = src.second;
      in->stream = s;
      m_inputs.push_back(in);
      m_readers.emplace_back(in, std::thread(readerThread, in));
      ++started;
    }
  }
  return started;
}

bool CaptureAudioInputs::WaitForData(uint32_t ms)
{
  if (m_inputs.empty()) return false;
  for (auto& in : m_inputs)
    if (!in->rawBuffer->WaitForData(ms)) return false;
  return true;
}

uint32_t CaptureAudioInputs::MixPass(uint32_t channelCount, std::vector<int16_t>& out)
{
  out.clear();
  if (m_inputs.empty() || channelCount == 0) return 0;
  // Frames every input can give.
  size_t F = SIZE_MAX;
  for (auto& in : m_inputs) {
    const size_t frameBytes = size_t(in->format.channels) * (in->format.bits / 8u);
    if (frameBytes == 0) return 0;
    const size_t n = in->rawBuffer->Waiting() / frameBytes;
    if (n < F) F = n;
  }
  if (F == 0 || F == SIZE_MAX) return 0;
  const size_t n = F * sizeof(float);

  uint32_t channelsRead = 0;
  for (auto& in : m_inputs) {
    const uint32_t ch = in->format.channels;
    const size_t bytes = size_t(in->format.bits) * ch * F / 8u;
    in->readScratch.resize(bytes);
    in->rawBuffer->Read(in->readScratch.data(), bytes);
    if (in->channelBuffers.size() < in->channelList.size()) in->channelBuffers.resize(in->channelList.size());
    for (size_t k = 0; k < in->channelList.size(); ++k) {
      if (!in->channelBuffers[k]) in->channelBuffers[k] = std::make_shared<REBUFFER>();
      const int32_t c = in->channelList[k];
      in->channelSamples.resize(F);
      if (c < 0 || uint32_t(c) >= ch) {
        // A channel the source does not have reads as silence.
        std::fill(in->channelSamples.begin(), in->channelSamples.end(), 0.0f);
      } else if (in->format.bits == 16) {
        const int16_t* s = reinterpret_cast<const int16_t*>(in->readScratch.data());
        for (size_t f = 0; f < F; ++f) in->channelSamples[f] = float(s[f * ch + uint32_t(c)]) * (1.0f / 32768.0f);
      } else {
        const float* s = reinterpret_cast<const float*>(in->readScratch.data());
        for (size_t f = 0; f < F; ++f) in->channelSamples[f] = s[f * ch + uint32_t(c)];
      }
      in->channelBuffers[k]->Write(in->channelSamples.data(), n);
      ++channelsRead;
    }
  }

  m_outChannels.resize(channelCount);
  for (auto& oc : m_outChannels) oc.assign(F, 0.0f);
  if (channelsRead == channelCount) {
    // One output channel per channel read, in order.
    uint32_t o = 0;
    for (auto& in : m_inputs)
      for (auto& buf : in->channelBuffers)
        if (buf && o < channelCount) buf->Read(m_outChannels[o++].data(), n);
  } else {
    m_contributions.assign(channelCount, 0);
    std::vector<float> samples(F);
    for (auto& in : m_inputs)
      for (auto& buf : in->channelBuffers) {
        if (!buf) continue;
        const size_t got = buf->Read(samples.data(), n) / sizeof(float);
        if (got < F) std::fill(samples.begin() + ptrdiff_t(got), samples.end(), 0.0f);
        bool silent = true;
        for (float v : samples)
          if (v > 0.001f || v < -0.001f) {
            silent = false;
            break;
          }
        if (silent) continue; // a silent source does not lower the average
        for (uint32_t o = 0; o < channelCount; ++o) {
          if (m_contributions[o] == 0) std::copy(samples.begin(), samples.end(), m_outChannels[o].begin());
          else
            for (size_t f = 0; f < F; ++f) m_outChannels[o][f] += samples[f];
          ++m_contributions[o];
        }
      }
    for (uint32_t o = 0; o < channelCount; ++o)
      if (m_contributions[o] >= 2)
        for (float& v : m_outChannels[o]) v /= float(m_contributions[o]);
  }

  out.resize(F * channelCount);
  for (size_t f = 0; f < F; ++f)
    for (uint32_t c = 0; c < channelCount; ++c) {
      // Full scale and beyond is limited to the 16-bit range, never wrapped.
      float v = m_outChannels[c][f] * 32768.0f;
      if (v > 32767.0f) v = 32767.0f;
      if (v < -32768.0f) v = -32768.0f;
      out[f * channelCount + c] = int16_t(v);
    }
  return uint32_t(F);
}

void CaptureAudioInputs::Stop()
{
  for (auto& in : m_inputs) in->running = 0;
  // Each reader leaves its read within one fragment; wait at most 1.5 s.
  for (int k = 0; k < 10; ++k) {
    bool done = true;
    for (auto& r : m_readers)
      if (!r.first->readerDone) done = false;
    if (done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  for (auto& r : m_readers) {
    if (!r.second.joinable()) continue;
    if (r.first->readerDone) {
      r.second.join();
    } else {
      ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIOScreenCap): %s\n", "Capture audio reader did not end; left to end");
      r.second.detach(); // it keeps its own reference to the input
    }
  }
  m_readers.clear();
  m_inputs.clear();
}
