# A signalling relay for the tests: every text message one client sends
# goes to all the others. Arguments: port, and for wss:// the server's
# certificate and key files.
import asyncio
import ssl
import sys

import websockets

clients = set()


async def relay(ws, path=None):
    clients.add(ws)
    try:
        async for msg in ws:
            for other in list(clients):
                if other is not ws:
                    await other.send(msg)
    finally:
        clients.discard(ws)


async def main():
    tls = None
    if len(sys.argv) > 3:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[2], sys.argv[3])
    async with websockets.serve(relay, "127.0.0.1", int(sys.argv[1]), ssl=tls):
        await asyncio.Future()


asyncio.run(main())
