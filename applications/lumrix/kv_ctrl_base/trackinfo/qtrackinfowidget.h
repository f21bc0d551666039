// The "Media Info" panel: the properties of the media now open, as the
// metadata conformance check reads them, one row per named parameter.
#ifndef LUMRIX_QTRACKINFOWIDGET_H
#define LUMRIX_QTRACKINFOWIDGET_H

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QMetaConform;
class QTreeWidget;
class QTreeWidgetItem;

class QTrackInfoWidget : public QToolWidget {
  Q_OBJECT
public:
  QTrackInfoWidget(const QString& title, QWidget* owner);
  // The main window's form; the number is not used.
  QTrackInfoWidget(const QString& title, int number, QWidget* owner);
  ~QTrackInfoWidget() override;

  void clear();
  void loadMedia();
  // The main window's form; the mode is not used.
  void loadMedia(int mode);

  QTreeWidget* tree() const { return m_tree; }
  // The shown value of a parameter, empty when no row has that name.
  QString value(const QString& name) const;

  static void styleItem(QTreeWidgetItem* item);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void build();

  QTreeWidget* m_tree = nullptr;
  QMetaConform* m_checker = nullptr;
};

#endif
