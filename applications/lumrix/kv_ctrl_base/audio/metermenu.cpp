/*
 * Carries out the meter menus' choices: the monitored pair goes to the open preview engine, the
 * loudness scale to the hardware layer, and the actions' check marks are set to match. The set-up
 * dialog's channel counts reach the meters before the scale command is built from them.
 */
#include "metermenu.h"

#include <QAction>

#include "audiomodel.h"
#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "qaudiometers.h"
#include "qloudnessmeterconfig.h"

namespace metermenu {

void selectPair(QAction* const* pairs, int pair)
{
  // pairs must hold kPairs actions. Without an engine the mark still moves, though nothing is
  // sent.
  if (pair < 0 || pair >= kPairs) return;
  if (g_previewEngine) {
    MEDIACMD cmd;
    audiomodel::monitorPairBlock(&cmd, pair);
    KVPreview_SetMode(g_previewEngine, &cmd);
  }
  for (int k = 0; k < kPairs; ++k) pairs[k]->setChecked(k == pair);
}

void resetPairs(QAction* const* pairs)
{
  selectPair(pairs, 0);
  if (!g_previewEngine) return;
  // Pair 0 stays out of the loop. Five channels show k = 1 and 2 (needing 3 and 5) and hide k = 3,
  // which needs 7.
  const int channels = KVPreview_SourceAudioChannels(g_previewEngine, nullptr);
  // The pair whose first channel is 2k+1 needs that many channels.
  for (int k = 1; k < kPairs; ++k) pairs[k]->setVisible(channels >= 2 * k + 1);
}

void checkWindow(QAction* momentary, QAction* shortTerm, QAction* integrated)
{
  const int window = QAudioMeters::loudnessWindow();
  integrated->setChecked(window == 3);
  shortTerm->setChecked(window == 2);
  momentary->setChecked(window != 2 && window != 3);
}

void checkOnly(std::initializer_list<QAction*> actions, QAction* chosen)
{
  // If chosen is not in the list, all are cleared.
  for (QAction* a : actions) a->setChecked(a == chosen);
}

void openConfig(QLoudnessMeterConfig* dialog, QAudioMeters* meters)
{
  dialog->loadSettings();
  if (dialog->hasAccepted()) {
    int counts[audiomodel::kLoudnessMeters];
    dialog->channelCounts(counts);
    meters->setLoudnessChannels(counts);
  }
  dialog->show();
}

void acceptConfig(QLoudnessMeterConfig* dialog, QAudioMeters* meters)
{
  int counts[audiomodel::kLoudnessMeters];
  dialog->channelCounts(counts);
  meters->setLoudnessChannels(counts);
  MEDIACMD cmd;
  audiomodel::loudnessScaleBlock(&cmd, meters->meterMode(), QAudioMeters::loudnessWindow(), meters->loudnessMode(),
                                 meters->loudnessFormat());
  // Unlike the pair, this is sent without testing for an open engine.
  mcmdSetMode(nullptr, &cmd);
}

}  // namespace metermenu
