// Each engine test starts from a fresh configuration: a private folder for
// the shared configuration and the log, removed when the test ends. The
// folder handling is the suite's one (configscratch.h); the engine tests
// call it by these names.
#pragma once

#include "configscratch.h"

namespace pe_env {

using lumrixtest::freshConfig;
using lumrixtest::removeConfig;

} // namespace pe_env
