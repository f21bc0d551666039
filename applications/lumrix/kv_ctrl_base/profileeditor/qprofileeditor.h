// QProfileEditor: the modal dialog in which the user builds and keeps QC
// profiles. One profile at a time shows as an editable tree (a check box, a
// rule and a reference value per parameter, grouped by section); every edit
// is written to the profile store at once. The action menu makes a profile
// from a media file or as a copy, renames, deletes, exports and imports.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "kv_ctrl_base/conformqc/qparam.h"
#include "kv_ctrl_base/conformqc/qparamrule.h"

class QAction;
class QFlatButton;
class QMenu;
class QSettingsTreeWidget;
class QTransportButton;
class QTreeWidgetItem;

class QProfileEditor : public QDialog {
  Q_OBJECT
public:
  // The questions the editor asks; a head-less run answers them. An empty
  // answer means cancelled.
  struct Asker {
    // (parent, caption, start folder, filter)
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> openFile;
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> saveFile;
    // (parent, title, label, default text)
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> text;
  };
  // Replaces the questions; an unset member keeps the Qt dialog.
  static void setAsker(const Asker& asker);

  explicit QProfileEditor(const QString& name, QWidget* parent = nullptr);
  ~QProfileEditor() override;

  // Loads the parameters a metadata profile may test, with neutral values,
  // into the tree in editable form: the 62 video, audio and system keys and
  // one key per metadata field. Adds to the rows already there.
  static void defaultParams(QSettingsTreeWidget* tree);
  // Whether a default parameter holds a text (else a number); `known`
  // false for a key outside the default set.
  static bool isTextKey(const QString& key, bool* known = nullptr);
  // The profile selector as the editor and the File Check panel show it: a
  // rounded light face with the profile's name in black.
  static QTransportButton* makeSelector(QWidget* parent);

  // The profile of that source: empty, the one the selector names; a name
  // (or a missing file), that stored profile; an existing media-information
  // report, the report beside the stored profile.
  void loadProfile(const QString& source);
  // False, nothing changed, when the store holds no such profile.
  bool loadStoredProfile(const QString& name);
  // Writes the profile the selector names; false (nothing written) without
  // a usable name.
  bool saveProfile();
  void deleteProfile(const QString& name = QString());

  // Rows: a section (code: Meta 0, General 3, Video 4, Audio 5, System 6,
  // Type 7) and a title beneath it; an empty title is the section itself.
  QTreeWidgetItem* findRow(int section, const QString& title) const;
  // The row that shows a parameter of that name; none when the tree has no
  // row for it.
  QTreeWidgetItem* rowForParam(const QString& name) const;
  void setRowCheckState(QTreeWidgetItem* row, Qt::CheckState state);
  void updateSectionState(QTreeWidgetItem* section);
  bool isRowChecked(QTreeWidgetItem* row) const;
  QString rowLabel(QTreeWidgetItem* row) const;
  QVariant rowValue(QTreeWidgetItem* row) const;
  int rowRuleCode(QTreeWidgetItem* row) const;
  void applyRule(const QString& name, int code, const QVariant& value, bool checked);
  void checkRow(int section, const QString& title);
  // Adds (or takes over) the row of one field of a media-information
  // report: a section code, the field's title and its attributes.
  void addReportRow(int section, const QString& title, const QParamList& attributes);

  QString currentName() const;
  QString source() const { return m_source; }
  const QParamList& params() const { return m_params; }
  QStringList profileNames() const { return m_names; }
  QStringList profileSources() const { return m_sources; }
  QSettingsTreeWidget* tree() const { return m_tree; }
  QFlatButton* actionButton() const { return m_actionButton; }
  QMenu* actionMenu() const { return m_menu; }
  QTransportButton* selector() const { return m_selector; }
  QAction* modifyRuleAction() const { return m_modifyRule; }
  bool firstRun() const { return m_firstRun; }

signals:
  void reflectOnParent();

public slots:
  void itemChanged(QTreeWidgetItem* item, QTreeWidgetItem* previous);
  void onMenuClicked();
  void onCloseClicked();
  void onNewProfileFileClicked();
  void onNewProfileSystemClicked();
  void onEditProfileClicked();
  void onNameProfileClicked();
  void onDelProfileClicked();
  void onModifyRuleClicked();
  void onExportProfileClicked();
  void onImportProfileClicked();
  void onSubItemStateChanged(QTreeWidgetItem* item, int column, const QString& text);
  void onSubItemStateChanged(QTreeWidgetItem* item, int column, int value);
  void onSubItemStateChanged(QTreeWidgetItem* item, int column, QParamRule::Rule rule);
  void onSubItemStateChanged(QTreeWidgetItem* item, int column, Qt::CheckState state);
  void onProfileSelectClicked();

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void showParams(bool withDefaults);
  // The profile the selector names shown over the fields of a
  // media-information report.
  void showReport(const QString& path);
  void addName(const QString& name, const QString& source);
  void setSelectorName(const QString& name);
  QString paramNameOfRow(QTreeWidgetItem* row) const;
  void ensureParamOfRow(QTreeWidgetItem* row);
  bool askNewName(const QString& title, const QString& label, const QString& start, QString& name);

  bool m_firstRun = false;
  QString m_source;
  QParamList m_params;
  QStringList m_sectionAdded;
  QMenu* m_menu;
  QFlatButton* m_actionButton;
  QAction* m_fromMedia;
  QAction* m_fromCopy;
  QAction* m_rename;
  QAction* m_delete;
  QAction* m_modifyRule;
  QAction* m_export;
  QAction* m_import;
  QAction* m_close;
  QStringList m_names;
  QStringList m_sources;
  QTransportButton* m_selector;
  QSettingsTreeWidget* m_tree;
};

// Runs the editor modally, titled "Edit Profiles", on the profile `name`;
// a receiver's onUpdateCurrent() hears every save. `accepted` (when given)
// tells whether the dialog ended accepted.
void editProfiles(const QString& name, QObject* receiver, QWidget* parent, bool* accepted = nullptr);
