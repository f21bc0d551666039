/*
 * Turns a Qt message into one log line through ErrOut, with the format picked by message type.
 */
#include "startup/messagehandler.h"

#include <QByteArray>
#include <QString>

#include "kvutil.h"

const char* messageLineFormat(QtMsgType type)
{
  switch (type) {
  case QtDebugMsg: return "Debug: %s (%s:%u, %s)\n";
  case QtInfoMsg: return "Info: %s (%s:%u, %s)\n";
  case QtWarningMsg: return "Warning: %s (%s:%u, %s)\n";
  case QtCriticalMsg: return "Critical: %s (%s:%u, %s)\n";
  case QtFatalMsg: return "Fatal: %s (%s:%u, %s)\n";
  }
  return nullptr;
}

void lumrixMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
  const char* format = messageLineFormat(type);
  if (!format) return;
  const QByteArray text = message.toLocal8Bit();
  // The arguments must keep the order of the format strings: text, file, line, function. Qt may
  // leave file and function null, so empty strings take their place.
  ErrOut(format, text.constData(), context.file ? context.file : "", unsigned(context.line),
         context.function ? context.function : "");
}

void installLumrixMessageHandler() { qInstallMessageHandler(lumrixMessageHandler); }
