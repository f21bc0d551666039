// CMFMXF15: writes an interoperable master package per object: the
// picture track file (JPEG 2000, 10-bit Y'CbCr 4:2:2) at the path opened,
// the six-channel sound track file beside it, the composition playlist
// and the shared packing list, asset map and volume index.
#pragma once

#include "packagewriter.h"

class CMFMXF15 : public CMFPackageWriter {
public:
  explicit CMFMXF15(uint32_t openArg);
  ~CMFMXF15() override;
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* extra) override;

protected:
  bool setupPicture(const XJQVIDEO& vid, mxfpkg::TrackSetup* s, std::string* why) override;
  bool checkCodestream(const mxfpkg::J2kSiz& siz, mxfpkg::TrackSetup* s, std::string* why) override;
  void setupSound(mxfpkg::TrackSetup* s) override;
  bool writePlaylist(const mxfpkg::PackageAsset& picture, const mxfpkg::PackageAsset* sound,
                     mxfpkg::PackageAsset* playlist, std::string* why) override;
};
