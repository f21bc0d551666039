// QWexlCopyProcess: runs one local export step through the outside copy
// tool wexlcopy (in the job programs' folder) on its own thread and tells
// the export worker how the step ended. The tool gets an argument list,
// never a shell command line.
#pragma once

#include <stdint.h>

#include <QString>
#include <QStringList>
#include <QThread>

class QWexlCopyProcess : public QThread {
  Q_OBJECT
public:
  // Connects the two signals to the receiver's onExportProcessComplete()
  // and onExportProcessFailed().
  explicit QWexlCopyProcess(QObject* receiver, QObject* parent = nullptr);
  ~QWexlCopyProcess() override;

  // Stores the step and starts the thread; the caller waits for a previous
  // step first.
  void setJob(const QString& server, const QString& source, const QString& target, const QString& profile, long in,
              long out, const QString& ccFile, const QString& audioFile);

  // The copy tool's path and its arguments for the stored step.
  QString program() const;
  QStringList arguments() const;

  // True when a process named wexlcopy runs on this computer.
  static bool isCopyToolRunning();
  // The first process (pid) whose command name is name, else 0.
  static qint64 findProcess(const char* name);

signals:
  void exportProcessComplete();
  void exportProcessFailed();

protected:
  void run() override;

private:
  QString m_server; // kept with the step; the tool is not told
  QString m_source;
  QString m_target;
  QString m_profile;
  int32_t m_in = 0;
  int32_t m_out = 0;
  QString m_ccFile;
  QString m_audioFile;
};
