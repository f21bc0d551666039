/*
 * Lets the user pick the dim level as a percentage in a small modal dialog. openDim reads the
 * current level, shows it as a percentage and stores a new one only after the dialog has closed.
 */
#include "kv_app_base/style/qdimselect.h"

#include <QPushButton>
#include <QResizeEvent>

#include "kv_app_base/least/qshaderrange.h"
#include "kv_app_base/style/kvtheme.h"

QDimSelect::QDimSelect(QWidget* parent) : QDialog(parent) {}

void QDimSelect::build(int percent)
{
  range = new QShaderRange(0, 0.0f, 100.0f, static_cast<float>(percent), 1.0f, this);
  done = new QPushButton("Done", this);
  connect(done, SIGNAL(clicked()), this, SLOT(onDone()));
  setFixedSize(240, 60);
  range->setGeometry(4, 4, width() - 4, 24);
  done->setGeometry(width() - 84, height() - 28, 80, 24);
}

int QDimSelect::level() const { return range ? static_cast<int>(range->value()) : 0; }

void QDimSelect::onDone() { QDialog::done(0); }

void QDimSelect::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  // A resize can arrive before build has made the controls.
  if (!done) return;
  range->setGeometry(4, 4, width() - 4, 24);
  done->setGeometry(width() - 84, height() - 28, 80, 24);
}

int runDimDialog(QWidget* parent)
{
  QDimSelect dialog(parent);
  dialog.build(dimPercent(getDim()));
  dialog.exec();
  return dialog.level();
}

bool openDim()
{
  const int shown = dimPercent(getDim());
  const int p = runDimDialog(nullptr);
  if (p < 0 || p > 100 || p == shown) return false;
  // Maps 0 to 100 percent onto alpha 0 to 230, rounding down: 50 gives 115 and 33 gives 75.
  setDim(p * 230 / 100);
  return true;
}
