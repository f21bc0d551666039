// Stand-in: the application control panel, a frameless tool window over the
// video whose buttons ask the window to open, close and show panels. Keeps
// what it is told and logs every call (placeholders/calllog.h); tests emit
// its signals themselves.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class QAppControl : public QWidget {
  Q_OBJECT
public:
  explicit QAppControl(QWidget* owner);

  // The selected marks of the panel buttons, in the order the window's
  // panel-visibility step tests them.
  void setMediaInfo(bool on) { mark("Media Info", on); }
  void setExportMedia(bool on) { mark("Export Media", on); }
  void setAudioRouting(bool on) { mark("Audio Routing", on); }
  void setAudioMeters(bool on) { mark("Audio Meters", on); }
  void setWaveVector(bool on) { mark("Wave/Vectorscope", on); }
  void setDataView(bool on) { mark("Data View", on); }
  void setAnalysis(bool on) { mark("Analysis", on); }
  void setCompare(bool on) { mark("Compare", on); }
  void setFileCheck(bool on) { mark("File Check", on); }
  void setWatchFolder(bool on) { mark("Watch Folder", on); }
  bool isMarked(const QString& button) const { return m_marks.value(button, false); }

  void setRssHidden(bool hidden);
  void setRssVersion(QString resource);
  void setControlsEnabled(bool enabled);
  void setBusy(bool busy);
  bool isPanelVisible() const { return m_panelVisible; }
  int panelTop() const { return 0; }

  bool rssHidden() const { return m_rssHidden; }
  bool controlsEnabled() const { return m_controlsEnabled; }
  bool busy() const { return m_busy; }

signals:
  void shaderOptions();
  void openFile();
  void openNetwork();
  void closeMedia();
  void watchConfig();
  void openConfig();
  void setCCType();
  void showBasic();
  void showAdvanced();
  void showTrackInfo();
  void showScope();
  void showExport();
  void showAudio();
  void showChannelRouting();
  void showConform();
  void showFramePlot();
  void showCompare();
  void setPlaybackMode();
  void showRss();
  void showDataView();

private:
  void mark(const QString& button, bool on);

  QMap<QString, bool> m_marks;
  bool m_rssHidden = false;
  bool m_controlsEnabled = false;
  bool m_busy = false;
  bool m_panelVisible = false;
};
