// The system binding: no vendor kit is bound in this build, so no session
// can be opened; every other call answers the same (none can be reached
// without a session).
#include "mediasdk.h"

namespace mediasdk {

namespace {

class Unavailable final : public Api {
public:
  int32_t init(Session* session) override
  {
    if (session) *session = nullptr;
    return kErrUnsupported;
  }
  int32_t close(Session) override { return kOk; }
  int32_t query(Session, const VideoParams*, VideoParams*) override { return kErrUnsupported; }
  int32_t queryIOSurf(Session, const VideoParams*, FrameRequest*) override { return kErrUnsupported; }
  int32_t decodeInit(Session, const VideoParams*) override { return kErrUnsupported; }
  int32_t decodeReset(Session, const VideoParams*) override { return kErrUnsupported; }
  int32_t decodeFrameAsync(Session, Bitstream*, Surface*, Surface**, SyncPoint*) override { return kErrUnsupported; }
  int32_t syncOperation(Session, SyncPoint, uint32_t) override { return kErrUnsupported; }
};

} // namespace

Api* systemApi()
{
  static Unavailable api;
  return &api;
}

} // namespace mediasdk
