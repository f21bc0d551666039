// The transport's side view: one panel at a time of the track information
// list, the timecode list, the metadata panel, the play list with its
// load/save strip, the setup panel, the export control view and the audio
// panel. The two information lists are filled from the open preview
// engine; the play list keeps every opened file and what a loaded
// play-list file names.
#ifndef LUMRIX_QTRANSPORTVIEW_H
#define LUMRIX_QTRANSPORTVIEW_H

#include <QString>
#include <QStringList>
#include <QWidget>

class QAudioWidget;
class QControlView;
class kvMediaPropertyWidget;
class QPlayListManager;
class QPlayListWidget;
class QSettingsWidget;
class QTreeWidget;
class QTreeWidgetItem;

class QTransportView : public QWidget {
  Q_OBJECT
public:
  enum ViewType { TrackInfo = 0, RealTime = 1, MetaData = 2, PlayList = 3, Setup = 4, Control = 5, Audio = 6 };

  explicit QTransportView(QWidget* parent);
  ~QTransportView() override;

  void setViewType(ViewType type);
  ViewType viewType() const { return currentType; }
  void showCurrentView();
  void layoutViews(bool moveOnly);
  void refreshAll();
  void shutdown();
  void reposition() {}
  void refreshMetaData();
  void refreshSetup();
  void removeSetupMode();

  // The play list: rows of (file name, folder), no two alike.
  void addMediaFile(QString path);
  void addLoadedItem(QString path);
  void addPlayItem(QString name, QString folder);
  bool hasPlayItem(QString name, QString folder) const;
  void clearPlayList();
  void removePlayItem(QString path);
  void removePlayItemAt(int row);
  QString nextPlayItem(QString path) const;
  QString playItemPath(int row) const;
  QString playItemName(int row) const;
  int playItemCount() const;

  void updateTrackInfo();
  void updateTimecodes();
  void clearTrackInfo(bool remove);
  void clearTimecodes(bool remove);
  void addTrackInfoRow(QString name, QString value);
  void addTimecodeRow(QString name, QString value);
  void setTrackInfoValue(int row, QString value);
  void setTimecodeValue(int row, QString value);
  QString trackInfoName(int row) const;
  QString trackInfoValue(int row) const;
  int trackInfoCount() const;
  QString timecodeName(int row) const;
  QString timecodeValue(int row) const;
  int timecodeCount() const;
  QString timecodeValues() const;
  QString metaDataValue(int) const { return QString(); }
  QString metaDataName(int) const { return QString(); }
  int metaDataCount() const { return 0; }

  // Read by tests.
  QTreeWidget* trackInfoList() const { return trackList; }
  QTreeWidget* timecodeList() const { return tcList; }
  QTreeWidget* playList() const { return playListTree; }
  QPlayListWidget* playListStrip() const { return strip; }
  QPlayListManager* playListManager() const { return manager; }
  QSettingsWidget* setupPanel() const { return setup; }
  QAudioWidget* audioPanel() const { return audio; }
  kvMediaPropertyWidget* metaDataPanel() const { return metaData; }
  QControlView* controlView() const { return control; }

  // Texts of the codes the engine reports.
  static QString videoCodeText(uint32_t code);
  static QString audioCodeText(uint32_t code);
  static QString bitRateText(uint32_t kilobits);

signals:
  void loadPlayItem(QString path);

public slots:
  void setOpacity(qreal opacity);
  void onPlayItemDoubleClicked(QTreeWidgetItem* item, int column);
  void onPlayListLoaded(const QStringList& playList);
  void onCheckPosition() {}
  void onLoadClicked();
  void onSaveClicked();
  void onSaveAsClicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QTreeWidget* makeList();
  void styleRow(QTreeWidgetItem* item);
  static void addRow(QTreeWidget* list, QTransportView* view, const QString& name, const QString& value);
  static void setValue(QTreeWidget* list, int row, const QString& value);
  static QString column(const QTreeWidget* list, int row, int col);
  static void clearList(QTreeWidget* list, bool remove);
  QList<QWidget*> panels() const;

  ViewType currentType = ViewType(7);
  double shiftOffset = 0.0;
  QStringList headerLabels;
  QTreeWidget* tcList = nullptr;
  QTreeWidget* trackList = nullptr;
  QTreeWidget* playListTree = nullptr;
  QPlayListManager* manager = nullptr;
  QPlayListWidget* strip = nullptr;
  QSettingsWidget* setup = nullptr;
  QAudioWidget* audio = nullptr;
  kvMediaPropertyWidget* metaData = nullptr;
  QControlView* control = nullptr;  // only in the QC build
  QString mediaFile;                // the file opened last
};

#endif
