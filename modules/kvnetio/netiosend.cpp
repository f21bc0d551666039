// Sender construction, start and stop, the frame queues.
#include "netiosend.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "framemem.h"
#include "kvutil.h"
#include "rvmsender.h"
#include "streamsettings.h"

// The message is expanded into text first and then goes through ErrFmtOut as the argument of %s,
// so a percent sign inside it is not read as a format again. The tag does become part of that
// second format ("ERROR(kvnetioSendWorker): %s"), so it must hold no percent sign. Text beyond
// 1023 characters is cut, and a severity that is neither error nor warning prints as STATUS.
void netioLog(uint32_t severity, const char* tag, const char* fmt, ...)
{
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  const char* word = severity == KV_SEV_ERROR ? "ERROR" : severity == KV_SEV_WARNING ? "WARNING" : "STATUS";
  char form[64];
  snprintf(form, sizeof(form), "%s(%s): %%s\n", word, tag);
  ErrFmtOut(severity, 0, 0, form, text);
}

bool netioFreeFrame(DFRAME* frame)
{
  // No frame counts as freed, so callers need no null check of their own.
  if (!frame) return true;
  return DFrameMem(DFM_FREE, 0, 0, &frame) == 0;
}

namespace {

// Texts of the URL outputs whose set-up failed, by protocol code.
const char* urlProtocolText(uint32_t protocol)
{
  // isUrlProtocol() tests this result for null, so a case added here also sends that protocol down
  // the URL path of Start().
  switch (protocol) {
  case NETIO_RTMP: return "RTMP";
  case NETIO_RTP: return "RTP";
  case NETIO_UDP: return "UDP";
  case NETIO_NDI: return "NDI";
  case NETIO_SRT: return "SRT";
  case NETIO_CDI: return "CDI";
  case NETIO_WEBRTC: return "WebRTC";
  case NETIO_RIST: return "RIST";
  case NETIO_TIVVA: return "Tivva";
  case NETIO_WHIP: return "Whip";
  case NETIO_VCAM: return "Virtual Cam";
  case NETIO_TCP: return "TCP";
  case NETIO_HLSLIVE: return "HLS Live output";
  case NETIO_DASH: return "DASH output";
  case NETIO_OMT: return "Open Media Transport";
  default: return nullptr;
  }
}

}  // namespace

CNetIOSend::CNetIOSend(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc,
                       uint32_t protocol, const XJQVIDEO* vid, const XJQAUDIO* aud, const XJQINFO* info)
{
  // Init's result is dropped here, so whoever constructs the object is not told of a failed start.
  Init(video, audio, anc, protocol, vid, aud, info);
}

CNetIOSend::~CNetIOSend()
{
  // The worker is joined before the queues are emptied, so it cannot be taking frames meanwhile.
  Stop();
  drain(m_videoQueue);
  for (Queue& q : m_audioQueue) drain(q);
}

int32_t CNetIOSend::Init(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc,
                         uint32_t protocol, const XJQVIDEO* vid, const XJQAUDIO* aud, const XJQINFO* /*info*/)
{
  // The worker must be gone before the settings it runs on are replaced. Frames already queued
  // stay queued across the restart.
  Stop();
  m_video = video ? *video : IpFlowConfig{};
  m_audio = audio ? *audio : IpFlowConfig{};
  m_anc = anc ? *anc : IpFlowConfig{};
  // Ends the text whatever the caller passed, since the string calls below rely on a terminator.
  m_video.destinationIp[IPFLOW_TEXT - 1] = 0;
  m_protocol = protocol;
  // A transport stream's destination given as an address and a port (the
  // board's flows): the URL of the protocol's scheme to that address.
  const char* scheme = protocol == NETIO_UDP ? "udp" : protocol == NETIO_RTP ? "rtp" : protocol == NETIO_SRT ? "srt" : nullptr;
  const char* dest = m_video.destinationIp;
  if (scheme && dest[0] && strcmp(dest, "0") != 0 && !strstr(dest, "://") && m_video.destinationPort &&
      m_video.destinationPort <= 65535) {
    const std::string url = std::string(scheme) + "://" + dest + ":" + std::to_string(m_video.destinationPort);
    // The size test leaves room for the terminator; a URL too long for the field leaves the plain
    // address in place.
    if (url.size() < IPFLOW_TEXT) memcpy(m_video.destinationIp, url.c_str(), url.size() + 1);
  }
  // A null record keeps the one from the previous Init.
  if (vid) m_vid = *vid;
  if (aud) m_aud = *aud;
  // No sound given, or a record without channels (the hardware layer passes
  // a cleared one when the player has no sound board): a URL output still
  // carries stereo PCM, silent, since its plug-in sends a picture only with
  // its frame's sound.
  m_noSound = !aud || (m_aud.wfx.channels == 0 && isUrlProtocol());
  if (m_noSound) {
    // The caller's handler is read before the record is filled anew as 48 kHz, 16-bit stereo and
    // is put back afterwards; 'twos' stands in when there was none.
    const uint32_t handler = aud ? m_aud.fccHandler : 0;
    xjqAudioInitPcm(&m_aud, 48000, 2, 16);
    m_aud.fccHandler = handler ? handler : XJQ_FCC('t', 'w', 'o', 's');
  }
  return Start();
}

int32_t CNetIOSend::Start()
{
  char url[IPFLOW_TEXT];
  // The log lines below print this masked text instead of the destination itself.
  kvnetioMaskUrl(m_video.destinationIp, url, sizeof(url));
  switch (m_protocol) {
  case NETIO_S2110: {
    m_st2110.reset(new Rvm2110Sender(m_video, m_audio, m_vid, m_aud, &m_anc));
    if (m_st2110->Setup() != 0) {
      // AddVideo, AddAudio and QueueLevels choose their path by this pointer, so it must not stay
      // set after a failed set-up.
      m_st2110.reset();
      netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Unable to setup send Rivermax ");
      return -1;
    }
    m_running = true;
    return m_st2110->Start();
  }
  case NETIO_S2022:
    // ST 2022 needs the send modules of a later layer.
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Unable to setup send S2110/2022 ");
    return -1;
  case NETIO_TR01: {
    const int32_t r = setupTr01();
    if (r == 0) {
      m_running = true;
      // Assigning to a std::thread that is still joinable ends the program, so a second Start()
      // without Stop() keeps the running thread.
      if (!m_thread.joinable()) m_thread = std::thread(&CNetIOSend::tr01Loop, this);
      return 0;
    }
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Unable to setup send TR01 <%s> ", url);
    return r;
  }
  default:
    break;
  }
  if (isUrlProtocol()) {
    int32_t r = setupUrl();
    if (r == 0) {
      m_running = true;
      if (!m_thread.joinable()) m_thread = std::thread(&CNetIOSend::urlLoop, this);
      return 0;
    }
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Unable to setup send %s <%s> ", urlProtocolText(m_protocol), url);
    return r;
  }
  if (const char* name = urlProtocolText(m_protocol))
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Unable to setup send %s <%s> ", name, url);
  else
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Unable to setup send protocol %u/0x%x ", m_protocol, m_protocol);
  return -1;
}

// The order matters: the flag is cleared and the worker woken, then joined, and only then are the
// outputs it uses closed. A repeated call is harmless because of the joinable test, but the worker
// itself must not call this, as it would join itself.
int32_t CNetIOSend::Stop()
{
  m_running = false;
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  m_st2110.reset();
  closeUrl();
  m_tr01.reset();
  closeTr01Coder();
  return 0;
}

bool CNetIOSend::isUrlProtocol() const { return urlProtocolText(m_protocol) != nullptr; }

int32_t CNetIOSend::queueFrame(Queue& q, DFRAME* frame, uint32_t flags)
{
  if (!frame) return -1;
  DFRAME* mine = frame;
  // Without bit 0 the caller keeps its frame and a copy is queued. The copy is made before the
  // lock is taken, so the queue is held only for the push.
  if (!(flags & 1)) {
    mine = nullptr;
    DFRAME* src = frame;
    if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &mine) != 0 || !mine) return -1;
  }
  {
    std::lock_guard<std::mutex> g(q.lock);
    q.frames.push_back(mine);
  }
  m_wake.notify_one();
  return 0;
}

int32_t CNetIOSend::AddVideo(DFRAME* frame, uint32_t flags)
{
  if (m_st2110) return m_st2110->AddVideo(frame, flags);
  return queueFrame(m_videoQueue, frame, flags);
}

int32_t CNetIOSend::AddAudio(DFRAME* frame, uint32_t pair, uint32_t flags)
{
  if (pair >= NETIO_AUDIO_PAIRS) {
    // With bit 0 the caller has already given the frame up, so it is freed on this failure too.
    if (flags & 1) netioFreeFrame(frame);
    return -1;
  }
  if (m_st2110) return m_st2110->AddAudio(frame, pair, flags);
  return queueFrame(m_audioQueue[pair], frame, flags);
}

// Extra audio flows belong to the ST 2110 output only.
int32_t CNetIOSend::AddAudioFlow(const IpFlowConfig* audio)
{
  return m_st2110 && audio ? m_st2110->AddAudioFlow(*audio) : -1;
}

int32_t CNetIOSend::SetUncompressedType(uint32_t fourcc, uint32_t bits)
{
  // The suite writes 'v210' with its first letter in the top byte as often
  // as in memory order: either is the 10-bit layout, kept in memory order.
  const uint32_t yuv2 = XJQ_FCC('y', 'u', 'v', '2'), v210 = XJQ_FCC('v', '2', '1', '0');
  // NETIO_FCC_V210 (0x76323130) is such a value: swapped, it becomes 0x30313276.
  if (fourcc == __builtin_bswap32(v210)) fourcc = v210;
  // Zero is kept as given; a code other than these, such as a codec's, is stored as 'yuv2'.
  m_uncompressed = fourcc == 0 || fourcc == yuv2 || fourcc == v210 ? fourcc : yuv2;
  m_audioBits = bits ? bits : 16;
  if (isUrlProtocol() && m_mf) {
    urlSystemInfo();
    if (!m_thread.joinable()) {
      m_running = true;
      m_thread = std::thread(&CNetIOSend::urlLoop, this);
    }
  }
  return 0;
}

int32_t CNetIOSend::SetWatermark(const char* path, int32_t x, int32_t y)
{
  m_watermark = path ? path : "";
  m_watermarkX = x;
  m_watermarkY = y;
  return 0;
}

int32_t CNetIOSend::SetTCBurnIn(int32_t on, int32_t x, int32_t y)
{
  m_tcBurnIn = on;
  m_tcX = x;
  m_tcY = y;
  return 0;
}

int32_t CNetIOSend::SetCCBurnIn(int32_t type)
{
  m_ccType = type;
  return 0;
}

void CNetIOSend::trim(Queue& q, uint32_t limit)
{
  std::lock_guard<std::mutex> g(q.lock);
  // The oldest frames go first: with 5 queued and a limit of 3, two are freed. An entry is removed
  // even when its free fails, so the loop always ends.
  while (q.frames.size() > limit) {
    if (!netioFreeFrame(q.frames.front())) netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Video free failed ");
    q.frames.pop_front();
  }
}

void CNetIOSend::drain(Queue& q) { trim(q, 0); }

void CNetIOSend::QueueLevels(uint32_t* video, uint32_t* audio, uint32_t limit)
{
  if (m_st2110) {
    m_st2110->QueueLevels(video, audio, limit);
    return;
  }
  {
    // The lock is released before trim() takes it again, since a std::mutex cannot be locked twice
    // by one thread. The count is taken before trimming and may therefore exceed the limit.
    std::lock_guard<std::mutex> g(m_videoQueue.lock);
    if (video) *video = (uint32_t)m_videoQueue.frames.size();
  }
  trim(m_videoQueue, limit);
  for (Queue& q : m_audioQueue) {
    uint32_t n;
    {
      std::lock_guard<std::mutex> g(q.lock);
      n = (uint32_t)q.frames.size();
    }
    // Reports the longest of the audio queues. The value is only ever raised, so the caller must
    // set it beforehand: starting from 0, lengths of 4 and 7 give 7.
    if (audio && n > *audio) *audio = n;
    trim(q, limit);
  }
}
