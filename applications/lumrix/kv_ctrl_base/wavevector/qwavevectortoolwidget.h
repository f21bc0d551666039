// The "Wave/Vectorscope" tool panel: up to six scope tiles in one of five
// layouts, the six scope slot records it sends to the engine's scope
// engine (items 64007 and 64011), the scope configuration dialog whose
// changes it applies, a context menu, and the line select that narrows what
// the scopes analyse to one picture line (item 64008).
#pragma once

#include <stdint.h>

#include <QRect>
#include <QString>

#include "kv_ctrl_base/scopeview/scopeslot.h"
#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class GLScopeView;
class QKVDrawView;
class QAction;
class QBriscaKVStyle;
class QCheckBox;
class QCustomSlider;
class QImageButton;
class QLabel;
class QMenu;
class QMouseEvent;
class QScopeConfig;
class QSpinBox;
struct MEDIACMD;

class QWaveVectorToolWidget : public QToolWidget {
  Q_OBJECT
public:
  static constexpr int kSlots = 6;

  // The main window passes the title "Wave/Vectorscope", 1 and itself.
  QWaveVectorToolWidget(const QString& title, int flag, QWidget* owner);
  ~QWaveVectorToolWidget() override;

  void closing() override;

  // Called by the main window.
  void stopScope();
  void startScope();
  int updateAllScopes();
  void resizeVideo(int width, int height);
  void ensureDataShown();
  void mediaSelected();
  void showLayout();
  void setVideoSize(QString name, int width, int height);
  void applyDim();
  void clearLineSelect();

  // Reached only by a direct call.
  void refreshDrawView();
  void makeValueLabel(QLabel** out, QString text, QWidget* parent);
  void makeSpinBox(QObject* receiver, QSpinBox** out, int value, int minimum, int maximum, const char* slot,
                   QWidget* parent);
  void applyActiveArea();
  void clearActiveArea();
  void selectScopeLine(int line);
  void connectLineSelect(bool connect);

  // What the panel keeps, for its owner and its tests.
  const ScopeSlot& scopeSlot(int index) const { return scopes[index < 0 || index >= kSlots ? 0 : index]; }
  int appliedLayout() const { return layoutCount; }
  QScopeConfig* config() const { return scopeConfig; }
  GLScopeView* view() const { return scopeView; }
  QKVDrawView* canvasView() const { return drawView; }
  QCheckBox* lineSelectBox() const { return lineSelect; }
  QCustomSlider* lineSelectSlider() const { return lineSlider; }
  QLabel* lineSelectLabel() const { return lineLabel; }
  QMenu* contextMenu() const { return menu; }
  // The context menu's "Scope Type" list: a choice sets the selected tile.
  QMenu* scopeTypeMenu() const { return typeMenu; }
  QImageButton* layoutImageButton() const { return layoutButton; }
  QString layoutImage() const { return m_layoutImage; }

signals:
  void requestFile(bool dataView, bool layout);
  void showScope();
  void showData();
  void videoFlag(QString name, bool on);
  void snapShot(int size);
  void reflectOnDataView(bool on, int value, int max);

public slots:
  void popMenu();
  void updateCount();
  void onTrackVisible(QString title, bool visible);
  void onShowLayout();
  void onShowData();
  void toggleData();
  void onFrameShot();
  void onFrameJpg();
  void onToggleFull();
  void processMouseEvent(QMouseEvent* event);

  void updateLineSelect(bool enabled, int value, int max);
  void onLineSelectChanged(bool value);
  void onLineValueChanged(int value);
  void resetLinevalue();

  void setScopeType(int x, int y);
  void setScopeFlag(int x, int y, QString flag, bool enable);
  void setScopeFlag(int x, int y, uint32_t flag, bool enable);
  void setScopeSetting(int x, int y, QString flag, int value);
  void trackIntensity(int x, int y, int value);
  void trackQuality(int x, int y, int value);
  void trackGratBrightness(int x, int y, int value);
  void magChanged(int x, int y, double value);
  void panXChanged(int x, int y, double value);
  void panYChanged(int x, int y, double value);
  void toggleUpdateDEVio(int pos, bool enabled);
  void toggleZoom(int x, int y, double value);

protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  void relayout();
  bool applyScopeLayout(bool placeFromQuad);
  void updateScopeSlot(int pos, bool placeFromQuad);
  void refreshFrame();
  // The slot index of a quadrant in the current layout, -1 for none.
  int slotOf(int x, int y) const;
  // Whether the quadrant's settings list holds the key.
  bool quadHolds(int x, int y, const QString& key);
  void setLayoutImage(int count);
  void sendRegion(int32_t left, int32_t right, int32_t first, int32_t end, uint32_t flags);
  int32_t engineLines();
  int32_t engineSamples();
  void setSliderQuietly(int value);

  int layoutCount = -1;
  ScopeSlot scopes[kSlots];
  bool isClosing = false;
  QKVDrawView* drawView = nullptr;
  GLScopeView* scopeView = nullptr;
  QImageButton* layoutButton = nullptr;
  QScopeConfig* scopeConfig = nullptr;
  QCheckBox* lineSelect = nullptr;
  QCustomSlider* lineSlider = nullptr;
  QLabel* lineLabel = nullptr;
  QMenu* menu = nullptr;
  QMenu* typeMenu = nullptr;
  QAction* dataAction = nullptr;
  QImageButton* configButton = nullptr;
  bool updateEngine[kSlots] = {true, true, true, true, true, true};

  QBriscaKVStyle* m_lineStyle = nullptr;
  QString m_layoutImage;
};
