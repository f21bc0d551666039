// QExportSelection: the small modal dialog in which the user picks one
// export step: the copy client, the process and the target folder. A copy
// server's address may be typed in with "+"; it lives only in this dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QExportSelection : public QDialog {
  Q_OBJECT
public:
  explicit QExportSelection(QWidget* parent = nullptr);

  // Fills both combo boxes; the client box is disabled with one entry or none.
  void setValues(const QStringList& clients, const QStringList& processes, int processIndex,
                 const QString& location, bool verify);
  // For editing: selects the step's client (added when missing) and process
  // (left as it was when missing).
  void setSelection(const QString& client, const QString& process, const QString& location, bool verify);

  QString client() const;
  QString process() const;
  QString location() const;
  bool verify() const { return m_verify; }
  int resultFlag() const { return m_result; }

  QComboBox* clientBox() const { return m_clients; }
  QComboBox* processBox() const { return m_processes; }
  QLineEdit* locationEdit() const { return m_location; }
  QPushButton* okButton() const { return m_ok; }
  QPushButton* cancelButton() const { return m_cancel; }
  QPushButton* newClientButton() const { return m_newClient; }
  QPushButton* browseButton() const { return m_browse; }

public slots:
  void onOkay();
  void onCancel();
  void onVerfiy() {}
  void onBrowse();
  void onNewClient();

protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void enableClients();

  int m_result = 0;
  QString m_chosenClient, m_chosenProcess, m_chosenLocation;
  bool m_verify = false;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_newClient = nullptr;
  QLabel* m_clientLabel = nullptr;
  QLabel* m_processLabel = nullptr;
  QLabel* m_locationLabel = nullptr;
  QComboBox* m_clients = nullptr;
  QComboBox* m_processes = nullptr;
  QLineEdit* m_location = nullptr;
  QPushButton* m_browse = nullptr;
};

struct ExportStepChoice {
  QString client, process, location;
  bool verify = false;
};

// Runs the dialog modally; true when it was accepted, the choice in `out`.
bool execStepDialog(QWidget* parent, const QString& title, const QStringList& clients, const QStringList& processes,
                    int processIndex, const QString& location, bool verify, ExportStepChoice& out);
// The same for an existing step, whose values are selected first.
bool execStepDialogForEdit(QWidget* parent, const QString& title, const QString& server, const QString& profile,
                           const QStringList& clients, const QStringList& processes, int processIndex,
                           const QString& target, bool verify, ExportStepChoice& out);
