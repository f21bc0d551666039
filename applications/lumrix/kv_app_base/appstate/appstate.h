// Values the whole application shares outside any window: the open media
// file, the video line numbering of the open source, the active picture
// area and the version text; and a few object-tree helpers. GUI thread.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

QString getOpenFilePath();
void setOpenFilePath(const QString& path);

// The application is built in its QC layout.
bool isQcBuild();

// Asks the open engine for the first video line of each field and whether
// the source is interlaced; true when any of the three changed. With no
// engine open the values stay as they were.
bool updateLineNumbering();
bool isLineNumberingInterlaced();
int getField1StartLine();
int getField2StartLine();
int getFirstVideoLine();
int getLastStartLine();

void setActiveArea(int left, int right, int top, int bottom);
QRect getActiveArea();

// Copies the web player of that version (css, images, js) into the folder.
void exportWebPlayer(const QString& folder, int version);

// "v<major>.<minor>.<build>".
QString appVersionString();

// The topmost ancestor, the object itself when it has no parent.
QObject* rootObject(QObject* object);
// Sum of the widget's and each ancestor's geometry position.
void accumulatedPosition(QWidget* widget, QPoint& out);
