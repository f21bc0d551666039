// CMFMXF15: writes an interoperable master package per object. The path
// opened is the picture track file (JPEG 2000, 10-bit Y'CbCr 4:2:2); the
// sound of up to six channels goes, as 24-bit PCM of six channels, into a
// track file beside it ("_a.mxf"); Close adds the composition playlist,
// the packing list, the asset map and the volume index to the folder.
// Reading is the MXF reader plug-in's: an open for reading is refused.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "mediafile.h"
#include "packagesound.h"
#include "packagetrack.h"

class CMFMXF15 : public CAMediaFile {
public:
  explicit CMFMXF15(uint32_t openArg);
  ~CMFMXF15() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Length() override { return uint32_t(m_picture.frames()); }
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* extra) override;

private:
  uint32_t fail(uint32_t code, const std::string& why);
  bool createTracks(const DFRAME& rec, std::string* why);
  bool flushSound(bool all, std::string* why);
  bool completePackage(std::string* why);
  std::string infoText(int id) const;

  std::string m_path, m_folder, m_root, m_soundPath;
  bool m_creating = false;
  bool m_failed = false;
  bool m_pictureSet = false;
  bool m_soundSet = false;
  uint32_t m_nextFrame = 0;
  uint32_t m_rate = 24, m_scale = 1, m_nominal = 24;
  mxfpkg::TrackSetup m_pictureSetup, m_soundSetup;
  mxfpkg::TrackFile m_picture, m_sound;
  mxfpkg::SoundInterleave m_interleave;
  mxfTimestamp m_now{};
};
