// QFileCheckTreeWidget: the view of one file under check: its path, the
// metadata checker that reads the file's parameters and the settings tree
// that shows them, filling the view. The panels that hold it fill the tree.
#pragma once

#include <QString>
#include <QWidget>

class QMetaConform;
class QSettingsTreeWidget;

class QFileCheckTreeWidget : public QWidget {
  Q_OBJECT
public:
  explicit QFileCheckTreeWidget(QWidget* parent = nullptr);
  ~QFileCheckTreeWidget() override;

  QString file() const { return m_file; }
  // Only the path changes; the tree is not reloaded.
  void setFile(const QString& file) { m_file = file; }
  QMetaConform* metaConform() const { return m_metaConform; }
  QMetaConform* checker() const { return m_metaConform; }
  QSettingsTreeWidget* resultTree() const { return m_tree; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QString m_file;
  QMetaConform* m_metaConform;
  QSettingsTreeWidget* m_tree;
};
