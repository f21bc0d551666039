/*
 * Holds the target and profile lists and wires two buttons to the parent and to its own signals.
 */
#include "placeholders/qexportview.h"

#include <QPushButton>

#include "placeholders/calllog.h"

QExportView::QExportView(QWidget* parent) : QWidget(parent)
{
  m_close = new QPushButton("Close", this);
  m_create = new QPushButton("Create", this);
  connect(m_create, SIGNAL(clicked()), this, SIGNAL(createClicked()));
  // The parent must have a close() slot; these connections are looked up by name at run time.
  if (parent) {
    connect(m_close, SIGNAL(clicked()), parent, SLOT(close()));
    connect(this, SIGNAL(closeParent()), parent, SLOT(close()));
  }
}

void QExportView::setLists(QStringList targets, QStringList profiles)
{
  calllog::call("QExportView::setLists", targets, profiles);
  m_targets = targets;
  m_profiles = profiles;
}

void QExportView::editLists(const QStringList& targets, const QStringList& profiles)
{
  m_targets = targets;
  m_profiles = profiles;
}

void QExportView::layoutControls()
{
  calllog::call("QExportView::layoutControls");
  // Positions are absolute, so this must run again after a resize. At 400x300, "Close" spans x 220
  // to 300 and "Create" 310 to 390, both from y 266.
  m_close->setGeometry(width() - 180, height() - 34, 80, 26);
  m_create->setGeometry(width() - 90, height() - 34, 80, 26);
}
