#!/usr/bin/env python3
"""TLS for a Windows test under Wine. Standard library only.

  tls_front.py CERTIFICATE KEY COMMAND [ARGUMENT...]

Wine's Schannel takes only the client's side of a TLS handshake, so the test's own release server
cannot speak TLS there. This takes TLS with CERTIFICATE and KEY on a free port of 127.0.0.1 and passes
each connection's plain bytes on, both ways, to another free port, where the test's release server
listens in plain HTTP (ReleaseServer::start_tls). It runs COMMAND with
PELLIVANT_TLS_FRONT=TLS_PORT:PLAIN_PORT in its environment and exits with its status.
"""

import asyncio
import os
import socket
import ssl
import subprocess
import sys
import threading


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


async def pass_on(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ssl.SSLError, OSError):
        # One side gave up, which several of the release server's answers are for.
        pass
    finally:
        writer.close()


async def serve(context, plain_port, started):
    async def connection(tls_reader, tls_writer):
        try:
            plain_reader, plain_writer = await asyncio.open_connection('127.0.0.1', plain_port)
        except OSError:
            tls_writer.close()
            return
        await asyncio.gather(pass_on(tls_reader, plain_writer), pass_on(plain_reader, tls_writer),
                             return_exceptions=True)

    server = await asyncio.start_server(connection, '127.0.0.1', 0, ssl=context)
    started(server.sockets[0].getsockname()[1])
    async with server:
        await server.serve_forever()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    plain_port = free_port()
    tls_port = []
    ready = threading.Event()

    def started(port):
        tls_port.append(port)
        ready.set()

    threading.Thread(target=lambda: asyncio.run(serve(context, plain_port, started)), daemon=True).start()
    if not ready.wait(30):
        sys.exit('tls_front.py: the TLS port could not be opened')
    environment = dict(os.environ, PELLIVANT_TLS_FRONT=f'{tls_port[0]}:{plain_port}')
    sys.exit(subprocess.call(sys.argv[3:], env=environment))


if __name__ == '__main__':
    main()
