// NDI source finder: the finder calls of the NDI runtime layer.
#ifndef NDIFIND_H
#define NDIFIND_H

#include "ndi.h"

#endif
