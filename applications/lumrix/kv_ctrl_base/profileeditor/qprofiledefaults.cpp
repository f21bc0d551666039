// The default parameter list of a metadata profile.
#include "kv_ctrl_base/conformqc/qmetaconform.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "qprofileeditor.h"

namespace {

// The flag serves twice: defaultList() picks the starting value by it and isTextKey() returns it,
// so changing one entry changes both answers.
struct FixedKey {
  const char* name;
  bool text; // an empty string, else the integer 0
};

// The tree receives the keys in this order, ahead of the metadata ids. Lookups ignore case, so two
// names that differ in case alone would count as one, and the earlier entry would win.
constexpr FixedKey kFixedKeys[] = {
    {"video-channels", false}, {"video-size", false}, {"video-width", false}, {"video-height", false},
    {"video-bit-count", false}, {"video-compression", false}, {"video-compression-string", true},
    {"video-size-image", false}, {"video-fcc-type", false}, {"video-fcc-handler", false},
    {"video-language", true}, {"video-scale", false}, {"video-rate", false}, {"video-start", false},
    {"video-initial-frames", false}, {"video-suggested-buffer-size", false}, {"video-quality", false},
    {"video-sample-size", false}, {"video-color-primaries", false}, {"video-transfer-function", false},
    {"video-conversion-matrix", false}, {"video-name", true}, {"video-dr-flags", false},
    {"video-file-type", false}, {"video-file-type-string", true},

    {"audio-channels", false}, {"audio-format-tag", true}, {"audio-samples-per-sec", false},
    {"audio-avg-bytes-per-sec", false}, {"audio-block-align", false}, {"audio-bits-per-sample", false},
    {"audio-size", false}, {"audio-fcc-type", false}, {"audio-fcc-handler", false}, {"audio-language", true},
    {"audio-scale", false}, {"audio-rate", false}, {"audio-start", false}, {"audio-initial-frames", false},
    {"audio-quality", false}, {"audio-sample-size", false}, {"audio-name", true}, {"audio-dr-flags", false},
    {"audio-file-type", false},

    {"system-micro-sec-per-frame", false}, {"system-max-bytes-per-sec", false},
    {"system-padding-granularity", false}, {"system-flags", false}, {"system-initial-frames", false},
    {"system-suggested-buffer-size", false}, {"system-width", false}, {"system-height", false},
    {"system-caps", false}, {"system-scale", false}, {"system-rate", false}, {"system-length", false},
    {"system-file-type-string", true}, {"system-type", false}, {"system-mf-caps", false},
    {"system-vid-standard", false}, {"system-dr-flags", false}, {"system-file-type-integer", false},
};
// 25 + 19 + 18 = 62; adding or removing a key stops the build until the count here is changed too.
static_assert(sizeof kFixedKeys / sizeof kFixedKeys[0] == 62, "25 video, 19 audio and 18 system keys");

// Metadata ids by range; the text fields are the first range.
struct IdRange {
  // Both ends belong to the range: {4097, 4139} stands for 43 ids, not 42.
  int first, last;
};
// 84 + 43 + 54 = 181 ids. The test id < 84 in defaultList() and in isTextKey() repeats the end of
// the first range, so the three places have to change together.
constexpr IdRange kMetaRanges[] = {{0, 83}, {4097, 4139}, {65536, 65589}};

QParamList defaultList()
{
  // 62 fixed keys and 181 metadata keys make 243 parameters, built anew on each call.
  QParamList list;
  for (const FixedKey& k : kFixedKeys)
    list.append(QParam(QString::fromLatin1(k.name), k.text ? QVariant(QString("")) : QVariant(0)));
  for (const IdRange& r : kMetaRanges)
    for (int id = r.first; id <= r.last; ++id)
      list.append(QParam(metaKey(id), id < 84 ? QVariant(QString("")) : QVariant(0)));
  return list;
}

} // namespace

// False has two meanings, a numeric key and a key found in neither table; known tells them apart
// and may be null. Each call searches both tables from the start and builds the metadata names as
// it goes.
bool QProfileEditor::isTextKey(const QString& key, bool* known)
{
  // Set first, so that the returns inside both loops leave it true.
  if (known) *known = true;
  for (const FixedKey& k : kFixedKeys)
    if (key.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0) return k.text;
  for (const IdRange& r : kMetaRanges)
    for (int id = r.first; id <= r.last; ++id)
      if (key.compare(metaKey(id), Qt::CaseInsensitive) == 0) return id < 84;
  if (known) *known = false;
  return false;
}

void QProfileEditor::defaultParams(QSettingsTreeWidget* tree)
{
  if (!tree) return;
  QParamList list = defaultList();
  tree->loadParams(list, true);
}
