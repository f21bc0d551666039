// Stand-in: the export view (targets, profiles, "Close" and "Create"). It
// keeps the lists it is given and lays out its two buttons; "Close" closes
// its parent and "Create" asks for the process to run.
#pragma once

#include <QStringList>
#include <QWidget>

class QPushButton;

class QExportView : public QWidget {
  Q_OBJECT
public:
  explicit QExportView(QWidget* parent);

  void setLists(QStringList targets, QStringList profiles);
  void layoutControls();
  QStringList targets() const { return m_targets; }
  QStringList profiles() const { return m_profiles; }
  // The user's edits: the lists as the view holds them now.
  void editLists(const QStringList& targets, const QStringList& profiles);
  QPushButton* closeButton() const { return m_close; }
  QPushButton* createButton() const { return m_create; }

signals:
  void closeParent();
  void createClicked();

private:
  QStringList m_targets, m_profiles;
  QPushButton* m_close = nullptr;
  QPushButton* m_create = nullptr;
};
