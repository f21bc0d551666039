// Base of the application's main window: the hand-over signals and slots
// another instance reaches through the meta-object system, the font scaling
// of high-resolution screens, and the saved window geometry.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QRect>
#include <QString>

class MainWindowKV : public QMainWindow {
  Q_OBJECT
public:
  explicit MainWindowKV(QWidget* parent = nullptr);
  ~MainWindowKV() override;

  // Writes "fullscreen" and "position" as the window now stands; also called
  // by the shutdown procedure when no close event started it.
  void saveGeometrySettings();
  // Reads them back (at construction).
  void restoreGeometrySettings();
  // Moves a window whose top-left corner lies on no present screen onto the
  // primary screen, fitted within 10 pixels of its edges when larger.
  void keepOnScreen(const QRect& rect);

signals:
  void submitFile(QString file);
  void activateOther(QString message);

public slots:
  void receivedMessage(int instanceId, QByteArray message);
  void ping(QString message);

protected:
  void closeEvent(QCloseEvent* event) override;
};
