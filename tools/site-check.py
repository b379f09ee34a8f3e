#!/usr/bin/env python3
"""Checks a built website: links, images and scripts, in a headless browser.

    python3 tools/site-check.py SITE [--chromium PATH] [--page PAGE]... [--search WORD]

1. Every href and src (and srcset, poster) of every HTML page of SITE that
   points inside the site must name a file of it (a folder counts when it
   holds an index.html). Links to other hosts are not followed; a file://
   link is an error, since it names a file of the machine that built the
   site, which its readers do not have.
2. SITE is served on 127.0.0.1 (a free port, this process's own HTTP
   server, stopped at the end) and Chromium, headless, loads each page
   (every HTML page of the site unless --page names some, relative to
   SITE) through the DevTools protocol. A page fails on any uncaught
   JavaScript exception, any error logged on its console, any request for
   one of the site's own files that fails or is answered with an error
   status, and any image that did not load. Failures of other hosts are
   counted and reported, never fatal: the site is meant to load nothing
   from them, but the machine may be offline.
3. With --search, the home page's search box is clicked and WORD typed
   into it, as a reader would; it must offer a result that names WORD,
   with none of the errors above (the search index and the scripts of the
   search load only then).

Exits with status 1 and a list of every problem found, 0 otherwise. Python
3 standard library only.
"""

import argparse
import base64
import functools
import html.parser
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PAGE_TIMEOUT = 30.0  # seconds for one page to load and go quiet
QUIET = 0.5  # seconds without requests in flight that end a page's load


# ---------------------------------------------------------------- links

LINK_ATTRIBUTES = {"href", "src", "poster"}


class LinkParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []  # (line, tag, attribute, value)

    def handle_starttag(self, tag, attrs):
        line = self.getpos()[0]
        for name, value in attrs:
            if value is None:
                continue
            if name in LINK_ATTRIBUTES:
                self.links.append((line, tag, name, value.strip()))
            elif name == "srcset":
                for candidate in value.split(","):
                    if candidate.strip():
                        self.links.append((line, tag, name, candidate.split()[0]))


def html_pages(site):
    pages = []
    for folder, _, files in os.walk(site):
        for name in files:
            if name.endswith(".html"):
                pages.append(os.path.relpath(os.path.join(folder, name), site))
    return sorted(pages)


def target_file(site, page, link):
    """The file of the site that link on page names, or None if it points elsewhere.

    Raises ValueError for a link that can only be broken."""
    parts = urllib.parse.urlsplit(link)
    if parts.scheme == "file":
        raise ValueError("points to the file system of the machine that built the site")
    if parts.scheme or parts.netloc:
        return None  # another host, mailto:, data:, javascript:
    if not parts.path:
        return None  # a fragment or a query of the page itself

    path = urllib.parse.unquote(parts.path)
    if path.startswith("/"):
        resolved = os.path.normpath(os.path.join(site, path.lstrip("/")))
    else:
        resolved = os.path.normpath(os.path.join(site, os.path.dirname(page), path))
    if os.path.commonpath([resolved, site]) != site:
        raise ValueError("points outside the site")
    return resolved


def check_links(site, pages):
    problems = []
    external = 0
    for page in pages:
        parser = LinkParser()
        with open(os.path.join(site, page), encoding="utf-8", errors="replace") as f:
            parser.feed(f.read())
        for line, tag, attribute, link in parser.links:
            where = f"{page}:{line}: <{tag} {attribute}=\"{link}\">"
            if not link and attribute != "href":
                # An empty href is the page itself; an empty src is nothing.
                problems.append(f"{where} is empty")
                continue
            try:
                resolved = target_file(site, page, link)
            except ValueError as e:
                problems.append(f"{where} {e}")
                continue
            if resolved is None:
                if urllib.parse.urlsplit(link).scheme in ("http", "https") or link.startswith("//"):
                    external += 1
                continue
            if os.path.isdir(resolved):
                resolved = os.path.join(resolved, "index.html")
            if not os.path.isfile(resolved):
                problems.append(f"{where} names {os.path.relpath(resolved, site)}, which the site does not have")
    return problems, external


# ------------------------------------------------------- the HTTP server

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def start_server(site):
    handler = functools.partial(QuietHandler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


# ------------------------------------ a minimal WebSocket and CDP client

class WebSocket:
    """Client side of RFC 6455: text frames out (masked), frames in."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=PAGE_TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
                   "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the browser closed the DevTools connection")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("the browser refused the DevTools connection: " + head.decode(errors="replace"))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the browser closed the DevTools connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _send_frame(self, opcode, payload):
        header = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def send(self, text):
        self._send_frame(0x1, text.encode())

    def receive(self, timeout):
        """The next text message, or None when none comes within timeout seconds."""
        self.sock.settimeout(timeout)
        try:
            message = b""
            while True:
                first, second = self._read(2)
                opcode = first & 0x0F
                n = second & 0x7F
                if n == 126:
                    n = struct.unpack(">H", self._read(2))[0]
                elif n == 127:
                    n = struct.unpack(">Q", self._read(8))[0]
                payload = self._read(n)
                if opcode == 0x9:
                    self._send_frame(0xA, payload)
                    continue
                if opcode == 0x8:
                    raise ConnectionError("the browser closed the DevTools connection")
                if opcode in (0x0, 0x1, 0x2):
                    message += payload
                    if first & 0x80:
                        return message.decode()
        except socket.timeout:
            return None
        finally:
            self.sock.settimeout(PAGE_TIMEOUT)


class Browser:
    def __init__(self, chromium, profile):
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--window-size=1280,1024", "--remote-debugging-port=0",
                 "about:blank"]
        if os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.log_path = os.path.join(profile, "chromium.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([chromium] + flags, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        # With port 0 Chromium picks a free port and writes it, with the
        # browser's endpoint, into this file of its profile.
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while True:
            if os.path.exists(port_file):
                lines = open(port_file).read().split()
                if len(lines) >= 2:
                    break
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"Chromium did not start; its output is in {self.log_path}:\n" +
                                   open(self.log_path, errors="replace").read()[-2000:])
            time.sleep(0.1)
        self.ws = WebSocket(f"ws://127.0.0.1:{lines[0]}{lines[1]}")
        self.next_id = 0
        self.events = []

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        deadline = time.monotonic() + PAGE_TIMEOUT
        while time.monotonic() < deadline:
            text = self.ws.receive(deadline - time.monotonic())
            if text is None:
                break
            reply = json.loads(text)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)
        raise RuntimeError(f"{method}: no answer from the browser")

    def event(self, timeout):
        if self.events:
            return self.events.pop(0)
        text = self.ws.receive(timeout)
        return json.loads(text) if text is not None else None

    def close(self):
        try:
            self.call("Browser.close")
        except (ConnectionError, RuntimeError, OSError):
            pass  # already gone: the wait below reaps it
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


# ------------------------------------------------------------ the pages

BROKEN_IMAGES = ("Array.from(document.images)"
                 ".filter(function (i) { return i.complete && i.naturalWidth === 0; })"
                 ".map(function (i) { return i.currentSrc || i.src; })")


class PageWatch:
    """What the browser reports while one page loads or is used."""

    def __init__(self, browser, session, origin, page):
        self.browser, self.session, self.origin, self.page = browser, session, origin, page
        self.problems = []
        self.external = 0  # failed requests to other hosts
        self.in_flight = {}  # requestId -> URL
        self.urls = {}
        self.loaded = False
        # Chromium asks every new origin for /favicon.ico by itself; the
        # site names no icon, so only a favicon that a page links must
        # exist (and the link check sees to that).
        self.implicit_favicon = origin + "/favicon.ico"

    def own(self, u):
        return u.startswith(self.origin + "/")

    def network_problem(self, u, what):
        if u == self.implicit_favicon:
            return
        if self.own(u):
            self.problems.append(f"{self.page}: {u[len(self.origin):]} {what}")
        elif not u.startswith("data:"):
            self.external += 1

    def handle(self, event):
        method, params = event["method"], event.get("params", {})
        if method == "Page.loadEventFired":
            self.loaded = True
        elif method == "Network.requestWillBeSent":
            self.in_flight[params["requestId"]] = params["request"]["url"]
            self.urls[params["requestId"]] = params["request"]["url"]
        elif method == "Network.responseReceived":
            status = params["response"]["status"]
            if status >= 400:
                self.network_problem(params["response"]["url"], f"answered {status}")
        elif method == "Network.loadingFinished":
            self.in_flight.pop(params["requestId"], None)
        elif method == "Network.loadingFailed":
            u = self.urls.get(params["requestId"], "?")
            self.in_flight.pop(params["requestId"], None)
            if not params.get("canceled"):
                self.network_problem(u, f"failed to load ({params.get('errorText', '')})")
        elif method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text", "")
            where = details.get("url", "")
            self.problems.append(f"{self.page}: JavaScript error at {where}:{details.get('lineNumber', 0) + 1}: "
                                 f"{text.splitlines()[0] if text else '?'}")
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", []))
            self.problems.append(f"{self.page}: console error: {text}")
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            entry = params["entry"]
            u = entry.get("url", "")
            if entry.get("source") == "network":
                # Told by the Network events above already, with the status.
                if not self.own(u) or u == self.implicit_favicon:
                    return
                if any(p.startswith(f"{self.page}: {u[len(self.origin):]} ") for p in self.problems):
                    return
            self.problems.append(f"{self.page}: console error ({entry.get('source')}): {entry.get('text', '')}"
                                 + (f" [{u}]" if u else ""))

    def wait(self, until_loaded):
        """Handles events until the page has loaded (if asked) and no request
        has been in flight for QUIET seconds; False if that took too long."""
        deadline = time.monotonic() + PAGE_TIMEOUT
        quiet_since = None
        while time.monotonic() < deadline:
            if (self.loaded or not until_loaded) and not self.in_flight:
                quiet_since = quiet_since or time.monotonic()
                if time.monotonic() - quiet_since >= QUIET:
                    return True
            else:
                quiet_since = None
            event = self.browser.event(0.1)
            if event is not None and event.get("sessionId") == self.session:
                self.handle(event)
        self.problems.append(f"{self.page}: did not go quiet within {PAGE_TIMEOUT:.0f} s"
                             + (f" (still waiting for {', '.join(sorted(self.in_flight.values()))})"
                                if self.in_flight else ""))
        return False

    def evaluate(self, expression):
        return self.browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                 self.session)["result"].get("value")


def check_page(browser, session, origin, page):
    """Problems of one page, and the number of failed requests to other hosts."""
    watch = PageWatch(browser, session, origin, page)
    browser.call("Page.navigate", {"url": origin + "/" + urllib.parse.quote(page)}, session)
    watch.wait(until_loaded=True)
    for src in watch.evaluate(BROKEN_IMAGES) or []:
        watch.network_problem(src, "is an image that did not load")
    return watch.problems, watch.external


def check_search(browser, session, origin, page, word):
    """The search box of page, used as a reader would: a click, then word
    typed; it must offer a result that names word, without errors. It
    fetches the search index and runs the scripts that only a search runs."""
    watch = PageWatch(browser, session, origin, page + " (search)")
    browser.call("Page.navigate", {"url": origin + "/" + urllib.parse.quote(page)}, session)
    watch.wait(until_loaded=True)
    box = watch.evaluate("(function () { var e = document.getElementById('search-input');"
                         " if (!e) return null; var r = e.getBoundingClientRect();"
                         " return [r.x + r.width / 2, r.y + r.height / 2, r.width]; })()")
    if not box or box[2] == 0:
        watch.problems.append(f"{watch.page}: no visible search box")
        return watch.problems, watch.external
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent",
                     {"type": kind, "x": box[0], "y": box[1], "button": "left", "clickCount": 1}, session)
    watch.wait(until_loaded=False)  # the search index loads on focus
    browser.call("Input.insertText", {"text": word}, session)
    results = 0
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and not results:
        watch.wait(until_loaded=False)
        # pkgdown offers "No results found." as a suggestion of its own.
        results = watch.evaluate("Array.from(document.querySelectorAll('.aa-suggestion'))"
                                 ".filter(function (e) { return e.textContent.toLowerCase()"
                                 f".indexOf({json.dumps(word.lower())}) >= 0; }}).length") or 0
    if not results:
        watch.problems.append(f"{watch.page}: typing {word!r} in the search box offered no result naming it")
    return watch.problems, watch.external


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--page", action="append", help="a page to load (all pages if not given)")
    parser.add_argument("--search", metavar="WORD",
                        help="also type WORD into the home page's search box and expect results")
    args = parser.parse_args()
    site = os.path.realpath(args.site)
    if not os.path.isfile(os.path.join(site, "index.html")):
        sys.exit(f"site-check: {site} holds no index.html")

    started = time.monotonic()
    pages = html_pages(site)
    problems, external_links = check_links(site, pages)
    print(f"site-check: {len(pages)} pages, links checked "
          f"({len(problems)} broken, {external_links} to other hosts not followed)")

    to_load = args.page or pages
    server = start_server(site)
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    profile = tempfile.mkdtemp(prefix="site-check-chromium-")
    browser = None
    external_failures = 0
    try:
        browser = Browser(args.chromium, profile)
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            browser.call(f"{domain}.enable", {}, session)
        # Each page from the server, not from the cache of the page before.
        browser.call("Network.setCacheDisabled", {"cacheDisabled": True}, session)
        for page in to_load:
            page_problems, external = check_page(browser, session, origin, page)
            problems += page_problems
            external_failures += external
        if args.search:
            page_problems, external = check_search(browser, session, origin, "index.html", args.search)
            problems += page_problems
            external_failures += external
    finally:
        if browser:
            browser.close()
        server.shutdown()
        server.server_close()
        shutil.rmtree(profile, ignore_errors=True)

    print(f"site-check: {len(to_load)} pages loaded in Chromium in {time.monotonic() - started:.1f} s "
          f"(requests to other hosts that failed: {external_failures})")
    if problems:
        print(f"site-check: {len(problems)} problems:")
        for problem in problems:
            print("  " + problem)
        return 1
    print("site-check: no broken link, missing image or JavaScript error")
    return 0


if __name__ == "__main__":
    sys.exit(main())
