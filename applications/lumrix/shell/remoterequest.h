// The reading of a controller's remote request ("/seek=250",
// "/command=captioning,2"): its value, numbers in it, and the request as
// one log line.
#pragma once

#include <QString>

namespace remoterequest {

// The value of a request: its part after the first "=" up to the next one;
// false when it has none.
bool requestValue(const QString& request, QString* value);
// A decimal value; anything else reads as 0.
int decimal(const QString& value);
// A peer's text as one log line: control characters become spaces.
QString oneLine(QString text);

}  // namespace remoterequest
