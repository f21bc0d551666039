// The guard the options panel sets its controls under: a box set while it
// holds is not heard by the dialog, the box is heard again afterwards, and a
// box that was never wired to the dialog stays unwired.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <memory>

#include "kv_ctrl_base/controlgroup/qreconnectlocker.h"
#include "uitestenv.h"

class LockerListener : public QObject {
  Q_OBJECT
public:
  int toggles = 0;
  int other = 0;
  QList<int> indexes;
public slots:
  void onToggle(bool) { ++toggles; }
  void onOther(bool) { ++other; }
  void onIndex(int i) { indexes << i; }
};

namespace {

class ReconnectLocker : public ::testing::Test {
protected:
  uitest::AppFirst first;
};

TEST_F(ReconnectLocker, AWiredBoxIsSetUnheardAndHeardAgainAfter)
{
  LockerListener dialog, panel;
  QCheckBox box("Graticule");
  QObject::connect(&box, SIGNAL(toggled(bool)), &dialog, SLOT(onToggle(bool)), Qt::UniqueConnection);
  QObject::connect(&box, SIGNAL(toggled(bool)), &panel, SLOT(onOther(bool)));
  box.show();
  {
    QReconnectLocker guard;
    EXPECT_TRUE(guard.disconnect(&box, SIGNAL(toggled(bool)), &dialog, SLOT(onToggle(bool))));
    box.setChecked(true);
    EXPECT_EQ(dialog.toggles, 0);
    EXPECT_EQ(panel.other, 1) << "only the one connection is held";
  }
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(6, box.height() / 2));
  EXPECT_FALSE(box.isChecked());
  EXPECT_EQ(dialog.toggles, 1) << "heard once: restored exactly once";
  EXPECT_EQ(panel.other, 2);
}

TEST_F(ReconnectLocker, AnUnwiredBoxStaysUnwired)
{
  LockerListener dialog;
  QCheckBox box("Lines");
  {
    QReconnectLocker guard;
    EXPECT_FALSE(guard.disconnect(&box, SIGNAL(toggled(bool)), &dialog, SLOT(onToggle(bool))));
    box.setChecked(true);
  }
  box.setChecked(false);
  EXPECT_EQ(dialog.toggles, 0) << "a guard creates no connection that was not there";
}

TEST_F(ReconnectLocker, RepeatedGuardsLeaveOneConnectionAndAGoneListenerIsNotReconnected)
{
  LockerListener dialog;
  QComboBox list;
  list.addItems({"100 NITS", "10K NITS Max", "IRE"});
  QObject::connect(&list, SIGNAL(currentIndexChanged(int)), &dialog, SLOT(onIndex(int)), Qt::UniqueConnection);
  for (int i : {1, 2, 0}) {
    QReconnectLocker guard;
    guard.disconnect(&list, SIGNAL(currentIndexChanged(int)), &dialog, SLOT(onIndex(int)));
    list.setCurrentIndex(i);
  }
  EXPECT_TRUE(dialog.indexes.isEmpty());
  list.setCurrentIndex(2);
  EXPECT_EQ(dialog.indexes, QList<int>{2});

  auto gone = std::make_unique<LockerListener>();
  QObject::connect(&list, SIGNAL(currentIndexChanged(int)), gone.get(), SLOT(onIndex(int)));
  {
    QReconnectLocker guard;
    EXPECT_TRUE(guard.disconnect(&list, SIGNAL(currentIndexChanged(int)), gone.get(), SLOT(onIndex(int))));
    gone.reset();
  }
  list.setCurrentIndex(1);
  EXPECT_EQ(dialog.indexes, (QList<int>{2, 1}));
  // Bad arguments detach nothing.
  QReconnectLocker guard;
  EXPECT_FALSE(guard.disconnect(nullptr, SIGNAL(currentIndexChanged(int)), &dialog, SLOT(onIndex(int))));
  EXPECT_FALSE(guard.removed());
}

} // namespace

#include "test_reconnectlocker.moc"
