/*
 * Holds an ordered list of media paths together with its file name, its format type and a modified
 * flag. `load()` sets type and name, then `read()` passes the paths it finds through
 * `addResolved()`, which takes local files that exist and are not listed yet. Edits set
 * `m_modified`; a finished read, a successful write and `reset()` clear it. `save()` and
 * `closeList()` decide by that flag, so code that changes the entries must keep it right.
 */
#include "qplaylistmanager.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTextCodec>
#include <QTextStream>

namespace {

// The folder last used for a play list comes first, and the general "loadpath" setting is used
// when there is none. The open and save dialogs share this folder.
QString settingsFolder()
{
  QSettings settings("Corvane", "lumrix");
  return settings.value("loadpathlist", settings.value("loadpath")).toString();
}

bool isWebAddress(const QString& path)
{
  return path.contains("http:", Qt::CaseInsensitive) || path.contains("https:", Qt::CaseInsensitive);
}

// Needed beside `QDir::isAbsolutePath()`, which does not take "D:/clips" as absolute on systems
// without drive letters.
bool isDrivePath(const QString& path)
{
  return path.size() >= 2 && path[0].isLetter() && path[1] == ':';
}

}  // namespace

QPlayListManager::QPlayListManager(QObject* parent) : QObject(parent) {}

QPlayListManager::QPlayListManager(int type, QObject* parent) : QObject(parent), m_type(type) {}

// `playListLoaded` is emitted before anyone can connect to the new object, so users of this
// constructor must ask `entries()` and `lastError()` for the outcome.
QPlayListManager::QPlayListManager(const QString& path, QObject* parent) : QObject(parent) { load(path); }

int QPlayListManager::detectType(const QString& path)
{
  const int dot = path.lastIndexOf('.');
  // The case of the suffix does not matter: "Show.M3U8" gives "m3u8" and so M3u. A name without a
  // dot gives None.
  const QString suffix = dot < 0 ? QString() : path.mid(dot + 1).toLower();
  if (suffix == "edl") return Edl;
  if (suffix == "log" || suffix == "cls") return ClipLog;
  if (suffix == "ale" || suffix == "alg") return AvidLogExchange;
  if (suffix == "xml") {
    QFile file(path);
    // For XML the content decides, so a file that cannot be read, or does not exist yet, counts as
    // DCinema. This also makes `saveAs()` turn down a new name that ends in ".xml".
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return DCinema;
    const QString text = QString::fromUtf8(file.readAll());
    return text.contains("-//Apple Computer//DTD PLIST", Qt::CaseInsensitive) ? QuickTimeXml : DCinema;
  }
  if (suffix == "htm" || suffix == "html") return Html;
  if (suffix == "stl") return EbuStl;
  if (suffix == "wpl") return WindowsPlayList;
  if (suffix == "qtl") return QuickTime;
  if (suffix == "asx") return Asx;
  if (suffix == "m3u" || suffix == "m3u8") return M3u;
  if (suffix == "txt") return Text;
  return None;
}

// Adds to the present entries; callers that want a fresh list call `reset()` first, as
// `openDialog()` does.
void QPlayListManager::load(const QString& path)
{
  m_lastError.clear();
  m_type = detectType(path);
  if (m_type == None) {
    m_lastError = QString("Not a play list: %1").arg(path);
    qWarning().noquote() << "Play list:" << m_lastError;
    return;
  }
  // Must be set before `read()`, which opens this file, and because `resolveEntry()` places
  // relative paths in its folder.
  m_fileName = path;
  const int before = m_entries.size();
  read(m_type);
  // The count is compared with the one before, since older entries would hide a read that found
  // nothing. A more exact message left by `read()` is kept.
  if (m_entries.size() == before && m_lastError.isEmpty()) {
    // A cut, binary or empty list: nothing to play, and the user is told.
    m_lastError = QString("No media found in the play list %1").arg(path);
    qWarning().noquote() << "Play list:" << m_lastError;
  }
}

void QPlayListManager::openDialog()
{
  QSettings settings("Corvane", "lumrix");
  const QString folder = settingsFolder();
  QString filter = settings.value("filterlistload").toString();
  QString filters =
      "All Files (*.*);;Edit Decision List (*.edl);;Corvane Clip Log (*.log *.cls);;Avid Log Exchange (*.ale "
      "*.alg);;D-Cinema Play List (*.xml);;Windows Play List (*.wpl);;QuickTime Play List (*.qtl *.xml);;EBU STL "
      "(*.stl);;ASX List (*.asx);;HTML List (*.htm *.html);;M3U List (*.m3u *.m3u8);;Text (*.txt);;";
  // STL and HTML lists are recognised by name, but `read()` has no reader for them, so the dialog
  // does not offer them.
  filters.remove("EBU STL (*.stl);;");
  filters.remove("HTML List (*.htm *.html);;");
  const QString file = QFileDialog::getOpenFileName(nullptr, tr("Play List File"), folder, filters, &filter);
  if (file.isEmpty()) return;
  settings.setValue("loadpathlist", QFileInfo(file).absolutePath());
  settings.setValue("filterlistload", filter);
  // The old list goes only after a file has been chosen, so cancelling the dialog leaves it
  // untouched.
  if (!m_entries.isEmpty()) reset();
  load(file);
}

// An empty text means that there is no objection. DCinema has no text here either, so callers test
// for that type themselves.
QString QPlayListManager::unsupportedSaveText(int type)
{
  switch (type) {
  case Edl: return "EDL play list type remains unsupported for saving, please choose a different format.";
  case QuickTimeXml:
  case QuickTime: return "QuickTime play list types remain unsupported for saving, please choose a different format.";
  case Html: return "HTML play list type remains unsupported for saving, please choose a different format.";
  case EbuStl: return "EBU STL play list type remains unsupported for saving, please choose a different format.";
  default: return QString();
  }
}

// Does nothing for an empty, unmodified or D-Cinema list. A format that cannot be written leads
// through a warning to `saveAs()`, as does a list without a type or file name, but that one
// without the warning.
void QPlayListManager::save()
{
  if (m_entries.isEmpty() || m_type == DCinema || !m_modified) return;
  const QString refused = unsupportedSaveText(m_type);
  if (!refused.isEmpty()) {
    QMessageBox::warning(nullptr, QString(), refused, QMessageBox::Ok);
    saveAs();
    return;
  }
  if (m_type != None && hasFileName()) {
    write(m_type);
    return;
  }
  saveAs();
}

void QPlayListManager::saveAs()
{
  if (m_entries.isEmpty()) return;
  QSettings settings("Corvane", "lumrix");
  const QString folder = settingsFolder();
  QString filter = settings.value("filterlistsave").toString();
  QString filters =
      "Corvane Clip Log (*.log *.cls);;Avid Log Exchange (*.ale *.alg);;D-Cinema Play List (*.xml);;Windows Play "
      "List (*.wpl);;QuickTime Play List (*.qtl *.xml);;EBU STL (*.stl);;ASX List (*.asx);;HTML List (*.htm "
      "*.html);;M3U List (*.m3u *.m3u8);;Text (*.txt);;";
  for (const char* part : {"EBU STL (*.stl);;", "HTML List (*.htm *.html);;", "D-Cinema Play List (*.xml);;",
                           "QuickTime Play List (*.qtl *.xml);;"})
    filters.remove(part);
  const QString file = QFileDialog::getSaveFileName(nullptr, tr("Play List File"), folder, filters, &filter);
  if (file.isEmpty()) return;
  settings.setValue("loadpathlist", QFileInfo(file).absolutePath());
  settings.setValue("filterlistsave", filter);
  // The name decides the format, not the chosen filter: "show.m3u" becomes an M3U list even with
  // the Text filter selected.
  const int type = detectType(file);
  const QString refused = unsupportedSaveText(type);
  if (!refused.isEmpty() || type == DCinema) {
    // The list keeps its own file: a refused name is not taken on.
    if (!refused.isEmpty()) QMessageBox::warning(nullptr, QString(), refused, QMessageBox::Ok);
    return;
  }
  m_fileName = file;
  // The new name's format holds from now on, so a later save writes the
  // same format into the same file.
  m_type = type;
  if (type != None) write(type);
}

// Asks only about a modified list that has a file name and is not D-Cinema; other lists are reset
// at once. Cancel keeps the list, No drops the changes, and Yes drops the list only after `save()`
// has cleared the modified flag.
void QPlayListManager::closeList()
{
  if (m_entries.isEmpty()) return;
  if (hasFileName() && m_type != DCinema && m_modified) {
    const auto answer = QMessageBox::question(
        nullptr, QString(), "The current play list remains unsaved, do you wish to save these changes now?",
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer == QMessageBox::Cancel) return;
    if (answer == QMessageBox::Yes) {
      save();
      // A save that failed or was cancelled keeps the list.
      if (m_modified) return;
    }
  }
  reset();
}

void QPlayListManager::closeIfModified()
{
  if (m_modified) closeList();
}

// Stores the path as given, without the check on disk that `addResolved()` makes.
void QPlayListManager::addEntry(const QString& path)
{
  if (contains(path)) return;
  m_entries << path;
  m_modified = true;
}

// "D:\clips" and "a.mov" give "D:\clips\a.mov", while "clips" gives "clips/a.mov".
void QPlayListManager::addEntry(const QString& folder, const QString& name)
{
  QString f = folder;
  // A folder written with backslashes only keeps them; any other (".",
  // "clips", "/media") takes a slash.
  if (!f.endsWith('/') && !f.endsWith('\\')) f += f.contains('\\') && !f.contains('/') ? "\\" : "/";
  addEntry(f + name);
}

// Compares the exact text, unlike `contains()`, so the path must be spelled as it is stored.
void QPlayListManager::removeEntry(const QString& path)
{
  m_entries.removeOne(path);
  m_modified = true;
}

// Emptying the list this way is an edit and marks it modified, whereas `reset()` drops the entries
// and the flag together. Both leave file name and type alone.
void QPlayListManager::clearEntries()
{
  if (m_entries.isEmpty()) return;
  m_entries.clear();
  m_modified = true;
}

void QPlayListManager::reset()
{
  m_entries.clear();
  m_modified = false;
}

// Looks for the path with slashes and then with backslashes, so "D:\a\b.mov" is found when
// "D:/a/b.mov" is stored.
bool QPlayListManager::contains(const QString& path) const
{
  QString copy = path;
  copy.replace('\\', '/');
  if (m_entries.contains(copy)) return true;
  copy.replace('/', '\\');
  return m_entries.contains(copy);
}

bool QPlayListManager::resolveEntry(QString& path) const
{
  if (isWebAddress(path)) return false;
  QString p = path.trimmed();
  // Surrounding quotes only: a quote inside a name is part of it.
  while (p.size() >= 2 && ((p.startsWith('"') && p.endsWith('"')) || (p.startsWith('\'') && p.endsWith('\''))))
    p = p.mid(1, p.size() - 2).trimmed();
  if (p.startsWith("file://", Qt::CaseInsensitive)) {
    p = p.mid(7);
    // Nine characters are "localhost" without its slash, so "localhost/media/a.mov" stays absolute
    // as "/media/a.mov".
    if (p.startsWith("localhost/", Qt::CaseInsensitive)) p = p.mid(9);
    // "file:///D:/..." names a drive path.
    if (p.size() >= 3 && p[0] == '/' && isDrivePath(p.mid(1))) p = p.mid(1);
  }
  p.replace("%20", " ");
  p.replace('\\', '/');
  // An empty name would otherwise resolve to the list's own folder, which exists and would be
  // added as an entry.
  if (p.isEmpty()) return false;
  if (!QDir::isAbsolutePath(p) && !isDrivePath(p)) {
    // Relative names, bare ones too, are relative to the list's folder.
    const QString folder = QFileInfo(m_fileName).absolutePath();
    p = folder + "/" + p;
  }
  p = QDir::cleanPath(p);
  if (!QFileInfo::exists(p)) return false;
  path = p;
  return true;
}

// Compares after resolving, so two spellings of the same path in a list file give one entry. The
// modified flag is left alone because this serves reading, not editing.
void QPlayListManager::addResolved(const QString& path)
{
  QString p = path;
  if (resolveEntry(p) && !contains(p)) m_entries << p;
}

