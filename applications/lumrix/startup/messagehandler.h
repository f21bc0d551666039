// Qt's own messages go into the program log, one line each.
#pragma once

#include <QtGlobal>

// The line format of a message type; null for a type that is dropped.
const char* messageLineFormat(QtMsgType type);
void lumrixMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void installLumrixMessageHandler();
