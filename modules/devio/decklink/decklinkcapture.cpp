// The DeckLink board's capture: every frame the card's input hands the
// callback becomes a picture record with its time codes and captions and
// one record per audio pair, recorded or only shown.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "decklink.h"
#include "deviocodec.h"
#include "capturecommon.h"
#include "framemem.h"
#include "kvaudioremap.h"
#include "pixconv_display.h"
#include "pixconv_rgb12.h"
#include "pixconv_rgba.h"
#include "tcconv.h"
#include "vclockcmd.h"
#include "vclock.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace decklink;

namespace {

constexpr const char* kSource = "modules/devio/decklink/decklinkcapture";

DFRAME* allocFrame(uint32_t bytes)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, bytes, DFRAME_EXT_RECORD_SIZE, &f) != 0) return nullptr;
  return f;
}

void freeFrame(DFRAME*& f)
{
  if (f && DFrameMem(DFM_FREE, 0, 0, &f) != 0) ErrOut("%s(%d) DeckLink ERROR Error freeing dframe", kSource, __LINE__);
  f = nullptr;
}

// Time-code type of the video rate (frame count conventions of the time
// codes); 0 when the rate has none.
uint32_t tcTypeOfRate(uint32_t rate, uint32_t scale, bool drop)
{
  switch (rate) {
  case 23:
  case 2398: return 128;
  case 24: return 1;
  case 25:
  case 25000: return 8;
  case 29:
  case 30:
  case 59:
  case 60:
  case 2997:
  case 5994:
  case 30000:
  case 60000: return drop ? 4 : 2;
  case 24000: return scale == 1001 ? 128 : scale == 1000 ? 1 : 0;
  default: return 0;
  }
}

// The card time codes tried for a time-code source, in order.
std::vector<BMDTimecodeFormat> tcFormatsOf(uint32_t source)
{
  switch (source) {
  case 2:
  case 4: return {bmdTimecodeRP188LTC, bmdTimecodeRP188Any};
  case 16: return {bmdTimecodeVITC, bmdTimecodeVITCField2, bmdTimecodeRP188Any};
  case 32:
  case 64: return {bmdTimecodeRP188Any};
  case 0x10000000: return {};
  default: return {bmdTimecodeRP188VITC1, bmdTimecodeRP188VITC2, bmdTimecodeRP188Any};
  }
}

// A caption packet on vertical-blanking line 9: its block (four bytes
// 0x80, then the packet's identifiers, count and words) and flags. Every
// length is checked against the samples the line holds.
bool findCaption(const uint8_t* line, uint32_t lineBytes, uint32_t width, std::vector<uint8_t>* block, uint32_t* flags)
{
  const uint32_t want = std::min<uint32_t>(2 * width, 3840);
  std::vector<uint8_t> s;
  s.reserve(want);
  for (uint32_t w = 0; w + 4 <= lineBytes && s.size() < want; w += 4) {
    uint32_t v;
    memcpy(&v, line + w, 4);
    for (int k = 0; k < 3 && s.size() < want; ++k) s.push_back((uint8_t)(v >> (10 * k)));
  }
  const size_t n = s.size();
  for (size_t i = 0; i + 10 < n; ++i) {
    if (s[i] != 0x00 || s[i + 2] != 0xFF || s[i + 4] != 0xFF) continue;
    const uint8_t did = s[i + 6], sdid = s[i + 8], dc = s[i + 10];
    uint32_t extra;
    if (did == 0x61 && sdid == 0x01) extra = 3, *flags = 4096;
    else if (did == 0x43 && sdid == 0x02) extra = 0, *flags = 8192;
    else continue;
    const size_t words = (size_t)dc + extra;
    if (i + 12 + 2 * words > n + 1 || 7 + words > DFRAME_CAPTION_BYTES) return false;
    block->assign({0x80, 0x80, 0x80, 0x80, did, sdid, dc});
    for (size_t k = 0; k < words; ++k) block->push_back(s[i + 12 + 2 * k]);
    return true;
  }
  return false;
}

} // namespace

decklink::HRESULT CVideoInput::VideoInputFormatChanged(uint32_t events, IDeckLinkDisplayMode* mode, uint32_t flags)
{
  char* name = nullptr;
  if (mode) mode->GetName(&name);
  free(name);
  ErrOut("VideoInputFormatChanged: ChangeEvent = %d (0x%08X), DetectedFlags = %d (0x%08X), DisplayMode = 0x%08X ", (int)events,
         (unsigned)events, (int)flags, (unsigned)flags, mode ? (unsigned)mode->GetDisplayMode() : 0u);
  return S_OK;
}

decklink::HRESULT CVideoInput::VideoInputFrameArrived(IDeckLinkVideoInputFrame* video, IDeckLinkAudioInputPacket* audio)
{
  CBMDeckLink* b = m_board;
  const uint32_t height = video ? (uint32_t)video->GetHeight() : 480;
  const uint32_t row = video ? (uint32_t)video->GetRowBytes() : 1440;
  const uint32_t sampleFrames = audio ? (uint32_t)audio->GetSampleFrameCount() : 0;
  DFRAME* frame = nullptr;
  void* audioBytes = nullptr;
  if (video) {
    const uint32_t now = vsyncGetCurMs();
    b->m_curFrameMs = now;
    IDeckLinkVideoBuffer* buffer = nullptr;
    if (Failed(video->QueryInterface(IID_IDeckLinkVideoBuffer, (void**)&buffer)) || !buffer) {
      ErrOut("ERROR: QueryInterface for IDeckLinkVideoBuffer failed in CBMDeckLink::VideoInputFrameArrived\n%s(%d) ", kSource,
             __LINE__);
      return S_OK;
    }
    void* bytes = nullptr;
    if (Failed(buffer->StartAccess(bmdBufferAccessReadAndWrite))) {
      ErrOut("ERROR: StartAccess failed in CBMDeckLink::VideoInputFrameArrived\n%s(%d) ", kSource, __LINE__);
      buffer->Release();
      return S_OK;
    }
    if (Failed(buffer->GetBytes(&bytes)) || !bytes) {
      ErrOut("ERROR: GetBytes failed in CBMDeckLink::VideoInputFrameArrived\n%s(%d) ", kSource, __LINE__);
      buffer->EndAccess(bmdBufferAccessReadAndWrite);
      buffer->Release();
      return S_OK;
    }
    const uint32_t flags = video->GetFlags();
    b->m_noSource = (flags & bmdFrameHasNoInputSource) != 0;
    const uint32_t boardHeight = (uint32_t)abs(b->m_vid.bmi.height);
    const bool planar420 = b->m_codecFlag && b->m_vid.bmi.compression == 0x30323449u;
    const uint32_t boardRow = planar420 ? (uint32_t)b->CardRowBytes() : b->m_vid.bytesPerLine ? b->m_vid.bytesPerLine : row;
    const uint32_t cardBytes = height * row;
    // Captions on line 9. The caption status follows every frame the card
    // delivers, also one dropped below: an unplugged input clears it.
    IDeckLinkVideoFrameAncillary* anc = nullptr;
    bool found = false;
    std::vector<uint8_t> captionBlock;
    uint32_t captionFlags = 0;
    if (video->GetAncillaryData(&anc) == S_OK && anc) {
      void* line = nullptr;
      if (anc->GetPixelFormat() == bmdFormat10BitYUV && !Failed(anc->GetBufferForVerticalBlankingLine(9, &line)) && line) {
        const uint32_t width = (uint32_t)video->GetWidth();
        found = findCaption(static_cast<const uint8_t*>(line), V210LineBytes(width), width, &captionBlock, &captionFlags);
      }
      anc->Release();
    }
    b->m_captionSource = 9;
    b->m_captionType = found ? captionFlags : 0;
    if (found) b->m_lastCaptionMs = now;
    b->m_captionPresent = found ? 9 : 0;
    // 12-bit RGB arrives packed and is kept as 48-bit RGB.
    const uint32_t pf = video->GetPixelFormat();
    const bool rgb12 = pf == bmdFormat12BitRGBLE || pf == bmdFormat12BitRGB;
    // A frame with no source in another size than the board's is no
    // picture the board could show. The board's size counts in the card's
    // lines, not the record's: ARGB is four bytes a pixel whatever the
    // record holds (three on the 24-bit rows, the coder's 4:2:2 layout on
    // the codec row), 12-bit RGB packed eight pixels in 36 bytes (the
    // record holds 48-bit RGB). Measured in the record's lines, the codec
    // row dropped every frame of an unplugged input and its record stalled.
    const bool argbCard = pf == bmdFormat8BitARGB;
    const uint32_t boardWidth = (uint32_t)abs(b->m_vid.bmi.width);
    const uint32_t boardCardRow = argbCard ? (uint32_t)b->CardRowBytes()
                                  : rgb12   ? (boardWidth * 36 + 7) / 8
                                            : boardRow;
    if (b->m_noSource && boardCardRow * boardHeight != cardBytes) {
      ErrOut("BMD: Input missing!");
      buffer->EndAccess(bmdBufferAccessReadAndWrite);
      buffer->Release();
      return S_OK;
    }
    const bool argb = b->m_argbSwap && pf == bmdFormat8BitARGB;
    const uint32_t layout = argb ? b->m_argbLayout.load() : 0u;
    // The uncompressed 24-bit RGB rows take the card's ARGB as the three
    // bytes a pixel their record describes.
    const bool rgb24 = pf == bmdFormat8BitARGB && !b->m_argbSwap && b->m_vid.bmi.bitCount == 24;
    const uint32_t cardWidth = (uint32_t)video->GetWidth();
    const uint32_t outRow = layout ? pcDisplayRowBytes(layout, (int32_t)cardWidth)
                            : rgb12 ? cardWidth * 6
                            : rgb24 ? cardWidth * 3
                                    : row;
    // One size for the allocation and the copy: the larger of the card's
    // picture and the board's, so neither a taller card picture nor a
    // padded shorter one can run past the record.
    const uint32_t widest = rgb12 ? std::max(cardWidth, (uint32_t)abs(b->m_vid.bmi.width)) * 6 : std::max(row, boardRow);
    const uint32_t need = std::max(height * outRow, boardHeight * widest);
    frame = allocFrame(((need + 0x3FFF) & ~0x3FFFu) | 0x1000);
    if (!frame) {
      ErrOut("No Allocation for Video Frame");
      buffer->EndAccess(bmdBufferAccessReadAndWrite);
      buffer->Release();
      return S_OK;
    }
    frame->flags = 0x10020000u;
    frame->captionFlags = 0;
    frame->captionLength = 0;
    frame->ms = now;
    if (found) {
      memcpy(frame->caption, captionBlock.data(), captionBlock.size());
      frame->captionLength = (uint32_t)captionBlock.size();
      frame->captionFlags = captionFlags;
    }
    // Time codes: the first the frame carries of the source's list.
    const uint32_t number = b->m_framesCaptured.load();
    frame->tc1 = frame->tc2 = number;
    frame->ub1 = frame->ub2 = 0;
    bool typed = false;
    auto readTc = [&](uint32_t* tc, uint32_t* ub) {
      if (b->m_tcSource == 8) {
        b->HouseClockTimecode(tc, ub);
        return;
      }
      for (BMDTimecodeFormat format : tcFormatsOf(b->m_tcSource)) {
        IDeckLinkTimecode* t = nullptr;
        if (video->GetTimecode(format, &t) != S_OK || !t) continue;
        const uint32_t bcd = t->GetBCD();
        if (!typed) {
          const uint32_t type = tcTypeOfRate(b->m_vid.rate, b->m_vid.scale, (t->GetFlags() & bmdTimecodeIsDropFrame) != 0);
          if (type) __atomic_store_n(&b->m_tcType, type, __ATOMIC_RELAXED);
          typed = true;
        }
        char text[16];
        auto d = [&](int shift) { return ((bcd >> (shift + 4)) & 0xF) * 10 + ((bcd >> shift) & 0xF); };
        snprintf(text, sizeof text, "%02u%02u%02u%02u", d(24) % 100, d(16) % 100, d(8) % 100, d(0) % 100);
        uint32_t frames = 0;
        if (tcconvTextToFrames(text, b->tcType() | 0x100u, &frames) != TCCONV_ERROR) *tc = frames;
        t->GetTimecodeUserBits(ub);
        t->Release();
        return;
      }
    };
    readTc(&frame->tc1, &frame->ub1);
    readTc(&frame->tc2, &frame->ub2);
    // The picture, centred in the board's height.
    uint8_t* src = static_cast<uint8_t*>(bytes);
    // lines card lines from line first into the record at out.
    const auto copyLines = [&](uint8_t* out, uint32_t first, uint32_t lines) {
      if (layout) {
        // The coder opens for 4:2:2: BGRA lines (the order the converter
        // reads) made into its layout.
        const size_t bytes = (size_t)lines * row;
        if (b->m_argbLines.size() < bytes) b->m_argbLines.resize(bytes);
        argb2bgra(b->m_argbLines.data(), src + (size_t)first * row, bytes / 4);
        if (pcDisplayFromRgb(b->m_argbLines.data(), row, bytes, layout, out, outRow, (size_t)lines * outRow,
                             (int32_t)cardWidth, (int32_t)lines, ArgbLayoutMatrix((int32_t)height)) != PC_OK) {
          ErrOut("ERROR(DevIODeckLink): card picture not converted to the coder's layout\n");
          memset(out, 0, (size_t)lines * outRow);
        }
        return;
      }
      if (rgb24) {
        for (uint32_t y = 0; y < lines; ++y)
          argb2bgr24(out + (size_t)y * outRow, src + (size_t)(first + y) * row, cardWidth);
        return;
      }
      if (!rgb12) {
        if (argb) argb2bgra(out, src + (size_t)first * row, (size_t)lines * row / 4);
        else memcpy(out, src + (size_t)first * row, (size_t)lines * row);
        return;
      }
      const uint32_t t0 = vsyncGetCurMs();
      const auto conv = pf == bmdFormat12BitRGBLE ? ccnvt_rgb12LE_rgb48 : ccnvt_rgb12BE_rgb48;
      if (conv(out, src + (size_t)first * row, (int32_t)cardWidth, (int32_t)lines, (int32_t)row) != 0)
        memset(out, 0, (size_t)lines * outRow);
      ErrOut("\nccnvt_rgb12_rgb48=%ld ", (long)(vsyncGetCurMs() - t0));
    };
    if (height == boardHeight || boardHeight == 0) {
      copyLines(frame->data, 0, height);
      frame->length = height * outRow;
    } else if (height > boardHeight) {
      copyLines(frame->data, (height - boardHeight) / 2, boardHeight);
      frame->length = boardHeight * outRow;
    } else {
      // Black of the format (48-bit RGB's is zero, as the 12-bit codes get).
      const uint32_t top = (boardHeight - height) / 2;
      const uint32_t black = !layout ? pf : layout == PC_FMT_V210 ? (uint32_t)bmdFormat10BitYUV : (uint32_t)bmdFormat8BitYUV;
      const auto fill = [&](uint8_t* at, uint32_t n) {
        if (rgb24) memset(at, 0, n);
        else FillBlackPixels(at, n, black);
      };
      fill(frame->data, top * outRow);
      copyLines(frame->data + (size_t)top * outRow, 0, height);
      fill(frame->data + (size_t)(top + height) * outRow, (boardHeight - height - top) * outRow);
      frame->length = boardHeight * outRow;
    }
    buffer->EndAccess(bmdBufferAccessReadAndWrite);
    buffer->Release();
  }
  if (audio) {
    BMDTimeValue t = 0;
    b->Check(audio->GetPacketTime(&t, 48000), kSource, __LINE__);
    b->Check(audio->GetBytes(&audioBytes), kSource, __LINE__);
  }
  b->ProcessInputFrame(frame ? &frame : nullptr, audioBytes, sampleFrames);
  return S_OK;
}

void CBMDeckLink::ProcessInputFrame(DFRAME** video, void* audioBytes, uint32_t sampleFrames)
{
  bool recording = false;
  uint32_t count = (uint32_t)m_recordStartPos.load() + m_framesCaptured.load();
  if (video && *video) {
    DFRAME* f = *video;
    if (m_transportMode.load() == 3) {
      const uint32_t start = m_recordStartMs.load();
      if (start == 0xFFFFFFFFu) {
        recording = m_recordEnd.load() >= count;
      } else if (f->ms >= start + m_periodUs.load() / 2000) {
        m_recordStartMs = 0xFFFFFFFFu;
        m_framesCaptured = 0;
        count = (uint32_t)m_recordStartPos.load();
        recording = true;
      }
    }
    // A record given its first timecode counts on from it; with
    // "UseTimeOfDayTimeCode" the second timecode is the house clock's time
    // of day with its date. Frames captured is read after the start
    // decision above, so the first recorded frame carries the start itself.
    const uint32_t tcStart = m_recordTcStart.load();
    const uint32_t captured = m_framesCaptured.load();
    if (m_useTimeOfDay) {
      if (TcStartSet(tcStart)) {
        f->tc1 = tcStart + captured;
        f->ub1 = m_recordTcTypeWord.load();
      }
      uint32_t date = 0;
      HouseClockTimecode(&f->tc2, &date);
      f->ub2 = DateUserBits(date);
    } else if (m_tcStamping.load() && TcStartSet(tcStart)) {
      f->tc1 = f->tc2 = tcStart + captured;
      f->ub1 = m_recordTcTypeWord.load();
      f->ub2 = m_recordTcTypeWord2.load();
    }
    const bool halfRate = m_signalFormat == 0x22109019u || m_signalFormat == 0x2210901Du || m_signalFormat == 0x2210901Eu;
    const bool second = recording && halfRate && (count & 1);
    f->frameNumber = (int32_t)count;
    f->flags |= 1;
    if (m_curStatus) {
      std::lock_guard<std::mutex> g(m_statusLock);
      memcpy(m_curStatus, reinterpret_cast<uint8_t*>(f) + AV_FRAME_STATUS_OFFSET, sizeof *m_curStatus);
    }
    if (!recording || second) f->flags |= 0x40000000u;
    if (recording) ++m_framesCaptured;
    // A recorded picture of a codec row becomes the translator's frame; it
    // shows the picture on the monitors as it codes it, and puts the coded
    // frame on the record queue.
    const bool coded = recording && !second && m_codecFlag && m_codec && m_codec->IsRunning();
    if (!coded) AddVidMon(f, 1);
    // The frame's sound is queued first: a reader that takes the picture
    // finds its sound there already (read in the other order, the first
    // recorded picture looks like a silent still).
    ProcessInputSound(audioBytes, sampleFrames, recording, count);
    if (coded) {
      PreviewQueueAdd(video, 0);   // a copy: the frame itself is coded
      if ((m_dvHdWidth && !NarrowForDvHd(f)) || !d_ListAddHead(m_codec->GetCompRecList(), f)) freeFrame(f);
      *video = nullptr;
    } else if (recording && !second && m_recQ && d_ListAddHead(m_recQ, f)) {
      *video = nullptr;
    } else {
      PreviewQueueAdd(video, 1);
      if (*video) freeFrame(*video);
    }
    return;
  }
  ProcessInputSound(audioBytes, sampleFrames, false, count);
}

void CBMDeckLink::ProcessInputSound(void* audioBytes, uint32_t sampleFrames, bool recording, uint32_t count)
{
  if (!audioBytes || !sampleFrames || !m_channelCount) return;

  // Channels the card captured: HDMI carries at most 8 embedded, AES/EBU
  // and analogue 2.
  uint32_t captured = m_channelCount;
  int64_t aicn = 1;
  if (m_config && Failed(m_config->GetInt(bmdDeckLinkConfigAudioInputConnection, &aicn))) aicn = 1;
  if (m_inputCode.load() == 0x100000 && aicn == 1) captured = std::min(captured, 8u);
  if (aicn == 2 || aicn == 4) captured = std::min(captured, 2u);
  if (m_channelCount == 2) captured = 2;
  const uint32_t capturedPairs = captured / 2;
  const uint32_t pairs = std::min(std::max(m_channelCount / 2, capturedPairs), 8u);
  const uint32_t width = m_audioSampleType == 32 ? 4 : 2;
  // The packet holds the channels the input was enabled with.
  const uint32_t packetChannels = m_channelCount == 2 ? 2 : m_channelCount <= 8 ? 8 : 16;
  const uint32_t pairBytes = sampleFrames * 2 * width;
  // The record channel map, in place over the packet's channels (the
  // packet's layout: the channels the input was enabled with).
  const uint32_t packetBytes = sampleFrames * packetChannels * width;
  if (width == 2)
    AudioRemap16Bit(static_cast<uint8_t*>(audioBytes), packetChannels, packetBytes, sampleFrames, m_recordMap, m_pairLevelA,
                    m_pairLevelB);
  else
    AudioRemap32Bit(static_cast<uint8_t*>(audioBytes), packetChannels, packetBytes, sampleFrames, m_recordMap, m_pairLevelA,
                    m_pairLevelB);
  MeasureLoudness(sampleFrames, packetChannels, (int32_t)(width * 8), audioBytes);
  for (uint32_t k = 0; k < pairs; ++k) {
    DFRAME* a = allocFrame(pairBytes + 0x800);
    if (!a) {
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DevIODLThread): %s\n", "Unable to allocate");
      return;
    }
    a->flags = 0x10010001u;
    a->frameNumber = (int32_t)count;
    a->tc1 = a->tc2 = m_recordTcOffset + count;
    a->ms = m_curFrameMs.load();
    a->length = pairBytes;
    if (k < capturedPairs) {
      const uint8_t* in = static_cast<const uint8_t*>(audioBytes);
      for (uint32_t i = 0; i < sampleFrames; ++i)
        memcpy(a->data + (size_t)i * 2 * width, in + ((size_t)i * packetChannels + 2 * k) * width, 2 * width);
    } else {
      memset(a->data, 0, pairBytes);
    }
    AddAudMon(a, (int32_t)k);
    if (recording && k < m_channelCount / 2 && m_audioRecQ[k] && d_ListAddHead(m_audioRecQ[k], a)) continue;
    freeFrame(a);
  }
}

// The house clock's time of day and its date word. A clock of another
// timecode type is reported to the host.
void CBMDeckLink::HouseClockTimecode(uint32_t* tc, uint32_t* date)
{
  const uint32_t type = tcType();
  MEDIACMD cmd;
  vclockBlock(&cmd, MCMD_GET_ITEM, (int32_t)type);
  cmd.audioMask = 0;
  vclockCmd(VCLOCK_CMD_BLOCK, &cmd);
  if ((uint32_t)cmd.value != type) {
    cmd.command = MCMD_SET_ITEM;
    NotifyState(&cmd);
  }
  vclockBlock(&cmd, MCMD_STATUS, -1);
  cmd.audioMask = 0;
  vclockCmd(VCLOCK_CMD_BLOCK, &cmd);
  *tc = (uint32_t)cmd.value;
  *date = (uint32_t)cmd.start;
}

// The clock's date word (day << 24 | month << 16 | year) as BCD user bits:
// year tens and units in bits 28 and 20, month in 14 and 8, day in 12 and 4.
uint32_t CBMDeckLink::DateUserBits(uint32_t date)
{
  const uint32_t day = date >> 24, month = (date >> 16) & 0xFF, year = (date & 0xFFFF) % 100;
  return (year / 10) << 28 | (year % 10) << 20 | ((month / 10) & 3) << 14 | (month % 10) << 8 |
         ((day / 10) & 3) << 12 | (day % 10) << 4;
}

bool CBMDeckLink::NarrowForDvHd(DFRAME* f)
{
  const uint32_t w = (uint32_t)m_vid.bmi.width, h = (uint32_t)abs(m_vid.bmi.height);
  if (!m_dvHdNarrow.Resample(f, w, m_dvHdWidth, h)) {
    ErrOut("ERROR(DevIODeckLink): no DVCPRO HD picture for frame %d; not recorded\n", (int)f->frameNumber);
    return false;
  }
  return true;
}
