// The news and version indicator: a plain widget with nothing of its own.
#pragma once

#include <QWidget>

class QRssWidget : public QWidget {
  Q_OBJECT
public:
  explicit QRssWidget(QWidget* parent = nullptr) : QWidget(parent, Qt::WindowFlags()) {}
  QRssWidget(int, int, QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {}
  QRssWidget(const QString&, int, QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {}
};
