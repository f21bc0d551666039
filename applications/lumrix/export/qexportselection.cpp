/*
 * Runs the modal dialog that sets one export step: a client, a process, a target location and a
 * verify flag. Two free functions build it on the stack, fill it, run it and copy the choices out
 * only on OK. The buttons record a result and close the window, and the close handler turns that
 * result into the return value of exec(). Clients typed in by hand last only as long as the
 * dialog, unless the chosen one goes back to the caller.
 */
#include "qexportselection.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/conformqc/exportgroup.h"

QExportSelection::QExportSelection(QWidget* parent) : QDialog(parent)
{
  m_ok = new QPushButton(tr("OK"), this);
  m_cancel = new QPushButton(tr("Cancel"), this);
  m_newClient = new QPushButton(QStringLiteral("+"), this);
  m_newClient->setToolTip(tr("Add a copy server address"));
  m_clientLabel = new QLabel(tr("Select a client"), this);
  m_processLabel = new QLabel(tr("Select a profile"), this);
  m_locationLabel = new QLabel(tr("Select a location"), this);
  m_clients = new QComboBox(this);
  m_processes = new QComboBox(this);
  m_location = new QLineEdit(this);
  m_browse = new QPushButton(QStringLiteral("..."), this);
  connect(m_ok, SIGNAL(clicked()), this, SLOT(onOkay()));
  connect(m_cancel, SIGNAL(clicked()), this, SLOT(onCancel()));
  connect(m_browse, SIGNAL(clicked()), this, SLOT(onBrowse()));
  connect(m_newClient, SIGNAL(clicked()), this, SLOT(onNewClient()));
  setFixedSize(360 + dpiPadding(), 240);
}

// A list with one entry or none leaves nothing to choose, so the box is disabled. This has to run
// after every change to the client list, or the box keeps its old state.
void QExportSelection::enableClients() { m_clients->setEnabled(m_clients->count() > 1); }

void QExportSelection::setValues(const QStringList& clients, const QStringList& processes, int processIndex,
                                 const QString& location, bool verify)
{
  m_clients->clear();
  m_clients->addItems(clients);
  // Index -1 means no selection, so with an empty list client() returns an empty string.
  m_clients->setCurrentIndex(clients.isEmpty() ? -1 : 0);
  enableClients();
  qDebug() << "export step clients:" << clients;
  m_processes->clear();
  m_processes->addItems(processes);
  m_processes->setCurrentIndex(processIndex);
  m_location->setText(location);
  m_verify = verify;
}

// Restores a stored step on top of lists already filled. A client not listed is added: with one
// other client listed, the search gives -1, the new entry lands at index 1 and the count of 2
// enables the box. A process not listed is not added, and the index chosen by setValues() stays.
void QExportSelection::setSelection(const QString& client, const QString& process, const QString& location,
                                    bool verify)
{
  int i = m_clients->findText(client, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (i < 0) {
    m_clients->addItem(client);
    i = m_clients->count() - 1;
  }
  m_clients->setCurrentIndex(i);
  enableClients();
  const int p = m_processes->findText(process, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (p >= 0) m_processes->setCurrentIndex(p);
  m_location->setText(location);
  m_verify = verify;
}

QString QExportSelection::client() const { return m_clients->currentText(); }
QString QExportSelection::process() const { return m_processes->currentText(); }
QString QExportSelection::location() const { return m_location->text(); }

void QExportSelection::onOkay()
{
  m_result = 1;
  close();
}

void QExportSelection::onCancel()
{
  m_result = 0;
  close();
}

void QExportSelection::closeEvent(QCloseEvent* event)
{
  // Only OK (result 1) records the choices.
  if (m_result == 1) {
    m_chosenClient = client();
    m_chosenProcess = process();
    m_chosenLocation = location();
  }
  event->accept();
  // Ends the modal loop, so exec() returns 1 for OK and 0 for Cancel.
  done(m_result);
}

void QExportSelection::onBrowse()
{
  const QString dir = QFileDialog::getExistingDirectory(
      this, tr("Select Target Location"), m_location->text(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // A cancelled folder dialog returns an empty string, and the location typed earlier is kept.
  if (!dir.isEmpty()) m_location->setText(dir);
}

void QExportSelection::onNewClient()
{
  // Asks again after each malformed address; a valid one, or an empty or cancelled entry, ends the
  // loop.
  for (;;) {
    const QString text = QInputDialog::getText(nullptr, QStringLiteral(" "), tr("Enter the WexlCode Server address"),
                                               QLineEdit::Normal, QString());
    if (text.isEmpty()) return;
    if (isDottedQuad(text)) {
      m_clients->addItem(text);
      enableClients();
      // The search returns the first match, so an address that was already listed selects its
      // earlier entry.
      m_clients->setCurrentIndex(m_clients->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
      return;
    }
    QMessageBox::warning(nullptr, QStringLiteral(" "), tr("Address entered has an invalid ip v4 format."),
                         QMessageBox::Ok);
  }
}

// Right-hand positions follow the width, which can include DPI padding. At 360 by 240, OK spans x
// 224 to 284 and Cancel 292 to 352, both at y 210.
void QExportSelection::resizeEvent(QResizeEvent*)
{
  const int W = width(), H = height();
  m_clientLabel->setGeometry(8, 8, W - 16, 22);
  m_newClient->setGeometry(32, 32, 22, 22);
  m_clients->setGeometry(58, 32, W - 90, 22);
  m_processLabel->setGeometry(8, 58, W - 16, 22);
  m_processes->setGeometry(32, 82, W - 64, 22);
  m_locationLabel->setGeometry(8, 108, W - 16, 22);
  m_location->setGeometry(32, 132, W - 88, 22);
  m_browse->setGeometry(W - 57, 132, 24, 22);
  m_ok->setGeometry(W - 136, H - 30, 60, 22);
  m_cancel->setGeometry(W - 68, H - 30, 60, 22);
}

namespace {

// Leaves out untouched unless the dialog was accepted. The caller owns the dialog, so its widgets
// can still be read after exec() has returned.
bool runStepDialog(QExportSelection& dialog, ExportStepChoice& out)
{
  const bool accepted = dialog.exec() == 1;
  if (accepted) {
    out.client = dialog.client();
    out.process = dialog.process();
    out.location = dialog.location();
    out.verify = dialog.verify();
  }
  return accepted;
}

} // namespace

bool execStepDialog(QWidget* parent, const QString& title, const QStringList& clients, const QStringList& processes,
                    int processIndex, const QString& location, bool verify, ExportStepChoice& out)
{
  QExportSelection dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setValues(clients, processes, processIndex, location, verify);
  return runStepDialog(dialog, out);
}

bool execStepDialogForEdit(QWidget* parent, const QString& title, const QString& server, const QString& profile,
                           const QStringList& clients, const QStringList& processes, int processIndex,
                           const QString& target, bool verify, ExportStepChoice& out)
{
  QExportSelection dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setValues(clients, processes, processIndex, target, verify);
  // Must follow setValues(), which clears the client list and would drop a server added here.
  dialog.setSelection(server, profile, target, verify);
  return runStepDialog(dialog, out);
}
