#include "kv_app_base/style/kvstylesheet.h"

#include <QSettings>

#include "kv_app_base/style/kvtheme.h"

namespace {

const char kIconChecked[] =
    "QMenu::icon:checked { border: 1px inset gray; position: absolute; top: 1px; right: 1px; bottom: 1px; left: 1px; "
    "}\n";
const char kSeparator[] = "QMenu::separator { height: 2px; background: rgb(40,40,40); margin-left: 10px; margin-right: 5px; }\n";
const char kSelected[] = "QMenu::item:selected { color : %1; border-radius: 2px; border: 1px outset gray; background: %2; }\n";
const char kSizedItem[] =
    "QMenu::item { font-family: %1; font-size: %2pt; padding: 2px 25px 2px 20px; border: 1px solid transparent; "
    "background : %3; color : %4; }\n";
const char kSizedDisabled[] =
    "QMenu::item:disabled { padding: 2px 25px 2px 20px; border: 1px solid transparent; background : %1; color : %2; }\n";

QString menuFamily(int pointSize) { return getThemeFont("normal", scaleForDpi(pointSize, true)).family(); }

QString treeText(int r, int g, int b)
{
  return QString(
             "QTreeWidget { color: rgb(%1,%2,%3); background-color: rgba(0,0,0,0); alternate-background-color: "
             "rgba(0,0,0,0); selection-color: rgba(55,55,55,255); selection-background-color: rgba(255,255,255,255); "
             "border-color: rgba(0,0,0,0); font: 11pt \"Tahoma\"; }\n")
      .arg(r)
      .arg(g)
      .arg(b);
}

}  // namespace

QString cssColor(const QColor& color, bool withAlpha)
{
  if (withAlpha)
    return QString("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
  return QString("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

void appendStyleColor(QString& text, const char* name, const QColor& color)
{
  text += QString::asprintf("%s:rgba(%i,%i,%i,%i);", name, color.red(), color.green(), color.blue(), color.alpha());
}

QColor getSettingsColor(int alpha)
{
  QSettings settings("Corvane", "lumrix");
  if (!settings.contains("red")) return QColor(255, 255, 255, alpha);
  return QColor(settings.value("red", 0).toInt(), settings.value("green", 0).toInt(),
                settings.value("blue", 0).toInt(), alpha);
}

QString menuStyleSheet()
{
  const QString A = cssColor(QColor(35, 225, 215, 255), true);
  const QString a = cssColor(QColor(35, 225, 215, 255), false);
  const QColor dark = getDarkColor(255);
  const QString D = cssColor(dark, true);
  const QString d = cssColor(dark, false);
  QString text;
  text += QString("QMenu { background-color : %1;}\n").arg(A);
  text += QString(
              "QMenu::item { padding: 2px 25px 2px 20px; border: 1px solid transparent; background : %1; color : %2; "
              "}\n")
              .arg(D, a);
  text +=
      "QMenu::item:disabled { padding: 2px 25px 2px 20px; border: 1px solid transparent; background : "
      "rgba(200,200,200,100); color : rgb(200,200,200); }\n";
  text += QString(kSelected).arg(d, A);
  text += kIconChecked;
  text += kSeparator;
  return text;
}

QString menuStyleSheetSized(int pointSize)
{
  const QString F = menuFamily(pointSize);
  const QColor dark = getDarkColor(255);
  const QString D = cssColor(dark, true);
  const QString d = cssColor(dark, false);
  QString text;
  text += QString("QMenu { background-color : %1;}\n").arg(D);
  text += QString(kSizedItem).arg(F).arg(pointSize).arg(D, QString("rgb(234,234,234)"));
  text += QString(kSizedDisabled).arg(D, QString("rgba(234,234,234,100)"));
  text += QString(kSelected).arg(d, QString("rgba(234,234,234,255)"));
  text += kIconChecked;
  text += kSeparator;
  return text;
}

QString menuStyleSheetBordered(const QColor& color, int pointSize)
{
  const QString F = menuFamily(pointSize);
  const QColor dark = getDarkColor(255);
  const QString D = cssColor(dark, true);
  const QString d = cssColor(dark, false);
  const QString cPlus = cssColor(color, true);
  const QString cMinus = cssColor(color, false);
  QColor c100 = color;
  c100.setAlpha(100);
  QString text;
  text += QString("QMenu { border: 1px solid %1; background-color : %2;}\n").arg(cPlus, D);
  text += QString(kSizedItem).arg(F).arg(pointSize).arg(D, cMinus);
  text += QString(kSizedDisabled).arg(D, cssColor(c100, true));
  text += QString(kSelected).arg(d, cPlus);
  text += kIconChecked;
  text += kSeparator;
  return text;
}

QString treeStyleSheet(int)
{
  int r = 0, g = 0, b = 0;
  getLayoutValue("color", "hilite", "r", r);
  getLayoutValue("color", "hilite", "g", g);
  getLayoutValue("color", "hilite", "b", b);
  return treeText(r, g, b);
}

QString treeStyleSheetBlack() { return treeText(0, 0, 0); }

QString spinBoxStyleSheet()
{
  QString text = QString(
                     "QSpinBox { background-color: black; color: rgba(73,238,255,255); font: %1pt \"Tahoma\"; "
                     "}\n")
                     .arg(scaleForDpi(12, true));
  text += "QSpinBox { border-width: 1px; border-style: solid; border-color: rgba(73,238,255,255); }\n";
  return text;
}

QString greyPanelStyleSheet()
{
  QString text;
  appendStyleColor(text, "color", QColor(255, 255, 255, 255));
  appendStyleColor(text, "background-color", QColor(125, 125, 125, 255));
  return text;
}

QString settingsColorStyleSheet()
{
  QString text;
  appendStyleColor(text, "color", getSettingsColor(255));
  appendStyleColor(text, "background-color", getDarkColor(255));
  appendStyleColor(text, "selection-color", getDarkColor(255));
  appendStyleColor(text, "selection-background-color", getSettingsColor(255));
  return text;
}

QString sliderStyleSheet()
{
  return withPicturesRead(QString(
      "QSlider::horizontal { min-height: 18px; background: transparent; }\n"
      "QSlider::groove:horizontal { border-image: url(:/images/default/idle/position_start.png); }\n"
      "QSlider::handle:horizontal { width: 9px; height: 16px; background-image: url(:/images/scrub_knob.png); "
      "background-repeat: no-repeat; background-position: center; }\n"
      "QSlider::sub-page:horizontal { margin-right: 1px; background-image: "
      "url(:/images/default/select/position_end.png); background-repeat: repeat-x; background-position: center; }\n"
      "QSlider::add-page:horizontal { margin-left: 1px; background-image: url(:/images/scrub_trac.png); "
      "background-repeat: repeat-x; background-position: center; }\n"));
}

QString headerViewStyleSheet()
{
  return QString(
      "QHeaderView::section { background-color: white; color: rgba(0,0,0,255); padding-left: 4px; border: 1px "
      "solid white; font: 11pt \"Tahoma\"; }\n");
}

QString scrollBarStyleSheet(int horizontal)
{
  if (horizontal == 1)
    return QString(
        "QScrollBar:horizontal { border: none; background: transparent; height: 15px; margin: 0px 20px 0px 20px; }\n"
        "QScrollBar::handle:horizontal { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(120,120,120), "
        "stop:1 rgb(205,205,205)); min-width: 20px; }\n"
        "QScrollBar::add-line:horizontal { border: none; background: transparent; width: 20px; subcontrol-position: "
        "right; subcontrol-origin: margin; }\n"
        "QScrollBar::sub-line:horizontal { border: none; background: transparent; width: 20px; subcontrol-position: "
        "left; subcontrol-origin: margin; }\n"
        "QScrollBar::left-arrow:horizontal, QScrollBar::right-arrow:horizontal { width: 20px; height: 20px; }\n"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }\n");
  return QString(
      "QScrollBar:vertical { border: none; background: transparent; width: 15px; margin: 20px 0px 20px 0px; }\n"
      "QScrollBar::handle:vertical { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgb(120,120,120), "
      "stop:1 rgb(205,205,205)); min-height: 20px; }\n"
      "QScrollBar::add-line:vertical { border: none; background: transparent; height: 20px; subcontrol-position: "
      "bottom; subcontrol-origin: margin; }\n"
      "QScrollBar::sub-line:vertical { border: none; background: transparent; height: 20px; subcontrol-position: "
      "top; subcontrol-origin: margin; }\n"
      "QScrollBar::up-arrow:vertical { width: 20px; height: 20px; image: "
      "url(:/images/default/scroll/scroll_arrow_top.png); }\n"
      "QScrollBar::down-arrow:vertical { width: 20px; height: 20px; image: "
      "url(:/images/default/scroll/scroll_arrow_bottom.png); }\n"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }\n");
}
