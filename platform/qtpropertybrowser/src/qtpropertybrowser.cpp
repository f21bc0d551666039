/*
 * Builds a read-only two-column tree from properties that a manager creates and owns. Adding a
 * property to the browser copies its texts into a top-level row with one row for each direct
 * child, so properties need their values and children before that call. The browser owns the small
 * link objects between properties and rows, while the manager alone frees the properties. Clear
 * the manager only after the browser has dropped its properties, or the links are left with
 * dangling pointers.
 */
#include "qtpropertybrowser.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QTreeWidget>

void QtProperty::addSubProperty(QtProperty* p)
{
  // Null, the property itself and a child already present are ignored without notice. Longer
  // cycles are not detected, but the browser goes only one level deep.
  if (p && p != this && !m_children.contains(p)) m_children.append(p);
}

QString QtProperty::valueText() const { return m_value.toString(); }

QtVariantPropertyManager::~QtVariantPropertyManager() { clear(); }

QtVariantProperty* QtVariantPropertyManager::addProperty(int type, const QString& name)
{
  auto* p = new QtProperty(type, name);
  m_all.append(p);
  return p;
}

void QtVariantPropertyManager::clear()
{
  // The list holds parents and children alike, so each is deleted once without following child
  // links.
  qDeleteAll(m_all);
  m_all.clear();
}

QtTreePropertyBrowser::QtTreePropertyBrowser(QWidget* parent) : QWidget(parent), m_tree(new QTreeWidget(this))
{
  m_tree->setColumnCount(2);
  m_tree->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tree->setAlternatingRowColors(true);
  // Labels whole; the values take the rest.
  m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  m_tree->header()->setStretchLastSection(true);
  // No layout is installed; this and resizeEvent keep the tree filling the widget.
  m_tree->setGeometry(rect());
}

// Frees only the links; the rows go with the tree.
QtTreePropertyBrowser::~QtTreePropertyBrowser() { qDeleteAll(m_items); }

void QtTreePropertyBrowser::setFactoryForManager(QtVariantPropertyManager*, QtVariantEditorFactory*) {}

QtBrowserItem* QtTreePropertyBrowser::addProperty(QtProperty* property)
{
  if (!property) return nullptr;
  auto* top = new QTreeWidgetItem(m_tree, QStringList{property->propertyName(), property->valueText()});
  const bool group = property->propertyType() == QtVariantPropertyManager::groupTypeId();
  if (group && m_marked) {
    // Rows without a value (the groups) get the marked background.
    const QBrush marked(palette().color(QPalette::Dark));
    top->setBackground(0, marked);
    top->setBackground(1, marked);
    top->setFirstColumnSpanned(true);
  }
  // Grandchildren get no rows.
  for (QtProperty* sub : property->subProperties()) {
    auto* row = new QTreeWidgetItem(top, QStringList{sub->propertyName(), sub->valueText()});
    row->setToolTip(1, sub->toolTip());
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
  }
  top->setExpanded(true);
  auto* b = new QtBrowserItem(property, top);
  m_items.append(b);
  return b;
}

void QtTreePropertyBrowser::removeProperty(QtProperty* property)
{
  for (int i = 0; i < m_items.size(); ++i) {
    if (m_items[i]->property() != property) continue;
    // Deleting the top row also removes its child rows from the tree. The property itself is left
    // alone, and only the first match is removed, so one added twice needs two calls.
    delete m_items[i]->item();
    delete m_items[i];
    m_items.removeAt(i);
    return;
  }
}

QList<QtProperty*> QtTreePropertyBrowser::properties() const
{
  QList<QtProperty*> out;
  for (QtBrowserItem* b : m_items) out.append(b->property());
  return out;
}

bool QtTreePropertyBrowser::isExpanded(QtBrowserItem* item) const { return item && item->item()->isExpanded(); }

void QtTreePropertyBrowser::setExpanded(QtBrowserItem* item, bool expanded)
{
  if (item) item->item()->setExpanded(expanded);
}

void QtTreePropertyBrowser::setRootIsDecorated(bool on) { m_tree->setRootIsDecorated(on); }
bool QtTreePropertyBrowser::rootIsDecorated() const { return m_tree->rootIsDecorated(); }
void QtTreePropertyBrowser::setHeaderVisible(bool on) { m_tree->header()->setVisible(on); }

void QtTreePropertyBrowser::resizeEvent(QResizeEvent*) { m_tree->setGeometry(rect()); }
