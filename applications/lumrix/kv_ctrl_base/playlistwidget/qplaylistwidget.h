// The strip above the play list: three flat text buttons, "load", "save"
// and "save as", at its right end. `QActionButton` is such a button: its
// text in the theme colour, underlined while the pointer is over it.
#ifndef LUMRIX_QPLAYLISTWIDGET_H
#define LUMRIX_QPLAYLISTWIDGET_H

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QActionButton : public QPushButton {
  Q_OBJECT
public:
  QActionButton(const QString& text, QWidget* parent);
  ~QActionButton() override;

  int textWidth() const;
  void setOpacity(double opacity);
  bool isHovered() const { return m_hovered; }
  QFont textFont() const { return m_font; }

protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  bool m_hovered = false;
  QString m_text;
  QColor m_color;
  QFont m_font;
  int m_fontSize = 12;
  double m_opacity = 1.0;
};

class QPlayListWidget : public QWidget {
  Q_OBJECT
public:
  explicit QPlayListWidget(QWidget* parent);
  ~QPlayListWidget() override;

  QActionButton* loadButton() const { return m_load; }
  QActionButton* saveButton() const { return m_save; }
  QActionButton* saveAsButton() const { return m_saveAs; }

signals:
  void loadClicked();
  void saveClicked();
  void saveAsClicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QActionButton* m_load = nullptr;
  QActionButton* m_save = nullptr;
  QActionButton* m_saveAs = nullptr;
};

#endif
