#!/usr/bin/env python3
"""A small outside site for the external-window checks. Prints its port, logs every path.
  http_server.py LOG [CERT KEY]   (with CERT and KEY it serves HTTPS)

/page     a page that probes for the app's bridge and command scheme, then goes to /report
/report   a page that goes on to /start
/start    redirects to /blocked (the navigation hook cancels it)
/pixel.png  a 2 x 1 PNG that pages of any origin may read
"""
import http.server
import ssl
import struct
import sys
import zlib

log = open(sys.argv[1], "a", buffering=1)

PAGE = """<!doctype html><title>outside</title><script>
const skin = new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve("loaded");
  img.onerror = () => resolve("failed");
  img.src = "skin://localhost/e2e/pixels";
});
fetch("ipc://localhost/app_info", {method: "POST", body: "{}"})
  .then(() => "reached", () => "failed")
  .then(async (r) => {
    location.href = "/report?bridge=" + typeof window.__LUMETTO__ + "&ipc=" + r + "&skin=" + (await skin);
  });
</script>"""
REPORT = """<!doctype html><title>report</title><script>
setTimeout(() => { location.href = "/start"; }, 100);
</script>"""


def png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"\x00" + bytes([255, 0, 0, 255, 0, 0, 255, 128])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log.write(self.path + "\n")
        if self.path.startswith("/pixel.png"):
            data = png()
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if self.path.startswith("/start"):
            self.send_response(302)
            self.send_header("Location", "/blocked?code=abc")
            self.end_headers()
            return
        body = {"/page": PAGE, "/report": REPORT}.get(self.path.split("?")[0], "<p>blocked page</p>")
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = tls.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
