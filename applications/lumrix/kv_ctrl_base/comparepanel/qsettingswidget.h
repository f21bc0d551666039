// The stereo-3D and compare panel: pairs the media now open (the compare
// file) with a second file (the original file) in a stereo redirector that
// the engine opens as one media, sets how the display combines the two
// pictures (engine items 64256-64263), and starts the comparison tool on the
// pair. Every display setting lives in the engine and is read back by
// load3D; the panel keeps only the pair.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "kv_ctrl_base/stereopair/stereopair.h"

class QPushButton;
class QSettingsTreeWidget;
class QSettingsTreeCheckBox;
class QSettingsTreePathWidget;
class QDataSlider;

// The display modes a stereo output may offer, in list order.
struct StereoModeEntry {
  quint32 bit;
  const char* name;
};
extern const StereoModeEntry kStereoModes[20];

class QSettingsWidget : public QWidget {
  Q_OBJECT
public:
  explicit QSettingsWidget(QWidget* parent);
  ~QSettingsWidget() override;

  void clear();
  void removeMode();
  void load3D();
  void loadCompare();
  void updateCompare();

  QSettingsTreeWidget* tree() const { return m_tree; }
  QPushButton* launchButton() const { return m_launch; }
  const StereoPair& pair() const { return m_model.pair; }

  // The comparison tool's arguments for the pair and the metrics checked;
  // empty (with why) when the launch is refused.
  QStringList launchArguments(QString* why) const;
  // Starts the tool (program, arguments); tests replace it.
  using Starter = std::function<bool(const QString& program, const QStringList& arguments)>;
  static void setStarter(Starter starter);
  // The folder the tool is looked for in (default: the program's own).
  static void setToolFolder(const QString& folder);

signals:
  void loadFile(QString file);

public slots:
  void onEnableClicked(bool value);
  void onOrigFileChanged(QVariant value, QString name);
  void onCompOffsetChanged(int value, quint32 gsValue);
  void onOrigOffsetChanged(int value, quint32 gsValue);
  void on3dChoiceValueChanged(int index, quint32 gsValue, quint32 data);
  void on3dRangeValueChanged(int value, quint32 gsValue);
  void on3DConfigChanged(bool value, quint32 gsValue);
  void on3DGridSizeChanged(int value, quint32 gsValue);
  void on3DWipeTypeChanged(int value, quint32 gsValue);
  void onLaunchClicked();
  void onPsnrChanged(bool value, quint32 gsValue);
  void onSsimChanged(bool value, quint32 gsValue);
  void onMsSsimChanged(bool value, quint32 gsValue);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void refreshFrame();
  void showCompareFile(const QString& path);
  void showOffset(QDataSlider* slider, int32_t offset, const char* slot);
  void takeOffset(int value, int32_t* offset);
  bool checked(const QString& row) const;

  QSettingsTreeWidget* m_tree = nullptr;
  QPushButton* m_launch = nullptr;
  QSettingsTreeCheckBox* m_enable = nullptr;
  QSettingsTreePathWidget* m_origFile = nullptr;
  QDataSlider* m_origOffset = nullptr;
  QDataSlider* m_compOffset = nullptr;
  StereoPairModel m_model;
};
