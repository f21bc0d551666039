// The application's utility unit: a recursive folder copy and the handling
// of name lists (event and rule names written as display names, Black
// Frame, or as keys, black-frame).
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// Copies the tree under source into target; files already at the target
// are kept.
void copyFolder(const QString& source, const QString& target);

// Cleans (for lists of existing files), merges and sorts two name lists.
void mergeNameLists(const QString& fileA, const QString& fileB, QList<QVariant>& listA, QList<QVariant>& listB);

// Each text stays once, at its last place.
void removeDuplicateNames(QList<QVariant>& list);

// audio_peak-level gives Audio Peak Level; audio_peak gives Audio_peak.
QString displayName(const QString& name);

// Order by display form, case ignored.
bool displayNameLess(const QString& a, const QString& b);
