#!/usr/bin/env python3
"""webserve.py DIR PORT: serves the web player's build on 127.0.0.1:PORT,
each file as its precompressed FILE.br or FILE.gz beside it when the browser
takes that encoding (the page itself works from any plain static server).
PORT 0: a free one.  Prints the address once it listens; logs no requests."""
import http.server
import os
import sys

TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
         ".wasm": "application/wasm", ".fli": "application/octet-stream", ".flc": "application/octet-stream"}


class Handler(http.server.SimpleHTTPRequestHandler):
    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            if not self.path.split("?", 1)[0].endswith("/"):
                return super().send_head()  # the redirect to DIR/
            path = os.path.join(path, "index.html")
        if not os.path.isfile(path):
            return super().send_head()  # the 404
        accepted = {e.split(";")[0].strip() for e in self.headers.get("Accept-Encoding", "").split(",")}
        encoding, sent = None, path
        for enc, ext in (("br", ".br"), ("gzip", ".gz")):
            if enc in accepted and os.path.isfile(path + ext) and os.path.getmtime(path + ext) >= os.path.getmtime(path):
                encoding, sent = enc, path + ext
                break
        f = open(sent, "rb")
        # A validator, so that a second fetch of the same file (the offline
        # cache's, after the page's own) costs a 304 and no body.
        modified = self.date_time_string(int(os.fstat(f.fileno()).st_mtime))
        if self.headers.get("If-Modified-Since") == modified:
            f.close()
            self.send_response(304)
            self.send_header("Last-Modified", modified)
            self.send_header("Vary", "Accept-Encoding")
            self.end_headers()
            return None
        self.send_response(200)
        self.send_header("Last-Modified", modified)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(os.fstat(f.fileno()).st_size))
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Vary", "Accept-Encoding")
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.end_headers()
        return f

    def log_message(self, *args):
        pass


def main():
    root, port = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0
    handler = lambda *a, **k: Handler(*a, directory=root, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    print(f"The web player: http://127.0.0.1:{server.server_address[1]}/ (Ctrl+C stops it)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
