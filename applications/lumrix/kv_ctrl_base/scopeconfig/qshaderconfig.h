// The "Display Mode" dialog: how the computer-display renderer draws the
// picture (one channel, zebra, clipping, focus, calibration, flips, keys,
// false colour). Every change goes to the engine at once as the display
// mode item; nothing is kept on disk. For ACES image sources it shows the
// output-transform panel instead.
#pragma once

#include <QColor>
#include <QDialog>
#include <QVariant>

#include <functional>
#include <memory>

#include "mediacmd.h"

class QCheckBox;
class QColorButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShaderRange;

class QShaderConfig : public QDialog {
  Q_OBJECT
public:
  explicit QShaderConfig(QWidget* parent = nullptr);

  // Back to "Off" (sent only when another mode was chosen).
  void resetMode();
  // The mode number last chosen, 0 before any choice.
  int mode() const { return int(m_mode.toULongLong()); }
  bool isAces() const { return m_aces; }

  enum Range { Luma, HighLuma, LowLuma, Smoothing, Opacity, Intensity, Brightness, Contrast, Saturation, Warmth,
               Gamma, Chroma, HueDiff, SatDiff, Lightness, kRanges };
  QComboBox* modeChooser() const { return m_modes; }
  QColorButton* colorButton() const { return m_color; }
  QPushButton* browseButton() const { return m_browse; }
  QLineEdit* pathField() const { return m_path; }
  QShaderRange* range(int i) const { return i >= 0 && i < kRanges ? m_ranges[i] : nullptr; }
  QLabel* rangeLabel(int i) const { return i >= 0 && i < kRanges ? m_rangeLabels[i] : nullptr; }
  QCheckBox* interlaced() const { return m_interlaced; }
  QCheckBox* invert() const { return m_invert; }
  QCheckBox* fullRange() const { return m_fullRange; }
  QCheckBox* flip() const { return m_flip; }
  QCheckBox* flop() const { return m_flop; }
  QRadioButton* keyType(int i) const { return i >= 0 && i < 4 ? m_keyTypes[i] : nullptr; }
  QComboBox* odtChooser() const { return m_odt; }

  // The commands sent to the engine so far and the last one.
  int sentCount() const { return m_sentCount; }
  const MEDIACMD& lastSent() const { return *m_lastSent; }

  // Asks for the file of the key and opacity modes; empty when cancelled.
  // Qt's file dialog unless replaced.
  std::function<QString()> chooseFile;

public slots:
  void onItemSelected(int index);
  void onBrowseFile();
  void onOdtSelected(int index);
  void onValueChangedInt(int value);
  void onValueChangedPercent(int value);
  void onValueChangedFloat(float value);
  void onCheckChanged(bool value);
  void onColorChanged(QColor value);
  void sendSettings();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void disableModeControls();

  bool m_aces = false;
  int m_sentCount = 0;
  std::unique_ptr<MEDIACMD> m_lastSent;
  QVariant m_mode;
  QComboBox* m_modes = nullptr;
  QColorButton* m_color = nullptr;
  QColor m_clipColour, m_focusColour, m_simpleKeyColour, m_despillColour;
  QPushButton* m_browse = nullptr;
  QLineEdit* m_path = nullptr;
  QLabel* m_rangeLabels[kRanges] = {};
  QShaderRange* m_ranges[kRanges] = {};
  QCheckBox *m_interlaced = nullptr, *m_invert = nullptr, *m_fullRange = nullptr, *m_flip = nullptr,
            *m_flop = nullptr;
  QRadioButton* m_keyTypes[4] = {};
  QLabel* m_odtLabel = nullptr;
  QComboBox* m_odt = nullptr;
  QLabel* m_odtLabels[6] = {};
  QShaderRange* m_odtRanges[6] = {};
};
