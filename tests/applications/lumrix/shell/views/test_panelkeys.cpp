// Return and Escape in the tool panels of the window with a clip open: Return
// commits the field it is typed in, Escape closes the panel, and neither
// ends the program; the Data View's field labels show whole in each theme;
// the settings panel's rows read as they say.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>

#include "kv_ctrl_base/configqc/configqc.h"
#include "kv_ctrl_base/controls/qlineselectedit.h"
#include "kv_ctrl_base/framedataview/qdataviewtoolwidget.h"
#include "kv_ctrl_base/framedataview/qframedatawidget.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/settings/qsettingstreeitems.h"
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"

#include "../keys/windowclip.h"

namespace {

using namespace windowclip;
using PanelKeys = WindowClip;

// The columns of a label's picture that hold its text: the first and the
// last with pixels far from the background.
std::pair<int, int> textColumns(QLabel* label)
{
  const QImage img = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb back = img.pixel(img.width() / 2, 0);
  int first = -1, last = -1;
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (qAbs(qGray(img.pixel(x, y)) - qGray(back)) > 60) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

TEST_F(PanelKeys, ReturnCommitsTheFieldAndEscapeClosesThePanelWithoutQuitting)
{
  MainWindow& w = withClip(10, 1280, 720);
  ASSERT_NE(g_previewEngine, nullptr);
  w.m_dataViewAction->trigger();
  QDataViewToolWidget* data = w.m_dataViewPanel;
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(waitPumping([&] { return data->isVisible(); }));
  QLineSelectEdit* pixel = data->dataWidget()->startPixelEdit();
  QLineEdit* field = pixel->field();
  QSignalSpy committed(pixel, SIGNAL(valueChanged(int)));
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "640");
  QTest::keyClick(field, Qt::Key_Return);
  pump(100);
  EXPECT_FALSE(w.m_closed) << "Return in the Data View's field ended the program";
  EXPECT_TRUE(w.isVisible());
  EXPECT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(pixel->value(), 640);
  ASSERT_GE(committed.count(), 1) << "Return commits the field";
  EXPECT_EQ(committed.last().at(0).toInt(), 640);
  EXPECT_EQ(field->text(), "640") << "the field keeps what was committed";
  EXPECT_TRUE(data->isVisible()) << "Return leaves the panel up";

  // Return with the scope panel in front, on the panel and on a field of it.
  w.m_scopeAction->trigger();
  QWaveVectorToolWidget* scope = w.m_scopePanel;
  ASSERT_NE(scope, nullptr);
  ASSERT_TRUE(waitPumping([&] { return scope->isVisible(); }));
  QList<QWidget*> targets = {scope};
  for (QLineEdit* e : scope->findChildren<QLineEdit*>())
    if (e->isVisible()) {
      targets << e;
      break;
    }
  for (QWidget* t : targets) {
    SCOPED_TRACE(t->metaObject()->className());
    t->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(t, key);
    pump(50);
    EXPECT_FALSE(w.m_closed) << "Return in the Wave/Vectorscope panel ended the program";
    EXPECT_TRUE(scope->isVisible());
  }

  // Escape closes the panel it is typed in, and only that.
  for (QWidget* panel : std::initializer_list<QWidget*>{scope, data}) {
    SCOPED_TRACE(panel->windowTitle().toStdString());
    QWidget* in = panel == data ? static_cast<QWidget*>(field) : panel;
    in->setFocus();
    QTest::keyClick(in, Qt::Key_Escape);
    pump(50);
    EXPECT_FALSE(panel->isVisible()) << "Escape closes the panel";
    EXPECT_FALSE(w.m_closed) << "Escape in a panel ended the program";
    EXPECT_TRUE(w.isVisible());
  }
  EXPECT_NE(g_previewEngine, nullptr);
}

// The field labels stand whole in their places in each theme: the first
// column of text lies inside the label, clear of its left edge.
TEST_F(PanelKeys, TheDataViewsLabelsShowWholeInEveryTheme)
{
  MainWindow& w = withClip(10, 1280, 720);
  w.m_dataViewAction->trigger();
  QDataViewToolWidget* data = w.m_dataViewPanel;
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(waitPumping([&] { return data->isVisible(); }));
  for (QAction* theme : {w.m_themeMachineAction, w.m_themeDefaultAction}) {
    ASSERT_NE(theme, nullptr);
    SCOPED_TRACE(theme->text().toStdString());
    theme->trigger();
    data->resize(data->size() + QSize(1, 0));
    pump(100);
    for (QLabel* label : data->dataWidget()->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      SCOPED_TRACE(label->text().toStdString());
      const int needed = label->fontMetrics().horizontalAdvance(label->text());
      EXPECT_GE(label->contentsRect().width(), needed) << "the text is wider than its label";
      const auto cols = textColumns(label);
      ASSERT_GE(cols.first, 0) << "no text drawn";
      EXPECT_GT(cols.first, 0) << "the first letter is cut at the label's left edge";
    }
  }
}

} // namespace

namespace {

using SettingsRows = WindowClip;

// A word glued to the next one: a small letter before a capital, or
// letters and digits in one word (names that are written so excepted).
bool gluedWord(const QString& word)
{
  static const QStringList written = {"DekTec", "DeckLink", "Bluefish444", "OP-47", "8-Bit"};
  if (written.contains(word)) return false;
  return word.contains(QRegularExpression("[a-z][A-Z]|[A-Za-z][0-9]|[0-9][A-Za-z]"));
}

} // namespace

// The settings panel as the window shows it at the first start: every row's
// words split as they read, every board family the suite drives has its
// row, and each box says what ticking it does; a ticked board row reaches
// the store.
TEST_F(SettingsRows, TheSettingsPanelsRowsSayWhatTheyDo)
{
  MainWindow& w = withClip(10);
  w.m_settingsAction->trigger();
  QConfigToolWidget* panel = w.m_configPanel;
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(waitPumping([&] { return panel->isVisible(); }));
  QSettingsTreeWidget* tree = panel->propertyWidget()->tree();
  ASSERT_NE(tree, nullptr);
  QStringList titles;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) titles << tree->topLevelItem(i)->text(0);
  for (const QString& t : titles)
    for (const QString& word : t.split(' '))
      EXPECT_FALSE(gluedWord(word)) << "\"" << word.toStdString() << "\" in \"" << t.toStdString() << "\"";
  for (const char* row : {"Disable AJA Kona", "Disable Bluefish444", "Disable DeckLink", "Disable DekTec",
                          "Disable Deltacast", "Disable IP Video", "Disable Magewell", "Disable Matrox"})
    EXPECT_TRUE(titles.contains(row)) << row << " is not among " << titles.join(", ").toStdString();
  for (QSettingsTreeCheckBox* box : tree->findChildren<QSettingsTreeCheckBox*>()) {
    SCOPED_TRACE(box->name().toStdString());
    EXPECT_NE(box->text(), "Disabled");
    EXPECT_NE(box->text(), "Enabled");
  }
  QSettingsTreeCheckBox* dektec = tree->findCheckBox("Disable DekTec");
  ASSERT_NE(dektec, nullptr);
  EXPECT_FALSE(dektec->isChecked()) << "the board is on at the first start";
  EXPECT_EQ(dektec->text(), "Disable") << "ticking the box disables the board";
  dektec->click();
  EXPECT_EQ(dektec->text(), "Disable");
  panel->onCancel();  // Close applies the edits without reopening
  uint32_t off = 0;
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "DisableDekTec", &off, 0), 0);
  EXPECT_EQ(off, 1u);
  if (const char* shot = getenv("SETTINGS_SHOT")) {
    w.m_settingsAction->trigger();
    pump(200);
    panel->grab().save(QString::fromLocal8Bit(shot));
  }
}
