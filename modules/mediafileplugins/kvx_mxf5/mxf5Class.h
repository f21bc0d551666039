// CMFMXF5: writes Avid OP-Atom clips, one MXF file per track: the pictures
// (DNxHD / DNxHR, ProRes 422 / LT / HQ, DV 25, AVC-Intra 100, IMX) as NAME_V01.mxf and each sound channel as NAME_A01.mxf,
// NAME_A02.mxf ... (PCM, 16 or 24 bits at 48 kHz), and NAME.aaf, the AAF
// clip file that names them all. The clip is made on the
// first picture; sound that comes before it is held. Reading is the MXF
// reader plug-in's: an open for reading is refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "diskreserve.h"
#include "mediafile.h"
#include "ancpackets.h"
#include "ipws_client.h"
#include "opatom_track.h"

class CMFMXF5 : public CAMediaFile {
public:
  explicit CMFMXF5(uint32_t openArg);
  ~CMFMXF5() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  // Finishes every track file; a second call writes nothing.
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  // Metadata item 150: the AAF path, the package identifiers, the tape
  // name, the AAF folder and a new clip name (which renames the asset);
  // items 11, 13 and 35: the host's partial-file values. The answer is
  // the block's value field.
  uint32_t SetMode(MEDIACMD* cmd) override;

  static constexpr uint32_t kMaxChannels = 16;

private:
  uint32_t fail(const std::string& why);
  bool createClip(const uint8_t* firstFrame, uint32_t size, bool captions);
  uint32_t writeSound(uint32_t mask, const uint8_t* data, uint32_t count, uint32_t bytes);
  void releaseReserve() { m_reserve.release(); }
  mxfw::DiskReserve m_reserve; // disk kept for the footers while the clip is written
  // The clip's AAF (in partial-file mode the first and the final one).
  bool writeClipFiles(int64_t frames);
  // The asset named by info text 82 gets the clip name; -1 (nothing sent)
  // without that text.
  int32_t renameAsset();
  void setInfoText(int id, const char* text);
  void readSettings();
  bool restoredUmid(int id, mxfUMID* umid) const;
  // Settings, read once by the constructor (missing ones written back).
  uint32_t m_headFrameOffset = 150; // never below 150
  std::string m_defaultTapeName = "Tapename";
  std::string m_createPath;         // the folder recorded into on shared storage
  bool m_sharedStorageWrite = false, m_aafOnlySetting = false, m_umidNaming = false;
  bool m_aafOnly = false;   // this clip: the setting, or the open's flag 0x80000
  bool pfrClip() const { return m_pfrMode == 1; }
  std::string m_firstAafPath; // the partial-file mode's first AAF
  int64_t m_aafOnlyFrames = 0;
  std::string m_clipName;  // the asset's name: the clip's base name, or the host's
  std::string m_aafFolder; // the AAF's folder when not beside the track files
  std::string m_aafPath;   // made by the first picture
  bool m_renameSent = false;
  bool m_restoreIds = true, m_legacyTiming = false;
  uint32_t m_pfrMode = 0;
  int32_t m_pfrStart = 0, m_pfrLength = 0, m_pfrValue11 = 0, m_pfrValue13 = 0;
  IpwsSettings m_ipws;  // the asset manager, read once
  void sendHeadFrame();
  mxfUMID m_material{};  // the clip's material package
  std::string m_tapeName, m_formatName;
  int64_t m_startTimecode = 0;
  bool m_dropFrame = false;

  std::string m_path;      // as opened
  std::string m_basePath;  // without the extension: the tracks add _V01.mxf ...
  std::string m_writeBasePath; // where the tracks are written (the creating folder on shared storage)
  bool m_creating = false;
  bool m_failed = false;   // a failed clip takes no more frames
  bool m_closed = true;
  uint32_t m_width = 0, m_height = 0, m_rate = 25, m_scale = 1, m_channels = 0, m_bitsPerSample = 16;
  bool m_haveVideo = false;
  uint32_t m_proresType = 0; // 77-79 for ProRes, 0 for DNxHD
  bool m_interlaced = false; // the record's two fields a frame
  uint32_t m_dvType = 0;     // 37-40 for DV 25
  uint32_t m_avciType = 0;   // 15, 16, 19 for AVC-Intra 100
  bool m_mpeg2 = false;      // MPEG-2 long GOP, in stored order
  uint32_t m_imxType = 0;    // 9-14 for IMX 30, 40, 50 (625, 525 lines)
  std::vector<uint8_t> m_picture; // an AVC-Intra frame as byte stream, reused
  std::unique_ptr<OPAtomTrack> m_video;
  std::vector<std::unique_ptr<OPAtomTrack>> m_audio; // one a channel
  std::unique_ptr<OPAtomTrack> m_data;  // the captions, when the first picture carries them
  mxfw::AncPackets m_anc;
  std::vector<uint8_t> m_ancValue;      // a frame's element, reused
  struct HeldSound {
    uint32_t mask, count, bytes;
    std::vector<uint8_t> data;
  };
  std::vector<HeldSound> m_held;
  uint64_t m_heldBytes = 0;
  std::vector<uint8_t> m_channelBuffer; // one channel of a block, reused
};
