#include "mxf7Class.h"

#include <string.h>

#include <cstdlib>

#include "kvMXF7Utils.h"
#include "kvfcc.h"

namespace {

constexpr uint32_t k2kCode = 0x4B32324Au; // 'K22J'
constexpr uint32_t k4kCode = 0x4B34324Au; // 'K42J'
// JPEG 2000 coding, the 2K (…01.03) and 4K (…01.04) digital cinema profiles.
mxfUL cinemaCoding(bool fourK)
{
  return {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x09, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01,
           uint8_t(fourK ? 0x04 : 0x03)}};
}
const CMFPackageWriter::Profile kProfile = {"kvx_MXF7", "DCP", "MXF DCI DCP", "ASSETMAP", "VOLINDEX"};

} // namespace

CMFMXF7::CMFMXF7(uint32_t openArg) : CMFPackageWriter(openArg, kProfile) {}

CMFMXF7::~CMFMXF7() { Close(); }

uint32_t CMFMXF7::GetCodecs(uint32_t index, uint32_t row, char* name, char* description, uint32_t* flags,
                            uint32_t* extra)
{
  if (int32_t(index) < 0 || row > 1) return 0xFFFFFFFFu;
  if (name) snprintf(name, 49, "%s", row ? "DCI 4K JPEG2000" : "DCI 2K JPEG2000");
  if (description) snprintf(description, 49, "%s", row ? "Digital Cinema 4K JPEG 2000" : "Digital Cinema 2K JPEG 2000");
  if (flags) *flags = 0x10000023u;
  if (extra) *extra = 0;
  return row ? k4kCode : k2kCode;
}

bool CMFMXF7::setupPicture(const XJQVIDEO& vid, mxfpkg::TrackSetup* s, std::string* why)
{
  const uint32_t code = vid.bmi.compression ? vid.bmi.compression : vid.fccHandler;
  // A movie's JPEG 2000 is 'mjp2': the first codestream shows its samples.
  if (code != k2kCode && code != k4kCode && code != XJQ_FCC('m', 'j', 'p', '2')) {
    const char text[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
    *why = std::string("DCP pictures are X'Y'Z' 12-bit JPEG 2000 ('K22J', 'K42J'), not '") + text + "'";
    return false;
  }
  // Digital cinema counts whole frames, each with a whole number of samples.
  if (!m_nominal || 48000 % m_nominal) {
    *why = "a DCP is not made at " + std::to_string(m_rate) + "/" + std::to_string(m_scale) + " frames a second";
    return false;
  }
  const uint32_t width = uint32_t(std::abs(vid.bmi.width)), height = uint32_t(std::abs(vid.bmi.height));
  s->picture = true;
  s->opAtom = true;
  s->rgba = true;
  s->width = width == 1920 || width == 1998 || width == 3840 || width == 4096 ? width : 2048;
  if (s->width == 4096 || s->width == 3840)
    s->height = s->width == 4096 && (height == 2160 || height == 1716) ? height : 2160;
  else
    s->height = s->width == 2048 && (height == 1080 || height == 858) ? height : 1080;
  const bool fourK = code == k4kCode || s->width >= 3840;
  s->rsiz = fourK ? 4 : 3;
  s->codingLabel = cinemaCoding(fourK);
  s->aspect = {int32_t(s->width), int32_t(s->height)};
  s->editRate = {int32_t(m_nominal), 1};
  return true;
}

bool CMFMXF7::checkCodestream(const mxfpkg::J2kSiz& siz, mxfpkg::TrackSetup* s, std::string* why)
{
  if (siz.components != 3 || siz.depth[0] != 12 || siz.depth[1] != 12 || siz.depth[2] != 12 || siz.xr[1] != 1 ||
      siz.xr[2] != 1 || siz.yr[1] != 1 || siz.yr[2] != 1) {
    *why = "DCP pictures are X'Y'Z' 12-bit 4:4:4 (the codestream has " + std::to_string(siz.components) +
           " components of " + std::to_string(siz.depth[0]) + " bits)";
    return false;
  }
  // The codestream's own profile names the 4K one.
  if (siz.rsiz == 3 || siz.rsiz == 4) {
    s->rsiz = siz.rsiz;
    s->codingLabel = cinemaCoding(siz.rsiz == 4);
  }
  return true;
}

// Sound in the pictures' edit units: an element of each picture's samples.
void CMFMXF7::setupSound(mxfpkg::TrackSetup* s)
{
  s->opAtom = true;
  s->editRate = {int32_t(m_nominal), 1};
  s->samplesPerUnit = 48000 / m_nominal;
}

bool CMFMXF7::writePlaylist(const mxfpkg::PackageAsset& picture, const mxfpkg::PackageAsset* sound,
                            mxfpkg::PackageAsset* playlist, std::string* why)
{
  mxfpkg::DcpPlaylist cpl;
  cpl.texts = playlistTexts("advertisement");
  cpl.rate = m_nominal;
  cpl.width = m_pictureSetup.width;
  cpl.height = m_pictureSetup.height;
  cpl.duration = int64_t(m_picture.editUnits());
  cpl.picture = picture;
  cpl.withSound = sound != nullptr;
  if (sound) cpl.sound = *sound;
  const std::string path = m_folder + m_root + ".cpl.XML";
  return mxfpkg::write_dcp_cpl(path, cpl, why) && playlistAsset(path, cpl.texts.urn, playlist, why);
}
