#!/usr/bin/env python3
"""A small outside site for the external-window checks. Prints its port, logs every path.

/page     a page that probes for the app's bridge and command scheme, then goes to /report
/report   a page that goes on to /start
/start    redirects to /blocked (the navigation hook cancels it)
"""
import http.server
import sys

log = open(sys.argv[1], "a", buffering=1)

PAGE = """<!doctype html><title>outside</title><script>
fetch("ipc://localhost/app_info", {method: "POST", body: "{}"})
  .then(() => "reached", () => "failed")
  .then((r) => { location.href = "/report?bridge=" + typeof window.__LUMETTO__ + "&ipc=" + r; });
</script>"""
REPORT = """<!doctype html><title>report</title><script>
setTimeout(() => { location.href = "/start"; }, 100);
</script>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log.write(self.path + "\n")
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
print(server.server_address[1], flush=True)
server.serve_forever()
