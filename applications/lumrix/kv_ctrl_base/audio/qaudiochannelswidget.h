// The "Audio Routing" panel: a grid of crossings, one column per source
// channel and one row per output channel of the preview engine, beside a
// list of the "Default" routing and nine stored scenes. Every change is
// sent to the engine as item-227 blocks and, in a stored scene, saved.
#pragma once

#include <QList>
#include <QPushButton>

#include "audiomodel.h"
#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QBriscaKVStyle;
class QComboBox;
class QPixmap;
class QTreeWidget;
class QTreeWidgetItem;

// One crossing of the grid: source channel `column` into output `row`.
class QAudioSelector : public QPushButton {
  Q_OBJECT
public:
  QAudioSelector(int column, int row, QWidget* panel);
  ~QAudioSelector() override;

  int column() const { return m_column; }
  int row() const { return m_row; }
  bool isOn() const { return m_on; }
  // Sets the mark without a signal.
  void setOn(bool on);

signals:
  void clicked(int column, int row, bool on);

public slots:
  void toggle();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  int m_column, m_row;
  bool m_on = false;
  QPixmap* m_ring = nullptr;
};

class QAudioChannelsWidget : public QToolWidget {
  Q_OBJECT
public:
  QAudioChannelsWidget(const QString& title, int number, QWidget* owner);
  ~QAudioChannelsWidget() override;

  void refreshChannels();
  void applySelectedScene();
  // Without a panel: routes the open source as a panel made now would, with
  // the stored last scene (the window makes its panel after the first
  // picture, the sound is routed at the open). The identity scenes a panel
  // writes when none are stored are used, not written (a store write syncs
  // to the disk): answers true when they are due, for storeDefaultScenes.
  static bool routeStoredScene();
  // Writes the identity scenes into settings when they still hold none.
  static void storeDefaultScenes(QSettings& settings);
  // Counts the audio channels of a local file on a thread, ahead of the
  // open that routes it: the next count of that same path (window thread)
  // takes this answer instead of opening the file once more. A newer probe
  // or dropChannelProbe (at the window's end) waits for the one running.
  static void probeFileChannels(const QString& path);
  static void dropChannelProbe();
  void updateSceneIcons();
  void closing() override;

  int channelCount() const { return m_channels; }
  int currentScene();
  int range() const;
  QAudioSelector* selectorAt(int column, int row) const;
  QComboBox* rangeList() const { return m_rangeList; }
  QTreeWidget* sceneList() const { return m_sceneList; }
  uint32_t sceneMask(int scene, int output) const { return m_scenes.mask(scene, output); }

public slots:
  void channelToggled(int column, int row, bool enabled);
  void onSceneChanged(QTreeWidgetItem* pCurrent, QTreeWidgetItem* pPrevious);
  void saveScene();
  void onAudioRangeChanged(int index);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void clearSelectors();
  void applyDefaultRouting();
  void applySceneRouting();
  void loadScenes();
  void initSceneItem(QTreeWidgetItem* item, const QString& text, int number);
  void layoutGrid();
  void updatePanelSize();
  void drawShadeBlock(QPainter& p, int column, int row);
  void drawRotatedLabel(QPainter& p, const QRect& target, const QString& text);
  static void sendRouting(int output, uint32_t mask);
  // Outputs a scene routes: the file's channels, else the engine's.
  static int routedOutputs(int channels);
  QIcon currentIcon() const;

  int m_channels = 0;
  QPixmap* m_strip = nullptr;
  const int m_cell = 24;
  QList<QAudioSelector*> m_selectors;
  audiomodel::AudioScenes m_scenes;
  QComboBox* m_rangeList = nullptr;
  QTreeWidget* m_sceneList = nullptr;
  QBriscaKVStyle* m_sceneStyle = nullptr;
  bool m_closed = false;
};
