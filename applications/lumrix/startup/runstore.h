// Store values of one run of lumrix: what the run overrides or protects is
// saved when the run starts and put back on every way out of it. The values
// a run sets for itself alone (the production mode, the stream output of
// -B) are run-only values of the store, never written to its file, so a run
// that is killed cannot leave them behind.
#pragma once

#include <stdint.h>

#include <QString>
#include <QVariant>

// Names of the stream-output settings (Qt settings "Corvane" / "Ambrel").
extern const char kStreamOutputUrl[];  // "URL"
extern const char kStreamOutputType[]; // "Type"

// A stream-output setting: the run's own value while one is set (-B), else
// the stored setting. Readers of the stream output use this.
QVariant streamOutputValue(const QString& name, const QVariant& fallback = QVariant());

class RunStoreValues {
public:
  // Reads the QC output folder, marks full screen without exclusive output,
  // sets the run's production mode 0 and, when streamPort is not -1, the
  // stream output webrtc://0.0.0.0:<port> of type 11; saves the values the
  // run protects and saves the store.
  explicit RunStoreValues(int32_t streamPort);
  // restore().
  ~RunStoreValues();
  RunStoreValues(const RunStoreValues&) = delete;
  RunStoreValues& operator=(const RunStoreValues&) = delete;

  // Puts back what was saved, drops the run-only values and saves the
  // store; once.
  void restore();

private:
  static constexpr int kInternalCount = 14;
  uint32_t m_useBothBoardChannels = 0;
  uint32_t m_internal[kInternalCount];
  bool m_restored = false;
};
