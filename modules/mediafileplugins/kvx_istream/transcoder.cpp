#include "transcoder.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>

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
  switch (m_audioEncoderParams.type) {
    case 272: case 288: case 320: case 528: case 544: case 576: case 2048:
      // The encoders are the plug-in's writer's (it encodes what it writes).
      return -883;
    default:
      vm_debug_trace("selected audio format isn't supported\n");
      return -879;
  }
}

Status Transcoder::InitMuxer() {
  if (m_params.destination.empty()) return UMC_OK;
  return -883;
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
  // The encoders are not part of this layer yet.
  return -883;
}

void Transcoder::Close() {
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
