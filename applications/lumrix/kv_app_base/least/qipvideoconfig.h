// The IP video dialog in its least form: the flags and the reload the
// settings panel relies on, and a page that says the flows are set up by the
// board layer's own tools.
#pragma once

#include <QDialog>
#include <QString>

// Takes the open engine away from every other thread (under the swap hold),
// then closes it. True when an engine was closed.
bool closeEngineForReload();

class QIPVideoConfig : public QDialog {
  Q_OBJECT
public:
  explicit QIPVideoConfig(QWidget* parent = nullptr);
  QIPVideoConfig(bool standalone, QWidget* parent = nullptr);

  void setStandalone(bool standalone) { m_standalone = standalone; }
  bool standalone() const { return m_standalone; }
  // A change that needs the media opened again; read after exec.
  bool reloadPending() const { return m_reloadPending; }

  void refreshFromPlayer(bool force);
  // Closes the engine and asks for the media now open to be opened again.
  void reloadMedia();

signals:
  void loadFile(QString file);

private:
  void build();

  bool m_standalone = false;
  bool m_reloadPending = false;
};
