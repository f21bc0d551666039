/*
 * Keeps a font description and builds the QFont from it on request. The database is created by the
 * first call that needs it, such as adding a font file; until then font() answers with a default
 * QFont, whatever set() stored.
 */
#include "kv_app_base/style/qfontprop.h"

#include <QFontDatabase>

QFontProp::QFontProp(QObject* parent) : QObject(parent) {}

QFontProp::~QFontProp() { delete database_; }

void QFontProp::set(const QString& family, const QString& style, bool bold, int pointSize, int weight)
{
  family_ = family;
  style_ = style;
  bold_ = bold;
  pointSize_ = pointSize;
  weight_ = weight;
}

QFont QFontProp::font() const
{
  // Bold and weight are kept for the callers; the style names the face.
  if (database_) return database_->font(family_, style_, pointSize_);
  return QFont();
}

bool QFontProp::ensureDatabase()
{
  // Created once and kept until the destructor deletes it.
  if (!database_) database_ = new QFontDatabase;
  return database_ != nullptr;
}

int QFontProp::addApplicationFont(const QString& path)
{
  ensureDatabase();
  return QFontDatabase::addApplicationFont(path);
}

QStringList QFontProp::applicationFontFamilies(int id)
{
  ensureDatabase();
  return QFontDatabase::applicationFontFamilies(id);
}
