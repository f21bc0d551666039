# A signalling relay for the tests: every text message one client sends
# goes to all the others.
import asyncio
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
    async with websockets.serve(relay, "127.0.0.1", int(sys.argv[1])):
        await asyncio.Future()


asyncio.run(main())
