#include "mxf15Class.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "kvMXF15Utils.h"
#include "kvfcc.h"

namespace {

constexpr uint32_t kJpeg2000Code = 0x5F47324Au; // '_G2J'
const mxfUL kImfJpeg2000Coding = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x7f}};
const CMFPackageWriter::Profile kProfile = {"kvx_MXF15", "IMF", "MXF IMF", "ASSETMAP.xml", "VOLINDEX.xml"};

} // namespace

CMFMXF15::CMFMXF15(uint32_t openArg) : CMFPackageWriter(openArg, kProfile) {}

CMFMXF15::~CMFMXF15() { Close(); }

uint32_t CMFMXF15::GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                             uint32_t* extra)
{
  if (int32_t(index) < 0 || flag) return 0xFFFFFFFFu;
  if (name) snprintf(name, 49, "%s", "IMF YCbCr 10 Bit JPEG-2000");
  if (description) snprintf(description, 49, "%.48s", "Interoperable Master Format YCbCr 10 Bit JPEG 2000");
  if (flags) *flags = 0x10000023u;
  if (extra) *extra = 0;
  return kJpeg2000Code;
}

bool CMFMXF15::setupPicture(const XJQVIDEO& vid, mxfpkg::TrackSetup* s, std::string* why)
{
  const uint32_t code = vid.bmi.compression ? vid.bmi.compression : vid.fccHandler;
  // A movie's JPEG 2000 is 'mjp2' whatever its samples: the first
  // codestream shows whether they are 10-bit 4:2:2.
  if (code != kJpeg2000Code && code != XJQ_FCC('m', 'j', 'p', '2')) {
    const char text[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
    *why = std::string("IMF pictures are 10-bit 4:2:2 JPEG 2000 ('_G2J'), not '") + text + "'";
    return false;
  }
  s->picture = true;
  s->codingLabel = kImfJpeg2000Coding;
  const uint32_t width = uint32_t(std::abs(vid.bmi.width)), height = uint32_t(std::abs(vid.bmi.height));
  s->width = width;
  s->height = height;
  if (width == 1920 || width == 1998) s->height = 1080;
  if (width == 2048 && height != 1080 && height != 858) s->height = 1080;
  if (width == 3840) s->height = 2160;
  if (width == 4096 && height != 2160 && height != 1716) s->height = 2160;
  if ((vid.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS && width == 1920) {
    s->frameLayout = 1;
    s->height = 540;
    s->lineMap[0] = 21, s->lineMap[1] = 584;
  }
  s->aspect = {int32_t(s->width), int32_t(s->frameLayout == 1 ? s->height * 2 : s->height)};
  s->editRate = {int32_t(m_rate), int32_t(m_scale)};
  s->indexSegmentLength = std::max<uint32_t>(m_nominal, 1) * 60;
  return true;
}

bool CMFMXF15::checkCodestream(const mxfpkg::J2kSiz& siz, mxfpkg::TrackSetup* s, std::string* why)
{
  // Interlaced pictures coded as whole frames (one codestream of both
  // fields, as encoders of movies make them) are mixed fields, not fields
  // a codestream each.
  if (s->frameLayout == 1 && siz.height == 2 * s->height) {
    s->frameLayout = 3;
    s->height = siz.height;
  }
  if (siz.components == 3 && siz.depth[0] == 10 && siz.depth[1] == 10 && siz.depth[2] == 10 && siz.xr[0] == 1 &&
      siz.xr[1] == 2 && siz.xr[2] == 2 && siz.yr[0] == 1 && siz.yr[1] == 1 && siz.yr[2] == 1)
    return true;
  *why = "IMF pictures are 10-bit Y'CbCr 4:2:2 (the codestream has " + std::to_string(siz.components) +
         " components of " + std::to_string(siz.depth[0]) + " bits)";
  return false;
}

// Sound counts its samples (an IMF sound track file's edit rate is its
// sampling rate), labelled as one 5.1 soundfield.
void CMFMXF15::setupSound(mxfpkg::TrackSetup* s)
{
  s->editRate = {48000, 1};
  s->soundfieldLabel = true;
  s->mcaLink = mxfpkg::newUmid();
}

bool CMFMXF15::writePlaylist(const mxfpkg::PackageAsset& picture, const mxfpkg::PackageAsset* sound,
                             mxfpkg::PackageAsset* playlist, std::string* why)
{
  mxfpkg::ImfPlaylist cpl;
  cpl.texts = playlistTexts("short");
  // The edit rate as the pictures have it; the timecode counts whole frames.
  cpl.rate = m_rate;
  cpl.scale = m_scale;
  cpl.timecodeRate = m_nominal;
  cpl.picture.asset = picture;
  cpl.picture.sourceEncoding = mxfpkg::uuidUrn(m_picture.descriptorId().octet);
  cpl.picture.rate = m_rate;
  cpl.picture.scale = m_scale;
  cpl.picture.duration = int64_t(m_picture.editUnits());
  cpl.withSound = sound != nullptr;
  if (sound) {
    cpl.sound.asset = *sound;
    cpl.sound.sourceEncoding = mxfpkg::uuidUrn(m_sound.descriptorId().octet);
    cpl.sound.rate = 48000;
    cpl.sound.scale = 1;
    cpl.sound.duration = int64_t(m_sound.editUnits());
  }
  const std::string path = m_folder + m_root + ".cpl.XML";
  return mxfpkg::write_cpl(path, cpl, why) && playlistAsset(path, cpl.texts.urn, playlist, why);
}
