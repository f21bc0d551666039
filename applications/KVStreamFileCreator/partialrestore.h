// Partial restore: a part of the source (in and out points as frame numbers
// or as timecodes at the source's frame rate) copied into the target
// directory by the outside copy tool wexlcopy, run from its own thread.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QThread>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QWexlCopyProcess : public QThread {
  Q_OBJECT
public:
  explicit QWexlCopyProcess(const QString& toolDir) : m_toolDir(toolDir) {}
  // Stores the job and starts it; false (nothing started) while the last
  // job still runs.
  bool setJob(const QString& source, const QString& target, const QString& profile, qint64 in, qint64 out);
  QStringList arguments() const;
  QString program() const;
signals:
  void exportProcessComplete();
  void exportProcessFailed();
protected:
  void run() override;
private:
  QString m_toolDir, m_source, m_target, m_profile;
  qint64 m_in = 0, m_out = -1;
};

class PartialRestoreDialog : public QDialog {
  Q_OBJECT
public:
  // rate: frames per second of the source, 0 when unknown.
  PartialRestoreDialog(const QString& source, const QString& targetDir, double rate, QWidget* parent,
                       const QString& toolDir);
  ~PartialRestoreDialog() override;

  QPushButton *acceptButton, *cancelButton;
  QLineEdit *inEdit, *outEdit, *nameEdit;
  QComboBox* typeCombo;
  QWexlCopyProcess* job;

  // A point typed as a frame number (Absolute) or as HH:MM:SS:FF (';' before
  // the frames: drop-frame numbering at 29.97 and 59.94) at the rate; -1
  // when it is not one.
  static qint64 parsePoint(const QString& text, bool timecode, double rate);

public slots:
  void onAccept();
  void onCancel();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QLabel *typeLabel, *inLabel, *outLabel, *nameLabel;
  QString m_source, m_targetDir;
  double m_rate;
};

// Frames per second of a local media file's first picture stream (FFmpeg's
// reading of it); 0 when it has none or cannot be read.
double sourceFrameRate(const QString& location);
