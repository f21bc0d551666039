/*
 * Shows one table of an SQLite file through a named Qt database connection. A constructor opens
 * the connection and build creates the table box and the view; after that onIndexChanged makes a
 * new model for each table chosen. Models read through the connection, so the destructor removes
 * view, models and connection in that order. QTargetsView at the end is independent of this and
 * only places and wires its button.
 */
#include "kv_ctrl_base/framedataview/qtabledialog.h"

#include <QComboBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>

QTableDialog::QTableDialog(const QString& name, const QString& path, QWidget* parent)
    : QDialog(parent), m_connection(name + QStringLiteral("TblDia")), m_path(path)
{
  QStringList tables;
  if (openConnection()) tables = QSqlDatabase::database(m_connection, false).tables(QSql::Tables);
  build(tables);
}

QTableDialog::QTableDialog(const QString& name, const QString& path, const QStringList& tables, QWidget* parent)
    : QDialog(parent), m_connection(name + QStringLiteral("TblDia")), m_path(path)
{
  openConnection();
  build(tables);
}

QTableDialog::~QTableDialog()
{
  // The models go before the connection they read through.
  if (m_view) m_view->setModel(nullptr);
  // A table change leaves the earlier model as a child of the dialog, so the children are
  // collected here and not just m_model.
  for (QSqlTableModel* m : findChildren<QSqlTableModel*>()) delete m;
  m_model = nullptr;
  {
    // The inner block ends the life of this handle before removeDatabase, since Qt warns about a
    // connection still in use while a QSqlDatabase copy exists.
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (db.isValid()) db.close();
  }
  QSqlDatabase::removeDatabase(m_connection);
}

// Reuses a connection of this name if it is open on the same file; otherwise addDatabase replaces
// it.
bool QTableDialog::openConnection()
{
  if (QSqlDatabase::contains(m_connection)) {
    QSqlDatabase old = QSqlDatabase::database(m_connection, false);
    if (old.isOpen() && old.databaseName() == m_path) return true;
  }
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
  db.setDatabaseName(m_path);
  // Read-only: viewing never changes the analysis file.
  db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
  // File name and options must be set before this call, as they have no effect on a connection
  // already open.
  return db.open();
}

void QTableDialog::build(const QStringList& tables)
{
  setWindowTitle(m_connection);
  m_box = new QComboBox(this);
  m_box->addItems(tables);
  if (!tables.isEmpty()) m_box->setCurrentIndex(0);
  connect(m_box, SIGNAL(currentIndexChanged(int)), this, SLOT(onIndexChanged(int)));
  m_view = new QTableView(this);
  m_view->setObjectName(QStringLiteral("m_tableView"));
  m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The first table is loaded by hand because the box got its index before the signal was
  // connected. An empty box returns at the range check.
  onIndexChanged(0);
  resize(640, 480);
}

void QTableDialog::onIndexChanged(int index)
{
  if (index < 0 || index >= m_box->count()) return;
  const QString table = m_box->itemText(index);
  QSqlDatabase db = QSqlDatabase::database(m_connection, false);
  if (!db.isValid() || !db.isOpen()) return;
  auto* model = new QSqlTableModel(this, db);
  model->setEditStrategy(QSqlTableModel::OnManualSubmit);
  model->setTable(table);
  model->select();
  // A table that cannot be read leaves the previous model on show.
  if (model->lastError().isValid() || model->tableName().isEmpty()) {
    delete model;
    return;
  }
  m_view->setModel(model);
  m_model = model;
}

void QTableDialog::resizeEvent(QResizeEvent*)
{
  m_box->setGeometry(0, 0, width(), 24);
  m_view->setGeometry(0, 24, width(), height() - 24);
}

QTargetsView::QTargetsView(QWidget* parent) : QWidget(parent)
{
  setObjectName(QStringLiteral("Targets"));
  m_cancel = new QPushButton(tr("Cancel"), this);
  // Relies on the parent's close slot; without a parent the button is connected to nothing.
  if (parent) connect(m_cancel, SIGNAL(clicked()), parent, SLOT(close()));
}

// Keeps the 80 by 24 button 6 pixels from the right and bottom edges.
void QTargetsView::resizeEvent(QResizeEvent*) { m_cancel->setGeometry(width() - 86, height() - 30, 80, 24); }
