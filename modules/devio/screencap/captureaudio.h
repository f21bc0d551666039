// Audio inputs of the desktop capture engine, over PulseAudio (PipeWire
// serves the same interface): microphones and line inputs are the server's
// sources, what the computer plays is the monitor source of each sink
// (the loopback). Each started input has a reader thread that blocks in
// the server's read and appends what it gets to a locked byte buffer; the
// engine waits until every input has data, then mixes one pass into
// interleaved 16-bit PCM.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The format an endpoint takes: PCM of bits (16 integer or 32 float).
struct CaptureAudioFormat {
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bits = 0;       // 16 (integer) or 32 (float)
};

struct CaptureAudioEndpoint {
  std::string endpointId;     // the server's source name
  std::string friendlyName;   // "Record Device" / "Playback Device" when it has none
  uint32_t state = 0;
  uint8_t eventDriven = 0;    // 1 for capture sources
  uint8_t loopback = 0;       // 1 for monitors of sinks
  // Share mode (0 shared) to sample rate to format.
  std::map<int32_t, std::map<int32_t, CaptureAudioFormat>> formats;
};

// The name shown for an endpoint: its description, else the fallback of its
// kind.
std::string CaptureEndpointName(const char* description, bool loopback);

// The shared-mode format of the endpoint for a rate: the entry of that rate,
// else 44100 and 48000 stand in for each other; its rate becomes the one
// asked for. False when there is none (the source is not started).
bool ChooseCaptureFormat(const CaptureAudioEndpoint& endpoint, uint32_t sampleRate, CaptureAudioFormat* out);

// Lists the server's endpoints: capture sources first, then monitors. False
// (list empty) when no server answers within a few seconds.
bool EnumerateAudioEndpoints(std::vector<CaptureAudioEndpoint>& list);

// A thread-safe byte buffer: data written and not yet read, oldest first.
class REBUFFER {
public:
  // Appends bytes (zeros when data is null) and signals the data event.
  void Write(const void* data, size_t n);
  // Takes up to n bytes from the front (copying when dst is not null);
  // clears the data event when nothing is left. Answers the bytes taken.
  size_t Read(void* dst, size_t n);
  size_t Waiting();
  // Waits until data waits or the time is up; true when it does.
  bool WaitForData(uint32_t ms);
  uint32_t HasData();

private:
  std::mutex m_lock;
  std::condition_variable m_event;
  std::vector<uint8_t> m_bytes;
  uint32_t m_hasData = 0;
};

// One started input, shared by the engine and its reader thread.
struct AUDIOIN {
  std::string endpointId;
  CaptureAudioFormat format;
  std::vector<int32_t> channelList;                  // channels to take, in order
  std::vector<std::shared_ptr<REBUFFER>> channelBuffers; // float samples per listed channel
  std::vector<float> channelSamples;
  std::vector<uint8_t> readScratch;
  std::shared_ptr<REBUFFER> rawBuffer = std::make_shared<REBUFFER>();
  std::atomic<uint8_t> running{1};
  std::atomic<uint8_t> readerDone{0};
  void* stream = nullptr;                            // the server's record stream
};

class CaptureAudioInputs {
public:
  CaptureAudioInputs() = default;
  ~CaptureAudioInputs() { Stop(); }
  CaptureAudioInputs(const CaptureAudioInputs&) = delete;
  CaptureAudioInputs& operator=(const CaptureAudioInputs&) = delete;

  // Starts a reader for every requested source the server lists; answers
  // how many started. durationUs sizes the server's record fragments.
  uint32_t Start(const std::vector<std::pair<std::string, std::vector<int32_t>>>& sources, uint32_t sampleRate,
                 int64_t durationUs);
  // Tests: an input fed by the test through its raw buffer.
  void AddInput(const std::shared_ptr<AUDIOIN>& input) { m_inputs.push_back(input); }
  // True when every input has data waiting (within ms).
  bool WaitForData(uint32_t ms);
  // Mixes what all inputs have in common into channelCount channels of
  // interleaved 16-bit PCM (clipped to the 16-bit range); answers the frames.
  uint32_t MixPass(uint32_t channelCount, std::vector<int16_t>& out);
  // Ends the readers (each within about 1.5 s; one that does not end is
  // left with its own reference to the input).
  void Stop();
  size_t Count() const { return m_inputs.size(); }

private:
  std::vector<std::shared_ptr<AUDIOIN>> m_inputs;
  std::vector<std::pair<std::shared_ptr<AUDIOIN>, std::thread>> m_readers;
  std::vector<std::vector<float>> m_outChannels;
  std::vector<int32_t> m_contributions;
};
