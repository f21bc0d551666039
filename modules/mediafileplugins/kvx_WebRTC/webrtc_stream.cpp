#include "webrtc_stream.h"

#include <cmath>
#include <stdexcept>

CWebRTC_Stream::CWebRTC_Stream(uint32_t num, uint32_t den) : m_num(num), m_den(den)
{
  if (!RateAccepted(num, den)) throw std::invalid_argument("clock rate below one step a second");
}

bool CWebRTC_Stream::RateAccepted(uint32_t num, uint32_t den) { return den != 0 && num >= den; }

bool CWebRTC_Stream::RateOf(double fps, uint32_t* num, uint32_t* den)
{
  if (!std::isfinite(fps) || fps < 1.0 || fps > 1e6) return false;
  const double whole = std::round(fps);
  if (std::fabs(fps - whole) < 1e-6) {
    *num = uint32_t(whole);
    *den = 1;
    return true;
  }
  // 29.97 is 30000/1001 as hosts round it (29.97, 29.970029...).
  const double ntsc = std::round(fps * 1.001);
  if (std::fabs(fps - ntsc * 1000.0 / 1001.0) < 0.0015) {
    *num = uint32_t(ntsc) * 1000;
    *den = 1001;
    return true;
  }
  *num = uint32_t(std::lround(fps * 1000.0));
  *den = 1000;
  return true;
}

uint64_t CWebRTC_Stream::TimeOfStep(uint64_t n) const
{
  // Exact for any count: the product can pass 64 bits.
  const unsigned __int128 us = (unsigned __int128)n * m_den * 1000000u;
  return uint64_t((us + m_num / 2) / m_num);
}

Stream::Stream(std::shared_ptr<StreamSource> video, std::shared_ptr<StreamSource> audio)
    : m_video(std::move(video)), m_audio(std::move(audio))
{
}

Stream::~Stream() { Stop(); }

void Stream::Start()
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_running) return;
  m_running = true;
  if (m_audio) m_audio->Start();
  if (m_video) m_video->Start();
}

void Stream::Stop()
{
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_running) return;
  m_running = false;
  if (m_audio) m_audio->Stop();
  if (m_video) m_video->Stop();
}

bool Stream::Running() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_running;
}
