// The "Media Info" panel on an MXF clip made by ffmpeg: its rows agree with
// ffprobe and mediainfo; without media, or with a file the host cannot
// open, it stays empty.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <string>

#include "kv_app_base/appstate/appstate.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/trackinfo/qtrackinfowidget.h"
#include "panels_support.h"

namespace {

// Runs the command through the shell and returns its standard output without outer white space.
// The exit status is dropped, and a command that cannot be started gives an empty string, so a
// failing tool shows up as a mismatch in the caller's comparison.
QString run(const QString& cmd)
{
  std::string out;
  if (FILE* p = popen(cmd.toLocal8Bit().constData(), "r")) {
    // fgets stops after 511 characters or at a line end. Longer lines arrive in pieces and are
    // joined again in `out`.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return QString::fromUtf8(out.c_str()).trimmed();
}

// The open path is shared by the whole program. The destructor sets it to empty and does not bring
// back an earlier path, so scopes must follow one another and not nest.
struct OpenPathScope {
  explicit OpenPathScope(const QString& path) { setOpenFilePath(path); }
  ~OpenPathScope() { setOpenFilePath(QString()); }
};

}  // namespace

TEST(TrackInfo, RowsAgreeWithFfprobeAndMediainfo)
{
  if (system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null && command -v mediainfo >/dev/null") != 0)
    GTEST_SKIP() << "ffmpeg, ffprobe and mediainfo not installed";
  panelstest::clearSettings();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString clip = dir.filePath("clip.mxf");
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -frames:v "
                    "8 -c:v mpeg2video -pix_fmt yuv422p -c:a pcm_s16le -ac 2 -shortest -f mxf '" + clip + "'")
                       .toLocal8Bit()
                       .constData()),
            0);
  panelstest::Owner owner;
  QTrackInfoWidget panel("Media Info", 0, &owner);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(panel.minimumSize(), QSize(220 + 0, 300));
  EXPECT_TRUE(panel.windowFlags() & Qt::WindowMaximizeButtonHint);
  {
    OpenPathScope none{QString()};
    panel.loadMedia(0);
    // This check and the one for the junk file come before the real clip is loaded, while the
    // panel has no rows yet.
    EXPECT_EQ(panel.tree()->topLevelItemCount(), 0);
  }
  {
    const QString junk = dir.filePath("junk.mxf");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    // Closed before the panel loads it, so that all 4096 bytes are on disk by then.
    f.close();
    OpenPathScope bad(junk);
    panel.loadMedia();
    EXPECT_EQ(panel.tree()->topLevelItemCount(), 0);
  }
  OpenPathScope open(clip);
  panel.loadMedia(0);
  // The Type row and at least three groups make four or more. This also keeps the row access below
  // in range.
  ASSERT_GT(panel.tree()->topLevelItemCount(), 3);
  // Asks ffprobe for one field of one stream as a bare value: probe("v:0", "width") gives 720 for
  // this clip. All three arguments are filled in by one arg() call, so a percent sign in the path
  // is not taken for a placeholder.
  const auto probe = [&](const char* stream, const char* entry) {
    return run(QString("ffprobe -v error -select_streams %1 -show_entries stream=%2 -of default=nw=1:nk=1 '%3' | "
                       "head -1")
                   .arg(stream, entry, clip));
  };
  EXPECT_EQ(panel.value("video-width"), probe("v:0", "width"));
  EXPECT_EQ(panel.value("video-height"), probe("v:0", "height"));
  EXPECT_EQ(panel.value("audio-channels"), probe("a:0", "channels"));
  EXPECT_EQ(panel.value("system-total-frames"), run("mediainfo --Inform='Video;%FrameCount%' '" + clip + "'"));
  // The Type row, then the groups in title order, each with its rows in
  // title order.
  QSettingsTreeWidget* tree = panel.tree();
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Type");
  QStringList groups;
  // Starts at 1 to leave out the Type row, which stands first whatever its title.
  for (int i = 1; i < tree->topLevelItemCount(); ++i) groups << tree->topLevelItem(i)->text(0);
  EXPECT_TRUE(groups.contains("Video") && groups.contains("Audio") && groups.contains("System")) << groups.join(",").toStdString();
  // Titles are compared in upper case, so case does not affect the order. The strict comparison
  // also rules out two groups of one title, while the rows inside a group may share theirs.
  for (int i = 1; i < groups.size(); ++i) EXPECT_LT(groups[i - 1].toUpper(), groups[i].toUpper());
  for (int g = 1; g < tree->topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = tree->topLevelItem(g);
    for (int i = 1; i < group->childCount(); ++i)
      EXPECT_LE(group->child(i - 1)->text(0).toUpper(), group->child(i)->text(0).toUpper())
          << group->text(0).toStdString() << ": " << group->child(i)->text(0).toStdString();
  }
  panel.clear();
  EXPECT_EQ(panel.tree()->topLevelItemCount(), 0);
}

TEST(TrackInfo, StyledRowsAreCheckableAndLightAccent)
{
  panelstest::app();
  QTreeWidget tree;
  auto* item = new QTreeWidgetItem(&tree, {"a", "b"});
  // Adds flags that must be gone afterwards, which shows that styleItem replaces the whole set and
  // does not just add to it.
  item->setFlags(item->flags() | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEditable);
  QTrackInfoWidget::styleItem(item);
  EXPECT_EQ(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
  // Column 1 is the one checked for both the colour and the centring.
  EXPECT_EQ(item->foreground(1).color(), QColor(35, 225, 215).lighter(150));
  EXPECT_EQ(item->textAlignment(1), int(Qt::AlignCenter));
}
