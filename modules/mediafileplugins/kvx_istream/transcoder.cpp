#include "transcoder.h"

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <system_error>

#include "istreamreaders.h"

using namespace UMC;

void transcoderSplitSource(const std::string& source, std::string* address, int32_t* port) {
  const size_t colon = source.size() > 7 ? source.find(':', 7) : std::string::npos;
  *address = source.substr(0, colon);
  *port = colon != std::string::npos ? int32_t(atoi(source.c_str() + colon + 1)) : 0;
  if (*port <= 0 || *port > 65535) *port = strncasecmp(source.c_str(), "http://", 7) == 0 ? 80 : 1234;
}

Status Transcoder::SelectReaderAndSplitter(const std::string& source, std::unique_ptr<DataReader>* reader,
                                           std::unique_ptr<Splitter>* splitter) {
  Status s;
  if (m_networkSource) {
    auto r = std::make_unique<CSocketReader>();
    CSocketReaderParams p;
    std::string address;
    transcoderSplitSource(source, &address, &p.port);
    if (address.size() >= sizeof p.address) return UMC_ERR_FAILED;
    memcpy(p.address, address.c_str(), address.size() + 1);
    s = r->Init(&p);
    *reader = std::move(r);
  } else {
    auto r = std::make_unique<KVOSReader>();
    FileReaderParams p;
    if (source.size() >= sizeof p.m_file_name) return UMC_ERR_FAILED;
    memcpy(p.m_file_name, source.c_str(), source.size() + 1);
    s = r->Init(&p);
    *reader = std::move(r);
  }
  if (s != UMC_OK) {
    vm_debug_trace("CodecPipeline::SelectDataReader failed: %d\n", s);
    return UMC_ERR_FAILED;
  }
  *splitter = std::make_unique<Splitter>();
  s = (*splitter)->Init(reader->get());
  if (s != UMC_OK) {
    vm_debug_trace("CodecPipeline::SelectSplitter failed: %d\n", s);
    return UMC_ERR_FAILED;
  }
  return UMC_OK;
}

Status Transcoder::Init(const TranscoderParams& params) {
  Close();
  m_params = params;
  const bool twoSources = !m_params.audioSource.empty() && m_params.audioSource != m_params.source;
  if (twoSources && SelectReaderAndSplitter(m_params.audioSource, &m_audioReader, &m_audioSplitterOwned) != UMC_OK)
    return UMC_ERR_FAILED;
  if (SelectReaderAndSplitter(m_params.source, &m_videoReader, &m_videoSplitterOwned) != UMC_OK) return UMC_ERR_FAILED;
  m_lpVideoSplitter = m_videoSplitterOwned.get();
  m_lpAudioSplitter = twoSources ? m_audioSplitterOwned.get() : m_lpVideoSplitter;

  const auto& vt = m_lpVideoSplitter->Tracks();
  for (size_t i = 0; i < vt.size(); ++i) {
    if (!vt[i].IsVideo()) continue;
    if (m_videoTrack < 0) m_videoTrack = int(i);
    ++m_videoTrackCount;
  }
  const auto& at = m_lpAudioSplitter->Tracks();
  for (size_t i = 0; i < at.size() && m_audioTrack < 0; ++i)
    if (at[i].IsAudio()) m_audioTrack = int(i);
  if (m_videoTrack < 0) m_params.videoOutputType = 0;
  if (m_audioTrack < 0) m_params.audioOutputType = 0;
  if (m_videoTrack >= 0) m_videoInfo = vt[size_t(m_videoTrack)];
  if (m_audioTrack >= 0) m_audioInfo = at[size_t(m_audioTrack)];

  if (m_params.videoOutputType) {
    m_lpVideoDecoder = std::make_unique<VideoDecoder>();
    const Status s = m_lpVideoDecoder->Init(m_videoInfo);
    if (s != UMC_OK) {
      vm_debug_trace("CodecPipeline::SelectVideoDecoder failed: %d\n", s);
      return -899;
    }
    if (SetupVideoEncoder() != UMC_OK) return -899;
  }
  if (m_params.audioOutputType) {
    m_lpAudioDecoder = std::make_unique<AudioDecoder>();
    const Status s = m_lpAudioDecoder->Init(m_audioInfo, m_params.ac3StereoDownMix);
    if (s != UMC_OK) {
      vm_debug_trace("CodecPipeline::SelectKVAudioDecoder failed: %d\n", s);
      return -899;
    }
    if (SetupAudioEncoder() != UMC_OK) return -899;
  }
  if (InitMuxer() != UMC_OK) return -899;
  m_initialised = true;
  return UMC_OK;
}

Status Transcoder::SetupEncoderParams() {
  switch (m_params.videoOutputType) {
    case TRANSCODER_VIDEO_MPEG2:
    case TRANSCODER_VIDEO_MPEG4:
    case TRANSCODER_VIDEO_H264:
      break;
    default:
      vm_debug_trace("selected destination video format isn't supported\n");
      return -879;
  }
  TranscoderVideoEncoderParams& e = m_videoEncoderParams;
  e = TranscoderVideoEncoderParams{};
  e.type = m_params.videoOutputType;
  if (!m_params.encoderParamFile.empty() && access(m_params.encoderParamFile.c_str(), R_OK) != 0)
    vm_debug_trace("can't open file: \t%s, default params will be setted\n", m_params.encoderParamFile.c_str());
  e.width = m_videoInfo.width;
  e.height = m_videoInfo.height;
  e.frameRate = m_videoInfo.frameRate > 0 ? m_videoInfo.frameRate : 24;
  e.bitRate = m_videoInfo.bitRate > 0 ? m_videoInfo.bitRate : 0x500000;
  return UMC_OK;
}

Status Transcoder::SetupAudioEncoderParams() {
  TranscoderAudioEncoderParams& e = m_audioEncoderParams;
  e = TranscoderAudioEncoderParams{};
  if (!m_params.audioOutputType) m_params.audioOutputType = 576;
  e.type = m_params.audioOutputType;
  if (e.type == 544) e.stereoMode = 2, e.modeExtension = 1;
  e.sampleRate = m_audioInfo.sampleRate;
  e.channels = m_audioInfo.channels;
  e.bitRate = 256000;
  return UMC_OK;
}

Status Transcoder::SetupAudioEncoder() {
  if (m_params.destination.empty()) return UMC_OK;
  if (SetupAudioEncoderParams() != UMC_OK) return UMC_ERR_FAILED;
  UMC::WriterParams& w = m_writerParams;
  switch (m_audioEncoderParams.type) {
    case 272: case 288: case 320: case 528: case 544: case 576:
      w.audioCodec = UMC::AUDIO_CODEC_MP2;
      break;
    case 2048:
      w.audioCodec = UMC::AUDIO_CODEC_AAC;
      break;
    default:
      vm_debug_trace("selected audio format isn't supported\n");
      return -879;
  }
  w.audio = true;
  w.sampleRate = m_audioEncoderParams.sampleRate > 0 ? m_audioEncoderParams.sampleRate : 48000;
  w.audioBitRate = m_audioEncoderParams.bitRate;
  return UMC_OK;
}

namespace {

// libavformat's muxer for an output system type (the kit's codes).
const char* muxerFor(uint32_t systemType, uint32_t videoType) {
  switch (systemType) {
    case 1: case 0x1180: return "mpeg";
    case 0x1210: case 0x1240: case 0x1280: return "vob";
    case 0x12C0: return "mpegts";
    case 0x1410: return videoType == TRANSCODER_VIDEO_H264 ? "h264" : "m4v";
    case 0x140000: return "h264";
    case 0x1010: case 0x1110: return videoType == 17 ? "mpeg1video" : "mpeg2video";
    case 16: return "mp4";
    default: return nullptr;
  }
}

}  // namespace

Status Transcoder::InitMuxer() {
  if (m_params.destination.empty()) return UMC_OK;
  UMC::WriterParams& w = m_writerParams;
  w.path = m_params.destination;
  if (w.format.empty()) {
    const char* f = muxerFor(m_params.outputSystemType, w.videoType);
    if (!f) {
      vm_debug_trace("m_lpMuxer->Init failed: %d\n", int(UMC_ERR_FAILED));
      return UMC_ERR_FAILED;
    }
    w.format = f;
  }
  m_lpMuxer = std::make_unique<StreamWriter>();
  const Status s = m_lpMuxer->Init(w);
  if (s != UMC_OK) {
    vm_debug_trace("m_lpMuxer->Init failed: %d\n", s);
    return UMC_ERR_FAILED;
  }
  return UMC_OK;
}

Status Transcoder::CloseMuxer() {
  if (!m_lpMuxer || !m_lpMuxer->IsOpen()) return UMC_OK;
  std::lock_guard<std::mutex> l(m_muxerLock);
  return m_lpMuxer->Close();
}

Status Transcoder::GetInfo(SplitterTrack* video, SplitterTrack* audio) const {
  if (!m_initialised) return -998;
  if (video && m_videoTrack >= 0) *video = m_videoInfo;
  if (audio && m_audioTrack >= 0) *audio = m_audioInfo;
  return UMC_OK;
}

Status Transcoder::SetupVideoEncoder() {
  if (m_params.destination.empty()) return UMC_OK;
  if (SetupEncoderParams() != UMC_OK) return UMC_ERR_FAILED;
  // The encoder itself is made with the muxer (one writer holds both).
  UMC::WriterParams& w = m_writerParams;
  const TranscoderVideoEncoderParams& e = m_videoEncoderParams;
  w.videoType = e.type;
  w.width = e.width;
  w.height = e.height;
  const int64_t thousandths = llround(e.frameRate * 1001);
  if (thousandths % 1001 == 0) w.rateNum = int(thousandths / 1001), w.rateDen = 1;
  else w.rateNum = int(thousandths), w.rateDen = 1001;
  w.bitRate = e.bitRate;
  return UMC_OK;
}

// ---------------------------------------------------------------------------
// Run mode

Status Transcoder::Start() {
  if (!m_initialised || !m_lpMuxer || !m_lpMuxer->IsOpen()) {
    vm_debug_trace("Transcoder isn't initialized\n");
    m_error = true;
    return -998;
  }
  if (m_running) return UMC_OK;
  m_stop = false;
  m_error = false;
  m_framesEncoded = 0;
  m_sound.clear();
  m_soundEnd = false;
  const bool video = m_params.videoOutputType && m_lpVideoDecoder && m_writerParams.videoType;
  const bool audio = m_params.audioOutputType && m_lpAudioDecoder && m_writerParams.audio;
  try {
    m_running = true;
    if (video) m_videoThread = std::thread(&Transcoder::videoThread, this);
    if (audio) {
      m_audioDecodeThread = std::thread(&Transcoder::audioDecodeThread, this);
      m_audioEncodeThread = std::thread(&Transcoder::audioEncodeThread, this);
    }
  } catch (const std::system_error&) {
    m_stop = true;
    Wait();
    return UMC_ERR_FAILED;
  }
  return UMC_OK;
}

void Transcoder::Wait() {
  for (std::thread* t : {&m_videoThread, &m_audioDecodeThread, &m_audioEncodeThread})
    if (t->joinable()) t->join();
  m_running = false;
}

Status Transcoder::nextSample(Splitter* splitter, int track, MediaData* out) {
  std::lock_guard<std::mutex> l(m_splitterLock);
  return splitter->GetNextData(uint32_t(track), out);
}

void Transcoder::videoThread() {
  VideoDecoder* dec = m_lpVideoDecoder.get();
  const UMC::WriterParams& w = m_writerParams;
  const int pitch = w.width * 2;
  std::vector<uint8_t> packed(size_t(pitch) * size_t(w.height));
  const int cw = (w.width + 1) / 2;
  const int ch = w.chroma == COLOR_YUV422 ? w.height : (w.height + 1) / 2;
  std::vector<uint8_t> planes(size_t(w.width) * size_t(w.height) + 2 * size_t(cw) * size_t(ch));
  uint8_t* y = planes.data();
  uint8_t* cb = y + size_t(w.width) * size_t(w.height);
  uint8_t* cr = cb + size_t(cw) * size_t(ch);
  const uint8_t* p[3] = {y, cb, cr};
  const int pitches[3] = {w.width, cw, cw};
  // A decoded picture whose size is not the encoder's is passed over
  // (the encoder was set up from the source's first description).
  auto put = [&]() {
    if (dec->Width() != w.width || dec->Height() != w.height) return true;
    if (w.chroma == COLOR_YUV422) PackedToPlanar422(packed.data(), pitch, w.width, w.height, y, cb, cr);
    else PackedToPlanar420(packed.data(), pitch, w.width, w.height, y, cb, cr);
    std::lock_guard<std::mutex> l(m_muxerLock);
    const Status s = m_lpMuxer->PutVideo(p, pitches);
    if (s != UMC_OK) {
      vm_debug_trace("m_lpMuxer->PutVideoData: %d\n", s);
      return false;
    }
    ++m_framesEncoded;
    return true;
  };
  const MediaData none;
  MediaData packet;
  bool end = false;
  while (!m_stop) {
    // What the decoder holds first, so that a sample goes in only when it takes one.
    Status s = dec->GetFrame(end ? nullptr : &none, packed.data(), pitch);
    if (s == UMC_OK) {
      if (!put()) break;
      continue;
    }
    if (s == UMC_ERR_END_OF_STREAM) break;
    if (s != UMC_ERR_NOT_ENOUGH_DATA) {
      vm_debug_trace("m_lpVideoDecoder->GetFrame: %d\n", s);
      continue;  // a damaged picture: the decoder resynchronises
    }
    if (end) break;
    const Status g = nextSample(m_lpVideoSplitter, m_videoTrack, &packet);
    if (g == UMC_ERR_END_OF_STREAM) {
      end = true;
      continue;
    }
    if (g != UMC_OK) {
      vm_debug_trace("m_lpVideoSplitter->GetNextVideoData: %d\n", g);
      m_error = true;
      break;
    }
    s = dec->GetFrame(&packet, packed.data(), pitch);
    if (s == UMC_OK && !put()) break;
  }
}

// At most this many decoded blocks wait for the encoder.
constexpr size_t kSoundQueue = 64;

void Transcoder::audioDecodeThread() {
  AudioDecoder* dec = m_lpAudioDecoder.get();
  MediaData packet;
  std::vector<int16_t> pcm;
  auto hand = [&](std::vector<int16_t>&& stereo) {
    std::unique_lock<std::mutex> l(m_soundLock);
    m_soundRoom.wait(l, [&] { return m_stop || m_sound.size() < kSoundQueue; });
    if (m_stop) return false;
    m_sound.push_back(std::move(stereo));
    m_soundReady.notify_one();
    return true;
  };
  bool end = false;
  while (!m_stop && !end) {
    const Status g = nextSample(m_lpAudioSplitter, m_audioTrack, &packet);
    if (g != UMC_OK && g != UMC_ERR_END_OF_STREAM) {
      vm_debug_trace("m_lpAudioSplitter->GetNextAudioData: %d\n", g);
      m_error = true;
      break;
    }
    end = g == UMC_ERR_END_OF_STREAM;
    pcm.clear();
    const Status s = dec->Decode(end ? nullptr : &packet, &pcm);
    if (s != UMC_OK && s != UMC_ERR_END_OF_STREAM) {
      vm_debug_trace("audio decoding failed, %d\n", s);
      continue;  // a damaged frame: the next ones go on
    }
    const int ch = dec->Channels();
    if (ch <= 0 || pcm.empty()) continue;
    // The encoder takes stereo: the first pair, or a single channel on both.
    const size_t n = pcm.size() / size_t(ch);
    std::vector<int16_t> stereo(n * 2);
    for (size_t i = 0; i < n; ++i) {
      stereo[2 * i] = pcm[i * size_t(ch)];
      stereo[2 * i + 1] = pcm[i * size_t(ch) + (ch > 1 ? 1 : 0)];
    }
    if (!hand(std::move(stereo))) break;
  }
  std::lock_guard<std::mutex> l(m_soundLock);
  m_soundEnd = true;
  m_soundReady.notify_all();
}

void Transcoder::audioEncodeThread() {
  for (;;) {
    std::vector<int16_t> block;
    {
      std::unique_lock<std::mutex> l(m_soundLock);
      m_soundReady.wait(l, [&] { return m_stop || m_soundEnd || !m_sound.empty(); });
      if (m_stop || m_sound.empty()) return;
      block = std::move(m_sound.front());
      m_sound.pop_front();
      m_soundRoom.notify_one();
    }
    std::lock_guard<std::mutex> l(m_muxerLock);
    const Status s = m_lpMuxer->PutAudio(block.data(), block.size() / 2);
    if (s != UMC_OK) {
      vm_debug_trace("audio encoding failed: %d\n", s);
      m_error = true;
      std::lock_guard<std::mutex> q(m_soundLock);
      m_stop = true;
      m_soundRoom.notify_all();
      return;
    }
  }
}

void Transcoder::Close() {
  {
    std::lock_guard<std::mutex> l(m_soundLock);
    m_stop = true;
    m_soundReady.notify_all();
    m_soundRoom.notify_all();
  }
  Wait();
  // What was written stays: the muxer finishes the file as far as it got.
  CloseMuxer();
  m_lpMuxer.reset();
  m_writerParams = UMC::WriterParams();
  m_sound.clear();
  m_soundEnd = false;
  m_stop = false;
  m_lpVideoDecoder.reset();
  m_lpAudioDecoder.reset();
  m_lpVideoSplitter = m_lpAudioSplitter = nullptr;
  m_videoSplitterOwned.reset();
  m_audioSplitterOwned.reset();
  m_videoReader.reset();
  m_audioReader.reset();
  m_videoTrack = m_audioTrack = -1;
  m_videoTrackCount = 0;
  m_videoInfo = m_audioInfo = SplitterTrack{};
  m_initialised = false;
}
