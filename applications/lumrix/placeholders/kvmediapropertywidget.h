// The media property view is built: qtCommon/kvcapture/qtpropertybrowser.
#pragma once

#include "kvcapture/qtpropertybrowser/kvmediapropertywidget.h"
