// Has the media-file host load its plug-ins in the background while the
// main window is built, by asking it once to open nothing with the null
// plug-in's file type. Nobody waits for it and it reports nothing.
#pragma once

#include <QThread>

// File type under which the null-source plug-in registers itself.
constexpr unsigned kNullPluginFileType = 189;

class QPluginLoadThread : public QThread {
  Q_OBJECT
public:
  explicit QPluginLoadThread(QObject* parent = nullptr);
  // Creates the process's one preload and starts it with the inherited
  // priority (once; later calls answer the same thread).
  static QPluginLoadThread* startPreload();
  // Waits for the preload and deletes it, so no thread outlives the
  // program's end; the main function calls it after the event loop.
  static void finishPreload();

protected:
  void run() override;
};
