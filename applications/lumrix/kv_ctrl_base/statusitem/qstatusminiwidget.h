// The timecode display of the mini transport: one timecode label on the
// theme's background, which a click turns into a timecode entry; Return
// there asks the transport to go to the typed position.
#ifndef LUMRIX_QSTATUSMINIWIDGET_H
#define LUMRIX_QSTATUSMINIWIDGET_H

#include <QPoint>
#include <QString>
#include <QWidget>

class QMaskEdit;
class QPixmap;
class QStatusLabel;

class QStatusMiniWidget : public QWidget {
  Q_OBJECT
public:
  explicit QStatusMiniWidget(QWidget* parent);
  ~QStatusMiniWidget() override;

  void setElementName(const char* name);
  QPoint elementPos() const { return m_elementPos; }
  void reloadTheme(bool notify);
  void setTimecodeText(const QString& text);
  QString timecodeText() const;
  // Only the type word changes; nothing on screen does.
  void setTcTypeText(const QString& text);
  int tcTypeWord() const { return m_tcType; }
  int tcSource() const { return m_tcSource; }
  void applyStyle();
  void setReservedFlag(bool) {}
  void refreshGotoEntry();
  void layoutChildren();

  QStatusLabel* timecodeLabel() const { return m_tcLabel; }
  QMaskEdit* gotoEntry() const { return m_gotoEdit; }

signals:
  void click();
  void gotoTC(unsigned long frame);
  void callReposition();

public slots:
  void updatePlayback();
  void gotoTC();
  void gotoTCChanged();
  void gotoTCCancelled();
  void onClickedTC();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  char m_elementName[4096] = {};
  QPoint m_elementPos;
  bool m_clickable = true;
  double m_opacity = 1.0;
  QPixmap* m_background = nullptr;
  QMaskEdit* m_gotoEdit = nullptr;
  QStatusLabel* m_tcLabel = nullptr;
  int m_tcType = 2;
  int m_tcSource = 4;
};

#endif
