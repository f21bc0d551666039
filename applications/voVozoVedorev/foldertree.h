// The folder trees of the drive tiles: a file-system model of the browser's
// own type, and an icon provider that draws every folder with one picture.
#pragma once

#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QIcon>

class kvIconProvider : public QFileIconProvider {
public:
  kvIconProvider();
  ~kvIconProvider() override;
  QIcon icon(const QFileInfo& info) const override;
  QIcon icon(IconType type) const override;
  QString type(const QFileInfo& info) const override;

private:
  QIcon m_folder;
};

class QKvFileSystemModel : public QFileSystemModel {
  Q_OBJECT
public:
  explicit QKvFileSystemModel(QObject* parent = nullptr);
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  void fetchMore(const QModelIndex& parent) override;
  bool canFetchMore(const QModelIndex& parent) const override;
};
