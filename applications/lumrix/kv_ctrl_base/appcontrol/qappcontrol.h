// The application's menu panel: a narrow frameless column of text entries
// on the main window's left edge. An entry asks the main window for a
// command or toggles a tool panel (drawn selected while its panel is
// visible); one switches between the basic and the advanced layout. A small
// picture button in the bottom-right corner is the news indicator.
#ifndef LUMRIX_QAPPCONTROL_H
#define LUMRIX_QAPPCONTROL_H

#include <QString>
#include <QWidget>

class QBitmap;
class QSimplePixmapButton;
class QTransportButton;

class QAppControl : public QWidget {
  Q_OBJECT
public:
  explicit QAppControl(QWidget* owner);
  ~QAppControl() override;
  // Writes the settings defaults a first start read but left unwritten
  // (the owner calls it after the first picture; the destructor too).
  void storeFirstStartDefaults();

  void setControlsEnabled(bool enabled);
  void setBusy(bool busy);
  void setRssHidden(bool hidden);
  void setRssVersion(QString picture);
  int panelTop() const;
  // The panel has no pop-up part of its own.
  bool isPanelVisible() const { return false; }

  void setWatchSelected(bool on);
  void setTrackInfoSelected(bool on);
  void setScopeSelected(bool on);
  void setDataViewSelected(bool on);
  void setExportSelected(bool on);
  void setAudioSelected(bool on);
  void setRoutingSelected(bool on);
  void setAnalysisSelected(bool on);
  void setCompareSelected(bool on);
  void setConformSelected(bool on);
  // The same marks under the panels' titles, as the main window names them.
  void setMediaInfo(bool on) { setTrackInfoSelected(on); }
  void setExportMedia(bool on) { setExportSelected(on); }
  void setAudioRouting(bool on) { setRoutingSelected(on); }
  void setAudioMeters(bool on) { setAudioSelected(on); }
  void setWaveVector(bool on) { setScopeSelected(on); }
  void setDataView(bool on) { setDataViewSelected(on); }
  void setAnalysis(bool on) { setAnalysisSelected(on); }
  void setCompare(bool on) { setCompareSelected(on); }
  void setFileCheck(bool on) { setConformSelected(on); }
  void setWatchFolder(bool on) { setWatchSelected(on); }

  // Whether the entry of the panel of that title is drawn selected.
  bool isMarked(const QString& panel) const;
  bool rssHidden() const;
  bool controlsEnabled() const;
  bool busy() const;
  // The entry of that label (as shown), or none.
  QTransportButton* entry(const QString& label) const;
  QSimplePixmapButton* newsIndicator() const { return m_news; }
  const QBitmap* maskPicture() const { return m_mask; }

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
  void showDataView();
  void showRss();

public slots:
  void onBasicAdvanced();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void layoutEntries();

  QWidget* m_owner;
  bool m_showBasicDue = false;
  QBitmap* m_mask = nullptr;
  QTransportButton* m_openFile = nullptr;
  QTransportButton* m_openStream = nullptr;
  QTransportButton* m_closeMedia = nullptr;
  QTransportButton* m_settings = nullptr;
  QTransportButton* m_watch = nullptr;
  QTransportButton* m_captions = nullptr;
  QTransportButton* m_displayMode = nullptr;
  QTransportButton* m_basicAdvanced = nullptr;
  QTransportButton* m_mediaInfo = nullptr;
  QTransportButton* m_waveVector = nullptr;
  QTransportButton* m_dataView = nullptr;
  QTransportButton* m_export = nullptr;
  QTransportButton* m_audio = nullptr;
  QTransportButton* m_routing = nullptr;
  QTransportButton* m_fileCheck = nullptr;
  QTransportButton* m_analysis = nullptr;
  QTransportButton* m_compare = nullptr;
  QTransportButton* m_mode = nullptr;
  QTransportButton* m_update = nullptr;
  QSimplePixmapButton* m_news = nullptr;
};

#endif
