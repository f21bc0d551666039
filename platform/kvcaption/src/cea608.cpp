// CEA-608 byte-pair decoder: keeps the pairs of each record slot in order.
#include "kvcaption.h"

CNTV2CaptionDecoder608::CNTV2CaptionDecoder608() = default;
CNTV2CaptionDecoder608::~CNTV2CaptionDecoder608() = default;

void CNTV2CaptionDecoder608::Reset()
{
  for (auto& q : m_queue)
    q.clear();
  m_prepared = false;
}

bool CNTV2CaptionDecoder608::SubmitData(const uint8_t record[k608RecordBytes])
{
  if (!record)
    return false;
  bool any = false;
  for (int slot = 0; slot < 3; ++slot) {
    const uint8_t* t = record + 3 * slot;
    if (t[0] != 1)
      continue;
    auto& q = m_queue[slot];
    if (q.size() >= kMaxQueued)
      q.pop_front();
    q.push_back({t[1], t[2]});
    any = true;
  }
  return any;
}

uint8_t CNTV2CaptionDecoder608::SetDisplayChannel(uint32_t, uint32_t b, uint32_t)
{
  if (b < 1 || b > 4)
    return 0;
  m_channel = b;
  return 1;
}

bool CNTV2CaptionDecoder608::PrepareRenderer(uint32_t, uint64_t, uint32_t)
{
  m_prepared = true;
  return true;
}

bool CNTV2CaptionDecoder608::DrawCaptions(void* buffer, uint64_t, uint32_t, uint32_t)
{
  return buffer && m_prepared;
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
  return uint8_t(m_queue[slot].size() > 255 ? 255 : m_queue[slot].size());
}
