// The export groups of the store ("Corvane"/"lumrix", "ExportProfiles"): the
// window's one store, as on a case-blind registry.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "exportvalues.h"

// Appends every stored group in the store's order.
void readExportGroups(QList<QExportGroup>& groups);
QStringList exportGroupNames(const QList<QExportGroup>& groups);
// A copy of the first group of that name (ignoring case), else an empty group.
QExportGroup findExportGroup(const QList<QExportGroup>& groups, const QString& name);
// True for a dotted-quad IPv4 text (each part 1-3 digits, 0-255).
bool isDottedQuad(const QString& text);
