// What a drop on the main window gives to load: local paths of URLs, a
// text, or files written from the dropped data (csv, json, xml, edl and the
// custom data of a web view's drag). Files go to a private folder of the
// process (mode 0700) under unique names and are removed with the folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QMimeData;

// The custom-data format of a drag from a web view.
extern const char* const kWebCustomDataFormat;

// The private folder of dropped data, made at the first file and removed,
// with every file in it, by remove() or the destructor.
class DropFolder {
public:
  DropFolder() = default;
  ~DropFolder();
  DropFolder(const DropFolder&) = delete;
  DropFolder& operator=(const DropFolder&) = delete;

  // Writes the bytes to a new file "<prefix><six unique characters><suffix>"
  // in the folder; its path, or an empty text with the reason in *error.
  QString write(const QString& prefix, const QString& suffix, const QByteArray& bytes, QString* error = nullptr);
  // The folder, empty until the first file.
  QString path() const { return m_path; }
  void remove();

private:
  bool ensure(QString* error);
  QString m_path;
};

// The folder of the main window's drops, removed when the process ends.
DropFolder& windowDropFolder();

// The first entry of web-view custom data (little-endian): its type at
// byte 12, its text length in UTF-16 units at 40 (at 60 for the file type of
// the editor's panels) and the text after it.
struct CustomDropEntry {
  enum Kind {
    EditorFile,    // "com.adobe.cep.dnd.file": the text is a file path
    ClipPrototype, // "clipprototype": the text is written as a .json file
    VideoFilePath, // "videofilepath": the same, named by its "label"
    Other,         // any other type: the whole data is written as is
    Cut,           // a known type whose length word is missing
  };
  Kind kind = Other;
  QByteArray text;      // UTF-8, never more than the data holds
  uint32_t declared = 0; // the length word as received
};
CustomDropEntry parseCustomDropData(const QByteArray& data);

// The label of a "videofilepath" text: between the double quotes after
// "label", with '\\', '/' and '?' made '_'; empty when there is none.
QString videoFileLabel(const QByteArray& utf8);

// True when the data has URLs, text or one of the formats a drop takes.
bool canAcceptDropData(const QMimeData* data);

// The names a drop gives, in order; writes the data files it needs into
// the folder and logs each kind of drop.
QStringList dropNames(const QMimeData* data, DropFolder& folder);
