"""A TLS relay between the library and the reference server that keeps every byte the
library sent, decrypted: where the test reads the request members the server does not
journal (the opening packet's "ex" and "ftntoken", its query). Both legs verify TLS: the
library trusts the relay's certificate through its CA file, the relay trusts the server's."""

import select
import socket
import ssl
import threading

IDLE_S = 0.2  # how often each pump looks at whether it should stop


class RecordingRelay:
    def __init__(self, upstream, upstream_ca, cert, key):
        host, port = upstream.rsplit(":", 1)
        self._upstream = (host, int(port))
        self._server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._server_ctx.load_cert_chain(cert, key)
        self._client_ctx = ssl.create_default_context(cafile=upstream_ca)
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.host = "127.0.0.1:%d" % self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._sent = bytearray()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def sent(self):
        with self._lock:
            return bytes(self._sent)

    def _accept(self):
        self._listener.settimeout(IDLE_S)
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            t = threading.Thread(target=self._relay, args=(conn,), daemon=True)
            self._threads.append(t)
            t.start()

    def _relay(self, conn):
        try:
            conn.settimeout(10)
            down = self._server_ctx.wrap_socket(conn, server_side=True)
            up = self._client_ctx.wrap_socket(
                socket.create_connection(self._upstream, timeout=10),
                server_hostname=self._upstream[0])
        except (OSError, ssl.SSLError):
            conn.close()
            return
        with down, up:
            for s in (down, up):
                s.setblocking(False)
            pairs = {down: up, up: down}
            while not self._stop.is_set():
                ready = [s for s in (down, up) if s.pending()]
                if not ready:
                    ready, _, _ = select.select([down, up], [], [], IDLE_S)
                for s in ready:
                    try:
                        data = s.recv(65536)
                    except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                        continue
                    except OSError:
                        return
                    if not data:
                        return
                    if s is down:
                        with self._lock:
                            self._sent += data
                    if not self._send_all(pairs[s], data):
                        return

    def _send_all(self, s, data):
        view = memoryview(data)
        while view and not self._stop.is_set():
            try:
                n = s.send(view)
                view = view[n:]
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                select.select([], [s], [], IDLE_S)
            except OSError:
                return False
        return not view

    def close(self):
        self._stop.set()
        self._listener.close()
        for t in self._threads:
            t.join(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
