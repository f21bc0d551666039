// Stand-in: the media metadata editor of the transport view. Logs every
// call (placeholders/calllog.h); it opens nothing, so the handle it hands
// back is always null.
#pragma once

#include <QString>
#include <QWidget>

#include "clipcore.h"

class kvMediaPropertyWidget : public QWidget {
  Q_OBJECT
public:
  kvMediaPropertyWidget(const QString& path, QWidget* parent);

  void loadFile(const QString& path, MFHANDLE* media);
};
