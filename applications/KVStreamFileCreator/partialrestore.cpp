#include "partialrestore.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kvutil.h"
#include "streamfile.h"

double sourceFrameRate(const QString& location)
{
  const QByteArray path = location.toUtf8();
  if (kvOSIsNetworkSource(path.constData())) return 0;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.constData(), nullptr, nullptr) < 0) return 0;
  double rate = 0;
  if (avformat_find_stream_info(fmt, nullptr) >= 0)
    for (unsigned i = 0; i < fmt->nb_streams && rate == 0; ++i) {
      const AVStream* s = fmt->streams[i];
      if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      const AVRational r = s->avg_frame_rate.num ? s->avg_frame_rate : s->r_frame_rate;
      if (r.num > 0 && r.den > 0) rate = av_q2d(r);
    }
  avformat_close_input(&fmt);
  return rate;
}

bool QWexlCopyProcess::setJob(const QString& source, const QString& target, const QString& profile, qint64 in,
                              qint64 out)
{
  if (isRunning()) return false;
  m_source = source;
  m_target = target;
  m_profile = profile;
  m_in = in;
  m_out = out;
  start(QThread::InheritPriority);
  return true;
}

QString QWexlCopyProcess::program() const { return m_toolDir + "/wexlcopy"; }

QStringList QWexlCopyProcess::arguments() const
{
  return {"-s", m_source, "-t", m_target, "-p", m_profile, "-absin", QString::number(m_in),
          "-absout", QString::number(m_out), "-fg"};
}

void QWexlCopyProcess::run()
{
  if (!QFileInfo(program()).isExecutable()) {
    emit exportProcessFailed();
    return;
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start(program(), arguments());
  if (!p.waitForStarted(30000)) {
    ErrOut("ERROR: wexlcopy did not start: %s", p.errorString().toUtf8().constData());
    emit exportProcessFailed();
    return;
  }
  p.waitForFinished(-1);
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) {
    emit exportProcessComplete();
  } else {
    ErrOut("ERROR: wexlcopy ended with %d", p.exitCode());
    emit exportProcessFailed();
  }
}

PartialRestoreDialog::PartialRestoreDialog(const QString& source, const QString& targetDir, double rate,
                                           QWidget* parent, const QString& toolDir)
  : QDialog(parent), m_source(source), m_targetDir(targetDir), m_rate(rate)
{
  acceptButton = new QPushButton("Accept", this);
  cancelButton = new QPushButton("Cancel", this);
  inLabel = new QLabel("Timecode In: ", this);
  inEdit = new QLineEdit(this);
  outLabel = new QLabel("Timecode Out: ", this);
  outEdit = new QLineEdit(this);
  typeLabel = new QLabel("Timecode Type: ", this);
  typeCombo = new QComboBox(this);
  typeCombo->addItems({"Absolute", "Timecode"});
  nameLabel = new QLabel("File Name: ", this);
  nameEdit = new QLineEdit(this);
  job = new QWexlCopyProcess(toolDir);
  setWindowTitle("Partial File Restore");
  connect(acceptButton, &QPushButton::clicked, this, &PartialRestoreDialog::onAccept);
  connect(cancelButton, &QPushButton::clicked, this, &PartialRestoreDialog::onCancel);
  resize(265, 200);
}

PartialRestoreDialog::~PartialRestoreDialog()
{
  job->wait();
  delete job;
}

void PartialRestoreDialog::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  int y = 4;
  const std::pair<QLabel*, QWidget*> rows[] = {
    {typeLabel, typeCombo}, {inLabel, inEdit}, {outLabel, outEdit}, {nameLabel, nameEdit}};
  for (const auto& r : rows) {
    r.first->setGeometry(4, y, 120, 24);
    r.second->setGeometry(4 + 120 + 7, y, 120, 24);
    y += 24 + 7;
  }
  acceptButton->setGeometry(width() / 2 - 72, height() - 32, 80, 24);
  cancelButton->setGeometry(width() / 2 - 72 + 87, height() - 32, 80, 24);
}

qint64 PartialRestoreDialog::parsePoint(const QString& text, bool timecode, double rate)
{
  const QString t = text.trimmed();
  if (!timecode) {
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    return ok && v >= 0 ? v : -1;
  }
  static const QRegularExpression re("^(\\d{1,2}):(\\d{2}):(\\d{2})([:;.,])(\\d{2,3})$");
  const QRegularExpressionMatch m = re.match(t);
  if (!m.hasMatch() || rate <= 0) return -1;
  const int fps = int(std::lround(rate));
  const qint64 h = m.captured(1).toInt(), mi = m.captured(2).toInt(), s = m.captured(3).toInt(),
               f = m.captured(5).toInt();
  if (mi > 59 || s > 59 || f >= fps) return -1;
  const bool drop = m.captured(4) == ";" && (fps == 30 || fps == 60) && std::fabs(rate - fps) > 0.001;
  const qint64 minutes = h * 60 + mi;
  qint64 n = (minutes * 60 + s) * fps + f;
  if (drop) {
    const int dropped = fps / 15;  // 2 at 29.97, 4 at 59.94
    if (mi % 10 != 0 && s == 0 && f < dropped) return -1;  // a label drop-frame never uses
    n -= dropped * (minutes - minutes / 10);
  }
  return n;
}

void PartialRestoreDialog::onAccept()
{
  const bool timecode = typeCombo->currentIndex() == 1;
  if (m_source.isEmpty() || m_targetDir.isEmpty()) {
    close();
    return;
  }
  QString problem;
  const qint64 in = parsePoint(inEdit->text(), timecode, m_rate);
  const qint64 out = parsePoint(outEdit->text(), timecode, m_rate);
  const QString name = QString::fromStdString(streamfile::lastComponent(nameEdit->text().toStdString()));
  if (timecode && m_rate <= 0) problem = "The frame rate of the source is not known: give frame numbers.";
  else if (in < 0 || out < 0) problem = timecode ? "Give the points as HH:MM:SS:FF." : "Give the points as frame numbers.";
  else if (out < in) problem = "The out point lies before the in point.";
  else if (name.isEmpty() || name != nameEdit->text()) problem = "Give a file name (without folders).";
  else if (job->isRunning()) problem = "A restore is still running.";
  if (!problem.isEmpty()) {
    QMessageBox::information(this, "Partial File Restore", problem, QMessageBox::Ok);
    return;
  }
  QString dir = m_targetDir;
  if (!dir.endsWith('/') && !dir.endsWith('\\')) dir += '/';
  job->setJob(m_source, dir + name, "copy", in, out);
  close();
}

void PartialRestoreDialog::onCancel() { close(); }
