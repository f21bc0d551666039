// Scope engine feed: video and audio frames into the engine's queues (the
// newest video frame, two audio frames a pair), the format records, the
// audio monitor output, the channel levels and the takers of the workers.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "deviobase.h"
#include "devioloudness.h"
#include "deviomonitor.h"
#include "framemem.h"
#include "kvaudiopairs.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvos.h"
#include "vclock.h"
#include "wavevector.h"

namespace {

// Codec codes whose frames are copied rather than shared (compressed data
// the board reuses).
constexpr uint32_t kCompressed[] = {
    0x3031446D, 0x3033446D, 0x3034446D, 0x3130374D, 0x3130676D, 0x3163676D, 0x31637661, 0x3176676D, 0x3230676D,
    0x3263676D, 0x3267706D, 0x3276676D, 0x34323634, 0x34363248, 0x34363258, 0x34363268, 0x34363269, 0x34363278,
    0x34504D46, 0x3532636D, 0x3532766D, 0x3533636D, 0x3533766D, 0x3731636D, 0x3731766D, 0x41564331, 0x41566D70,
    0x41567835, 0x41567861, 0x49323634, 0x53454D4D, 0x61697649, 0x6169765F, 0x61764C54, 0x61766331, 0x61766334,
    0x61766355, 0x61766356, 0x6765706D, 0x68766331, 0x6D706732, 0x6D78336E, 0x6D78346E, 0x6D783470, 0x6D78356E,
    0x6D783570, 0x78617634, 0x78617663, 0x78617673};
static_assert(sizeof(kCompressed) / sizeof(kCompressed[0]) == 49, "compressed codes");

bool isCompressed(uint32_t code) { return std::find(std::begin(kCompressed), std::end(kCompressed), code) != std::end(kCompressed); }

void logError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO): %s\n", text); }

// The arrival stamp: the 64-bit word after the data length.
uint32_t stampOf(const DFRAME* f)
{
  uint32_t v;
  memcpy(&v, f->reserved8444, 4);
  return v;
}
// Writes all 8 bytes, so no old upper half is left behind; stampOf reads the first four back.
void setStamp(DFRAME* f, uint32_t ms)
{
  const uint64_t v = ms;
  memcpy(f->reserved8444, &v, 8);
}

// A null frame is accepted, so callers can pass slots that were never filled. After a failed
// release the pointer is dropped and not tried again.
void freeOrLog(DFRAME** f, const char* message)
{
  if (*f && DFrameMem(DFM_FREE, 0, 0, f) != 0) {
    logError(message);
    *f = nullptr;
  }
}

// Takes no lock of its own.
void emptyQueue(d_List* q, const char* message)
{
  while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(q))) freeOrLog(&f, message);
}

// Does nothing without a handle, or when the monitor service is not installed.
void monitorCommand(AvHandle* h, int32_t command)
{
  if (!h || !g_devioMonitorServices.setMode) return;
  MEDIACMD c;
  memset(&c, 0, sizeof(c));
  c.marker = MEDIACMD_MARKER;
  c.size = sizeof(MEDIACMD);
  c.channel = -1;
  c.videoMask = c.audioMask = c.dataMask = 0xFFFFFFFFu;
  c.value = c.start = c.end = -1;
  c.speed = 0x7FFFFFFF;
  c.command = command;
  g_devioMonitorServices.setMode(h, &c);
}

// Finds the first board that plays channel 1 or 2, the two low bits; the board list ends at its
// first null entry.
CDevio* monitorAudioBoard(AvHandle* h)
{
  if (!h) return nullptr;
  for (int i = 0; i < DEVIO_HANDLE_BOARDS && h->audioBoards[i]; ++i)
    if (h->audioChannels[i] & 3u) return h->audioBoards[i];
  return nullptr;
}

} // namespace

// The count of pairs seen so far starts again from zero, and AddAudioFrame raises it as pairs
// arrive. Frames of pairs at or above the limit set here are ignored.
void CWaveVector::SetAudioPairs(uint32_t pairs)
{
  m_audioHigh = 0;
  m_audioPairs = std::min<uint32_t>(pairs, WV_AUDIO_PAIRS);
}

// Looks at the even bits only, one for each pair: mask 0x0F has bits 0 and 2 set and gives two
// pairs.
void CWaveVector::SetAudioChannels(uint32_t mask)
{
  uint32_t n = 0;
  for (int b = 0; b < 32; b += 2) n += (mask >> b) & 1u;
  SetAudioPairs(n);
}

// Any number is accepted; one that no incoming pair matches leaves the monitor silent.
uint32_t CWaveVector::SetMonitorAudioPair(uint32_t pair)
{
  m_selectedPair = pair;
  return pair;
}

// Queues a copy of the frame, stamped with its arrival time; the caller keeps its own. The return
// value is 0 on failure too, so a lost frame shows only in the log.
int32_t CWaveVector::AddVideoFrame(DFRAME* frame)
{
  if (!m_enabled.load() || !frame) return 0;
  if (!Running()) StartThread();
  // A board that did not announce its new format: the frame comes with
  // the board's record.
  if (m_owner) {
    const XJQVIDEO& b = m_owner->m_vid;
    bool differs;
    {
      std::lock_guard<std::mutex> info(m_infoLock);
      differs = b.bmi.width != m_videoIn.bmi.width || b.bmi.height != m_videoIn.bmi.height ||
                b.bmi.compression != m_videoIn.bmi.compression || b.bmi.bitCount != m_videoIn.bmi.bitCount ||
                b.bytesPerLine != m_videoIn.bytesPerLine;
    }
    // Called after the lock above is released, because SetVideoInfo takes the same non-recursive
    // mutex. A record without a size is not passed on.
    if (differs && b.bmi.width > 0 && b.bmi.height != 0) SetVideoInfo(&b);
  }
  bool compressed;
  {
    std::lock_guard<std::mutex> info(m_infoLock);
    compressed = isCompressed(m_video.fccHandler);
  }
  // Compressed data of zero length has nothing to analyse, and the previous frame stays in the
  // queue.
  if (compressed && frame->length == 0) return 0;
  // Pictures are copied too, not shared: the boards go on drawing into the
  // frames they handed over (superimposed text on a frame shown again), and
  // a shared buffer would be read by the workers while it is written.
  const bool copy = true;
  DFRAME* mine = nullptr;
  DFRAME* src = frame;
  if (copy) {
    if (DFrameMem(DFM_COPY, 0, uintptr_t(&src), &mine) != 0) {
      logError("Unable to copy frame for wavevector");
      freeOrLog(&mine, "Unable to free old WaveVector frames from Q");
      return 0;
    }
    if (!mine) {
      logError("Copy frame returned NULL for wavevector");
      return 0;
    }
  } else {
    if (DFrameMem(DFM_SHARE, 0, uintptr_t(&src), &mine) != 0) logError("Unable to duplicate frame for wavevector ");
    if (!mine) {
      logError("DuplicateFrame returnned NULL frame");
      return 0;
    }
  }
  // The takers compare this stamp with the last one they saw to tell a new frame from one already
  // handled.
  setStamp(mine, kvOSGetMs());
  mine->link[0] = mine->link[1] = mine->link[2] = 0;
  // The status analysis judges every frame, not only the newest one a
  // worker happens to find: it gets a queue of its own.
  bool status = false;
  // The low 24 bits hold the scope type, and disabled slots do not count. Without a status slot
  // the second queue is not fed.
  for (const ScopeSlot& s : m_slots) status = status || (s.enabled.load() && (s.type.load() & 0xFFFFFFu) == WV_STATUS);
  if (status) {
    DFRAME* share = nullptr;
    DFRAME* from = mine;
    // Shares the copy just made, so both queues use one picture buffer and each frees its own
    // share.
    if (DFrameMem(DFM_SHARE, 0, uintptr_t(&from), &share) != 0 || !share) {
      logError("Unable to duplicate frame for wavevector analysis");
      freeOrLog(&share, "Unable to free old WaveVector frames from Q");
    } else {
      share->link[0] = share->link[1] = share->link[2] = 0;
      d_ListLock(&m_analysisQ);
      d_ListAddHead(&m_analysisQ, share);
      bool dropped = false;
      // Bounded, since full pictures would pile up behind a slow worker. The oldest goes first, so
      // what remains is still in order.
      while (d_ListCount(&m_analysisQ) > kAnalysisQueueMax) {
        DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(&m_analysisQ));
        freeOrLog(&old, "Unable to free old WaveVector frames from Q");
        dropped = true;
      }
      d_ListUnLock(&m_analysisQ);
      // Only the first counted drop is reported, to keep the log from filling; the later ones just
      // raise the counter. The message is written outside the list lock.
      if (dropped && m_analysisDropped.fetch_add(1) == 0)
        ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO): %s\n", "Quality analysis falls behind: frames left unanalysed");
    }
  } else if (d_ListCount(&m_analysisQ) > 0) {
    // No status slot any more: what waited goes.
    d_ListLock(&m_analysisQ);
    emptyQueue(&m_analysisQ, "Unable to free old WaveVector frames from Q");
    d_ListUnLock(&m_analysisQ);
  }
  d_ListLock(&m_videoQ);
  d_ListAddHead(&m_videoQ, mine);
  // One frame stays. The new one enters before the old one leaves, so the queue is never seen
  // empty in between.
  while (d_ListCount(&m_videoQ) >= 2) {
    DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(&m_videoQ));
    freeOrLog(&old, "Unable to free old WaveVector frames from Q");
  }
  d_ListUnLock(&m_videoQ);
  return 0;
}

// Serves three users in turn: the loudness word, the computer's speakers, and the audio queues
// with their levels. The caller's frame is not changed.
int32_t CWaveVector::AddAudioFrame(DFRAME* frame, int32_t pair)
{
  if (!m_enabled.load()) return 0;
  if (!Running()) StartThread();
  const uint32_t pairs = m_audioPairs.load();
  if (pairs == 0 || pair < 0 || uint32_t(pair) >= pairs || !frame || frame->length == 0) return 0;
  // Keeps the number of the highest pair that delivered data, plus one.
  if (uint32_t(pair) >= m_audioHigh.load()) m_audioHigh = uint32_t(pair) + 1;
  if (m_owner) {
    // The board measures before it hands the frame on, on this thread.
    uint32_t word = 0;
    for (int g = 0; g < 2 && g < DEVIO_LOUD_GROUPS; ++g) {
      if (m_owner->m_loudChannels[g] == 0 || !m_owner->m_loudMeterB[g] ||
          m_owner->m_loudType[g] == DEVIO_LOUD_TYPE_TRUE_PEAK)
        continue;
      // The stored value is in hundredths: -2300 is -23 LKFS, and (-23 + 59) * 1110 gives 39960.
      // Levels of -59 and below give 0, and the top is cut at 65535 to fit 16 bits.
      const double lkfs = m_owner->m_loudValue[g] / 100.0;
      const double code = std::min(std::max((lkfs + 59) * 1110, 0.0), 65535.0);
      // Group 0 fills the low half and group 1 the high half; a skipped group leaves its half at
      // 0.
      word |= uint32_t(lround(code)) << (16 * g);
    }
    // Both groups are stored in one write, so a reader never mixes the halves of two measurements.
    m_loudnessWord.store(word);
  }

  // The selected pair also goes to the computer's speakers.
  const int32_t transport = m_lastTransport.load();
  if (g_wvAudioMonitor.load() && transport != 1 && transport != 2 && m_monitor && uint32_t(pair) == m_selectedPair) {
    DFRAME* copy = nullptr;
    DFRAME* src = frame;
    // A copy of its own, because the conversion and gain below change the samples that the scopes
    // read from the original.
    if (DFrameMem(DFM_COPY, 0, uintptr_t(&src), &copy) != 0 || !copy) {
      logError("Fail allocating audio frame for wavevector");
      freeOrLog(&copy, "Error freeing frame after put audio fail");
      // Leaves at once, so this frame misses the scopes' queue too.
      return -1;
    }
    // Converted by bit depth: 32-bit samples become the 16-bit the monitor
    // plays; 16-bit ones pass unchanged whatever the frame's length.
    uint32_t engineBits;
    {
      std::lock_guard<std::mutex> g(m_audioLock);
      engineBits = m_audio.wfx.bitsPerSample;
    }
    if (engineBits > 16) {
      // Eight bytes hold one pair of 32-bit samples: 4096 bytes are 512 pairs and shrink to 2048
      // bytes of 16-bit samples.
      AudioDeinterleave32to16(frame->data, copy->data, nullptr, 0, frame->length / 8);
      copy->length = frame->length / 2;
    }
    CDevio* board = monitorAudioBoard(m_monitor);
    // Four or more frames waiting mean playback lags behind the source. Commands 1 and 2 then go
    // out in the same order as after SetAudioInfo sets the monitor's format.
    if (board && !IsScopeHostProcess() && board->BufsInPlayQ(0, 3) >= 4) {
      monitorCommand(m_monitor, 1);
      monitorCommand(m_monitor, 2);
    }
    copy->flags = (copy->flags & ~DFRAME_F_PLAY_VIDEO) | DFRAME_F_PLAY_AUDIO;
    const float gain = g_devioApi.audioGain;
    // A gain of exactly 1 would change nothing, so the samples are not touched.
    if (gain != 1.0f) {
      if (board && board->m_aud.wfx.bitsPerSample == 16)
        AudioGain16(reinterpret_cast<int16_t*>(copy->data), copy->length / 2, gain);
      else
        AudioGain32(reinterpret_cast<int32_t*>(copy->data), copy->length / 4, gain);
    }
    bool taken = false;
    if (board) {
      copy->link[0] = copy->link[1] = copy->link[2] = 0;
      if (copy->flags & DFRAME_F_PTS45K) {
        // 45 ticks make one millisecond: 90000 becomes 2000. The flag is cleared so that the value
        // is not divided again.
        copy->refSize /= 45;
        copy->flags &= ~DFRAME_F_PTS45K;
      }
      // A result of 0 means the board has taken the frame over; otherwise it is still ours and is
      // freed below.
      taken = board->PutPlayFrame(&copy, 0, 1, 3) == 0;
    }
    if (!taken) {
      logError("Error avPutPlayFrame audio in wavevecotor");
      freeOrLog(&copy, "Error freeing frame after put audio fail");
    }
  }

  bool audioScope = false;
  for (auto& s : m_slots) audioScope = audioScope || WvIsAudioType(s.type);
  // Without an audio scope neither the copy nor the levels are needed.
  if (!audioScope) return 0;
  DFRAME* copy = nullptr;
  DFRAME* src = frame;
  // Copied from the caller's frame again, at full depth, not from the converted monitor copy.
  if (DFrameMem(DFM_COPY, 0, uintptr_t(&src), &copy) != 0) logError("Unable to copy frame for wavevector audio");
  if (!copy) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO): %s\n", "Unable to allocate audio buffer for analysis");
    return 0;
  }
  setStamp(copy, kvOSGetMs());
  copy->link[0] = copy->link[1] = copy->link[2] = 0;
  d_List* q = &m_audioQ[pair];
  d_ListLock(q);
  d_ListAddHead(q, copy);
  // Two frames a pair are kept. TakeAudioFrames reads the older one, which gives the other pairs
  // of the same moment time to arrive.
  while (d_ListCount(q) > 2) {
    DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(q));
    freeOrLog(&old, "Unable to free audio frame Q for wavevector ");
  }
  d_ListUnLock(q);

  for (int i = 0; i < WV_SLOTS; ++i) {
    const uint32_t t = m_slots[i].type & 0xFFFFFFu;
    // Type 31 is an audio type as well, but its levels are not computed here.
    if (t == 31 || !WvIsAudioType(t)) continue;
    DFRAME* frames[WV_AUDIO_PAIRS] = {};
    uint32_t stamps[WV_AUDIO_PAIRS] = {};
    // The stamps start at zero, so the queued frames count as new. The release below runs whether
    // or not the set was complete, since entries may be filled or null.
    if (TakeAudioFrames(frames, stamps) == 0) ComputeAudioLevels(frames, i);
    ReleaseAudioFrames(frames);
  }
  return 0;
}

// Interleaves the pairs into one buffer and takes each channel's peak from it. Frames are only
// read; the caller releases them.
int32_t CWaveVector::ComputeAudioLevels(DFRAME** frames, int32_t slot)
{
  if (!frames || !frames[0] || slot < 0 || slot >= WV_SLOTS) return 0;
  uint32_t align, bitsPerSample;
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    align = m_audio.wfx.blockAlign;
    bitsPerSample = m_audio.wfx.bitsPerSample;
  }
  if (align == 0) return 0;
  uint32_t n = 0xFFFFFFFFu, channels = 2;
  for (int p = 0; p < WV_AUDIO_PAIRS; ++p) {
    if (!frames[p]) continue;
    // The shortest pair sets the length, so no pair is read past its end: 4096 and 4000 bytes at 8
    // bytes a sample pair give n = 500.
    n = std::min(n, frames[p]->length / align);
    if (p > 0) channels += 2;
  }
  channels = std::min<uint32_t>(channels, 16);
  // The 20/24-bit interleave always writes four pairs a frame: the buffer
  // holds them whatever the channel count.
  const bool fourPairs = bitsPerSample == 20 || bitsPerSample == 24;
  // Room is counted as 32-bit samples, 8 bytes a pair. With n = 500, four channels need 8000
  // bytes, but 20 or 24 bits need 16000 for the four fixed pairs.
  const size_t bytes = size_t(fourPairs ? std::max<uint32_t>(channels / 2, 4) : channels / 2) * n * 8;
  // At least one byte is requested, as calloc may return null for zero and that would look like a
  // failure. Zeroed memory also leaves channels without data silent.
  uint8_t* buf = static_cast<uint8_t*>(calloc(1, bytes ? bytes : 1));
  if (!buf) return 0;
  const uint8_t* d[8];
  for (int p = 0; p < 8; ++p) d[p] = frames[p] ? frames[p]->data : nullptr;
  {
    // Held while m_levels is written.
    std::lock_guard<std::mutex> g(m_audioLock);
    switch (bitsPerSample) {
    case 16:
      if (channels <= 8) AudioInterleave16to16(buf, d[0], d[1], d[2], d[3], n, channels);
      else AudioInterleave16to16_16(buf, d, n, channels);
      AudioChannelPeaks16(buf, channels, uint32_t(bytes), n, m_channelBits, m_levels);
      break;
    case 20: case 24:
      AudioInterleave24to32(buf, d[0], d[1], d[2], d[3], n);
      // This interleave always yields eight channels of four bytes, hence 32 bytes a step,
      // whatever the number of pairs that arrived.
      AudioChannelPeaks32(buf, 8, uint32_t(bytes), std::min<uint32_t>(n, uint32_t(bytes / 32)), m_channelBits, m_levels);
      break;
    case 32:
      if (channels <= 8) AudioInterleave32to32(buf, d[0], d[1], d[2], d[3], n, channels);
      else AudioInterleave32to32_16(buf, d, n, channels);
      AudioChannelPeaks32(buf, channels, uint32_t(bytes), n, m_channelBits, m_levels);
      break;
    default: break;
    }
  }
  // The loudness groups repeat over the 16 channel entries.
  if (m_owner)
    for (int c = 0; c < 16; ++c) m_slots[slot].loudness[c] = m_owner->m_loudValue[c % DEVIO_LOUD_GROUPS];
  free(buf);
  return 0;
}

// Takes over a new format and empties the queues, as their frames belong to the old one. A null
// record only empties them.
int32_t CWaveVector::SetVideoInfo(const XJQVIDEO* vid)
{
  std::lock_guard<std::mutex> info(m_infoLock);
  // The board announces its format again after a frame of that format may
  // already wait here (the feed takes a board's new format from the frame
  // itself): nothing it holds is of another format, and a paused picture
  // dropped now would leave the scopes on the previous source's trace.
  if (vid && memcmp(vid, &m_videoIn, sizeof *vid) == 0) return 0;
  // The order is m_infoLock, then m_videoQ, then m_analysisQ. Code that needs more than one of
  // them must keep to it, or it can deadlock with this method.
  d_ListLock(&m_videoQ);
  emptyQueue(&m_videoQ, "Failed Free DF wavevector video Q");
  emptyQueue(&m_packetQ, "Failed Free DF wavevector RTP Q");
  d_ListLock(&m_analysisQ);
  emptyQueue(&m_analysisQ, "Failed Free DF wavevector video Q");
  d_ListUnLock(&m_analysisQ);
  for (auto& q : m_audioQ) emptyQueue(&q, "Failed Free DF wavevector Audio Q");
  if (vid) {
    // A region that was the whole of the previous picture is the whole of
    // the new one (a region set while the previous format was still known
    // here was held to its size).
    const uint32_t oldW = uint32_t(m_video.bmi.width), oldH = uint32_t(abs(m_video.bmi.height));
    // Worked out before m_video is overwritten, as it needs the old size. A 1920 x 1080 region on
    // a 1920 x 1080 picture becomes 1280 x 720 with a 720-line source instead of staying a partial
    // area.
    const bool whole = oldW && oldH && m_activeL == 0 && m_activeT == 0 && m_activeR == oldW && m_activeB == oldH;
    m_videoIn = *vid;
    m_video = *vid;
    XJQBITMAPHEADER& b = m_video.bmi;
    // m_video always has a positive height; m_videoIn keeps the sign, from which GetData learns
    // the row order.
    if (b.height < 0) b.height = -b.height;
    const int32_t h = b.height;
    // A standard-definition picture narrower than 720 is shown at 720 only
    // when its frames hold 720-pixel rows (the feed checks each frame's
    // length against the rows it reads).
    if ((h == 480 || h == 486 || h == 512 || h == 576 || h == 608) && b.width != 720) {
      // At 16 bits a 720-pixel row takes 1440 bytes. A 704-wide picture with a pitch of 1440 is
      // widened to 720, and one with 1408 stays as it is.
      const uint32_t pitch720 = uint32_t(b.bitCount) / 8 * 720;
      if (m_video.bytesPerLine >= pitch720) {
        b.width = 720;
        m_video.bytesPerLine = pitch720;
      }
    }
    const uint32_t w = uint32_t(b.width), hh = uint32_t(h);
    if (whole) {
      m_activeR = w;
      m_activeB = hh;
    }
    if (m_activeL == 0xFFFFFFFFu || m_activeL > w) m_activeL = 0;
    if (m_activeT == 0xFFFFFFFFu || m_activeT > hh) m_activeT = 0;
    // The left and top edges are corrected first, because right and bottom are compared with them
    // here.
    if (m_activeR == 0xFFFFFFFFu || m_activeR <= m_activeL || m_activeR > w) m_activeR = w;
    if (m_activeB == 0xFFFFFFFFu || m_activeB <= m_activeT || m_activeB > hh) m_activeB = hh;
    m_yuvSource = m_dpxSource = 0;
    const uint32_t code = b.compression;
    // From here on compression names the sample layout that the readers switch on. Where a codec's
    // code is replaced, fccHandler keeps the original, and AddVideoFrame uses that to recognise
    // compressed sources.
    if (fccIsYUV(code)) {
      m_yuvSource = 1;
    } else if (fccIsDPX(code)) {
      m_dpxSource = 1;
    } else if (fccPrefersv210(code)) {
      b.compression = 0x76323130u;
      b.bitCount = 16;
      m_yuvSource = 1;
      m_video.fccHandler = code;
    } else if (fccPrefersYCrCb(code)) {
      b.compression = 0x32767579u;
      b.bitCount = 16;
      m_yuvSource = 1;
      m_video.fccHandler = code;
    } else {
      static const uint32_t kKept[] = {0x41435332, 0x666C3136, 0x52473438, 0x42473438,
                                       0x52473634, 0x42473634, 0x41423634, 0x41523634};
      // Deep RGB codes are kept, and whatever else remains becomes 0, which TakeVideoFrame takes
      // as plain RGB if the bit count is 32.
      if (std::find(std::begin(kKept), std::end(kKept), code) == std::end(kKept)) b.compression = 0;
      m_video.fccHandler = code;
    }
    // Lines beyond the nominal height are counted as blanking: 512 gives 26 and 608 gives 32,
    // while exactly 486, 576, 720 or 1080 gives 0.
    if (h >= 487 && h <= 524) m_blankingLines = uint32_t(h - 486);
    else if (h >= 577 && h <= 624) m_blankingLines = uint32_t(h - 576);
    else if (h >= 721 && h <= 740) m_blankingLines = uint32_t(h - 720);
    else if (h >= 1081 && h <= 1124) m_blankingLines = uint32_t(h - 1080);
    else m_blankingLines = 0;
  }
  d_ListUnLock(&m_videoQ);
  return 0;
}

// Also writes the block alignment into the caller's record.
int32_t CWaveVector::SetAudioInfo(XJQAUDIO* aud)
{
  if (!aud) return 0;
  // Compared before m_audio is overwritten below; afterwards the two would always match.
  const bool changed =
      aud->wfx.bitsPerSample != m_audio.wfx.bitsPerSample || aud->wfx.samplesPerSec != m_audio.wfx.samplesPerSec;
  // Frames hold one stereo pair: two 16-bit samples take 4 bytes, and greater depths use 32-bit
  // containers, 8 bytes. The level code divides the frame length by this.
  aud->wfx.blockAlign = aud->wfx.bitsPerSample == 16 ? 4 : 8;
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    m_audio = *aud;
  }
  if (!g_wvAudioMonitor.load()) return 0;
  // The monitor always plays 16-bit stereo at the source's sample rate, so 48000 Hz gives 192000
  // bytes a second.
  XJQAUDIO mon = *aud;
  mon.wfx.formatTag = 1;
  mon.wfx.channels = 2;
  mon.wfx.bitsPerSample = 16;
  mon.wfx.extraSize = 0;
  mon.wfx.blockAlign = 4;
  mon.wfx.avgBytesPerSec = 4 * aud->wfx.samplesPerSec;
  // Reopened only when depth or rate changed or nothing is open yet. The old handle is closed
  // first.
  if ((changed || !m_monitor) && m_owner && m_owner->m_boardKind >= 100 && g_devioMonitorServices.open) {
    if (m_monitor && g_devioServices.closeHandle) g_devioServices.closeHandle(&m_monitor);
    m_monitor = g_devioMonitorServices.open(0, 3, 0x20000, nullptr, &mon, 0, nullptr);
  }
  if (m_monitor) {
    if (g_devioMonitorServices.setInfo) g_devioMonitorServices.setInfo(m_monitor, 3, 0, &mon);
    monitorCommand(m_monitor, 1);
    monitorCommand(m_monitor, 2);
  }
  return 0;
}

// Gives the analysis the held frame when nothing new arrives, as with a paused picture. judged is
// the stamp of the last frame analysed.
void CWaveVector::SeedAnalysis(uint32_t judged)
{
  // The feed queues for the analysis before it queues the frame itself, so
  // a frame on its way is in the analysis queue already.
  d_ListLock(&m_videoQ);
  DFRAME* head = static_cast<DFRAME*>(d_ListHead(&m_videoQ));
  if (head && stampOf(head) != judged) {
    d_ListLock(&m_analysisQ);
    // Only an empty queue is seeded; otherwise a waiting frame would be analysed twice.
    if (d_ListCount(&m_analysisQ) == 0) {
      DFRAME* share = nullptr;
      if (DFrameMem(DFM_SHARE, 0, uintptr_t(&head), &share) == 0 && share) {
        share->link[0] = share->link[1] = share->link[2] = 0;
        d_ListAddHead(&m_analysisQ, share);
      }
    }
    d_ListUnLock(&m_analysisQ);
  }
  d_ListUnLock(&m_videoQ);
}

// Takes from the tail, so frames are judged in order of arrival. The caller owns the result and
// must free it; null means that none is waiting.
DFRAME* CWaveVector::TakeAnalysisFrame()
{
  d_ListLock(&m_analysisQ);
  DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(&m_analysisQ));
  d_ListUnLock(&m_analysisQ);
  if (f) f->link[0] = f->link[1] = f->link[2] = 0;
  return f;
}

// Returns a share of the newest frame, or the given frame itself, and describes it in src. Null
// means no frame, or that the stamp is the one already seen. The result goes back through
// ReleaseScopeSource.
DFRAME* CWaveVector::TakeVideoFrame(ScopeSource* src, uint32_t* stamp, DFRAME* given)
{
  DFRAME* result = given;
  d_ListLock(&m_videoQ);
  if (given) {
    // The caller's own frame.
  } else if (DFRAME* head = static_cast<DFRAME*>(d_ListHead(&m_videoQ))) {
    if (!stamp || stampOf(head) != *stamp) {
      DFRAME* h = head;
      if (DFrameMem(DFM_SHARE, 0, uintptr_t(&h), &result) != 0) result = nullptr;
      if (result) result->link[0] = result->link[1] = result->link[2] = 0;
    }
  }
  // Released before m_infoLock is taken below: SetVideoInfo holds that lock while it locks this
  // queue, so nesting them here the other way round could deadlock.
  d_ListUnLock(&m_videoQ);
  if (!result) return nullptr;
  if (stamp) *stamp = stampOf(result);
  if (src) {
    std::lock_guard<std::mutex> info(m_infoLock);
    const XJQBITMAPHEADER& b = m_video.bmi;
    ScopeSource s{};
    s.data = result->data;
    s.width = uint32_t(b.width);
    s.height = uint32_t(b.height);
    s.pitch = m_video.bytesPerLine;
    const uint32_t code = b.compression;
    if (code == 0x32767579u || code == 0x59565955u || code == 0x79757632u) s.pixelType = 11;
    else if (code == 0x76323130u || code == 0x30313276u) s.pixelType = 14;
    else if (code == 0 && b.bitCount == 32) s.pixelType = 1;
    else if (code == 0x52313042u || fccIsDPX(code)) s.pixelType = 20;
    else if (code == 0x52473438u || code == 0x52473634u || code == 0x42473438u || code == 0x42473634u) s.pixelType = 32;
    else s.pixelType = 0;
    // Rows come in blocks of 48 pixels and 128 bytes, rounded up: 1920 gives 5120 and 1280 gives
    // 3456.
    if (s.pixelType == 14 && s.pitch == 0) s.pitch = (s.width + 47) / 48 * 128;
    if (s.pitch == 0) s.pitch = s.width * uint32_t(b.bitCount) / 8;
    // The canvas must lie inside the frame: a frame shorter than height x
    // pitch (or a width the format does not hold) has no picture.
    const uint64_t need = uint64_t(s.height) * s.pitch;
    const uint32_t minPitch = s.pixelType == 14 ? (s.width + 47) / 48 * 128
                              : s.pixelType == 11 ? 2 * s.width
                              : s.pixelType == 32 ? (m_video.bmi.bitCount == 64 ? 8 : 6) * s.width
                                                  : 4 * s.width;
    // The format is read after the queue was unlocked and may already be newer than the frame. A
    // mismatch sets the pixel type to 0 but still returns the frame, which the caller has to
    // release.
    if (s.width == 0 || s.height == 0 || need > result->length || s.pitch < minPitch) s.pixelType = 0;
    s.bytes = result->length;
    const WvColour colour = ColourOf(s.height);
    s.matrix = WvCanvasMatrix(colour.standard, colour.full);
    *src = s;
  }
  return result;
}

// Both arrays are input and output: a pair's entry is replaced only when there is something new,
// so a caller can keep them between calls. Returns -1 while a set is still incomplete, otherwise
// 0.
int32_t CWaveVector::TakeAudioFrames(DFRAME** frames, uint32_t* stamps)
{
  const uint32_t pairs = m_audioPairs.load();
  if (pairs == 0) return 0;
  uint32_t largest = 0;
  for (uint32_t p = 0; p < pairs; ++p) {
    const uint32_t n = d_ListCount(&m_audioQ[p]);
    largest = std::max(largest, n);
    // An empty pair after one with a single frame is probably still on its way, so the call gives
    // up. Once an earlier pair has two frames waiting, the empty one is passed over.
    if (n == 0 && largest == 1) return -1;
  }
  for (uint32_t p = 0; p < pairs; ++p) {
    d_List* q = &m_audioQ[p];
    d_ListLock(q);
    if (DFRAME* tail = static_cast<DFRAME*>(d_ListTail(q))) {
      const uint32_t now = vsyncGetCurMs();
      const bool fresh = stampOf(tail) != stamps[p];
      // After more than 5 seconds the same frame is handed out again under a new stamp. The
      // unsigned difference survives the counter's wrap: 100 - 0xFFFFFF00 is 356.
      const bool stale = !fresh && now - stampOf(tail) > 5000;
      if (fresh || stale) {
        if (stale) setStamp(tail, now);
        DFRAME* t = tail;
        DFRAME* dup = nullptr;
        if (DFrameMem(DFM_SHARE, 0, uintptr_t(&t), &dup) != 0 || !dup) {
          logError("Unable to dupfree audio frame for wavevector");
        } else {
          dup->link[0] = dup->link[1] = dup->link[2] = 0;
          // The previous frame is freed only after the new share succeeded, so a failure leaves
          // the caller with its old frame.
          if (frames[p]) freeOrLog(&frames[p], "Unable to free audio frame Q for wavevector ");
          frames[p] = dup;
          stamps[p] = stampOf(tail);
        }
      }
    }
    d_ListUnLock(q);
  }
  return 0;
}

void CWaveVector::ReleaseAudioFrames(DFRAME** frames)
{
  for (int p = 0; p < WV_AUDIO_PAIRS; ++p) freeOrLog(&frames[p], "Unable to free audio frame Q for wavevector ");
}

// Ends the use of a frame from TakeVideoFrame and serves still grabs on the way, unless keep is
// set or there is no board.
void CWaveVector::ReleaseScopeSource(ScopeSource* src, DFRAME** frame, bool keep)
{
  if (frame && *frame) {
    if (m_owner && !keep) {
      char path[260], format[260];
      int32_t value = 0;
      bool pending = false;
      {
        std::lock_guard<std::mutex> g(m_grabLock);
        if (m_grabPath[0]) {
          memcpy(path, m_grabPath, sizeof(path));
          memcpy(format, m_grabFormat, sizeof(format));
          value = m_grabValue;
          // Clearing the first character frees the single request slot. The request was copied out
          // first, so the board is called without holding m_grabLock.
          m_grabPath[0] = 0;
          pending = true;
        }
      }
      if (pending) m_owner->RequestFrameGrab(path, format, value);
      // Runs for each frame that gets here, after any new request was passed on, so that request
      // can already use this frame. It must come before the release below.
      m_owner->SaveFrameGrab(*frame, 0xFFFFFFFFu);
    }
    freeOrLog(frame, "Failed Free video Q");
  }
  // The source's data pointer led into the frame just released, so the record is cleared with it.
  if (src) memset(src, 0, sizeof(*src));
}
