/*
 * Gives the folder trees one picture for every directory and their own type names, and leaves the
 * rest to Qt. The provider loads the picture once, when constructed, and both icon() overloads
 * share it. The model's overrides hand each call on to QFileSystemModel unchanged.
 */
#include "foldertree.h"

#include "browserpictures.h"

kvIconProvider::kvIconProvider() : m_folder(browser::picture(QStringLiteral(":/images/folder32.png"))) {}

kvIconProvider::~kvIconProvider() = default;

QIcon kvIconProvider::icon(const QFileInfo& info) const
{
  return info.isDir() ? m_folder : QFileIconProvider::icon(info);
}

QIcon kvIconProvider::icon(IconType type) const
{
  return type == QFileIconProvider::Folder ? m_folder : QFileIconProvider::icon(type);
}

QString kvIconProvider::type(const QFileInfo& info) const
{
  // Tested before isRoot(), so a root that is a directory gets this name and not "Drive".
  if (info.isDir()) return QStringLiteral("Verzeichniss");
  if (info.isRoot()) return QStringLiteral("Drive");
  return QFileIconProvider::type(info);
}

QKvFileSystemModel::QKvFileSystemModel(QObject* parent) : QFileSystemModel(parent) {}

// The base class must be named in these calls; an unqualified one would call itself without end.
QModelIndex QKvFileSystemModel::parent(const QModelIndex& child) const { return QFileSystemModel::parent(child); }

int QKvFileSystemModel::rowCount(const QModelIndex& parent) const { return QFileSystemModel::rowCount(parent); }

int QKvFileSystemModel::columnCount(const QModelIndex& parent) const
{
  return QFileSystemModel::columnCount(parent);
}

bool QKvFileSystemModel::hasChildren(const QModelIndex& parent) const
{
  return QFileSystemModel::hasChildren(parent);
}

void QKvFileSystemModel::fetchMore(const QModelIndex& parent) { QFileSystemModel::fetchMore(parent); }

bool QKvFileSystemModel::canFetchMore(const QModelIndex& parent) const
{
  return QFileSystemModel::canFetchMore(parent);
}
