// The "Watch Folder" panel: a source and a target folder, a job, and one
// toggle that starts and stops the watch. The watch itself is the owner's:
// the panel asks for it with startWatch and stopWatch.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QTransportButton;

class QWatchToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QWatchToolWidget(const QString& title, int number, QWidget* owner);

  QLineEdit* sourceField() const { return m_sourceField; }
  QLineEdit* targetField() const { return m_targetField; }
  QComboBox* jobBox() const { return m_jobBox; }
  QTransportButton* sourceButton() const { return m_sourceButton; }
  QTransportButton* targetButton() const { return m_targetButton; }
  QTransportButton* watchButton() const { return m_watchButton; }

signals:
  void startWatch(QString source, QString target, QString job);
  void stopWatch();

public slots:
  void onBrowseSource();
  void onBrowseTarget();
  void onWatch();
  void onActionChanged(QString action);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void layoutControls();
  void browse(const char* key, const QString& caption, QLineEdit* field);

  QTransportButton* m_sourceButton = nullptr;
  QLineEdit* m_sourceField = nullptr;
  QTransportButton* m_targetButton = nullptr;
  QLineEdit* m_targetField = nullptr;
  QComboBox* m_jobBox = nullptr;
  QTransportButton* m_watchButton = nullptr;
};
