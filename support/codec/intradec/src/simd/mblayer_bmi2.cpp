// The macroblock layer built again for processors with AVX2, BMI2 and
// LZCNT, reached through the slice entries: each CABAC decision
// renormalises by a count of leading zeros, one LZCNT here where the
// portable build needs BSR and two more steps on the engine's serial chain;
// the CAVLC blocks built in take their variable shifts and counts as single
// instructions.
#define INTRADEC_MBLAYER_VARIANT bmi2
#include "../mblayer.cpp"
