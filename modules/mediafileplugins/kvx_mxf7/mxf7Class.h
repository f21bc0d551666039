// CMFMXF7: writes a digital cinema package per object: the picture track
// file (JPEG 2000 X'Y'Z' 12-bit, 2K or 4K digital cinema profile) at the
// path opened, the six-channel sound track file beside it (an element of
// each picture's samples), the composition playlist (SMPTE 429-7) and the
// shared packing list, asset map and volume index.
#pragma once

#include "packagewriter.h"

class CMFMXF7 : public CMFPackageWriter {
public:
  explicit CMFMXF7(uint32_t openArg);
  ~CMFMXF7() override;
  uint32_t GetCodecs(uint32_t index, uint32_t row, char* name, char* description, uint32_t* flags,
                     uint32_t* extra) override;

protected:
  bool setupPicture(const XJQVIDEO& vid, mxfpkg::TrackSetup* s, std::string* why) override;
  bool checkCodestream(const mxfpkg::J2kSiz& siz, mxfpkg::TrackSetup* s, std::string* why) override;
  void setupSound(mxfpkg::TrackSetup* s) override;
  bool writePlaylist(const mxfpkg::PackageAsset& picture, const mxfpkg::PackageAsset* sound,
                     mxfpkg::PackageAsset* playlist, std::string* why) override;
};
