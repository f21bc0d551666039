// The right-hand column of the browser: the preview pane (the current
// tile's picture, its facts and the metadata editor), the options bar that
// switches the column's pages, and the empty profiles page.
#pragma once

#include <memory>

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QMediaFileItem;
class QMediaOptions;
class QMetaData;
class QStyle;
class kvMediaPropertyWidget;

class QMediaOption : public QWidget {
  Q_OBJECT
public:
  QMediaOption(const QString& text, QMediaOptions* parent);
  void setSelected(bool on);
  bool isSelected() const { return m_selected; }
  void toggleInverted() { m_inverted = !m_inverted; }
  QString text() const { return m_text; }

signals:
  void clicked();
  void selected(QMediaOption* option);

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  QString m_text;
  bool m_selected = false;
  bool m_armed = false;
  bool m_inverted = false;
};

class QMediaOptions : public QWidget {
  Q_OBJECT
public:
  QMediaOptions(bool mediaTabs, QWidget* parent);
  bool isConversionSelected() const;
  void selectConversion();
  // The three tabs of the group in use, left to right.
  QList<QMediaOption*> tabs() const;

public slots:
  void onSelected(QMediaOption* option);

signals:
  void showPreview();
  void showConversions();
  void showProfiles();
  void showVideo();
  void showAudio();
  void showMeta();

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  QMediaOption* m_preview = nullptr;
  QMediaOption* m_conversion = nullptr;
  QMediaOption* m_profiles = nullptr;
  QMediaOption* m_video = nullptr;
  QMediaOption* m_audio = nullptr;
  QMediaOption* m_meta = nullptr;
};

class QMediaPreview : public QWidget {
  Q_OBJECT
public:
  explicit QMediaPreview(QWidget* parent = nullptr);
  ~QMediaPreview() override;

  void showItem(QMediaFileItem* item);
  void setImage(const QImage& image);
  void clear();
  void closing();
  void showProperties(QMetaData* meta);
  void hideProperties();
  void setPreviewStyle(QStyle*) {}

  QString info() const { return m_info; }
  QString itemPath() const { return m_itemPath; }
  const QPixmap* picture() const { return m_picture.get(); }
  // Where the picture is drawn, and where the facts start.
  QPoint picturePos() const;
  int infoTop() const;
  kvMediaPropertyWidget* editor() const { return m_editor; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void scalePicture();

  QImage m_source; // kept so a resize can fit the picture again
  std::unique_ptr<QPixmap> m_picture;
  QString m_info;
  QString m_itemPath;
  kvMediaPropertyWidget* m_editor = nullptr;
};

class QMediaProfiles : public QWidget {
  Q_OBJECT
public:
  explicit QMediaProfiles(QWidget* parent = nullptr) : QWidget(parent) {}
  void closing() {}

protected:
  void paintEvent(QPaintEvent* e) override;
};
