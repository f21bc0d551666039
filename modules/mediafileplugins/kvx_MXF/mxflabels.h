// Universal labels the MXF reader recognises, in their text form, with the
// identification rule that each belongs to.
#pragma once

#include <cstddef>

struct MxfLabelRow {
  int rule;           // identification rule, tried in table order
  const char* text;   // "[060e2b34.0401.0101.0d010301.02010101]"
};

extern const MxfLabelRow kMxfEssenceLabels[];
extern const size_t kMxfEssenceLabelCount;

// Operational patterns.
extern const char* const kMxfOpAtomLabels[3];
extern const char kMxfOp1bLabel[];
extern const char kMxfOp2bLabel[];
