#include "startup/runstore.h"

#include <QSettings>

#include "startup/cmdline.h"
#include "kvutil.h"

const char kStreamOutputUrl[] = "URL";
const char kStreamOutputType[] = "Type";

namespace {

const char kDevIO[] = "XJQ\\Advanced\\DevIO";
const char kInternal0[] = "XJQ\\Internal0";
// Run-only copies of the stream-output settings live under this store key,
// so the settings file itself is never touched by -B.
const char kStreamOutputKey[] = "Corvane\\Ambrel";

const char* const kInternalNames[] = {"AlphaChromaSource", "AudioBits",     "AudioChannels",     "Bits",
                                      "Compression",       "CurrentInput",  "TCSource",          "TCType",
                                      "ForceHalfRate",     "SignalFormat",  "VideoChannels",     "VideoInputCurrent",
                                      "VideoLinkMethod",   "VideoOutputCurrent"};

} // namespace

QVariant streamOutputValue(const QString& name, const QVariant& fallback)
{
  const QByteArray n = name.toUtf8();
  uint32_t number = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, kStreamOutputKey, n.constData(), &number, 0) == KV_CFG_OK) return number;
  char text[KV_MAX_PATH] = {};
  uint32_t len = sizeof text;
  if (kvCFGValueString(KV_CFG_SHARED, kStreamOutputKey, n.constData(), text, &len, 0) == KV_CFG_OK)
    return QString::fromUtf8(text, int(len));
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("Ambrel"));
  return settings.value(name, fallback);
}

RunStoreValues::RunStoreValues(int32_t streamPort)
{
  static_assert(sizeof kInternalNames / sizeof kInternalNames[0] == kInternalCount, "one saved word per name");
  if (streamPort != -1) {
    // Only what a value of the store's file says outlives the process; these
    // three are this run's alone.
    kvCFGSetRunValueDword(kDevIO, "EnableAmbrelOut", 1);
    const QByteArray url = QStringLiteral("webrtc://0.0.0.0:%1").arg(streamPort).toUtf8();
    kvCFGSetRunValueString(kStreamOutputKey, kStreamOutputUrl, url.constData());
    kvCFGSetRunValueDword(kStreamOutputKey, kStreamOutputType, 11);
  }

  char folder[KV_MAX_PATH] = {};
  uint32_t len = sizeof folder;
  if (kvCFGValueString(KV_CFG_SHARED, "Brantor\\QC", "OutputDir", folder, &len, 0) == KV_CFG_OK)
    setQcOutputFolder(QString::fromUtf8(folder, int(len)));
  uint32_t one = 1;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "DisableFullScreenXO", &one, 1);
  kvCFGSetRunValueDword(kDevIO, "ProductionMode", 0);
  m_useBothBoardChannels = 0;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\XJQUNC", "UseBothBoardChannels", &m_useBothBoardChannels, 0);
  // Not saved here: every reader of this process sees the value now, the
  // board's open saves the store with its own changes, and restore() saves
  // at the end, so a start waits for the disk once instead of twice.
  for (int i = 0; i < kInternalCount; ++i) {
    m_internal[i] = 0xFFFFFFFFu;
    kvCFGValueDword(KV_CFG_SHARED, kInternal0, kInternalNames[i], &m_internal[i], 0);
  }
  if (streamPort != -1) {
    // As every reader of the run sees them.
    uint32_t production = 0xFFFFFFFFu;
    kvCFGValueDword(KV_CFG_SHARED, kDevIO, "ProductionMode", &production, 0);
    ErrOut("Stream output of this run: %s (type %d), production mode %u\n",
           streamOutputValue(kStreamOutputUrl).toString().toUtf8().constData(),
           streamOutputValue(kStreamOutputType).toInt(), production);
  }
}

RunStoreValues::~RunStoreValues() { restore(); }

void RunStoreValues::restore()
{
  if (m_restored) return;
  m_restored = true;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\XJQUNC", "UseBothBoardChannels", &m_useBothBoardChannels, 1);
  // A value that was absent at start is not written, even when the run made it.
  for (int i = 0; i < kInternalCount; ++i)
    if (m_internal[i] != 0xFFFFFFFFu) kvCFGValueDword(KV_CFG_SHARED, kInternal0, kInternalNames[i], &m_internal[i], 1);
  kvCFGClearRunValues();
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}
