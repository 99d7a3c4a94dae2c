#!/usr/bin/env python3
"""A scripted HTTP/1.1 server on 127.0.0.1 for the HTTP client tests.

Usage: http_script_server.py <request-log> [<fixture-folder> [<certificate> <key>]]
With a certificate and key it speaks HTTPS. Prints the port it listens on as its first line of
output. Every request is appended to the
request log as one JSON line (method, path, headers, body length, body MD5 and the body as
Latin-1 text) before it is answered, so a test reads what its request carried.

Rules: <fixture-folder>/rules.json, read at every request, is a list of rules tried in order
before the fixed paths below. A rule is an object:
  "method"       the request method, or "*" (default) for any
  "path"         a regular expression the whole request path (with its query) must match
  "status"       the status to answer (default 200), "reason" its phrase
  "headers"      [[name, value], ...] sent with the reply ("Server" replaces the usual one)
  "body"         the body, as Latin-1 text
  "reset_after"  send the headers with the full length, then this many body bytes, then reset
                 the connection (RST)
  "reset"        true: reset the connection instead of answering
  "times"        the rule answers this many requests, then is passed over
  "delay"        seconds of silence before the answer

Paths (any method):
  /status/<code>                 answers <code> with its reason phrase and a short body
  /redirect/<code>/<n>           <code> with "Location: http://127.0.0.1:<port>/redirect/<code>/<n-1>" until n is 0, then 200
  /noloc/<code>                  <code> without a Location line
  /delay/<seconds>               answers 200 after that many seconds of silence
  /reset                         resets the connection (RST) instead of answering
  /auth/<user>/<password>/<rest> 401 unless Basic credentials user:password come along
  /type/<content type>           200 typed as given (URL-encoded)
  /stream/<n>                    200 with n blocks of 1000 bytes and no length: it ends as the
                                 connection closes
  /options                       200 with "DAV: 1,2" and "Allow: OPTIONS, PROPFIND"
  /fixture/<name>                the fixture folder's <name>.body, with the status in <name>.status
                                 (default 200) and the type in <name>.type (default text/xml)
"""
import base64
import hashlib
import http.server
import json
import os
import re
import socket
import ssl
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

LOG_PATH = sys.argv[1]
FIXTURES = sys.argv[2] if len(sys.argv) > 2 else "."
CERT = sys.argv[3] if len(sys.argv) > 4 else None
KEY = sys.argv[4] if len(sys.argv) > 4 else None
LOG_LOCK = threading.Lock()
RULE_LOCK = threading.Lock()
RULE_USES = {}


def matching_rule(method, path):
    try:
        with open(os.path.join(FIXTURES, "rules.json"), encoding="utf-8") as f:
            rules = json.load(f)
    except (OSError, ValueError):
        return None
    for index, rule in enumerate(rules):
        if rule.get("method", "*") not in ("*", method):
            continue
        if not re.fullmatch(rule.get("path", ".*"), path):
            continue
        with RULE_LOCK:
            key = json.dumps(rule, sort_keys=True) + str(index)
            used = RULE_USES.get(key, 0)
            if "times" in rule and used >= rule["times"]:
                continue
            RULE_USES[key] = used + 1
        return rule
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    server_override = None

    def log_message(self, *args):
        pass

    def version_string(self):
        return self.server_override or super().version_string()

    def reset_connection(self):
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def answer_rule(self, rule):
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule.get("reset"):
            self.reset_connection()
            return
        body = rule.get("body", "").encode("latin-1")
        headers = [(h[0], h[1]) for h in rule.get("headers", [])]
        self.server_override = next((v for n, v in headers if n.lower() == "server"), None)
        headers = [(n, v) for n, v in headers if n.lower() != "server"]
        if "reset_after" not in rule:
            self.reply(int(rule.get("status", 200)), body, headers, rule.get("reason"))
            return
        self.send_response(int(rule.get("status", 200)), rule.get("reason"))
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: int(rule["reset_after"])])
        self.reset_connection()

    def reply(self, code, body=b"", headers=(), reason=None):
        self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "length": len(body),
            "md5": hashlib.md5(body).hexdigest(),
            "body": body.decode("latin-1"),
        }
        with LOG_LOCK, open(LOG_PATH, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        rule = matching_rule(self.command, self.path)
        if rule is not None:
            self.answer_rule(rule)
            return
        parts = [urllib.parse.unquote(p) for p in self.path.split("?")[0].split("/")[1:]]
        kind = parts[0] if parts else ""
        if kind == "status":
            code = int(parts[1])
            self.reply(code, b"status %d" % code)
        elif kind == "redirect":
            code, left = int(parts[1]), int(parts[2])
            if left > 0:
                here = ("https" if CERT else "http") + "://127.0.0.1:%d" % self.server.server_address[1]
                self.reply(code, b"moved", [("Location", "%s/redirect/%d/%d" % (here, code, left - 1))])
            else:
                self.reply(200, b"arrived")
        elif kind == "noloc":
            self.reply(int(parts[1]), b"nowhere")
        elif kind == "delay":
            time.sleep(float(parts[1]))
            self.reply(200, b"late")
        elif kind == "reset":
            self.reset_connection()
        elif kind == "auth":
            expected = "Basic " + base64.b64encode(("%s:%s" % (parts[1], parts[2])).encode()).decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"welcome")
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", 'Basic realm="test"')])
        elif kind == "type":
            self.reply(200, b"<x/>", [("Content-Type", parts[1])])
        elif kind == "stream":
            # A body whose end is the end of the connection.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            for _ in range(int(parts[1])):
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
            self.close_connection = True
        elif kind == "options":
            self.reply(200, b"", [("DAV", "1,2"), ("Allow", "OPTIONS, PROPFIND")])
        elif kind == "fixture":
            base = os.path.join(FIXTURES, parts[1])

            def read(suffix, default):
                try:
                    with open(base + suffix, "rb") as f:
                        return f.read()
                except OSError:
                    return default

            code = int(read(".status", b"200").strip())
            ctype = read(".type", b"text/xml").decode().strip()
            self.reply(code, read(".body", b""), [("Content-Type", ctype)])
        else:
            self.reply(404, b"no such path")

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if CERT:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
