/*
 * Builds the record switched off, with all four components at zero.
 */
#include "kv_ctrl_base/controlgroup/qcolorbcg.h"

QColorBCG::QColorBCG(QObject* parent) : QObject(parent) {}
