// HostWriterSink: a capture sink whose file is written by a media plug-in
// of the host (QuickTime, MXF). The file is opened through mfOpen with the
// type that picks the plug-in, described once, and written by the host's
// threaded writer, so a slow disk holds up the writer thread, not the
// receiving one. A file no plug-in takes, a refused description or a
// failed write is the capture's error, with its event and log line; the
// close answers the first failure and the acknowledgement carries it.
#pragma once

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wexlcapture.h"
#include "wexluncomp.h"

struct DFRAME;

namespace wexl {

// The parameter sets of an H.264 access unit (pointers into it; null when
// absent).
struct AvcParameterSets {
  const uint8_t *sps = nullptr, *pps = nullptr;
  size_t spsSize = 0, ppsSize = 0;
  bool Complete() const { return sps && pps && spsSize >= 4; }
};
AvcParameterSets FindParameterSets(const uint8_t* data, size_t size);
// The track's configuration box ("avcC": one SPS, one PPS, 4-byte lengths;
// the high profiles' chroma format and bit depths) after the picture
// record's 40 bytes, where the writers look for it, by BuildAvcC. False,
// the record unchanged, when it does not fit.
bool SetAvcConfiguration(XJQVIDEO* vid, const AvcParameterSets& sets);

class HostWriterSink : public CaptureSink {
public:
  ~HostWriterSink() override;
  // The file written (its extension may differ from the one asked for).
  std::string WrittenPath() const;
  // The RGB32 preview of the pictures being recorded (PreviewPicture::Get).
  uint32_t GetPreviewFrame(uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width, int32_t* height) override;
  uint32_t PreviewDecodes() const { return m_preview.Decodes(); }
  void SetPreviewClock(uint32_t (*nowMs)(void*), void* context) { m_preview.SetClock(nowMs, context); }

protected:
  explicit HostWriterSink(const std::string& outputPath);
  std::string AckDestination() const override { return WrittenPath(); }

  // Opens `path` as `fileType`, describes pictures and sound (aud null:
  // none; info null: no start time code) and starts the writer thread.
  // `writer` names the plug-in wanted in the error. Called under m_lock.
  bool OpenHostFile(const std::string& path, uint32_t fileType, const char* writer, XJQSYSTEM* sys, XJQVIDEO* vid,
                    XJQAUDIO* aud, XJQINFO* info = nullptr);
  bool IsOpen() const { return m_writer != nullptr; }
  // The file opened last (empty before the first); under m_lock.
  const std::string& OpenedPath() const { return m_written; }
  // A picture received: key pictures become the preview's.
  void OfferPreview(const uint8_t* data, uint32_t length, uint32_t pictureFlags)
  {
    if ((pictureFlags & kPicMask) == kPicI) m_preview.Offer(data, length);
  }
  // The file's sound tracks are laid out at open, a stereo track for each
  // pair of each sound stream in stream order: the file waits for every
  // stream's first unit (true without sound), or for kLayoutWaitPictures
  // pictures, a stream not seen yet then one pair.
  static constexpr size_t kLayoutWaitPictures = 100;
  static constexpr uint32_t kMaxTracks = 16;  // stereo pairs a file holds
  bool SoundLayoutKnown() const;
  // first[k] gets stream k's first track, pairs[k] its tracks (0 for
  // streams beyond the file's); the total.
  uint32_t TrackLayout(uint32_t first[kMaxAudioStreams], uint32_t pairs[kMaxAudioStreams]) const;
  bool Failed() const { return m_failed; }
  // The capture's error: its event, a log line, no more writes.
  void Fail(int32_t code, const char* event, const char* logText);
  // One frame to the writer thread (the record and its data are copied).
  bool WriteHost(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  // The writer's queue written and the file closed; the first error kept.
  void CloseHostFile();
  // The same on a thread of its own, then `after`: the next file may open
  // at once (a live source does not wait while a movie is finished).
  // Under m_lock; JoinHostClosers (not under it) waits for them.
  void CloseHostFileAside(std::function<void()> after);
  void JoinHostClosers();

  // Captions of the pictures written. Each picture kept for the file is
  // noted as it comes (decode order), with the A/53 captions its own bytes
  // carry; the n-th picture written then gets the captions of the n-th
  // picture shown: the caption stream's packet at that picture's time, or
  // else the captions of its video as a CEA-708 packet. While captions come
  // (a caption stream, or captions in the video), a picture is written only
  // once CaptionSettled: the picture shown in its place has come. Under m_lock.
  void NoteCaptions(const uint8_t* data, uint32_t length, uint64_t pts, uint64_t dts);
  bool CaptionSettled() const;
  bool CaptionsHoldPictures() const { return CaptionPid() != 0xFFFF || m_shown.CarriesCaptions(); }
  // The caption area and flags of the next picture written (none: length 0).
  void NextCaption(uint64_t picturePts, DFRAME* rec);
  // A new file: its pictures are numbered from its first.
  void ClearCaptions() { m_shown.Clear(); }

  mutable std::mutex m_lock;

private:
  void* m_file = nullptr;    // MFHANDLE
  void* m_writer = nullptr;  // MFTWHANDLE
  std::string m_written;
  bool m_failed = false;
  PreviewPicture m_preview;
  std::vector<std::thread> m_closers;  // under m_lock
  ShownOrderCaptions m_shown;
  std::vector<uint8_t> m_captionArea, m_captionTriplets;
  uint16_t m_captionSequence = 0;
  bool m_loggedCaptionRate = false;
};

}  // namespace wexl
