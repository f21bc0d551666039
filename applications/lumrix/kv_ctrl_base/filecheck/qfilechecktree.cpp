/*
 * Owns the checker and the tree: both are created with the view and deleted in its destructor, and
 * each resize stretches the tree over the whole view.
 */
#include "qfilechecktree.h"

#include "kv_ctrl_base/conformqc/qmetaconform.h"
#include "kv_ctrl_base/settings/qsettingstree.h"

QFileCheckTreeWidget::QFileCheckTreeWidget(QWidget* parent)
    : QWidget(parent),
      m_metaConform(new QMetaConform(nullptr)),
      m_tree(new QSettingsTreeWidget({QStringLiteral("name"), QStringLiteral("value")}, this))
{
}

QFileCheckTreeWidget::~QFileCheckTreeWidget()
{
  delete m_tree;
  delete m_metaConform;
}

void QFileCheckTreeWidget::resizeEvent(QResizeEvent*) { m_tree->setGeometry(rect()); }
