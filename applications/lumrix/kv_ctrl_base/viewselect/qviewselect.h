// The modal "Export Options" dialog: hosts one export view, hands it the
// caller's targets and profiles, and gives back the lists as the user left
// them and whether the view asked for the process to run.
#ifndef LUMRIX_QVIEWSELECT_H
#define LUMRIX_QVIEWSELECT_H

#include <QDialog>
#include <QStringList>

class QExportView;

class QViewSelect : public QDialog {
  Q_OBJECT
public:
  explicit QViewSelect(QWidget* parent);
  ~QViewSelect() override;

  void setLists(QStringList targets, QStringList profiles);
  int runRequested() const { return runFlag; }
  QExportView* exportView() const { return view; }

  static void choose(QWidget* parent, const QString& title, QStringList& targets, QStringList& profiles, bool* ran);

public slots:
  void reposition();
  void onRunProcess();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QExportView* view = nullptr;
  int runFlag = 0;
};

#endif
