// A small signed timecode in a dark box with a white outline, sized to fit
// its text; the width depends only on the text's length, so changing
// digits do not resize it.
#ifndef LUMRIX_QTRANSPORTTCHINT_H
#define LUMRIX_QTRANSPORTTCHINT_H

#include <QString>
#include <QWidget>

class QTransportTcHint : public QWidget {
  Q_OBJECT
public:
  explicit QTransportTcHint(QWidget* parent = nullptr);

  void setFrames(int frames);
  void fitText();
  QString text() const { return shown; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QFont hintFont() const;

  QString shown;
};

#endif
