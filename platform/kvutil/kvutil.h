// Own layer standing in for the maker's utility library KVUtil: configuration
// store, log, OS wrappers, locked lists, memory, four-character codes and
// string conversions. It holds only what the suite calls, in the shape it
// calls it; no Windows behaviour is emulated beyond that.
#pragma once

#include "kvtypes.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvmem.h"
#include "kvpool.h"
#include "kvos.h"
#include "kvlist.h"
#include "kvm3u8.h"
#include "kvfcc.h"
#include "kvstr.h"
#include "kvversion.h"
#include "kvlang.h"
#include "kvs3.h"
#include "kvxc.h"
