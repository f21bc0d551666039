// Cloud sources of the window: the URL record, its credentials file
// (<bucket>.csv in the configuration folder, owner-only) and the dialog
// that adds one.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>

class QLineEdit;
class QPushButton;

class URL : public QObject {
  Q_OBJECT
public:
  URL(QString key, QString secret, QString region, QString bucket, QString site, int kind);
  QString url, key, secret, region, bucket, site;
  int kind;
  // The combo box text: site + " - " + bucket, or "tamss://" + site.
  QString itemText() const;
  // The credentials file of this bucket: 0 written, -1 not.
  int writeCredentials() const;
  QString credentialsPath() const;
};

// The configuration folder, with its separator.
QString configDir();

// Reads one credentials file: false when it names no source. Lines are
// "Name=value"; the name (before the first "=") is what decides the kind.
struct Credentials {
  QString key, secret, region, site;
};
bool readCredentials(const QString& path, Credentials* out);

class AddDialog : public QDialog {
  Q_OBJECT
public:
  explicit AddDialog(QWidget* parent);
  QLineEdit *keyEdit, *secretEdit, *regionEdit, *bucketEdit, *siteEdit;
  QPushButton *acceptButton, *cancelButton;
signals:
  void addUrl(const QString& key, const QString& secret, const QString& region, const QString& bucket,
              const QString& site);
public slots:
  void onAccept();
  void onCancel();
protected:
  void resizeEvent(QResizeEvent* event) override;
private:
  void clearFields();
};

// Edits the key, secret, region and bucket of the source at `index`; the
// site stays the target's. Accept hands back the typed values and the
// target so the window can replace that very entry.
class ParamDialog : public QDialog {
  Q_OBJECT
public:
  ParamDialog(QWidget* parent, int index, URL* target);
  QLineEdit *keyEdit, *secretEdit, *regionEdit, *bucketEdit;
  QPushButton *acceptButton, *cancelButton;
signals:
  void updateUrl(const QString& key, const QString& secret, const QString& region, const QString& bucket,
                 URL* target, int index);
public slots:
  void onAccept();
  void onCancel();
protected:
  void resizeEvent(QResizeEvent* event) override;
private:
  int m_index;
  URL* m_target;
};

class QCheckBox;

// The S3 transport settings (0 or 1 under "Brantor\\Default"), each
// written and saved as it is toggled. S3VerifySSL counts as 1 when absent.
class ConfigDialog : public QDialog {
  Q_OBJECT
public:
  explicit ConfigDialog(QWidget* parent);
  QCheckBox *disableSsl, *verifySsl, *advancedDebug;
  QPushButton* acceptButton;
public slots:
  void onToggleDisableSSL(bool on);
  void onToggleVerifySSL(bool on);
  void onToggleAdvDebug(bool on);
  void onAccept();
};
