#include "wexluncomp.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "codecinfo.h"
#include "framemem.h"
#include "kvlog.h"
#include "kvos.h"

namespace wexl {

namespace {

constexpr uint32_t kFourccV210 = 0x30313276u;  // "v210" in memory order
constexpr uint32_t kFourccYuv2 = 0x32767579u;  // "yuv2"
// Pictures the translate thread lets pile up waiting for their sound
// before it goes on with silence (sound that lags behind in the stream).
constexpr size_t kSoundLead = 12;

uint32_t SystemMs(void*) { return kvOSGetMs(); }

uint32_t ColorSpaceOf(uint32_t fourcc)
{
  if (fourcc == kFourccV210 || fourcc == KVCODEC_CS_V210) return KVCODEC_CS_V210;
  if (fourcc == 0) return KVCODEC_CS_RGB32;
  return KVCODEC_CS_2VUY;
}

// Frame-memory record with `bytes` of data; null (logged) when it fails.
DFRAME* Alloc(uint32_t bytes, const char* what)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, bytes, DFRAME_RECORD_SIZE, &f) != 0 || !f) {
    TransportTranslateSink::LogMessage("ERROR(wexlcodeSink): %s\n", what);
    return nullptr;
  }
  f->length = 0;
  return f;
}

KVDECODER* OpenStreamDecoder(const XJQVIDEO& vid, uint32_t colorSpace)
{
  KVDEC_PARAMS p{};
  p.code = vid.bmi.compression;
  p.width = vid.bmi.width;
  p.height = abs(vid.bmi.height);
  p.colorSpace = colorSpace;
  p.threads = 1;  // frame threads would hold live pictures back
  int32_t why = 0;
  KVDECODER* d = kvdecOpen(&p, &why);
  if (!d)
    TransportTranslateSink::LogMessage("ERROR(wexlcodeSink): no decoder for the video stream (%s)\n",
                                       kvcodecResultText(why));
  return d;
}

}  // namespace

void SampleCadence::SetRatio(int64_t n, int64_t d)
{
  if (n % 100 == 0 && d % 100 == 0) {
    n /= 100;
    d /= 100;
  } else if (n % 10 == 0 && d % 10 == 0) {
    n /= 10;
    d /= 10;
  }
  numerator = n;
  denominator = d;
  remainder = 0;
}

uint32_t SampleCadence::Next()
{
  if (denominator <= 0) return 0;
  remainder += numerator % denominator;
  int64_t n = numerator / denominator;
  if (remainder >= denominator) {
    ++n;
    remainder -= denominator;
  }
  return uint32_t(n);
}

void SetSamplesPerFrame(SampleCadence* c, uint32_t a, uint32_t b, uint32_t s)
{
  if (!s || !b) {
    c->SetRatio(0, 0);
    return;
  }
  const uint32_t d = b / s;
  if (d == 28 || d == 29) c->SetRatio(uint64_t(a) * 1001 / 10, 3000);
  else if (d == 23) c->SetRatio(uint64_t(a) * 1001 / 10, 2400);
  else if (b > 100) c->SetRatio(uint64_t(a / 100) * s, b / 100);
  else c->SetRatio(uint64_t(a) * s, b);
}

void UncompressedSink::FrameFree::operator()(DFRAME* f) const
{
  if (f && DFrameMem(DFM_FREE, 0, 0, &f) != 0)
    TransportTranslateSink::LogMessage("ERROR(wexlcodeSink): %s\n", what);
}

UncompressedSink::UncompressedSink(uint32_t videoFourcc, int32_t audioBits)
    : CaptureSink(std::string()), m_fourcc(videoFourcc), m_colorSpace(ColorSpaceOf(videoFourcc)),
      m_audioBits(audioBits)
{
  if (m_colorSpace == KVCODEC_CS_2VUY) m_fourcc = kFourccYuv2;
}

UncompressedSink::~UncompressedSink()
{
  CloseCapture();
  // What no caller took goes with the sink, each list by its own text.
  std::lock_guard<std::mutex> l(m_queueLock);
  for (FramePtr& f : m_outVideo) f.get_deleter().what = "DFrameFree(&pDF)-FAILED ";
  for (std::deque<FramePtr>& q : m_outSound) {
    for (FramePtr& f : q) f.get_deleter().what = "DFrameFree(&pDFA)-FAILED ";
    q.clear();
  }
  m_outVideo.clear();
}

void UncompressedSink::CloseCapture()
{
  // The receiving side ends first: nothing is queued after this.
  CaptureSink::CloseCapture();
  {
    std::lock_guard<std::mutex> l(m_queueLock);
    m_run = false;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  if (m_decoder) {
    kvdecClose(m_decoder);
    m_decoder = nullptr;
  }
}

PreviewPicture::PreviewPicture() : m_nowMs(SystemMs) {}

PreviewPicture::~PreviewPicture()
{
  if (m_decoder) kvdecClose(m_decoder);
}

void PreviewPicture::SetClock(uint32_t (*nowMs)(void*), void* context)
{
  std::lock_guard<std::mutex> l(m_lock);
  m_nowMs = nowMs ? nowMs : SystemMs;
  m_nowContext = context;
}

void PreviewPicture::Offer(const uint8_t* data, uint32_t length)
{
  std::lock_guard<std::mutex> l(m_lock);
  m_source.assign(data, data + length);
  m_fresh = true;
}

uint32_t PreviewPicture::Get(const XJQVIDEO& vid, uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width,
                             int32_t* height)
{
  if (!lastMs || !buffer) return 0;
  if (width) *width = vid.bmi.width;
  if (height) *height = abs(vid.bmi.height);
  std::vector<uint8_t> source;
  {
    std::lock_guard<std::mutex> l(m_lock);
    const uint32_t now = m_nowMs(m_nowContext);
    const bool due = !m_decoded || now - m_rgbMs >= kIntervalMs;
    if (m_fresh && due) {
      source = m_source;
      m_fresh = false;
      m_rgbMs = now;
    } else {
      if (!m_decoded) return 0;
      *buffer = m_rgb;
      *lastMs = m_rgbMs;
      return uint32_t(buffer->size());
    }
  }
  // Decoded outside the lock; only the caller's thread uses the decoder.
  if (!m_decoder) m_decoder = OpenStreamDecoder(vid, KVCODEC_CS_RGB32);
  if (!m_decoder) return 0;
  std::vector<uint8_t> rgb(size_t(std::max<int32_t>(vid.bmi.width, 1)) * size_t(abs(vid.bmi.height) + 32) * 4);
  uint32_t got = 0;
  int64_t tag = -1;
  kvdecReset(m_decoder);
  int32_t r = kvdecDecode(m_decoder, source.data(), uint32_t(source.size()), 1, 0, rgb.data(), uint32_t(rgb.size()),
                          &got, &tag);
  if (r == KVCODEC_PENDING) r = kvdecDrain(m_decoder, rgb.data(), uint32_t(rgb.size()), &got, &tag);
  ++m_decodes;
  if (r != KVCODEC_OK || !got) return 0;
  rgb.resize(got);
  std::lock_guard<std::mutex> l(m_lock);
  m_rgb = std::move(rgb);
  m_decoded = true;
  *buffer = m_rgb;
  *lastMs = m_rgbMs;
  return uint32_t(buffer->size());
}

int32_t UncompressedSink::SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                                         uint64_t)
{
  const bool key = (pictureFlags & kPicMask) == kPicI;
  if (key) m_preview.Offer(data, length);
  {
    std::lock_guard<std::mutex> l(m_queueLock);
    Picture p;
    p.data.assign(data, data + length);
    p.flags = pictureFlags;
    p.pts = pts;
    p.number = m_counter++;
    A53CcData(data, length, VideoStreamType(), &p.triplets);
    m_pictures.push_back(std::move(p));
    // A stalled decoder does not make the queue grow without end.
    while (m_pictures.size() > 500) m_pictures.pop_front();
    if (!m_started) {
      m_started = m_run = true;
      m_thread = std::thread([this] { translateThread(); });
    }
  }
  m_wake.notify_one();
  return 0;
}

int32_t UncompressedSink::SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts)
{
  return SendFrameAudioPair(pcm, frames, stream, 0, pts);
}

int32_t UncompressedSink::SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                             uint64_t pts)
{
  return stageSound(pcm, nullptr, frames, stream, pair, pts);
}

int32_t UncompressedSink::SendFrameAudioDeepPair(const int32_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                                 uint64_t pts)
{
  return stageSound(nullptr, pcm, frames, stream, pair, pts);
}

int32_t UncompressedSink::stageSound(const int16_t* pcm16, const int32_t* pcm32, uint32_t frames, uint32_t stream,
                                     uint32_t pair, uint64_t pts)
{
  if (stream >= kMaxAudioStreams || pair >= kMaxPairsPerStream) return 0;
  const uint32_t slot = stream * kMaxPairsPerStream + pair;
  const uint32_t rate = AudioStreamRate(stream);
  {
    std::lock_guard<std::mutex> l(m_queueLock);
    PairSound& ps = m_pairs[slot];
    if (rate) ps.rate = rate;
    if (!ps.have || ps.sound.empty()) {
      ps.pts = pts;
      ps.have = true;
    }
    // About ten seconds at most wait for their pictures; the oldest go
    // (said once while the staging stays full).
    const size_t cap = size_t(ps.rate) * 2 * 10;
    const size_t before = ps.sound.size();
    if (pcm32) {
      ps.sound.insert(ps.sound.end(), pcm32, pcm32 + size_t(frames) * 2);
    } else {
      for (size_t i = 0; i < size_t(frames) * 2; ++i) ps.sound.push_back(int32_t(uint32_t(uint16_t(pcm16[i])) << 16));
    }
    if (ps.sound.size() <= cap) {
      ps.overflowSaid = false;
    } else if (!ps.overflowSaid) {
      ps.overflowSaid = true;
      // Counted as 16-bit sound, whatever the staging holds.
      LogMessage("Warning: BufferBlock pair=%d overflow. Bytes %d + %d Maximum %d", int(slot), int(before * 2),
                 int(frames * 4), int(cap * 2));
    }
    if (ps.sound.size() > cap) {
      const size_t drop = (ps.sound.size() - cap) & ~size_t(1);
      ps.sound.erase(ps.sound.begin(), ps.sound.begin() + long(drop));
      ps.pts = (ps.pts + uint64_t(drop / 2) * 90000 / ps.rate) & kTimeWrap;
    }
  }
  m_wake.notify_one();
  return 0;
}

bool UncompressedSink::soundCovers(uint64_t pts) const
{
  if (AudioPid() == 0xFFFF || AudioPid() == 0) return true;
  // A picture's sound is there when the queued sound of every pair that
  // has begun reaches past it.
  bool any = false;
  for (const PairSound& ps : m_pairs) {
    if (!ps.have) continue;
    any = true;
    const uint64_t end = ps.pts + uint64_t(ps.sound.size() / 2) * 90000 / ps.rate;
    const int64_t ahead = int64_t((end - pts) & kTimeWrap);
    if (!(ahead < int64_t(kTimeWrap / 2) && ahead > 0)) return false;
  }
  return any;
}

bool UncompressedSink::openDecoder(uint32_t* pictureBytes)
{
  if (!m_decoder && !m_decoderFailed) {
    XJQVIDEO vid{};
    GetRecords(nullptr, &vid, nullptr);
    m_decoder = OpenStreamDecoder(vid, m_colorSpace);
    m_decoderFailed = !m_decoder;
  }
  if (!m_decoder) return false;
  XJQVIDEO vid{};
  GetRecords(nullptr, &vid, nullptr);
  *pictureBytes = kvdecPictureBytes(m_decoder);
  if (!*pictureBytes) *pictureBytes = kvdecPitch(m_colorSpace, vid.bmi.width) * uint32_t(abs(vid.bmi.height));
  return *pictureBytes != 0;
}

void UncompressedSink::translateThread()
{
  pthread_setname_np(pthread_self(), "WexlTranslate");
  for (;;) {
    Picture p;
    {
      std::unique_lock<std::mutex> l(m_queueLock);
      m_wake.wait(l, [&] {
        return !m_run || (!m_pictures.empty() && (m_pictures.front().end || m_pictures.size() >= kSoundLead ||
                                                   soundCovers(m_pictures.front().pts)));
      });
      if (m_pictures.empty()) {
        if (!m_run) break;
        continue;
      }
      p = std::move(m_pictures.front());
      m_pictures.pop_front();
    }
    if (p.end) {
      // The stream's last pictures come out now; what follows starts again
      // at a key picture.
      if (m_decoder) {
        drainDecoder();
        kvdecReset(m_decoder);
        m_tagPts.clear();
        m_decodingCaptions.clear();
      }
      continue;
    }
    uint32_t bytes = 0;
    if (!openDecoder(&bytes)) {
      ++m_undecodable;
      continue;  // taken and released without decoding
    }
    FramePtr out(Alloc(bytes, "WriterThread:: DFrameAlloc(&pdfUncompressed)-FAILED "));
    if (!out) continue;
    m_tagPts.emplace_back(p.number, p.pts);
    if (!p.triplets.empty()) {
      m_decodingCaptions.emplace_back(p.pts, std::move(p.triplets));
      if (m_decodingCaptions.size() > 64) m_decodingCaptions.pop_front();
    }
    uint32_t got = 0;
    int64_t tag = -1;
    const bool key = (p.flags & kPicMask) == kPicI;
    const int32_t r = kvdecDecode(m_decoder, p.data.data(), uint32_t(p.data.size()), key ? 1 : 0, p.number,
                                  out->data, out->capacity, &got, &tag);
    if (r == KVCODEC_OK && got) {
      out->length = got;
      out->frameNumber = int32_t(tag);
      uint64_t pts = p.pts;
      for (auto it = m_tagPts.begin(); it != m_tagPts.end(); ++it)
        if (it->first == int32_t(tag)) {
          // Only its own: an anchor decoded before the pictures shown
          // ahead of it comes out after them.
          pts = it->second;
          m_tagPts.erase(it);
          break;
        }
      decoded(std::move(out), pts);
    } else if (r != KVCODEC_PENDING) {
      ++m_undecodable;
      m_tagPts.pop_back();
    }
    if (m_tagPts.size() > 64) m_tagPts.erase(m_tagPts.begin(), m_tagPts.end() - 64);
  }
  // The pictures the decoder still holds for reordering come out at the end.
  drainDecoder();
}

void UncompressedSink::drainDecoder()
{
  uint32_t bytes = 0;
  while (m_decoder && openDecoder(&bytes)) {
    FramePtr out(Alloc(bytes, "WriterThread:: DFrameAlloc(&pdfUncompressed)-FAILED "));
    uint32_t got = 0;
    int64_t tag = -1;
    if (!out || kvdecDrain(m_decoder, out->data, out->capacity, &got, &tag) != KVCODEC_OK || !got) break;
    out->length = got;
    out->frameNumber = int32_t(tag);
    uint64_t pts = 0;
    for (const auto& t : m_tagPts)
      if (t.first == int32_t(tag)) pts = t.second;
    decoded(std::move(out), pts);
  }
}

void UncompressedSink::OnStreamEnd()
{
  {
    std::lock_guard<std::mutex> l(m_queueLock);
    if (!m_started) return;
    Picture p;
    p.end = true;
    m_pictures.push_back(std::move(p));
  }
  m_wake.notify_one();
}

void UncompressedSink::decoded(FramePtr frame, uint64_t pts)
{
  // Pictures come out in display order: they are numbered in it, and a
  // picture's sound carries its number.
  const int32_t number = m_decodedCount++;
  frame->frameNumber = number;
  frame->ms = uint32_t(pts / 90);
  // The picture's CEA-708 packet from the caption stream, when it has one,
  // else one made of the captions its video carried.
  frame->captionLength = frame->captionFlags = 0;
  bool caption = TakeCaption(pts, &m_caption);
  for (auto it = m_decodingCaptions.begin(); it != m_decodingCaptions.end(); ++it) {
    if (it->first != pts) continue;
    if (!caption) {
      XJQVIDEO vid{};
      GetRecords(nullptr, &vid, nullptr);
      caption = CdpArea(it->second, vid.rate, vid.scale, m_captionSequence++, &m_caption);
      if (!caption && !m_loggedCaptionRate) {
        LogMessage("WARNING(wexlcodeSink): captions of a picture rate of %u/%u left out: a caption packet has no code "
                   "for it\n",
                   vid.rate, vid.scale);
        m_loggedCaptionRate = true;
      }
    }
    m_decodingCaptions.erase(it);
    break;
  }
  if (caption && m_caption.size() <= sizeof frame->caption) {
    memcpy(frame->caption, m_caption.data(), m_caption.size());
    frame->captionLength = uint32_t(m_caption.size());
    frame->captionFlags = DFRAME_CC_DIGITAL;
  }
  FramePtr sound[kSlots];
  if (AudioPid() != 0xFFFF && AudioPid() != 0) {
    XJQVIDEO vid{};
    GetRecords(nullptr, &vid, nullptr);
    for (uint32_t k = 0; k < kSlots; ++k) sound[k] = soundFor(k, number, pts, vid);
  }
  std::lock_guard<std::mutex> l(m_outLock);
  m_outVideo.push_back(std::move(frame));
  while (m_outVideo.size() > kMaxPictures) m_outVideo.pop_front();
  for (uint32_t k = 0; k < kSlots; ++k) {
    if (!sound[k]) continue;
    m_outSound[k].push_back(std::move(sound[k]));
    while (m_outSound[k].size() > kMaxSoundFrames + m_undecodable.load()) m_outSound[k].pop_front();
  }
}

UncompressedSink::FramePtr UncompressedSink::soundFor(uint32_t slot, int32_t number, uint64_t pts,
                                                      const XJQVIDEO& vid)
{
  std::lock_guard<std::mutex> l(m_queueLock);
  PairSound& ps = m_pairs[slot];
  if (!ps.have) return nullptr;
  // Each pair at its stream's own rate; every pair advances once a picture.
  if (!ps.cadenceSet) {
    SetSamplesPerFrame(&ps.cadence, ps.rate, vid.rate, vid.scale);
    ps.cadenceSet = true;
  }
  if (!ps.aligned) {
    // The sound starts with the first picture handed out.
    const int64_t early = int64_t((pts - ps.pts) & kTimeWrap);
    if (early > 0 && early < int64_t(kTimeWrap / 2)) {
      const size_t drop = std::min(ps.sound.size() / 2, size_t(uint64_t(early) * ps.rate / 90000));
      ps.sound.erase(ps.sound.begin(), ps.sound.begin() + long(drop * 2));
      ps.pts = (ps.pts + uint64_t(drop) * 90000 / ps.rate) & kTimeWrap;
    }
    ps.aligned = true;
  }
  const uint32_t samples = ps.cadence.Next();
  const uint32_t sampleBytes = m_audioBits == 16 ? 4 : 8;
  FramePtr f(Alloc(samples * sampleBytes + 4096, "GetUncAudioBuffer::DFrameAlloc(&ppdfA)-FAILED "));
  if (!f) return nullptr;
  f->frameNumber = number;
  f->length = samples * sampleBytes;
  const size_t have = std::min<size_t>(ps.sound.size() / 2, samples);
  if (sampleBytes == 4) {
    int16_t* o = reinterpret_cast<int16_t*>(f->data);
    for (size_t i = 0; i < have * 2; ++i) o[i] = int16_t(ps.sound[i] >> 16);
    std::fill(o + have * 2, o + size_t(samples) * 2, int16_t(0));  // the rest is silence
  } else {
    int32_t* o = reinterpret_cast<int32_t*>(f->data);
    std::copy(ps.sound.begin(), ps.sound.begin() + long(have * 2), o);
    std::fill(o + have * 2, o + size_t(samples) * 2, 0);
  }
  ps.sound.erase(ps.sound.begin(), ps.sound.begin() + long(have * 2));
  ps.pts = (ps.pts + uint64_t(have) * 90000 / ps.rate) & kTimeWrap;
  return f;
}

uint32_t UncompressedSink::slotOf(int32_t pair) const
{
  uint32_t stream = 0, streamPair = 0;
  if (pair < 0 || !PairOfStream(uint32_t(pair), &stream, &streamPair)) return kSlots;
  return stream * kMaxPairsPerStream + streamPair;
}

int32_t UncompressedSink::GetLastFrame(int32_t kind, int32_t index, DFRAME** frame)
{
  if (kind != 1 && (kind != 0 || index < 0 || index >= 16)) return -1;
  FramePtr taken;
  {
    std::lock_guard<std::mutex> l(m_outLock);
    const uint32_t slot = kind == 1 ? 0 : slotOf(index);
    if (slot >= kSlots) return -1;
    std::deque<FramePtr>& q = kind == 1 ? m_outVideo : m_outSound[slot];
    if (q.empty()) return -1;
    taken = std::move(q.front());
    q.pop_front();
  }
  if (!taken->length) return -1;
  if (!frame) return 0;  // freed
  if (!*frame) {
    *frame = taken.release();
    return 0;
  }
  DFRAME* dst = *frame;
  if (!dst->data || dst->capacity < taken->length) {
    if (DFrameMem(DFM_GROW, taken->length, 0, &dst) != 0) {
      // The frame taken goes; the caller's stays as it was.
      LogMessage("Warning: DFrameResize failed!  Releasing\n");
      LogMessage("ERROR(wexlcodeSink): %s\n", "GetLastFrame::DFrameCopy(ppdf, &pdfUnc)-FAILED ");
      return -1;
    }
    *frame = dst;
  }
  memcpy(dst->data, taken->data, taken->length);
  dst->length = taken->length;
  dst->frameNumber = taken->frameNumber;
  dst->ms = taken->ms;
  dst->captionFlags = taken->captionFlags;
  dst->captionLength = taken->captionLength;
  if (taken->captionLength) memcpy(dst->caption, taken->caption, taken->captionLength);
  return 0;
}

void UncompressedSink::GetBufferLevels(int32_t* video, int32_t* videoList, int32_t* audio, int32_t* captions) const
{
  {
    std::lock_guard<std::mutex> l(m_outLock);
    if (video) *video = int32_t(m_outVideo.size());
    if (audio) {
      // The smallest count among the pairs a host can take.
      const uint32_t pairs = std::min<uint32_t>(NumberedPairs(), 16);
      int32_t least = pairs ? INT32_MAX : int32_t(m_outSound[0].size());
      for (uint32_t k = 0; k < pairs; ++k) least = std::min(least, int32_t(m_outSound[slotOf(int32_t(k))].size()));
      *audio = least;
    }
  }
  if (videoList) {
    std::lock_guard<std::mutex> l(m_queueLock);
    *videoList = int32_t(m_pictures.size());
  }
  if (captions) *captions = int32_t(CaptionsListed());
}

uint32_t UncompressedSink::GetPreviewFrame(uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width,
                                           int32_t* height)
{
  XJQVIDEO vid{};
  GetRecords(nullptr, &vid, nullptr);
  return m_preview.Get(vid, lastMs, buffer, width, height);
}

}  // namespace wexl
