// Parameter look-up of the settings panel's lists.
#pragma once

#include "qparam.h"

// True when the list holds a valid parameter of that name (case ignored).
bool hasParam(const QParamList& list, const QString& name);
