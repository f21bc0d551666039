// The "Media Info" panel: the properties of the media now open, as the
// metadata conformance check reads them, in title order and grouped by the
// first word of each title (Video, Audio, System, Meta ...).
#ifndef LUMRIX_QTRACKINFOWIDGET_H
#define LUMRIX_QTRACKINFOWIDGET_H

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QFileCheckTreeWidget;
class QSettingsTreeWidget;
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

  QFileCheckTreeWidget* view() const { return m_view; }
  QSettingsTreeWidget* tree() const;
  // The shown value of a parameter by its key ("video-width"), empty when
  // the tree has no row for it.
  QString value(const QString& name) const;

  static void styleItem(QTreeWidgetItem* item);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void build();

  QFileCheckTreeWidget* m_view = nullptr;
};

#endif
