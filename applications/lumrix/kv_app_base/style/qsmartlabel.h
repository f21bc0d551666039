// A label showing up to three count badges (information, warning, error)
// for an entry of the settings tree.
#ifndef LUMRIX_QSMARTLABEL_H
#define LUMRIX_QSMARTLABEL_H

#include <QLabel>

class QSmartLabel : public QLabel {
public:
  explicit QSmartLabel(QWidget* parent = nullptr);

  void setInfoCount(int n);
  void setWarningCount(int n);
  void setErrorCount(int n);
  int infoCount() const { return info; }
  int warningCount() const { return warning; }
  int errorCount() const { return error; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int info = -1;
  int warning = -1;
  int error = -1;
};

#endif
