/*
 * Tracks a folder and whether a watch is on, without touching the disk.
 */
#include "placeholders/qkvwatchobject.h"

#include "placeholders/calllog.h"

QKVWatchObject::QKVWatchObject(const QString& folder, QObject* parent) : QObject(parent), m_source(folder)
{
  calllog::call("QKVWatchObject::QKVWatchObject", folder, parent);
}

void QKVWatchObject::startWatch(QString source, QString target, QString action)
{
  calllog::call("QKVWatchObject::startWatch", source, target, action);
  // Replaces the folder given at construction; target and action are only logged. stopWatch leaves
  // this source in place.
  m_source = source;
  m_watching = true;
}

void QKVWatchObject::stopWatch()
{
  calllog::call("QKVWatchObject::stopWatch");
  m_watching = false;
}
