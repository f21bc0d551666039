// Stands in for the audio decoders of Intel's IPP media samples: MPEG audio,
// AAC and AC-3 samples of a splitter track decoded by libavcodec into
// interleaved 16-bit PCM (or 32-bit words for 20 and 24-bit PCM) in the
// source's channel count.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "umc_data_reader.h"
#include "umc_splitter.h"

namespace UMC {

class AudioDecoder {
public:
  AudioDecoder();
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // stereoDownMix: AC-3 is decoded as a stereo down-mix.
  Status Init(const SplitterTrack& track, bool stereoDownMix = false);
  void Close();
  void Reset();
  // Decodes one sample (null drains) and appends its PCM to `pcm`;
  // UMC_ERR_END_OF_STREAM once drained.
  Status Decode(const MediaData* in, std::vector<int16_t>* pcm);
  // The same as left-justified 32-bit samples: a 20 or 24-bit source at
  // its own width, 16-bit ones shifted up.
  Status Decode(const MediaData* in, std::vector<int32_t>* pcm);
  // Bits a sample carries: 20 or 24 for PCM of that width, else 16.
  int Bits() const;
  int Channels() const;
  int SampleRate() const;

private:
  struct Impl;
  std::unique_ptr<Impl> m;
  SplitterTrack m_track;
  bool m_stereo = false;
};

}  // namespace UMC
