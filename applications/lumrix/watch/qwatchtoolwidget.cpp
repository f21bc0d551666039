/*
 * Builds a panel in which the user picks a source folder, a target folder and a job, and turns a
 * single toggle into a start or stop request to the owner. The constructor makes the controls,
 * restores the last choices from the application's settings and only then connects what stores a
 * new job. Browsing and job changes write straight back to the same settings keys. onWatch reads
 * the toggle's state, locks the inputs while it is on and emits the signals; no folder is watched
 * here.
 */
#include "watch/qwatchtoolwidget.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvtheme.h"
#include "placeholders/calllog.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"

namespace {

QTransportButton* makeButton(const char* label, QWidget* parent)
{
  auto* b = new QTransportButton(true, label, parent);
  b->setTextAlignment(Qt::AlignHCenter);
  b->setHoverCursor(false);
  b->setFillColor(QColor(234, 234, 234, 255));
  b->setRounded(false);
  b->setSelected(false);
  b->setBoxHighlight(false);
  return b;
}

} // namespace

QWatchToolWidget::QWatchToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QWatchToolWidget::QWatchToolWidget", title, number, owner);
  if (owner) {
    // The owner is known only as a QWidget, so its slots are found by name at run time; an owner
    // that lacks them gives a Qt warning and no compile error.
    connect(this, SIGNAL(startWatch(QString, QString, QString)), owner, SLOT(onStartWatch(QString, QString, QString)));
    connect(this, SIGNAL(stopWatch()), owner, SLOT(onStopWatch()));
  }
  m_sourceField = new QLineEdit(this);
  m_sourceButton = makeButton("source", this);
  m_targetField = new QLineEdit(this);
  m_targetButton = makeButton("target", this);
  connect(m_sourceButton, SIGNAL(clicked()), this, SLOT(onBrowseSource()));
  connect(m_targetButton, SIGNAL(clicked()), this, SLOT(onBrowseTarget()));

  m_jobBox = new QComboBox(this);
  auto* style = new QBriscaKVStyle;
  // setStyle takes no ownership, so the box is made the style's parent and frees it.
  style->setParent(m_jobBox);
  m_jobBox->setStyle(style);
  m_jobBox->addItems({QStringLiteral("Analysis"), QStringLiteral("Make RUZuvor"), QStringLiteral("Make Reference Movie")});
  // The panel's choices, at the top level of the application's settings.
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  // The job is stored by its text, so the list may be reordered; a text that is no longer in it
  // gives index -1, and no job is selected.
  if (settings.contains(QStringLiteral("last_watch_action")))
    m_jobBox->setCurrentIndex(m_jobBox->findText(settings.value(QStringLiteral("last_watch_action")).toString(),
                                                 Qt::MatchExactly | Qt::MatchCaseSensitive));
  else
    m_jobBox->setCurrentIndex(0);
  // Connected after the restore, so restoring stores nothing.
  connect(m_jobBox, SIGNAL(currentIndexChanged(QString)), this, SLOT(onActionChanged(QString)));

  m_watchButton = makeButton("watch", this);
  m_watchButton->setBoxHighlight(true);
  connect(m_watchButton, SIGNAL(clicked()), this, SLOT(onWatch()));

  if (settings.contains(QStringLiteral("last_watch_source")))
    m_sourceField->setText(settings.value(QStringLiteral("last_watch_source")).toString());
  if (settings.contains(QStringLiteral("last_watch_target")))
    m_targetField->setText(settings.value(QStringLiteral("last_watch_target")).toString());
  // By now all controls exist, which a resize needs: layoutControls uses them without a null test.
  restoreSettings(true, true);
  setMinimumSize(dpiPadding() + 268, 144);
  setMaximumSize(dpiPadding() + 800, 400);
  layoutControls();
}

void QWatchToolWidget::browse(const char* key, const QString& caption, QLineEdit* field)
{
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  const QString start = settings.value(QLatin1String(key)).toString();
  const QString folder = QFileDialog::getExistingDirectory(nullptr, caption, start,
                                                           QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // A cancelled dialog returns an empty string, and both the stored folder and the field then stay
  // as they were.
  if (folder.isEmpty() || !QFileInfo::exists(folder)) return;
  settings.setValue(QLatin1String(key), folder);
  field->setText(folder);
}

void QWatchToolWidget::onBrowseSource() { browse("last_watch_source", tr("Browse source folder"), m_sourceField); }

void QWatchToolWidget::onBrowseTarget() { browse("last_watch_target", tr("Browse target folder"), m_targetField); }

void QWatchToolWidget::onActionChanged(QString action)
{
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  settings.setValue(QStringLiteral("last_watch_action"), action);
}

void QWatchToolWidget::onWatch()
{
  // The inputs are locked before the signal goes out, so the texts sent stay those on display
  // until the watch is stopped.
  const bool on = m_watchButton->isSelected();
  for (QWidget* w : {static_cast<QWidget*>(m_sourceButton), static_cast<QWidget*>(m_sourceField),
                     static_cast<QWidget*>(m_targetButton), static_cast<QWidget*>(m_targetField),
                     static_cast<QWidget*>(m_jobBox)})
    w->setEnabled(!on);
  if (on) emit startWatch(m_sourceField->text(), m_targetField->text(), m_jobBox->currentText());
  else emit stopWatch();
}

void QWatchToolWidget::resizeEvent(QResizeEvent*) { layoutControls(); }

void QWatchToolWidget::layoutControls()
{
  // right() and bottom() name the last pixel inside, so the gaps are 5 pixels: at width 300 the
  // source field covers x 6 to 233 and its button 239 to 298.
  const int w = width();
  m_sourceField->setGeometry(6, 6, w - 72, 24);
  m_sourceButton->setGeometry(m_sourceField->geometry().right() + 6, 6, 60, 24);
  m_targetField->setGeometry(6, m_sourceButton->geometry().bottom() + 6, w - 72, 24);
  m_targetButton->setGeometry(m_targetField->geometry().right() + 6, m_targetField->y(), 60, 24);
  m_jobBox->setGeometry(6, m_targetField->geometry().bottom() + 6, w - 12, 24);
  m_watchButton->setGeometry(m_targetField->geometry().right() + 6, m_jobBox->geometry().bottom() + 6, 60, 24);
}
