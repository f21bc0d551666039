#include "watch/qkvwatchobject.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "kvutil.h"
#include "mftools.h"
#include "placeholders/calllog.h"
#include "watch/qcheckinput.h"
#include "watch/qkvinputobject.h"

const QStringList& mediaNameFilters()
{
  static const QStringList filters = {
      "*.mxf",  "*.mov",  "*.moov", "*.qt",   "*.avi", "*.wmv",   "*.mp4",  "*.omf", "*.mpg",   "*.mkv",
      "*.mpeg", "*.mpe",  "*.ts",   "*.ps",   "*.vob", "*.m2ts",  "*.mts",  "*.dng", "*.hdr",   "*.khdr",
      "*.cine", "*.gen",  "*.gxf",  "*.hdv",  "*.ihss", "*.luma", "*.red",  "*.r3d", "*.yuv",   "*.yuv10",
      "*.qnt",  "*.ari",  "*.4224", "*.rgb",  "*.raw", "*.tga",   "*.tif",  "*.tiff", "*.sgi",  "*.bmp",
      "*.cin",  "*.dpx",  "*.ras",  "*.vpb",  "*.qtl", "*.psd"};
  return filters;
}

namespace {

// The host's kind for a folder that holds numbered still runs.
constexpr uint32_t kStillRunsFolder = 16;

// The folder's visible entries: its folders (links to folders too), or its
// plain files (no links) whose names end in a media suffix (the filters
// above, matched as suffixes, case ignored), as QDir lists them; read by
// readdir and the entries' own types, a stat only where the file system
// gives none (QDir stats each entry of a 1,000-still folder at every scan).
QStringList mediaEntries(const QString& folder, bool folders)
{
  static const QSet<QString> suffixes = [] {
    QSet<QString> s;
    for (const QString& f : mediaNameFilters()) s.insert(f.mid(1));
    return s;
  }();
  QStringList out;
  DIR* d = opendir(QFile::encodeName(folder).constData());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue; // the dot entries and hidden ones
    bool take;
    if (folders) {
      take = e->d_type == DT_DIR;
      struct stat st;
      if ((e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) && fstatat(dirfd(d), e->d_name, &st, 0) == 0)
        take = S_ISDIR(st.st_mode);
    } else {
      take = e->d_type == DT_REG;
      struct stat st;
      if (e->d_type == DT_UNKNOWN && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        take = S_ISREG(st.st_mode);
    }
    if (!take) continue;
    const QString n = QFile::decodeName(e->d_name);
    if (!folders) {
      const int dot = n.lastIndexOf(QLatin1Char('.'));
      if (dot < 0 || !suffixes.contains(n.mid(dot).toLower())) continue;
    }
    out.append(n);
  }
  closedir(d);
  return out;
}

} // namespace

QKVWatchObject::QKVWatchObject(const QString& folder, QObject* parent) : QObject(parent)
{
  calllog::call("QKVWatchObject::QKVWatchObject", folder, parent);
  m_watcher = new QFileSystemWatcher(this);
  connect(m_watcher, SIGNAL(directoryChanged(QString)), this, SLOT(onDirectoryChanged(QString)));
  connect(this, SIGNAL(checkDuration()), this, SLOT(onCheckDuration()));
  m_stateTimer = new QTimer(this);
  m_stateTimer->setInterval(250);
  connect(m_stateTimer, SIGNAL(timeout()), this, SLOT(onWatchState()));
  m_waitingTimer = new QTimer(this);
  m_waitingTimer->setInterval(250);
  connect(m_waitingTimer, SIGNAL(timeout()), this, SLOT(onCheckWaiting()));
  m_messageTimer = new QTimer(this);
  m_messageTimer->setInterval(1000);
  connect(m_messageTimer, SIGNAL(timeout()), this, SLOT(onCheckErrors()));
  m_stateTimer->start();
  m_waitingTimer->start();
  m_messageTimer->start();
  if (!folder.isEmpty()) setSource(folder, true);
}

QKVWatchObject::~QKVWatchObject() { dropInputs(); }

void QKVWatchObject::dropInputs()
{
  while (!m_inputs.isEmpty()) {
    QKVInputObject* in = m_inputs.takeFirst();
    in->abort();
    delete in;
  }
}

void QKVWatchObject::startWatch(QString source, QString target, QString action)
{
  calllog::call("QKVWatchObject::startWatch", source, target, action);
  setSource(source, true);
  m_jobs.clear();
  m_postActions.clear();
  if (action.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
    addJob(action);
    addPostAction(QStringLiteral("move"), target);
  }
  if (!m_waitingTimer->isActive()) m_waitingTimer->start();
  if (!m_stateTimer->isActive()) m_stateTimer->start();
}

void QKVWatchObject::stopWatch()
{
  calllog::call("QKVWatchObject::stopWatch");
  m_stateTimer->stop();
  m_waitingTimer->stop();
  unwatchAll();
  dropInputs();
}

void QKVWatchObject::unwatchAll()
{
  const QStringList watched = m_watcher->directories();
  if (!watched.isEmpty()) m_watcher->removePaths(watched);
  m_subFolders.clear();
}

void QKVWatchObject::setSource(const QString& folder, bool scan)
{
  if (!m_source.isEmpty()) {
    unwatchAll();
    dropInputs();
  }
  m_source = folder;
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) m_watcher->addPath(folder);
  if (scan) QTimer::singleShot(2000, this, SLOT(scanFolder()));
}

QStringList QKVWatchObject::mediaInFolder(const QString& folder)
{
  return QCheckInput::itemsOf(folder, mediaEntries(folder, false));
}

QStringList QKVWatchObject::scanSubFolders(const QString& folder, QStringList& files)
{
  QStringList packages;
  // Every folder, whatever its name.
  const QStringList names = mediaEntries(folder, true);
  for (const QString& name : names) {
    const QString sub = folder + QLatin1Char('/') + name;
    // A folder of still runs is walked as any other: each run is an item
    // of its own, by its run name (the folder is no clip a job opens).
    const uint32_t kind = dkvCheckDir(sub.toUtf8().constData(), '/', 0);
    if (kind != 0 && kind != kStillRunsFolder) {
      packages.append(sub); // one clip: neither watched nor walked
      continue;
    }
    files.append(mediaInFolder(sub));
    if (!m_subFolders.contains(sub)) {
      m_subFolders.append(sub);
      m_watcher->addPath(sub);
    }
    packages.append(scanSubFolders(sub, files));
  }
  return packages;
}

bool QKVWatchObject::isPending(const QString& path) const
{
  for (const QKVInputObject* in : m_inputs)
    if (in->name() == path) return true;
  return false;
}

void QKVWatchObject::scanFolder()
{
  if (m_source.isEmpty() || m_scanning) return;
  m_scanning = true;
  QStringList files = mediaInFolder(m_source);
  QStringList items = scanSubFolders(m_source, files);
  items.append(files);
  // The sets are compared, not their sizes: a file that went while
  // another came is seen both ways.
  const QSet<QString> found(items.begin(), items.end());
  bool changed = false;
  for (int i = m_inputs.size() - 1; i >= 0; --i) {
    if (found.contains(m_inputs.at(i)->name())) continue;
    QKVInputObject* in = m_inputs.takeAt(i);
    in->abort();
    // Its move is what took it away: what it still has to say is said now.
    reportMessages(in);
    delete in;
    changed = true;
  }
  for (const QString& item : items) {
    if (isPending(item) || (!QFileInfo::exists(item) && !QCheckInput::isRunName(item))) continue;
    m_inputs.append(new QKVInputObject(item, this));
    changed = true;
  }
  if (changed) emit reflectItems(items);
  else emit checkDuration();
  m_scanning = false;
}

void QKVWatchObject::onDirectoryChanged(QString) { scanFolder(); }

void QKVWatchObject::onCheckWaiting()
{
  for (QKVInputObject* in : m_inputs) {
    if (in->state() != QKVInputObject::Waiting || !in->pollReady()) continue;
    in->clearJobs();
    in->clearPostActions();
    in->addJobs(m_jobs);
    in->addPostActions(m_postActions);
    in->setState(QKVInputObject::Ready);
  }
  publishStates();
}

void QKVWatchObject::onWatchState()
{
  for (const QKVInputObject* in : m_inputs)
    if (in->state() == QKVInputObject::Busy) {
      publishStates();
      return;
    }
  for (QKVInputObject* in : m_inputs) {
    if (in->state() == QKVInputObject::Ready && in->jobCount() > 0) in->startNextJob();
    else if (in->state() == QKVInputObject::Processed && in->postActionCount() > 0) in->runNextPostAction();
  }
  publishStates();
}

void QKVWatchObject::onCheckErrors()
{
  for (QKVInputObject* in : m_inputs) {
    if (in->state() == QKVInputObject::Finished) reportMessages(in);
  }
  publishStates();
}

void QKVWatchObject::reportMessages(QKVInputObject* in)
{
  while (in->messageCount() > 0) {
    const QString m = in->takeMessage();
    emit report(in->name(), m);
    qDebug().noquote() << m << ":" << in->name();
  }
}

void QKVWatchObject::onCheckDuration()
{
  if (!m_durationPass) {
    m_durationPass = true;
    for (QKVInputObject* in : m_inputs) in->durationChanged();
    m_durationPass = false;
  }
  publishStates();
}

void QKVWatchObject::publishStates()
{
  QStringList paths;
  QVariantList states;
  for (const QKVInputObject* in : m_inputs) {
    paths.append(in->name());
    states.append(in->checkState());
  }
  emit reflectStates(paths, states);
}
