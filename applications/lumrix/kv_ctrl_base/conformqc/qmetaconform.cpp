#include "qmetaconform.h"

#include <string.h>

#include "tcconv.h"
#include "xjqrecords.h"
#include "xjqutil.h"

namespace {

QString codeText(uint32_t code)
{
  char text[64] = {};
  tcconvCodeToText(code, TCCONV_FMT_TEXT, text);
  return QString::fromLatin1(text);
}

void add(QParamList& list, const char* key, const QVariant& value) { list.append(QParam(QLatin1String(key), value)); }

void videoKeys(QParamList& list, uint32_t channels, const XJQVIDEO& v)
{
  const XJQBITMAPHEADER& b = v.bmi;
  add(list, "video-channels", (int)channels);
  add(list, "video-size", (int)b.size);
  add(list, "video-width", b.width);
  add(list, "video-height", b.height);
  add(list, "video-planes", (int)b.planes);
  add(list, "video-bit-count", (int)b.bitCount);
  add(list, "video-compression", codeText(b.compression));
  add(list, "video-size-image", (int)b.sizeImage);
  add(list, "video-x-pels-per-meter", b.xPelsPerMeter);
  add(list, "video-y-pels-per-meter", b.yPelsPerMeter);
  add(list, "video-clr-used", (int)b.clrUsed);
  add(list, "video-clr-important", (int)b.clrImportant);
  add(list, "video-fcc-type", codeText(v.fccType));
  add(list, "video-fcc-handler", codeText(v.fccHandler));
  add(list, "video-flags", (int)v.streamFlags);
  add(list, "video-caps", (int)v.caps);
  add(list, "video-priority", (int)v.priority);
  add(list, "video-language", (int)v.language);
  add(list, "video-scale", (int)v.scale);
  if (v.scale != 0) add(list, "video-framerate", (int)v.rate / (int)v.scale);
  add(list, "video-rate", (int)v.rate);
  add(list, "video-start", (int)v.start);
  add(list, "video-length", (int)v.length);
  add(list, "video-quality", v.quality);
  add(list, "video-suggested-buffer-size", (int)v.suggestedBufferSize);
  add(list, "video-name", QString::fromUtf8(v.name, (int)strnlen(v.name, sizeof v.name)));
  add(list, "video-pitch", (int)v.bytesPerLine);
  add(list, "video-dr-flags", (int)v.pictureFlags);
  add(list, "video-file-type", (int)v.fileType);
  add(list, "video-scan", (int)(v.pictureFlags & 0x300u));
}

void scanKeys(QParamList& list, const XJQVIDEO& v)
{
  const uint32_t f = v.pictureFlags;
  switch (f & 0x300u) {
  case 0: add(list, "video-scan-string", QStringLiteral("Progressive")); break;
  case 0x200: add(list, "video-scan-string", QStringLiteral("Segmented Frame")); break;
  case 0x100: {
    add(list, "video-scan-string", QStringLiteral("Interlaced"));
    add(list, "video-field-dominant", (f & 0x1u) ? QStringLiteral("Field 2") : QStringLiteral("Field 1"));
    add(list, "video-scan-temporal", (int)(f & 0x4u));
    add(list, "video-field-temporal",
        (f & 0x4u) ? QStringLiteral("Upper Field First") : QStringLiteral("Lower Field First"));
    const bool correct = v.bmi.height < 525 ? !(f & 0x4u) && !(f & 0x1u) : (f & 0x4u) && !(f & 0x1u);
    add(list, "video-fielding-correct", correct ? 1 : 0);
    break;
  }
  default: break;
  }
}

void systemKeys(QParamList& list, const XJQSYSTEM& s)
{
  add(list, "system-micro-sec-per-frame", (int)s.framePeriodUs);
  add(list, "system-max-bytes-per-sec", (int)s.dataRate);
  add(list, "system-padding-granularity", (int)s.ioAlignment);
  add(list, "system-flags", (int)s.flags);
  add(list, "system-total-frames", (int)s.totalFrames);
  add(list, "system-initial-frames", (int)s.initialFrames);
  add(list, "system-streams", (int)s.streams);
  add(list, "system-suggested-buffer-size", (int)s.largestFrame);
  add(list, "system-width", s.width);
  add(list, "system-height", s.height);
  add(list, "system-scale", (int)s.scale);
  add(list, "system-rate", (int)s.rate);
  add(list, "system-length", (int)s.length);
  add(list, "system-file-type-string",
      QString::fromUtf8(s.typeName, (int)strnlen(s.typeName, sizeof s.typeName)));
  add(list, "system-file-type-integer", (int)s.fileType);
}

} // namespace

QParamList QMetaConform::paramsFromHandle(MFHANDLE handle)
{
  QParamList list;
  XJQSYSTEM sys;
  XJQVIDEO vid;
  XJQINFO info;
  memset(&sys, 0, sizeof sys);
  memset(&vid, 0, sizeof vid);
  xjqInfoInit(&info);
  uint32_t video = 0, audio = 0, infoChannels = 0;
  mfChannels(&handle, &video, &audio, &infoChannels);
  if (video) mfGetFileInfo(&handle, 1, &sys, &vid, nullptr, &info);
  else if (infoChannels) mfGetFileInfo(&handle, 1, &sys, nullptr, nullptr, &info);
  videoKeys(list, video, vid);
  scanKeys(list, vid);
  systemKeys(list, sys);
  xjqInfoDelete(&info);
  return list;
}

QParamList QMetaConform::checkFile(const QString& p)
{
  path = p;
  MFHANDLE h = mfOpen(p.toUtf8().constData(), 0x80000000u, 3, nullptr, 3, 0x80, 0);
  if (!h) return QParamList();
  QParamList list = paramsFromHandle(h);
  mfClose(&h);
  return list;
}
