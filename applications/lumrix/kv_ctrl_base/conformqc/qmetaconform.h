// QMetaConform: the media parameter list of a file ("video-width",
// "audio-channels", "system-rate", "meta-time-code" ...), read through the
// media-file host: open, build, close (a live stream the program plays is
// not opened again: its player's facts serve). When the file brings its own XML
// media description, that description's tracks replace the record keys.
#pragma once

#include <QObject>
#include <QString>

#include "clipcore.h"
#include "qparam.h"

// What a player that has a live stream open knows of it.
struct LiveSourceFacts {
  int32_t width = 0, height = 0, bitDepth = 0;
  uint32_t fourcc = 0, rate = 0, scale = 0, frameType = 0;
  int32_t videoChannels = 0, audioChannels = 0, audioRate = 0, audioBits = 0;
};
// Whether `name` is a live stream a player of the process has open; then
// its facts in *facts.
using LiveSourceLookup = bool (*)(const char* name, LiveSourceFacts* facts);

class QMetaConform : public QObject {
  Q_OBJECT
public:
  explicit QMetaConform(QObject* parent = nullptr) : QObject(parent) {}

  // The file's parameter list; empty when the host cannot open it. The path
  // is kept either way.
  QParamList checkFile(const QString& path);
  // The list of a file the host has open.
  QParamList paramsFromHandle(MFHANDLE handle);
  // The list of a live source from what its player knows.
  QParamList paramsFromFacts(const LiveSourceFacts& facts);
  // The program's player: a live stream it plays is not opened again for
  // its list (a second caller of a stream waits out a connection timeout,
  // a second socket finds the port taken); its facts serve instead.
  static void setLiveSourceLookup(LiveSourceLookup lookup);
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
