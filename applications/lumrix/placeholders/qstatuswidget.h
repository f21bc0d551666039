// Stand-in: the timecode status panel inside the command bar. Keeps the
// texts it is given, reads its layout point from the theme's "panel" entry
// and logs every call (placeholders/calllog.h).
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

// The inline setters only store the text that the matching getter returns; they neither repaint
// nor emit a signal, so a caller that needs either has to arrange it.
class QStatusWidget : public QWidget {
  Q_OBJECT
public:
  explicit QStatusWidget(QWidget* parent);

  void setElementName(const char* name);
  // A default QPoint is the origin, so this gives (0, 0) until m_pos is first written; layoutX and
  // layoutY read the same point.
  QPoint elementPos() const { return m_pos; }
  int layoutX() const { return m_pos.x(); }
  int layoutY() const { return m_pos.y(); }
  void setReservedFlag(bool) {}
  void reloadTheme(bool notify);
  void layoutChildren();
  void shutdown();
  void setTimecodeText(QString text) { m_tc = text; }
  void setLtcText(QString text) { m_ltc = text; }
  void setVitcText(QString text) { m_vitc = text; }
  QString timecodeText() const { return m_tc; }
  QString ltcText() const { return m_ltc; }
  QString vitcText() const { return m_vitc; }
  void setTcTypeText(QString text) { m_type = text; }
  QString tcTypeText() const { return m_type; }
  QString tcSourceText() const { return m_source; }
  void setModeText(QString text);
  // Both texts go into one arg() call, so a "%1" inside the mode text is not expanded again. With
  // the initial mode the result is "Mode: Normal".
  QString modeText() const { return QString("%1: %2").arg("Mode", m_mode); }
  QString fileText() const { return QString(); }
  int tcType();
  void setMediaName(QString name);
  void refreshMeterChannels();
  void updateFormatSummary(bool highlight);
  void clearFormatHighlight();
  double opacity() const { return m_opacity; }

signals:
  void gotoTC(unsigned long frame);
  void tcSourceChanged(QString source);
  void modeChanged(QString mode);
  void callReposition();

public slots:
  // Stored as given, with no clamping and no repaint; opacity() returns 0.0 until the first call.
  void setOpacity(double opacity) { m_opacity = opacity; }
  void onBriscaThemeChanged();

private:
  char m_name[260] = {};
  QPoint m_pos;
  QString m_tc, m_ltc, m_vitc;
  QString m_type = "NDF";
  QString m_source = "TC";
  QString m_mode = "Normal";
  double m_opacity = 0.0;
};
