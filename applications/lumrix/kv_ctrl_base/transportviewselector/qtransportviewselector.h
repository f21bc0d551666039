// A themed panel with one button per kind of the transport's side view
// (metadata, track information, play list, setup, export control, audio);
// a click announces the kind, and the owner highlights the kind shown.
#ifndef LUMRIX_QTRANSPORTVIEWSELECTOR_H
#define LUMRIX_QTRANSPORTVIEWSELECTOR_H

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include "kv_ctrl_base/transportview/qtransportview.h"

class QPainter;
class QPixmap;
class QTransportButton;

class QTransportViewSelector : public QWidget {
  Q_OBJECT
public:
  QTransportViewSelector(const char* name, QWidget* parent);
  ~QTransportViewSelector() override;

  void setSelectedType(QTransportView::ViewType type);
  void setPlayListEnabled(bool enabled);
  static void drawRotatedText(QPainter* painter, QFont font, const QRect& rect, QString text, int angle);

  // Read by tests.
  QTransportButton* button(const QString& id) const;
  QPoint panelPoint() const { return point; }
  double opacity() const { return paintOpacity; }

signals:
  void typeSelected(QTransportView::ViewType type);
  void briscaThemeChanged();
  void callReposition();

public slots:
  void setOpacity(qreal opacity);
  void onBriscaThemeChanged();
  void onClickedTrackInfo();
  void onClickedRealTime();
  void onClickedMetaData();
  void onClickedPlayList();
  void onClickedSetup();
  void onClickedControl();
  void onClickedAudio();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void initTheme(const char* name);
  void loadTheme(bool reposition);
  void repositionButtons();

  char selectorName[4096] = {};
  QPoint point;
  int x2Value = 0;
  int animateValue = 0;
  double paintOpacity = 0.0;
  QPixmap* background = nullptr;
  QTransportButton* metaDataButton = nullptr;
  QTransportButton* trackInfoButton = nullptr;
  QTransportButton* playListButton = nullptr;
  QTransportButton* setupButton = nullptr;
  QTransportButton* exportButton = nullptr;
  QTransportButton* audioButton = nullptr;
};

#endif
