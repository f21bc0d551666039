// QMetaConform: the media parameter list of a file ("video-width",
// "audio-channels", "system-rate", "meta-time-code" ...), read through the
// media-file host: open, build, close. When the file brings its own XML
// media description, that description's tracks replace the record keys.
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
  // The entries of an XML media description (a media-information report:
  // root, File, track elements): "<track type>-<element>" with its text.
  // Empty when the text is not well-formed or carries a document type.
  QParamList paramsFromXml(const QString& text);

  QString path;
};

// Display name of a metadata identifier ("File Name", "Time Code" ...);
// empty for an identifier without one.
QString metaFieldName(int id);
// The parameter key of a metadata identifier: "meta-file-name".
QString metaKey(int id);
