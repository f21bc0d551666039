/*
 * Starts without a Qt parent, so its holder decides its lifetime.
 */
#include "placeholders/qcolorbcg.h"

QColorBCG::QColorBCG() : QObject(nullptr) {}
