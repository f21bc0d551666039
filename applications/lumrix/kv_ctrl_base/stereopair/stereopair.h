// The compare panel's pair of files and its stereo redirector (.kv3d): the
// first file is the compare file (the media now open), the second the
// original file. The redirector is what the stereo plug-in opens as one
// media; the panel reads it back to restore the pair and its offsets.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

struct StereoPair {
  QString redirectorPath;
  QString comparePath;
  int32_t compareOffset = 0;
  QString originalPath;
  int32_t originalOffset = 0;
};

// What a redirector holds, as read: folder ("Dir" + "/"), name and offset of
// its two files.
struct StereoRedirectorContent {
  QString dir[2];
  QString name[2];
  int32_t offset[2] = {0, 0};
};

// "<absolute folder of the compare file>/<complete base name>.kv3d".
QString stereoRedirectorPathFor(const QString& comparePath);

// True when the path ends in ".kv3d" in any case.
bool isStereoRedirectorPath(const QString& path);

// Parses the redirector at path (defaults: both folders the redirector's own
// folder, names empty, offsets 0). False when it cannot be opened; an XML
// error ends the parse and keeps what was read before it.
bool parseStereoRedirector(const QString& path, StereoRedirectorContent* out);

// Writes the pair's redirector to path (UTF-8, declared so), through a
// temporary file renamed over the old one: a failed write keeps the old
// file. Refuses a pair whose either file is itself a redirector.
bool writeStereoRedirectorFile(const QString& path, const StereoPair& pair);

// The pair model the panel drives. The panel supplies its "may write" test
// (engine open, panel visible, Enable checked) and what is sent to the
// engine before a write (the offsets, item 64268).
class StereoPairModel {
public:
  std::function<bool()> mayWrite = [] { return true; };
  std::function<void(int32_t compareOffset, int32_t originalOffset)> sendOffsets;

  StereoPair pair;

  // Chooses the pair for the media now open (empty: none).
  void selectStereoPair(const QString& mediaPath);
  // Reads pair.redirectorPath into the pair; true when both files exist.
  bool read3D();
  // Writes the pair's redirector when the panel may write and both files
  // exist; true when written.
  bool write3D();
};
