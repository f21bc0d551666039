#include "formatsummary.h"

#include <cstring>

#include "tcconv.h"

QString frameRateText(uint32_t rate, uint32_t scale)
{
  if (scale == 0) return QStringLiteral("0fps");
  // Whole rates are written whole; 29970/1000 is 29.97, not 29.
  if ((scale == 1 || scale == 1000) && rate % scale == 0) return QString::asprintf("%ufps", rate / scale);
  return QString::asprintf("%.02ffps", double(rate) / double(scale));
}

QString compressionText(uint32_t fourCC)
{
  if (fourCC < 32) return QStringLiteral("RGB(A)");
  QString text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourCC >> (8 * i)) & 0xFF);
    text += QChar::fromLatin1(c ? c : ' ');
  }
  return text;
}

QString mediaFormatSummary(const MediaFormatFacts& f)
{
  const QString scan = f.frameType == 256 ? "i" : f.frameType == 512 ? "f" : "p";
  const QString rate = frameRateText(f.rate, f.scale);
  const uint32_t format = static_cast<uint32_t>(f.tcType) | 0x32100;
  char timecode[15];
  std::memset(timecode, 0, sizeof timecode);
  if (auto toText = reinterpret_cast<TcconvFramesToTextFn>(tcconvProc(7))) toText(f.duration, format, timecode);
  timecode[sizeof timecode - 1] = 0;
  const QString compression = compressionText(f.fourCC);
  uint32_t frames = 0;
  if (auto toFrames = reinterpret_cast<TcconvTextToFramesFn>(tcconvProc(6))) toFrames(timecode, format, &frames);
  const QString duration = QString("%1 (%2f)").arg(QString::fromLatin1(timecode)).arg(frames);
  const QString picture =
      QString("%1x%2%3 %4 %5b %6").arg(f.width).arg(f.height).arg(scan, rate).arg(f.bitDepth).arg(compression);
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
                              QString::number(f.bitDepth),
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
