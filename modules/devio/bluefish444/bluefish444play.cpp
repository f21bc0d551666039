// The Bluefish play step: each pass sends the oldest queued picture with
// its embedded sound and timecode (HANC) and its captions (VANC) to a
// playback buffer of every output, presents it, and keeps the played-frame
// status the position queries read.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "bluefish444.h"
#include "bluefish444audio.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvaudioremap.h"
#include "kvcaption.h"
#include "kvcaptionaja.h"
#include "kvlist.h"
#include "kvlog.h"
#include "tcconv.h"
#include "vclock.h"
#include "deviostate.h"

#define BF_PLAY_SOURCE "modules/devio/bluefish444/bluefish444play.cpp"

namespace {

constexpr uint32_t kCardChannels = 16;
constexpr uint32_t kMaxSamples = 2002;
constexpr uint32_t kHancBufferBytes = 512u * 1024u;

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

uint32_t countOf(d_List* l) { return l ? (uint32_t)d_ListCount(l) : 0; }

void copyStatus(AvFrameStatus* to, const DFRAME* frame)
{
  if (!to || !frame) return;
  memcpy(to, avFrameStatusOf(frame), AV_FRAME_STATUS_BYTES);
}

// Samples of frame n at rate/scale frames a second: the exact cadence.
uint32_t cadenceSamples(uint32_t sampleRate, uint32_t rate, uint32_t scale, uint32_t n)
{
  if (!rate || !scale) return 0;
  const uint64_t per = (uint64_t)sampleRate * scale;
  return (uint32_t)(((uint64_t)n + 1) * per / rate - (uint64_t)n * per / rate);
}

bool dropFrameType(uint32_t type)
{
  const uint32_t t = type & 0xFFu;
  return t == 4 || t == 32 || t == 34;
}

} // namespace

uint64_t CBlueFish444::TimecodeToHancWord(uint32_t count, uint32_t fps)
{
  (void)fps;
  char text[TCCONV_TEXT_MAX + 4] = {};
  tcconvFramesToText(count, tcType() | 0x20100u, text);
  auto d = [&](int i) { return (uint64_t)(text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : 0); };
  uint64_t w = (d(0) & 3) << 56 | (d(1) & 15) << 48 | (d(3) & 7) << 40 | (d(4) & 15) << 32 | (d(6) & 7) << 24 |
               (d(7) & 15) << 16 | (d(9) & 3) << 8 | (d(10) & 15);
  // The drop-frame flag says how the digits count, which is the timecode
  // type's business, not the rate's.
  if (dropFrameType(tcType())) w |= 1ull << 10;
  return w;
}

int32_t CBlueFish444::TransferPlayAudio(DFRAME* frame, uint32_t bufferId, DFRAME** pairs, bool paused)
{
  BLUEVELVETC_HANDLE out0 = m_output[0];
  // Without pairs (a still) the frame goes out with its timecode only.
  if (pairs)
    for (uint32_t k = 0; k < DEVIO_AUDIO_PAIRS; ++k)
      pairs[k] = m_audioPlayQ[k] ? static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[k])) : nullptr;
  if (!out0 || !frame) return 0;
  uint32_t c = m_aud.wfx.channels;
  if (c > kCardChannels) c = kCardChannels;
  const uint32_t pairCount = c / 2;
  const uint32_t pb = m_aud.wfx.bitsPerSample == 16 ? 4 : 8;
  const uint32_t width = pb / 2;
  uint32_t samples = 0;
  std::vector<uint8_t> out;
  DFRAME* first = pairs ? pairs[0] : nullptr;
  // A paused output shows a still: its timecode, no sound (the pairs
  // queued with it are dropped).
  if (paused) {
    samples = 0;
  } else if (first) {
    samples = first->length / pb;
    if (samples > kMaxSamples) samples = kMaxSamples;
    out.assign((size_t)samples * c * width, 0);
    const bool shuttle = DevioStateSpeed(&m_state) != 65520 && !m_enableAudScrub;
    if (!shuttle) {
      // Every pair the board carries goes out, all eight of the card's.
      const uint8_t* from[8] = {};
      uint32_t have[8] = {};
      for (uint32_t k = 0; k < pairCount; ++k) {
        const DFRAME* p = pairs[k];
        if (!p || !p->data) continue;
        from[k] = p->data;
        have[k] = std::min(samples, p->length / pb);
      }
      bluefish444::MergePairs(out.data(), c, width, samples, from, have, pairCount);
      // The output channel map (item 227), in place over the card's block.
      const uint32_t bytes = samples * c * width;
      if (width == 2) AudioRemap16Bit(out.data(), c, bytes, samples, m_audioMapOut, nullptr, nullptr);
      else AudioRemap32Bit(out.data(), c, bytes, samples, m_audioMapOut, m_pairLevelA, m_pairLevelB);
      MeasureLoudness(samples, c, (int32_t)(width * 8), out.data());
    }
  } else if (!pairs) {
    samples = 0;   // a still: its timecode, no sound
  } else if (m_openAudio) {
    samples = cadenceSamples(m_aud.wfx.samplesPerSec ? m_aud.wfx.samplesPerSec : 48000, m_vid.rate, m_vid.scale,
                             (uint32_t)frame->frameNumber);
    if (samples > kMaxSamples) samples = kMaxSamples;
    out.assign((size_t)samples * c * width, 0);
  } else {
    return 0;
  }
  if (m_hanc.size() < kHancBufferBytes) m_hanc.assign(kHancBufferBytes, 0);
  const uint32_t fps = m_vid.scale ? m_vid.rate / m_vid.scale : 0;
  const uint64_t w1 = TimecodeToHancWord(frame->tc1, fps), w2 = TimecodeToHancWord(frame->tc2, fps);
  uint8_t rec[kBlueHancEncodeRecordBytes] = {};
  memset(rec + kBlueHancEncOnes, 0xFF, 16);
  const uint32_t one = 1, mode = m_outputMode;
  void* hanc = m_hanc.data();
  memcpy(rec + kBlueHancEncOne, &one, 4);
  memcpy(rec + kBlueHancEncTc2, &w2, 8);
  memcpy(rec + kBlueHancEncHanc, &hanc, sizeof hanc);
  memcpy(rec + kBlueHancEncMode, &mode, 4);
  memcpy(rec + kBlueHancEncTc1, &w1, 8);
  memcpy(rec + kBlueHancEncTc2b, &w2, 8);
  memcpy(rec + kBlueHancEncTc1b, &w1, 8);
  const uint32_t group = c <= 4 ? 0x45 : c <= 8 ? 0x4D : c <= 12 ? 0x5D : 0x7D;
  bfcEncodeHancFrameEx(out0, (int)m_cardType, rec, out.data(), c, samples, m_audio16Marker, group);
  return bfcDmaWriteToCardAsync(out0, m_hanc.data(), kBlueHancBufferBytes, nullptr, (bufferId & 0xFFFu) | 0x41000u,
                                0);
}

int32_t CBlueFish444::InsertPlayCaptions(DFRAME* frame)
{
  if (!frame || !frame->data || !m_baseVancBytes) return 0;
  uint8_t* vanc = frame->data - m_baseVancBytes;
  const uint32_t bytes = m_baseVancBytes;
  const uint32_t flags = frame->captionFlags;
  const uint32_t sf = m_signalFormat;
  const bool sd = sf == 0x1100401Du || sf == 0x1120421Du || sf == 0x11A04019u || sf == 0x11A04219u ||
                  sf == 0x2110421Du || sf == 0x21A04219u;
  if (!sd) return InsertPlay708(frame);
  FillBlack(vanc, bytes);
  uint32_t a = 0, b = 0;
  switch (m_memoryFormat) {
  case 1: case 3: a = 42240, b = 46080; break;
  case 2: case 8: a = 31680, b = 34560; break;
  default: a = 63360, b = 69120; break;
  }
  if (!m_vbEnabled) a = b = 0;
  // The caption line and its repeat stay inside the VANC area.
  const uint32_t span = 2 * 1920;
  if ((uint64_t)a + span > bytes || (uint64_t)b + span > bytes) {
    ErrOut("BF444: captions do not fit the %u-byte VANC area; not sent", bytes);
    return 0;
  }
  // The caption library's encoder writes its line waveform (copy 1).
  AjaCC608Encode enc;
  bool any = false;
  if (flags & DFRAME_CC_FIELD1) {
    enc.EncodeLine(frame->caption[0], frame->caption[1], vanc + a, 1);
    any = true;
  }
  if (flags & DFRAME_CC_FIELD2) {
    const uint32_t at = (flags & DFRAME_CC_FIELD1) ? 2 : 0;
    enc.EncodeLine(frame->caption[at], frame->caption[at + 1], vanc + b, 1);
    any = true;
  }
  if (!any) return 0;
  memcpy(vanc + a + 1920, vanc + a, 1920);
  if (flags & DFRAME_CC_FIELD2) memcpy(vanc + b + 1920, vanc + b, 1920);
  return 0;
}

namespace {

// The film formats (23.98, 24 and 25 Hz of the 2K, 4K and 2048-line
// rasters) carry no captions.
bool isFilmFormat(uint32_t sf)
{
  const uint32_t rate = sf & 0xFFu;
  if (rate != 0x17 && rate != 0x18 && rate != 0x19) return false;
  switch (sf & ~0xFFu) {
  case 0x2500C000u: case 0x2510C000u: case 0x2640F000u: case 0x26410000u:
  case 0x4500C000u: case 0x4510C000u: case 0x4640F000u: case 0x46410000u: return true;
  default: return false;
  }
}

// The caption library's CDP frame-rate code of a whole-number rate (the
// 1000/1001 rates rounded down); 0 for a rate a CDP cannot name.
uint8_t cdpRateCode(uint32_t fps)
{
  switch (fps) {
  case 23: return 1;
  case 24: return 2;
  case 25: return 3;
  case 29: return 4;
  case 30: return 5;
  case 50: return 6;
  case 59: return 7;
  case 60: return 8;
  default: return 0;
  }
}

} // namespace

int32_t CBlueFish444::InsertPlay708(DFRAME* frame)
{
  if (isFilmFormat(m_signalFormat)) return 0;
  const uint32_t length = std::min<uint32_t>(frame->captionLength, DFRAME_CAPTION_BYTES);
  if (!(frame->captionFlags & DFRAME_CC_DIGITAL) || length <= 7 || !m_vbEnabled) return 0;
  // The caption part: a 7-byte header, then the frame's CDP.
  KvCCTriple triples[31];
  size_t count = 0;
  if (!kvParseCdp(frame->caption + 7, length - 7, triples, 31, &count, nullptr, nullptr) || !count) {
    ErrOut("BF444: frame %d carries no readable 708 caption packet; not sent", (int)frame->frameNumber);
    return 0;
  }
  uint8_t ccData[31 * 3];
  for (size_t i = 0; i < count; ++i) {
    ccData[3 * i] = uint8_t(0xF8u | (triples[i].valid ? 4u : 0u) | (triples[i].type & 3u));
    ccData[3 * i + 1] = triples[i].b1;
    ccData[3 * i + 2] = triples[i].b2;
  }
  const uint32_t fps = m_vid.scale ? m_vid.rate / m_vid.scale : 0;
  const uint8_t rate = cdpRateCode(fps);
  if (!rate) return 0;
  AjaCC708Encode encoder;
  encoder.SetFrameRate(rate);
  const uint16_t* words = nullptr;
  int32_t n = 0;
  if (!encoder.MakePacket(ccData, uint32_t(3 * count), &n) || !encoder.GetPacket(&words, &n) || n <= 0) return 0;
  // The packet's line of the VANC area in front of the picture, never past it.
  const uint32_t height = (uint32_t)abs(m_vid.bmi.height);
  const uint32_t width = (uint32_t)abs(m_vid.bmi.width);
  const int64_t line = height < 1080 ? 1 : int64_t(m_vancLines) + int64_t(m_videoLines) - 1104;
  const uint32_t pitch = width * 16 / 6;
  if (line < 0 || !pitch || uint64_t(line + 1) * pitch > m_baseVancBytes) {
    ErrOut("BF444: 708 captions do not fit the %u-byte VANC area; not sent", m_baseVancBytes);
    return 0;
  }
  uint8_t* at = frame->data - m_baseVancBytes + size_t(line) * pitch;
  CNTV2SMPTEAncData anc;
  anc.InsertAncLine(words, uint32_t(n), at, 0, pitch, false, 0);
  return 0;
}

int32_t CBlueFish444::TransferPlayFrame()
{
  ++m_playPasses;
  DFRAME* pairs[DEVIO_AUDIO_PAIRS] = {};
  DFRAME* f = nullptr;
  auto freePairs = [&]() {
    for (DFRAME*& p : pairs) freeFrame(p);
  };
  if (!m_output[0]) {
    // No card output: the queue drains at the worker's pace and the status
    // follows it.
    f = m_playQ ? static_cast<DFRAME*>(d_ListRemoveTail(m_playQ)) : nullptr;
    for (uint32_t k = 0; k < DEVIO_AUDIO_PAIRS; ++k)
      pairs[k] = m_audioPlayQ[k] ? static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[k])) : nullptr;
    if (f) {
      {
        std::lock_guard<std::mutex> lock(m_statusLock);
        copyStatus(&m_playRing[0], f);
        m_playRingId[0] = 0;
        m_playRingUsed = true;
        if (m_curStatus) memcpy(m_curStatus, &m_playRing[0], AV_FRAME_STATUS_BYTES);
      }
      if (!CodecRunning()) AddVidMon(f, 1);
      PreviewQueueAdd(&f, 1);
      freeFrame(f);
    }
    freePairs();
    return 0;
  }
  if (!countOf(m_playQ)) return (int32_t)m_framePeriodMs;
  const int32_t mode = m_transportMode.load();
  if (mode == 2) {
    // The sound of the opened pairs is waited for; a board without sound
    // waits for none.
    const uint32_t n = m_openAudio ? m_aud.wfx.channels / 2u : 0u;
    if (n >= 1 && n <= 8)
      for (uint32_t k = 0; k < n; ++k)
        if (!countOf(m_audioPlayQ[k])) return 0;
  }
  f = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
  if (!f) return 5;
  if (f->framesLeft == 0 || !f->data) {
    freeFrame(f);
    return 5;
  }
  // A decoded DVCPRO HD picture is narrower than the card's lines.
  if (const uint32_t dvHd = m_dvHdWidth;
      dvHd && !m_dvHdWiden.Resample(f, dvHd, (uint32_t)m_hostVid.bmi.width, (uint32_t)abs(m_hostVid.bmi.height))) {
    ErrOut("ERROR(BF-444): no card picture of DVCPRO HD frame %d; not sent", (int)f->frameNumber);
    freeFrame(f);
    return 5;
  }
  BLUEVELVETC_HANDLE outs[4] = {m_output[0], m_output[1], m_output[2], m_output[3]};
  uint32_t ids[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t unique[4] = {};
  int outputs = 0;
  while (outputs < 4 && outs[outputs]) ++outputs;
  bool droppedToPause = false;   // the output's drops paused the board in this pass
  try {
    if (m_superimpose.load()) DoSuperimpose(f);
    if (f->positionFlags & DFRAME_POS_LAST) {
      DevioSetStateWord(&m_state.flags, DevioStateWord(&m_state.flags) | 0x400u);
      DevioSetStateWord(&m_state.end, f->frameNumber);
    } else if (f->positionFlags & DFRAME_POS_FIRST) {
      DevioSetStateWord(&m_state.end, -1);
    }
    const uint32_t P = m_framePeriodMs >= 1 ? (uint32_t)m_framePeriodMs : 1;
    uint32_t counter = 0;
    uint32_t still = 0;   // intervals the first picture stands before its target
    // The pass keeps the mode it began in: a picture taken while paused is
    // a still even when play comes during the pass. Taken for the cued
    // first picture, it would start play with the first picture's sound,
    // and every later picture would go out with the sound of the one after.
    const bool cued = mode == 2 && m_playTarget != -1;
    if (cued) {
      for (int q = 0; q < outputs; ++q) bfcVideoPlaybackStop(outs[q], 0, 1);
      bfcWaitVideoOutputSync(outs[0], m_updateFormat, &counter);
      const uint32_t now = vsyncGetCurMs(), target = (uint32_t)m_playTarget;
      const uint32_t until = (target - now) / P;
      const int32_t level = (int32_t)GetPlayFifoLevel();
      if (target > now && (int32_t)until >= level) {
        ErrOut("->Play Frame %d in +%d[%d frames]Ms Buffered Frames = %d In Q (%d)", f->frameNumber, (int)(target - now),
               (int)until, level, (int)countOf(m_playQ));
        // The time to the target is a still of the first picture without
        // sound; the picture itself, with its sound, goes out at the target.
        const int32_t hold = (int32_t)until - level;
        if (hold > 1) still = (uint32_t)hold - 1;
      }
    }
    uint32_t lines = 0, bpl = 0;
    bfcGetVideoHeight(m_outputMode, m_updateFormat, &lines);
    bfcGetVideoBytesPerLine(m_outputMode, m_updateFormat, m_memoryFormat, &bpl);
    if (m_updateFormat == 0) lines *= 2;
    uint32_t q = 1;
    if (abs(m_vid.bmi.height) >= 2160) q = outs[2] ? 2 : 4;
    void* sync[4] = {};
    uint32_t underrunCount = 0;
    for (int o = 0; o < outputs; ++o) {
      sync[o] = bfcSyncInfoCreate(outs[o]);
      if (mode == 1) {
        bfcVideoPlaybackStart(outs[o], 0, 0);
        bfcWaitVideoOutputSync(outs[o], m_updateFormat, &counter);
        bfcVideoPlaybackStop(outs[o], 0, 1);
      }
      uint32_t underrun = 0;
      for (int t = 0; t < 25 && ids[o] == 0xFFFFFFFFu; ++t) {
        void* address = nullptr;
        if (bfcVideoPlaybackAllocate(outs[o], &address, &ids[o], &underrun) != 0) {
          ids[o] = 0xFFFFFFFFu;
          bfcWaitVideoOutputSync(outs[o], m_updateFormat, &counter);
        }
      }
      if (o == 0) underrunCount = underrun;   // output 0's running under-run count
      if (ids[o] == 0xFFFFFFFFu) {
        ErrOut("No Buffer Allocation available");
        for (int r = 0; r < o; ++r) bfcVideoPlaybackRelease(outs[r], ids[r]);
        for (int r = 0; r <= o; ++r) bfcSyncInfoDelete(outs[r], sync[r]);
        freeFrame(f);
        HwStopPlay();
        HwStartPlay();
        return 0;
      }
    }

    struct Dma {
      uint32_t at, bytes;
    } dma[4] = {{0, q * bpl * lines},
                {bpl, (q * lines - 1) * bpl},
                {q * bpl * lines, q * bpl * lines},
                {q * bpl * lines + bpl, (q * lines - 1) * bpl}};
    // The picture the outputs send; a host frame shorter than that is
    // padded with black rather than read past its end.
    uint32_t need = 0;
    for (int o = 0; o < outputs; ++o) need = std::max(need, dma[o].at + dma[o].bytes);
    const uint8_t* src = f->data;
    std::vector<uint8_t> padded;
    if (f->length < need) {
      if (f->capacity >= need) {
        FillBlack(f->data + f->length, need - f->length);
      } else {
        padded.resize(need);
        memcpy(padded.data(), f->data, f->length);
        FillBlack(padded.data() + f->length, need - f->length);
        src = padded.data();
      }
    }
    // The host's 24-bit RGB goes to the card in the card's byte order, as
    // the record step turns it round on the way in; the frame keeps the
    // host's for the monitors.
    if (m_bits == 24 && m_memoryFormat == 9) {
      uint8_t* to = src == padded.data() ? padded.data() : (m_playRgb.resize(need), m_playRgb.data());
      BlueSwapRedBlue24(src, to, need / 3);
      if (to != src) memcpy(to + need / 3 * 3, src + need / 3 * 3, need % 3);
      src = to;
    }
    for (int o = 0; o < outputs; ++o)
      bfcDmaWriteToCardAsync(outs[o], src + dma[o].at, dma[o].bytes, sync[o], (ids[o] & 0xFFFu) | 0x1000u, 0);

    // A still of the pause takes the pairs queued with it, as long as the
    // board is paused still; once play came, those pairs are play's.
    const bool pausedNow = mode == 1 && m_transportMode.load() == 1;
    TransferPlayAudio(f, ids[0], mode == 1 && !pausedNow ? nullptr : pairs, pausedNow);

    // VANC in front of the picture, when the frame keeps one there.
    uint32_t vancBytes = 0;
    bfcGetVancBytesPerFrame((int)m_cardType, m_outputMode, m_memoryFormat, &vancBytes);
    if (m_baseVancBytes && vancBytes && (uint32_t)m_frameOffset >= m_baseVancBytes) {
      InsertPlayCaptions(f);
      bfcDmaWriteToCardAsync(outs[0], f->data - m_baseVancBytes, std::min(vancBytes, m_baseVancBytes), nullptr,
                             (ids[0] & 0xFFFu) | 0x31000u, 0);
    }
    for (int o = 0; o < outputs; ++o) {
      bfcSyncInfoWait(outs[o], sync[o], 20);
      bfcSyncInfoDelete(outs[o], sync[o]);
    }
    if (cued) {
      for (int o = 0; o < outputs; ++o) bfcVideoPlaybackStart(outs[o], 0, 0);
      m_playTarget = -1;
      m_transportMode = 2;
    }
    if (still) {
      // The still: the same picture in buffers of its own, with silence
      // and the picture's timecode, presented ahead of the picture.
      uint32_t sid[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
      bool ok = true;
      for (int o = 0; o < outputs && ok; ++o) {
        uint32_t underrun = 0;
        void* address = nullptr;
        if (bfcVideoPlaybackAllocate(outs[o], &address, &sid[o], &underrun) != 0) ok = false;
      }
      if (ok) {
        for (int o = 0; o < outputs; ++o)
          bfcDmaWriteToCardAsync(outs[o], src + dma[o].at, dma[o].bytes, nullptr, (sid[o] & 0xFFFu) | 0x1000u, 0);
        TransferPlayAudio(f, sid[0], nullptr, false);
        for (int o = 0; o < outputs; ++o) {
          uint32_t id = 0;
          bfcVideoPlaybackPresent(outs[o], &id, (sid[o] & 0xFFFu) | 0x1000u, still, 0, (uint32_t)f->frameNumber & 1u);
        }
      } else {
        for (int o = 0; o < outputs; ++o)
          if (sid[o] != 0xFFFFFFFFu) bfcVideoPlaybackRelease(outs[o], sid[o]);
        f->framesLeft = (int32_t)still + 1;   // no room for a still: held as one
      }
    }
    const uint32_t repeat = f->framesLeft > 0 ? (uint32_t)f->framesLeft : 1;
    for (int o = 0; o < outputs; ++o)
      bfcVideoPlaybackPresent(outs[o], &unique[o], (ids[o] & 0xFFFu) | 0x1000u, repeat, 0, (uint32_t)f->frameNumber & 1u);

    const uint32_t now = vsyncGetCurMs();
    if (underrunCount && underrunCount != m_lastUnderrun && DevioStateSpeed(&m_state) == 65520 && m_transportMode.load() == 2 &&
        m_playTarget == -1 && (m_lastHoldMs == 0xFFFFFFFFu || now - m_lastHoldMs > 1000)) {
      ErrOut("Playback Dropped Frames (%d) In Play Q (%d)", (int)(underrunCount - m_lastUnderrun), (int)countOf(m_playQ));
      // A transcoding program keeps playing through drops.
      if ((m_productionMode & 1u) && !IsTranscoderProcess()) {
        // The stop drops what the output has queued: it stands on the frame
        // it shows now, well behind this one, and the paused status names
        // that one before anybody sees the pause. Read from the card before
        // the stop, which leaves no frame to read.
        Frame(nullptr, nullptr, 0);
        {
          std::lock_guard<std::mutex> lock(m_statusLock);
          if (m_curStatus && m_playRingUsed) memcpy(m_curStatus, &m_playShown, AV_FRAME_STATUS_BYTES);
        }
        m_transportMode = 1;
        DevioSetStateCommand(&m_state, 1);  // callers ask Status() meanwhile
        HwStopPlay();
        droppedToPause = true;
      }
    }
    m_lastUnderrun = underrunCount;
    if (f->framesLeft > 1 || still) m_lastHoldMs = now;

    const uint32_t slot = unique[0] % 30;
    {
      std::lock_guard<std::mutex> lock(m_statusLock);
      copyStatus(&m_playRing[slot], f);
      m_playRingId[slot] = unique[0];
      m_playRingUsed = true;
      if (m_curStatus && !droppedToPause) memcpy(m_curStatus, &m_playRing[slot], AV_FRAME_STATUS_BYTES);
    }

    f->flags = (f->flags & ~1u) | 2u;
    f->ms = CurrentBlankMs();
    for (int k = 7; k >= 0; --k) {
      if (pairs[k]) AddAudMon(pairs[k], k);
    }
    freePairs();
    if (!CodecRunning()) AddVidMon(f, 1);
    if (droppedToPause && m_videoMonitorHandle && g_devioModeHooks.handleSetMode) {
      // Told once this frame has reached the monitor, which then stands on
      // the paused status's frame. A block of its own: a caller's command
      // may be rewriting the state block meanwhile.
      MEDIACMD pause;
      initMediaCmd(&pause, 1);
      pause.flags = MCMDF_VALUE;
      pause.value = Frame(nullptr, nullptr, 0);
      g_devioModeHooks.handleSetMode(m_videoMonitorHandle, &pause);
    }
    PreviewQueueAdd(&f, 1);
    freeFrame(f);
    ++m_framesPlayed;
  } catch (const std::exception& e) {
    for (int o = 0; o < outputs; ++o)
      if (ids[o] != 0xFFFFFFFFu) bfcVideoPlaybackRelease(outs[o], ids[o]);
    ErrOut("ERROR: Exception\n%s(%d) %s", BF_PLAY_SOURCE, __LINE__, e.what());
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DevIOBF444Thread): %s\n", "Exception Error BF444:TransferPlayFrame");
    freeFrame(f);
    freePairs();
  }
  if (m_transportMode.load() == 2) {
    uint32_t level = 0;
    bfcQueryCardProperty32(m_output[0], BLUE_PROP_PLAYBACK_FIFO_STATUS, &level);
    if (level < 5) return 0;
  }
  return 5;
}
