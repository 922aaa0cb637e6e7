"""A stand-in for the Corvane service on loopback, for the end-to-end tests and the demo.

HTTP/1.1 with keep-alive and Nagle off. Every request is logged (method, raw target, headers in
order, body, connection number). A test can script the answer of any route, including faults:
status, content type, raw body bytes, delays before the head or the body, a truncated body or a
dropped connection. Unscripted requests are answered from a small stateful model of the service.
"""

from __future__ import annotations

import argparse
import json
import socket
import sys
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Callable, Optional
from urllib.parse import parse_qsl, urlsplit

DEFAULT_KEY = "cv-test-key"


@dataclass
class Request:
    method: str
    target: str
    headers: list  # [(name, value)] in the order received
    body: bytes
    connection: int
    received: float = field(default_factory=time.monotonic)

    @property
    def path(self) -> str:
        return urlsplit(self.target).path

    @property
    def query(self) -> list:
        return parse_qsl(urlsplit(self.target).query, keep_blank_values=True)

    def header(self, name: str) -> Optional[str]:
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


@dataclass
class Answer:
    """A scripted answer. `times` is how many requests it serves (None: all)."""

    status: int = 200
    body: bytes | str | dict | list = b""
    content_type: Optional[str] = "application/json"
    headers: list = field(default_factory=list)
    delay_head: float = 0.0
    delay_body: float = 0.0
    truncate: Optional[int] = None  # send only this many body bytes, then close
    drop: bool = False  # close the connection without answering
    endless: bool = False  # announce a body and never finish it
    hold: Optional[threading.Event] = None  # answer only once it is set
    times: Optional[int] = None

    def body_bytes(self) -> bytes:
        if isinstance(self.body, (dict, list)):
            # Compact, as the service writes its bodies.
            return json.dumps(self.body, separators=(",", ":")).encode()
        if isinstance(self.body, str):
            return self.body.encode()
        return self.body


class Model:
    """The service's state. Routes read and change it; tests fill it in."""

    def __init__(self) -> None:
        self.me = {"qid": "user_0001", "name": "Ada Test", "email": "ada@example.com"}
        self.teammates: list = []
        self.projects: list = []
        self.ssh_keys: list = []
        self.instance_types: list = []
        self.availability: list = []
        self.bids: list = []
        self.instances: list = []
        self.clusters: list = []
        self.billing = {"code": "ok"}
        # Page size of the paged listings (None: the routes' default).
        self.page_size: Optional[int] = None
        # Bid QID -> the fetch of that bid (counted from 1) that first finds it Allocated.
        self.allocate_after: dict = {}
        # Instance QID -> (the listed page, counted from 1, that first shows its SSH destination,
        # the destination).
        self.ssh_after: dict = {}

    @classmethod
    def sample(cls) -> "Model":
        from sample_data import fill

        model = cls()
        fill(model)
        return model


Route = Callable[["Double", Request], Answer]


class Double:
    def __init__(self, key: str = DEFAULT_KEY, model: Optional[Model] = None) -> None:
        self.key = key
        self.model = model or Model()
        self.log: list[Request] = []
        self.connections = 0
        self._scripts: dict = {}
        self._routes: list = []
        self._lock = threading.Lock()
        self._logged = threading.Condition(self._lock)
        self._server: Optional[ThreadingHTTPServer] = None
        self._thread: Optional[threading.Thread] = None
        from routes import install

        install(self)

    # Set-up

    def route(self, method: str, pattern: str, handler: Route, authorized: bool = True) -> None:
        """Adds a model route; `pattern` is a path with `{name}` for one segment."""
        self._routes.append((method, pattern.strip("/").split("/"), handler, authorized))

    def script(self, method: str, path: str, answer: Answer) -> None:
        """Answers `method path` (path without query) with `answer` before the model does."""
        with self._lock:
            self._scripts.setdefault((method, path), []).append(answer)

    def start(self) -> str:
        double = self

        class Handler(_Handler):
            pass

        Handler.double = double
        self._server = _Server(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self.url

    def stop(self) -> None:
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    @property
    def url(self) -> str:
        assert self._server is not None
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    def requests(self, method: Optional[str] = None, path: Optional[str] = None) -> list:
        with self._lock:
            return [
                r
                for r in self.log
                if (method is None or r.method == method) and (path is None or r.path == path)
            ]

    def wait_for(self, method: str, path: str, count: int = 1, timeout: float = 30) -> bool:
        """Waits until `count` requests `method path` have come; False when fewer came in time."""
        with self._logged:
            return self._logged.wait_for(
                lambda: sum(r.method == method and r.path == path for r in self.log) >= count,
                timeout,
            )

    # Serving

    def _next_connection(self) -> int:
        with self._lock:
            self.connections += 1
            return self.connections

    def _record(self, request: Request) -> None:
        with self._lock:
            self.log.append(request)
            self._logged.notify_all()

    def _scripted(self, request: Request) -> Optional[Answer]:
        with self._lock:
            queue = self._scripts.get((request.method, request.path))
            if not queue:
                return None
            answer = queue[0]
            if answer.times is not None:
                answer.times -= 1
                if answer.times <= 0:
                    queue.pop(0)
            return answer

    def answer(self, request: Request) -> Answer:
        scripted = self._scripted(request)
        if scripted is not None:
            return scripted
        segments = request.path.strip("/").split("/")
        for method, pattern, handler, authorized in self._routes:
            if method != request.method or len(pattern) != len(segments):
                continue
            params = {}
            for want, got in zip(pattern, segments):
                if want.startswith("{") and want.endswith("}"):
                    params[want[1:-1]] = got
                elif want != got:
                    break
            else:
                if authorized and request.header("authorization") != f"Bearer {self.key}":
                    return Answer(401, {"detail": "Invalid API key"})
                request.params = params  # type: ignore[attr-defined]
                return handler(self, request)
        return Answer(404, {"detail": "Not Found"})


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    double: Double

    def setup(self) -> None:
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connection_number = self.double._next_connection()

    def log_message(self, format: str, *args) -> None:  # quiet
        pass

    def _serve(self) -> None:
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        # The target as sent: http.server folds a leading "//" in self.path.
        words = self.requestline.split()
        target = words[1] if len(words) >= 2 else self.path
        request = Request(self.command, target, list(self.headers.items()), body, self.connection_number)
        self.double._record(request)
        answer = self.double.answer(request)
        if answer.drop:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if answer.hold is not None:
            answer.hold.wait(60)
        if answer.delay_head:
            time.sleep(answer.delay_head)
        payload = answer.body_bytes()
        self.send_response(answer.status)
        if answer.content_type is not None:
            self.send_header("content-type", answer.content_type)
        for name, value in answer.headers:
            self.send_header(name, value)
        self.send_header("content-length", str(len(payload) + (1 if answer.endless else 0)))
        self.end_headers()
        self.wfile.flush()
        if answer.delay_body:
            time.sleep(answer.delay_body)
        if answer.truncate is not None:
            self.wfile.write(payload[: answer.truncate])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.wfile.write(payload)
        self.wfile.flush()
        if answer.endless:
            # Hold the connection open with one byte still owed.
            time.sleep(3600)

    def _serve_quietly(self) -> None:
        # A client that cancelled its request closes the connection under our answer.
        try:
            self._serve()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = _serve_quietly


def main() -> None:
    parser = argparse.ArgumentParser(description="Serve the service double on loopback.")
    parser.add_argument("--sample", action="store_true", help="fill the model with sample data")
    parser.add_argument("--key", default=DEFAULT_KEY)
    options = parser.parse_args()
    double = Double(options.key, Model.sample() if options.sample else Model())
    double.start()
    project = double.model.projects[0]["qid"] if double.model.projects else "proj_demo"
    print(f"CORVANE_API_URL={double.url}")
    print(f"CORVANE_API_KEY={double.key}")
    print(f"CORVANE_PROJECT={project}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        double.stop()


if __name__ == "__main__":
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    main()
