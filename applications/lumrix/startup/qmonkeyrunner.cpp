/*
 * Reads named values for an automatic run from an XML file, by default MonkeyRunner.xml beside the
 * executable. The constructor probes the file and then loads the switches of the "monkey" element
 * whose name matches the application. The typed getters share lookup(), which parses the file anew
 * on each call that passes its first check, so edits made during the run take effect. isLoose()
 * may ask the user for consent, and a No turns off the later lookups too.
 */
#include "startup/qmonkeyrunner.h"

#include <stdio.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include "kvutil.h"
#include "startup/prompt.h"

namespace {

bool parseFile(const QString& path, QDomDocument& doc)
{
  QFile file(path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  return doc.setContent(&file);
}

// Text that is not a decimal integer counts as 0, so a switch holding "true" or "0x1" reads as
// off, while " 1 " reads as on.
int numberOf(const QDomElement& e)
{
  bool ok = false;
  const int n = e.text().trimmed().toInt(&ok, 10);
  return ok ? n : 0;
}

// The first monkey set for the application, null when there is none.
QDomElement monkeyFor(const QDomDocument& doc, const QString& applicationName)
{
  const QDomNodeList sets = doc.documentElement().elementsByTagName(QStringLiteral("monkey"));
  for (int i = 0; i < sets.count(); ++i) {
    const QDomElement e = sets.at(i).toElement();
    if (e.attribute(QStringLiteral("name")) == applicationName) return e;
  }
  return QDomElement();
}

} // namespace

QMonkeyRunner::QMonkeyRunner(QObject* parent)
    : QMonkeyRunner(QCoreApplication::applicationDirPath() + QLatin1String("/MonkeyRunner.xml"),
                    QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(), parent)
{
}

QMonkeyRunner::QMonkeyRunner(const QString& filePath, const QString& applicationName, QObject* parent)
    : QObject(parent), m_applicationName(applicationName), m_filePath(filePath)
{
  // probe() must run first: load() and lookup() both rely on m_unavailable.
  probe();
  load();
}

void QMonkeyRunner::probe()
{
  QDomDocument doc;
  m_unavailable = !parseFile(m_filePath, doc);
}

void QMonkeyRunner::load()
{
  if (m_unavailable) return;
  QDomDocument doc;
  if (!parseFile(m_filePath, doc)) return;
  const QDomElement set = monkeyFor(doc, m_applicationName);
  if (set.isNull()) return;
  const QDomNodeList actions = set.elementsByTagName(QStringLiteral("action"));
  for (int i = 0; i < actions.count(); ++i) {
    const QDomElement action = actions.at(i).toElement();
    if (action.attribute(QStringLiteral("name")) != QLatin1String("enabled")) continue;
    for (QDomElement c = action.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
      // These switches sit in the action named "enabled", the same one that lookup("enabled")
      // reads below for its value.
      if (c.tagName() == QLatin1String("release")) m_release = numberOf(c) != 0;
      else if (c.tagName() == QLatin1String("debug")) m_debug = numberOf(c) != 0;
      else if (c.tagName() == QLatin1String("nevermind")) m_asked = m_unasked = numberOf(c) != 0;
    }
  }
  if (m_release || m_debug) {
    bool on = false;
    // lookup() refuses while m_release is off, so the switches have to be read before this call.
    // The run is on only if the value is found, its action is enabled and the value is nonzero.
    m_enabled = lookup("enabled", Targets{nullptr, nullptr, &on, nullptr}) && on;
  }
  if (m_enabled && m_unasked)
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): %s switches the automatic run on without asking\n",
              m_filePath.toUtf8().constData());
}

// Finds the value of the named action and writes it to the target of matching type. Targets are
// filled while the elements are read, before the action's own "enabled" is weighed, so callers
// must go by the return value and not by a changed variable. If several values match, the last one
// stays.
bool QMonkeyRunner::lookup(const char* name, const Targets& t)
{
  if (m_unavailable || !m_release) return false;
  QDomDocument doc;
  if (!parseFile(m_filePath, doc)) return false;
  bool found = false, actionEnabled = true;
  QString applied;
  const QDomElement set = monkeyFor(doc, m_applicationName);
  if (set.isNull()) return false;
  const QDomNodeList actions = set.elementsByTagName(QStringLiteral("action"));
  for (int i = 0; i < actions.count(); ++i) {
    const QDomElement action = actions.at(i).toElement();
    if (action.attribute(QStringLiteral("name")) != QLatin1String(name)) continue;
    for (QDomElement c = action.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
      const QString type = c.attribute(QStringLiteral("type"));
      if (c.tagName() == QLatin1String("enabled") && type == QLatin1String("bool")) {
        // Weighed only after the loops, so "enabled" may stand before or after the value.
        actionEnabled = numberOf(c) != 0;
      } else if (c.tagName() == QLatin1String("value")) {
        if (type == QLatin1String("bool")) {
          if (t.truth) {
            *t.truth = numberOf(c) != 0;
            found = true;
          } else {
            // A bool asked for without a bool target answers by its own value: 1 gives true, 0
            // gives false, and no target is written.
            found = numberOf(c) != 0;
          }
          applied = numberOf(c) != 0 ? QStringLiteral("true") : QStringLiteral("false");
        } else if (type == QLatin1String("string") && t.text) {
          *t.text = c.text();
          found = true;
          applied = c.text();
        } else if (type == QLatin1String("int") && t.integer) {
          *t.integer = numberOf(c);
          found = true;
          applied = QString::number(*t.integer);
        } else if (type == QLatin1String("hex") && t.hex) {
          unsigned long v = 0;
          const QByteArray text = c.text().trimmed().toLatin1();
          // The prefix is required: "0x1F" stores 31 and is reported as 0x1f, while "1F" matches
          // nothing and leaves the target alone.
          found = sscanf(text.constData(), "0x%lx", &v) == 1;
          if (found) {
            *t.hex = v;
            applied = QStringLiteral("0x%1").arg(v, 0, 16);
          }
        }
      }
    }
  }
  const bool answer = found && actionEnabled;
  // Reported only when the question was skipped through "nevermind"; otherwise the user has the
  // prompt to go by.
  if (answer && m_unasked && m_enabled) reportApplied(name, applied);
  return answer;
}

void QMonkeyRunner::reportApplied(const char* name, const QString& value) const
{
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): %s applies \"%s\" = \"%s\" without asking\n",
            m_filePath.toUtf8().constData(), name, value.toUtf8().constData());
}

bool QMonkeyRunner::isLoose()
{
  if (m_enabled && !m_asked) {
    // Set before the box opens, because its event loop can lead back here; a nested call then
    // returns m_enabled without a second box.
    m_asked = true;
    const auto answer = promptBox(QMessageBox::Question, QString(),
                                  tr("This app has a monkey, let it loose?"), QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No) {
      // Makes lookup() refuse from now on, so the getters answer false even for callers that never
      // ask isLoose().
      m_unavailable = true;
      m_enabled = false;
    }
  }
  return m_enabled;
}

// Each getter fills one slot of Targets, in the order text, integer, truth, hex; a null slot means
// that type is not wanted.
bool QMonkeyRunner::getString(const char* name, QString* value) { return lookup(name, Targets{value, nullptr, nullptr, nullptr}); }
bool QMonkeyRunner::getInt(const char* name, int* value) { return lookup(name, Targets{nullptr, value, nullptr, nullptr}); }
bool QMonkeyRunner::getBool(const char* name, bool* value) { return lookup(name, Targets{nullptr, nullptr, value, nullptr}); }
bool QMonkeyRunner::getHex(const char* name, unsigned long* value) { return lookup(name, Targets{nullptr, nullptr, nullptr, value}); }

// Changes the path in place on Windows; on other platforms it stays as it is, since a backslash is
// an ordinary file name character there.
void toBackslashes(QString& path)
{
#ifdef _WIN32
  if (path.contains(QLatin1Char('/'))) path.replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
  (void)path;
#endif
}
