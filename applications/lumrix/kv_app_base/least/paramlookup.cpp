#include "paramlookup.h"

bool hasParam(const QParamList& list, const QString& name)
{
  for (const QParam& p : list)
    if (p.isValid() && p.matches(name)) return true;
  return false;
}
