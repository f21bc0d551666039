// One sound flow's samples on the reader's side, kept by RTP time: each
// picture takes the samples of its own time. Sound that comes after the
// silence that stood in for it is dropped (its time has gone), a run of
// lost packets leaves silence at its place, and a picture the reader never
// got takes its sound with it, so one late or lost stretch never shifts the
// sound of the pictures after it. A sender whose sound clock runs slow or
// fast against its pictures' is followed: the pictures take up the sound's
// time once it has drifted half a picture's share, so the delay of what is
// heard and the sound kept stay bounded.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "st2110assembly.h"

class SoundTimeline {
 public:
  // Bytes one sample frame of the flow takes (every channel).
  void SetFrameBytes(size_t bytes) { frame_ = bytes ? bytes : 1; }
  size_t Fill() const { return fill_; }
  const uint8_t* Data() const { return buf_.data(); }
  // Sample frames dropped because their time had gone by (stand-in silence
  // played for them, or their picture was not taken).
  uint64_t Dropped() const { return dropped_; }
  // Times the sender's sound fell more than half a share behind its
  // pictures and they took up its time.
  uint32_t Followed() const { return followed_; }
  // Times the sender's sound ran more than half a share further ahead of
  // its pictures than it stood, and they took up its time; the sample
  // frames kept that this dropped (the sound between).
  uint32_t FollowedAhead() const { return followedAhead_; }
  uint64_t DroppedAhead() const { return droppedAhead_; }
  void Reserve(size_t bytes)
  {
    if (buf_.size() < bytes) buf_.resize(bytes);
  }

  // Before the picture whose first field is `ticks` (a running 90 kHz
  // count) takes its n sample frames: a timeline more than half a picture
  // off that picture's time (by the two flows' times where they met) moves
  // to it. Ahead, the sound of the pictures between goes; behind (the
  // picture is earlier than the sound kept), silence stands in before it.
  void AlignTo(int64_t ticks, uint32_t n, uint32_t rate)
  {
    share_ = n;
    if (!known_ || !anchored_) return;
    const uint32_t expected = expectedAt(ticks, rate);
    const int32_t d = (int32_t)(expected - start_);
    if ((uint32_t)std::abs((int64_t)d) * 2 <= n) return;
    if (std::abs((int64_t)d) > (int64_t)rate * kFarSeconds) {
      // Not the same stream any more: the picture's time is the sound's.
      anchorAudio_ = start_;
      anchorTicks_ = ticks;
      leadKnown_ = false;
      return;
    }
    if (d > 0) {
      const size_t bytes = std::min(fill_, (size_t)d * frame_);
      dropFront(bytes);
      dropped_ += bytes / frame_;
      start_ = expected;
      return;
    }
    const size_t add = (size_t)-d * frame_;
    grow(fill_ + add);
    memmove(buf_.data() + add, buf_.data(), fill_);
    memset(buf_.data(), 0, add);
    fill_ += add;
    start_ = expected;
    standIn_.insert(standIn_.begin(), {expected, (uint32_t)-d});
  }

  // Adds a sound frame of the assembly, packet runs at their RTP times;
  // `ticks` and `firstRtp` are the running count and the RTP time of the
  // first field of the picture being taken.
  void Place(const St2110Frame& a, int64_t ticks, uint32_t firstRtp, uint32_t rate)
  {
    const int64_t cut = ticks + (int32_t)(a.cutPicture - firstRtp);
    if (a.cutAtPicture) {
      // Where the two flows met: the sound's time at the first picture.
      anchored_ = true;
      anchorAudio_ = a.rtpTimestamp;
      anchorTicks_ = ticks - (int32_t)(firstRtp - a.rtpFirst);
      leadKnown_ = false;
      if (!known_) {
        known_ = true;
        start_ = expectedAt(ticks, rate) - (uint32_t)(fill_ / frame_);
      }
    }
    Place(a.data.data(), a.length, a.rtpMarks.data(), a.rtpMarks.size(), ticks, rate, a.cutByPicture ? &cut : nullptr);
  }

  // Adds `length` bytes of sound whose RTP times the marks tell (places
  // where the bytes do not run on from those before); the first sound
  // placed without a meeting point goes with the picture being taken.
  // `cutTicks`, when known, is the running count of the picture whose
  // arrival cut the bytes (they are the sound that had come by then).
  void Place(const uint8_t* data, uint32_t length, const St2110Frame::RtpMark* rtpMarks, size_t marks, int64_t ticks,
             uint32_t rate, const int64_t* cutTicks = nullptr)
  {
    if (marks && known_ && anchored_) {
      // Frames that each begin where the newest sound ended, yet past their
      // time: no late stretch (newer sound would have come between) but a
      // sender whose sound clock runs slow against its pictures'. Once that
      // is half a share, the pictures take up its time (this frame begins
      // the current share), so its sound stays near them instead of all
      // of it coming after its time from then on.
      const uint32_t rtp = rtpMarks[0].rtp;
      const int32_t into = (int32_t)(rtp - start_);
      lateFrames_ = rtp == senderEnd_ && into < 0 ? lateFrames_ + 1 : 0;
      if (lateFrames_ >= 3 && share_ && (uint64_t)(-(int64_t)into) * 2 > share_ &&
          -(int64_t)into <= (int64_t)rate * kFarSeconds) {
        anchorAudio_ += rtp - start_;
        start_ = rtp;
        fill_ = 0;  // stand-ins only: all sound kept was older than this
        standIn_.clear();
        lateFrames_ = 0;
        leadKnown_ = false;
        followed_++;
      }
    }
    for (size_t m = 0; m < std::max<size_t>(marks, 1); m++) {
      uint32_t from = marks ? std::min(rtpMarks[m].offset, length) : 0;
      const uint32_t to = m + 1 < marks ? std::min(rtpMarks[m + 1].offset, length) : length;
      if (from >= to) continue;
      if (marks) {
        const uint32_t runEnd = rtpMarks[m].rtp + (to - from) / (uint32_t)frame_;
        if (!known_ || (int32_t)(runEnd - senderEnd_) > 0) senderEnd_ = runEnd;
      }
      const uint32_t end = start_ + (uint32_t)(fill_ / frame_);
      if (!known_ || !marks) {
        // No time to go by: the bytes run on.
        if (!known_) {
          known_ = true;
          start_ = (marks ? rtpMarks[m].rtp : 0) - (uint32_t)(fill_ / frame_);
        }
        if (!anchored_) anchored_ = true, anchorAudio_ = start_, anchorTicks_ = ticks;
      } else {
        const int32_t d = (int32_t)(rtpMarks[m].rtp - end);
        if (std::abs((int64_t)d) > (int64_t)rate * kFarSeconds) {
          // The sender's time jumped: the timeline follows it.
          start_ += (uint32_t)d;
          anchorAudio_ += (uint32_t)d;
        } else if (d > 0) {
          // Lost packets: silence at their place.
          pad((size_t)d * frame_);
        } else if (d < 0) {
          // Sound of an earlier time: what is still kept takes it at its
          // place (late packets over their stand-in); the rest has gone.
          const uint32_t rtp = rtpMarks[m].rtp;
          const int32_t into = (int32_t)(rtp - start_);
          if (into < 0) {
            const size_t skip = std::min<size_t>((size_t)-into * frame_, to - from);
            from += (uint32_t)skip;
            dropped_ += skip / frame_;
          }
          const size_t at = (size_t)std::max(into, 0) * frame_;
          const size_t over = std::min<size_t>(to - from, fill_ > at ? fill_ - at : 0);
          if (over) {
            memcpy(buf_.data() + at, data + from, over);
            heard(start_ + (uint32_t)(at / frame_), (uint32_t)(over / frame_));
            from += (uint32_t)over;
          }
        }
      }
      append(data + from, to - from);
    }
    if (cutTicks && marks && known_ && anchored_ && share_) noteLead(*cutTicks, rate);
  }

  // Silence stands in for the rest of a picture's share.
  void Pad(size_t bytes) { pad(bytes); }

  // Takes `bytes` from the front (the caller copied them out): the sample
  // frames from the first stand-in among them to their end.
  uint32_t Take(size_t bytes)
  {
    bytes = std::min(bytes, fill_);
    const uint32_t frames = (uint32_t)(bytes / frame_);
    uint32_t tail = 0;
    for (const Span& s : standIn_) {
      const int32_t at = (int32_t)(s.rtp - start_);
      if (at >= (int32_t)frames) break;
      if (at + (int64_t)s.frames <= 0) continue;
      tail = frames - (uint32_t)std::max(at, 0);
      break;
    }
    dropFront(bytes);
    start_ += frames;
    size_t gone = 0;
    while (gone < standIn_.size() && (int32_t)(standIn_[gone].rtp + standIn_[gone].frames - start_) <= 0) gone++;
    standIn_.erase(standIn_.begin(), standIn_.begin() + (long)gone);
    return tail;
  }

  void Clear()
  {
    std::vector<uint8_t>().swap(buf_);
    std::vector<Span>().swap(standIn_);
    fill_ = 0;
    lateFrames_ = 0;
    known_ = anchored_ = leadKnown_ = false;
  }

 private:
  static constexpr int64_t kFarSeconds = 10;
  struct Span {
    uint32_t rtp, frames;
  };
  uint32_t expectedAt(int64_t ticks, uint32_t rate) const
  {
    const int64_t t = ticks - anchorTicks_;
    const int64_t samples = t >= 0 ? t * rate / 90000 : -((-t * rate + 89999) / 90000);
    return anchorAudio_ + (uint32_t)samples;
  }
  void grow(size_t bytes)
  {
    if (buf_.size() < bytes) buf_.resize(std::max(bytes, buf_.size() * 2));
  }
  void append(const uint8_t* p, size_t n)
  {
    if (!n) return;
    grow(fill_ + n);
    memcpy(buf_.data() + fill_, p, n);
    fill_ += n;
  }
  void pad(size_t bytes)
  {
    if (!bytes) return;
    const uint32_t at = start_ + (uint32_t)(fill_ / frame_);
    grow(fill_ + bytes);
    memset(buf_.data() + fill_, 0, bytes);
    fill_ += bytes;
    if (!standIn_.empty() && standIn_.back().rtp + standIn_.back().frames == at)
      standIn_.back().frames += (uint32_t)(bytes / frame_);
    else
      standIn_.push_back({at, (uint32_t)(bytes / frame_)});
  }
  // Frames [rtp, rtp + frames) came after all: no stand-in there.
  void heard(uint32_t rtp, uint32_t frames)
  {
    for (size_t i = 0; i < standIn_.size(); i++) {
      const Span s = standIn_[i];
      const int32_t lo = std::max<int32_t>((int32_t)(rtp - s.rtp), 0);
      const int32_t hi = std::min<int64_t>((int64_t)(int32_t)(rtp - s.rtp) + frames, (int64_t)s.frames);
      if (lo >= hi) continue;
      // What is left of the span before and after the frames heard.
      const Span before{s.rtp, (uint32_t)lo}, after{s.rtp + (uint32_t)hi, s.frames - (uint32_t)hi};
      standIn_.erase(standIn_.begin() + (long)i);
      if (after.frames) standIn_.insert(standIn_.begin() + (long)i, after);
      if (before.frames) standIn_.insert(standIn_.begin() + (long)i, before);
      i += (before.frames ? 1 : 0) + (after.frames ? 1 : 0);
      i--;
    }
  }
  // How far the newest sound stood ahead of the picture whose arrival cut
  // it: steady for a sender whose two clocks agree, whatever its lead (kept
  // whole), growing for one whose sound clock runs fast. Taken as the
  // median of the last kLeadFrames (about a second of pictures; the first
  // kLeadFramesFirst give the lead it stood at): a sender that sends its
  // sound in bursts swings by most of a share from one picture to the
  // next, and ffmpeg's by more than a share over its first second. Once
  // that stands more than half a share beyond the least median seen, the
  // pictures take up the sound's time by the excess: the sound between
  // goes, so what is heard stays near its pictures and what is kept stops
  // growing.
  void noteLead(int64_t cutTicks, uint32_t rate)
  {
    const int64_t lead = (int32_t)(senderEnd_ - expectedAt(cutTicks, rate));
    if (std::abs(lead) > (int64_t)rate * kFarSeconds) {
      leadKnown_ = false;
      return;
    }
    if (!leadKnown_) leadCount_ = 0;
    leadKnown_ = true;
    leads_[leadCount_++ % kLeadFrames] = lead;
    if (leadCount_ < kLeadFramesFirst) return;
    const size_t k = (size_t)std::min<uint64_t>(leadCount_, kLeadFrames);
    int64_t sorted[kLeadFrames];
    std::copy(leads_, leads_ + k, sorted);
    std::nth_element(sorted, sorted + k / 2, sorted + k);
    const int64_t median = sorted[k / 2];
    if (leadCount_ == kLeadFramesFirst || median < leadLeast_) leadLeast_ = median;
    const int64_t over = median - leadLeast_;
    if ((uint64_t)over * 2 <= share_) return;
    anchorAudio_ += (uint32_t)over;
    const size_t bytes = std::min(fill_, (size_t)over * frame_);
    dropFront(bytes);
    droppedAhead_ += bytes / frame_;
    start_ += (uint32_t)over;
    for (int64_t& l : leads_) l -= over;  // by the pictures' new time
    followedAhead_++;
  }
  void dropFront(size_t bytes)
  {
    memmove(buf_.data(), buf_.data() + bytes, fill_ - bytes);
    fill_ -= bytes;
  }

  std::vector<uint8_t> buf_;
  size_t fill_ = 0, frame_ = 1;
  uint32_t start_ = 0;  // RTP time of the first sample kept
  bool known_ = false;
  // Where the flows' times meet: sound RTP time anchorAudio_ at the
  // pictures' running count anchorTicks_.
  bool anchored_ = false;
  uint32_t anchorAudio_ = 0;
  int64_t anchorTicks_ = 0;
  std::vector<Span> standIn_;  // stand-in silence kept, in time order
  uint64_t dropped_ = 0;
  uint32_t senderEnd_ = 0;  // RTP time after the newest sound that came
  uint64_t share_ = 0;      // sample frames of the last picture's share
  uint32_t lateFrames_ = 0; // frames in a row that ran on from it, past their time
  uint32_t followed_ = 0;
  // The sound's lead at its arrival (noteLead), in sample frames: the last
  // kLeadFrames of it and the least median since the flows met.
  static constexpr uint32_t kLeadFrames = 25, kLeadFramesFirst = 8;
  bool leadKnown_ = false;
  int64_t leads_[kLeadFrames] = {};
  uint64_t leadCount_ = 0;
  int64_t leadLeast_ = 0;
  uint32_t followedAhead_ = 0;
  uint64_t droppedAhead_ = 0;
};
