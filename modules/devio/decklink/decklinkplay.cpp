// The DeckLink board's scheduled playout: the start rule the worker runs
// while playing, the scheduling of queued frames, and the card's
// frame-completion callback that keeps the scheduler fed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kvaudioremap.h"
#include "decklink.h"
#include "capturecommon.h"
#include "deviocodec.h"
#include "ffcalls.h"
#include "framemem.h"
#include "pixconv_display.h"
#include "pixconv_rgba.h"
#include "tcconv.h"
#include "vclock.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace decklink;

namespace {

constexpr const char* kUnit = "modules/devio/decklink/decklinkthread";

void freeFrame(DFRAME*& f)
{
  if (f && DFrameMem(DFM_FREE, 0, 0, &f) != 0) ErrOut("%s(%d) DeckLink ERROR Error freeing dframe", kUnit, __LINE__);
  f = nullptr;
}

// A frame count as the card's time code components. Taken from the text
// form: the packed word carries the drop-frame and field flags in its tens
// digits, which would make the labels wrong (01:00:00;22 read as ;62).
void setCardTimecode(IDeckLinkMutableVideoFrame* card, uint32_t frames, uint32_t ub, uint32_t type)
{
  char text[TCCONV_TEXT_MAX + 4] = {0};
  unsigned h = 0, m = 0, s = 0, fr = 0;
  if (tcconvFramesToText(frames, type | TCCONV_FMT_TEXT, text) == 0 ||
      sscanf(text, "%2u%*1[:;.,]%2u%*1[:;.,]%2u%*1[:;.,]%2u", &h, &m, &s, &fr) != 4)
    h = m = s = fr = 0;
  card->SetTimecodeFromComponents(bmdTimecodeRP188Any, (uint8_t)h, (uint8_t)m, (uint8_t)s, (uint8_t)fr,
                                  type == TCCONV_TYPE_2997DF ? bmdTimecodeIsDropFrame : 0);
  card->SetTimecodeUserBits(bmdTimecodeRP188Any, ub);
}

// An H.273 transfer characteristic as the card's EOTF word; -1 for one it
// does not carry.
int64_t eotfOf(uint32_t transfer)
{
  switch (transfer) {
  case 1: return 0;
  case 16:
  case 17: return 0x20000000;
  case 18: return 0x40000000;
  default: return -1;
  }
}

// The card's colour space of H.273 primaries and matrix coefficients (the
// matrix stands where both say one); 0 when neither names one it has.
uint32_t colourSpaceOf(uint32_t primaries, uint32_t matrix)
{
  uint32_t space = 0;
  if (primaries == 1 || primaries == 7) space = bmdColorspaceRec709;
  else if (primaries >= 4 && primaries <= 6) space = bmdColorspaceRec601;
  else if (primaries == 9) space = bmdColorspaceRec2020;
  if (matrix == 1 || matrix == 7) space = bmdColorspaceRec709;
  else if (matrix == 5 || matrix == 6) space = bmdColorspaceRec601;
  else if (matrix == 9 || matrix == 10) space = bmdColorspaceRec2020;
  return space;
}

} // namespace

void CBMDeckLink::SetColourMetadata(IDeckLinkMutableVideoFrame* card, const DFRAME* f)
{
  const AvFrameStatus* st = avFrameStatusOf(f);
  const uint32_t primaries = st->colourPrimaries, transfer = st->colourTransfer, matrix = st->colourMatrix;
  if (!primaries && !transfer && !matrix) return;
  IDeckLinkVideoFrameMutableMetadataExtensions* meta = nullptr;
  if (Failed(Check(card->QueryInterface(IID_IDeckLinkVideoFrameMutableMetadataExtensions, (void**)&meta), kUnit, __LINE__)) ||
      !meta)
    return;
  if (transfer) {
    const int64_t eotf = eotfOf(transfer);
    if (eotf >= 0) {
      Check(card->SetFlags(card->GetFlags() | bmdFrameContainsHDRMetadata), kUnit, __LINE__);
      Check(meta->SetInt(bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc, eotf), kUnit, __LINE__);
    } else {
      Check(card->SetFlags(card->GetFlags() & ~bmdFrameContainsHDRMetadata), kUnit, __LINE__);
    }
  }
  if (const uint32_t space = colourSpaceOf(primaries, matrix))
    Check(meta->SetInt(bmdDeckLinkFrameMetadataColorspace, space), kUnit, __LINE__);
  meta->Release();
}

int32_t CBMDeckLink::CardRowBytes() const
{
  // An ARGB card frame holds four bytes a pixel whatever the record's line
  // (the codec row's record line is not a picture line); the I420 row's
  // record line is its luma plane's, the card's '2vuy' two bytes a pixel.
  if (m_pixelFormat == bmdFormat8BitARGB) return m_vid.bmi.width * 4;
  if (m_codecFlag && m_vid.bmi.compression == 0x30323449u) return m_vid.bmi.width * 2;
  return (int32_t)m_vid.bytesPerLine;
}

void CBMDeckLink::BurnIn(DFRAME* f)
{
  // Texts only on the computer display while the process keeps them there.
  if (m_superimpose.load() && !(g_devio.superimposeVgaOnly && m_boardKind != DEVIO_KIND_VGA)) DoSuperimpose(f);
  DoS2(f, false);
}

decklink::HRESULT CVideoOutput::ScheduledFrameCompleted(IDeckLinkVideoFrame* frame, uint32_t result)
{
  // A frame without timecode (the black one an empty queue leaves) goes on
  // to the next like any other: returning here would end the chain of
  // completions that schedules every later frame.
  CBMDeckLink* b = m_board;
  // The out frame's slot is over once the card has shown or dropped it; a
  // flushed one never went out.
  decklink::IDeckLinkVideoFrame* out = frame;
  if (frame && b->m_outCard.compare_exchange_strong(out, nullptr) && result != 3) b->m_outPassed = true;
  switch (result) {
  case 0:
  case 1: b->ScheduleNextFrame(false); break;
  case 2:
    // A dropped frame in the first second after the start schedules
    // nothing (the card is still settling); later ones go on.
    if ((g_devioSettings.productionMode & 1) && !IsTranscoderProcess()) {
      const uint32_t last = b->m_lastStart.load();
      if (last == 0xFFFFFFFFu && b->m_pendingStart.load() == 0xFFFFFFFFu) {
        // The card pauses itself: its preview, fed ahead of the output,
        // hears the pause as from a caller, on the frame the board stands on.
        if (b->m_transportMode.exchange(1) != 1) {
          MEDIACMD pause;
          initMediaCmd(&pause, MCMD_PAUSE);
          b->PauseMonitor(&pause);
        }
      } else if (last != 0xFFFFFFFFu && (int32_t)(vsyncGetCurMs() - last) > 1000) {
        // Signed: the start the rule recorded may still lie ahead (the
        // target moved on to the prerolled frames' end), and an unsigned
        // difference would count that as long past.
        b->m_lastStart = 0xFFFFFFFFu;
        b->ScheduleNextFrame(false);
      }
    } else {
      b->ScheduleNextFrame(false);
    }
    break;
  default: break;
  }
  return S_OK;
}

void CBMDeckLink::StartRule()
{
  const uint32_t periodUs = m_periodUs.load();
  if (!periodUs || !m_output) return;
  const double mpf = periodUs / 1000.0;
  const uint32_t now = vsyncGetCurMs();
  uint32_t cur = m_curFrameMs.load();
  if (now - cur > (uint32_t)(2 * mpf)) cur += (uint32_t)((uint32_t)((now - cur) / mpf) * mpf);
  m_curFrameMs = cur;
  m_pendingStart = 0xFFFFFFFFu;
  uint32_t target = m_playStartTarget.load();
  if (target == 0xFFFFFFFFu) return;
  const uint32_t queued = BufsInPlayQ(1, 0);
  uint32_t n;
  if ((int32_t)(target - cur) <= 0) {
    n = std::min(queued, 3u);
  } else {
    n = (uint32_t)((target - cur) / mpf);
    if (n < 2) n = std::min(queued, 2u);
    else if (n > 100) n = std::min(queued, 8u);
    else if (n >= 9) return;   // the worker comes back after its wait
  }
  const bool asked = (int32_t)(target - cur) > 0;   // a start the command put ahead
  const uint32_t aligned = cur + (uint32_t)(n * mpf);
  if ((uint32_t)abs((int32_t)(target - aligned)) > (uint32_t)mpf) target = aligned;
  m_playStartTarget = target;
  if (n == 0 || queued < n) return;
  bool running = false;
  m_output->IsScheduledPlaybackRunning(&running);
  if (!running) {
    m_output->StopScheduledPlayback(0, nullptr, 0);
    m_output->FlushBufferedAudioSamples();
    uint32_t audio = 0, video = 0;
    m_output->GetBufferedAudioSampleFrameCount(&audio);
    m_output->GetBufferedVideoFrameCount(&video);
    ErrOut("\n%s(%d) Buffered Audio (%d) Video (%d)", kUnit, __LINE__, (int)audio, (int)video);
    // A pictures-only start the command put ahead: the card starts now, so
    // the slots before the target stay empty and the first picture goes out
    // at the target (the slot after now is the first the card shows), not
    // as many frames early as were prerolled. A start already due goes out
    // at once, as before; with sound the audio path times the start, and
    // its samples run from the stream's start.
    uint32_t lead = 0;
    if (!m_channelCount && asked && (int32_t)(target - cur) > 0) {
      const uint32_t ahead = (uint32_t)((target - cur) / mpf + 0.5);
      if (ahead > 1) lead = ahead - 1;
    }
    {
      std::lock_guard<std::mutex> g(m_scheduleLock);
      m_refeeding = false;
      m_prerollStart = (uint64_t)m_framesScheduled.load() * m_vid.scale;
      m_framesScheduled += lead;
    }
    for (uint32_t i = 0; i < n; ++i) ScheduleNextFrame(true);
  }
  m_pendingStart = target;
  m_playStartTarget = 0xFFFFFFFFu;
  // With audio the start comes from the card's audio callback, which the
  // preroll sets going once the pictures are scheduled and the start is
  // pending.
  if (m_channelCount) {
    if (!running) Check(m_output->BeginAudioPreroll(), kUnit, __LINE__);
    return;
  }
  const int32_t late = (int32_t)(cur - target);
  const int64_t k = late > 0 ? (int64_t)(late / mpf) : 0;
  m_lastStart = target;
  m_pendingStart = 0xFFFFFFFFu;
  Check(m_output->StartScheduledPlayback((int64_t)m_prerollStart.load() + k * m_vid.scale, m_vid.rate, 1.0), kUnit, __LINE__);
}

bool CBMDeckLink::OutFramePassed()
{
  if (m_outPassed.load()) return true;
  // A frame the card never completes (its scheduling failed, or it had no
  // picture): its slot is over once the card's stream time has reached its end.
  if (!m_output || m_outCard.load()) return false;
  bool running = false;
  BMDTimeValue t = 0;
  m_output->IsScheduledPlaybackRunning(&running);
  return running && !Failed(m_output->GetScheduledStreamTime(m_vid.rate, &t, nullptr)) && t >= 0 &&
         (uint64_t)t >= m_outEnd.load();
}

void CBMDeckLink::KeepPlayoutFed()
{
  if (!m_output || m_pendingStart.load() != 0xFFFFFFFFu) return;
  bool running = false;
  m_output->IsScheduledPlaybackRunning(&running);
  if (!running) return;
  uint32_t queued = 0;
  {
    std::lock_guard<std::mutex> g(m_scheduleLock);
    uint32_t buffered = 0;
    if (Failed(m_output->GetBufferedVideoFrameCount(&buffered)) || buffered) return;
    // Run dry only once the card shows the slot after the last scheduled
    // frame: before that the last frame's completion may still be on its
    // way, and it schedules the next itself.
    BMDTimeValue shownNow = 0;
    if (Failed(m_output->GetScheduledStreamTime(m_vid.rate, &shownNow, nullptr)) ||
        shownNow < (BMDTimeValue)((uint64_t)m_framesScheduled.load() * m_vid.scale))
      return;
    queued = BufsInPlayQ(1, 0);
    if (!queued) return;
    m_refeeding = true;
  }
  // A frame scheduled now would lie behind the card's stream time and be
  // dropped, and so would every later one: start again from the queue, at
  // the stream position the last frame left (the pictures stay contiguous
  // and their sound in its cadence).
  ErrOut("DeckLink: the card ran out of frames with %u queued; prerolling again", queued);
  std::lock_guard<std::mutex> g(m_modeLock);
  if (m_deckLinkMode.load() != 2 || m_transportMode.load() != 2) {
    std::lock_guard<std::mutex> s(m_scheduleLock);
    m_refeeding = false;
    return;
  }
  m_output->StopScheduledPlayback(0, nullptr, 0);
  m_playStartTarget = vsyncGetCurMs();
}

void CBMDeckLink::ScheduleNextFrame(bool preroll)
{
  if (!m_output) return;
  std::lock_guard<std::mutex> g(m_scheduleLock);
  m_curFrameMs = vsyncGetCurMs();
  bool running = false;
  m_output->IsScheduledPlaybackRunning(&running);
  if (!running && !preroll) return;
  if (m_refeeding && !preroll) return;
  const bool halfRate = m_signalFormat == 0x22109019u || m_signalFormat == 0x2210901Du || m_signalFormat == 0x2210901Eu;
  for (int pass = 0; pass < (halfRate ? 2 : 1); ++pass) ScheduleOne((uint64_t)m_framesScheduled.load() * m_vid.scale);
}

bool CBMDeckLink::CardPicture(const DFRAME* f, uint8_t* bytes, IDeckLinkMutableVideoFrame* card)
{
  const int32_t w = m_vid.bmi.width, h = abs(m_vid.bmi.height);
  bool ok = false;
  const uint32_t cardBytes = (uint32_t)(card->GetHeight() * card->GetRowBytes());
  const uint32_t narrow = m_dvHdWidth * (uint32_t)h * 2u;
  if (narrow && f->length == narrow && cardBytes == (uint32_t)w * (uint32_t)h * 2u) {
    // A decoded DVCPRO HD picture, widened into the card frame in one pass.
    ok = m_dvHdWiden.Resample(f->data, m_dvHdWidth, bytes, (uint32_t)w, (uint32_t)h);
    if (!ok) ErrOut("ERROR(DevIODeckLink): no card picture of DVCPRO HD frame %d; not sent\n", (int)f->frameNumber);
  } else if (const uint32_t layout = m_pixelFormat == bmdFormat8BitARGB ? m_argbLayout.load() : 0u) {
    // A decoded 4:2:2 picture: made into the card's ARGB (the converter
    // writes BGRA, reversed in place), lines it lacks left black.
    const uint32_t inRow = pcDisplayRowBytes(layout, w), outRow = (uint32_t)card->GetRowBytes();
    const uint8_t* in = f->data;
    uint32_t have = std::min(f->length, f->capacity);
    if (narrow && f->length == narrow) {
      // DVCPRO HD's narrower lines widened to the card's raster first.
      m_dvHdWide.resize((size_t)inRow * (uint32_t)h);
      have = m_dvHdWiden.Resample(f->data, m_dvHdWidth, m_dvHdWide.data(), (uint32_t)w, (uint32_t)h)
                 ? (uint32_t)m_dvHdWide.size()
                 : 0u;
      in = m_dvHdWide.data();
    }
    // A D-10 picture comes with the coder's blanking lines above the
    // picture (608 for 576, 512 for 486 or 480): the card takes the
    // picture, its last lines.
    const uint32_t decodedLines = have / (inRow ? inRow : 1u);
    if (decodedLines > (uint32_t)h) {
      in += (size_t)(decodedLines - (uint32_t)h) * inRow;
      have -= (decodedLines - (uint32_t)h) * inRow;
    }
    const uint32_t lines = std::min<uint32_t>((uint32_t)h, have / (inRow ? inRow : 1u));
    uint8_t* out = bytes;
    ok = lines && pcDisplayToRgb(layout, in, inRow, (size_t)lines * inRow, out, outRow, (size_t)lines * outRow, w,
                                 (int32_t)lines, ArgbLayoutMatrix(h)) == PC_OK;
    if (ok) {
      argb2bgra(out, out, (size_t)lines * outRow / 4);
      FillBlackPixels(out + (size_t)lines * outRow, cardBytes - lines * outRow, m_pixelFormat);
    } else {
      ErrOut("ERROR(DevIODeckLink): no card picture of decoded frame %d; not sent\n", (int)f->frameNumber);
    }
  } else if (m_pixelFormat == bmdFormat8BitARGB && !m_argbSwap && m_vid.bmi.bitCount == 24) {
    // The uncompressed 24-bit RGB rows: the host's three bytes a pixel
    // made the card's ARGB, lines the picture lacks left black.
    const uint32_t inRow = (uint32_t)w * 3u, outRow = (uint32_t)card->GetRowBytes();
    const uint32_t lines = std::min<uint32_t>((uint32_t)h, std::min(f->length, f->capacity) / inRow);
    for (uint32_t y = 0; y < lines; ++y) bgr242argb(bytes + (size_t)y * outRow, f->data + (size_t)y * inRow, (size_t)w);
    if (lines * outRow < cardBytes) FillBlackPixels(bytes + (size_t)lines * outRow, cardBytes - lines * outRow, m_pixelFormat);
    ok = true;
  } else {
    const uint32_t have = std::min({f->length, f->capacity, cardBytes});
    if (m_argbSwap && m_pixelFormat == bmdFormat8BitARGB) argb2bgra(bytes, f->data, have / 4);
    else memcpy(bytes, f->data, have);
    if (have < cardBytes) FillBlackPixels(bytes + have, cardBytes - have, m_pixelFormat);
    ok = true;
  }
  return ok;
}

void CBMDeckLink::ScheduleOne(uint64_t displayTime)
{
  if (BufsInPlayQ(1, 0) == 0) {
    ++m_underruns;
    return;
  }
  const int32_t w = m_vid.bmi.width, h = abs(m_vid.bmi.height);
  IDeckLinkMutableVideoFrame* card = nullptr;
  if (Failed(Check(m_output->CreateVideoFrame(w, h, CardRowBytes(), m_pixelFormat, 0, &card), kUnit, __LINE__)) ||
      !card)
    return;
  DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
  if (!f) {
    if (Failed(Check(m_output->ScheduleVideoFrame(card, (BMDTimeValue)displayTime, m_vid.scale, m_vid.rate), kUnit, __LINE__)))
      ErrOut("DeckLink: empty frame not scheduled");
    card->Release();
    return;
  }
  // Time code and user bits; the texts burnt into the picture.
  setCardTimecode(card, f->tc1, f->ub1, tcType());
  BurnIn(f);
  // The picture: what the record holds, never more than the card frame;
  // a shorter picture (a 480-line frame on a 486-line card) is completed
  // with black rather than read past its record.
  IDeckLinkVideoBuffer* buffer = nullptr;
  void* bytes = nullptr;
  bool ok = false;
  if (Failed(card->QueryInterface(IID_IDeckLinkVideoBuffer, (void**)&buffer)) || !buffer) {
    ErrOut("ERROR: QueryInterface for IDeckLinkVideoBuffer failed in CBMDeckLink::ScheduleNextFrame\n%s(%d) ", kUnit, __LINE__);
  } else if (Failed(buffer->StartAccess(bmdBufferAccessReadAndWrite))) {
    ErrOut("ERROR: StartAccess failed in CBMDeckLink::ScheduleNextFrame\n%s(%d) ", kUnit, __LINE__);
  } else {
    if (Failed(buffer->GetBytes(&bytes)) || !bytes) {
      ErrOut("ERROR: GetBytes failed in CBMDeckLink::ScheduleNextFrame\n%s(%d) ", kUnit, __LINE__);
    } else {
      ok = CardPicture(f, static_cast<uint8_t*>(bytes), card);
    }
    buffer->EndAccess(bmdBufferAccessReadAndWrite);
  }
  if (buffer) buffer->Release();
  const uint32_t repeat = f->framesLeft > 1 ? (uint32_t)f->framesLeft : 1u;
  const bool last = (f->positionFlags & 4) != 0;
  if (last) {
    // Set before the card can complete it (on its own thread).
    m_outPassed = false;
    m_outEnd = displayTime + (uint64_t)repeat * m_vid.scale;
    m_outCard = ok ? static_cast<IDeckLinkVideoFrame*>(card) : nullptr;
  }
  if (ok) {
    SetColourMetadata(card, f);
    f->position = (int64_t)displayTime;
    if (Failed(Check(m_output->ScheduleVideoFrame(card, (BMDTimeValue)displayTime, (BMDTimeValue)repeat * m_vid.scale,
                                                 m_vid.rate),
                     kUnit, __LINE__)) &&
        last) {
      // Never completed: only the card's clock tells its slot has passed.
      IDeckLinkVideoFrame* mine = card;
      m_outCard.compare_exchange_strong(mine, nullptr);
    }
  }
  // The scheduler holds its own reference of a scheduled frame.
  card->Release();
  ShowUnlessTranslated(f);
  m_frameAdd(avFrameStatusOf(f), (uint32_t)displayTime, 0);
  if (last) {
    m_playStatus |= 0x400u;
    m_outFrame = f->frameNumber;
  } else if (f->positionFlags & 2) {
    m_outFrame = -1;
    m_outCard = nullptr;
  }
  m_framesScheduled += repeat;
  // A board without sound hands queued pairs to the monitors so the
  // queues keep step with the pictures.
  for (int k = 0; k < 8 && !m_channelCount; ++k) {
    DFRAME* a = m_audioPlayQ[k] ? static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[k])) : nullptr;
    if (!a) continue;
    AddAudMon(a, k);
    freeFrame(a);
  }
  PreviewQueueAdd(&f, 1);
  if (f) freeFrame(f);
}

decklink::HRESULT CVideoOutput::RenderAudioSamples(bool preroll)
{
  CBMDeckLink* b = m_board;
  if (b->BufsInPlayQ(0, 0) >= b->BufsInPlayQ(1, 0)) {
    b->WriteNextAudioSample(preroll);
    return S_OK;
  }
  if (b->m_pendingStart.load() == 0xFFFFFFFFu) return S_FALSE;
  bool running = false;
  if (b->m_output) b->m_output->IsScheduledPlaybackRunning(&running);
  if (!running) b->AudioStart();
  return S_OK;
}

void CBMDeckLink::AudioStart()
{
  if (!m_output) return;
  const uint32_t pending = m_pendingStart.load();
  if (pending == 0xFFFFFFFFu) return;
  Check(m_output->EndAudioPreroll(), kUnit, __LINE__);
  // Playback starts with the first prerolled frame: a start time further on
  // would pass over the frames (and sound) prerolled before it.
  m_lastStart = pending;
  m_pendingStart = 0xFFFFFFFFu;
  Check(m_output->StartScheduledPlayback((int64_t)m_prerollStart.load(), m_vid.rate, 1.0), kUnit, __LINE__);
}

uint32_t CBMDeckLink::WriteNextAudioSample(bool preroll)
{
  if (!m_output || !m_channelCount) return vsyncGetCurMs();
  const uint32_t pairs = std::min(m_channelCount / 2, 8u);
  const uint32_t width = m_audioSampleType == 32 ? 4 : 2;
  for (int round = 0; round < 2; ++round) {
    // One frame of every pair, or none of them.
    DFRAME* taken[8] = {};
    bool all = true;
    for (uint32_t k = 0; k < pairs; ++k) {
      taken[k] = m_audioPlayQ[k] ? static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[k])) : nullptr;
      if (!taken[k]) all = false;
    }
    if (!all) {
      for (uint32_t k = 0; k < pairs; ++k)
        if (taken[k] && !(m_audioPlayQ[k] && d_ListAddTail(m_audioPlayQ[k], taken[k]))) freeFrame(taken[k]);
      break;
    }
    const uint32_t pairBytes = taken[0]->length;
    const uint32_t samples = pairBytes / (2 * width);
    std::vector<uint8_t> buffer((size_t)samples * pairs * 2 * width, 0);
    for (uint32_t k = 0; k < pairs; ++k) {
      const uint32_t have = std::min(taken[k]->length, taken[k]->capacity) / (2 * width);
      for (uint32_t i = 0; i < samples && i < have; ++i)
        memcpy(buffer.data() + ((size_t)i * pairs + k) * 2 * width, taken[k]->data + (size_t)i * 2 * width, 2 * width);
    }
    // Reverse play of 16-bit sound: the frame's sample frames in reverse
    // order, each whole (all its channels together, so no channel moves).
    if (width == 2 && m_playSpeed.load() < 0) {
      const size_t frameBytes = (size_t)pairs * 2 * width;
      for (size_t a = 0, b = samples ? samples - 1 : 0; a < b; ++a, --b)
        std::swap_ranges(buffer.begin() + (long)(a * frameBytes), buffer.begin() + (long)((a + 1) * frameBytes),
                         buffer.begin() + (long)(b * frameBytes));
    }
    // The play channel map (item 227) over the block's channels.
    if (width == 2)
      AudioRemap16Bit(buffer.data(), pairs * 2, (uint32_t)buffer.size(), samples, m_playMap, m_pairLevelA, m_pairLevelB);
    else
      AudioRemap32Bit(buffer.data(), pairs * 2, (uint32_t)buffer.size(), samples, m_playMap, m_pairLevelA, m_pairLevelB);
    MeasureLoudness(samples, pairs * 2, (int32_t)(width * 8), buffer.data());
    uint32_t written = 0;
    const decklink::HRESULT r = Check(m_output->ScheduleAudioSamples(buffer.data(), samples, 0, 0, &written), kUnit, __LINE__);
    if (!Failed(r) && written != samples) {
      uint32_t a = 0, v = 0;
      Check(m_output->GetBufferedAudioSampleFrameCount(&a), kUnit, __LINE__);
      Check(m_output->GetBufferedVideoFrameCount(&v), kUnit, __LINE__);
      ErrOut("DeckLink: %u of %u audio samples taken (buffered audio %u, video %u)", written, samples, a, v);
    }
    for (uint32_t k = 0; k < pairs; ++k) {
      AddAudMon(taken[k], (int32_t)k);
      freeFrame(taken[k]);
    }
  }
  if (preroll && m_pendingStart.load() != 0xFFFFFFFFu) {
    const uint32_t pending = m_pendingStart.load();
    AudioStart();
    return pending;
  }
  return vsyncGetCurMs();
}

void CBMDeckLink::StillFrame()
{
  // Never beside a mode switch of the host's thread (both stop the card's
  // playback).
  std::lock_guard<std::mutex> mode(m_modeLock);
  if (m_output) m_output->StopScheduledPlayback(0, nullptr, 0);
  DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
  if (!f) return;
  if (m_output) {
    const int32_t w = m_vid.bmi.width, h = abs(m_vid.bmi.height);
    IDeckLinkMutableVideoFrame* card = nullptr;
    if (!Failed(Check(m_output->CreateVideoFrame(w, h, CardRowBytes(), m_pixelFormat, 0, &card), kUnit, __LINE__)) &&
        card) {
      setCardTimecode(card, f->tc1, f->ub1, tcType());
      BurnIn(f);
      IDeckLinkVideoBuffer* buffer = nullptr;
      void* bytes = nullptr;
      if (Failed(card->QueryInterface(IID_IDeckLinkVideoBuffer, (void**)&buffer)) || !buffer) {
        ErrOut("ERROR: QueryInterface for IDeckLinkVideoBuffer failed in CBMDeckLink::m_DeckLinkThread\n%s(%d) ", kUnit, __LINE__);
      } else if (Failed(buffer->StartAccess(bmdBufferAccessReadAndWrite))) {
        ErrOut("ERROR: StartAccess failed in CBMDeckLink::m_DeckLinkThread\n%s(%d) ", kUnit, __LINE__);
      } else {
        if (Failed(buffer->GetBytes(&bytes)) || !bytes) {
          ErrOut("ERROR: GetBytes failed in CBMDeckLink::m_DeckLinkThread\n%s(%d) ", kUnit, __LINE__);
        } else {
          // A codec row's decoded picture is made into the card's as a
          // scheduled one is.
          bool ok;
          {
            std::lock_guard<std::mutex> s(m_scheduleLock);
            ok = CardPicture(f, static_cast<uint8_t*>(bytes), card);
          }
          if (ok) Check(m_output->DisplayVideoFrameSync(card), kUnit, __LINE__);
        }
        buffer->EndAccess(bmdBufferAccessReadAndWrite);
      }
      if (buffer) buffer->Release();
      card->Release();
      ShowUnlessTranslated(f);
    }
  }
  // The sound of the paused frame goes to the monitors; the card gets a
  // frame of silence.
  if (BufsInPlayQ(0, 0)) {
    for (int k = 0; k < 8; ++k) {
      DFRAME* a = m_audioPlayQ[k] ? static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[k])) : nullptr;
      if (!a) continue;
      AddAudMon(a, k);
      freeFrame(a);
    }
  }
  if (m_output && m_channelCount) {
    const uint32_t samples = m_vid.rate ? (uint32_t)((uint64_t)48000 * m_vid.scale / m_vid.rate) : 1600;
    std::vector<uint8_t> silence((size_t)m_blockSize * m_channelCount / 2 * samples, 0);
    uint32_t written = 0;
    Check(m_output->WriteAudioSamplesSync(silence.data(), samples, &written), kUnit, __LINE__);
  }
  m_frameAdd(avFrameStatusOf(f), 0, 0);
  {
    std::lock_guard<std::mutex> g(m_statusLock);
    if (m_curStatus) memcpy(m_curStatus, avFrameStatusOf(f), sizeof *m_curStatus);
  }
  PreviewQueueAdd(&f, 1);
  if (f) freeFrame(f);
}

int32_t CBMDeckLink::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask)
{
  // Marked before the put: once queued the frame belongs to the list.
  if (frame && *frame) {
    if (speed == 0) (*frame)->flags |= kPlayStillMark;
    else (*frame)->flags &= ~kPlayStillMark;
  }
  return CDevio::PutPlayFrame(frame, kind, speed, audioMask);
}

void CBMDeckLink::DropStills()
{
  auto drop = [](d_List* q) { return m_dropMarked(q, kPlayStillMark, [](DFRAME* f) { freeFrame(f); }); };
  const int pictures = drop(m_playQ);
  for (d_List* q : m_audioPlayQ) drop(q);
  if (pictures) ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(DevIODLThread): %d paused still(s) dropped at play\n", pictures);
}

void CBMDeckLink::ShowUnlessTranslated(DFRAME* f)
{
  if (!(m_codec && m_codec->IsRunning())) AddVidMon(f, 1);
}

int32_t CBMDeckLink::AddVidMon(DFRAME* frame, uint32_t videoMask)
{
  return CaptureDvHdShow(this, m_dvHdMonitor, frame, videoMask, m_dvHdWidth.load(), (uint32_t)m_vid.bmi.width,
                         (uint32_t)abs(m_vid.bmi.height), "DevIODeckLink");
}
