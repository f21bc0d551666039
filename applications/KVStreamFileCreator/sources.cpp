#include "sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextStream>

#include "kvutil.h"
#include "streamfile.h"

QString configDir()
{
  char dir[260] = {};
  if (kvOSGetConfigDir(dir, sizeof dir) != 0) return {};
  return QString::fromUtf8(dir);
}

URL::URL(QString key_, QString secret_, QString region_, QString bucket_, QString site_, int kind_)
  : key(key_), secret(secret_), region(region_), bucket(bucket_), site(site_), kind(kind_)
{
  if (kind & 0xFF) {
    url = "https://" + site;
    return;
  }
  if (site.isEmpty()) site = QString::fromStdString(streamfile::defaultEndpoint());
  url = "s3://" + key + ":" + secret + "@" + site + "/" + bucket;
}

QString URL::itemText() const { return (kind & 0xFF) ? "tamss://" + site : site + " - " + bucket; }

QString URL::credentialsPath() const { return configDir() + bucket + ".csv"; }

int URL::writeCredentials() const
{
  // The bucket names the file: one file-name component only.
  const QString name = QString::fromStdString(streamfile::lastComponent(bucket.toStdString()));
  if (name.isEmpty() || name != bucket) return -1;
  QByteArray text = "AWSAccessKeyId=" + key.toUtf8() + "\r\nAWSSecretKey=" + secret.toUtf8() + "\r\n";
  if (!region.isEmpty()) text += "AWSRegion=" + region.toUtf8() + "\r\n";
  if (!site.isEmpty()) text += "Site=" + site.toUtf8() + "\r\n";
  const QByteArray path = credentialsPath().toUtf8();
  // Created owner-only, and kept so when it existed with wider rights.
  int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
  ok = ::close(fd) == 0 && ok;
  return ok ? 0 : -1;
}

bool readCredentials(const QString& path, Credentials* out)
{
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&f);
  in.setCodec("UTF-8");
  Credentials c;
  int count = 0;
  bool siteSet = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#') || line.startsWith('%')) continue;
    const int eq = line.indexOf('=');
    const QString name = eq < 0 ? line : line.left(eq).trimmed();
    const QString value = eq < 0 ? QString() : line.mid(eq + 1).trimmed();
    if (value.isEmpty()) continue;
    if (name.contains("AccessKeyId")) {
      c.key = value;
      ++count;
    } else if (name.contains("SecretKey")) {
      c.secret = value;
      ++count;
    } else if (name.contains("Region")) {
      c.region = value;
    } else if (name.contains("Site")) {
      c.site = value;
      siteSet = true;
      ++count;
    }
  }
  if (count < 2) return false;
  if (!siteSet) c.site = QString::fromStdString(streamfile::defaultEndpoint());
  *out = c;
  return true;
}

namespace {

// Rows of a source dialog: a label and a one-line field each; the secret
// is masked.
QLineEdit* addField(QDialog* d, const char* label)
{
  auto* l = new QLabel(label, d);
  l->setObjectName(QString("label_") + label);
  return new QLineEdit(d);
}

void addButtons(QDialog* d, QPushButton** accept, QPushButton** cancel)
{
  *accept = new QPushButton("Accept", d);
  *cancel = new QPushButton("Cancel", d);
}

// Hand placement on every resize: rows from the top, the buttons centred
// near the bottom.
void placeRows(QDialog* d, std::initializer_list<QLineEdit*> edits, QPushButton* accept, QPushButton* cancel)
{
  const QList<QLabel*> labels = d->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  int y = 4, i = 0;
  for (QLineEdit* e : edits) {
    if (i >= labels.size()) break;
    labels[i++]->setGeometry(4, y, 50, 24);
    e->setGeometry(4 + 50 + 8, y, d->width() - 100, 24);
    y += 24 + 8;
  }
  accept->setGeometry(d->width() / 2 - 72, d->height() - 32, 80, 24);
  cancel->setGeometry(d->width() / 2 - 72 + 88, d->height() - 32, 80, 24);
}

}  // namespace

AddDialog::AddDialog(QWidget* parent) : QDialog(parent)
{
  setWindowTitle("Add URL");
  keyEdit = addField(this, "Key: ");
  secretEdit = addField(this, "Secret: ");
  regionEdit = addField(this, "Region: ");
  bucketEdit = addField(this, "Bucket: ");
  siteEdit = addField(this, "Site: ");
  secretEdit->setEchoMode(QLineEdit::Password);
  addButtons(this, &acceptButton, &cancelButton);
  connect(acceptButton, &QPushButton::clicked, this, &AddDialog::onAccept);
  connect(cancelButton, &QPushButton::clicked, this, &AddDialog::onCancel);
  resize(500, 200);
}

void AddDialog::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  placeRows(this, {keyEdit, secretEdit, regionEdit, bucketEdit, siteEdit}, acceptButton, cancelButton);
}

ParamDialog::ParamDialog(QWidget* parent, int index, URL* target)
  : QDialog(parent), m_index(index), m_target(target)
{
  setWindowTitle("Set Params");
  keyEdit = addField(this, "Key: ");
  secretEdit = addField(this, "Secret: ");
  regionEdit = addField(this, "Region: ");
  bucketEdit = addField(this, "Bucket: ");
  secretEdit->setEchoMode(QLineEdit::Password);
  if (target) {
    keyEdit->setText(target->key);
    secretEdit->setText(target->secret);
    regionEdit->setText(target->region);
    bucketEdit->setText(target->bucket);
  }
  addButtons(this, &acceptButton, &cancelButton);
  connect(acceptButton, &QPushButton::clicked, this, &ParamDialog::onAccept);
  connect(cancelButton, &QPushButton::clicked, this, &ParamDialog::onCancel);
  resize(500, 200);
}

void ParamDialog::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  placeRows(this, {keyEdit, secretEdit, regionEdit, bucketEdit}, acceptButton, cancelButton);
}

void ParamDialog::onAccept()
{
  emit updateUrl(keyEdit->text(), secretEdit->text(), regionEdit->text(), bucketEdit->text(), m_target, m_index);
  close();
}

void ParamDialog::onCancel() { close(); }

void AddDialog::clearFields()
{
  for (QLineEdit* e : {keyEdit, secretEdit, regionEdit, bucketEdit, siteEdit}) e->clear();
}

void AddDialog::onAccept()
{
  QString bucket = bucketEdit->text(), site = siteEdit->text();
  if (bucket.startsWith('/')) bucket.remove(0, 1);
  if (bucket.endsWith('/')) bucket.chop(1);
  if (site.endsWith('/')) site.chop(1);
  emit addUrl(keyEdit->text(), secretEdit->text(), regionEdit->text(), bucket, site);
  close();
  clearFields();
}

void AddDialog::onCancel()
{
  close();
  clearFields();
}

namespace {

constexpr char kTransport[] = "Brantor\\Default";

bool transportValue(const char* name, uint32_t fallback)
{
  uint32_t v = fallback;
  kvCFGValueDword(KV_CFG_SHARED, kTransport, name, &v, 0);
  return v != 0;
}

void storeTransport(const char* name, bool on)
{
  uint32_t v = on ? 1u : 0u;
  kvCFGValueDword(KV_CFG_SHARED, kTransport, name, &v, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}

}  // namespace

ConfigDialog::ConfigDialog(QWidget* parent) : QDialog(parent)
{
  setWindowTitle("Config");
  setStyleSheet("QCheckBox::indicator {width: 15px;height: 15px;}");
  auto* grid = new QGridLayout(this);
  grid->setVerticalSpacing(10);
  grid->setAlignment(Qt::AlignTop);
  grid->setRowStretch(10, 1);
  disableSsl = new QCheckBox("S3 Disable SSL", this);
  verifySsl = new QCheckBox("S3 Verify SSL", this);
  advancedDebug = new QCheckBox("Show Advanced Debug Info", this);
  disableSsl->setChecked(transportValue("S3DisableSSL", 0));
  verifySsl->setChecked(transportValue("S3VerifySSL", 1));
  advancedDebug->setChecked(transportValue("S3AdvancedDebugInfo", 0));
  grid->addWidget(disableSsl, 0, 0);
  grid->addWidget(verifySsl, 1, 0);
  grid->addWidget(advancedDebug, 2, 0);
  acceptButton = new QPushButton("Accept", this);
  grid->addWidget(acceptButton, 10, 0, Qt::AlignCenter);
  setFixedSize(360, 360);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  connect(disableSsl, &QCheckBox::toggled, this, &ConfigDialog::onToggleDisableSSL);
  connect(verifySsl, &QCheckBox::toggled, this, &ConfigDialog::onToggleVerifySSL);
  connect(advancedDebug, &QCheckBox::toggled, this, &ConfigDialog::onToggleAdvDebug);
  connect(acceptButton, &QPushButton::clicked, this, &ConfigDialog::onAccept);
}

void ConfigDialog::onToggleDisableSSL(bool on) { storeTransport("S3DisableSSL", on); }
void ConfigDialog::onToggleVerifySSL(bool on) { storeTransport("S3VerifySSL", on); }
void ConfigDialog::onToggleAdvDebug(bool on) { storeTransport("S3AdvancedDebugInfo", on); }
void ConfigDialog::onAccept() { hide(); }
