#include "formatsummary.h"

#include <cstring>

#include "codeorder.h"
#include "tcconv.h"

QString frameRateText(uint32_t rate, uint32_t scale)
{
  if (scale == 0) return QStringLiteral("0fps");
  // Whole rates are written whole; 29970/1000 is 29.97, not 29.
  if ((scale == 1 || scale == 1000) && rate % scale == 0) return QString::asprintf("%ufps", rate / scale);
  return QString::asprintf("%.02ffps", double(rate) / double(scale));
}

namespace {

// Bits per component of the codecs whose depth the code alone fixes, by
// the code's name; "*" ends a prefix.
struct CodecDepth {
  const char* name;
  int bits;
};
constexpr CodecDepth kCodecDepths[] = {
    {"apco", 10}, {"apcs", 10}, {"apcn", 10}, {"apch", 10}, {"ap4h", 12}, {"ap4x", 12},
    {"v210", 10}, {"012v", 10}, {"r10g", 10}, {"2vuy", 8},  {"yuv2", 8},  {"UYVY", 8},
    {"YUY2", 8},  {"xd5*", 8},  {"xdv*", 8},  {"mx3*", 8},  {"mx4*", 8},  {"mx5*", 8},
    {"mD10", 8},  {"mg01", 8},  {"dv*", 8},   {"mjp2", 8},
    // AVC-Intra: every class is High 10 Intra or High 4:2:2 Intra at 10 bits,
    // and its files often carry no parameter sets to read the depth from.
    {"ai1*", 10}, {"ai2*", 10}, {"ai5*", 10}, {"AVin", 10}, {"avca", 10},
};

} // namespace

QString compressionText(uint32_t fourCC)
{
  if (fourCC < 32) return QStringLiteral("RGB(A)");
  const uint32_t code = codeInMemoryOrder(fourCC);
  QString text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    text += QChar::fromLatin1(c ? c : ' ');
  }
  return text;
}

int componentBits(uint32_t fourCC, int bitsPerPixel)
{
  if (fourCC >= 32) {
    const QString name = compressionText(fourCC);
    for (const CodecDepth& d : kCodecDepths) {
      const QString n = QString::fromLatin1(d.name);
      if (n.endsWith('*') ? name.startsWith(n.chopped(1)) : name == n) return d.bits;
    }
  }
  // The bits of a whole pixel: three or four components, or packed 4:2:2
  // (two components a pixel).
  switch (bitsPerPixel) {
  case 16: case 24: case 32: return 8;
  case 20: case 30: case 40: return 10;
  case 36: return 12;
  case 48: case 64: return 16;
  default: return bitsPerPixel;
  }
}

QString mediaFormatSummary(const MediaFormatFacts& f)
{
  const QString scan = f.frameType == 256 ? "i" : f.frameType == 512 ? "f" : "p";
  const QString rate = frameRateText(f.rate, f.scale);
  const uint32_t format = static_cast<uint32_t>(f.tcType) | 0x32100;
  char timecode[15];
  std::memset(timecode, 0, sizeof timecode);
  const bool live = f.duration == kLiveDuration;
  if (!live)
    if (auto toText = reinterpret_cast<TcconvFramesToTextFn>(tcconvProc(7))) toText(f.duration, format, timecode);
  timecode[sizeof timecode - 1] = 0;
  const QString compression = compressionText(f.fourCC);
  uint32_t frames = 0;
  if (!live)
    if (auto toFrames = reinterpret_cast<TcconvTextToFramesFn>(tcconvProc(6))) toFrames(timecode, format, &frames);
  // A live stream has no length to write.
  const QString duration =
      live ? QStringLiteral("live") : QString("%1 (%2f)").arg(QString::fromLatin1(timecode)).arg(frames);
  const int depth = componentBits(f.fourCC, f.bitDepth);
  const QString picture =
      QString("%1x%2%3 %4 %5b %6").arg(f.width).arg(f.height).arg(scan, rate).arg(depth).arg(compression);
  const QString form = picture.size() <= 28 ? "Dur: %1\n%2x%3%4 %5 %6b %7\n%8k %9b %10ch"
                                            : "Dur: %1\n%2x%3%4 %5 %6b\n%7 %8k %9b %10ch";
  QString text = form;
  // Filled one by one, so text taken from the file cannot be read as a
  // placeholder.
  const QString values[10] = {duration,
                              QString::number(f.width),
                              QString::number(f.height),
                              scan,
                              rate,
                              QString::number(depth),
                              compression,
                              QString::number(f.audioFrequency / 1000),
                              QString::number(f.audioBits),
                              QString::number(f.audioChannels)};
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1].isDigit()) {
      int n = text[i + 1].digitValue();
      int used = 2;
      if (n == 1 && i + 2 < text.size() && text[i + 2] == '0') {
        n = 10;
        used = 3;
      }
      out += values[n - 1];
      i += used - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}
