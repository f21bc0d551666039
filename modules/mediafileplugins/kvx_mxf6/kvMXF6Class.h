// CMFMXF6: records AVC-Intra (file type 163) or DVCPRO HD (134) pictures
// and 48 kHz PCM as clips of a P2 card.
// The opened path names the card root (its folder) and the user's clip
// name (its file name); the clip's files get names of their own. A
// recording whose picture passes the clip limit goes on in a new clip, the
// clips linked in their XML files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diskreserve.h"
#include "kvMXF6Utils.h"
#include "mediafile.h"

class CMFMXF6 : public CAMediaFile {
public:
  explicit CMFMXF6(uint32_t openArg);
  ~CMFMXF6() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  // Reads nothing; a reference names the recording's first picture file
  // (a reader plays the spanned clips from it), the opened path before it
  // exists.
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Length() override { return m_nextPicture; }
  uint32_t m_GetFileType() override { return m_fileType; }

  // Picture bytes after which a clip spans (4,248,000,000).
  static constexpr uint64_t kMaxClipBytes = 4248000000ull;

private:
  uint32_t writePicture(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t writeSound(uint32_t count, uint32_t channelMask, DFRAME* rec);
  // The first picture of a clip: names the clip and makes its files; the
  // bytes to write (the frame, with the header put in front when it came
  // without) in `data`/`size`.
  uint32_t startClip(uint32_t frame, DFRAME* rec, const uint8_t** data, uint32_t* size);
  // Completes the clip's files and notes the clip's sizes; false when a
  // file could not be completed.
  bool finishClip();
  void abandonClip(int opened);
  // Room on the card kept aside while a clip is written, given back when a
  // write fails or the clip ends: the clip's buffered bytes, footers and
  // XML then still fit on a card that filled up.
  bool holdReserve(std::string* why);
  void releaseReserve() { m_reserve.release(); }
  std::string outputPath(int i) const;
  void setInfoText(int id, const std::string& text);
  uint32_t fail(uint32_t code, const std::string& why);

  p2::P2AtomOutput m_outputs[p2::kMaxOutputs];
  int m_outputCount = 0;      // the picture and the channels set up
  int m_clipOutputCount = 0;  // frozen at each clip's start
  bool m_havePicture = false; // SetFileInfo took the picture's code
  mxfRational m_editUnit = {25, 1};
  bool m_dropFrame = false;
  uint64_t m_maxClipBytes = kMaxClipBytes;
  std::string m_cardRoot;
  std::string m_userClipName; // the opened file name without extension
  std::string m_clipName;     // the current clip's six characters
  std::string m_path;
  std::string m_firstPicture; // the recording's first clip's picture file
  mxfw::DiskReserve m_reserve;
  bool m_creating = false;
  bool m_filesOpen = false;
  bool m_spanPending = false; // the clip ends with the sound of the frame that passed the limit
  bool m_full = false;        // the recording holds all the clips it can
  bool m_failed = false;      // a file of the clip could not be written
  bool m_soundWarned = false;
  std::vector<p2::P2SegmentData> m_segments; // the recording's clips, the current last
  p2::P2Clip m_clip;
  uint8_t m_avciHeader[p2::kHeaderBytes] = {};
  bool m_haveHeader = false;
  uint32_t m_code = 0;        // the stored picture code
  uint32_t m_fileType = 163;  // 163 AVC-Intra, 134 DVCPRO HD
  bool m_dv = false;          // DVCPRO HD frames: stored as given, no parameter header
  uint32_t m_nextPicture = 0; // the picture stream's next frame
  uint32_t m_channels = 0;
  uint32_t m_bitsPerSample = 16;
  std::vector<uint8_t> m_prepended; // a clip's first frame with the header put in front
  std::vector<uint8_t> m_channelBuf;
  // Texts of the information record the XML takes.
  std::string m_editor, m_composer, m_episode, m_scene, m_shot, m_take, m_clipGuid, m_packageGuid;
};
