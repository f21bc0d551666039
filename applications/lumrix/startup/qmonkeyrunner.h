// Values for unattended automatic runs, read from "MonkeyRunner.xml" beside
// the program (which file to open, full screen, play, safe areas, no
// presence notifier). Without a usable file every look-up fails and the
// program behaves as usual; a file that switches the monkey on makes the
// first isLoose() ask the user, unless the file says not to ask, in which
// case each value applied is logged as a WARNING.
#pragma once

#include <QObject>
#include <QString>

class QMonkeyRunner : public QObject {
  Q_OBJECT
public:
  // The file beside the program, for the program's own name.
  explicit QMonkeyRunner(QObject* parent = nullptr);
  // The file at filePath for the application name (tests, other folders).
  QMonkeyRunner(const QString& filePath, const QString& applicationName, QObject* parent = nullptr);

  bool isLoose();
  bool getString(const char* name, QString* value);
  bool getInt(const char* name, int* value);
  // With a null pointer: the looked-up truth value itself.
  bool getBool(const char* name, bool* value);
  bool getHex(const char* name, unsigned long* value);
  bool isRelease() const { return m_release; }
  bool isDebug() const { return m_debug; }
  bool isUnavailable() const { return m_unavailable; }
  QString filePath() const { return m_filePath; }
  QString applicationName() const { return m_applicationName; }

private:
  struct Targets {
    QString* text = nullptr;
    int* integer = nullptr;
    bool* truth = nullptr;
    unsigned long* hex = nullptr;
  };
  void probe();
  void load();
  bool lookup(const char* name, const Targets& targets);
  void reportApplied(const char* name, const QString& value) const;

  QString m_applicationName;
  QString m_filePath;
  bool m_enabled = false;
  bool m_asked = false;
  bool m_release = false;
  bool m_debug = false;
  bool m_unavailable = true;
  bool m_unasked = false; // the file's nevermind switch
};

// Puts a path into the form Windows-side tools expect; Linux paths keep
// their '/' separators, so on Linux the path is left as it is.
void toBackslashes(QString& path);
