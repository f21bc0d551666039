// The media browser as a stand-alone dialog: it remembers its geometry and
// the folder of the last choice under its name, and closes as soon as a file
// is activated or Escape is pressed. Each choice uses a new dialog.
#pragma once

#include <QDialog>
#include <QString>

class QMediaBrowser;
class QStyle;

class QMediaFileDialog : public QDialog {
  Q_OBJECT
public:
  explicit QMediaFileDialog(QWidget* parent = nullptr);
  QMediaFileDialog(const QString& name, QWidget* parent);
  ~QMediaFileDialog() override;

  void showDialog();
  void setDialogStyle(QStyle* style);
  // Empty when cancelled or when nothing was activated.
  QString selectedFile() const { return m_selectedFile; }
  bool isCancelled() const { return m_cancelled; }
  QString name() const { return m_name; }
  QMediaBrowser* browser() const { return m_browser; }

public slots:
  void onMediaSelected();
  void onCancelled();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void init(const QString& name);
  void saveAndStop();

  bool m_cancelled = false;
  bool m_cancelPending = false;
  QString m_name;
  QMediaBrowser* m_browser = nullptr;
  QString m_selectedFile;
};
