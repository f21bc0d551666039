// The fuzz targets read only: the file object's write-mode calls, which
// the write side defines, do nothing here (no file is ever written).
#include "mxflib.h"

namespace mxflib {

void MXFFile::CloseWrite() {}
int MXFFile::SeekWrite(Position) { return -1; }
Position MXFFile::TellWrite() const { return 0; }

}  // namespace mxflib
