#include "tams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "kvutil.h"
#include "sources.h"
#include "streamfile.h"

QList<TamsNodeData> groupFlows(const QByteArray& body, bool* ok)
{
  QList<TamsNodeData> rows;
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  *ok = doc.isArray();
  QHash<QString, int> at;
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject f = v.toObject();
    TamsNodeData d{f.value("label").toString(), {}, f.value("format").toString(), f.value("created").toString()};
    const bool member = f.contains("collected_by");
    d.id = member ? f.value("collected_by").toArray().first().toString() : f.value("id").toString();
    if (d.id.isEmpty()) continue;
    auto it = at.find(d.id);
    if (it == at.end()) {
      at.insert(d.id, rows.size());
      rows << d;
    } else if (!member) {
      rows[*it] = d;
    }
  }
  return rows;
}

QString tamsHost(const QString& server)
{
  QString host = server.trimmed();
  if (host.contains("http") && host.contains("//")) host = host.section("//", 1, 1);
  const int slash = host.indexOf('/');
  if (slash > 0) host = host.left(slash);
  return host;
}

QString tamsOAuthAddress(const QString& typed)
{
  const QString t = typed.trimmed();
  if (t.startsWith("https://", Qt::CaseInsensitive)) return t;
  if (t.startsWith("http://", Qt::CaseInsensitive)) return "https://" + t.mid(7);
  return "https://" + t;
}

bool tamsHostListed(const QString& host)
{
  char buf[KV_CFG_DEFAULT_TEXT_CAPACITY] = {};
  uint32_t len = sizeof buf;
  QString domain = "amazonaws.com";
  if (kvCFGValueString(KV_CFG_SHARED, streamfile::kSettingsKey, "TamsDomain", buf, &len, 0) == KV_CFG_OK && buf[0])
    domain = QString::fromUtf8(buf);
  const QString name = host.section(':', 0, 0).toLower();
  domain = domain.toLower();
  return name == domain || name.endsWith("." + domain);
}

QString registerTams(const QString& host, const QString& endpoint, const QString& oauth, const QString& id,
                     const QString& secret)
{
  const QString dir = configDir();
  // The host names a file: one component only.
  if (host.isEmpty() || QString::fromStdString(streamfile::lastComponent(host.toStdString())) != host)
    return QString("The server \"%1\" names no host.").arg(host);
  const QByteArray key = ("Brantor\\OAuth2\\" + host).toUtf8();
  const QByteArray address = tamsOAuthAddress(oauth).toUtf8();
  uint32_t len = uint32_t(address.size());
  kvCFGValueString(KV_CFG_SHARED, key.constData(), "oauth2server", const_cast<char*>(address.constData()), &len, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);

  QJsonObject o;
  o["client_id"] = id;
  o["client_secret"] = secret;
  o["grant_type"] = "client_credentials";
  o["scope"] = QJsonArray{"tams-api/read", "tams-api/write", "tams-api/delete"};
  if (!endpoint.isEmpty()) o["endpoint"] = endpoint;
  const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Indented);
  const QString path = dir + host + ".json";
  const QByteArray p = path.toUtf8();
  int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
  const int error = errno;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (ok) return {};
  return QString("Unable to create file <%1>\nPlease check your permissions on\n%2\nError %3.").arg(path, dir).arg(error);
}

QString tamsEndpoint(const QString& host, QString* configPath)
{
  *configPath = configDir() + host + ".json";
  QFile f(*configPath);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  QString e = o.contains("endpoint") ? o.value("endpoint").toString().trimmed() : QString();
  if (e.isEmpty()) e = "/Prod/";
  if (!e.startsWith('/')) e.prepend('/');
  if (!e.endsWith('/')) e += '/';
  return e;
}

TamsDialog::TamsDialog(QWidget* parent) : QDialog(parent)
{
  setWindowTitle("Add TAMS Repository");
  setFixedSize(600, 200);
  QLineEdit** edits[] = {&serverEdit, &endpointEdit, &oauthEdit, &idEdit, &secretEdit};
  const char* labels[] = {"Tams Server: ", "Api Endpoint: ", "OAuth Server: ", "Client Id: ", "Client Secret: "};
  for (int i = 0; i < 5; ++i) {
    auto* l = new QLabel(labels[i], this);
    l->setGeometry(4, 4 + i * 32, 80, 24);
    *edits[i] = new QLineEdit(this);
    (*edits[i])->setGeometry(4 + 80 + 7, 4 + i * 32, width() - 160, 24);
  }
  secretEdit->setEchoMode(QLineEdit::Password);
  acceptButton = new QPushButton("Accept", this);
  cancelButton = new QPushButton("Cancel", this);
  acceptButton->setGeometry(width() / 2 - 78, height() - 32, 86, 24);
  cancelButton->setGeometry(width() / 2 - 78 + 86 + 7, height() - 32, 86, 24);
  connect(acceptButton, &QPushButton::clicked, this, &TamsDialog::onAccept);
  connect(cancelButton, &QPushButton::clicked, this, &TamsDialog::onCancel);
}

void TamsDialog::onAccept()
{
  emit addTams(serverEdit->text(), endpointEdit->text(), oauthEdit->text(), idEdit->text(), secretEdit->text());
  onCancel();
}

void TamsDialog::onCancel()
{
  close();
  for (QLineEdit* e : {serverEdit, endpointEdit, oauthEdit, idEdit, secretEdit}) e->clear();
}
