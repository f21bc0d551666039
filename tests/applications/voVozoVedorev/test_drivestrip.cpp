// The drive strip: its tiles are the machine's mounts as findmnt lists them,
// each tile's free space and used bar agree with df, and a mount table that
// changes (a stick added, one swapped for another) is seen within a poll.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "browserfixtures.h"
#include "drivewatch.h"
#include "mediadriveitem.h"
#include "mediadriveselect.h"
#include "mediatypes.h"
#include "kvos.h"
#include "mounttable.h"
#include "qdrivelisting.h"

namespace {

bool sh(const std::string& cmd) { return system(cmd.c_str()) == 0; }

// findmnt's raw form escapes bytes as \xHH.
QString unhex(const QString& s)
{
  QByteArray in = s.toUtf8(), out;
  for (int i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
      out.append((char)in.mid(i + 2, 2).toInt(nullptr, 16));
      i += 3;
    } else {
      out.append(in[i]);
    }
  }
  return QString::fromUtf8(out);
}

// The drive rule applied to findmnt's answer: "/" first, then block devices
// on folders (no squashfs) and network file systems, each mount point once.
QStringList findmntDrives()
{
  const QString text = QString::fromStdString(lumrixtest::run("findmnt -rn -o TARGET,SOURCE,FSTYPE"));
  QStringList out;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(' ');
    if (f.size() < 3) continue;
    const QString target = unhex(f[0]), source = unhex(f[1]), type = f[2];
    struct stat st;
    const bool dir = stat(target.toUtf8().constData(), &st) == 0 && S_ISDIR(st.st_mode);
    const bool net = QStringList{"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"}.contains(type);
    const bool block = source.startsWith("/dev/") && type != "squashfs" && dir;
    if ((target == "/" || net || block) && !out.contains(target)) out.append(target);
  }
  out.removeAll("/");
  out.prepend("/");
  return out;
}

struct Strip {
  Strip()
  {
    browsertest::app();
    table = new QMediaDriveSelect(true, QSize(360, 38));
    table->setScrollStep(4);
    table->setShowNamesOnHover(false);
    table->setItemMode(2, QSize(336, 316));
    table->resize(360, 600);
    QObject::connect(&watch, &QDriveWatch::drivesChanged, table,
                     [this](QStringList d) { browser::fillDriveTable(table, d); });
  }
  ~Strip()
  {
    watch.stop();
    table->shutdown();
    delete table;
    browser::setMountTablePath("/proc/self/mounts");
  }
  QStringList names() const
  {
    QStringList n;
    for (int i = 0; i < table->tileCount(); ++i) n.append(table->tileAt(i)->name());
    return n;
  }
  QMediaDriveSelect* table;
  QDriveWatch watch;
};

// df's available and total bytes of the file system holding path.
bool dfSizes(const QString& path, quint64* avail, quint64* size)
{
  const std::string out =
      lumrixtest::run("df -B1 --output=avail,size '" + path.toStdString() + "' | tail -1");
  return sscanf(out.c_str(), "%llu %llu", (unsigned long long*)avail, (unsigned long long*)size) == 2;
}

TEST(DriveStrip, TheTilesAreTheMountsFindmntLists)
{
  LUMRIX_NEED_TOOLS("findmnt");
  Strip s;
  s.watch.start(false);
  EXPECT_EQ(s.names(), findmntDrives());
  for (int i = 0; i < s.table->tileCount(); ++i) EXPECT_EQ(s.table->tileAt(i)->rootPath(), s.names()[i]);
}

TEST(DriveStrip, FreeSpaceAndTheUsedBarAgreeWithDf)
{
  LUMRIX_NEED_TOOLS("df");
  Strip s;
  s.watch.start(false);
  s.table->show();
  ASSERT_GT(s.table->tileCount(), 0);
  for (int i = 0; i < s.table->tileCount(); ++i) {
    QMediaDriveItem* t = s.table->tileAt(i);
    const QString root = t->rootPath();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->answeredQueries() > 0; }, 10000)) << root.toStdString();
    // Others write on the same disk: ask again until our answer and df's
    // were taken between the same writes.
    quint64 avail = 0, size = 0;
    bool agreed = false;
    for (int attempt = 0; attempt < 8 && !agreed; ++attempt) {
      ASSERT_TRUE(dfSizes(root, &avail, &size));
      agreed = t->freeText() == QStringLiteral("%1 free of %2").arg(formatSize(avail), formatSize(size)) &&
               t->totalBytes() == size;
      if (!agreed) {
        const int n = t->answeredQueries();
        t->driveInfo();
        ASSERT_TRUE(QTest::qWaitFor([&] { return t->answeredQueries() > n; }, 10000));
      }
    }
    EXPECT_TRUE(agreed) << root.toStdString() << ": " << t->freeText().toStdString() << " against df "
                        << avail << " of " << size;
    // The coloured run of the bar, counted on the picture itself.
    const QImage img = t->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect bar = t->barRect();
    ASSERT_GT(bar.width(), 100);
    const int y = bar.top() + 1;
    int coloured = 0;
    for (int x = bar.left(); x <= bar.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - 36) + std::abs(c.green() - 36) + std::abs(c.blue() - 36) > 30) ++coloured;
      else break;
    }
    const double used = (double)bar.width() * (double)(size - std::min(avail, size)) / (double)size;
    EXPECT_NEAR(coloured, used, 1.0) << root.toStdString() << " bar " << bar.width();
    if (const char* grab = getenv("BROWSER_GRAB")) {
      s.table->selectCell(i, 0, false, false);
      QApplication::processEvents();
      s.table->grab().save(QStringLiteral("%1/strip%2.png").arg(grab).arg(i));
      s.table->selectCell(-1, -1, false, false);
    }
    // The bar starts blue at its left end.
    if (coloured > 0) {
      const QColor first = img.pixelColor(bar.left(), y);
      EXPECT_GT(first.blue(), first.red()) << root.toStdString();
    }
  }
}

// A mount table of our own that the test rewrites as a user plugs sticks.
struct FakeMounts {
  FakeMounts()
  {
    static int n = 0;
    dir = QString::fromStdString(browsertest::scratch()) + QStringLiteral("/drives%1").arg(++n);
    for (const char* d : {"a", "b", "c", "d", "with space", "ram", "snap"}) QDir().mkpath(dir + "/" + d);
    QFile(dir + "/file").open(QIODevice::WriteOnly);
    path = dir + "/mounts";
  }
  void write(const QStringList& lines)
  {
    QFile f(path + ".new");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((lines.join('\n') + '\n').toUtf8());
    f.close();
    ASSERT_TRUE(::rename((path + ".new").toUtf8().constData(), path.toUtf8().constData()) == 0);
  }
  QString dir, path;
};


TEST(DriveStrip, ARewrittenMountTableIsSeenWithinAPoll)
{
  FakeMounts m;
  const QString esc = QString(m.dir).replace(' ', "\\040");
  const QStringList base{
      "/dev/vdb1 " + esc + "/a ext4 rw 0 0",
      "/dev/vda / ext4 rw 0 0",                       // "/" leads whatever its place
      "proc /proc proc rw 0 0",                       // pseudo
      "tmpfs " + esc + "/ram tmpfs rw 0 0",           // no device
      "/dev/loop3 " + esc + "/snap squashfs ro 0 0",  // a packed image
      "/dev/vda " + esc + "/file ext4 rw 0 0",        // a bind-mounted file
      "/dev/sdc1 " + esc + "/with\\040space vfat rw 0 0",
      "srv:/export " + esc + "/c nfs4 rw 0 0",
  };
  m.write(base);
  browser::setMountTablePath(m.path);
  Strip s;
  s.watch.start(false);
  const QStringList first{"/", m.dir + "/a", m.dir + "/with space", m.dir + "/c"};
  ASSERT_EQ(s.names(), first);

  // The poll that rebuilt the strip, taken in the rebuild's own turn (the
  // test's wait loop looks only now and then): the first one after the
  // change, whatever the machine's load.
  int shownAt = -1;
  QObject::connect(&s.watch, &QDriveWatch::drivesChanged, s.table, [&] { shownAt = s.watch.polls(); });
  QStringList plugged = base;
  plugged.append("/dev/sdd1 " + esc + "/b ext4 rw 0 0");
  int before = s.watch.polls();
  m.write(plugged);
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.table->tileCount() == 5; }, 20000));
  EXPECT_EQ(shownAt, before + 1);
  EXPECT_EQ(s.names().last(), m.dir + "/b");

  // The same count, another stick: a poll that compared counts missed it.
  QStringList swapped = plugged;
  swapped.last() = "/dev/sde1 " + esc + "/d ext4 rw 0 0";
  before = s.watch.polls();
  shownAt = -1;
  m.write(swapped);
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.names().contains(m.dir + "/d") && !s.names().contains(m.dir + "/b") &&
                                          s.table->tileCount() == 5; },
                              20000))
      << s.names().join(", ").toStdString();
  EXPECT_EQ(shownAt, before + 1);
}

TEST(DriveStrip, ClicksChooseTheDriveAndItsFolders)
{
  FakeMounts m;
  QDir().mkpath(m.dir + "/a/clips/day1");
  m.write({"/dev/vda / ext4 rw 0 0", "/dev/vdb1 " + m.dir + "/a ext4 rw 0 0", "/dev/vdc1 " + m.dir + "/b ext4 rw 0 0"});
  browser::setMountTablePath(m.path);
  Strip s;
  s.watch.start(false);
  s.table->show();
  ASSERT_EQ(s.table->tileCount(), 3);
  QSignalSpy spy(s.table, &QMediaDriveSelect::itemActivated);
  QMediaDriveItem* a = s.table->tileAt(1);
  QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toString(), m.dir + "/a");
  EXPECT_TRUE(spy[0][1].toBool());
  EXPECT_TRUE(a->isSelected());
  EXPECT_TRUE(a->tree()->isVisible());
  // The chosen drive fills the strip less one normal height for each other.
  EXPECT_EQ(a->height(), 600 - 2 * 38);
  EXPECT_EQ(s.table->tileAt(0)->height(), 38);

  // A folder from outside: the tree's tile reports it, not a click.
  s.table->selectFolder(m.dir + "/a/clips/day1");
  ASSERT_EQ(spy.size(), 2);
  EXPECT_EQ(spy[1][0].toString(), m.dir + "/a/clips/day1/");
  EXPECT_FALSE(spy[1][1].toBool());
  EXPECT_EQ(s.table->itemPath(1, 0), m.dir + "/a/clips/day1/");
  // A second click on the chosen drive returns to its root.
  QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_EQ(spy.size(), 3);
  EXPECT_EQ(spy[2][0].toString(), m.dir + "/a");
  // A right press is no click.
  QTest::mouseClick(s.table->tileAt(2), Qt::RightButton, {}, QPoint(20, 10));
  EXPECT_EQ(spy.size(), 3);
  // A folder on a drive not in the strip is held back once.
  s.table->clearItems();
  s.table->selectFolder(m.dir + "/b");
  EXPECT_EQ(s.table->takePendingFolder(), m.dir + "/b");
  EXPECT_EQ(s.table->takePendingFolder(), QString());
}

TEST(DriveStrip, AShortStripKeepsTheChosenTileItsHeightAndHiddenTimersRest)
{
  FakeMounts m;
  m.write({"/dev/vda / ext4 rw 0 0", "/dev/vdb1 " + m.dir + "/a ext4 rw 0 0", "/dev/vdc1 " + m.dir + "/b ext4 rw 0 0",
           "/dev/vdd1 " + m.dir + "/c ext4 rw 0 0"});
  browser::setMountTablePath(m.path);
  Strip s;
  s.table->resize(360, 90); // shorter than the other three tiles' heights
  s.watch.start(true);
  ASSERT_EQ(s.names().first(), "Recent");
  s.table->show();
  EXPECT_TRUE(s.table->timersRunning());
  s.table->selectCell(2, 0, true, false);
  EXPECT_GE(s.table->tileAt(2)->height(), 38);
  EXPECT_EQ(s.table->currentItem(), 2);
  // The recent tile has no tree, asks for no sizes, keeps its height.
  s.table->selectCell(0, 0, true, false);
  EXPECT_EQ(s.table->tileAt(0)->height(), 38);
  EXPECT_EQ(s.table->tileAt(0)->tree()->isVisible(), false);
  s.table->hide();
  EXPECT_FALSE(s.table->timersRunning());
  s.table->setScrollStep(1);
  EXPECT_EQ(s.table->scrollStep(), 2);
  s.table->setScrollStep(40);
  EXPECT_EQ(s.table->scrollStep(), 16);
}

TEST(DriveStrip, AVolumeThatCannotBeAskedShowsNoSizes)
{
  browsertest::app();
  QMediaDriveItem t(0, 0, QSize(360, 38));
  t.setMode(2, QSize(336, 316));
  t.setDrive("/nonexistent/drive", nullptr, nullptr);
  t.driveInfo();
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.answeredQueries() > 0; }, 10000));
  EXPECT_EQ(t.totalBytes(), 0u);
  EXPECT_EQ(t.freeText(), QString());
  EXPECT_EQ(t.usedWidth(), 0);
  EXPECT_EQ(xjqGetDiskFreeSpace(nullptr), 0u);
  EXPECT_EQ(xjqGetDiskTotalSpace(""), 0u);
}

TEST(DriveListing, ReportsEveryChangeOfTheDriveList)
{
  browsertest::app();
  std::mutex m;
  QStringList now{"/", "/media/a"};
  std::atomic<int> polls{0};
  QDriveListing watcher;
  watcher.pollMs = 5;
  watcher.listDrives = [&] {
    std::lock_guard<std::mutex> g(m);
    ++polls;
    return now;
  };
  QObject context;
  QList<QStringList> reports;
  QObject::connect(&watcher, &QDriveListing::drivesDetected, &context, [&](QStringList d) { reports.append(d); });
  watcher.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }, 20000));
  EXPECT_EQ(reports.at(0), QStringList({"/", "/media/a"}));
  {
    std::lock_guard<std::mutex> g(m);
    now = QStringList{"/", "/media/b"}; // swapped, same number
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 2; }, 20000));
  EXPECT_EQ(reports.at(1), QStringList({"/", "/media/b"}));
  const int seen = polls.load();
  ASSERT_TRUE(QTest::qWaitFor([&] { return polls.load() >= seen + 3; }, 20000));
  QCoreApplication::processEvents();
  EXPECT_EQ(reports.size(), 2); // unchanged lists are not reported
  {
    std::lock_guard<std::mutex> g(m);
    now = QStringList{"A:/", "B:/", "/", "/media/b", "/media/c"}; // floppy names are left out
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 3; }, 20000));
  EXPECT_EQ(reports.at(2), QStringList({"/", "/media/b", "/media/c"}));
  EXPECT_TRUE(watcher.closing());
  EXPECT_TRUE(watcher.isFinished());
}

TEST(DriveListing, ReadsTheMountTableItself)
{
  browsertest::app();
  FakeMounts m;
  m.write({"/dev/vdb1 " + m.dir + "/a ext4 rw 0 0", "/dev/vda / ext4 rw 0 0", "sysfs /sys sysfs rw 0 0"});
  browser::setMountTablePath(m.path);
  QDriveListing watcher;
  watcher.pollMs = 10;
  QObject context;
  QList<QStringList> reports;
  QObject::connect(&watcher, &QDriveListing::drivesDetected, &context, [&](QStringList d) { reports.append(d); });
  watcher.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }, 20000));
  EXPECT_EQ(reports.at(0), QStringList({"/", m.dir + "/a"}));
  m.write({"/dev/vda / ext4 rw 0 0", "/dev/vdc1 " + m.dir + "/b ext4 rw 0 0"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 2; }, 20000));
  EXPECT_EQ(reports.at(1), QStringList({"/", m.dir + "/b"}));
  EXPECT_TRUE(watcher.closing());
  browser::setMountTablePath("/proc/self/mounts");
}

// Run inside its own mount namespace (the test starts itself there): a
// loop-mounted ext2 image plugged while the strip polls appears with df's
// sizes and goes again when unmounted.
TEST(DriveStrip, ALoopMountedImageAppearsAndGoes)
{
  const char* inner = getenv("BROWSER_LOOP_DIR");
  if (!inner) {
    LUMRIX_NEED_TOOLS("unshare", "mkfs.ext2", "mount", "umount", "df");
    if (getuid() != 0) GTEST_SKIP() << "mounting needs root";
    const std::string dir = browsertest::scratch() + "/loop";
    ASSERT_TRUE(sh("mkdir -p '" + dir + "/mnt' && truncate -s 8M '" + dir + "/img' && mkfs.ext2 -q -F '" +
                               dir + "/img'"));
    const std::string cmd = "BROWSER_LOOP_DIR='" + dir +
                            "' unshare -m --propagation private /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=DriveStrip.ALoopMountedImageAppearsAndGoes >'" + dir +
                            "/log' 2>&1";
    const bool ok = sh(cmd);
    EXPECT_TRUE(ok) << lumrixtest::slurp(dir + "/log");
    return;
  }
  const QString dir = QString::fromUtf8(inner);
  const QString mnt = dir + "/mnt";
  Strip s;
  s.watch.start(false);
  ASSERT_FALSE(s.names().contains(mnt));
  int shownAt = -1;
  QObject::connect(&s.watch, &QDriveWatch::drivesChanged, s.table, [&] { shownAt = s.watch.polls(); });
  const int before = s.watch.polls();
  ASSERT_TRUE(sh("mount -o loop '" + dir.toStdString() + "/img' '" + mnt.toStdString() + "'"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.names().contains(mnt); }, 20000)) << s.names().join(", ").toStdString();
  EXPECT_EQ(shownAt, before + 1) << "seen at the first poll after the mount";
  EXPECT_EQ(s.names(), findmntDrives());
  QMediaDriveItem* t = s.table->tileAt(s.names().indexOf(mnt));
  ASSERT_TRUE(QTest::qWaitFor([&] { return t->answeredQueries() > 0; }, 10000));
  quint64 avail = 0, size = 0;
  ASSERT_TRUE(dfSizes(mnt, &avail, &size));
  EXPECT_EQ(t->freeText(), QStringLiteral("%1 free of %2").arg(formatSize(avail), formatSize(size)));
  ASSERT_TRUE(sh("umount '" + mnt.toStdString() + "'"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.names().contains(mnt); }, 20000));
}

TEST(DriveStrip, TheSpecialTilesGoByTheirWholeNames)
{
  FakeMounts m;
  QDir().mkpath(m.dir + "/Recent takes");
  QDir().mkpath(m.dir + "/home/Videos");
  m.write({"/dev/vda / ext4 rw 0 0", "/dev/vdb1 " + QString(m.dir).replace(' ', "\\040") +
                                         "/Recent\\040takes ext4 rw 0 0"});
  browser::setMountTablePath(m.path);
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", (m.dir + "/home").toUtf8());
  Strip s;
  s.watch.start(true);
  s.table->addItem("My Videos", QString());
  qputenv("HOME", home);
  ASSERT_EQ(s.names(), QStringList({"Recent", "/", m.dir + "/Recent takes", "My Videos"}));
  // A drive whose path merely contains the word is an ordinary drive.
  QMediaDriveItem* takes = s.table->tileAt(2);
  EXPECT_FALSE(takes->isTreeHidden());
  EXPECT_EQ(takes->rootPath(), m.dir + "/Recent takes");
  EXPECT_TRUE(s.table->tileAt(0)->isTreeHidden());
  // "My Videos" stands for the user's video folder.
  EXPECT_EQ(s.table->tileAt(3)->rootPath(), m.dir + "/home/Videos");
  // Without that folder there is no such tile.
  qputenv("HOME", (m.dir + "/nohome").toUtf8());
  s.table->addItem("My Videos", QString());
  qputenv("HOME", home);
  EXPECT_EQ(s.table->tileCount(), 4);
  // "Recent" is selected by its name (any case asks for it, the tile's name
  // must match), and no folder is held back for it.
  s.table->show();
  QSignalSpy spy(s.table, &QMediaDriveSelect::itemActivated);
  s.table->selectFolder("recent");
  EXPECT_EQ(s.table->currentItem(), -1);
  s.table->selectFolder("Recent");
  EXPECT_EQ(s.table->currentItem(), 0);
  EXPECT_EQ(spy.size(), 0);
  EXPECT_EQ(s.table->takePendingFolder(), QString());
  QTest::mouseClick(s.table->tileAt(0), Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseClick(s.table->tileAt(2), Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseClick(s.table->tileAt(0), Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_EQ(spy.size(), 3);
  EXPECT_EQ(spy[0][0].toString(), "Recent"); // already selected: its root
  EXPECT_EQ(spy[1][0].toString(), m.dir + "/Recent takes");
  EXPECT_EQ(spy[2][0].toString(), "Recent");
  EXPECT_EQ(s.table->tileAt(0)->height(), 38);
}

} // namespace
