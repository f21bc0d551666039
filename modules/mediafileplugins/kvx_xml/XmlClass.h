// CMFXml: a list of other media files (an OpenClip .clip, a camera card's
// media profile or SMIL edit list, a local HLS playlist) opened through the
// host and shown as one clip: the members follow each other on the
// timeline, and every read goes to the member that holds the frame or the
// sample, in that member's own numbering. Reads only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "clipcore.h"
#include "mediafile.h"

class CMFXml : public CAMediaFile {
public:
  explicit CMFXml(uint32_t openArg);
  ~CMFXml() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                   KV_OVERLAPPED* ov, uint32_t flags) override;
  uint32_t SetActive(int active, long value) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  using CAMediaFile::GetOverlappedResult;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;

  static constexpr uint32_t kCardType = 80;
  static constexpr uint32_t kClipType = 228;
  static constexpr uint32_t kTamsType = 227;

private:
  struct Member {
    MFHANDLE handle = nullptr;
    MFHANDLE soundHandle = nullptr; // a flow segment's sound: a handle chain of its own
    uint32_t startFrame = 0;
    uint32_t frameCount = 0;
    uint32_t audioStart = 0;
    uint32_t audioLength = 0;
    std::string path;
    bool holds(uint32_t pos, bool video) const
    {
      return video ? pos - startFrame < frameCount : pos - audioStart < audioLength;
    }
  };

  static void warn(const std::string& text);
  bool readOpenClip(const std::string& path);
  bool readCard(const std::string& path);
  bool readSmil(const std::string& path);
  bool readPlaylist(const std::string& path);
  // A media-store flow: 0, or the open's failure code.
  uint32_t readFlow(const std::string& opened);
  // A flow's own segment list: one entry per media object, the first
  // opened, the others handed a handle when a read reaches them.
  bool readSegmentList(const std::string& address);
  // A multi-essence flow's audio flow, whose sound then replaces the video
  // flow's; left unopened (and logged) when it does not play.
  void openAudioFlow(const std::string& address);
  void addClip(const std::string& path);
  // Moves the donor's handle to the target and points it at the target's
  // media object (command 21); false when the plug-in behind it refused.
  bool switchMedia(Member& target, Member& donor, bool video);
  // The handle a stream reads a member through: a flow's segments keep
  // one for pictures and one for sound, so neither follows the other.
  MFHANDLE* handleFor(Member& m, bool video) { return m_segmentFlow && !video ? &m.soundHandle : &m.handle; }
  // The true lengths of a segment entry from the handle it just got;
  // every entry after it moves to follow.
  void updateClipLengths(Member& m, MFHANDLE* h);
  uint32_t finish();
  // The member holding a timeline position (video or sound), made current.
  Member* findClip(uint32_t position, bool video);
  Member* findSegment(uint32_t position, bool video);
  // Stored frames, or with `decoded` the pictures in the layout the
  // members were asked for (each member's handle decodes its own).
  uint32_t readVideo(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                     KV_OVERLAPPED* ov, bool decoded = false);
  // Bytes of one sample of every channel a sound read's mask selects.
  uint32_t audioBlock(const tagMFSTREAMHOLDER& hd, uint32_t channelMask) const;
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                     KV_OVERLAPPED* ov);

  std::mutex m_lock;                // the list and the current members
  std::vector<Member> m_clips;
  size_t m_currentVideo = 0, m_currentAudio = 0;
  bool m_infoSet = false;
  uint32_t m_memberType = 0;
  bool m_segmentFlow = false;       // members are a flow's segments sharing handles
  bool m_disableAudio = false;      // a flow's separate audio flow is not opened
  MFHANDLE m_audioFlow = nullptr;   // a multi-essence flow's own audio flow
  // The picture layout the caller asked for, handed to every member
  // (those opened later too); pictures then come from the members' own
  // decoded reads.
  bool m_layoutAsked = false;
  XJQVIDEO m_layout{};
};
