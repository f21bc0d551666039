// The status display inside the command bar: the timecode of the chosen
// source in large digits with the LTC and VITC lines below, the timecode
// type and source tags (the source tag opens the source menu), the play
// speed and mode lines and the media format summary, on the theme's
// background. A click on the large timecode turns it into an entry; Return
// there asks the transport to go to the typed position.
#ifndef LUMRIX_QSTATUSWIDGET_H
#define LUMRIX_QSTATUSWIDGET_H

#include <QPoint>
#include <QString>
#include <QWidget>

class QAction;
class QMaskEdit;
class QMenu;
class QPixmap;
class QStatusItem;
class QStatusLabel;
class QTimer;

class QStatusWidget : public QWidget {
  Q_OBJECT
public:
  explicit QStatusWidget(QWidget* parent);
  ~QStatusWidget() override;

  void setElementName(const char* name);
  QPoint elementPos() const { return m_elementPos; }
  int layoutX() const { return m_elementPos.x(); }
  int layoutY() const { return m_elementPos.y(); }
  void setReservedFlag(bool) {}
  void reloadTheme(bool notify);
  void applyDim();
  void setTimecodeText(const QString& text);
  void setLtcText(const QString& text);
  void setVitcText(const QString& text);
  QString timecodeText() const;
  QString ltcText() const;
  QString vitcText() const;
  void setTcTypeText(const QString& text);
  QString tcTypeText() const;
  QString tcSourceText() const;
  void setModeText(const QString& text);
  QString modeText() const;
  QString fileText() const { return QString(); }
  // The timecode type of the entry: the engine's type of source 0, or 4
  // without an engine.
  int tcType();
  int tcTypeWord() const { return m_tcType; }
  int tcSource() const { return m_tcSource; }
  void setMediaName(const QString& baseName);
  void refreshMeterChannels();
  void updateFormatSummary(bool highlight);
  void clearFormatHighlight();
  void refreshGotoEntry();
  void layoutChildren();
  // Stops the polls; the widget stays as it is painted.
  void shutdown();
  double opacity() const { return m_opacity; }
  static QPoint screenPosOf(const QWidget* widget, QPoint offset);
  static int fitTimecodeFontSize(const QWidget* label);

  // The children, for the owner's layout and for tests.
  QStatusLabel* timecodeLabel() const { return m_tcLabel; }
  QStatusLabel* ltcLabel() const { return m_ltcLabel; }
  QStatusLabel* vitcLabel() const { return m_vitcLabel; }
  QStatusItem* formatItem() const { return m_formatItem; }
  QStatusItem* typeItem() const { return m_typeItem; }
  QStatusItem* sourceItem() const { return m_sourceItem; }
  QStatusItem* speedItem() const { return m_speedItem; }
  QStatusItem* modeItem() const { return m_modeItem; }
  QStatusItem* ltcCaption() const { return m_ltcCaption; }
  QStatusItem* vitcCaption() const { return m_vitcCaption; }
  QMaskEdit* gotoEntry() const { return m_gotoEdit; }
  QMenu* tcSourceMenu() const { return m_tcSourceMenu; }

signals:
  void click();
  void gotoTC(unsigned long frame);
  void tcSourceChanged(QString source);
  void callReposition();
  void modeChanged(QString mode);

public slots:
  void setOpacity(double opacity);
  void updatePlayback();
  void gotoTC();
  void gotoTCChanged();
  void gotoTCCancelled();
  void onClickedTC();
  void onClickedTCType();
  void onClickedTcSource(QString source, QPoint pt);
  void onClickedAudSource(QString source, QPoint pt);
  void onShowAudio(bool value);
  void onBriscaThemeChanged();
  void actSetTc();
  void actSetLtc();
  void actSetVitc();
  void actSetFrame();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QString labelSheet(const QWidget* label, int alpha) const;
  void chooseSource(int index, int source);

  int m_playModeShown = -1;
  char m_elementName[4096] = {};
  QPoint m_elementPos;
  QAction* m_sourceActions[4] = {};
  QMenu* m_tcSourceMenu = nullptr;
  double m_opacity = 1.0;
  QPixmap* m_background = nullptr;
  QMaskEdit* m_gotoEdit = nullptr;
  QStatusLabel* m_tcLabel = nullptr;
  QStatusLabel* m_ltcLabel = nullptr;
  QStatusLabel* m_vitcLabel = nullptr;
  QStatusItem* m_formatItem = nullptr;
  QStatusItem* m_typeItem = nullptr;
  QStatusItem* m_ltcCaption = nullptr;
  QStatusItem* m_vitcCaption = nullptr;
  QStatusItem* m_sourceItem = nullptr;
  QStatusItem* m_speedItem = nullptr;
  QStatusItem* m_modeItem = nullptr;
  int m_speedShown = 0;
  int m_tcType = 2;
  int m_tcSource = 4;
  QTimer* m_playbackTimer = nullptr;
};

#endif
