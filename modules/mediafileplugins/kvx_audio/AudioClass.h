// CMFAudio: an .audio file routes up to fifteen output channels, each to
// one channel of a source media file opened through the host. Sound reads
// hand out, channel by channel, the samples of the source channel named;
// nothing is mixed. Pictures are black, of the size the caller sets.
#pragma once

#include <string>
#include <vector>

#include "clipcore.h"
#include "mediafile.h"

class CMFAudio : public CAMediaFile {
public:
  explicit CMFAudio(uint32_t openArg);
  ~CMFAudio() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t SetActive(int active, long value) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  using CAMediaFile::GetOverlappedResult;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;

  static constexpr uint32_t kFileType = 140;
  static constexpr int kChannels = 15;

private:
  struct Route {
    std::string path;
    MFHANDLE source = nullptr;
    uint32_t mask = 0;        // the source channel, one bit
    uint32_t sourceBytes = 2; // bytes of one sample as the source hands it out
  };
  uint32_t readSound(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t readPicture(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  // One output channel's samples into `out`, one every `step` bytes.
  bool routeChannel(Route& r, uint32_t frame, uint32_t count, uint8_t* out, uint32_t outBytes, uint32_t step);

  Route m_routes[16];
  uint32_t m_outBytes = 2;          // bytes of one output sample
  std::vector<uint8_t> m_scratch;   // a source pair, as it is read
};
