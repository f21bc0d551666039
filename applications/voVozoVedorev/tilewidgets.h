// What the browser's two tile tables (the drive strip and the folder view)
// and their tiles share: optional connections to a parent, pictures read
// from side files, and the table's look.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <Qt>

class QObject;
class QTableWidget;

namespace browser {

// Connects a signal to a member of the receiver when the receiver has one
// of that signature (a slot, or a signal to pass it on); nothing otherwise.
void connectIfOffered(QObject* sender, const char* signal, QObject* receiver, const char* member,
                      Qt::ConnectionType type = Qt::AutoConnection);

// A picture file; one whose content does not say its format is read in the
// format its suffix names (GUI thread: it goes through a pixmap).
QImage loadPicture(const QString& path);

// A table of tiles: no editing, one tile selected at a time, no frame,
// grid or corner button, pixel scrolling, white text on `base`.
void setUpTileTable(QTableWidget* table, const QColor& base, const QColor& highlight);

} // namespace browser
