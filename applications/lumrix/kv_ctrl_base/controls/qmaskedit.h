// QMaskEdit: a one-line editor for a frame position, read and typed as a
// timecode (HH:MM:SS:FF, in the timecode type of the source the engine has
// open) or as an eight-digit frame count. Digits are overwritten in place
// and the mask is never broken: the caret skips the separators, Backspace
// zeroes the digit before the caret, arrows and wheel step one frame.
#pragma once

#include <QLineEdit>
#include <QPoint>
#include <QString>

class QKeyEvent;
class QWheelEvent;

class QMaskEdit : public QLineEdit {
  Q_OBJECT
public:
  enum DisplayMode { Absolute = 0, Ltc = 1, Vitc = 2, Frames = 3 };

  QMaskEdit(const QString& contents, QWidget* parent = nullptr);
  explicit QMaskEdit(QWidget* parent = nullptr);

  void setTimecode(int frames);
  int getTimecode();
  void setDisplayMode(int mode);
  int displayMode() const { return m_displayMode; }
  void setLtcOffset(int frames);
  void setVitcOffset(int frames);
  void refresh();
  void setMaskText(const QString& mask, char fill);
  QString maskText() const { return m_mask; }
  void setCancelOnFocusOut(bool on) { m_cancelOnFocusOut = on; }
  int ltcValue();
  int vitcValue();
  QString enteredText() const;
  QString maskedTimecode(int tcType);

signals:
  void escapePressed();

public slots:
  void onUpdate(QString strEditText);
  void onCursorPositionChanged(int last, int cur);
  void onSelectionChanged();
  void onEditingDone();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

private:
  void init();
  int modeOffset() const;
  bool isLiteral(int pos) const;
  int nextEditable(int pos) const;
  // Sets the text without onUpdate seeing it.
  void setTextQuietly(const QString& text);
  void digitStep(QChar digit, int c, QString text);
  void backspaceStep(int c, QString text);

  char m_fill = '_';
  bool m_deletePressed = false;
  bool m_backspacePressed = false;
  bool m_minusPressed = false;
  bool m_plusPressed = false;
  int32_t m_value = 0;
  int32_t m_relativeAmount = 0;
  int32_t m_relativeBase = 0;
  int32_t m_displayMode = Absolute;
  int32_t m_ltcOffset = 0;
  int32_t m_vitcOffset = 0;
  bool m_relativePlus = true;
  QString m_mask;
  QString m_displayText;
  QString m_savedInputMask;
  bool m_cancelOnFocusOut = true;
};

// Timecode type of the source open in the application's engine; 4 when no
// engine is open.
int getTcType();

// A synthetic left-button press and release at `pos` (local), sent at once.
void sendClick(QWidget* widget, QPoint pos);
