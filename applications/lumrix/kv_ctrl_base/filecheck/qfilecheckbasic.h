// The file check panel's basic view: large tiles (open a file, the verdict
// on the media, show details, choose a profile), and the small dialog that
// picks the profile the check uses and switches "Auto Analysis". The choice
// lives in the application settings, group "File Check".
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QFileCheckBasic;
class QFlatButton;
class QLabel;
class QMenu;
class QTransportButton;

// A tile: a 128-pixel picture at the top left, a title and a detail
// paragraph, a status line at the bottom right. Built with a signal of its
// basic view, a click on the tile or its picture emits that signal.
class QFileCheckButton : public QWidget {
  Q_OBJECT
public:
  QFileCheckButton(const char* image, const char* selectedImage, const char* signal, const QString& title,
                   QFileCheckBasic* parent);

  void setStatus(const QString& text);
  void setTitle(const QString& text);
  void setDetail(const QString& text);
  void setClickable(bool on);

  bool isClickable() const { return m_clickable; }
  bool isPressed() const { return m_pressed; }
  QString title() const { return m_title; }
  QString detail() const { return m_detail; }
  QString status() const;
  QTransportButton* imageButton() const { return m_image; }
  QLabel* statusLabel() const { return m_status; }

signals:
  void clicked();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  bool m_clickable = false;
  bool m_pressed = false;
  QString m_title;
  QString m_detail;
  QTransportButton* m_image;
  QLabel* m_status;
};

class QFileCheckBasic : public QWidget {
  Q_OBJECT
public:
  explicit QFileCheckBasic(QWidget* parent = nullptr);

  // true: the valid tile replaces the open tile; false: the open tile.
  void setMediaLoaded(bool loaded);
  // 0 valid, 1 no change, 2 or more an issue, negative invalid.
  void setState(int state);
  int state() const { return m_state; }
  void setPassText(const QString& text);
  QString passText() const { return m_passText; }
  void setFailText(const QString& text);
  QString failText() const { return m_failText; }
  // Stores the choice and shows it on the profile tile.
  void applyCheckSettings(const QString& name, bool autoAnalysis);
  // The stored profile name (empty when none) and its "Auto Analysis";
  // without a stored profile auto analysis reads as off.
  static QString readCheckSettings(bool* autoAnalysis);

  QFileCheckButton* openTile() const { return m_open; }
  QFileCheckButton* validTile() const { return m_valid; }
  QFileCheckButton* issueTile() const { return m_issue; }
  QFileCheckButton* invalidTile() const { return m_invalid; }
  QFileCheckButton* profileTile() const { return m_profile; }
  QFileCheckButton* detailsTile() const { return m_details; }

signals:
  void showDetails();
  void editDetails();
  void addMedia();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void showProfileStatus(bool autoAnalysis);

  int m_state = 0;
  QString m_passText;
  QString m_failText;
  QFileCheckButton* m_open;
  QFileCheckButton* m_details;
  QFileCheckButton* m_profile;
  QFileCheckButton* m_valid;
  QFileCheckButton* m_issue;
  QFileCheckButton* m_invalid;
};

// "Select Profile Options": the stored profiles in a menu and the "Auto
// Analysis" box; "done" stores both, "cancel" nothing.
class QFileCheckProfile : public QDialog {
  Q_OBJECT
public:
  QFileCheckProfile(const QString& profile, bool autoAnalysis, QWidget* parent = nullptr);

  QString profileName() const { return m_profile; }
  bool autoAnalysis() const { return m_auto; }
  int accepted() const { return m_result; }

  QFlatButton* cancelButton() const { return m_cancel; }
  QFlatButton* doneButton() const { return m_done; }
  QCheckBox* autoBox() const { return m_autoBox; }
  QMenu* menu() const { return m_menu; }
  QTransportButton* selector() const { return m_selector; }

public slots:
  void onAutoAnalysisClicked(bool value);
  void onMenuClicked();
  void onDoneClicked();
  void onCancelClicked();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void layOut();

  int m_result = 0;
  QString m_profile;
  bool m_auto;
  QFlatButton* m_cancel;
  QFlatButton* m_done;
  QCheckBox* m_autoBox;
  QMenu* m_menu;
  QTransportButton* m_selector;
  QStringList m_names;
};

// Runs the dialog; accepted, name and autoAnalysis take its choice.
bool chooseCheckProfile(QString& name, bool& autoAnalysis, QWidget* parent);
