// The scope layout dialog: the layout buttons, the six scope tiles, the
// options panel of the selected tile, the per-tile settings store under
// "quadrants", and the option changes of the selected tile with the signals
// the wave/vector panel listens to.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>

#include <QDialog>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

class QImageButton;
class QSettings;
class QScopeWidget;
#include "kv_ctrl_base/controlgroup/qcontrolgroup.h"

class QScopeConfig : public QDialog {
  Q_OBJECT
public:
  using SettingsList = QList<QPair<QString, QVariant>>;

  // While one lives, the dialog's store reads and writes share one store
  // object: the keys they create reach the settings file in one write when
  // it ends (a fresh store creates every key of a tile at its first read).
  // Nested ones use the outer one's.
  class StoreBatch {
  public:
    explicit StoreBatch(QScopeConfig* config);
    ~StoreBatch();
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

  private:
    QScopeConfig* m_config;
    QSettings* m_outer;
    std::unique_ptr<QSettings> m_own;
  };

  // Writes the first-start settings when the store has no "quadrants" yet,
  // then builds the layout buttons, the six tiles and the options panel and
  // selects the stored tile.
  explicit QScopeConfig(const QString& group, QWidget* parent = nullptr);

  // The list position a stored option value stands for, as chooseOption
  // stored it (a position for some lists, the position's value for the
  // others): nitsscale 2560 is the first entry, mvscale 2 the third. -1 for
  // a key that is no list or a value no entry gives.
  static int listPosition(const QString& key, int stored);

  // The tile at a column and row, null for none.
  QScopeWidget* tileAt(int x, int y) const;
  // The first selected tile, null for none.
  QScopeWidget* selectedTile() const;
  const QList<QScopeWidget*>& tiles() const { return m_tiles; }
  // The layout buttons for 1, 2, 3, 4 and 6 tiles; the 3-tile one is never
  // made (null).
  QImageButton* layoutButton(int i) const { return i >= 0 && i < 5 ? m_layoutButtons[i] : nullptr; }
  // The tiles' rectangle of the current layout.
  QRect tileArea() const;

  // Geometry from the dialog's settings group when asked; hides the dialog.
  void restoreSettings(bool restoreGeometry);
  // Geometry and visibility into the group, unless saving is suppressed.
  void saveSettings();
  void saveWindowState() { saveSettings(); }
  // Re-applies the options panel's dim-dependent style sheets (after a
  // theme or dim level change).
  void applyTheme();
  QControlGroup* optionsPanel() const { return m_controls; }

  // Tile count of the layout (1, 2, 3, 4 or 6).
  int layout() const { return m_layout; }
  // Stores the count and writes it as "quadrants"/"count_quad"; other
  // counts are refused.
  void setLayout(int count);

  // The quadrant's list: ("quad", QPoint(x, y)) and the restore keys in
  // their order; its slot index into *pos (left as it was for a quadrant
  // the layout lacks). Empty for a quadrant outside the 3 x 2 grid.
  SettingsList quadSettings(int x, int y, int* pos = nullptr);
  // The list of the quadrant of slot `slot` in the current layout; empty
  // for a slot the layout lacks.
  SettingsList scopeSettings(int slot, int* pos = nullptr);
  // Slot index of a quadrant in the current layout, -1 for none.
  int slotOfQuad(int x, int y) const;
  // Quadrant of a slot index in the current layout; false for none.
  bool quadOfSlot(int slot, int* x, int* y) const;

  // One stored value of a quadrant; a key never stored is stored first (0,
  // "quality" 100). The overlay keys live in "quad00" whichever quadrant.
  // Null outside the grid.
  QVariant readSetting(const QString& key, int x, int y);
  // Stores a value; the other keys of its exclusive group become false.
  void writeSetting(const QString& key, const QVariant& value, int x, int y);
  void writeDefaults();

  // What the dialog's tiles and option controls do, on the selected
  // quadrant: each stores the new value and then tells the panel.
  // Selects the tile and loads it; others are deselected.
  void selectQuad(int x, int y);
  void onScopeClicked(int x, int y) { selectQuad(x, y); }
  int selectedX() const { return m_selX; }
  int selectedY() const { return m_selY; }
  void chooseLayout(int count);                     // then updateCount()
  void chooseScopeType(int dialogNumber);           // "type", then setScopeType
  void toggleOption(const QString& key, bool checked);  // the option boxes
  void chooseOption(const QString& key, int index);     // the option lists
  void trackValue(const QString& key, int value);       // intensity, quality, gratBrightness
  void changeValue(const QString& key, double value);   // mag, panx, pany (cut to 3 decimals)
  void changeZoom(double value);

  // The histogram calibration, emulation and curve commands by the name of
  // the button that asks for them ("CalibSet", "CalibLoad", ...): sent to
  // the engine, a file asked for first where the command needs one. Nothing
  // is sent while the dialog is hidden, with no tile selected, for an
  // unknown name, when the file choice is cancelled or the path does not
  // fit the command. True when sent.
  bool pressedHistogram(const QString& name);
public slots:
  // The same for the sending button, which is unchecked.
  void PressedHistogram();

public:
  // Asks for the file of a calibration command (save or open, caption);
  // empty when cancelled. Qt's file dialog unless replaced.
  std::function<QString(bool save, const QString& caption)> chooseFile;

  QString settingsGroup;
  bool noSave = false;

  // The stored flag and number of the selected tile, as the options panel
  // reads them (true and 0 with no tile selected).
  Q_INVOKABLE bool settingBool(const QString& key);
  Q_INVOKABLE int settingInt(const QString& key);

public slots:
  // The options panel's type buttons.
  void showPicture() {}
  void showVector() { showType(1); }
  void showWave() { showType(2); }
  void showWaveRGB() { showType(3); }
  void showHistogram() { showType(4); }
  void showGamut() { showType(5); }
  void showSafe() {}
  void showData() {}
  void showSetup() {}
  void showStatus() { showType(10); }
  void showAudVector() { showType(11); }
  void showAudPhase() { showType(12); }
  void showAudHisto() { showType(13); }
  void showAudWave() { showType(14); }
  void showAudSpectrum() { showType(15); }
  void showAudMeters() { showType(16); }
  void showAudLoudness() { showType(17); }
  void showAudSurround() { showType(18); }
  // Opens the display-mode dialog modally and destroys it when it closes.
  void onDisplayShader();

  // The options panel's controls: each stores its option for the selected
  // tile and tells the wave/vector panel.
  void toggleGraticule(bool v) { shownOption("graticule", v); }
  void toggleActionSafe(bool v) { shownOption("actionsafe", v); }
  void toggleTitleSafe(bool v) { shownOption("titlesafe", v); }
  void toggleGraphicSafe(bool v) { shownOption("graphicsafe", v); }
  void togglePictureFrame(bool v) { shownOption("pictureframe", v); }
  void toggleActiveRegion(bool v) { shownOption("activeregion", v); }
  void toggle8BitProcessing(bool v) { panelOption("8bitprocessing", v); }
  void toggleMarks100(bool v) { shownOption("marks100", v); }
  void toggleMarks75(bool v) { shownOption("marks75", v); }
  void toggleLines(bool v) { shownOption("lines", v); }
  void toggleTri601(bool v) { panelOption("tri601", v); }
  void toggleTri709(bool v) { panelOption("tri709", v); }
  void toggleTri2020(bool v) { panelOption("tri2020", v); }
  void toggleTriP3(bool v) { panelOption("trianglep3", v); }
  void toggleChromaticityInvert(bool v);
  void toggleChromaticityBlack(bool v);
  void toggleAngleMarker(bool v) { shownOption("anglemarker", v); }
  void toggleSkinTone(bool v) { shownOption("skintone", v); }
  void toggleLumaStick(bool v) { shownOption("lumastick", v); }
  void toggleParade(bool v) { panelOption("parade", v); }
  void toggleOnlyLuma(bool v) { panelOption("onlyluma", v); }
  void toggleHistogramType(int i);
  void toggleFullScale(bool v) { panelOption("fullscale", v); }
  void toggleColor(bool v) { panelOption("color", v); }
  void toggleWhiteScope(bool v) { panelOption("scopewhite", v); }
  void trackIntensity(int v) { if (panelReady()) trackValue(QStringLiteral("intensity"), v); }
  void trackQuality(int v) { if (panelReady()) trackValue(QStringLiteral("quality"), v); }
  void trackGratBrightness(int v) { if (panelReady()) trackValue(QStringLiteral("gratBrightness"), v); }
  void magChanged(double v) { if (panelReady()) changeValue(QStringLiteral("mag"), v); }
  void panXChanged(double v) { if (panelReady()) changeValue(QStringLiteral("panx"), v); }
  void panYChanged(double v) { if (panelReady()) changeValue(QStringLiteral("pany"), v); }
  void toggleLissajousxy(bool v) { panelOption("xylissajous", v); }
  void toggleLissajous(bool v) { panelOption("lissajous", v); }
  void togglePolar(bool v) { panelOption("polar", v); }
  void toggleAmpLinear(bool v) { panelOption("amplinear", v); }
  void toggleAmpLog(bool v) { panelOption("amplog", v); }
  void toggleScaleLinear(bool v) { panelOption("scalelinear", v); }
  void toggleScaleSqrt(bool v) { panelOption("scalesqrt", v); }
  void toggleScaleCbrt(bool v) { panelOption("scalecbrt", v); }
  void toggleScaleLog(bool v) { panelOption("scalelog", v); }
  void toggleScaleRLog(bool v) { panelOption("scalerlog", v); }
  void toggleUpdateDEVio(bool enabled);
  void toggleZoom(double v) { if (panelReady()) changeZoom(v); }
  void toggleLowPass(bool v) { panelOption("lowpass", v); }
  void toggleComposite(bool v) { panelOption("composite", v); }
  void toggleMvScale(int i) { panelList("mvscale", i); }
  void toggleNITSScale(int i) { panelList("nitsscale", i); }
  void toggleHiLoX2(int i) { panelList("hilox2", i); }
  void toggleWaveChannel(int i) { panelList("wavechannel", i); }
  void toggleWaveFunction(int i) { panelList("wavefunction", i); }
  void toggleWaveMono(bool v) { panelOption("wavemono", v); }
  void toggleWaveStereo(bool v) { panelOption("wavestereo", v); }
  void toggleWaveWindow(int i) { panelList("wavewindow", i); }
  void toggleWaveResolution(bool v) { panelOption("waveresolution", v); }
  void toggleWaveScale(int i) { panelList("wavescale", i); }
  void toggleWaveDisplay(int i) { panelList("audvtype", i); }
  void toggleWaveConfig(int i) { panelList("audmeterconfig", i); }
  void toggleWaveOffset(int i) { panelList("audmeteroffset", i); }

signals:
  void setScopeType(int x, int y);
  void updateCount();
  void toggleUpdateDEVio(int pos, bool enabled);
  void toggleZoom(int x, int y, double value);
  void trackIntensity(int x, int y, int value);
  void trackQuality(int x, int y, int value);
  void trackGratBrightness(int x, int y, int value);
  void magChanged(int x, int y, double value);
  void panXChanged(int x, int y, double value);
  void panYChanged(int x, int y, double value);
  void setScopeFlag(int x, int y, QString flag, bool enable);
  void setScopeSetting(int x, int y, QString flag, int value);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  SettingsList listFor(int x, int y);
  // The panel is made and no tile is being loaded into it.
  bool panelReady() const;
  void panelOption(const char* key, bool v) { if (panelReady()) toggleOption(QString::fromLatin1(key), v); }
  // The options that change what the main picture shows only act while the
  // dialog is on screen.
  void shownOption(const char* key, bool v) { if (isVisible()) panelOption(key, v); }
  void panelList(const char* key, int i) { if (panelReady()) chooseOption(QString::fromLatin1(key), i); }
  void showType(int type);
  // Puts the tile's stored options into the panel without telling anyone.
  void loadPanel(int x, int y);
  bool hasSelection() const { return m_selX >= 0 && m_selY >= 0; }
  void markLayoutButton(int count);
  void applyLayout();
  void fitToLayout();
  void layoutTiles();
  static bool tileShown(int layout, int x, int y);

  QSettings* m_batch = nullptr;
  int m_layout = 2;
  int m_selX = -1, m_selY = -1;
  bool m_constructing = true;
  bool m_loading = false;
  QControlGroup* m_controls = nullptr;
  QImageButton* m_layoutButtons[5] = {};
  QList<QScopeWidget*> m_tiles;
};
