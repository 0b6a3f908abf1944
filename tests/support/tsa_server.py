#!/usr/bin/env python3
"""A time-stamping authority on the loopback address for the tests: each POST's body is a
time-stamp query answered by `openssl ts -reply` with the given configuration.
   tsa_server.py CONFIG PORT_FILE [MODE]
The port it listens on is written to PORT_FILE once it accepts. MODE "silent" reads the query
and never answers; "flood" answers 200 with 1 MiB of body."""
import http.server
import os
import subprocess
import sys
import tempfile

import time

config, port_file = sys.argv[1], sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else "reply"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        size = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(size)
        if mode == "silent":
            time.sleep(60)
            return
        if mode == "flood":
            self.send_response(200)
            self.end_headers()
            try:
                self.wfile.write(b"\0" * (1 << 20))
            except OSError:
                pass  # the client stops reading at its cap
            return
        with tempfile.TemporaryDirectory() as folder:
            q, r = os.path.join(folder, "q.tsq"), os.path.join(folder, "r.tsr")
            with open(q, "wb") as f:
                f.write(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", q,
                                   "-out", r], capture_output=True)
            if done.returncode != 0:
                self.send_error(500, done.stderr.decode(errors="replace")[:200])
                return
            with open(r, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
