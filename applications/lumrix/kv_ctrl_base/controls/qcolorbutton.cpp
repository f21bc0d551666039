/*
 * Paints the current colour inside a grey frame, or plain grey when disabled, and on a click runs
 * a modal dialog starting from that colour; only an accepted choice is stored and then announced.
 */
#include "kv_ctrl_base/controls/qcolorbutton.h"

#include <QColorDialog>
#include <QPainter>

QColorButton::QColorButton(QWidget* parent) : QPushButton(parent)
{
  connect(this, SIGNAL(clicked()), this, SLOT(onClicked()));
}

void QColorButton::onClicked()
{
  QColorDialog dialog(colour);
  dialog.setOption(QColorDialog::DontUseNativeDialog, true);
  if (dialog.exec() != QDialog::Accepted) return;
  colour = dialog.selectedColor();
  emit colorPicked(colour);
}

void QColorButton::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(55, 55, 55));
  p.fillRect(rect().adjusted(3, 3, -3, -3), colour);
  if (!isEnabled()) p.fillRect(rect(), QColor(55, 55, 55));
}
