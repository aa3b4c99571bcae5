#!/usr/bin/python3
"""The rehearsal's servers: the update server the handsets are sent to is the rehearsal's own nginx,
even when the port chosen for it is taken by another program before nginx binds it.

    servers_test.py LOCALSERVERS"""
import http.server
import os
import sys
import tempfile
import threading
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from rehearsal import servers as sv  # noqa: E402

LOCALSERVERS = None


class OtherServer(http.server.BaseHTTPRequestHandler):
    """What else may listen on a port of loopback: it answers every request, with its own bytes."""

    def do_GET(self):
        body = b"another program"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def fetch(port, path):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
        return answer.read()


class ServersTest(unittest.TestCase):
    def test_a_port_taken_before_nginx_binds_it_is_left_for_another(self):
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherServer)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        taken = other.server_address[1]
        chosen = iter([taken])
        free_port = sv.free_port
        # The first port chosen is the one the other program holds; the next ones are free.
        sv.free_port = lambda: next(chosen, None) or free_port()
        try:
            with tempfile.TemporaryDirectory(prefix="rehearse-servers-") as work:
                www = os.path.join(work, "www")
                os.makedirs(os.path.join(www, "cm"))
                with open(os.path.join(www, "cm", "update.ini"), "wb") as f:
                    f.write(b"[CP-X501]\r\nCM_Version=1.1.0\r\n")
                servers = sv.Servers(os.path.join(work, "servers"), LOCALSERVERS)
                servers.start(www)
                try:
                    self.assertNotEqual(servers.update_port, taken)
                    self.assertEqual(fetch(servers.update_port, "/h/1/cm/update.ini"),
                                     b"[CP-X501]\r\nCM_Version=1.1.0\r\n")
                    self.assertEqual(fetch(taken, "/h/1/cm/update.ini"), b"another program")
                finally:
                    servers.stop()
        finally:
            sv.free_port = free_port
            other.shutdown()
            other.server_close()


if __name__ == "__main__":
    LOCALSERVERS = sys.argv.pop(1)
    unittest.main()
