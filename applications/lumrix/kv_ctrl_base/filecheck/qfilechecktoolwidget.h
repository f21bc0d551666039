// The "File Check" panel. Its basic view validates the open media against
// the profile chosen for the file check (the MXF rule set the profile's
// file type names, then the profile's rules) and shows the verdict as
// tiles. Its details view compares the open media, row by row, with a
// second file or with a stored profile: rows that differ are coloured and
// every group counts its missing, different and failed rows.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "kv_ctrl_base/conformqc/qparam.h"
#include "kv_ctrl_base/conformqc/qparamrule.h"
#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QFileCheckBasic;
class QFileCheckTreeWidget;
class QRadioButton;
class QSettingsTreeWidget;
class QTransportButton;
class QTreeWidgetItem;

class QFileCheckToolWidget : public QToolWidget {
  Q_OBJECT
public:
  // (caption, start folder, filter, selected filter in and out) gives the
  // chosen file, empty when cancelled; a head-less run answers through it.
  using FileAsker = std::function<QString(const QString&, const QString&, const QString&, QString*)>;
  static void setFileAsker(FileAsker asker);
  // The 33 entries of the load dialog's filter, joined by ";;".
  static QString mediaFilter();

  QFileCheckToolWidget(const QString& title, int number, QWidget* owner);
  ~QFileCheckToolWidget() override;

  // With validate: the open media becomes the source and is validated (the
  // path is not used). Without: an existing file at the path becomes the
  // source.
  void setFile(QString file, bool validate);
  // The compare side: a file path in media mode, a profile name in
  // profile mode.
  void setCompareFile(const QString& text);
  void refresh();
  void padAndSort(QParamList* source, QParamList* compare);
  // 1 no match, 0 equal, -1 different, -2 one side empty or missing, -3
  // named by a failed rule.
  int compareItems(QTreeWidgetItem* left, QTreeWidgetItem* right) const;
  void markItems(int index, int result, QTreeWidgetItem* left, QTreeWidgetItem* right);
  static void removeDuplicates(QParamList* list);

  QString file() const;
  QString compareFile() const;
  bool profileMode() const { return m_profileMode; }
  bool detailsShown() const { return m_detailsShown; }
  int validationStatus() const { return m_validationStatus; }
  int ruleStatus() const { return m_ruleStatus; }
  const QParamRuleList& ruleSet() const { return m_rules; }
  const QParamList& sourceParams() const { return m_source; }
  QFileCheckBasic* basicView() const { return m_basic; }
  QSettingsTreeWidget* leftTree() const;
  QSettingsTreeWidget* rightTree() const;
  QFileCheckTreeWidget* leftView() const { return m_left; }
  QFileCheckTreeWidget* rightView() const { return m_right; }
  QTransportButton* profileSelector() const { return m_selector; }
  QTransportButton* backButton() const { return m_back; }
  QRadioButton* mediaRadio() const { return m_mediaRadio; }
  QRadioButton* profileRadio() const { return m_profileRadio; }
  QStringList droppedFiles() const { return m_dropped; }

  void closing() override;

signals:
  void loadFile(QString file);
  // Kept for the window's connection; Escape closes the panel instead of
  // ending the program.
  void processQuit();
  void startAnalysis();

public slots:
  void onShowMedia();
  void onShowProfile();
  void sourceItemExpanded(QTreeWidgetItem* item);
  void sourceItemCollapsed(QTreeWidgetItem* item);
  void sourceValueChanged(int value);
  void sourceItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void compareItemExpanded(QTreeWidgetItem* item);
  void compareItemCollapsed(QTreeWidgetItem* item);
  void compareItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void compareValueChanged(int value);
  void onValidateFile();
  void onLoadLeft();
  void onLoadRight();
  void onPlayLeft();
  void onPlayRight();
  void onUpdateCurrent();
  void onProfileEdit();
  void onProfileSelect();
  void onEditDetails();
  void onShowDetails();
  void onHideDetails();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void setModeControls(bool profile);
  bool offerNewProfile();
  void takeFirstProfile();
  QString askMediaFile();
  void mirrorExpansion(QSettingsTreeWidget* from, QSettingsTreeWidget* to, QTreeWidgetItem* item, bool expand);
  void mirrorCurrent(QSettingsTreeWidget* to, QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void showVerdict(int state, const QString& text);

  QStringList m_dropped;
  bool m_profileMode = false;
  QParamRuleList m_rules;
  QParamList m_source;
  QTransportButton* m_back = nullptr;
  QTransportButton* m_leftLoad = nullptr;
  QTransportButton* m_leftPlay = nullptr;
  QFileCheckTreeWidget* m_left = nullptr;
  QTransportButton* m_rightLoad = nullptr;
  QTransportButton* m_rightPlay = nullptr;
  QTransportButton* m_profileEdit = nullptr;
  QFileCheckTreeWidget* m_right = nullptr;
  QTransportButton* m_selector = nullptr;
  QRadioButton* m_mediaRadio = nullptr;
  QRadioButton* m_profileRadio = nullptr;
  QFileCheckBasic* m_basic = nullptr;
  bool m_detailsShown = false;
  int m_validationStatus = 1;
  int m_ruleStatus = 1;
};
