// Copy profiles: what the copy tool is told to do for an export step,
// either a fixed process verb ("copy", "wrap", ...) or an encoding profile
// read from one of the built-in profile files.
#pragma once

#include <stdint.h>

#include <QList>
#include <QString>
#include <QStringList>

#include "exportvalues.h"

struct WexlProfile {
  bool loaded = false; // set only once a profile file was opened and parsed
  QString name;        // handed to the copy tool
  QString desc;        // offered to the user as the process choice
  QString codec;
  QString ext;
  QString flags;       // comma-separated option words for the copy tool
  int32_t filetype = 0;
  int32_t codecid = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitcount = 0;
  int32_t keyframe = 0;
  int32_t samplerate = 0;
  int32_t bitspersample = 0;
  int32_t kilobyterate = 0;
  int32_t profile = 0;
  int32_t level = 0;
  int32_t encodemode = 0;
  int32_t ipdistance = 0;
  int32_t scenedetect = 0;

  WexlProfile() = default;
  // Reads the profile file at path when path is not empty.
  explicit WexlProfile(const QString& path);

  // Reads one profile file; loaded stays false when it cannot be opened or
  // is not well-formed XML, and the record then keeps its values.
  void load(const QString& path);
  // Stores one element's text in the field of that (case-sensitive) tag;
  // any other tag changes nothing.
  void setField(const QString& tag, const QString& text);
};

using WexlProfileList = QList<WexlProfile>;

// The process text that re-wraps the source as it is.
extern const char kWrapSameAsSource[];

// Appends the process verbs, then every built-in profile in number order.
void loadWexlProfiles(WexlProfileList& list);
// The entry whose name or description equals text, ignoring case; the
// first entry (the verb "copy") for an empty text or no match. An empty
// list gives a default record.
WexlProfile findWexlProfile(const WexlProfileList& list, const QString& text);
// The process texts offered for a step: the re-wrap entry, then every
// description except those of "copy", "wrap" and "index".
QStringList exportProcessTexts(const WexlProfileList& list);
// The step made from the user's choice of client, process text and folder.
QExportValues exportStepFromChoice(const QString& server, const QString& process, const QString& target,
                                   bool verify = false);
