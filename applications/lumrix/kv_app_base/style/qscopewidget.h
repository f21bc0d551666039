// One selectable tile of the scope quad-layout editor.
#ifndef LUMRIX_QSCOPEWIDGET_H
#define LUMRIX_QSCOPEWIDGET_H

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QScopeWidget : public QWidget {
  Q_OBJECT
public:
  QScopeWidget(int index, int column, int row, QWidget* parent = nullptr);

  void setSelected(bool on, bool notify);
  void setScopeType(int type);
  bool isSelected() const { return selected; }
  int quadX() const { return column; }
  int quadY() const { return row; }
  int tileIndex() const { return index; }
  QString label() const { return text; }
  // The key of the tile's settings: "quad<column><row>".
  QString quadName() const;

signals:
  void clicked(int column, int row);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QString text = "N/A";
  bool selected = false;
  int index;
  int column;
  int row;
};

// The label of a scope type; "N/A" for a type without one.
QString scopeTypeLabel(int type);
// Every labelled scope type with its label, in the dialog's order.
QList<QPair<int, QString>> scopeTypeChoices();

#endif
