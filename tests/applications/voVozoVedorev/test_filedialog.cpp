// The media file dialog as its user meets it: Escape, a pick from the recent
// list and a dialog without a name, with what each leaves in the browser's
// settings file as python's configparser reads it.
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "browserfixtures.h"
#include "clipcore.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mediabrowser.h"
#include "mediadriveitem.h"
#include "mediadriveselect.h"
#include "mediafiledialog.h"
#include "mediafileitem.h"
#include "mediafiletable.h"
#include "mediapreview.h"
#include "export/qconversiongroups.h"
#include "qtwait.h"
#include "skips.h"
#include "toolrun.h"

namespace {

using lumrixtest::waitPumping;

// The keys of one section, then each "key=value", as configparser reads them.
std::string section(const std::string& conf, const std::string& name)
{
  // A section that is absent reads as an empty dict and comes back as an empty string, so a caller
  // can't tell it from an empty section. Sorting the keys gives a fixed order to compare against,
  // and interpolation=None keeps a percent sign in a path literal. Both arguments sit in single
  // shell quotes, so neither may contain one.
  std::string out = lumrixtest::run(
      "python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); c.read(sys.argv[1]); "
      "s=c[sys.argv[2]] if c.has_section(sys.argv[2]) else {}; print(';'.join(k+'='+s[k] for k in sorted(s)))\" '" +
      conf + "' '" + name + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Declare this first in a test: it must redirect QSettings before a dialog or a QSettings object
// is made, and being first it is destroyed last, after those objects have written.
struct Settings {
  explicit Settings(const std::string& name)
  {
    browsertest::app();
    dir = browsertest::folder(name);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir + "/config"));
    // On Unix the native format appends organisation/application.conf to the path set above, so
    // this has to match the two names the tests pass to QSettings.
    conf = dir + "/config/Corvane/voVozoVedorev.conf";
  }
  ~Settings()
  {
    // setPath acts on the whole process and Qt offers no way to read the old value back. Pointing
    // at an unused folder keeps later code from writing into this test's file.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir + "/unused"));
  }
  std::string dir, conf;
};

// Empty cells and invalid tiles are skipped, and a name that isn't there yields null, so callers
// can poll this while the view is still filling.
QMediaFileItem* tileNamed(QMediaFileSelect* view, const QString& name)
{
  for (int r = 0; r < view->rowCount(); ++r)
    for (int c = 0; c < view->columnCount(); ++c) {
      QMediaFileItem* t = view->tileAt(r, c);
      if (t && t->isValid() && t->fileName() == name) return t;
    }
  return nullptr;
}

TEST(MediaFileDialog, EscapeClosesAfterAMomentWithNothingChosen)
{
  LUMRIX_NEED_TOOLS("python3");
  Settings s("dialog-escape");
  {
    // The inner block destroys the dialog before python, a separate process, reads the file from
    // disk.
    QMediaFileDialog dlg("picker", nullptr);
    EXPECT_EQ(dlg.size(), QSize(1240, 720)) << "no stored geometry";
    EXPECT_EQ(dlg.minimumSize(), QSize(1088, 486));
    dlg.showDialog();
    ASSERT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.browser()->isVisible());
    EXPECT_EQ(dlg.browser()->geometry(), dlg.rect());
    EXPECT_NE(dlg.browser()->optionsBar(), nullptr);
    QElapsedTimer clock;
    // Started before the key is sent, so the time measured can't come out shorter than the
    // dialog's own delay.
    clock.start();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible()) << "the close waits for its timer";
    ASSERT_TRUE(waitPumping([&] { return !dlg.isVisible(); }));
    EXPECT_GE(clock.elapsed(), 25);
    EXPECT_TRUE(dlg.isCancelled());
    EXPECT_TRUE(dlg.selectedFile().isEmpty());
  }
  const std::string stored = section(s.conf, "picker");
  // rfind with position 0 is a starts-with test. As section() joins keys with semicolons, finding
  // none below means one key: a cancelled dialog stores no lastpath.
  EXPECT_EQ(stored.rfind("geometry=", 0), 0u) << stored;
  EXPECT_EQ(stored.find(";"), std::string::npos) << "only the geometry: " << stored;
  // The next dialog of that name opens where this one closed.
  QRect was;
  {
    QSettings q("Corvane", "voVozoVedorev");
    was = q.value("picker/geometry").toRect();
  }
  // A missing key would give a null rectangle, which is not valid, so the test stops here instead
  // of comparing against nothing.
  ASSERT_TRUE(was.isValid());
  QMediaFileDialog again("picker", nullptr);
  EXPECT_EQ(again.geometry(), was);
}

TEST(MediaFileDialog, APickFromTheRecentListStoresTheFilesFolder)
{
  LUMRIX_NEED_TOOLS("python3", "ffmpeg");
  Settings s("dialog-recent");
  const std::string media = browsertest::folder("dialog-recent-media");
  ASSERT_TRUE(browsertest::place(browsertest::clipMxf(), media, "clip.mxf"));
  const QString clip = QString::fromStdString(media + "/clip.mxf");
  {
    // Seeds the list with the clip itself. The object's end writes the entry out before the dialog
    // is built.
    QSettings q("Corvane", "voVozoVedorev");
    q.setValue("recent/000", clip);
  }
  // The count covers the whole process, so the test compares with this starting value and not with
  // zero.
  const uint32_t handlesBefore = mfOpenHandles();
  {
    QMediaFileDialog dlg("picker", nullptr);
    dlg.showDialog();
    QMediaDriveSelect* strip = dlg.browser()->driveTable();
    ASSERT_TRUE(waitPumping([&] { return strip->tileCount() > 0; }));
    QMediaDriveItem* recent = strip->tileAt(0);
    ASSERT_EQ(recent->name(), "Recent");
    QTest::mouseClick(recent, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(dlg.browser()->currentFolder(), "Recent");
    QMediaFileItem* item = nullptr;
    ASSERT_TRUE(waitPumping([&] { return (item = tileNamed(dlg.browser()->folderView(), "clip.mxf")) != nullptr; }));
    // Waiting for the open handle gives the later holdsMedia() check its meaning: there was
    // something to close.
    ASSERT_TRUE(waitPumping([&] { return item->metaData()->hasHandle(); }));
    QTest::mouseDClick(item, Qt::LeftButton, {}, item->rect().center());
    ASSERT_TRUE(waitPumping([&] { return !dlg.isVisible(); }));
    EXPECT_FALSE(dlg.isCancelled());
    EXPECT_EQ(dlg.selectedFile(), clip);
    EXPECT_FALSE(dlg.browser()->holdsMedia()) << "the tile's handle is closed with the dialog";
  }
  const std::string stored = section(s.conf, "picker");
  EXPECT_NE(stored.find("geometry="), std::string::npos) << stored;
  EXPECT_NE(stored.find("lastpath=" + media), std::string::npos) << stored;
  // The browser's current folder was "Recent" when the clip was picked, so storing that instead of
  // the clip's directory would show up here.
  EXPECT_EQ(stored.find("Recent"), std::string::npos) << "the file's folder, not the list: " << stored;
  EXPECT_EQ(section(s.conf, "recent"), "000=" + clip.toStdString()) << "listed already: unchanged";
  EXPECT_TRUE(waitPumping([&] { return mfOpenHandles() == handlesBefore; }))
      << mfOpenHandles() << " open, " << handlesBefore << " before";
}

TEST(MediaFileDialog, ADialogWithoutANameStoresNothing)
{
  LUMRIX_NEED_TOOLS("python3");
  Settings s("dialog-unnamed");
  // The second pass is the real check: it must open at 1240 x 720 again although the first was
  // closed at 1300 x 800.
  for (int i = 0; i < 2; ++i) {
    QMediaFileDialog dlg(nullptr);
    EXPECT_EQ(dlg.size(), QSize(1240, 720));
    EXPECT_TRUE(dlg.name().isEmpty());
    dlg.showDialog();
    dlg.resize(1300, 800);
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
  }
  QSettings q("Corvane", "voVozoVedorev");
  EXPECT_TRUE(q.allKeys().isEmpty()) << q.allKeys().join(",").toStdString();
}

// The columns of a browser at its least width, with and without the options
// bar, and the pages the bar switches between.
TEST(MediaBrowserWindow, ColumnsAndPagesAtTheLeastWidth)
{
  Settings s("browser-columns");
  struct Case {
    int options;
    int previewTop;
  };
  for (const Case c : {Case{0, 0}, Case{1, 24}}) {
    QMediaBrowser b(QString(), c.options, nullptr);
    b.resize(QMediaBrowser::minimumBrowserSize());
    b.show();
    // The columns are measured once the preview has its final width. They fill the least width
    // exactly: 360 for the drives, 296 for the folder view and 432 for the preview make 1088.
    ASSERT_TRUE(waitPumping([&] { return b.previewPane()->width() == 432; }));
    // With the bar the preview starts at 24 and is 486 - 24 = 462 high; without it, it has the
    // full 486.
    EXPECT_EQ(b.previewPane()->geometry(), QRect(1088 - 432, c.previewTop, 432, 486 - c.previewTop));
    EXPECT_EQ(b.folderView()->width(), 296);
    EXPECT_EQ(b.driveTable()->geometry(), QRect(2, 2, 360, 486));
    EXPECT_EQ(b.optionsBar() != nullptr, c.options != 0);
    b.onShowConversions();
    b.onShowProfiles();
    EXPECT_EQ(b.previewPane()->isVisible(), c.options == 0) << "without the bar the pages do nothing";
    if (c.options) {
      EXPECT_TRUE(b.profilesPage()->isVisible());
      // Called while the profiles page is up, so this checks the switch from one page to the
      // other, not just from the preview.
      b.onShowConversions();
      EXPECT_TRUE(b.conversionsPage()->isVisible());
      EXPECT_FALSE(b.profilesPage()->isVisible());
      EXPECT_TRUE(b.optionsBar()->isConversionSelected());
      EXPECT_EQ(b.conversionsPage()->geometry(), b.previewPane()->geometry());
      b.onShowPreview();
      EXPECT_TRUE(b.previewPane()->isVisible());
      EXPECT_FALSE(b.conversionsPage()->isVisible());
    }
    // A host that installs the browser as a filter gets Escape as "nothing
    // chosen", once for its press and once for its release.
    QSignalSpy none(&b, &QMediaBrowser::noMediaSelected);
    // keyClick sends a press and a release, and the filter sees both, hence a count of 2 for
    // Escape. The A key must leave that count alone.
    b.folderView()->installEventFilter(&b);
    QTest::keyClick(b.folderView(), Qt::Key_Escape);
    EXPECT_EQ(none.count(), 2);
    QTest::keyClick(b.folderView(), Qt::Key_A);
    EXPECT_EQ(none.count(), 2);
    b.stopThreads();
  }
}

} // namespace
