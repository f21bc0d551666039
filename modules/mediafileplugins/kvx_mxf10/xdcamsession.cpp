#include "xdcamsession.h"

#include "kvutil.h"

namespace mxfw {

bool XdcamSession::start(const std::string& path, const XdcamSetup& setup, std::string* why)
{
  auto w = std::make_unique<XdcamWriter>();
  if (!w->open(path, setup, why)) {
    writeFailed = true;
    return false;
  }
  writer = std::move(w);
  return true;
}

const char* XdcamSession::picture(const DFRAME& rec, int64_t timecode, uint32_t userBits, bool withSound,
                                  const char* tag, const std::string& path, std::string* why)
{
  const uint64_t n = writer->frames();
  if (!writer->writePicture(rec.data, rec.length, timecode, userBits, why)) {
    if (writer->failed()) writeFailed = true;
    return "MXF Video Write failure";
  }
  // A frame without timecodes is entered with its package's.
  const bool noTimecodes = rec.tc1 == 0xFFFFFFFFu && rec.tc2 == 0xFFFFFFFFu;
  const uint32_t tc1 = noTimecodes ? uint32_t(timecode) : rec.tc1, tc2 = noTimecodes ? uint32_t(timecode) : rec.tc2;
  captions.frame(*writer, rtin, rec, n, tc1, tc2, tag, path);
  rtin.picture(uint32_t(n), writer->pictureValueAt(n), rec.length, rec, tc1, tc2);
  rtin.soundUpTo(*writer, false); // the package before is whole now
  captions.indexUpTo(*writer, rtin, withSound);
  // Sound that came before the first picture is its sound.
  if (!early.drain(*writer, why)) return "MXF Audio Write failure";
  return nullptr;
}

const char* XdcamSession::sound(uint32_t channelMask, uint32_t count, const DFRAME& rec, uint32_t fileChannels,
                                std::string* why)
{
  if (!count || !channelMask) return nullptr;
  uint32_t first = 0, n = 0, bytes = 4;
  if (!soundRun(channelMask, count, rec.length, rec.capacity, fileChannels, &first, &n, why, &bytes))
    return "MXF Audio Write failure";
  const uint8_t* data = rec.data;
  if (bytes == 2) {
    // 16-bit samples go into the top of the 32-bit words the files' 24 bits
    // are taken from.
    const size_t samples = size_t(count) * n;
    widened.resize(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
      widened[4 * i] = widened[4 * i + 1] = 0;
      widened[4 * i + 2] = rec.data[2 * i];
      widened[4 * i + 3] = rec.data[2 * i + 1];
    }
    data = widened.data();
  }
  if (!writer) return early.hold(first, n, data, count, why) ? nullptr : "MXF Audio Write failure";
  if (!writer->addSound(first, n, data, count, why)) {
    if (writer->failed()) writeFailed = true;
    return "MXF Audio Write failure";
  }
  return nullptr;
}

bool XdcamSession::close(bool withSound, const char* tag, const std::string& path)
{
  bool whole = true;
  if (writer) {
    std::string why;
    if (!writer->close(&why) || writeFailed) {
      if (!why.empty()) ErrOut("ERROR(%s): '%s': closing: %s\n", tag, path.c_str(), why.c_str());
      whole = false;
    }
    rtin.soundUpTo(*writer, false); // the last package's sound
    captions.indexUpTo(*writer, rtin, withSound);
    writer.reset();
  }
  rtin.close();
  captions.clear();
  early.clear();
  return whole;
}

void XdcamSession::clear()
{
  writeFailed = false;
  early.clear();
  captions.clear();
}

} // namespace mxfw
