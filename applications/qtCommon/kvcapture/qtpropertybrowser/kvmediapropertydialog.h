// A dialog around one media property view: "Open" (or "Accept") and
// "Close", and a "Load Media..." chooser that remembers its folder and
// filter.
#pragma once

#include <QDialog>
#include <QString>

#include "kv_ctrl_base/conformqc/qparam.h"

class QPushButton;
class kvMediaPropertyWidget;

class kvMediaPropertyDialog : public QDialog {
  Q_OBJECT
public:
  kvMediaPropertyDialog(bool acceptMode, const QString& path);

  QString browse();
  QParamList params() const;
  static QString filterList();

  // Parts for tests.
  kvMediaPropertyWidget* view() const { return m_view; }
  QPushButton* openButton() const { return m_open; }
  QPushButton* acceptButton() const { return m_accept; }
  QPushButton* closeButton() const { return m_close; }
  QString path() const { return m_path; }
  // The chooser; tests replace it (null restores the platform's).
  using Chooser = QString (*)(const QString& folder, const QString& filters, QString* selected);
  static void setChooser(Chooser c);

public slots:
  void onBrowse();
  void onAccept();
  void onCancel();

protected:
  void closeEvent(QCloseEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  QString m_path;
  kvMediaPropertyWidget* m_view = nullptr;
  QPushButton* m_open = nullptr;
  QPushButton* m_accept = nullptr;
  QPushButton* m_close = nullptr;
};
