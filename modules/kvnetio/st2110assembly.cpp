// ST 2110 frame assembly over received packet arrays.
#include "st2110assembly.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace {

uint16_t be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }
void put16(uint8_t* p, uint32_t v)
{
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
void put32(uint8_t* p, uint32_t v)
{
  put16(p, v >> 16);
  put16(p + 2, v);
}

// 10-bit word n from bit `first` of a big-endian bit stream.
uint32_t word10(const uint8_t* p, size_t first, size_t n)
{
  size_t bit = first + 10 * n;
  uint32_t v = 0;
  for (int i = 0; i < 10; i++, bit++) v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return v;
}

constexpr uint32_t kKindBits = ST2110_FLOW_VIDEO | ST2110_FLOW_AUDIO | ST2110_FLOW_ANC;
constexpr uint32_t kHeader = 20;

}  // namespace

St2110Assembly::St2110Assembly()
{
  newVideoFrame();
  for (auto& a : audio_) {
    a.reset(new St2110Frame);
    a->data.resize(kAudioBytes);
  }
  anc_.reset(new St2110Frame);
  anc_->data.resize(kAncBytes);
}

void St2110Assembly::SetPicture(uint32_t width, uint32_t height, bool interlaced)
{
  // At most 8192 x 4320: beyond that a frame is refused rather than sized.
  if (width == 0 || height == 0 || width > 8192 || height > 4320) return;
  width_ = width;
  height_ = height;
  interlaced_ = interlaced;
  newVideoFrame();
}

void St2110Assembly::LearnPicture()
{
  learn_ = true;
  joinPending_ = true;
}

void St2110Assembly::newVideoFrame()
{
  video_.reset(new St2110Frame);
  video_->data.resize(FrameCapacity());
  firstFieldDone_ = false;
  placedAny_ = false;
  missing_ = 0;
}

bool St2110Assembly::AttachFlow(uint32_t flowId)
{
  if (flowId & ST2110_FLOW_AUDIO) {
    if (audioSlots_ >= 8) return false;
    audioFlows_[audioSlots_++] = flowId;
  } else if (flowId & ST2110_FLOW_ANC) {
    ancFlows_.push_back(flowId);
    hasAncFlow_.store(true, std::memory_order_relaxed);
  } else if (flowId & ST2110_FLOW_VIDEO) {
    videoFlows_.push_back(flowId);
  } else {
    return false;
  }
  return true;
}

bool St2110Assembly::IsOwnFlowId(uint32_t flowId) const
{
  // Every flow attached, whatever its number.
  for (uint32_t f : videoFlows_)
    if (f == flowId) return true;
  for (uint32_t f : ancFlows_)
    if (f == flowId) return true;
  for (uint32_t i = 0; i < audioSlots_; i++)
    if (audioFlows_[i] == flowId) return true;
  return false;
}

size_t St2110Assembly::push(Queue& q, std::unique_ptr<St2110Frame> f)
{
  std::lock_guard<std::mutex> g(q.lock);
  q.frames.push_front(std::move(f));
  size_t dropped = 0;
  for (; q.frames.size() > kQueueCap; ++dropped) q.frames.pop_back();
  return dropped;
}

std::unique_ptr<St2110Frame> St2110Assembly::pop(Queue& q)
{
  std::lock_guard<std::mutex> g(q.lock);
  if (q.frames.empty()) return nullptr;
  std::unique_ptr<St2110Frame> f = std::move(q.frames.back());
  q.frames.pop_back();
  return f;
}

size_t St2110Assembly::count(const Queue& q) const
{
  std::lock_guard<std::mutex> g(q.lock);
  return q.frames.size();
}

size_t St2110Assembly::VideoQueued() const { return count(videoQ_); }
std::unique_ptr<St2110Frame> St2110Assembly::TakeVideoFrame() { return pop(videoQ_); }
size_t St2110Assembly::AudioQueued(uint32_t slot) const { return slot < 8 ? count(audioQ_[slot]) : 0; }
size_t St2110Assembly::AncQueued() const { return count(ancQ_); }

bool St2110Assembly::ancReady(uint32_t rtpTimestamp, uint32_t rtpSpan) const
{
  auto age = [&](uint32_t t) { return (int32_t)(rtpTimestamp - t); };
  // Its own frame, or a later picture's; an earlier picture's says nothing.
  for (const auto& f : ancQ_.frames) {
    const int32_t a = age(f->rtpTimestamp);
    if (a < 0 || a <= (int32_t)rtpSpan) return true;
  }
  if (ancClosedValid_ && age(ancClosed_) <= 0) return true;
  return ancLatestValid_ && age(ancLatest_) < 0;
}

bool St2110Assembly::WaitAncFor(uint32_t rtpTimestamp, uint32_t rtpSpan, std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> g(ancQ_.lock);
  ++ancWaiting_;
  const bool ready = ancCv_.wait_for(g, timeout, [&] { return ancReady(rtpTimestamp, rtpSpan); });
  --ancWaiting_;
  return ready;
}

bool St2110Assembly::WaitAudioFor(uint32_t slot, std::chrono::milliseconds timeout)
{
  if (slot >= 8) return false;
  Queue& q = audioQ_[slot];
  std::unique_lock<std::mutex> g(q.lock);
  ++audioWaiting_;
  const bool ready = audioCv_[slot].wait_for(g, timeout, [&] { return !q.frames.empty(); });
  --audioWaiting_;
  return ready;
}

void St2110Assembly::closeAnc(uint32_t rtp, bool closed)
{
  {
    std::lock_guard<std::mutex> g(ancQ_.lock);
    if (!ancLatestValid_ || (int32_t)(rtp - ancLatest_) > 0) ancLatest_ = rtp;
    ancLatestValid_ = true;
    if (closed && (!ancClosedValid_ || (int32_t)(rtp - ancClosed_) > 0)) ancClosed_ = rtp;
    ancClosedValid_ = ancClosedValid_ || closed;
  }
  ancCv_.notify_all();
}

void St2110Assembly::trimTo(Queue& q, size_t n)
{
  std::lock_guard<std::mutex> g(q.lock);
  while (q.frames.size() > n) q.frames.pop_back();
}

std::unique_ptr<St2110Frame> St2110Assembly::TakeAudioFrame(uint32_t slot)
{
  if (slot >= 8) return nullptr;
  std::unique_ptr<St2110Frame> f = pop(audioQ_[slot]);
  if (!f) {
    audioWanted_.fetch_or(1u << slot, std::memory_order_relaxed);
    // A consumer that stopped taking sound must not find seconds of it later.
    const size_t keep = VideoQueued() + 5;
    for (Queue& q : audioQ_) trimTo(q, keep);
  }
  return f;
}

std::unique_ptr<St2110Frame> St2110Assembly::TakeAncFrame() { return pop(ancQ_); }

std::unique_ptr<St2110Frame> St2110Assembly::TakeAncFrame(uint32_t* flags)
{
  std::unique_ptr<St2110Frame> f = pop(ancQ_);
  if (f && flags) *flags = ancFlagsOf(*f);
  trimTo(ancQ_, VideoQueued() + 3);
  return f;
}

std::unique_ptr<St2110Frame> St2110Assembly::TakeAncFrameFor(uint32_t rtpTimestamp, uint32_t rtpSpan, uint32_t* flags)
{
  std::unique_ptr<St2110Frame> f;
  {
    std::lock_guard<std::mutex> g(ancQ_.lock);
    auto& q = ancQ_.frames;
    // RTP time wraps: "older" is a negative signed difference.
    auto age = [&](const St2110Frame& a) { return (int32_t)(rtpTimestamp - a.rtpTimestamp); };
    // Frames older than this picture's first field belong to pictures taken
    // or dropped already (a damaged or half-sent one): never this picture's.
    while (!q.empty() && age(*q.back()) > (int32_t)rtpSpan) {
      q.pop_back();
      ancStale_.fetch_add(1, std::memory_order_relaxed);
    }
    if (!q.empty() && age(*q.back()) >= 0) {
      f = std::move(q.back());
      q.pop_back();
    }
  }
  // No trim to the video queue here: under load the ancillary flow runs
  // pictures ahead of the video, and those frames are the coming pictures'
  // own (older ones went above; the queue's cap bounds the rest).
  if (f && flags) *flags = ancFlagsOf(*f);
  return f;
}

uint32_t St2110Assembly::ancFlagsOf(St2110Frame& f) const
{
  return words10_ ? ST2110_ANC_WORDS10 : reduceToCaption(f);
}

uint32_t St2110Assembly::reduceToCaption(St2110Frame& f)
{
  if (f.length < 4) return 0x100;
  uint8_t* d = f.data.data();
  const size_t end = std::min<size_t>(f.length, f.data.size());
  for (size_t at = 8; at + 17 <= end;) {
    const uint32_t dc = d[at + 16];
    if (dc == 0 || at + 17 + dc > end) break;
    if (d[at + 14] == 0x61 && d[at + 15] == 0x01) {
      memmove(d + 4, d + at + 14, 3 + (size_t)dc);
      f.length = dc + 7;
      return 0x21000;
    }
    at += ((dc + 6) & ~3u) + 14;
  }
  return 0x20000;
}

void St2110Assembly::ResetPacketCounters()
{
  counters_.videoPackets = counters_.audioPackets = counters_.ancPackets = counters_.bytes = 0;
  for (uint64_t& n : counters_.audioSlotPackets) n = 0;
  lastVideoMs_ = 0;
}

void St2110Assembly::ProcessChunk(const St2110Completion& c, uint32_t nowMs)
{
  if (!c.payloadSizes || !c.headerSizes || !c.flowIds) return;
  chunkMs_ = nowMs;
  // Each flow has its own socket below us, so a chunk holds each flow's
  // packets together, not in arrival order: the ancillary packets go first
  // so that a picture completed in this chunk finds its own already queued.
  for (int pass = 0; pass < 2; pass++) {
    for (uint32_t i = 0; i < c.count; i++) {
      const uint32_t ps = c.payloadSizes[i], hs = c.headerSizes[i], id = c.flowIds[i];
      const bool ancFlow = (id & ST2110_FLOW_ANC) && !(id & (ST2110_FLOW_VIDEO | ST2110_FLOW_AUDIO));
      if (ancFlow != (pass == 0)) continue;
      counters_.bytes += ps + hs;
      // An empty ancillary packet may carry the marker that closes its
      // picture's data; empty video and sound packets carry nothing.
      if (ps == 0 && !ancFlow) continue;
      // The stream's own geometry bounds each packet.
      if (hs > c.headerStride || ps > c.payloadStride || !c.headerBase || !c.payloadBase) {
        counters_.badLength++;
        continue;
      }
      const uint8_t* h = c.headerBase + (size_t)i * c.headerStride;
      const uint8_t* p = c.payloadBase + (size_t)i * c.payloadStride;
      const uint64_t ts = c.timestamps ? c.timestamps[i] : 0;
      if (!IsOwnFlowId(id)) {
        counters_.foreign++;
        continue;
      }
      if (hs < kHeader || (h[0] >> 6) != 2) {
        counters_.malformed++;
        continue;
      }
      // Each packet's capture record goes in before the packet itself,
      // which may complete the picture.
      if (id & ST2110_FLOW_VIDEO) {
        lastVideoMs_ = nowMs ? nowMs : 1;
        captureRecord(0, h, hs, ts);
        video(h, hs, p, ps, ts, nowMs);
      } else if (id & ST2110_FLOW_AUDIO) {
        uint32_t slot = 0;
        while (slot < audioSlots_ && audioFlows_[slot] != id) slot++;
        if (slot < audioSlots_) captureRecord(1 + slot, h, hs, ts);
        audio(slot, h, hs, p, ps, ts);
      } else if (id & ST2110_FLOW_ANC) {
        captureRecord(9, h, hs, ts);
        anc(h, hs, p, ps);
      }
    }
  }
  FlushWantedAudio(nowMs);
  (void)kKindBits;
}

void St2110Assembly::FlushWantedAudio(uint32_t nowMs)
{
  if (!handedOn_ || !AudioWanted()) return;
  const uint32_t wanted = audioWanted_.load(std::memory_order_relaxed);
  for (uint32_t s = 0; s < audioSlots_; s++)
    if ((wanted >> s & 1u) && audio_[s]->length) {
      pushAudio(s, nowMs);
      audioWanted_.fetch_and(~(1u << s), std::memory_order_relaxed);
    }
}

// What a segment tells of the picture, whether or not it fits the frame.
void St2110Assembly::noteExtent(uint32_t length, uint16_t rowWord, uint16_t offsetWord)
{
  const bool field2 = (rowWord & 0x8000) != 0;
  const uint32_t row = rowWord & 0x7FFF, offset = offsetWord & 0x7FFF, right = offset + length / 5 * 2;
  if (!placedAny_) {
    startedAtTop_ = row == 0 && offset == 0 && !field2;
    placedAny_ = true;
  }
  if (length % 5 || row >= 4320 || right > 8192) return;
  rowsSeen_ = std::max(rowsSeen_, row + 1);
  pixelsSeen_ = std::max(pixelsSeen_, right);
}

// At a picture's end: true (and the frame sized anew) when its rows and
// pixels describe another picture than the one assembled.
bool St2110Assembly::learnedNewPicture()
{
  const bool twoFields = field2Seen_;
  const uint32_t width = pixelsSeen_, height = twoFields ? 2 * rowsSeen_ : rowsSeen_;
  field2Seen_ = false;
  rowsSeen_ = pixelsSeen_ = 0;
  if (!width || !height || height > 4320) return false;
  if (width == width_ && height == height_ && twoFields == interlaced_) return false;
  SetPicture(width, height, twoFields);
  joinPending_ = true;
  return true;
}

bool St2110Assembly::placeSegment(const uint8_t* src, uint32_t length, uint16_t rowWord, uint16_t offsetWord)
{
  if (learn_) noteExtent(length, rowWord, offsetWord);
  const bool field2 = (rowWord & 0x8000) != 0;
  const uint32_t row = rowWord & 0x7FFF, offset = offsetWord & 0x7FFF;
  const uint32_t lines = interlaced_ ? height_ / 2 : height_;
  const uint32_t pixels = length / 5 * 2;
  if (length % 5 || row >= lines || offset >= width_ || offset + pixels > width_ || (field2 && !interlaced_)) {
    counters_.outsideFrame++;
    return false;
  }
  const size_t line = row + (field2 ? lines : 0);
  const size_t at = (line * width_ + offset) * 5 / 2;
  if (at + length > video_->data.size()) {
    counters_.outsideFrame++;
    return false;
  }
  memcpy(video_->data.data() + at, src, length);
  video_->length += length;
  return true;
}

void St2110Assembly::video(const uint8_t* h, uint32_t, const uint8_t* p, uint32_t ps, uint64_t ts, uint32_t ms)
{
  counters_.videoPackets++;
  const bool marker = (h[1] & 0x80) != 0;
  const uint32_t rtp = be32(h + 4);
  int gap = videoSeq_.note(be16(h + 2), be16(h + 12), true);
  if (gap == Sequence::kDuplicate || gap == Sequence::kOld) {
    // Numbers seen already, on a newer picture: a sender that started again.
    const bool open = video_->length || firstFieldDone_;
    if ((open || haveLast_) && (int32_t)(rtp - (open ? video_->rtpTimestamp : lastCompletedTs_)) > 0) {
      videoSeq_.restart(be16(h + 2), be16(h + 12), true);
      gap = 0;
    }
  }
  if (gap > 0) counters_.lost += (uint64_t)gap;
  if (gap == Sequence::kFilled) counters_.reordered++;
  if (gap == Sequence::kDuplicate) {
    counters_.duplicates++;
    return;
  }
  // Second-field rows tell an interlaced flow even when they come late.
  if (learn_ && (be16(h + 16) & 0x8000)) field2Seen_ = true;
  if (haveLast_ && rtp == lastCompletedTs_) {
    counters_.late++;  // its picture is complete already
    return;
  }
  bool starts = !video_->length;  // the packet begins a picture or its second field
  if (video_->length) {
    if (rtp != video_->rtpTimestamp) {
      starts = true;
      // A new time after the first field is the second field's, when its
      // rows say so; first-field rows begin the next picture.
      if (firstFieldDone_ && (be16(h + 16) & 0x8000)) {
        video_->rtpTimestamp = rtp;  // the second field's own time
        firstFieldDone_ = false;
      } else {
        // The previous picture's end never came: drop it, start this one clean.
        firstFieldDone_ = false;
        counters_.halfFrames++;
        video_->length = 0;
        placedAny_ = false;
        missing_ = 0;
      }
    }
  }
  if (!video_->length && !firstFieldDone_) {
    // Pictures whose every packet was lost show only as a gap in numbers
    // and in RTP time: counted damaged, as the ones that lost some. Until
    // two pictures told the spacing, the gap counts in pictures of the
    // size of the last one completed (a half-sent one's tail is less than
    // half of one).
    if (gap > 0 && haveStarted_) {
      uint64_t lostPictures = 0;
      if (ancSpacing_) {
        const uint32_t since = rtp - lastStartedTs_;
        const uint32_t between = since < 90000 ? (since + ancSpacing_ / 2) / ancSpacing_ : 0;
        if (between > 1) lostPictures = between - 1;
      } else if (lastPicturePackets_) {
        lostPictures = ((uint64_t)gap + lastPicturePackets_ / 2) / lastPicturePackets_;
      }
      counters_.damaged += std::min<uint64_t>(lostPictures, (uint64_t)gap);
    }
    lastStartedTs_ = rtp;
    haveStarted_ = true;
    picturePackets_ = 0;
    firstPacketNs_ = ts;
    video_->rtpTimestamp = video_->rtpFirst = rtp;
  }
  picturePackets_++;
  // Packets lost before one that begins its field at the top belong to the
  // picture before (whose marker came, or which is dropped as half sent);
  // any other loss is this picture's.
  if (gap > 0 && !(starts && (be16(h + 16) & 0x7FFF) == 0 && (be16(h + 18) & 0x7FFF) == 0))
    missing_ += (uint32_t)gap;
  else if (gap == Sequence::kFilled && missing_)
    missing_--;
  // Sample row data headers: the first in the split header, any more (each
  // while the one before has its continuation bit) at the payload's start,
  // then their data in the same order.
  constexpr uint32_t kMaxSrds = 64;
  uint16_t len[kMaxSrds], row[kMaxSrds], off[kMaxSrds];
  len[0] = be16(h + 14), row[0] = be16(h + 16), off[0] = be16(h + 18);
  uint32_t n = 1, at = 0;
  while (off[n - 1] & 0x8000) {
    if (n == kMaxSrds || at + 6 > ps) {
      counters_.badLength++;
      return;
    }
    len[n] = be16(p + at), row[n] = be16(p + at + 2), off[n] = be16(p + at + 4);
    at += 6;
    n++;
  }
  size_t total = at;
  for (uint32_t k = 0; k < n; k++) total += len[k];
  if (total > ps) {
    counters_.badLength++;
    return;
  }
  for (uint32_t k = 0; k < n; k++) {
    placeSegment(p + at, len[k], row[k], off[k]);
    at += len[k];
  }
  const bool lastField = (row[n - 1] & 0x8000) != 0;
  if (!marker) return;
  // Progressive pictures end on the marker; interlaced ones on the second field's.
  if (!interlaced_ || lastField)
    completePicture(ms);
  else
    firstFieldDone_ = true;
}

void St2110Assembly::audio(uint32_t slot, const uint8_t* h, uint32_t, const uint8_t* p, uint32_t ps, uint64_t ts)
{
  if (slot >= audioSlots_) {
    counters_.foreign++;
    return;
  }
  counters_.audioPackets++;
  counters_.audioSlotPackets[slot]++;
  const int gap = audioSeq_[slot].note(be16(h + 2), 0, false);
  if (gap > 0) counters_.lost += (uint64_t)gap;
  if (gap == Sequence::kFilled) counters_.reordered++;
  St2110Frame& f = *audio_[slot];
  const bool lead = ps % 3 != 0 && (ps + 8) % 3 == 0;
  if (!handedOn_) {
    // No picture to go with yet: the room grows, then the oldest sound
    // makes way (whole packets, never a hole in what stays).
    if ((size_t)f.length + ps + 8 >= f.data.size() && f.data.size() < kAudioEarlyBytes)
      f.data.resize(std::min<size_t>(kAudioEarlyBytes, f.data.size() * 2));
    if ((size_t)f.length + ps + 8 >= f.data.size()) dropEarlyAudio(slot, ps + 8);
    audioMarks_[slot].push_back({f.length, be32(h + 4), ts});
  } else {
    if ((size_t)f.length + ps + 8 >= f.data.size()) {
      // Sound ahead of the pictures (a sender held up, a backlog of video
      // read a batch at a time) stays whole up to kAudioMaxBytes.
      if (f.data.size() < kAudioMaxBytes) f.data.resize(std::min<size_t>(kAudioMaxBytes, f.data.size() * 2));
      if ((size_t)f.length + ps + 8 >= f.data.size()) {
        counters_.audioOverflow++;
        audioBroken_ |= 1u << slot;
        return;
      }
    }
    // The reader places sound by RTP time where it does not run on: after
    // lost packets, at a late or repeated one, and at the packet after it.
    if (f.length == 0 || gap != 0 || (audioBroken_ >> slot & 1u)) f.rtpMarks.push_back({f.length, be32(h + 4)});
    if (gap < 0)
      audioBroken_ |= 1u << slot;
    else
      audioBroken_ &= ~(1u << slot);
  }
  if (lead) {
    memcpy(f.data.data() + f.length, h + 12, 8);
    f.length += 8;
  }
  memcpy(f.data.data() + f.length, p, ps);
  f.length += ps;
}

// Before the first picture handed on: drops the oldest packets of the
// slot's sound until `bytes` more fit in three quarters of the room.
void St2110Assembly::dropEarlyAudio(uint32_t slot, uint32_t bytes)
{
  St2110Frame& f = *audio_[slot];
  std::vector<AudioMark>& m = audioMarks_[slot];
  const size_t room = f.data.size() / 4 * 3;
  const size_t keep = room > bytes ? room - bytes : 0;
  size_t k = 0;
  while (k < m.size() && f.length - m[k].offset > keep) k++;
  const uint32_t cut = k < m.size() ? m[k].offset : f.length;
  memmove(f.data.data(), f.data.data() + cut, f.length - cut);
  f.length -= cut;
  m.erase(m.begin(), m.begin() + (long)k);
  for (AudioMark& a : m) a.offset -= cut;
  counters_.audioEarly += k;
}

// The sound RTP time at which the picture of video RTP time videoRtp
// begins, for a slot that holds sound.
uint32_t St2110Assembly::audioStartFor(uint32_t slot, uint32_t videoRtp, uint64_t sinceNs) const
{
  const std::vector<AudioMark>& m = audioMarks_[slot];
  const uint64_t rate = sampleRate_ ? sampleRate_ : 48000;
  // Flows whose RTP times count from one epoch (SMPTE 2110-10, the
  // "mediaclk:direct=0" of their SDP): the picture's time at the sound's
  // rate is one of the values the 32-bit wrap of the 90 kHz clock leaves
  // open, the one next to the sound now coming.
  const uint64_t wraps = 90000 / std::gcd<uint64_t>(90000, rate);
  const uint32_t now = m.back().rtp;
  uint32_t best = 0;
  int64_t bestGap = INT64_MAX;
  for (uint64_t w = 0; w < wraps; w++) {
    const uint32_t t = (uint32_t)((((uint64_t)videoRtp + (w << 32)) * rate) / 90000);
    const int64_t gap = std::llabs((int64_t)(int32_t)(t - now));
    if (gap < bestGap) bestGap = gap, best = t;
  }
  // A time past all the sound that came is no meeting point: cutting there
  // would drop the very sound sent with the picture (a sender whose sound
  // counts from its own start, or runs behind its pictures), and the first
  // pictures would be silent.
  if (bestGap <= (int64_t)rate && (int32_t)(best - now) <= 0) return best;
  // By arrival then: the sound that came from the picture's first packet
  // on; when all of it came before, what came since the picture before it
  // began (the sound sent with this one).
  for (const AudioMark& a : m)
    if (a.ns >= firstPacketNs_) return a.rtp;
  for (const AudioMark& a : m)
    if (a.ns >= sinceNs) return a.rtp;
  const AudioMark& last = m.back();
  const uint32_t span = m.size() > 1 ? last.rtp - m[m.size() - 2].rtp : 1;
  return last.rtp + std::max<uint32_t>(span, 1);
}

// At the first picture handed on: the slot's sound before that picture
// (by RTP time) goes; the rest stays whole, cut at the picture's first
// sample where packets tell the bytes a sample takes.
void St2110Assembly::cutEarlyAudio(uint32_t slot, uint64_t sinceNs)
{
  std::vector<AudioMark>& m = audioMarks_[slot];
  St2110Frame& f = *audio_[slot];
  if (!m.empty() && f.length) {
    const uint32_t start = audioStartFor(slot, video_->rtpFirst, sinceNs);
    size_t k = 0;  // the first packet that begins after the start
    while (k < m.size() && (int32_t)(m[k].rtp - start) <= 0) k++;
    uint32_t cut = 0;
    if (k) {
      const AudioMark& a = m[k - 1];
      const uint32_t end = k < m.size() ? m[k].offset : f.length;
      // Bytes a sample of every channel takes, from two packets in a row.
      uint32_t perTick = 0;
      for (size_t i = 1; i < m.size() && !perTick; i++) {
        const uint32_t dt = m[i].rtp - m[i - 1].rtp, db = m[i].offset - m[i - 1].offset;
        if (dt && dt < db && db % dt == 0) perTick = db / dt;
      }
      const uint64_t into = perTick ? (uint64_t)(start - a.rtp) * perTick : (start == a.rtp ? 0 : UINT64_MAX);
      cut = into < (uint64_t)(end - a.offset) ? a.offset + (uint32_t)into : end;
      counters_.audioEarly += k - 1 + (cut == end);
    }
    memmove(f.data.data(), f.data.data() + cut, f.length - cut);
    f.length -= cut;
    // Where each packet kept now lies, with the time of the first sample
    // kept (the picture's start when the cut fell inside a packet).
    f.rtpMarks.clear();
    f.rtpMarks.reserve(m.size() - (k ? k - 1 : 0));
    for (size_t i = k ? k - 1 : 0; i < m.size(); i++) {
      const uint32_t end = i + 1 < m.size() ? m[i + 1].offset : f.length + cut;
      if (end <= cut) continue;  // wholly cut off
      const bool inside = m[i].offset < cut;
      f.rtpMarks.push_back({inside ? 0u : m[i].offset - cut, inside ? start : m[i].rtp});
    }
    f.cutAtPicture = true;
    f.rtpTimestamp = start;
    f.rtpFirst = video_->rtpFirst;
  }
  std::vector<AudioMark>().swap(m);
}

void St2110Assembly::pushAudio(uint32_t s, uint32_t ms)
{
  St2110Frame& a = *audio_[s];
  a.ms = ms;
  a.number = picture_;
  a.value = audioChannels_[s];
  counters_.audioUnread += push(audioQ_[s], std::move(audio_[s]));
  audioCv_[s].notify_all();
  audio_[s].reset(new St2110Frame);
  audio_[s]->data.resize(kAudioBytes);
}

void St2110Assembly::anc(const uint8_t* h, uint32_t hs, const uint8_t* p, uint32_t ps)
{
  counters_.ancPackets++;
  const bool first = ancSeen_.fetch_add(1, std::memory_order_relaxed) == 0;
  const int gap = ancSeq_.note(be16(h + 2), be16(h + 12), true);
  if (gap > 0) counters_.lost += (uint64_t)gap;
  if (gap == Sequence::kFilled) counters_.reordered++;
  if (ps >= 8192) return;
  const uint32_t rtp = be32(h + 4);
  const bool marker = (h[1] & 0x80) != 0;
  const bool newTime = first || rtp != ancLastRtp_;
  // A time most of a picture after the open frame's begins the next
  // picture's data, marked or not (an interlaced flow may carry data in one
  // field only). Before the picture spacing is known: a picture's worth of
  // new times (one, or an interlaced picture's two).
  if (anc_->length && rtp != ancLastRtp_) {
    const bool next = ancSpacing_ ? (int32_t)(rtp - anc_->rtpTimestamp) >= (int32_t)(ancSpacing_ / 4 * 3)
                                  : ++ancStamps_ >= (interlaced_ ? 2u : 1u);
    if (next) pushAnc();
  }
  if (anc_->length == 0) anc_->rtpTimestamp = rtp;
  ancLastRtp_ = rtp;
  // A packet with an ANC_Count of 0 and no payload carries only its marker.
  if (ps || (hs >= kHeader && h[16])) ancRecord(h, hs, p, ps);
  // The marker ends a field's (or a progressive picture's) ancillary data:
  // the second field's by its F bits (RFC 8331), else the field count.
  bool ends = false;
  if (marker) {
    ancMarked_ = true;
    const uint32_t F = hs >= kHeader ? h[17] >> 6 : 0;
    ends = F == 3 || (F != 2 && ++ancMarkers_ >= (interlaced_ ? 2u : 1u));
    if (ends) {
      if (anc_->length) pushAnc();
      ancMarkers_ = 0;
    }
  }
  if (newTime || ends) closeAnc(rtp, ends);
}

void St2110Assembly::ancRecord(const uint8_t* h, uint32_t hs, const uint8_t* p, uint32_t ps)
{
  // ANC_Count packets, each 32 bits of position, then DID, SDID, DC, DC
  // words and the checksum, filled to 32 bits. A header without the count
  // (or a count of 0 with data) is read as one packet.
  uint32_t count = hs >= kHeader ? h[16] : 1u;
  if (count == 0) count = 1;
  size_t bit = 0;
  const size_t bits = (size_t)ps * 8;
  for (uint32_t n = 0; n < count; n++) {
    if (bit + 62 > bits) {
      counters_.badLength++;
      return;
    }
    const uint8_t* q = p + bit / 8;
    const uint32_t line = (be16(q) >> 4) & 0x7FF;
    const uint32_t did = word10(q, 32, 0), sdid = word10(q, 32, 1), dc = word10(q, 32, 2) & 0xFF;
    if (bit + 62 + (size_t)dc * 10 > bits) {
      counters_.badLength++;
      return;
    }
    if (words10_ ? !ancWords(q, bits - bit, dc) : !ancElement(q, line, did, sdid, dc)) return;
    bit += (62 + (size_t)dc * 10 + 10 + 31) / 32 * 32;
  }
}

bool St2110Assembly::ancElement(const uint8_t* p, uint32_t line, uint32_t did, uint32_t sdid, uint32_t dc)
{
  St2110Frame& f = *anc_;
  const uint32_t recordSize = ((dc + 6) & ~3u) + 14;
  if (f.length == 0) {
    memset(f.data.data(), 0, f.data.size());
    memset(f.data.data(), 0x80, 4);
    f.length = 8;
  }
  const uint32_t total = be16(f.data.data() + 4);
  if (8 + (size_t)total + recordSize + 256 > f.data.size() || total + recordSize > 0xFFFF) {
    counters_.outsideFrame++;
    return false;
  }
  uint8_t* r = f.data.data() + 8 + total;
  put16(r, line);
  r[2] = !interlaced_ ? 4 : (line <= height_ / 2 ? 1 : 2);
  r[3] = 4;
  put16(r + 4, dc + 3);
  put32(r + 6, dc + 3);
  put32(r + 10, 1);
  r[14] = (uint8_t)did;
  r[15] = (uint8_t)sdid;
  r[16] = (uint8_t)dc;
  for (uint32_t k = 0; k < dc; k++) r[17 + k] = (uint8_t)word10(p, 62, k);
  put16(f.data.data() + 6, be16(f.data.data() + 6) + 1u);
  put16(f.data.data() + 4, total + recordSize);
  f.length = total + recordSize + 8;
  return true;
}

bool St2110Assembly::ancWords(const uint8_t* p, size_t bits, uint32_t dc)
{
  // The packet's words from its DID through its checksum, as they came:
  // 10 bits each, parity in b8/b9, after the data flag that starts a
  // packet in the blanking.
  const uint32_t n = dc + 4;
  if (32 + (size_t)n * 10 > bits) {
    counters_.badLength++;
    return false;
  }
  St2110Frame& f = *anc_;
  if (f.length == 0) {
    memset(f.data.data(), 0, f.data.size());
    ancWordCount_ = 0;
  }
  const size_t words = ancWordCount_ + 3 + n;
  if ((words * 10 + 7) / 8 + 256 > f.data.size()) {
    counters_.outsideFrame++;
    return false;
  }
  uint8_t* d = f.data.data();
  auto put = [&](uint32_t w) {
    const size_t bit = ancWordCount_++ * 10;
    // Ten bits most significant first across two or three bytes.
    const uint32_t shifted = (w & 0x3FFu) << (14 - (bit & 7));
    d[bit >> 3] |= uint8_t(shifted >> 16);
    d[(bit >> 3) + 1] |= uint8_t(shifted >> 8);
    d[(bit >> 3) + 2] |= uint8_t(shifted);
  };
  put(0x000), put(0x3FF), put(0x3FF);
  for (uint32_t k = 0; k < n; k++) put(word10(p, 32, k));
  f.length = uint32_t((ancWordCount_ * 10 + 7) / 8);
  return true;
}

void St2110Assembly::captureRecord(uint32_t buffer, const uint8_t* h, uint32_t hs, uint64_t ts)
{
  Capture& c = capture_[buffer];
  // A record past the half's limit is not written.
  if (kCaptureRecord > kCaptureBytes - c.position) return;
  std::vector<uint8_t>& half = c.half[captureHalf_];
  // The half grows in large steps: a few times while the first pictures
  // come, then never.
  if (half.size() < c.position + kCaptureRecord)
    half.resize(std::min<size_t>(kCaptureBytes, std::max<size_t>(half.size() * 2, 64u * 1024u)));
  uint8_t* at = half.data() + c.position;
  const uint32_t n = std::min(hs, kCaptureHeader);
  memcpy(at, h, n);
  memset(at + n, 0, kCaptureHeader - n);
  memcpy(at + kCaptureHeader, &ts, 8);
  c.position += kCaptureRecord;
}

void St2110Assembly::flipCapture()
{
  std::lock_guard<std::mutex> g(captureLock_);
  captureHalf_ ^= 1u;
  captureRtp_ = video_->rtpTimestamp;
  for (Capture& c : capture_) {
    c.published = c.position;
    c.position = 0;
  }
}

bool St2110Assembly::CopyCapture(uint32_t buffer, uint8_t* dst, uint32_t capacity, uint32_t* size,
                                 uint32_t* pictureRtp) const
{
  if (size) *size = 0;
  if (buffer >= kCaptureBuffers) return false;
  std::lock_guard<std::mutex> g(captureLock_);
  const Capture& c = capture_[buffer];
  const std::vector<uint8_t>& done = c.half[captureHalf_ ^ 1u];
  if (!c.published || done.size() < c.published) return false;
  if (size) *size = c.published;
  if (pictureRtp) *pictureRtp = captureRtp_;
  if (!dst || c.published > capacity) return false;
  memcpy(dst, done.data(), c.published);
  return true;
}

void St2110Assembly::completePicture(uint32_t ms)
{
  flipCapture();
  picture_++;
  counters_.completed++;
  lastPicturePackets_ = picturePackets_ + missing_;
  video_->rtpDelta = haveLast_ ? video_->rtpTimestamp - lastCompletedTs_ : 0;
  // A sane spacing (under a second of 90 kHz) tells where ancillary frames part.
  if (video_->rtpDelta && video_->rtpDelta < 90000) {
    ancSpacing_ = video_->rtpDelta;
    pictureSpacingMs_.store((video_->rtpDelta + 89) / 90, std::memory_order_relaxed);
  }
  lastCompletedTs_ = video_->rtpTimestamp;
  haveLast_ = true;
  if (firstPacketNs_ > prevFirstNs_ && prevFirstNs_) {
    frameRate_ = 1e9 / (double)(firstPacketNs_ - prevFirstNs_);
    pictureArrivalMs_.store((uint32_t)std::min<uint64_t>((firstPacketNs_ - prevFirstNs_) / 1000000, UINT32_MAX),
                            std::memory_order_relaxed);
  }
  // Until a picture is handed on its sound waits (cut where it begins, below).
  if (handedOn_)
    for (uint32_t s = 0; s < 8; s++) {
      if (!audio_[s]->length) continue;
      audioChannels_[s] = (uint32_t)std::lround(audio_[s]->length * frameRate_ / sampleRate_ / 3.0);
      audio_[s]->cutByPicture = true;
      audio_[s]->cutPicture = video_->rtpFirst;
      pushAudio(s, ms);
    }
  video_->value = firstPacketNs_;
  const uint64_t pictureBeforeNs = prevFirstNs_;
  prevFirstNs_ = firstPacketNs_;
  video_->ms = ms;
  video_->number = picture_;
  video_->interlaced = interlaced_;
  video_->width = width_;
  video_->height = height_;
  bool drop = false;
  if (missing_) {
    // Its lost packets left black holes: not handed on as a whole picture,
    // nor taken as a size to learn.
    counters_.damaged++;
    drop = true;
    field2Seen_ = false;
    rowsSeen_ = pixelsSeen_ = 0;
  } else if (learn_) {
    if (learnedNewPicture()) {
      counters_.resized++;
      drop = true;
    } else if (joinPending_) {
      joinPending_ = false;
      drop = !startedAtTop_;
      if (drop) counters_.joined++;
    }
  }
  if (!drop && !handedOn_) {
    // The first picture handed on: the sound before it goes, its own and
    // what came after goes with it.
    for (uint32_t s = 0; s < audioSlots_; s++) {
      cutEarlyAudio(s, pictureBeforeNs);
      audio_[s]->cutByPicture = true;
      audio_[s]->cutPicture = video_->rtpFirst;
      if (audio_[s]->length) pushAudio(s, ms);
    }
    handedOn_ = true;
  }
  if (!drop) counters_.unread += push(videoQ_, std::move(video_));
  newVideoFrame();
  // Without markers the ancillary data goes with the picture it came
  // before; data of a later picture waits for that one. A marked flow
  // closes its own (its data may come just after the picture's last packet).
  if (!ancMarked_ && anc_->length && (int32_t)(anc_->rtpTimestamp - lastCompletedTs_) <= 0) pushAnc();
}

void St2110Assembly::pushAnc()
{
  anc_->value = firstPacketNs_;
  anc_->ms = chunkMs_;
  anc_->number = picture_;
  push(ancQ_, std::move(anc_));
  ancCv_.notify_all();
  anc_.reset(new St2110Frame);
  anc_->data.resize(kAncBytes);
  ancMarkers_ = ancStamps_ = 0;
}
