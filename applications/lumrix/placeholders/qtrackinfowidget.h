// Stand-in: the "Media Info" panel: the track list of the media now open. Keeps what it is told and logs every call
// (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QTrackInfoWidget : public QToolWidget {
  Q_OBJECT
public:
  QTrackInfoWidget(const QString& title, int number, QWidget* owner);

  void loadMedia(int mode);
  void clear();

};
