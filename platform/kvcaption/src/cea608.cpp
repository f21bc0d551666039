// CEA-608 byte-pair decoder: keeps the pairs of each record slot in order
// and the caption screen of the display channel.
#include "kvcaption.h"
#include "kvdraw.h"
#include "captionpicture.h"

CNTV2CaptionDecoder608::CNTV2CaptionDecoder608() = default;
CNTV2CaptionDecoder608::~CNTV2CaptionDecoder608() = default;

void CNTV2CaptionDecoder608::Reset()
{
  for (auto& q : m_queue)
    q.clear();
  // DrawCaptions refuses to draw until PrepareRenderer is called again; the chosen display channel
  // is kept.
  m_prepared = false;
  m_screen.Reset();
}

bool CNTV2CaptionDecoder608::SubmitData(const uint8_t record[k608RecordBytes])
{
  if (!record)
    return false;
  bool any = false;
  for (int slot = 0; slot < 3; ++slot) {
    const uint8_t* t = record + 3 * slot;
    // A slot counts only when its first byte is 1; if none does, the record changes nothing and
    // the result is false.
    if (t[0] != 1)
      continue;
    auto& q = m_queue[slot];
    // A full queue gives up its oldest pair, so a slow reader loses early data and not the newest.
    if (q.size() >= kMaxQueued)
      q.pop_front();
    q.push_back({t[1], t[2]});
    // Slot 0 carries field 1 (CC1, CC2), slot 1 field 2 (CC3, CC4).
    if (slot == (m_channel <= 2 ? 0 : 1))
      m_screen.Pair(t[1], t[2], (m_channel & 1) ? 1 : 2);
    any = true;
  }
  return any;
}

uint8_t CNTV2CaptionDecoder608::SetDisplayChannel(uint32_t, uint32_t b, uint32_t)
{
  if (b < 1 || b > 4)
    return 0;
  // Choosing the same channel again keeps its screen; going from 1 to 3 starts blank, as the text
  // shown belongs to channel 1.
  if (b != m_channel)
    m_screen.Reset();
  m_channel = b;
  return 1;
}

bool CNTV2CaptionDecoder608::PrepareRenderer(uint32_t, uint64_t, uint32_t)
{
  m_prepared = true;
  return true;
}

bool CNTV2CaptionDecoder608::DrawCaptions(void* buffer, uint64_t format, uint32_t d, uint32_t e)
{
  KVDRAW_PICTURE pic;
  if (!m_prepared || !captionPicture(buffer, format, d, e, &pic)) return false;
  return m_screen.Print(&pic) == 0;
}

uint8_t CNTV2CaptionDecoder608::GetNextPair(uint32_t slot, uint8_t* byte1, uint8_t* byte2)
{
  if (slot > 2 || !byte1 || !byte2 || m_queue[slot].empty())
    return 0;
  *byte1 = m_queue[slot].front().b1;
  *byte2 = m_queue[slot].front().b2;
  m_queue[slot].pop_front();
  return 1;
}

uint8_t CNTV2CaptionDecoder608::PendingPairs(uint32_t slot, uint32_t, uint32_t)
{
  if (slot > 2)
    return 0;
  // The count is capped because 256 would wrap to 0 in the 8-bit result and look like an empty
  // slot.
  return uint8_t(m_queue[slot].size() > 255 ? 255 : m_queue[slot].size());
}
