#!/usr/bin/env python3
"""Loopback HTTP server for the test suite.

Serves files from --root for GET and HEAD, plus a few routes that misbehave on purpose:

  /status/<code>[/<anything>]    answers that status with a short body
  /slow-head/<secs>/<rest>       sleeps, then answers /<rest> (HEAD and GET)
  /nolength/<path>               the file without content-length; the connection closes at the end
  /redirect?to=<url>             302 to that location
  /stall/<secs>/<path>           headers and half the body, a pause of secs, then the rest
  /trickle/<pieces>/<secs>/<path>  the body in that many pieces with a pause of secs before each
  /drop/<path>                   the full content-length, half the body, then the connection is cut

With --tls PEM (certificate and key in one file) it speaks HTTPS instead.

Prints the bound port as one line on stdout, then serves until killed (or, with --exit-on-stdin-eof,
until its standard input closes, so a crashed test run does not leave it holding the port).
"""

import argparse
import mimetypes
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, format, *args):  # noqa: A002 - signature fixed by the base class
        pass

    def do_GET(self):
        self.dispatch(with_body=True)

    def do_HEAD(self):
        self.dispatch(with_body=False)

    def dispatch(self, with_body):
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path)
        query = urllib.parse.parse_qs(parsed.query)
        self.route(path, query, with_body)

    def route(self, path, query, with_body):
        parts = path.lstrip("/").split("/")
        head = parts[0]
        try:
            if head == "status" and len(parts) >= 2:
                code = int(parts[1])
                return self.send_bytes(code, f"status {code}\n".encode(), "text/plain", with_body)
            if head == "slow-head" and len(parts) >= 3:
                time.sleep(float(parts[1]))
                return self.route("/" + "/".join(parts[2:]), query, with_body)
            if head == "redirect" and "to" in query:
                self.send_response(302)
                self.send_header("Location", query["to"][0])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if head == "nolength" and len(parts) >= 2:
                return self.send_file("/".join(parts[1:]), with_body, length=False)
            if head == "stall" and len(parts) >= 3:
                secs = float(parts[1])
                return self.send_file("/".join(parts[2:]), with_body, pauses=[0.0, secs], pieces=2)
            if head == "drop" and len(parts) >= 2:
                return self.send_file("/".join(parts[1:]), with_body, pieces=2, cut_after=1)
            if head == "trickle" and len(parts) >= 4:
                pieces, secs = int(parts[1]), float(parts[2])
                return self.send_file("/".join(parts[3:]), with_body, pauses=[secs] * pieces,
                                      pieces=pieces)
        except ValueError:
            return self.send_bytes(400, b"bad request\n", "text/plain", with_body)
        return self.send_file(path.lstrip("/"), with_body)

    def send_bytes(self, code, data, content_type, with_body):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if with_body:
            self.wfile.write(data)

    def send_file(self, relative, with_body, length=True, pauses=(), pieces=1, cut_after=None):
        root = os.path.realpath(self.root)
        full = os.path.realpath(os.path.join(root, relative))
        if os.path.commonpath([root, full]) != root or not os.path.isfile(full):
            return self.send_bytes(404, b"not found\n", "text/plain", with_body)
        with open(full, "rb") as f:
            data = f.read()
        content_type = mimetypes.guess_type(full)[0] or "application/octet-stream"
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not with_body:
            return
        self.wfile.flush()
        size = -(-len(data) // max(pieces, 1)) if data else 0
        for i in range(max(pieces, 1)):
            if cut_after is not None and i >= cut_after:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if i < len(pauses) and pauses[i] > 0:
                time.sleep(pauses[i])
            piece = data[i * size:(i + 1) * size]
            if piece:
                self.wfile.write(piece)
                self.wfile.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early are part of what the tests do.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, ssl.SSLEOFError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", default=".")
    parser.add_argument("--tls", metavar="PEM")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    args = parser.parse_args()

    Handler.root = args.root
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as error:
        print(f"fixture_server: cannot listen on 127.0.0.1:{args.port}: {error}", file=sys.stderr)
        return 1
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    if args.exit_on_stdin_eof:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()

    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
