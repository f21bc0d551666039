// The transport view's play list as the user meets it: every opened file
// becomes one row, a play-list file loaded through the strip's "load"
// button refills the list and opens its first entry when that is a file
// here, a double click asks for a row, and the strip and panels follow the
// view's kinds.
#include <gtest/gtest.h>

#include <QSettings>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "../panels/modal_answer.h"
#include "kv_ctrl_base/audio/qaudiowidget.h"
#include "kv_ctrl_base/playlistmanager/qplaylistmanager.h"
#include "kv_ctrl_base/playlistwidget/qplaylistwidget.h"
#include "kv_ctrl_base/transportview/qtransportview.h"
#include "placeholders/calllog.h"
#include "placeholders/kvmediapropertywidget.h"
#include "export/qcontrolview.h"
#include "kv_ctrl_base/comparepanel/qsettingswidget.h"
#include "transport_support.h"

namespace {

// Exercises the play list of a transport view through its public calls and through real mouse
// events. Files added one by one or loaded as a list become rows, a manager object keeps its own
// list of joined paths, and the view emits loadPlayItem when a file should be opened, which the
// tests catch with a signal spy. The last test switches the view's kind and opacity to see which
// panel is visible, then checks the metadata panel and shutdown. Files that must exist are created
// in temporary folders, while the other paths are only compared as text.
void touch(const QString& path, const QByteArray& data = "x")
{
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Collects the full paths in row order, so one comparison checks content, order and count
// together.
QStringList rows(const QTransportView& view)
{
  QStringList out;
  for (int i = 0; i < view.playItemCount(); ++i) out << view.playItemPath(i);
  return out;
}

}  // namespace

TEST(TransportPlayList, OpenedFilesBecomeOneRowEach)
{
  transporttest::app();
  QTransportView view(nullptr);
  view.addMediaFile("/media/a/clip.mxf");
  view.addMediaFile("/media/a/clip.mxf");
  EXPECT_EQ(view.playItemCount(), 1) << "the same file twice is one row";
  view.addMediaFile("/media/b/clip.mxf");
  view.addMediaFile("rel/clip.mxf");
  // The same relative text gives a second row here: addMediaFile kept it as typed, while
  // addLoadedItem resolved it against the current folder. The duplicate test compares the
  // resulting name and folder, and those differ.
  view.addLoadedItem("rel/clip.mxf");
  const QString absolute = QDir::current().absoluteFilePath("rel");
  EXPECT_EQ(rows(view), (QStringList{"/media/a/clip.mxf", "/media/b/clip.mxf", "rel/clip.mxf", absolute + "/clip.mxf"}));
  EXPECT_EQ(view.playItemName(0), QString("clip.mxf"));
  // Column 1 holds the folder without the file name.
  EXPECT_EQ(view.playList()->topLevelItem(1)->text(1), QString("/media/b"));
  EXPECT_TRUE(view.hasPlayItem("clip.mxf", "/media/a"));
  EXPECT_FALSE(view.hasPlayItem("CLIP.mxf", "/media/a")) << "names compare with case";
  EXPECT_FALSE(view.hasPlayItem("clip.mxf", "\\media\\a")) << "separators compare exactly";
  // The manager holds the joined paths and counts the list as changed.
  EXPECT_EQ(view.playListManager()->entries(),
            (QStringList{"/media/a/clip.mxf", "/media/b/clip.mxf", "rel/clip.mxf", absolute + "/clip.mxf"}));
  EXPECT_TRUE(view.playListManager()->isModified());
  // The next entry: after a row, none after the last or for a stranger.
  EXPECT_EQ(view.nextPlayItem("/media/a/clip.mxf"), QString("/media/b/clip.mxf"));
  // This is the last row, so there is no next entry and the list does not wrap round to the first.
  EXPECT_EQ(view.nextPlayItem(absolute + "/clip.mxf"), QString());
  EXPECT_EQ(view.nextPlayItem("/elsewhere/clip.mxf"), QString());
  EXPECT_EQ(view.nextPlayItem("\\media\\a\\clip.mxf"), QString());
  // Removal by path (exact) and by row; strangers and bad rows change nothing.
  view.removePlayItem("/MEDIA/a/clip.mxf");
  // Four rows are numbered 0 to 3, so 4 is the first index past the end.
  view.removePlayItemAt(4);
  view.removePlayItemAt(-1);
  EXPECT_EQ(view.playItemCount(), 4);
  view.removePlayItem("/media/b/clip.mxf");
  // With /media/b gone, row 0 is still /media/a, so the two rel entries remain in their order.
  view.removePlayItemAt(0);
  EXPECT_EQ(rows(view), (QStringList{"rel/clip.mxf", absolute + "/clip.mxf"}));
  EXPECT_EQ(view.playItemPath(7), QString());
  EXPECT_EQ(view.playItemName(7), QString());
  view.clearPlayList();
  EXPECT_EQ(view.playItemCount(), 0);
  // The count is still four although two rows were removed before the clearing: removing single
  // rows does not touch the manager's list either.
  EXPECT_EQ(view.playListManager()->entries().size(), 4) << "clearing the rows leaves the manager's list";
  // A double click asks for the row's file.
  view.addMediaFile("/media/c/take 2.mxf");
  QSignalSpy asked(&view, SIGNAL(loadPlayItem(QString)));
  view.setGeometry(0, 0, 700, 300);
  view.show();
  view.setViewType(QTransportView::PlayList);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTreeWidget* list = view.playList();
  // visualItemRect answers in viewport coordinates, which is why the mouse events go to the
  // viewport and not to the list. It is empty for an item that is not visible, so the view is
  // shown and switched to the play list first.
  const QRect at = list->visualItemRect(list->topLevelItem(0));
  ASSERT_FALSE(at.isEmpty());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
  // The plain click comes first, and one signal is expected for both, so a single click must not
  // ask for the file.
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toString(), QString("/media/c/take 2.mxf"));
}

TEST(TransportPlayList, ALoadedListOpensItsFirstEntryOnlyWhenItIsAFileHere)
{
  transporttest::app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  QDir().mkpath(root + "/clips");
  touch(root + "/clips/one.mxf");
  touch(root + "/clips/two.mxf");
  QTransportView view(nullptr);
  QSignalSpy asked(&view, SIGNAL(loadPlayItem(QString)));
  // Only the first entry that is not empty is considered. An empty first entry is skipped and
  // two.mxf opens, but an address, a missing file or a folder in first place opens nothing, even
  // though two.mxf exists behind it.
  const struct {
    const char* what;
    QStringList list;
    QString opened;  // empty: nothing asked
  } cases[] = {
      {"a file here", {root + "/clips/one.mxf", root + "/clips/two.mxf"}, root + "/clips/one.mxf"},
      {"an empty first entry", {QString(), root + "/clips/two.mxf"}, root + "/clips/two.mxf"},
      {"a web address first", {"http://example.invalid/a.mxf", root + "/clips/two.mxf"}, QString()},
      {"a stream first", {"rtsp://example.invalid/live", root + "/clips/two.mxf"}, QString()},
      {"a missing file first", {root + "/clips/gone.mxf", root + "/clips/two.mxf"}, QString()},
      {"a folder first", {root + "/clips", root + "/clips/two.mxf"}, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The view and the spy serve every case, so the count is reset, and an extra row is added to
    // prove that loading replaces the list and does not append to it.
    asked.clear();
    view.addMediaFile("/earlier/file.mxf");
    view.onPlayListLoaded(c.list);
    if (c.opened.isEmpty()) {
      EXPECT_EQ(asked.count(), 0);
    } else {
      ASSERT_EQ(asked.count(), 1);
      EXPECT_EQ(asked.at(0).at(0).toString(), c.opened);
    }
    // The list is refilled with every named entry, the earlier rows gone.
    EXPECT_FALSE(view.hasPlayItem("file.mxf", "/earlier"));
    // The last entry is listed even in the cases where nothing was opened: the file check limits
    // what is asked for, not what is shown.
    EXPECT_EQ(view.playItemPath(view.playItemCount() - 1), root + "/clips/two.mxf");
  }
}

TEST(TransportPlayList, TheStripLoadsAListFileThroughTheDialog)
{
  transporttest::app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  QDir().mkpath(root + "/lists");
  QDir().mkpath(root + "/media");
  touch(root + "/media/a.mxf");
  touch(root + "/media/b c.mxf");
  // Relative, "../", file:// and %20 entries.
  touch(root + "/lists/play.m3u", "#EXTM3U\n#EXTINF:-1,a\n../media/a.mxf\nfile://" + root.toUtf8() +
                                      "/media/b%20c.mxf\n");
  QWidget owner;
  QTransportView view(&owner);
  view.setGeometry(0, 0, 700, 300);
  owner.show();
  view.setViewType(QTransportView::PlayList);
  QSignalSpy asked(&view, SIGNAL(loadPlayItem(QString)));
  QPlayListWidget* strip = view.playListStrip();
  ASSERT_TRUE(strip->isVisible());
  {
    // The answer has to be in place before the click, because a modal dialog runs inside the click
    // and would otherwise wait for a user. One dialog is expected.
    panelstest::ModalAnswer answer(panelstest::answers(QMessageBox::Yes, root + "/lists/play.m3u"));
    QTest::mouseClick(strip->loadButton(), Qt::LeftButton);
    EXPECT_EQ(answer.seen(), 1);
  }
  EXPECT_EQ(rows(view), (QStringList{root + "/media/a.mxf", root + "/media/b c.mxf"}));
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toString(), root + "/media/a.mxf");
  EXPECT_FALSE(view.playListManager()->isModified()) << "loaded entries are not a change";
}

TEST(TransportPlayList, StripAndPanelsFollowTheKinds)
{
  transporttest::app();
  QWidget owner;
  QTransportView view(&owner);
  view.setGeometry(0, 0, 1000, 300);
  owner.show();
  QPlayListWidget* strip = view.playListStrip();
  ASSERT_NE(view.controlView(), nullptr) << "the QC build has the export control view";
  EXPECT_FALSE(strip->isVisible());
  view.setViewType(QTransportView::PlayList);
  EXPECT_TRUE(strip->isVisible());
  // The strip: the play list's x and width, 22 above it, 26 high (it
  // overlaps the list by 4 pixels).
  const QRect list = view.playList()->geometry();
  // 359 + 641 reaches the view's right edge at 1000, and 27 + 272 = 299 ends one pixel above its
  // bottom edge at 300.
  EXPECT_EQ(list, QRect(359, 27, 641, 272));
  EXPECT_EQ(strip->geometry(), QRect(359, 5, 641, 26));
  // A value just below 1 is enough to hide the strip and the list; there is no partly transparent
  // stage for them.
  view.setOpacity(0.99);
  EXPECT_FALSE(strip->isVisible());
  EXPECT_FALSE(view.playList()->isVisible());
  view.setOpacity(1.0);
  EXPECT_TRUE(strip->isVisible());
  const struct {
    QTransportView::ViewType type;
    QWidget* shown;
  } kinds[] = {
      {QTransportView::Audio, view.audioPanel()},
      {QTransportView::Setup, view.setupPanel()},
      {QTransportView::MetaData, view.metaDataPanel()},
      {QTransportView::Control, view.controlView()},
      {QTransportView::TrackInfo, view.trackInfoList()},
  };
  for (const auto& k : kinds) {
    view.setViewType(k.type);
    // The loop checks the hidden widgets as well as the shown one. The strip belongs to none of
    // these kinds, so it must be hidden in all of them. The casts give the initializer list one
    // common pointer type.
    for (QWidget* w : {static_cast<QWidget*>(view.audioPanel()), static_cast<QWidget*>(view.setupPanel()),
                       static_cast<QWidget*>(view.metaDataPanel()), static_cast<QWidget*>(view.controlView()),
                       static_cast<QWidget*>(view.trackInfoList()), static_cast<QWidget*>(view.playList()),
                       static_cast<QWidget*>(strip)})
      EXPECT_EQ(w->isVisible(), w == k.shown) << int(k.type) << " " << w->metaObject()->className();
    EXPECT_EQ(k.shown->geometry().left(), 359);
  }
  // The audio panel stays while the shown kind is refreshed, and goes with
  // an opacity below 1.
  view.setViewType(QTransportView::Audio);
  view.showCurrentView();
  EXPECT_TRUE(view.audioPanel()->isVisible());
  view.setOpacity(0.5);
  EXPECT_FALSE(view.audioPanel()->isVisible());
  // The metadata panel shows the file opened last: a 48 kHz stereo WAV.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wav = dir.filePath("a.wav");
  {
    // The inner block destroys the QFile, which flushes and closes it, before the view reads the
    // file.
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 48000 frames a second at 4 bytes each, divided by 10, is 19200 bytes: a tenth of a second of
    // silence.
    const QByteArray pcm(48000 * 4 / 10, '\0');
    // WAV header numbers are stored with the low byte first: 48000 is 0xBB80, so le(48000, 4)
    // gives 80 BB 00 00.
    auto le = [](uint32_t v, int n) {
      QByteArray b;
      for (int i = 0; i < n; ++i) b.append(char((v >> (8 * i)) & 0xFF));
      return b;
    };
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk and 8 for the
    // data header make 36, plus 19200 samples bytes gives 19236. The format fields say PCM, 2
    // channels, 48000 Hz, 192000 bytes a second, 4 bytes a frame and 16 bits a sample.
    f.write("RIFF" + le(36 + uint32_t(pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(48000, 4) +
            le(48000 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(uint32_t(pcm.size()), 4) + pcm);
  }
  view.addMediaFile(wav);
  // The metadata panel is not the current kind and the opacity is still 0.5, so its contents must
  // be refreshed while it is hidden.
  view.refreshAll();
  EXPECT_EQ(view.metaDataPanel()->currentPath(), wav);
  const auto audio = view.metaDataPanel()->rows("Audio");
  EXPECT_TRUE(audio.contains(qMakePair(QString("Samples Per Second"), QString("48000"))));
  EXPECT_TRUE(audio.contains(qMakePair(QString("Channels"), QString("2"))));
  // Shutdown tells the control view and empties every list.
  {
    QSettings s("Corvane", "lumrix");
    // The key is removed first so that finding it after shutdown proves that shutdown wrote it,
    // and not an earlier run. The block ends the QSettings object, which writes the removal out.
    s.remove("last_ccpath");
  }
  view.shutdown();
  EXPECT_TRUE(QSettings("Corvane", "lumrix").contains("last_ccpath")) << "the control view's closing keeps its folders";
  EXPECT_EQ(view.playItemCount(), 0);
}
