#include "previewbase.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "kvutil.h"
#include "xjqrecords.h"

CPreviewEngine::~CPreviewEngine() { free(m_sourceName); }

int32_t CPreviewEngine::BaseStopAndClose()
{
  free(m_sourceName);
  m_sourceName = nullptr;
  m_window = nullptr;
  m_ready = 0;
  return 0;
}

int32_t CPreviewEngine::StopAndClose() { return BaseStopAndClose(); }

int32_t CPreviewEngine::BaseOpen(void* window, const char* name, uint32_t openFlags)
{
  m_window = window;
  if (m_clearPending) {
    ClearWindow();
    m_clearPending = 0;
  }
  m_openFlags = openFlags;
  free(m_sourceName);
  m_sourceName = name ? strdup(name) : nullptr;
  m_fileSize = 0;
  if (!name) return -1;
  if (kvOSIsNetworkSource(name)) return 0;
  struct stat st;
  if (stat(name, &st) != 0) return -1;
  m_fileSize = (int64_t)st.st_size;
  return 0;
}

int32_t CPreviewEngine::Open(void* window, const char* name, uint32_t openFlags, int32_t)
{
  StopAndClose();
  return BaseOpen(window, name, openFlags);
}

int32_t CPreviewEngine::PlayModeSupported(uint32_t mode)
{
  if ((mode & 0xF) != 1) return 0;
  return ((mode & 0x100) || !(mode & 0x11000000u)) ? 1 : 0;
}

int32_t CPreviewEngine::SeekRelative(int32_t offset)
{
  if (offset == 0 && IsFileSource()) return 0;
  return Seek(CurPosition() + offset);
}

int32_t CPreviewEngine::SetIn(int32_t frame)
{
  if (frame != -1) m_inPoint = frame;
  return m_inPoint;
}

int32_t CPreviewEngine::SetOut(int32_t frame)
{
  if (frame != -1) m_outPoint = frame;
  return m_outPoint;
}

double CPreviewEngine::CurSpeed()
{
  int32_t s = CurState();
  return (s == 2 || s == 3) ? 1.0 : 0.0;
}

int32_t CPreviewEngine::LastFrame()
{
  int32_t d = Duration();
  return (d == 0 || d == -1) ? 0 : d - 1;
}

int32_t CPreviewEngine::CurTcText(char* text)
{
  if (text) text[0] = 0;
  return -1;
}

int32_t CPreviewEngine::GetCurExtendedData(void*, int32_t* size)
{
  if (size) *size = 0;
  return -1;
}

int32_t CPreviewEngine::SourceFourCC() { return (int32_t)XJQ_FCC('y', 'u', 'v', '2'); }

int32_t CPreviewEngine::SourceAudioChannels(int32_t* out)
{
  if (out) *out = 3;
  return 3;
}

const char* CPreviewEngine::MetaDataName(int32_t id) { return xjqInfoName(id); }

namespace {

// Frame rate and duration of the bit-rate figures: f halved for the high
// rates whose timecode counts half the frames; a clip shorter than a second
// counts as one second of repeats.
struct RateSpan {
  double f, d, sizeFactor;
};

RateSpan rateSpan(CPreviewEngine* e)
{
  double f = e->SourceScale() ? (double)e->SourceRate() / e->SourceScale() : 0.0;
  if (f < 1) f = 30;
  int32_t t = e->CurTcType(0);
  if (f > 30.1 && t != 16 && t != 32 && t != 64) f /= 2;
  double d = e->Duration();
  double factor = 1.0;
  if ((double)((int64_t)f + 1) >= d && d > 0) {
    factor = (double)(int64_t)(f / d);
    d = f;
  }
  return {f, d, factor};
}

} // namespace

int32_t CPreviewEngine::SourceBitRate()
{
  if (!m_fileSize || Duration() == 0) return -1;
  RateSpan r = rateSpan(this);
  double size = (double)m_fileSize * r.sizeFactor;
  return (int32_t)(size * 8 / (r.d / r.f) / 1024);
}

int32_t CPreviewEngine::SourceAudioBitRate()
{
  if (!m_fileSize || Duration() == 0) return -1;
  RateSpan r = rateSpan(this);
  double size = (double)m_fileSize * r.sizeFactor;
  int32_t bits = SourceAudioBitsPerSample();
  double bytesPer = bits == 8 ? 1 : bits == 16 ? 2 : (bits == 24 || bits == 32) ? 4 : 0;
  double b = (double)SourceAudioChannels(nullptr) * SourceAudioFrequency() * bytesPer;
  return (int32_t)((size - b * r.d / r.f) * 8 / (r.d / r.f) / 1024);
}

const char* CPreviewEngine::SourceMetaDataSTR(int32_t id)
{
  char* t = m_textBuffer;
  if (id >= -27 && id <= -1) {
    switch (id) {
    case -27:
    case -26: snprintf(t, sizeof m_textBuffer, "%d", 0); return t;
    case -25: return strcpy(t, "Load=NotAvailable");
    case -24: return strcpy(t, "Disp=NotAvailable");
    case -13: return strcpy(t, "Not Set");
    case -12: return strcpy(t, "Base-Unknown");
    case -11:
    case -10:
    case -9: return nullptr;
    case -8: snprintf(t, sizeof m_textBuffer, "%d", TargetHeight()); return t;
    case -7: snprintf(t, sizeof m_textBuffer, "%d", TargetWidth()); return t;
    case -6: snprintf(t, sizeof m_textBuffer, "%d", TargetLeft()); return t;
    case -5: snprintf(t, sizeof m_textBuffer, "%d", TargetTop()); return t;
    case -4:
    case -3: return strcpy(t, "0");
    case -1: {
      uint32_t scale = (uint32_t)SourceScale();
      uint32_t q = scale ? (uint32_t)((uint64_t)(uint32_t)SourceRate() * 100 / scale) : 0;
      snprintf(t, sizeof m_textBuffer, "%u.%u", q / 100, q % 100);
      return t;
    }
    default:
      if (id >= -19 && id <= -14) return strcpy(t, "-1");
      snprintf(t, sizeof m_textBuffer, "%d", CurTC(0)); // -23 to -20 and -2
      return t;
    }
  }
  IsBasicMetaData(id);
  return nullptr;
}

int32_t CPreviewEngine::TargetRect(int32_t, int32_t, int32_t, int32_t)
{
  ClearWindow();
  return -1;
}
