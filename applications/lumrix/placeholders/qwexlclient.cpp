/*
 * Tracks only an interface name and a closed flag, without any network traffic.
 */
#include "placeholders/qwexlclient.h"

#include "placeholders/calllog.h"

QWexlClient::QWexlClient(const QList<QPair<QString, QString>>& params, QObject* parent) : QObject(parent)
{
  // When "interface" occurs more than once, the last entry wins; without it the name stays empty.
  for (const auto& p : params)
    if (p.first == "interface") m_interface = p.second;
  calllog::call("QWexlClient::QWexlClient", m_interface, parent);
}

void QWexlClient::connectToServer()
{
  calllog::call("QWexlClient::connectToServer");
  m_closed = false;
}

void QWexlClient::close()
{
  calllog::call("QWexlClient::close");
  m_closed = true;
}
