/*
 * Holds the open media's path in one file-level string.
 */
#include "kv_app_base/util/mediafile.h"

namespace {
QString g_mediaFile;
}

QString getMediaFile() { return g_mediaFile; }

void setMediaFile(const QString& path) { g_mediaFile = path; }
