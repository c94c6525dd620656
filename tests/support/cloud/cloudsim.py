#!/usr/bin/env python3
"""Local stand-in for the cloud service: product lookups and plugin archives on 127.0.0.1.

Start:  cloudsim.py [--port 0] [--root DIR]... [--products FILE]
        prints "READY http://127.0.0.1:<port>" as its first line, then serves until killed.
        --root may be given more than once: a file is looked up in each folder in turn.
        products.json beside this script is the table that the tests and the demo use.

Routes
  GET  /files/<name>                a file below --root (plugin archives)
  POST /api/v1/product/lookup       body {"uuId": ..., "appVersion": ...}
                                    -> {"success": true, "data": <record>} from the product table,
                                       {"success": false, "message": "product not found"} otherwise
  GET|POST /echo                    answers 200 with the request body (JSON when it parses)
  GET  /__log                       every request so far: method, path, headers, body, time (s)
  POST /__reset                     forgets the log and every scripted answer
  POST /__control                   {"path": "/x", "answers": [answer, ...]}: the next requests to that
                                    path (without query) get these answers in turn, then normal service
  POST /__products                  {"<uuid>": record, ...} replaces the product table

Any request may also carry query parameters (or a scripted answer the same fields):
  status=<n>     answer with that status; the body is {"message": <message>} when message= is given
  message=<t>    see status
  body=<text>    answer with exactly this body (content type text/plain unless json=1)
  delay=<ms>     wait before answering
  hang=1         send the headers and part of the body, then never finish (until the client leaves)
  redirect=<u>   answer 302 to that address
  drop=1         send the headers and part of the body, then close the connection (a network error
                 that the client's transport cannot take for a connection to send the request again on)
  notzip=1       serve a body that is not a zip archive in place of the file
  chunked=1      serve the file in chunks, without announcing its size
  gzip=1         serve the file gzip-compressed (Content-Encoding), announcing the compressed size

In product records and redirect addresses, "{base}" stands for this service's own address.
"""

import argparse
import gzip
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"log": [], "scripted": {}, "products": {}, "base": ""}
START = time.monotonic()


def substitute(value):
    if isinstance(value, str):
        return value.replace("{base}", STATE["base"])
    if isinstance(value, dict):
        return {k: substitute(v) for k, v in value.items()}
    if isinstance(value, list):
        return [substitute(v) for v in value]
    return value


CONTENT_TYPES = {".png": "image/png", ".jpg": "image/jpeg", ".json": "application/json"}


def find_file(roots, name):
    for root in roots:
        base = os.path.realpath(root)
        full = os.path.realpath(os.path.join(base, name))
        if full.startswith(base + os.sep) and os.path.isfile(full):
            return full
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "cloudsim/1.0"

    def log_message(self, fmt, *args):  # quiet: the log is served on /__log
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, body=b"", content_type="application/json", extra=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_chunked(self, data, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i in range(0, len(data), 65536):
            piece = data[i:i + 65536]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    def _hang(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(100 * 1024 * 1024))
        self.end_headers()
        try:
            self.wfile.write(b"PK" + b"\0" * 1022)
            self.wfile.flush()
            while True:  # never finishes; ends when the client goes away
                time.sleep(0.5)
                self.wfile.write(b"\0")
                self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True

    def _drop(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "1000")
        self.end_headers()
        try:
            self.wfile.write(b'{"cut": "')
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True

    def _handle(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        body = self._body()
        with LOCK:
            if not url.path.startswith("/__"):
                STATE["log"].append({
                    "method": self.command, "path": url.path, "query": url.query,
                    "headers": {k: v for k, v in self.headers.items()},
                    "body": body.decode("utf-8", "replace"), "time": time.monotonic() - START,
                })
            queue = STATE["scripted"].get(url.path)
            answer = dict(query)
            if queue:
                answer.update(queue.pop(0))

        if url.path == "/__log":
            with LOCK:
                return self._send(200, STATE["log"])
        if url.path == "/__reset":
            with LOCK:
                STATE["log"].clear()
                STATE["scripted"].clear()
            return self._send(200, {"ok": True})
        if url.path == "/__control":
            rule = json.loads(body or b"{}")
            with LOCK:
                STATE["scripted"][rule["path"]] = list(rule.get("answers", []))
            return self._send(200, {"ok": True})
        if url.path == "/__products":
            with LOCK:
                STATE["products"] = json.loads(body or b"{}")
            return self._send(200, {"ok": True})

        if "delay" in answer:
            time.sleep(int(answer["delay"]) / 1000.0)
        if str(answer.get("hang", "")) in ("1", "true", "True"):
            return self._hang()
        if str(answer.get("drop", "")) in ("1", "true", "True"):
            return self._drop()
        if "redirect" in answer:
            return self._send(302, b"", "text/plain", {"Location": substitute(str(answer["redirect"]))})
        if "status" in answer:
            status = int(answer["status"])
            if "body" in answer:
                ctype = "application/json" if str(answer.get("json", "")) == "1" else "text/plain"
                return self._send(status, str(answer["body"]), ctype)
            payload = {"message": answer["message"]} if answer.get("message") else b""
            return self._send(status, payload, "application/json" if payload else "text/plain")
        if "body" in answer:
            ctype = "application/json" if str(answer.get("json", "")) == "1" else "text/plain"
            return self._send(200, str(answer["body"]), ctype)

        if url.path.startswith("/files/"):
            if str(answer.get("notzip", "")) in ("1", "true"):
                return self._send(200, b"this is not a zip archive\n" * 10, "application/zip")
            name = urllib.parse.unquote(url.path[len("/files/"):])
            full = find_file(self.server.roots, name)
            if full is None:
                return self._send(404, {"message": "no such file"})
            with open(full, "rb") as f:
                data = f.read()
            content_type = CONTENT_TYPES.get(os.path.splitext(full)[1].lower(), "application/zip")
            if str(answer.get("chunked", "")) in ("1", "true"):
                return self._send_chunked(data, content_type)
            if str(answer.get("gzip", "")) in ("1", "true"):
                return self._send(200, gzip.compress(data), content_type, {"Content-Encoding": "gzip"})
            return self._send(200, data, content_type)
        if url.path == "/api/v1/product/lookup" and self.command == "POST":
            try:
                request = json.loads(body or b"{}")
            except ValueError:
                return self._send(400, {"success": False, "message": "bad request"})
            with LOCK:
                record = STATE["products"].get(str(request.get("uuId", "")))
            if record is None:
                return self._send(200, {"success": False, "message": "product not found", "data": None})
            return self._send(200, {"success": True, "data": substitute(record)})
        if url.path == "/echo":
            try:
                echoed = json.loads(body) if body else {}
            except ValueError:
                echoed = body.decode("utf-8", "replace")
            return self._send(200, {"method": self.command, "body": echoed})
        return self._send(404, {"message": "not found"})

    def _handle_quietly(self):
        try:
            self._handle()
        except (BrokenPipeError, ConnectionResetError):  # the client gave up (time-out, abort)
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _handle_quietly


def main():
    ap = argparse.ArgumentParser(description="local cloud service stand-in")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--root", action="append", help="folder served below /files/ (repeatable)")
    ap.add_argument("--products", help="JSON file: {uuid: product record}")
    args = ap.parse_args()
    if args.products:
        with open(args.products, encoding="utf-8") as f:
            STATE["products"] = json.load(f)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.roots = [os.path.abspath(r) for r in (args.root or [os.getcwd()])]
    STATE["base"] = "http://127.0.0.1:%d" % server.server_address[1]
    print("READY " + STATE["base"], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
