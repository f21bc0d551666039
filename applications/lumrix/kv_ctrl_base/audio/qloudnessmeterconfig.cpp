/*
 * Edits the stored format and window of each loudness meter as a pair of combo boxes.
 * loadSettings() brings the boxes in line with the store, and a window box is enabled only while
 * its format is not the first entry. Accept writes all pairs back, notes the channel count of each
 * format, resets the engine and closes; Cancel closes without storing.
 */
#include "qloudnessmeterconfig.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"

using namespace audiomodel;

namespace {

const char* const kStyle =
    "*{font-size: 14px;} QWidget{background-color: #3a3a3a; color: #fff; selection-background-color: #00ABFF; "
    "selection-color: #000;} QLabel{background-color: transparent; color: #fff;} "
    "QComboBox{background-color: qlineargradient(spread:repeat, x1:1, y1:0, x2:1, y2:1, stop:0 rgba(84, 84, 84, "
    "255),stop:1 rgba(59, 59, 59, 255));border: 1px solid #000;padding-left: 6px;color: #ffffff;height: 20px;} "
    "QComboBox::disabled{background-color: #404040;color: #656565;border-color: #051a39;}"
    "QPushButton{background-color: qlineargradient(spread:repeat, x1:1, y1:0, x2:1, y2:1, stop:0 rgba(84, 84, 84, "
    "255),stop:1 rgba(59, 59, 59, 255));color: #ffffff;min-width: 80px;border-style: solid;border-width: "
    "1px;border-radius: 3px;border-color: #051a39;padding: 5px;}";

// Finds the entry by its stored value, not its text, and with matching case. An empty or unknown
// value selects the first entry.
void selectStored(QComboBox* combo, const QString& value)
{
  const int i = value.isEmpty() ? -1 : combo->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
  combo->setCurrentIndex(i >= 0 ? i : 0);
}

}  // namespace

QLoudnessMeterConfig::QLoudnessMeterConfig(QWidget* parent) : QDialog(parent)
{
  setWindowTitle(tr("Loudness Meter Config"));
  setFixedSize(275, 380);
  setStyleSheet(QString::fromLatin1(kStyle));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(10, 1, 10, 1);
  grid->setSpacing(2);
  grid->setAlignment(Qt::AlignTop);
  // Each meter takes two grid rows, its label on 2 * i and its boxes on 2 * i + 1. The eighth
  // meter ends on row 15, so the buttons on row 16 sit right below.
  for (int i = 0; i < kLoudnessMeters; ++i) {
    m_label[i] = new QLabel(QStringLiteral("Channel-%1").arg(i + 1), this);
    grid->addWidget(m_label[i], 2 * i, 0);
    m_format[i] = new QComboBox(this);
    for (const StoredChoice& f : kLoudnessFormats)
      m_format[i]->addItem(QString::fromLatin1(f.text), QString::fromLatin1(f.value));
    connect(m_format[i], qOverload<int>(&QComboBox::currentIndexChanged), this, &QLoudnessMeterConfig::on_FormatChanged);
    grid->addWidget(m_format[i], 2 * i + 1, 0);
    m_mode[i] = new QComboBox(this);
    for (const StoredChoice& m : kLoudnessWindows)
      m_mode[i]->addItem(QString::fromLatin1(m.text), QString::fromLatin1(m.value));
    // The format box starts on its first entry, and that was set before its signal was connected,
    // so the window box is disabled by hand.
    m_mode[i]->setEnabled(false);
    grid->addWidget(m_mode[i], 2 * i + 1, 1);
    m_format[i]->view()->setMinimumWidth(265);
  }
  m_accept = new QPushButton(QStringLiteral("Accept"), this);
  grid->addWidget(m_accept, 16, 0);
  connect(m_accept, &QPushButton::clicked, this, &QLoudnessMeterConfig::on_Accept);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  grid->addWidget(m_cancel, 16, 1);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QLoudnessMeterConfig::~QLoudnessMeterConfig() = default;

void QLoudnessMeterConfig::loadSettings()
{
  // The store numbers meters from 1, the arrays from 0.
  for (int i = 0; i < kLoudnessMeters; ++i) {
    selectStored(m_format[i], storedMeterFormat(i + 1));
    // The mode combo follows the format even when the index did not change.
    m_mode[i]->setEnabled(m_format[i]->currentIndex() != 0);
    selectStored(m_mode[i], storedMeterMode(i + 1));
  }
}

// The caller's array must have room for kLoudnessMeters values.
void QLoudnessMeterConfig::channelCounts(int counts[kLoudnessMeters]) const
{
  for (int i = 0; i < kLoudnessMeters; ++i) counts[i] = m_counts[i];
}

// One slot serves all format boxes; sender() tells which row's window box to switch.
void QLoudnessMeterConfig::on_FormatChanged(int index)
{
  for (int i = 0; i < kLoudnessMeters; ++i)
    if (sender() == m_format[i]) m_mode[i]->setEnabled(index != 0);
}

void QLoudnessMeterConfig::on_Accept()
{
  // The order matters: the values are stored and the counts noted before the engine is reset, as
  // the reset rebuilds the meters from the store. done(1) comes last, since it emits accepted and
  // the listeners may ask for the counts at once.
  for (int i = 0; i < kLoudnessMeters; ++i) {
    const QString format = m_format[i]->currentData().toString();
    storeMeter(i + 1, format, m_mode[i]->currentData().toString());
    m_counts[i] = loudnessChannelsOf(format);
  }
  m_accepted = true;
  saveMeterStore();
  if (g_previewEngine) KVPreview_Reset(g_previewEngine);
  done(1);
}
