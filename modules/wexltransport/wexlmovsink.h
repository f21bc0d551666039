// QuickTimeCaptureSink: a received transport stream recorded as MOV or
// MP4 through the media-file host (the QuickTime plug-in writes the file).
// Pictures are written as they are received from the first key picture
// on: H.264 with its start codes turned into length prefixes and the
// parameter sets into the track's configuration box, MPEG-2 as it comes
// (an MP4 of MPEG-2 is made a MOV, as the plug-in requires); the decoded
// sound from the first picture's time on, a 16-bit stereo track for each
// pair of each sound stream in stream order, which the plug-in stores as
// PCM in a MOV and encodes to AAC in an MP4. Until the tracks can be laid
// out (HostWriterSink::SoundLayoutKnown) pictures and sound wait in
// arrival order. A movie's caption track ('c708') takes, a sample a
// picture in the order shown, the CEA-708 packets of the caption stream or
// the A/53 captions the video carries (they stay in the video too).
// ".mp4-fmp4"
// asks for a fragmented MP4, written as "<name>.mp4" by that plug-in. The
// host's writer thread does the writing.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "wexlhostsink.h"

namespace wexl {

class QuickTimeCaptureSink : public HostWriterSink {
public:
  explicit QuickTimeCaptureSink(const std::string& outputPath);
  ~QuickTimeCaptureSink() override;
  void CloseCapture() override;
  // The file a capture asked for as `path` is written to.
  static std::string MoviePath(const std::string& path);

protected:
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                         uint64_t dts) override;
  int32_t SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts) override;
  int32_t SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                             uint64_t pts) override;
  size_t VideoQueueLength() const override { return m_waiting.load(); }
  bool WantsAudioStream(uint32_t stream) const override { return stream < kMaxAudioStreams; }
  // A movie keeps 20- and 24-bit PCM (SMPTE 302M) whole, in "in24" tracks.
  bool WantsDeepSound() const override { return m_deepFile; }
  int32_t SendFrameAudioDeepPair(const int32_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                 uint64_t pts) override;
  // The movie written so far is finished and acknowledged as cut short by
  // a restart (result 100); the next picture opens "<name>_000" (or the
  // next free number) beside it.
  bool ContinueInNewFile() override;

private:
  // A picture (its bytes as written) or a pair's sound, before the file opens.
  struct Pending {
    bool picture = false;
    bool deep = false;  // 32-bit samples rather than 16-bit ones
    std::vector<uint8_t> bytes;
    uint32_t flags = 0, timecode = 0, stream = 0, pair = 0, frames = 0;
    uint64_t pts = 0, dts = 0;
  };
  // The file opened once the sound layout is known (or `force`), what
  // waited written; false when it failed.
  bool openWhenKnown(bool force);
  // `pcm`: 16-bit stereo, or with `deep` 32-bit stereo.
  int32_t writeSound(uint32_t stream, uint32_t pair, const void* pcm, bool deep, uint32_t frames, uint64_t pts);
  int32_t takeSound(uint32_t stream, uint32_t pair, const void* pcm, bool deep, uint32_t frames, uint64_t pts);
  // H.264 with its parameter sets, or MPEG-2 (null) in a movie.
  // `first`: the first picture kept, whose parameter sets configure the
  // track (none for MPEG pictures).
  bool open(const uint8_t* first, size_t size);
  // The picture in m_avcc, its composition offset beside it: written, or
  // held while captions come until the picture shown in its place came.
  int32_t writePicture(uint32_t pictureFlags, uint32_t timecode, uint64_t pts, uint64_t dts);
  // The picture in m_avcc, taken out to wait.
  Pending takePicture(uint32_t pictureFlags, uint32_t timecode, uint64_t pts, uint64_t dts);
  int32_t writeRecord(uint32_t pictureFlags, uint32_t timecode, uint64_t pts, uint64_t dts);
  // Held pictures written while settled (all of them when `all`).
  void writeSettled(bool all);
  // Pictures held at most for captions (a stream whose times never settle).
  static constexpr size_t kMaxCaptionHold = 16;

  std::string m_restartPath;  // the file a restarted capture continues in
  bool m_withAudio = false;
  bool m_deepFile = false;  // a MOV (not MP4): its PCM tracks may be 24-bit
  uint64_t m_firstPts = 0;
  bool m_havePts = false;
  uint32_t m_pictures = 0;
  std::vector<uint8_t> m_avcc;   // length-prefixed picture being written
  std::vector<uint8_t> m_firstPicture;  // as received, with its parameter sets
  std::deque<Pending> m_pending;
  size_t m_pendingPictures = 0;
  std::atomic<size_t> m_waiting{0};  // m_pendingPictures, for the caption list's bound
  std::deque<Pending> m_shownHold;  // pictures waiting for their place's captions
  uint32_t m_firstTrack[kMaxAudioStreams] = {}, m_tracks[kMaxAudioStreams] = {};
};

}  // namespace wexl
