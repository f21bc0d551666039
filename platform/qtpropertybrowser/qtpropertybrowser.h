// Property tree: a manager makes named properties (groups and text rows),
// a tree browser shows top-level properties with their rows beneath. No
// editors: every row is read-only text.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;
class QtVariantPropertyManager;

// A name, a value and child links. Only the manager can construct one, and it keeps ownership, so
// pointers held by parents or browsers go stale once the manager is cleared or destroyed.
class QtProperty {
public:
  QString propertyName() const { return m_name; }
  QVariant value() const { return m_value; }
  // Changes the stored value only. A browser copies the text when the property is added, so rows
  // already shown stay as they were.
  void setValue(const QVariant& v) { m_value = v; }
  int propertyType() const { return m_type; }
  QString toolTip() const { return m_toolTip; }
  void setToolTip(const QString& t) { m_toolTip = t; }
  // An attribute that was never set comes back as an invalid QVariant.
  QVariant attributeValue(const QString& name) const { return m_attributes.value(name); }
  void setAttribute(const QString& name, const QVariant& v) { m_attributes[name] = v; }
  void addSubProperty(QtProperty* p);
  QList<QtProperty*> subProperties() const { return m_children; }
  // The value as a row shows it.
  QString valueText() const;

private:
  friend class QtVariantPropertyManager;
  QtProperty(int type, const QString& name) : m_type(type), m_name(name) {}
  int m_type;
  QString m_name;
  QVariant m_value;
  QString m_toolTip;
  QMap<QString, QVariant> m_attributes;
  // Not owned: the manager deletes children along with their parents.
  QList<QtProperty*> m_children;
};
using QtVariantProperty = QtProperty;

// Owns every property it makes. Copying is disabled because two managers would delete the same
// pointers.
class QtVariantPropertyManager {
public:
  QtVariantPropertyManager() = default;
  ~QtVariantPropertyManager();
  QtVariantPropertyManager(const QtVariantPropertyManager&) = delete;
  QtVariantPropertyManager& operator=(const QtVariantPropertyManager&) = delete;

  static int groupTypeId() { return -2; }
  QtVariantProperty* addProperty(int type, const QString& name = QString());
  // Frees every property it made.
  void clear();
  // Lists children as well as top-level properties, in the order they were made.
  QList<QtProperty*> properties() const { return m_all; }

private:
  QList<QtProperty*> m_all;
};

// Bound to a manager; makes no editors.
class QtVariantEditorFactory {
public:
  QtVariantEditorFactory() = default;
};

// Links a property to its top-level row and owns neither. The browser creates and deletes these
// links.
class QtBrowserItem {
public:
  QtProperty* property() const { return m_property; }
  QTreeWidgetItem* item() const { return m_item; }

private:
  friend class QtTreePropertyBrowser;
  QtBrowserItem(QtProperty* p, QTreeWidgetItem* i) : m_property(p), m_item(i) {}
  QtProperty* m_property;
  QTreeWidgetItem* m_item;
};

// Properties must outlive their use here, since properties() and the items hand out the stored
// pointers.
class QtTreePropertyBrowser : public QWidget {
public:
  explicit QtTreePropertyBrowser(QWidget* parent = nullptr);
  ~QtTreePropertyBrowser() override;

  void setFactoryForManager(QtVariantPropertyManager* manager, QtVariantEditorFactory* factory);
  // The property and the rows it holds now.
  QtBrowserItem* addProperty(QtProperty* property);
  void removeProperty(QtProperty* property);
  QList<QtProperty*> properties() const;
  QList<QtBrowserItem*> topLevelItems() const { return m_items; }
  bool isExpanded(QtBrowserItem* item) const;
  void setExpanded(QtBrowserItem* item, bool expanded);
  void setRootIsDecorated(bool on);
  bool rootIsDecorated() const;
  void setHeaderVisible(bool on);
  // Read when a property is added, so set it beforehand; existing rows keep their background.
  void setPropertiesWithoutValueMarked(bool on) { m_marked = on; }
  bool propertiesWithoutValueMarked() const { return m_marked; }
  QTreeWidget* treeWidget() const { return m_tree; }

protected:
  void resizeEvent(QResizeEvent*) override;

private:
  // A Qt child of this widget, which therefore deletes it together with its rows.
  QTreeWidget* m_tree;
  QList<QtBrowserItem*> m_items;
  bool m_marked = false;
};
