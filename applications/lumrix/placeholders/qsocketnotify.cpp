/*
 * Logs each status, timecode and goodbye with its arguments; sending does not test the enabled
 * flag.
 */
#include "placeholders/qsocketnotify.h"

#include "placeholders/calllog.h"

QSocketNotify::QSocketNotify(const QString& application, int portOffset, QObject* owner)
    : QObject(owner), m_application(application)
{
  calllog::call("QSocketNotify::QSocketNotify", application, portOffset, owner);
  // The owner must declare a slot onHandleRequest(QString), as the name is resolved only at run
  // time.
  if (owner) connect(this, SIGNAL(postRequest(QString)), owner, SLOT(onHandleRequest(QString)));
}

void QSocketNotify::sendStatus(QString item, QString value)
{
  calllog::call("QSocketNotify::sendStatus", item, value);
}

void QSocketNotify::sendTimecode(QString item, int frames, int type)
{
  calllog::call("QSocketNotify::sendTimecode", item, frames, type);
}

void QSocketNotify::leave() { calllog::call("QSocketNotify::leave"); }
