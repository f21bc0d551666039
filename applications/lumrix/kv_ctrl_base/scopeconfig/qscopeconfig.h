// The scope configuration dialog and its options panel, as far as this
// library needs them: the settings members, the layout and per-quadrant
// settings store under "quadrants", the option changes of the selected
// quadrant with the signals the wave/vector panel listens to, and the
// option widgets.
#pragma once

#include <stdint.h>

#include <functional>

#include <QDialog>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

class QControlGroup;
class QDoubleSpinBox;
class QImageButton;
class QLabel;
class QScopeWidget;

class QScopeConfig : public QDialog {
  Q_OBJECT
public:
  using SettingsList = QList<QPair<QString, QVariant>>;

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
  void toggleUpdateDEVio(bool enabled);
  void changeZoom(double value);

  // The histogram calibration, emulation and curve commands by the name of
  // the button that asks for them ("CalibSet", "CalibLoad", ...): sent to
  // the engine, a file asked for first where the command needs one. Nothing
  // is sent while the dialog is hidden, with no tile selected, for an
  // unknown name, when the file choice is cancelled or the path does not
  // fit the command. True when sent.
  bool pressedHistogram(const QString& name);
  // The same for the sending button, which is unchecked.
  void PressedHistogram();
  // Asks for the file of a calibration command (save or open, caption);
  // empty when cancelled. Qt's file dialog unless replaced.
  std::function<QString(bool save, const QString& caption)> chooseFile;

  QString settingsGroup;
  bool noSave = false;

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
  bool hasSelection() const { return m_selX >= 0 && m_selY >= 0; }
  void markLayoutButton(int count);
  void applyLayout();
  void fitToLayout();
  void layoutTiles();
  static bool tileShown(int layout, int x, int y);

  int m_layout = 2;
  int m_selX = -1, m_selY = -1;
  bool m_constructing = true;
  QControlGroup* m_controls = nullptr;
  QImageButton* m_layoutButtons[5] = {};
  QList<QScopeWidget*> m_tiles;
};

class QControlGroup : public QWidget {
  Q_OBJECT
public:
  explicit QControlGroup(QWidget* parent = nullptr);

  int scopeType() const;
  // Shows or hides the thirteen option widgets together.
  void setControlsVisible(bool visible);

  // The captions and spin boxes the dim level styles: captions fade with
  // the dim, the spin boxes stay fully drawn.
  void applyTheme();
  static QString captionSheet(int dim);
  static QString spinBoxSheet();

  int32_t currentScopeType = 1;
  // The histogram calibration, emulation and curve controls, in this order.
  QWidget* options[13] = {};
  QLabel *m_lblMag = nullptr, *m_lblPanX = nullptr, *m_lblPanY = nullptr, *m_lblGratBrightness = nullptr,
         *m_lblIntensity = nullptr;
  QDoubleSpinBox *m_spinMag = nullptr, *m_spinPanX = nullptr, *m_spinPanY = nullptr;
};
