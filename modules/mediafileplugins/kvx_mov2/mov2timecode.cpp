// The start timecode a movie keeps as user-data text ("©TIM", with its
// counting in "©TSC" / "©TSZ" and its user bits in "©UBS"): it comes before
// the timecode track's, as the editors that write both intend.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvlog.h"
#include "mov2Class.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

// A user-data text, "" when absent; bounded like every text of the record.
std::string udtaText(const kvquicktime_user_data_t& udta, int which)
{
  const char* t = udta.text[which];
  return t ? std::string(t, strnlen(t, 255)) : std::string();
}

} // namespace

void CMFmov2::readUserDataTimecode()
{
  if (!m_movie) return;
  const kvquicktime_user_data_t& udta = m_movie->moov.udta;
  const std::string text = udtaText(udta, KVQT_UDTA_TIMECODE);
  if (text.empty()) return;
  const std::string rateText = udtaText(udta, KVQT_UDTA_TIMECODE_RATE);
  const std::string scaleText = udtaText(udta, KVQT_UDTA_TIMECODE_SCALE);
  const long rate = std::strtol(rateText.c_str(), nullptr, 10), scale = std::strtol(scaleText.c_str(), nullptr, 10);
  uint32_t type = m_tcTypeA;
  if (rate > 0 && scale > 0 && rate / scale <= 1000) {
    type = vidGetTCType(double(rate) / double(scale));
  } else if (!m_timecodeTrack) {
    type = vidGetTCType(m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 0);
  }
  uint32_t frames = 0;
  if (tcconvTextToFrames(text.c_str(), (type & 0xFFu) | TCCONV_FMT_TEXT, &frames) == TCCONV_ERROR) {
    ErrOut("WARNING(kvx_mov2): user-data timecode \"%.32s\" is not read\n", text.c_str());
    return;
  }
  m_startTC = m_startTC2 = int32_t(frames);
  m_tcTypeA = type;
  m_tcType = int32_t(type);
  m_timecodeTrack = 1;
  const std::string bits = udtaText(udta, KVQT_UDTA_USERBITS);
  uint32_t userBits = 0;
  if (!bits.empty() && tcconvTextToUserBits(bits.c_str(), TCCONV_FMT_TEXT, &userBits) != TCCONV_ERROR)
    m_userBits = m_userBits2 = userBits;
}
