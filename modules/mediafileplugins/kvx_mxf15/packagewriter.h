// CMFPackageWriter: what the interoperable master and digital cinema
// package writers share. The path opened is the picture track file
// (JPEG 2000); the sound of up to six channels goes, as 24-bit PCM of six
// channels, into a track file beside it ("_a.mxf"); Close finishes both,
// digests each once and adds the playlist (the writer's own), the packing
// list, the asset map and the volume index to the folder. A package whose
// track files cannot be finished or read gets no documents naming them.
// Reading is the MXF reader plug-in's: an open for reading is refused.
#pragma once

#include "diskreserve.h"
#include <string>
#include <vector>

#include "mediafile.h"
#include "packagedocs.h"
#include "packagesound.h"
#include "packagetrack.h"

class CMFPackageWriter : public CAMediaFile {
public:
  struct Profile {
    const char* tag;          // "kvx_MXF15"
    const char* kind;         // "IMF", in messages
    const char* typeName;     // of the system record
    const char* assetMapName; // in the package folder
    const char* volumeIndexName;
  };
  CMFPackageWriter(uint32_t openArg, const Profile& profile);
  ~CMFPackageWriter() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Length() override { return uint32_t(m_picture.frames()); }

  static constexpr uint32_t kChannels = 6;

protected:
  // The picture track file's set-up from the video record (size, layout,
  // coding, edit rate); false with `why` for pictures the package does not
  // take.
  virtual bool setupPicture(const XJQVIDEO& vid, mxfpkg::TrackSetup* s, std::string* why) = 0;
  // The first codestream against the set-up (which it may complete).
  virtual bool checkCodestream(const mxfpkg::J2kSiz& siz, mxfpkg::TrackSetup* s, std::string* why) = 0;
  // The sound track file's edit rate and wrapping.
  virtual void setupSound(mxfpkg::TrackSetup* s) = 0;
  // The playlist of the finished, digested track files (the sound's when
  // the package has sound); it becomes the packing list's last asset.
  virtual bool writePlaylist(const mxfpkg::PackageAsset& picture, const mxfpkg::PackageAsset* sound,
                             mxfpkg::PackageAsset* playlist, std::string* why) = 0;

  uint32_t fail(uint32_t code, const std::string& why);
  std::string infoText(int id) const;
  std::string issueDate() const;
  // The playlist's texts from the information record (the root name for
  // missing ones), a new id.
  mxfpkg::PlaylistTexts playlistTexts(const char* fallbackKind) const;
  // The playlist written at `path` as the packing list's asset.
  bool playlistAsset(const std::string& path, const std::string& urn, mxfpkg::PackageAsset* playlist,
                     std::string* why) const;
  static std::string urnOf(const mxfUMID& u);
  static std::string fileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

  Profile m_profile;
  std::string m_path, m_folder, m_root, m_soundPath;
  uint32_t m_rate = 24, m_scale = 1, m_nominal = 24; // the video record's rate, and its whole frames
  mxfpkg::TrackSetup m_pictureSetup, m_soundSetup;
  mxfpkg::TrackFile m_picture, m_sound;
  mxfTimestamp m_now{};

private:
  bool createTracks(const DFRAME& rec, std::string* why);
  bool flushSound(bool all, std::string* why);
  bool completePackage(std::string* why);

  // Room for the track files' buffered bytes, last indexes and footers,
  // given back when a write fails or the package is completed.
  mxfw::DiskReserve m_reserve;
  uint32_t failWrite(const std::string& why);
  bool m_creating = false;
  bool m_failed = false;
  bool m_pictureSet = false;
  bool m_soundSet = false;
  uint32_t m_nextFrame = 0;
  mxfpkg::SoundInterleave m_interleave;
};

// 24, 25, 30, 50 and 60 for the rates about them; others truncated.
uint32_t packageNominalRate(uint32_t rate, uint32_t scale);
