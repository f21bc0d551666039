#!/usr/bin/env python3
"""A GStreamer RTSP server on 127.0.0.1 for the live555 layer's tests.

Serves one MP4 (H.264 and AAC) at rtsp://127.0.0.1:PORT/stream, with
optional Digest authentication, and prints "PORT <n>" once it listens.
Usage: rtsp_server.py FILE [USER PASSWORD]
With RTSP_SESSION_TIMEOUT=N in the environment, sessions time out after N
seconds without a request (the Session header says timeout=N).
"""
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    Gst.init(None)
    path = sys.argv[1]
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        f'( filesrc location="{path}" ! qtdemux name=d '
        "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=0 "
        "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )")
    factory.set_shared(False)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
    if len(sys.argv) >= 4:
        auth = GstRtspServer.RTSPAuth()
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
        auth.add_digest(sys.argv[2], sys.argv[3], token)
        server.set_auth(auth)
        perms = GstRtspServer.RTSPPermissions()
        perms.add_permission_for_role("user", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
        perms.add_permission_for_role("user", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
        factory.set_permissions(perms)
    server.get_mount_points().add_factory("/stream", factory)
    timeout = int(os.environ.get("RTSP_SESSION_TIMEOUT", "0"))
    if timeout > 0:
        def on_session(_client, session):
            session.set_timeout(timeout)

        server.connect("client-connected", lambda _s, client: client.connect("new-session", on_session))
        pool = server.get_session_pool()

        def cleanup():
            pool.cleanup()
            return True

        GLib.timeout_add(100, cleanup)
    server.attach(None)
    print("PORT", server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
