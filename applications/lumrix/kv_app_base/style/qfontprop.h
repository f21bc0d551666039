// Holder of one theme font: family, style and size, answered through a
// font database that exists once a font file was added to it.
#ifndef LUMRIX_QFONTPROP_H
#define LUMRIX_QFONTPROP_H

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>

class QFontDatabase;

class QFontProp : public QObject {
public:
  explicit QFontProp(QObject* parent = nullptr);
  ~QFontProp() override;

  void set(const QString& family, const QString& style, bool bold, int pointSize, int weight);
  QFont font() const;
  int addApplicationFont(const QString& path);
  QStringList applicationFontFamilies(int id);
  bool ensureDatabase();

  QString family() const { return family_; }
  QString style() const { return style_; }
  int pointSize() const { return pointSize_; }

private:
  QFontDatabase* database_ = nullptr;
  QString family_;
  QString style_;
  int pointSize_ = 0;
  int weight_ = 0;
  bool bold_ = false;
};

#endif
