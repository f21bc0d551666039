// The application object's file-open events and the handler that writes
// Qt's own messages into the program log.
#include <gtest/gtest.h>

#include <QFileOpenEvent>
#include <QSignalSpy>

#include "startup/kvqapplication.h"
#include "startup/messagehandler.h"
#include "startuptest.h"

namespace {

using starttest::Scratch;

TEST(Application, FileOpenEventsAreHandedOn)
{
  Scratch s;
  KVQApplication* app = starttest::app();
  QSignalSpy files(app, SIGNAL(loadFile(QString)));
  QSignalSpy urls(app, SIGNAL(loadUrl(const QUrl&)));
  // A URL event (what the desktop sends for a lumrix: link).
  QFileOpenEvent byUrl(QUrl("lumrix:///media/a.mxf"));
  QCoreApplication::sendEvent(app, &byUrl);
  ASSERT_EQ(urls.count(), 1);
  EXPECT_EQ(urls.at(0).at(0).toUrl(), QUrl("lumrix:///media/a.mxf"));
  EXPECT_EQ(app->lastUrl(), QUrl("lumrix:///media/a.mxf"));
  EXPECT_EQ(files.count(), 0);
  // Other events pass through untouched.
  QEvent other(QEvent::User);
  QCoreApplication::sendEvent(app, &other);
  EXPECT_EQ(urls.count(), 1);
  EXPECT_EQ(files.count(), 0);
}

TEST(MessageHandler, QtMessagesBecomeLogLines)
{
  Scratch s;
  setenv("LUMRIX_LOG_DIR", (s.dir() + "/log").c_str(), 1);
  ASSERT_EQ(ErrLogSetFileName("lumrix", nullptr), 0);
  installLumrixMessageHandler();
  qDebug("plain %d", 1);
  qWarning("careful");
  qCritical("broken");
  qInstallMessageHandler(nullptr);
  ErrLogClose();
  const std::string log = s.logText();
  // file:line and function of the message's context (empty in a release
  // build of Qt's message macros).
  for (const char* head : {"Debug: plain 1 (", "Warning: careful (", "Critical: broken ("})
    EXPECT_NE(log.find(head), std::string::npos) << head << "\n" << log;
  EXPECT_EQ(messageLineFormat(QtFatalMsg), std::string("Fatal: %s (%s:%u, %s)\n"));
  EXPECT_EQ(messageLineFormat(QtMsgType(99)), nullptr);
}

} // namespace
