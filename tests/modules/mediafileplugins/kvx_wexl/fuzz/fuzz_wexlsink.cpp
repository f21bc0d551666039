// libFuzzer target over the capture sink's demultiplexer: packets, tables,
// PES units, picture types and audio frame lengths. The audio decoder is a
// stand-in that consumes each frame, so the target needs no codec library.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kv_audio_decode.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "wexlsettings.h"
#include "wexlsink.h"

// Built without Qt: the sink runs on the settings' defaults.
wexl::WexlCmdSettings wexl::ReadWexlCmdSettings() { return {}; }

KV_Audio_Decode::KV_Audio_Decode() = default;
KV_Audio_Decode::~KV_Audio_Decode() = default;
uint32_t KV_Audio_Decode::Init(XJQAUDIO* audio)
{
  m_channels = audio->wfx.channels ? audio->wfx.channels : 2;
  return 0;
}
uint32_t KV_Audio_Decode::Reset() { return 0; }
uint32_t KV_Audio_Decode::CheckBuffer(uint64_t) { return 0; }
int32_t KV_Audio_Decode::DecodeFrameAudio(int16_t* out, uint32_t* outLen, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                          uint32_t roomBytes)
{
  const uint32_t bytes = 1024 * 2 * m_channels;
  if (bytes > roomBytes) return -1;
  memset(out, 0, bytes);
  *outLen = bytes;
  return 0;
}
int32_t KV_Audio_Decode::DecodeFrameAudioBuffered(const uint8_t*, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t)
{
  return 0;
}
uint32_t KV_Audio_Decode::PullAudio(uint32_t, uint32_t, uint8_t*, uint32_t*) { return 0; }
uint32_t KV_Audio_Decode::RemoveSamples(uint32_t) { return 0; }
uint32_t KV_Audio_Decode::AddBlankSamples(uint32_t) { return 0; }
bool KV_Audio_Decode::IsOpen() { return true; }
void KV_Audio_Decode::SetFrameSeededNoise(bool) {}

void ErrOut(const char*, ...) {}
int kvCFGValueDword(KVCFGHANDLE, const char*, const char*, uint32_t*, int) { return -1; }

namespace {

class Sink : public wexl::TransportTranslateSink {
protected:
  int32_t SendFrameVideo(const uint8_t* d, uint32_t n, uint32_t, uint64_t, uint64_t) override
  {
    // Every byte handed on must be readable.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum ^= d[i];
    return 0;
  }
  int32_t SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts) override
  {
    return SendFrameAudioPair(pcm, frames, stream, 0, pts);
  }
  // Every pair of every sound stream, as the file sinks take them.
  int32_t SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t, uint32_t, uint64_t) override
  {
    volatile int16_t sum = 0;
    for (uint32_t i = 0; i < frames * 2; ++i) sum ^= pcm[i];
    return 0;
  }
  bool WantsAudioStream(uint32_t) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Sink sink;
  // The first byte chooses how the input is split into receive blocks.
  const size_t step = size ? 1 + data[0] * 7u : 1;
  for (size_t at = size ? 1 : 0; at < size; at += step) sink.AddData(data + at, std::min(step, size - at));
  sink.RestartStream();
  sink.AddData(data, size);
  return 0;
}
