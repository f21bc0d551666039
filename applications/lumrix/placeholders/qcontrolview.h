// Stand-in: the export control view of the transport view. Logs every call
// (placeholders/calllog.h).
#pragma once

#include <QWidget>

class QControlView : public QWidget {
  Q_OBJECT
public:
  explicit QControlView(QWidget* parent);

  void closing();
};
