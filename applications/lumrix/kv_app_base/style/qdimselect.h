// The dialog that sets the screen dim level, as a percentage.
#ifndef LUMRIX_QDIMSELECT_H
#define LUMRIX_QDIMSELECT_H

#include <QDialog>

class QPushButton;
class QShaderRange;

class QDimSelect : public QDialog {
  Q_OBJECT
public:
  explicit QDimSelect(QWidget* parent = nullptr);

  // Fills the dialog: a 0 to 100 range control at `percent` and "Done".
  void build(int percent);
  int level() const;
  QShaderRange* rangeControl() const { return range; }
  QPushButton* doneButton() const { return done; }

public slots:
  void onDone();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QShaderRange* range = nullptr;
  QPushButton* done = nullptr;
};

// Runs the dialog modally at the current dim level; the percentage picked.
int runDimDialog(QWidget* parent);

#endif
