// Look-and-feel state shared by every panel: the theme and its layout file,
// theme colours and fonts, the screen-DPI rules and the dim level. Plain
// globals on the GUI thread.
#ifndef LUMRIX_KVTHEME_H
#define LUMRIX_KVTHEME_H

#include <functional>

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QPixmap>
#include <QString>

class QPainter;
class QWidget;

#define LUMRIX_EXPORT __attribute__((visibility("default")))

// Registers the look's pictures and layout files (the library is static, so
// its resources join a program only through this call); every loader of
// ":/images/..." calls it, and so may a program before it loads one.
void initLookResources();

// Theme: selects the resource folder ":/images/<theme>/"; a theme without
// a folder of its own (such as "mech") uses ":/images/default/", for its
// layout queries and its pictures alike.
LUMRIX_EXPORT QString ckvTheme();
LUMRIX_EXPORT void ckvTheme(const QString& theme);
// The resource name of one of the theme's pictures.
QString themeImagePath(const QString& folder, const QString& name);
// A picture (a resource or a file); one named ".png" is read by Qt's own PNG
// reader alone (loading by name asks every image-format plug-in whether it
// reads the file, which loads all of them), others as QPixmap reads them.
// Null when it cannot be read.
QPixmap readPicture(const QString& path);
// The style sheet unchanged, its url(...) PNG pictures read as readPicture
// does and left where QPixmap's own load finds them first (its cache), so
// the style sheet's drawing asks no plug-in either.
QString withPicturesRead(const QString& sheet);

// Queries of the theme folder's layout.xml; false when the file, or an item
// of that tag and id, is missing. The outputs keep their value for a child
// the item lacks.
bool getLayoutPoint(const QString& tag, const QString& id, QPoint& point);
bool getLayoutValue(const QString& tag, const QString& id, const QString& child, int& value);
// Copies the text as UTF-8 with a terminating zero, cut (between
// characters) to the buffer of `size` bytes.
bool getLayoutString(const QString& tag, const QString& id, const QString& child, char* buffer, int size);

QColor getHiliteColor(int alpha);
QColor getDarkColor(int alpha);
QFont getThemeFont(const QString& style, int pointSize);
QFont getTitleFont();
QFont defaultSansFont();

// Screen rules.
void initDpiScale(QWidget* widget);
int scaleForDpi(int value, bool allow4k);
bool adjustForDpi(int* value);
void ensureOnScreen(QWidget* window);

int screenDpi();
double dpiScale();
int dpiPadding();
int baseFontPointSize();
int scaledFontPointSize();

// What the screen rules read of the desktop; tests put in a screen of
// their own, an empty function restores the real desktop.
struct KvScreenFacts {
  int logicalDpiY = 96;
  QRect desktop;  // the whole virtual desktop
};
void setScreenProbe(std::function<KvScreenFacts()> probe);
// The start values of the DPI state (96 dpi, scale 1, no padding, 8 pt).
void resetDpiState();

// Dim level: alpha 0 (none) to 230 (darkest) of the overlay over every panel.
LUMRIX_EXPORT bool openDim();
LUMRIX_EXPORT int getDim();
LUMRIX_EXPORT void setDim(int level);
LUMRIX_EXPORT void kvDrawDim(QPainter* painter, const QRect& rect);
// The percentage the dim dialog shows for a level.
int dimPercent(int level);

#endif
