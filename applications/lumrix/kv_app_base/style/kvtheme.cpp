#include "kv_app_base/style/kvtheme.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QDomDocument>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QThread>
#include <QFileInfo>
#include <QDateTime>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <memory>
#include <string.h>

#include "kv_app_base/style/qfontprop.h"

static void registerLookResources() { Q_INIT_RESOURCE(lumrixlook); }

void initLookResources()
{
  static bool registered = false;
  if (registered) return;
  registered = true;
  registerLookResources();
}

namespace {

QString currentTheme;
int screenDpiValue = 96;
double dpiScaleValue = 1.0;
int dpiPaddingValue = 0;
int baseFontPointSizeValue = 8;
int scaledFontPointSizeValue = 8;
int dimLevel = 0;

std::function<KvScreenFacts()>& screenProbe()
{
  static std::function<KvScreenFacts()> probe;
  return probe;
}

KvScreenFacts desktopFacts()
{
  if (screenProbe()) return screenProbe()();
  KvScreenFacts facts;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    facts.logicalDpiY = qRound(screen->logicalDotsPerInchY());
    facts.desktop = screen->virtualGeometry();
  }
  return facts;
}

// One item of the layout file: its value children by name, the last one of
// a name winning as in a walk over them.
struct LayoutItem {
  QHash<QString, QString> values;
};

// The parsed layout of one theme: items by tag, then by id (the first item
// of a tag and id in document order).
struct Layout {
  bool valid = false;
  QHash<QString, QHash<QString, LayoutItem>> items;
};

// Painting asks the layout for colours, so the file is parsed once per
// theme; setting another theme drops it.
struct LayoutCache {
  QString theme;
  std::shared_ptr<const Layout> layout;
};

LayoutCache& layoutCache()
{
  static LayoutCache cache;
  return cache;
}

void collectItems(const QDomElement& parent, Layout& layout)
{
  for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    QHash<QString, LayoutItem>& byId = layout.items[e.tagName()];
    const QString id = e.attribute("id");
    if (!byId.contains(id)) {
      LayoutItem item;
      for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        item.values.insert(c.tagName(), c.text());
      byId.insert(id, item);
    }
    collectItems(e, layout);
  }
}

// The resource folder of a theme: its own, or for a theme without one (the
// menu's "mech", a name stored by another version) the default theme's, so
// that every control keeps its pictures, places and colours.
QString themeFolder(const QString& theme)
{
  if (!theme.isEmpty() && QFile::exists(QString(":/images/%1/layout.xml").arg(theme))) return theme;
  return QStringLiteral("default");
}

std::shared_ptr<const Layout> parseLayout(const QString& theme)
{
  initLookResources();
  auto layout = std::make_shared<Layout>();
  QFile file(QString(":/images/%1/layout.xml").arg(themeFolder(theme)));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return layout;
  QDomDocument doc("mydocument");
  if (!doc.setContent(&file)) return layout;
  collectItems(doc.documentElement(), *layout);
  layout->valid = true;
  return layout;
}

std::shared_ptr<const Layout> themeLayout()
{
  LayoutCache& cache = layoutCache();
  if (!cache.layout || cache.theme != currentTheme) {
    cache.theme = currentTheme;
    cache.layout = parseLayout(currentTheme);
  }
  return cache.layout;
}

const LayoutItem* findItem(const Layout& layout, const QString& tag, const QString& id)
{
  auto t = layout.items.constFind(tag);
  if (t == layout.items.constEnd()) return nullptr;
  auto i = t->constFind(id);
  return i == t->constEnd() ? nullptr : &*i;
}

QFontProp& themeFontHolder()
{
  static QFontProp holder;
  return holder;
}

QFontProp& titleFontHolder()
{
  static QFontProp holder;
  return holder;
}

QColor themeColor(const QString& id, int alpha)
{
  int r = 0, g = 0, b = 0;
  getLayoutValue("color", id, "r", r);
  getLayoutValue("color", id, "g", g);
  getLayoutValue("color", id, "b", b);
  return QColor(r, g, b, alpha);
}

}  // namespace

QString ckvTheme() { return currentTheme; }

QString themeImagePath(const QString& folder, const QString& name)
{
  initLookResources();
  return QString(":/images/%1/%2/%3.png").arg(themeFolder(currentTheme), folder, name);
}

QPixmap readPicture(const QString& path)
{
  if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return QPixmap(path);
  QImageReader reader(path, QByteArrayLiteral("png"));
  // The format named, nothing guessed: no plug-in is asked.
  reader.setAutoDetectImageFormat(false);
  const QImage image = reader.read();
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

namespace {

// Qt's key for a picture QPixmap loads by name: "qt_pixmap", the absolute
// path, then the time, size and pixel type written as little-endian hex
// digits, low nibble first. A key that no longer matches Qt's costs only
// the plug-in search again.
template <typename T>
void appendHex(QString& key, T value)
{
  static const char digits[] = "0123456789abcdef";
  const unsigned char* c = reinterpret_cast<const unsigned char*>(&value);
  for (size_t i = 0; i < sizeof value; ++i) {
    key += QLatin1Char(digits[c[i] & 0xf]);
    key += QLatin1Char(digits[(c[i] & 0xf0) >> 4]);
  }
}

QString pixmapLoadKey(const QString& path)
{
  const QFileInfo info(path);
  QString key = QLatin1String("qt_pixmap") + info.absoluteFilePath();
  appendHex<uint>(key, uint(info.lastModified().toSecsSinceEpoch()));
  appendHex<quint64>(key, quint64(info.size()));
  appendHex<uint>(key, 0u); // a pixmap, not a bitmap
  return key;
}

} // namespace

QString withPicturesRead(const QString& sheet)
{
  if (!qApp || QThread::currentThread() != qApp->thread()) return sheet; // QPixmap's cache is the GUI thread's
  static const QRegularExpression url(QStringLiteral("url\\(([^)]+\\.png)\\)"),
                                      QRegularExpression::CaseInsensitiveOption);
  for (auto m = url.globalMatch(sheet); m.hasNext();) {
    const QString path = m.next().captured(1).trimmed();
    const QString key = pixmapLoadKey(path);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) continue;
    const QPixmap picture = readPicture(path);
    if (!picture.isNull()) QPixmapCache::insert(key, picture);
  }
  return sheet;
}

void ckvTheme(const QString& theme)
{
  if (theme != currentTheme) layoutCache() = LayoutCache();
  currentTheme = theme;
}

bool getLayoutPoint(const QString& tag, const QString& id, QPoint& point)
{
  std::shared_ptr<const Layout> layout = themeLayout();
  const LayoutItem* item = layout->valid ? findItem(*layout, tag, id) : nullptr;
  if (!item) return false;
  auto x = item->values.constFind("x");
  if (x != item->values.constEnd()) point.setX(x->toInt());
  auto y = item->values.constFind("y");
  if (y != item->values.constEnd()) point.setY(y->toInt());
  return true;
}

bool getLayoutValue(const QString& tag, const QString& id, const QString& child, int& value)
{
  std::shared_ptr<const Layout> layout = themeLayout();
  const LayoutItem* item = layout->valid ? findItem(*layout, tag, id) : nullptr;
  if (!item) return false;
  auto v = item->values.constFind(child);
  if (v != item->values.constEnd()) value = v->toInt();
  return true;
}

bool getLayoutString(const QString& tag, const QString& id, const QString& child, char* buffer, int size)
{
  std::shared_ptr<const Layout> layout = themeLayout();
  const LayoutItem* item = layout->valid ? findItem(*layout, tag, id) : nullptr;
  if (!item) return false;
  auto v = item->values.constFind(child);
  if (v != item->values.constEnd() && buffer && size > 0) {
    const QByteArray utf8 = v->toUtf8();
    int n = qMin(utf8.size(), size - 1);
    // Cut before a continuation byte, so the text stays whole characters.
    if (n < utf8.size())
      while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    memcpy(buffer, utf8.constData(), n);
    buffer[n] = '\0';
  }
  return true;
}

QColor getHiliteColor(int alpha) { return themeColor("hilite", alpha); }

QColor getDarkColor(int alpha) { return themeColor("dark", alpha); }

QFont getThemeFont(const QString& style, int pointSize)
{
  char name[4096];
  memset(name, 0, sizeof name);
  getLayoutString("font", "main", "name", name, sizeof name);
  const int size = scaleForDpi(pointSize, true);
  themeFontHolder().set(QString::fromUtf8(name), style, false, size, 0);
  return themeFontHolder().font();
}

QFont getTitleFont() { return titleFontHolder().font(); }

QFont defaultSansFont() { return QFont("San Serif", scaleForDpi(10, true)); }

void initDpiScale(QWidget* widget)
{
  if (!widget) return;
  baseFontPointSizeValue = widget->font().pointSize();
  screenDpiValue = desktopFacts().logicalDpiY;
  dpiScaleValue = screenDpiValue / 96.0;
  if (screenDpiValue < 120) return;
  scaledFontPointSizeValue = static_cast<int>(baseFontPointSizeValue * dpiScaleValue);
  QFont font = widget->font();
  font.setPointSize(scaledFontPointSizeValue);
  widget->setFont(font);
  dpiPaddingValue += screenDpiValue / 2;
}

int scaleForDpi(int value, bool allow4k)
{
  const KvScreenFacts facts = desktopFacts();
  screenDpiValue = facts.logicalDpiY;
  if (allow4k && facts.desktop.height() >= 2160 && facts.desktop.width() >= 3840) return value * 3 / 2;
  if (screenDpiValue < 120) return value;
  return static_cast<int>(value / dpiScaleValue);
}

bool adjustForDpi(int* value)
{
  screenDpiValue = desktopFacts().logicalDpiY;
  if (!value) return false;
  if (screenDpiValue == 96 || screenDpiValue <= 0) return false;
  *value = static_cast<int>(*value * 100.0) / screenDpiValue;
  return true;
}

void ensureOnScreen(QWidget* window)
{
  if (!window) return;
  QRect geometry = window->geometry();
  const QRect desktop = desktopFacts().desktop;
  // A window at the desktop's own top-left corner is on screen; only a
  // corner outside the desktop brings the window back.
  if (desktop.contains(geometry.topLeft())) return;
  geometry.moveTo(desktop.left() + 120, desktop.top() + 120);
  window->setGeometry(geometry);
}

int screenDpi() { return screenDpiValue; }
double dpiScale() { return dpiScaleValue; }
int dpiPadding() { return dpiPaddingValue; }
int baseFontPointSize() { return baseFontPointSizeValue; }
int scaledFontPointSize() { return scaledFontPointSizeValue; }

void setScreenProbe(std::function<KvScreenFacts()> probe) { screenProbe() = std::move(probe); }

void resetDpiState()
{
  screenDpiValue = 96;
  dpiScaleValue = 1.0;
  dpiPaddingValue = 0;
  baseFontPointSizeValue = 8;
  scaledFontPointSizeValue = 8;
}

int dimPercent(int level) { return static_cast<int>(level / 230.0f * 100); }

int getDim() { return dimLevel; }

void setDim(int level) { dimLevel = qBound(0, level, 230); }

void kvDrawDim(QPainter* painter, const QRect& rect)
{
  if (!painter) return;
  painter->fillRect(rect, QColor(0, 0, 0, dimLevel));
}
