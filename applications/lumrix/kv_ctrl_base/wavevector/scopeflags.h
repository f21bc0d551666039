// The vocabulary of one scope slot: the engine's scope type codes, the
// option names and their view-flag bits, the setting fields, the rules by
// which a live option change and the restore of a stored quadrant apply
// them to a slot record.
#pragma once

#include <stdint.h>

#include <functional>

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include "kv_ctrl_base/scopeview/scopeslot.h"

namespace scopeflags {

// A quadrant's stored settings as the configuration dialog hands them:
// ("quad", QPoint(column, row)) first, then key and value pairs.
using SettingsList = QList<QPair<QString, QVariant>>;

// The engine's code of a scope kind numbered by the dialog (0 to 19, 19
// the sound and picture sync overlay); 2 for a number without a kind.
uint32_t engineScopeType(int dialogNumber);
// A new type code that keeps the top byte of the old one.
uint32_t changedScopeType(uint32_t oldType, int dialogNumber);
// The view-flag bit of an option name; 0 for names without one.
uint32_t scopeFlagBit(const QString& name);
// The five options that belong to the main picture's overlays.
bool isVideoFlag(const QString& name);

// Applies a bit to the slot by the rules of its group: a choice of one of
// four on the audio scopes, plain bits elsewhere. False when nothing
// changed and nothing is to be sent (bit 0 off the audio scopes).
bool applyFlagBit(ScopeSlot& slot, uint32_t bit, bool enable);
// An option change as the dialog sends it, turned into the bit and sense
// the restore of the stored value gives, then applied as applyFlagBit.
bool applyNamedFlag(ScopeSlot& slot, const QString& name, bool enable);
// Replaces a setting field of the flags with a value already shifted into
// it by the dialog. A key without a field changes nothing.
void applySetting(ScopeSlot& slot, const QString& key, int value);

// Applies a quadrant's stored list to the record of slot `index`, first
// matching rule per pair, in list order. The safe-area names go to
// `videoFlag`, for slot 0 only.
void restoreSettings(ScopeSlot& slot, int index, const SettingsList& list,
                     const std::function<void(const QString&, bool)>& videoFlag);

}  // namespace scopeflags
