// The MPEG stream plug-in's assembly of media-kit parts: the reader for the
// source (file or multicast), one splitter per source (a separate audio
// source gets its own), the decoders for the first video and the first
// audio track and, with a destination, the encoders and the muxer (one
// StreamWriter). The plug-in takes the stream descriptions from it and
// drives the splitters, decoders and the writer itself, on its own thread;
// Start runs the whole chain source to destination on three threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "umc_audio_decoder.h"
#include "umc_data_reader.h"
#include "umc_splitter.h"
#include "umc_video_decoder.h"
#include "umc_writer.h"

// Stream type codes of the outputs.
enum : uint32_t {
  TRANSCODER_VIDEO_MPEG2 = 18,
  TRANSCODER_VIDEO_MPEG4 = 20,
  TRANSCODER_VIDEO_H264 = 384,
};

struct TranscoderParams {
  std::string source;
  std::string audioSource;  // empty or equal to source: one source
  std::string encoderParamFile;
  std::string destination;  // empty: no encoding
  uint32_t audioOutputType = 0;
  uint32_t videoOutputType = 0;
  uint32_t outputSystemType = 0;
  bool ac3StereoDownMix = true;  // AC-3 decoded as a stereo down-mix
};

// The socket reader's address and port of a network source: the first ":"
// after the first seven characters ends the address; without a port (or
// port 0) "http://" sources get 80 and others 1234.
void transcoderSplitSource(const std::string& source, std::string* address, int32_t* port);

// What the encoders are set up with, from the output types and the source.
struct TranscoderVideoEncoderParams {
  uint32_t type = 0;
  int width = 0, height = 0;
  double frameRate = 0;  // 24 when the source gives none
  int64_t bitRate = 0;   // the source's, or 5,242,880
};
struct TranscoderAudioEncoderParams {
  uint32_t type = 0;     // 576 (MPEG-2 layer 3) when none was asked for
  int sampleRate = 0, channels = 0;
  int64_t bitRate = 0;
  int stereoMode = 0, modeExtension = 0;  // 2 and 1 for MPEG-2 layer 2 (544)
};

class Transcoder {
public:
  ~Transcoder() { Close(); }
  // 0; -999 when a reader or splitter cannot be made; -899 when a decoder
  // or the encoding set-up fails.
  UMC::Status Init(const TranscoderParams& params);
  void Close();
  bool Initialised() const { return m_initialised; }

  // Encoder parameters for the video output type: -879 for a type the
  // encoders do not serve.
  UMC::Status SetupEncoderParams();
  UMC::Status SetupVideoEncoder();
  // Audio encoder parameters from the source's sound; the encoder step
  // answers -879 for an output type no encoder serves.
  UMC::Status SetupAudioEncoderParams();
  UMC::Status SetupAudioEncoder();
  // With a destination: the muxer (the writer with its encoders) for the
  // output system type, from m_writerParams; -999 when it cannot be made.
  // Without one nothing to do.
  UMC::Status InitMuxer();
  // The run mode: decodes the source and encodes it into the destination
  // on three threads (video; audio decode; audio encode). -998 before a
  // successful Init or without a muxer; -999 when a thread cannot start.
  UMC::Status Start();
  // Waits for the threads to reach the end of the source.
  void Wait();
  bool Running() const { return m_running; }
  bool Failed() const { return m_error; }
  int64_t FramesEncoded() const { return m_framesEncoded; }
  // The descriptions of the tracks that exist (others left as they are);
  // -998 before a successful Init.
  UMC::Status GetInfo(UMC::SplitterTrack* video, UMC::SplitterTrack* audio) const;

  TranscoderParams m_params;
  bool m_networkSource = false;  // set by the plug-in before Init
  std::unique_ptr<UMC::DataReader> m_videoReader, m_audioReader;
  std::unique_ptr<UMC::Splitter> m_videoSplitterOwned, m_audioSplitterOwned;
  UMC::Splitter* m_lpVideoSplitter = nullptr;
  UMC::Splitter* m_lpAudioSplitter = nullptr;
  int m_videoTrack = -1, m_videoTrackCount = 0;
  int m_audioTrack = -1;
  UMC::SplitterTrack m_videoInfo, m_audioInfo;
  std::unique_ptr<UMC::VideoDecoder> m_lpVideoDecoder;
  std::unique_ptr<UMC::AudioDecoder> m_lpAudioDecoder;
  TranscoderVideoEncoderParams m_videoEncoderParams;
  TranscoderAudioEncoderParams m_audioEncoderParams;
  // What the encoders and the muxer are made with: filled by the set-up
  // steps from the source, or by a caller that writes without one.
  UMC::WriterParams m_writerParams;
  std::unique_ptr<UMC::StreamWriter> m_lpMuxer;
  // Closes the muxer (drains the encoders, finishes the file); the last
  // status. The file stays as far as it was written when a step fails.
  UMC::Status CloseMuxer();

private:
  UMC::Status SelectReaderAndSplitter(const std::string& source, std::unique_ptr<UMC::DataReader>* reader,
                                      std::unique_ptr<UMC::Splitter>* splitter);
  void videoThread();
  void audioDecodeThread();
  void audioEncodeThread();
  UMC::Status nextSample(UMC::Splitter* splitter, int track, UMC::MediaData* out);
  bool m_initialised = false;
  // Run mode.
  std::thread m_videoThread, m_audioDecodeThread, m_audioEncodeThread;
  std::atomic<bool> m_stop{false}, m_error{false}, m_running{false};
  std::atomic<int64_t> m_framesEncoded{0};
  std::mutex m_splitterLock;  // one splitter may serve the video and the audio thread
  std::mutex m_muxerLock;     // the video and the audio encode thread write into one muxer
  // Decoded stereo sound from the decode thread to the encode thread.
  std::mutex m_soundLock;
  std::condition_variable m_soundReady, m_soundRoom;
  std::deque<std::vector<int16_t>> m_sound;
  bool m_soundEnd = false;
};
