// The file check panel's small widgets: the file view, the flat button,
// the tiles of the basic view with their pictures, and the profile dialog
// with its "File Check" settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "kv_ctrl_base/conformqc/qcprofiles.h"
#include "kv_ctrl_base/conformqc/qmetaconform.h"
#include "kv_ctrl_base/filecheck/qfilecheckbasic.h"
#include "kv_ctrl_base/filecheck/qfilechecktree.h"
#include "kv_ctrl_base/filecheck/qflatbutton.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "ui_support.h"

namespace {

// One key per name is enough: it creates the group "profiles/HD", and the dialog test below finds
// three names after three such writes.
void storeProfiles(const QStringList& names)
{
  auto s = kvSettings();
  for (const QString& n : names) s->setValue("profiles/" + n + "/video-width", 1920);
}

// The widget need not be shown, since grab() renders it directly. RGB32 drops the alpha channel,
// so a pixel can be compared with an opaque QColor exactly.
QImage grabbed(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The share of pixels of an area close to a colour.
double share(const QImage& img, const QRect& area, QColor c)
{
  // QRect's bottom() and right() are the last row and column inside the area, hence the <= in both
  // loops. The area has to lie within the image, because pixelColor() gives no real pixel outside
  // it.
  int hit = 0, all = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x, ++all) {
      const QColor p = img.pixelColor(x, y);
      // Each channel may be off by at most 39, which leaves room for smoothed edges. Against 234
      // the values 195 to 255 pass, so the dark 55 can never count as the light face.
      if (qAbs(p.red() - c.red()) < 40 && qAbs(p.green() - c.green()) < 40 && qAbs(p.blue() - c.blue()) < 40)
        ++hit;
    }
  // An empty area gives 0 rather than a division by zero.
  return all ? double(hit) / all : 0.0;
}

}  // namespace

TEST(FileCheckTree, TreeFillsTheViewAtEverySize)
{
  uitest::app();
  QFileCheckTreeWidget view;
  EXPECT_TRUE(view.file().isEmpty());
  ASSERT_NE(view.metaConform(), nullptr);
  // The view is not the QObject parent of this object, so Qt's deletion of children does not cover
  // it.
  EXPECT_EQ(view.metaConform()->parent(), nullptr);
  EXPECT_EQ(view.resultTree()->parentWidget(), &view);
  EXPECT_EQ(view.resultTree()->headerItem()->text(0), "name");
  EXPECT_EQ(view.resultTree()->headerItem()->text(1), "value");
  // The sizes run from a single pixel to very flat and very tall, so a margin or a minimum size
  // kept by the layout would show up as a different rectangle.
  for (QSize size : {QSize(1, 1), QSize(300, 200), QSize(1024, 33), QSize(77, 900)}) {
    view.resize(size);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.resultTree()->geometry(), QRect(QPoint(0, 0), size));
  }
  // The row is put in by hand so that a reload in setFile would be noticed: the count has to stay
  // 1.
  view.resultTree()->addItem("a", "b");
  view.setFile("/tmp/x.mxf");
  EXPECT_EQ(view.file(), "/tmp/x.mxf");
  EXPECT_EQ(view.resultTree()->topLevelItemCount(), 1);  // setFile does not reload
}

TEST(FileCheckTree, CheckBoxReportsClicksOnlyWithItsCell)
{
  uitest::app();
  QTreeWidget tree;
  auto* item = new QTreeWidgetItem(&tree);
  QTreeWidgetCheckBox box(item, 3);
  EXPECT_EQ(box.focusPolicy(), Qt::NoFocus);
  struct Report {
    QTreeWidgetItem* item;
    int column;
    Qt::CheckState state;
  };
  QList<Report> reports;
  QObject::connect(&box, &QTreeWidgetCheckBox::subItemStateChanged,
                   [&](QTreeWidgetItem* i, int c, Qt::CheckState s) { reports.append({i, c, s}); });
  // A change made by code must stay silent. It also sets the starting point for the click below,
  // which therefore reports Unchecked.
  box.setChecked(true);
  EXPECT_EQ(reports.size(), 0);
  box.resize(100, 20);
  box.show();
  // The point is near the left edge, where the indicator is drawn; a QCheckBox ignores presses
  // that miss both its indicator and its label.
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, 10));
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].item, item);
  EXPECT_EQ(reports[0].column, 3);
  EXPECT_EQ(reports[0].state, Qt::Unchecked);
}

TEST(FlatButton, LightFaceInADarkMarginWhenHighlighted)
{
  // Declared before the widgets, so it is destroyed after them and the theme scope covers their
  // whole life.
  uitest::ThemeScope theme("corvaneqc");
  QFlatButton button("done", 12);
  EXPECT_EQ(button.pointSize(), 12);
  EXPECT_FALSE(button.isHighlighted());
  button.resize(60, 30);
  QImage img = grabbed(button);
  EXPECT_EQ(img.pixelColor(0, 0), QColor(55, 55, 55));
  EXPECT_EQ(img.pixelColor(30, 2), QColor(55, 55, 55));
  // The image has 60 x 30 = 1800 pixels, so the label must light more than 18 of them.
  EXPECT_GT(share(img, img.rect(), QColor(234, 234, 234)), 0.01);  // the label
  button.setHighlighted(true);
  img = grabbed(button);
  // The margin is two pixels wide. In a width of 60 that means columns 0, 1, 58 and 59, so (58,
  // 15) is still dark while (57, 27) below is the last light corner.
  for (QPoint p : {QPoint(0, 0), QPoint(1, 1), QPoint(59, 29), QPoint(58, 15), QPoint(30, 1)})
    EXPECT_EQ(img.pixelColor(p), QColor(55, 55, 55)) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(2, 2), QPoint(57, 27), QPoint(4, 15)})
    EXPECT_EQ(img.pixelColor(p), QColor(234, 234, 234)) << p.x() << "," << p.y();
  // The margin has the same colour as the dark label and is cut off first; otherwise it alone
  // would satisfy the check.
  EXPECT_GT(share(img, img.rect().adjusted(2, 2, -2, -2), QColor(55, 55, 55)), 0.01);  // the label, dark
}

TEST(FileCheckBasic, TilesFollowTheVerdict)
{
  uitest::ThemeScope theme("corvaneqc");
  // Must come before the constructor, which reads the stored profile and auto flag into the
  // profile tile.
  uitest::clearSettings();
  QFileCheckBasic basic;
  basic.resize(800, 700);
  basic.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(basic.openTile()->isVisible());
  EXPECT_FALSE(basic.validTile()->isVisible() || basic.issueTile()->isVisible() || basic.invalidTile()->isVisible());
  // The tile is centred: (800 - 512) / 2 = 144. The three rows start 163 apart, a tile height of
  // 152 plus a gap of 11.
  EXPECT_EQ(basic.openTile()->geometry(), QRect(144, 110, 512, 152));
  // The hidden invalid tile already has the place of the open tile, so a change of verdict does
  // not move the rows below.
  EXPECT_EQ(basic.invalidTile()->geometry(), QRect(144, 110, 512, 152));
  EXPECT_EQ(basic.detailsTile()->geometry(), QRect(144, 273, 512, 152));
  EXPECT_EQ(basic.profileTile()->geometry(), QRect(144, 436, 512, 152));
  EXPECT_EQ(basic.profileTile()->status(), "Auto Analysis: Off");
  EXPECT_TRUE(basic.profileTile()->detail().isEmpty());

  // No state has been set yet, and the valid tile shows: loaded media counts as valid until told
  // otherwise.
  basic.setMediaLoaded(true);
  EXPECT_FALSE(basic.openTile()->isVisible());
  EXPECT_TRUE(basic.validTile()->isVisible());

  struct Case {
    int state;
    bool valid, issue, invalid;
  };
  // The order matters. Positive states raise the issue tile and negative ones the invalid tile,
  // but a failure sticks: the 1 after -1 still shows invalid, although state() returns 1. Only the
  // 0 clears it, after which 2 shows as an issue again.
  const Case cases[] = {{5, false, true, false}, {1, false, true, false}, {-1, false, false, true},
                        {1, false, false, true}, {0, true, false, false}, {2, false, true, false}};
  for (const Case& c : cases) {
    basic.setState(c.state);
    EXPECT_EQ(basic.state(), c.state);
    EXPECT_EQ(basic.validTile()->isVisible(), c.valid) << c.state;
    EXPECT_EQ(basic.issueTile()->isVisible(), c.issue) << c.state;
    EXPECT_EQ(basic.invalidTile()->isVisible(), c.invalid) << c.state;
    EXPECT_FALSE(basic.openTile()->isVisible());
  }
  // The issue tile is up: a failure text goes to the invalid tile only.
  basic.setFailText("no index");
  EXPECT_EQ(basic.invalidTile()->detail(), "no index");
  EXPECT_EQ(basic.failText(), "no index");
  EXPECT_TRUE(basic.issueTile()->detail().isEmpty());
  EXPECT_TRUE(basic.issueTile()->isVisible());
  basic.setPassText("OP1a");
  EXPECT_EQ(basic.validTile()->detail(), "OP1a");
  EXPECT_EQ(basic.passText(), "OP1a");

  basic.setMediaLoaded(false);
  EXPECT_TRUE(basic.openTile()->isVisible());
  EXPECT_FALSE(basic.validTile()->isVisible() || basic.issueTile()->isVisible() || basic.invalidTile()->isVisible());
}

TEST(FileCheckBasic, EachVerdictShowsItsOwnPicture)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  QFileCheckBasic basic;
  basic.resize(800, 700);
  basic.show();
  basic.setMediaLoaded(true);
  // The picture sits 12 pixels inside the tile whose corner is (144, 110), and 152 - 2 * 12 leaves
  // its 128 pixels.
  const QRect picture(144 + 12, 110 + 12, 128, 128);
  struct Case {
    int state;
    QColor ink;
  };
  // The failure comes last because it would stick and hide the issue picture. Amber and red differ
  // by only 16 in red and in blue; the green channel, 180 against 70, is what lets share() tell
  // them apart.
  const Case cases[] = {{0, QColor(60, 200, 90)}, {3, QColor(240, 180, 40)}, {-2, QColor(224, 70, 56)}};
  for (const Case& c : cases) {
    basic.setState(c.state);
    QCoreApplication::processEvents();
    const QImage img = grabbed(basic);
    EXPECT_GT(share(img, picture, c.ink), 0.2) << c.state;
    for (const Case& other : cases) {
      if (other.state == c.state) continue;
      EXPECT_LT(share(img, picture, other.ink), 0.02) << c.state;
    }
    // The tile face and its frame.
    EXPECT_GT(share(img, QRect(144 + 200, 110 + 140, 300, 8), QColor(65, 65, 65)), 0.9);
    EXPECT_EQ(img.pixelColor(10, 10), QColor(40, 40, 40));
  }
  // The three actions each have their own picture.
  const QImage a = basic.openTile()->imageButton()->idlePicture()->toImage();
  const QImage b = basic.detailsTile()->imageButton()->idlePicture()->toImage();
  const QImage c = basic.profileTile()->imageButton()->idlePicture()->toImage();
  EXPECT_EQ(a.size(), QSize(128, 128));
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  // Checked as well because two unequal neighbours do not rule out that the first and the last are
  // the same.
  EXPECT_NE(a, c);
}

TEST(FileCheckBasic, OnlyTilesWithASignalAreClickable)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  QFileCheckBasic basic;
  basic.resize(800, 700);
  basic.show();
  QSignalSpy add(&basic, &QFileCheckBasic::addMedia), details(&basic, &QFileCheckBasic::showDetails),
      edit(&basic, &QFileCheckBasic::editDetails);
  // x = 300 is to the right of the picture, so this hits the tile's own face. The next click goes
  // to the picture button, a separate widget, and has to lead to the tile's signal too.
  QTest::mouseClick(basic.openTile(), Qt::LeftButton, {}, QPoint(300, 80));
  EXPECT_EQ(add.count(), 1);
  QTest::mouseClick(basic.detailsTile()->imageButton(), Qt::LeftButton, {}, QPoint(60, 60));
  EXPECT_EQ(details.count(), 1);
  QTest::mouseClick(basic.profileTile(), Qt::LeftButton, {}, QPoint(300, 80));
  EXPECT_EQ(edit.count(), 1);
  EXPECT_EQ(add.count() + details.count(), 2);

  basic.setMediaLoaded(true);
  QFileCheckButton* valid = basic.validTile();
  EXPECT_FALSE(valid->isClickable());
  QSignalSpy clicked(valid, &QFileCheckButton::clicked);
  QTest::mouseClick(valid, Qt::LeftButton, {}, QPoint(300, 80));
  QTest::mouseClick(valid->imageButton(), Qt::LeftButton, {}, QPoint(60, 60));
  // Sent by hand, so the hover reaction does not depend on where the real pointer is.
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(valid, &enter);
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_NE(valid->cursor().shape(), Qt::PointingHandCursor);
  // Still the three clicks from above: the valid tile passed nothing on to the panel's signals.
  EXPECT_EQ(add.count() + details.count() + edit.count(), 3);
}

TEST(FileCheckBasic, SettingsReadAndApplied)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  {
    auto s = kvSettings();
    s->setValue("File Check/auto", true);  // no profile: none, and off
  }
  // Starts as true so that the reader has to write false itself; an untouched flag would fail the
  // next check.
  bool on = true;
  EXPECT_TRUE(QFileCheckBasic::readCheckSettings(&on).isEmpty());
  EXPECT_FALSE(on);
  {
    auto s = kvSettings();
    s->setValue("File Check/profile", "HD");
  }
  // The auto flag stored earlier was kept and takes effect as soon as a profile name exists beside
  // it.
  EXPECT_EQ(QFileCheckBasic::readCheckSettings(&on), "HD");
  EXPECT_TRUE(on);

  QFileCheckBasic basic;
  EXPECT_EQ(basic.profileTile()->detail(), "Current profile: HD");
  EXPECT_EQ(basic.profileTile()->status(), "Auto Analysis: On");
  // An empty name does not replace the current profile.
  basic.applyCheckSettings("", true);
  EXPECT_EQ(basic.profileTile()->detail(), "Current profile: HD");
  EXPECT_EQ(basic.profileTile()->status(), "Auto Analysis: On");
  basic.applyCheckSettings("SD", false);
  EXPECT_EQ(basic.profileTile()->detail(), "Current profile: SD");
  EXPECT_EQ(basic.profileTile()->status(), "Auto Analysis: Off");
  // Read back from the settings: applying also stores, so the tile and a later reader agree.
  EXPECT_EQ(QFileCheckBasic::readCheckSettings(&on), "SD");
  EXPECT_FALSE(on);
}

TEST(FileCheckProfile, DialogShowsAStoredProfileAndStoresOnDoneOnly)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  storeProfiles({"HD", "SD", "UHD"});
  {
    // A stored choice that names no stored profile: the first one shows.
    QFileCheckProfile dialog("gone", false, nullptr);
    EXPECT_EQ(dialog.selector()->label(), "HD");
    EXPECT_EQ(dialog.size(), QSize(400, 320));
    EXPECT_EQ(dialog.menu()->actions().size(), 3);
    // All gaps are 6 pixels: 346 + 48 = 394 of 400 across, 290 + 24 = 314 of 320 down, and Cancel
    // ends at 292 + 48 = 340, 6 before Done.
    EXPECT_EQ(dialog.doneButton()->geometry(), QRect(346, 290, 48, 24));
    EXPECT_EQ(dialog.cancelButton()->geometry(), QRect(292, 290, 48, 24));
    EXPECT_EQ(dialog.cancelButton()->pointSize(), 12);
  }
  QString name = "SD";
  bool on = false;
  // Cancel: nothing changes, nothing is stored.
  QTimer::singleShot(0, [] {
    // Runs inside the dialog's own event loop. chooseCheckProfile blocks until the dialog closes,
    // so the timer has to be queued before that call.
    auto* d = qobject_cast<QFileCheckProfile*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Select Profile Options");
    EXPECT_EQ(d->selector()->label(), "SD");
    // Ticked first, so that Cancel has a change to discard.
    d->autoBox()->click();
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
  });
  EXPECT_FALSE(chooseCheckProfile(name, on, nullptr));
  EXPECT_EQ(name, "SD");
  EXPECT_FALSE(on);
  EXPECT_FALSE(kvSettings()->contains("File Check/profile"));

  // The menu's third entry, the box ticked, done.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<QFileCheckProfile*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    // The click on the selector below does not return while the menu is open, so the menu's input
    // is queued beforehand and runs in the menu's loop. By the time the label is checked the
    // choice has been made.
    QTimer::singleShot(0, [d] {
      QMenu* menu = d->menu();
      ASSERT_TRUE(menu->isVisible());
      menu->setActiveAction(menu->actions().at(2));
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mouseClick(d->selector(), Qt::LeftButton);
    EXPECT_EQ(d->selector()->label(), "UHD");
    d->autoBox()->click();
    QTest::mouseClick(d->doneButton(), Qt::LeftButton);
  });
  EXPECT_TRUE(chooseCheckProfile(name, on, nullptr));
  // Done writes the choice back through both arguments and stores it, which the separate read
  // below confirms.
  EXPECT_EQ(name, "UHD");
  EXPECT_TRUE(on);
  bool stored = false;
  EXPECT_EQ(QFileCheckBasic::readCheckSettings(&stored), "UHD");
  EXPECT_TRUE(stored);
}
