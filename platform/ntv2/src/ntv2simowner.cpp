/*
 * Drives one channel of a card as an application would: Start takes the stream and sets mode and
 * format, Show writes pictures round a ring of frames, Hold selects the last one again and Stop
 * gives the stream back. The calls share m_started, m_next and m_current, where 0xFFFFFFFF means
 * no frame yet. Until Start has acquired the stream, the others do nothing.
 */
#include "ntv2simowner.h"

#include <string.h>

NTV2SimOwner::NTV2SimOwner(UWord deviceIndex) : m_card(deviceIndex) {}

NTV2SimOwner::~NTV2SimOwner() { Stop(); }

bool NTV2SimOwner::Start(const Setup& s)
{
  if (!m_card.IsOpen() || s.lastFrame < s.firstFrame) return false;
  if (!m_card.AcquireStreamForApplicationWithReference(s.appCode, s.pid)) return false;
  m_setup = s;
  // Set before the mode and format calls, so Stop still releases the stream when one of them
  // fails.
  m_started = true;
  m_next = s.firstFrame;
  m_current = 0xFFFFFFFFu;
  return m_card.SetMode(s.channel, s.capture ? NTV2_MODE_CAPTURE : NTV2_MODE_DISPLAY) &&
         Reformat(s.videoFormat, s.geometry, s.standard, s.frameBufferFormat);
}

bool NTV2SimOwner::Reformat(ULWord format, ULWord geometry, ULWord standard, ULWord fbf)
{
  if (!m_started) return false;
  const NTV2Channel ch = m_setup.channel;
  m_setup.videoFormat = format, m_setup.geometry = geometry, m_setup.standard = standard;
  m_setup.frameBufferFormat = fbf;
  return m_card.SetVideoFormat(format, false, false, ch) && m_card.SetFrameGeometry(geometry, false, ch) &&
         m_card.SetStandard(standard, ch) && m_card.SetFrameBufferFormat(ch, fbf);
}

ULWord NTV2SimOwner::Show(const std::vector<uint8_t>& picture, ULWord low, ULWord high, ULWord dbb)
{
  if (!m_started) return 0xFFFFFFFFu;
  const NTV2Channel ch = m_setup.channel;
  const ULWord frame = m_next;
  // The ring moves on before any write, so a failed Show uses up its frame. With frames 4 to 6 the
  // order is 4, 5, 6, 4.
  m_next = m_next >= m_setup.lastFrame ? m_setup.firstFrame : m_next + 1;
  // The frame memory takes whole words, as a transfer does.
  std::vector<ULWord> words((picture.size() + 3) / 4, 0);
  if (!picture.empty()) memcpy(words.data(), picture.data(), picture.size());
  const ULWord reg = NTV2RP188Register(ch);
  if (!m_card.DMAWriteFrame(frame, words.data(), ULWord(words.size() * 4)) || !m_card.WriteRegister(reg, dbb, 0x00FFFFFFu) ||
      !m_card.WriteRegister(reg + 1, low) || !m_card.WriteRegister(reg + 2, high))
    return 0xFFFFFFFFu;
  // The channel is switched only after picture and RP-188 words are written; m_current follows
  // only on success, so Hold never selects a half-written frame.
  const bool ok = m_setup.capture ? m_card.SetInputFrame(ch, frame) : m_card.SetOutputFrame(ch, frame);
  if (!ok) return 0xFFFFFFFFu;
  m_current = frame;
  return frame;
}

bool NTV2SimOwner::Hold()
{
  if (!m_started || m_current == 0xFFFFFFFFu) return false;
  return m_setup.capture ? m_card.SetInputFrame(m_setup.channel, m_current)
                         : m_card.SetOutputFrame(m_setup.channel, m_current);
}

void NTV2SimOwner::Stop()
{
  if (!m_started) return;
  m_started = false;
  m_card.ReleaseStreamForApplicationWithReference(m_setup.appCode, m_setup.pid);
}
