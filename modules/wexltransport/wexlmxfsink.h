// MxfCaptureSink: a received transport stream recorded as MXF through the
// host's MXF writer plug-ins. The extension picks the flavour (".mxf-as02"
// AS-02, type 201; ".mxf-open" the open writer, 214, or 73 for MPEG-2;
// ".mxf" and the other ".mxf-<flavour>" names OP1a, 172) and the file is
// written as "<name>.mxf". Pictures go to the writer in the order received
// from the first key picture; each one waits until the decoded sound of
// every stereo pair of every sound stream (24-bit in the file: 20- and
// 24-bit PCM kept whole, 16-bit widened; file channels 2k and 2k + 1 for
// the k-th pair in stream order; placed by its presentation
// time against the first picture's, silence where the stream has none)
// holds its share of samples, so every edit unit carries exactly its
// picture's sound, and the captions of the picture shown in it (the file's
// ancillary track): the CEA-708 packet of the caption stream sent on its
// time, or the A/53 captions its video carries as one. The file opens once its tracks can be laid out
// (HostWriterSink::SoundLayoutKnown). Pictures held past
// kMaxHeldPictures (a source whose sound stopped) and those held when the
// capture closes are written with silence: the capture keeps every picture.
// Whole-frame sources (ST 2110, ST 2022-6, TCP, OMT) give v210 or 8-bit
// 4:2:2 pictures, stored as they came, with their 24-bit sound; a TCP or
// OMT source whose picture format changes continues in "<name>_000.mxf".
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "wexlhostsink.h"
#include "wexluncomp.h"

namespace wexl {

class MxfCaptureSink : public HostWriterSink {
public:
  // outputPath with the extension asked for (".mxf", ".mxf-open", ...).
  explicit MxfCaptureSink(const std::string& outputPath);
  ~MxfCaptureSink() override;
  void CloseCapture() override;

  // The file type handed to the host (before the stream's coding is known).
  uint32_t FileType() const { return m_type; }
  // The file type of a flavour's extension and the name of the file it writes.
  static uint32_t FlavourType(const std::string& path);
  static std::string MxfPath(const std::string& path);
  static constexpr size_t kMaxHeldPictures = 300;  // about 5 s

protected:
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                         uint64_t dts) override;
  int32_t SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts) override;
  int32_t SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                             uint64_t pts) override;
  bool WantsDeepSound() const override { return true; }
  // Held pictures keep their caption packets listed.
  size_t VideoQueueLength() const override { return m_heldCount.load(); }
  int32_t SendFrameAudioDeepPair(const int32_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                 uint64_t pts) override;
  bool WantsAudioStream(uint32_t stream) const override { return stream < kMaxAudioStreams; }
  // The file written so far (its held pictures with their sound) is
  // finished and acknowledged as cut short by a restart (result 100); the
  // next picture opens "<name>_000.mxf" (or the next free number) beside it.
  bool ContinueInNewFile() override;

private:
  struct Held {
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    uint64_t pts = 0;
    uint32_t timecode = 0;  // frames
  };
  struct EarlySound {
    uint64_t pts = 0;
    std::vector<int32_t> samples;
  };
  // One stereo pair: sound not yet written, from the next picture's first
  // sample on.
  // Samples in the top bits of 32-bit words, as the writer takes them.
  struct Pair {
    std::vector<int32_t> sound;
    bool started = false;
    uint64_t written = 0;            // sample frames since the first picture's time
    std::deque<EarlySound> early;    // before the first picture, the last seconds
    size_t earlyFrames = 0;
    bool inFile = false;
  };
  // The file, opened at the first held picture once the sound layout is
  // known (or `force`); false when it failed.
  bool openWhenKnown(bool force);
  bool open(const uint8_t* data, uint32_t length, uint32_t timecode, uint32_t timecodeType);
  int32_t takeSound(const int32_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair, uint64_t pts);
  void placeSound(Pair& pair, const int32_t* pcm, uint32_t frames, uint64_t pts);
  bool soundReady() const;
  // Held pictures written while their sound is there (all of them, the
  // missing sound as silence, when `all`).
  void writeReady(bool all);
  void writeOne(bool padSilence);

  uint32_t m_type;
  std::string m_mxfPath;
  std::vector<Pair*> m_tracks;  // the file's stereo pairs in order
  uint32_t m_firstTcType = 0;
  uint32_t m_soundRate = 48000;
  uint64_t m_firstPts = 0;
  bool m_havePictures = false;
  std::deque<Held> m_held;
  std::atomic<size_t> m_heldCount{0};
  bool m_loggedHeld = false;
  Pair m_pairs[kMaxAudioStreams][kMaxPairsPerStream];
  SampleCadence m_cadence;
  uint32_t m_nextSamples = 0;
  uint32_t m_frames = 0;
  std::vector<int32_t> m_widened;   // 16-bit sound in the writer's form
};

}  // namespace wexl
