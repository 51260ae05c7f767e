#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end tests of `soundnormalizer workbench`, the server of the workbench's page:
which requests it answers with which file, status and headers, how it stops on SIGINT and
SIGTERM, where it looks for the page and how it fails.

Requests go out as raw bytes over a socket to 127.0.0.1 (a client library would normalise
the paths under test). Every socket and every process is bounded in time.

Environment: SOUNDNORMALIZER (the tool), SOUNDNORMALIZER_WEB_BUILD_DIR (the build tree's
page folder, which may not exist), SOUNDNORMALIZER_LIBRARY_DIRS (the folders of the build's
libraries, for a copy of the tool elsewhere).
"""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("SOUNDNORMALIZER", "")
WEB_BUILD_DIR = os.environ.get("SOUNDNORMALIZER_WEB_BUILD_DIR", "")
LIBRARY_DIRS = os.environ.get("SOUNDNORMALIZER_LIBRARY_DIRS", "")
HOST = "127.0.0.1"
TIMEOUT = 10  # seconds, for every wait on the server
URL_LINE = re.compile(r"^soundnormalizer workbench: serving http://127\.0\.0\.1:(\d+)/ "
                      r"\(Ctrl-C stops\)$")

INDEX = b"<!doctype html><title>workbench</title>\n"
SECRET = b"the secret outside the root\n"
WASM = b"\0asm\1\0\0\0" + bytes(range(256))

# File name -> (content, Content-Type).
FILES = {
    "index.html": (INDEX, "text/html; charset=utf-8"),
    "app.js": (b"export const a = 1;\n", "text/javascript; charset=utf-8"),
    "worker.mjs": (b"export {};\n", "text/javascript; charset=utf-8"),
    "style.css": (b"body { margin: 0 }\n", "text/css; charset=utf-8"),
    "tuning.json": (b'{"a": 1}\n', "application/json"),
    "engine.wasm": (WASM, "application/wasm"),
    "ENGINE2.WASM": (WASM, "application/wasm"),
    "curve.png": (b"\x89PNG\r\n\x1a\n", "image/png"),
    "curve.svg": (b"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"),
    "tone.wav": (b"RIFF\0\0\0\0WAVE", "audio/wav"),
    "tone.flac": (b"fLaC", "audio/flac"),
    "notes.txt": (b"notes\n", "text/plain; charset=utf-8"),
    "blob.bin": (b"\1\2\3", "application/octet-stream"),
    "sub/page.html": (b"<p>sub</p>\n", "text/html; charset=utf-8"),
}


def tool(*args, **kwargs):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=TIMEOUT,
                          **kwargs)


def reserved_port():
    """A socket bound to a free port and not listening, which holds the port against every
    other program while a server is started on it: the kernel gives a bound port neither
    to another bind to port 0 nor to an outgoing connection. The workbench binds with
    SO_REUSEADDR, which lets it share the port with this socket, and only one of the two
    listens."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((HOST, 0))
    return sock


def read_response(sock, head=False):
    """(status, headers with lower-case names, body) of one response read from sock."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed before the headers: %r" % data)
        data += chunk
    header_text, body = data.split(b"\r\n\r\n", 1)
    lines = header_text.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers[name.strip().lower()] = value.strip()
    length = 0 if head else int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return status, headers, body


def request(port, method, target, extra=b"", body=b""):
    """Sends one raw request (target as bytes, untouched) and reads until the server closes."""
    with socket.create_connection((HOST, port), timeout=TIMEOUT) as sock:
        head = b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" % (
            method.encode(), target)
        if body:
            head += b"Content-Length: %d\r\n" % len(body)
        sock.sendall(head + extra + b"\r\n" + body)
        status, headers, data = read_response(sock, head=method == "HEAD")
        # With Connection: close nothing may follow the response (a HEAD gets no body).
        rest = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        return status, headers, data + rest


class Server:
    """A running `soundnormalizer workbench`, stopped (killed at worst) on exit."""

    def __init__(self, testcase, *args, tool_path=None, env=None):
        self.process = subprocess.Popen([tool_path or TOOL, "workbench", *args],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        testcase.addCleanup(self.kill)
        ready, _, _ = select.select([self.process.stdout], [], [], TIMEOUT)
        line = self.process.stdout.readline().decode() if ready else ""
        match = URL_LINE.match(line.rstrip("\n"))
        if match is None:
            self.kill()
            raise AssertionError("no URL line: %r, stderr %r" % (line, self.stderr()))
        self.port = int(match.group(1))

    def stderr(self):
        try:
            return self.process.communicate(timeout=TIMEOUT)[1].decode()
        except (subprocess.TimeoutExpired, ValueError):
            return ""

    def stop(self, signo):
        """Sends signo; returns (exit code, stderr) once the server has ended."""
        self.process.send_signal(signo)
        _, err = self.process.communicate(timeout=TIMEOUT)
        return self.process.returncode, err.decode()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=TIMEOUT)
        for stream in (self.process.stdout, self.process.stderr):
            if stream and not stream.closed:
                stream.close()


def listening_addresses(port):
    """Local addresses (hex, as /proc/net/tcp{,6} write them) that listen on port."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                address, hex_port = fields[1].split(":")
                if int(hex_port, 16) == port and fields[3] == "0A":  # LISTEN
                    found.append(address)
    return found


class WorkbenchTestCase(unittest.TestCase):
    def setUp(self):
        self.assertTrue(TOOL, "SOUNDNORMALIZER is not set")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = os.path.realpath(self.tmp.name)

    def make_page(self, folder, index=INDEX):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "index.html"), "wb") as f:
            f.write(index)
        return folder


class Requests(WorkbenchTestCase):
    """One server over a fixture root, reached through a symlink to the root itself, with
    a secret beside the root and symlinks leading in and out of it."""

    def setUp(self):
        super().setUp()
        root = os.path.join(self.dir, "root")
        for name, (content, _) in FILES.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        os.makedirs(os.path.join(root, "empty-dir"))
        with open(os.path.join(self.dir, "secret"), "wb") as f:
            f.write(SECRET)
        os.makedirs(os.path.join(self.dir, "root-sibling"))
        with open(os.path.join(self.dir, "root-sibling", "secret"), "wb") as f:
            f.write(SECRET)
        links = {
            "out-link": "../secret",
            "out-abs-link": os.path.join(self.dir, "secret"),
            "out-dir-link": "..",
            "sibling-link": "../root-sibling/secret",  # shares "root" as a name prefix
            "etc-link": "/etc",
            "sub/in-link": "../index.html",
            "in-abs-link": os.path.join(root, "notes.txt"),
            "dir-link": "sub",
            "dangling-link": "nowhere.html",
        }
        for name, target in links.items():
            os.symlink(target, os.path.join(root, name))
        # Served through a symlink: the containment check must hold the files against the
        # root's real path.
        os.symlink(root, os.path.join(self.dir, "root-link"))
        self.server = Server(self, "--root", os.path.join(self.dir, "root-link"))

    def test_requests(self):
        index_type = FILES["index.html"][1]
        # (method, raw target, status, Content-Type or None, body or None)
        cases = [
            ("GET", b"/", 200, index_type, INDEX),
            ("GET", b"/index.html", 200, index_type, INDEX),
            ("GET", b"/index.html?v=2#x", 200, index_type, INDEX),
            ("GET", b"/%69ndex.html", 200, index_type, INDEX),
            ("GET", b"/sub/page.html", 200, index_type, FILES["sub/page.html"][0]),
            ("GET", b"/sub/in-link", 200, index_type, INDEX),
            ("GET", b"/in-abs-link", 200, FILES["notes.txt"][1], FILES["notes.txt"][0]),
            ("GET", b"/dir-link/page.html", 200, index_type, FILES["sub/page.html"][0]),
            # Out of the root, however spelled.
            ("GET", b"/../secret", 404, None, None),
            ("GET", b"/../../../../etc/passwd", 404, None, None),
            ("GET", b"/%2e%2e/secret", 404, None, None),
            ("GET", b"/%2E%2E/secret", 404, None, None),
            ("GET", b"/.%2e/secret", 404, None, None),
            ("GET", b"/sub/..%2f..%2fsecret", 404, None, None),
            ("GET", b"/sub/..%2F..%2Fsecret", 404, None, None),
            ("GET", b"/sub/%2e%2e/%2e%2e/secret", 404, None, None),
            ("GET", b"/%u002e%u002e/secret", 404, None, None),
            ("GET", b"/sub/../index.html", 404, None, None),
            ("GET", b"/./index.html", 404, None, None),
            ("GET", b"/..\\secret", 404, None, None),
            ("GET", b"/sub%5c..%5c..%5csecret", 404, None, None),
            ("GET", b"//etc/passwd", 404, None, None),
            ("GET", b"/%2Fetc%2Fpasswd", 404, None, None),
            ("GET", b"/%2fetc/passwd", 404, None, None),
            ("GET", b"http://127.0.0.1/index.html", 404, None, None),
            ("GET", b"etc/passwd", 404, None, None),
            ("GET", b"/index.html%00.txt", 404, None, None),
            ("GET", b"/%00", 404, None, None),
            ("GET", b"/sub//page.html", 404, None, None),
            ("GET", b"/out-link", 404, None, None),
            ("GET", b"/out-abs-link", 404, None, None),
            ("GET", b"/out-dir-link/secret", 404, None, None),
            # Out and back in: the file it resolves to is inside.
            ("GET", b"/out-dir-link/root/index.html", 200, index_type, INDEX),
            ("GET", b"/sibling-link", 404, None, None),
            ("GET", b"/etc-link/passwd", 404, None, None),
            # Folders other than the root, and what is not there.
            ("GET", b"/sub", 404, None, None),
            ("GET", b"/sub/", 404, None, None),
            ("GET", b"/empty-dir/", 404, None, None),
            ("GET", b"/dir-link", 404, None, None),
            ("GET", b"/missing.html", 404, None, None),
            ("GET", b"/dangling-link", 404, None, None),
            ("GET", b"/index.html/", 404, None, None),
            # Only GET and HEAD.
            ("POST", b"/", 405, None, None),
            ("POST", b"/index.html", 405, None, None),
            ("PUT", b"/index.html", 405, None, None),
            ("DELETE", b"/index.html", 405, None, None),
            ("PATCH", b"/index.html", 405, None, None),
            ("OPTIONS", b"/", 405, None, None),
            ("TRACE", b"/", 405, None, None),
        ]
        for name, (content, content_type) in FILES.items():
            cases.append(("GET", b"/" + name.encode(), 200, content_type, content))
        for method, target, status, content_type, body in cases:
            with self.subTest(method=method, target=target):
                got, headers, data = request(self.server.port, method, target,
                                             body=b"x=1" if method == "PUT" else b"")
                self.assertEqual(got, status, data[:200])
                self.assertNotIn(SECRET, data)
                self.assertNotIn(b"root:", data)  # /etc/passwd
                self.assertEqual(headers.get("x-content-type-options"), "nosniff")
                self.assertEqual(headers.get("cache-control"), "no-cache")
                if content_type is not None:
                    self.assertEqual(headers.get("content-type"), content_type)
                if body is not None:
                    self.assertEqual(data, body)
                if status == 405:
                    self.assertEqual(headers.get("allow"), "GET, HEAD")

    def test_head_has_the_headers_of_get_and_no_body(self):
        for target in (b"/", b"/engine.wasm", b"/missing.html"):
            with self.subTest(target=target):
                get_status, get_headers, get_body = request(self.server.port, "GET", target)
                status, headers, body = request(self.server.port, "HEAD", target)
                self.assertEqual(status, get_status)
                self.assertEqual(body, b"")
                self.assertEqual(headers.get("content-length"), str(len(get_body)))
                self.assertEqual(headers.get("content-type"), get_headers.get("content-type"))

    def test_refused_body_does_not_become_the_next_request(self):
        # A refused request's body (here longer than a read buffer, made of requests), on
        # a kept-alive connection: the server must consume it as the body, then answer the
        # next request, not what is left of the body.
        body = b"GET /out-link HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 600
        for method in ("POST", "PUT", "PATCH", "DELETE"):
            with self.subTest(method=method), socket.create_connection(
                    (HOST, self.server.port), timeout=TIMEOUT) as sock:
                sock.sendall(b"%s /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (method.encode(), len(body), body))
                first = read_response(sock)
                sock.sendall(b"GET /notes.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                second = read_response(sock)
                self.assertEqual(first[0], 405)
                self.assertEqual((second[0], second[2]), (200, FILES["notes.txt"][0]))

    def test_listens_on_loopback_only(self):
        # 127.0.0.1 in /proc/net/tcp's little-endian hex; no wildcard or IPv6 socket.
        self.assertEqual(listening_addresses(self.server.port), ["0100007F"])


class Lifecycle(WorkbenchTestCase):
    def test_signals_stop_it_cleanly(self):
        root = self.make_page(os.path.join(self.dir, "root"))
        for signo in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signo.name):
                server = Server(self, "--root", root)
                # A browser's idle kept-alive connection, which this side never closes,
                # does not keep the server from ending; the server closes it.
                idle = socket.create_connection((HOST, server.port), timeout=TIMEOUT)
                self.addCleanup(idle.close)
                idle.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                self.assertEqual(read_response(idle)[0], 200)
                code, err = server.stop(signo)
                self.assertEqual(code, 0, err)
                self.assertEqual(err, "")
                self.assertEqual(idle.recv(65536), b"")
                with self.assertRaises(OSError):
                    socket.create_connection((HOST, server.port), timeout=TIMEOUT).close()

    def test_signal_right_after_the_url(self):
        # The URL is printed once the handlers are in place: an immediate stop is clean.
        root = self.make_page(os.path.join(self.dir, "root"))
        for _ in range(5):
            server = Server(self, "--root", root)
            code, err = server.stop(signal.SIGINT)
            self.assertEqual((code, err), (0, ""))

    def test_given_port(self):
        root = self.make_page(os.path.join(self.dir, "root"))
        with reserved_port() as reservation:
            port = reservation.getsockname()[1]
            server = Server(self, "--root", root, "--port", str(port))
        self.assertEqual(server.port, port)
        self.assertEqual(request(port, "GET", b"/")[0], 200)
        self.assertEqual(server.stop(signal.SIGINT)[0], 0)

    def test_port_in_use(self):
        root = self.make_page(os.path.join(self.dir, "root"))
        first = Server(self, "--root", root)
        with socket.socket() as blocker:
            blocker.bind((HOST, 0))
            blocker.listen(1)
            # Taken by another program, and by another workbench.
            for port in (blocker.getsockname()[1], first.port):
                with self.subTest(port=port):
                    result = tool("workbench", "--root", root, "--port", str(port))
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn("127.0.0.1:%d" % port, result.stderr)
                    self.assertIn("in use", result.stderr)
                    self.assertEqual(result.stdout, "")
        # The first one still serves.
        self.assertEqual(request(first.port, "GET", b"/")[0], 200)

    def test_page_from_the_install_tree(self):
        # <prefix>/bin/soundnormalizer serves <prefix>/share/soundnormalizer/web, before
        # the build tree's page.
        prefix = os.path.join(self.dir, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        copy = os.path.join(prefix, "bin", "soundnormalizer")
        shutil.copy2(TOOL, copy)
        installed = b"<title>installed</title>\n"
        self.make_page(os.path.join(prefix, "share", "soundnormalizer", "web"), installed)
        # The copy finds the build's libraries by the library path: a RUNPATH relative to
        # $ORIGIN (as a package build makes them) does not reach them from the prefix.
        env = dict(os.environ)
        env["LD_LIBRARY_PATH"] = os.pathsep.join(
            p for p in (LIBRARY_DIRS, env.get("LD_LIBRARY_PATH", "")) if p)
        server = Server(self, tool_path=copy, env=env)
        self.assertEqual(request(server.port, "GET", b"/")[2], installed)
        self.assertEqual(server.stop(signal.SIGINT)[0], 0)

    def test_page_from_the_build_tree(self):
        # The tool as built finds the build tree's page, when there is one.
        built = WEB_BUILD_DIR and os.path.isfile(os.path.join(WEB_BUILD_DIR, "index.html"))
        if not built:
            result = tool("workbench")
            self.assertEqual(result.returncode, 1)
            self.assertIn("not built", result.stderr)
            return
        with open(os.path.join(WEB_BUILD_DIR, "index.html"), "rb") as f:
            index = f.read()
        server = Server(self)
        self.assertEqual(request(server.port, "GET", b"/")[2], index)
        self.assertEqual(server.stop(signal.SIGINT)[0], 0)


class Errors(WorkbenchTestCase):
    def test_page_not_built(self):
        empty = os.path.join(self.dir, "empty")
        os.makedirs(empty)
        os.makedirs(os.path.join(self.dir, "dir-index", "index.html"))
        # (--root, message fragments)
        cases = [
            (empty, ("not built", "emscripten", "rebuild", empty)),
            (os.path.join(self.dir, "dir-index"), ("not built",)),
            (os.path.join(self.dir, "missing"), ("not a folder",)),
            ("", ("not a folder",)),
        ]
        for root, fragments in cases:
            with self.subTest(root=root):
                result = tool("workbench", "--root", root)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                for fragment in fragments:
                    self.assertIn(fragment, result.stderr)

    def test_bad_usage(self):
        root = self.make_page(os.path.join(self.dir, "root"))
        cases = [
            (["--port", "0"], "invalid value '0' for --port"),
            (["--port", "65536"], "--port"),
            (["--port", "-1"], "--port"),
            (["--port=-80"], "--port"),
            (["--port", "80x"], "--port"),
            (["--port", " 80"], "--port"),
            (["--port", "0x50"], "--port"),
            (["--port", ""], "invalid value '' for --port"),
            (["--port="], "option --port needs a value"),
            (["--port", "99999999999999999999"], "--port"),
            (["--port"], "option --port needs a value"),
            (["--root"], "option --root needs a value"),
            (["--json"], "option --json does not apply to workbench"),
            (["-j", "2"], "option -j does not apply to workbench"),
            (["--param", "x"], "option --param does not apply to workbench"),
            (["--bogus"], "unknown option --bogus"),
            (["extra"], "unexpected argument 'extra'"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                result = tool("workbench", "--root", root, *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(fragment, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_help(self):
        result = tool("workbench", "--help")
        self.assertEqual(result.returncode, 0)
        for fragment in ("--port", "--root", "127.0.0.1"):
            self.assertIn(fragment, result.stdout)
        self.assertIn("soundnormalizer workbench", tool("--help").stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
