// The browser's own pictures, each drawn from one vector outline: the
// folder (128 and 256 wide), its mask, the parent-folder arrow, the
// previous, next and remove buttons and a plain file.
#pragma once

#include <QPixmap>
#include <QString>

namespace browser {

// Known names: ":/images/folder128.png", ":/images/folder256.png",
// ":/images/folder_mask.png", ":/images/dotdot.png", ":/images/prev.png",
// ":/images/next.png", ":/images/remove.png", ":/images/file.png",
// ":/images/folder32.png" and the strip's arrows ":/images/up.png",
// ":/images/down.png", ":/images/left.png", ":/images/right.png", and the
// drives ":/images/drive_normal.png", "drive_windows", "drive_removable",
// "drive_floppy", "drive_dvd" and "drive_video" (same folder and suffix). Any
// other name is loaded as a file.
QPixmap picture(const QString& name);

} // namespace browser
