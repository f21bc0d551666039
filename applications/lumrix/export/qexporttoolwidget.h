// The "Export Media" tool panel: holds the export control view and nothing else.
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QControlView;

class QExportToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QExportToolWidget(const QString& title, int number, QWidget* owner);

  void closing() override;
  QControlView* controlView() const { return m_view; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QControlView* m_view = nullptr;
};
