// "Loudness Meter Config": format and window of the first eight loudness
// meters of the hardware layer, kept in the shared configuration store.
// Accept stores them, saves the store and resets the engine, which rebuilds
// its meters from them.
#pragma once

#include <QDialog>

#include "audiomodel.h"

class QComboBox;
class QLabel;
class QPushButton;

class QLoudnessMeterConfig : public QDialog {
  Q_OBJECT
public:
  explicit QLoudnessMeterConfig(QWidget* parent);
  ~QLoudnessMeterConfig() override;

  // Selects in every combo box what the store holds ("None" / "Momentary"
  // for what it does not).
  void loadSettings();
  // The channels of each meter as of the last Accept (0 before any).
  void channelCounts(int counts[audiomodel::kLoudnessMeters]) const;
  bool hasAccepted() const { return m_accepted; }

  QComboBox* formatCombo(int meter) const { return m_format[meter]; }
  QComboBox* modeCombo(int meter) const { return m_mode[meter]; }
  QPushButton* acceptButton() const { return m_accept; }
  QPushButton* cancelButton() const { return m_cancel; }

private slots:
  void on_FormatChanged(int index);
  void on_Accept();

private:
  QLabel* m_label[audiomodel::kLoudnessMeters] = {};
  QComboBox* m_format[audiomodel::kLoudnessMeters] = {};
  QComboBox* m_mode[audiomodel::kLoudnessMeters] = {};
  QPushButton* m_accept = nullptr;
  QPushButton* m_cancel = nullptr;
  int m_counts[audiomodel::kLoudnessMeters] = {};
  bool m_accepted = false;
};
