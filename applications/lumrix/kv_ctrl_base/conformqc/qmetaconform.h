// QMetaConform: the media parameter list of a file ("video-width",
// "system-rate" ...), read through the media-file host: open, build, close.
#pragma once

#include <QObject>
#include <QString>

#include "clipcore.h"
#include "qparam.h"

class QMetaConform : public QObject {
  Q_OBJECT
public:
  explicit QMetaConform(QObject* parent = nullptr) : QObject(parent) {}

  // The file's parameter list; empty when the host cannot open it. The path
  // is kept either way.
  QParamList checkFile(const QString& path);
  // The list of a file the host has open.
  QParamList paramsFromHandle(MFHANDLE handle);

  QString path;
};
