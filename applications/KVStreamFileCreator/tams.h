// Media-store (TAMS) repositories: the dialog that registers one, its
// configuration file, and the grouping of a flow list into rows.
#pragma once

#include <QDialog>
#include <QList>
#include <QMetaType>
#include <QString>

class QLineEdit;
class QPushButton;

struct TamsNodeData {
  QString label, id, format, created;
};
Q_DECLARE_METATYPE(TamsNodeData)

// The rows of a flow list (a JSON array of Flow objects): one per collecting
// flow, in first-seen order, showing the collector's own fields once read.
// ok is false when the body is no array.
QList<TamsNodeData> groupFlows(const QByteArray& body, bool* ok);

// The host part of a typed server ("https://abc.example/Prod/" gives
// abc.example).
QString tamsHost(const QString& server);
// The token server's address, always https ("http://x" gives "https://x").
QString tamsOAuthAddress(const QString& typed);
// Whether a repository host lies in the provider's domain (the setting
// "TamsDomain"; a port is not part of the test).
bool tamsHostListed(const QString& host);
// Writes <config>/<host>.json (owner-only) and the OAuth setting of the
// host; an empty text on success, else the message to show.
QString registerTams(const QString& host, const QString& endpoint, const QString& oauth, const QString& id,
                     const QString& secret);
// The endpoint of a registered host ("/Prod/" unless its file names one),
// with a slash on both sides; empty when the file cannot be read.
QString tamsEndpoint(const QString& host, QString* configPath);

class TamsDialog : public QDialog {
  Q_OBJECT
public:
  explicit TamsDialog(QWidget* parent);
  QLineEdit *serverEdit, *endpointEdit, *oauthEdit, *idEdit, *secretEdit;
  QPushButton *acceptButton, *cancelButton;
signals:
  void addTams(const QString& tams, const QString& endpoint, const QString& oauth, const QString& id,
               const QString& secret);
public slots:
  void onAccept();
  void onCancel();
};
