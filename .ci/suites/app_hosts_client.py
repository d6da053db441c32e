"""The checks of app_hosts.sh, one host at a time; prints "ok: ..." or "FAILED: ..." a check.

    app_hosts_client.py served <quavelin> [<front-end build dir>]
    app_hosts_client.py window <quavelin> <screenshot.png>     (under an X server)
    app_hosts_client.py small <quavelin>                        (under a small X screen)
"""
import base64, http.client, json, os, re, select, shutil, signal, socket, struct, subprocess
import sys, tempfile, time, zlib

IDENT = "com.morlend.quavelin.desktop"
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok or not detail else " (" + detail + ")"), flush=True)
    return ok


def check_clean_end(run, home, how, exit_text):
    """The run ends with status 0 and "last-start.json" records the clean end."""
    rc = run.exited(30)
    check(exit_text, rc == 0, repr(rc))
    record = home.last_start()
    check('"last-start.json" records the clean end after ' + how,
          record is not None and record.get("ended") is True, repr(record))
    run.stop()

def wait_for(what, timeout, step=0.1):
    """Polls `what` until it answers something true; answers that, or None at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        v = what()
        if v:
            return v
        if time.monotonic() > deadline:
            return None
        time.sleep(step)


class Home:
    """A fresh user: HOME, XDG_RUNTIME_DIR and the folders the application derives from them."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="quav-hosts-")
        self.run = os.path.join(self.path, "run")
        os.mkdir(self.run, 0o700)
        self.config = os.path.join(self.path, ".config", IDENT)
        self.log = os.path.join(self.path, ".local", "share", IDENT, "logs", "Quavelin.log")
        self.env = dict(os.environ, HOME=self.path, XDG_RUNTIME_DIR=self.run, NO_AT_BRIDGE="1")
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            self.env.pop(key, None)

    def last_start(self):
        try:
            with open(os.path.join(self.config, "last-start.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Running:
    def __init__(self, binary, args, home, cwd=None):
        self.home = home
        self.proc = subprocess.Popen([binary] + args, env=home.env, cwd=cwd or home.path,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def first_line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().decode().strip() if ready else ""

    def exited(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()

    def stderr_tail(self):
        try:
            return self.proc.stderr.read()[-400:].decode(errors="replace") if self.proc.poll() is not None else ""
        except Exception:
            return ""


# ---------------------------------------------------------------------------------------------
# served mode

class Served:
    def __init__(self, address):
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]+)", address)
        if not m:
            raise ValueError("not an address: " + repr(address))
        self.port, self.key = int(m.group(1)), m.group(2)
        self.host = "127.0.0.1:%d" % self.port
        self.origin = "http://" + self.host
        self.cookie = "quavelin-key=" + self.key

    def request(self, method, path, body=None, host=None, origin=None, cookie=None, content_type=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Host": host or self.host}
        if origin:
            headers["Origin"] = origin
        if cookie:
            headers["Cookie"] = cookie
        if body is not None:
            headers["Content-Type"] = content_type or "application/json"
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, data

    def ipc(self, command, args=None, **kw):
        kw.setdefault("origin", self.origin)
        kw.setdefault("cookie", self.cookie)
        status, _, data = self.request("POST", "/ipc/" + command, json.dumps(args or {}), **kw)
        return status, (json.loads(data) if data else None)

    def control(self, what, args):
        status, _, _ = self.request("POST", "/test/" + what, json.dumps(args), origin=self.origin, cookie=self.cookie)
        return status == 200

    def state(self):
        status, _, data = self.request("POST", "/test/state", "{}", origin=self.origin, cookie=self.cookie)
        return json.loads(data) if status == 200 else {}


class EventSocket:
    """Just enough of a WebSocket client to hear the host's events."""

    def __init__(self, served, cookie=None, origin=None):
        self.sock = socket.create_connection(("127.0.0.1", served.port), timeout=15)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET /events HTTP/1.1", "Host: " + served.host, "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13",
                 "Origin: " + (origin or served.origin)]
        if cookie is not False:
            lines.append("Cookie: " + (cookie or served.cookie))
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
        self.buffer = head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b""

    def _take(self, n, deadline):
        while len(self.buffer) < n:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the event socket closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def next_text(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            b0, b1 = self._take(2, deadline)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2, deadline))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8, deadline))[0]
            payload = self._take(n, deadline)
            if b0 & 0x0F == 1:
                return payload.decode()
            if b0 & 0x0F == 9:  # ping: a client's pong is masked
                mask = os.urandom(4)
                self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask +
                                  bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))

    def next_event(self, name, timeout):
        deadline = time.monotonic() + timeout
        while True:
            message = json.loads(self.next_text(max(0.01, deadline - time.monotonic())))
            if message.get("event") == name:
                return message

    def close(self):
        self.sock.close()


def start_served(binary, home, extra=(), cwd=None):
    run = Running(binary, ["--serve", "--test-controls"] + list(extra), home, cwd)
    address = run.first_line(30)
    try:
        return run, Served(address)
    except ValueError as e:
        rc = run.exited(1)
        tail = run.stderr_tail()
        run.stop()
        raise ValueError("%s; exit status %r; %s" % (e, rc, tail.strip())) from None


def served_checks(binary, dist):
    home = Home()
    tabs = os.path.join(home.path, "tabs")
    os.mkdir(tabs)
    run = None
    try:
        try:
            run, s = start_served(binary, home, ["start.gp3", "readme.txt", b"caf\xe9.gp5"])
        except ValueError as e:
            check("quavelin --serve prints the address to open", False, str(e))
            return
        check("quavelin --serve prints the address to open", True)

        # Who gets in: the secret, this server as Host and as Origin; nothing else.
        refused = [
            ("a page load without the secret", "GET", "/", {}, "forbidden: no secret"),
            ("a page load with a wrong key", "GET", "/?key=" + "0" * 64, {}, "forbidden: no secret"),
            ("a command without the secret", "POST", "/ipc/platform", {"origin": s.origin}, "forbidden: no secret"),
            ("a command with a wrong secret", "POST", "/ipc/platform",
             {"origin": s.origin, "cookie": "quavelin-key=" + "0" * 64}, "forbidden: no secret"),
            ("a command from a foreign Origin", "POST", "/ipc/platform",
             {"origin": "http://evil.example", "cookie": s.cookie}, "forbidden: foreign origin"),
            ("a command from another port's Origin", "POST", "/ipc/platform",
             {"origin": "http://127.0.0.1:%d" % (s.port + 1), "cookie": s.cookie}, "forbidden: foreign origin"),
            ("a command without an Origin", "POST", "/ipc/platform", {"cookie": s.cookie}, "forbidden: no origin"),
            ("a page load naming a foreign Host", "GET", "/", {"host": "evil.example", "cookie": s.cookie},
             "forbidden: foreign host"),
            ("a page load naming localhost as Host", "GET", "/", {"host": "localhost:%d" % s.port, "cookie": s.cookie},
             "forbidden: foreign host"),
            ("the key in a foreign Host's address", "GET", "/?key=" + s.key, {"host": "evil.example"},
             "forbidden: foreign host"),
            ("a test control without the secret", "POST", "/test/state", {"origin": s.origin}, "forbidden: no secret"),
        ]
        for name, method, path, kw, text in refused:
            body = "{}" if method == "POST" else None
            status, _, data = s.request(method, path, body, **kw)
            check("refused: " + name, status == 403 and data.decode() == text, "%d %r" % (status, data[:80]))
        ws = EventSocket(s, cookie=False)
        check("refused: the event socket without the secret", ws.status == 403, str(ws.status))
        ws.close()
        ws = EventSocket(s, origin="http://evil.example")
        check("refused: the event socket from a foreign Origin", ws.status == 403, str(ws.status))
        ws.close()

        # The first page load trades the key for a cookie and takes it out of the address.
        status, headers, _ = s.request("GET", "/?key=" + s.key)
        cookie = headers.get("set-cookie", "")
        check("the key is traded for an HttpOnly, SameSite=Strict cookie",
              status == 303 and headers.get("location") == "/" and cookie.startswith(s.cookie + ";")
              and "HttpOnly" in cookie and "SameSite=Strict" in cookie, "%d %s" % (status, cookie))

        # Plugin commands the capabilities do not grant, and a name that is no command.
        for command in ["plugin:window|set_fullscreen", "plugin:window|set_size", "plugin:dialog|save",
                        "plugin:dialog|message", "plugin:updater|check", "plugin:window-state|save_window_state",
                        "plugin:webview|set_webview_zoom"]:
            status, answer = s.ipc(command, {})
            check("refused: " + command, status == 400 and answer == "Command %s not allowed by ACL" % command,
                  "%d %r" % (status, answer))
        status, answer = s.ipc("Platform")
        check("a command name is matched exactly", status == 400 and answer == "Command Platform not found",
              "%d %r" % (status, answer))
        check("a granted plugin command answers", s.ipc("plugin:app|version") == (200, "0.9.0"))
        check("an application command answers", s.ipc("platform") == (200, "linux"))

        # Pages and assets.
        status, headers, page = s.request("GET", "/", cookie=s.cookie)
        policy = headers.get("content-security-policy", "")
        directives = {d.strip().split(" ", 1)[0]: d.strip().split(" ", 1)[1:] for d in policy.split(";") if d.strip()}
        script_src = (directives.get("script-src") or [""])[0].split()
        check("/ answers the page", status == 200 and headers.get("content-type", "").startswith("text/html")
              and b'id="root"' in page, "%d %s" % (status, headers.get("content-type")))
        # script-src comes only with script hashes, and then with 'self' first; the page has no inline style.
        check("the page's policy holds its five directives, any script-src led by 'self', no style-src",
              all(k in directives for k in ("base-uri", "connect-src", "default-src", "img-src", "object-src"))
              and directives["default-src"] == ["'self'"] and directives["object-src"] == ["'none'"]
              and directives["base-uri"] == ["'none'"] and directives["img-src"] == ["'self' blob:"]
              and directives["connect-src"][0].split()[0] == "ipc:"
              and ("script-src" not in directives or script_src[:1] == ["'self'"]) and "style-src" not in directives,
              policy)
        status, headers, today = s.request("GET", "/today", cookie=s.cookie)
        check("/today answers the page with the policy header",
              status == 200 and today == page and headers.get("content-security-policy") == policy, str(status))
        script = re.search(rb'src="(/assets/index-[A-Za-z0-9_-]+\.js)"', page)
        if check("the page names its script bundle", script is not None):
            status, headers, body = s.request("GET", script.group(1).decode(), cookie=s.cookie)
            check("the script bundle answers without a policy header",
                  status == 200 and "javascript" in headers.get("content-type", "") and len(body) > 100000
                  and "content-security-policy" not in headers, "%d %s" % (status, headers.get("content-type")))

        # Every file of the build's front-end output is served as it was built, with its kind.
        kinds = {".html": "text/html", ".js": "javascript", ".css": "text/css", ".png": "image/png",
                 ".woff2": "font/woff2"}
        if dist and check("the build's front-end output is there", os.path.isfile(os.path.join(dist, "index.html"))):
            for folder, _, names in os.walk(dist):
                for name in sorted(names):
                    path = os.path.join(folder, name)
                    url = "/" + os.path.relpath(path, dist)
                    status, headers, body = s.request("GET", url, cookie=s.cookie)
                    kind = kinds.get(os.path.splitext(name)[1], "")
                    check("%s is served whole, as %s%s" % (url, kind or "its kind",
                                                          ", with the policy" if kind == "text/html" else ""),
                          status == 200 and body == open(path, "rb").read() and kind in headers.get("content-type", "")
                          and ("content-security-policy" in headers) == (kind == "text/html"),
                          "%d %s %d bytes" % (status, headers.get("content-type"), len(body)))

        # Tab files named on the first start wait for the page; anything else is passed over.
        status, taken = s.ipc("library_take_opened_files")
        check("tab files named at start wait for the page, a name that is no UTF-8 with U+FFFD", status == 200
              and taken == [os.path.join(home.path, "start.gp3"), os.path.join(home.path, "caf\ufffd.gp5")],
              repr(taken))

        # A second start hands its tab files over and ends with status 0.
        ws = EventSocket(s)
        check("the event socket opens with the secret", ws.status == 101, str(ws.status))
        status, _ = s.ipc("plugin:event|listen", {"event": "files-opened"})
        second = Running(binary, ["--serve", "song.gp5", "notes.txt"], home, cwd=tabs)
        rc = second.exited(30)
        second.stop()
        check("a second start with a .gp5 path exits with status 0", rc == 0, repr(rc))
        try:
            message = ws.next_event("files-opened", 15)
        except (OSError, EOFError, ValueError) as e:
            message = repr(e)
        check('"files-opened" with payload null reaches the page',
              message == {"event": "files-opened", "payload": None}, repr(message))
        status, taken = s.ipc("library_take_opened_files")
        check("the running instance hands the path out", taken == [os.path.join(tabs, "song.gp5")], repr(taken))
        check("... once", s.ipc("library_take_opened_files") == (200, []))

        # The test control's second start goes the same way.
        check("the second-start control is taken", s.control("second-instance", {"args": ["Riff.GP"], "cwd": home.path}))
        try:
            message = ws.next_event("files-opened", 15)
        except (OSError, EOFError, ValueError) as e:
            message = repr(e)
        check('... and "files-opened" follows', message == {"event": "files-opened", "payload": None}, repr(message))
        check("... with its path", s.ipc("library_take_opened_files") == (200, [os.path.join(home.path, "Riff.GP")]))

        # The menu as built, and as the page's two menu commands change it.
        menu = s.state().get("menu", {})
        zooms = ("zoom-reset", "zoom-in", "zoom-out")
        check("the menu starts with the sidebar item and the zoom items off",
              menu.get("toggle-sidebar") == {"text": "Collapse Sidebar", "enabled": True}
              and [menu.get(z, {}).get("enabled") for z in zooms] == [False, False, False]
              and menu.get("settings", {}).get("text") == "Settings\u2026", repr(menu))
        s.ipc("set_sidebar_menu", {"collapsed": True})
        s.ipc("set_zoom_menu", {"enabled": True, "canIn": False, "canOut": True})
        menu = s.state().get("menu", {})
        check("the page's menu commands rename the sidebar item and switch the zoom items",
              menu.get("toggle-sidebar", {}).get("text") == "Expand Sidebar"
              and [menu.get(z, {}).get("enabled") for z in zooms] == [True, False, True], repr(menu))

        # Menu items reach the page as their events; full screen stays with the window.
        for event in ("open-settings", "menu-zoom"):
            s.ipc("plugin:event|listen", {"event": event})
        heard = []
        for item, event in (("settings", "open-settings"), ("zoom-in", "menu-zoom")):
            s.control("menu", {"id": item})
            try:
                heard.append(ws.next_event(event, 15))
            except (OSError, EOFError, ValueError) as e:
                heard.append(repr(e))
        check('"Settings\u2026" sends "open-settings" and "Zoom In" sends "menu-zoom" "in"',
              heard == [{"event": "open-settings", "payload": None}, {"event": "menu-zoom", "payload": "in"}],
              repr(heard))
        looks = []
        for _ in range(2):
            s.control("menu", {"id": "full-screen"})
            looks.append(wait_for(lambda: (lambda w: w if w.get("fullscreen") == (len(looks) == 0) else None)(
                s.state().get("window", {})), 10))
        check("Full Screen hides the menu bar, and chosen again brings it back",
              [(w or {}).get("menuBar") for w in looks] == [False, True], repr(looks))

        # A burst of moves gives one save of the window's place, once it has been still for a while.
        before = s.state().get("windowStateSaves", 0)
        burst_started = time.monotonic()
        for i in range(5):
            s.control("window-event", {"kind": "moved", "x": 10 * i, "y": 20})
        # A machine so busy that the burst itself had pauses of half a second may save in between.
        burst_quick = time.monotonic() - burst_started < 0.4
        first = wait_for(lambda: s.state().get("windowStateSaves", 0) > before, 10)
        after_burst = s.state().get("windowStateSaves", 0)
        s.control("window-event", {"kind": "resized", "width": 1200, "height": 800})
        wait_for(lambda: s.state().get("windowStateSaves", 0) > after_burst, 10)
        saves = s.state().get("windowStateSaves", 0)
        check("a burst of moves gives one save, a later resize another",
              bool(first) and saves == after_burst + 1 and (after_burst == before + 1 or not burst_quick),
              "%d saves after the burst, %d in all" % (after_burst - before, saves - before))
        ws.close()

        # The menu's Quit runs the exit sequence: "last-start.json" records the clean end.
        record = home.last_start()
        check("the start is recorded as not ended yet", record is not None and record.get("ended") is False, repr(record))
        check("the Quit item can be chosen", s.control("menu", {"predefined": "quit"}))
        check_clean_end(run, home, "Quit", "Quit ends the run with status 0")

        # A terminal's Ctrl+C (or the session's SIGTERM) ends the run the same way.
        for sig in (signal.SIGINT, signal.SIGTERM):
            run, s = start_served(binary, home)
            wait_for(lambda: (home.last_start() or {}).get("ended") is False, 15)
            run.proc.send_signal(sig)
            rc = run.exited(30)
            record = home.last_start()
            check("%s ends the served run cleanly" % signal.Signals(sig).name,
                  rc == 0 and record is not None and record.get("ended") is True, "%r %r" % (rc, record))
            run.stop()
        run = None
    finally:
        if run:
            run.stop()
        home.remove()

    # A log folder that cannot be made (a file stands in its place) leaves the run without a log.
    home = Home()
    run = None
    try:
        os.makedirs(os.path.dirname(os.path.dirname(home.log)))
        with open(os.path.dirname(home.log), "w") as f:
            f.write("not a folder")
        run, s = start_served(binary, home)
        answered = s.ipc("platform")
        s.control("menu", {"predefined": "quit"})
        check("a log folder that cannot be made leaves the run going without a log",
              answered == (200, "linux") and run.exited(30) == 0, repr(answered))
    except ValueError as e:
        check("a log folder that cannot be made leaves the run going without a log", False, str(e))
    finally:
        if run:
            run.stop()
        home.remove()


# ---------------------------------------------------------------------------------------------
# the window: a small X11 client for screenshots and key presses

class X11:
    def __init__(self):
        display = os.environ["DISPLAY"]
        number = display.split(":")[1].split(".")[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("/tmp/.X11-unix/X" + number)
        name, data = self._cookie(number)
        pad = lambda b: b + b"\0" * (-len(b) % 4)
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, len(name), len(data)) + pad(name) + pad(data))
        head = self._read(8)
        if head[0] != 1:
            raise OSError("the X server refused the connection")
        body = self._read(struct.unpack("<H", head[6:8])[0] * 4)
        vendor_len, = struct.unpack("<H", body[16:18])
        screens, formats = body[20], body[21]
        self.min_keycode, self.max_keycode = body[26], body[27]
        at = 32 + vendor_len + (-vendor_len % 4)
        self.bpp = {}
        for i in range(formats):
            depth, bpp = body[at + 8 * i], body[at + 8 * i + 1]
            self.bpp[depth] = bpp
        at += 8 * formats
        self.root, = struct.unpack("<I", body[at:at + 4])
        self.width, self.height = struct.unpack("<HH", body[at + 20:at + 24])
        self.depth = body[at + 38]

    @staticmethod
    def _cookie(number):
        path = os.environ.get("XAUTHORITY") or os.path.expanduser("~/.Xauthority")
        try:
            raw = open(path, "rb").read()
        except OSError:
            return b"", b""
        at = 0
        while at + 2 <= len(raw):
            at += 2
            fields = []
            for _ in range(4):
                n, = struct.unpack(">H", raw[at:at + 2])
                fields.append(raw[at + 2:at + 2 + n])
                at += 2 + n
            if fields[1].decode(errors="replace") == number and fields[2] == b"MIT-MAGIC-COOKIE-1":
                return fields[2], fields[3]
        return b"", b""

    def _read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("the X server closed the connection")
            out += chunk
        return out

    def _reply(self):
        while True:
            head = self._read(32)
            if head[0] == 0:
                raise OSError("X error %d" % head[1])
            if head[0] == 1:
                extra, = struct.unpack("<I", head[4:8])
                return head + self._read(extra * 4)

    def screenshot(self):
        """The whole screen as rows of RGB bytes."""
        self.sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, self.root, 0, 0, self.width, self.height, 0xFFFFFFFF))
        data = self._reply()[32:]
        if self.bpp.get(self.depth) != 32:
            raise OSError("a screen of %d bits per pixel" % self.bpp.get(self.depth, 0))
        rgb = bytearray(self.width * self.height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return bytes(rgb)

    def keycode(self, keysym):
        count = self.max_keycode - self.min_keycode + 1
        self.sock.sendall(struct.pack("<BxHBBxx", 101, 2, self.min_keycode, count))
        reply = self._reply()
        per = reply[1]
        syms = struct.unpack("<%dI" % (count * per), reply[32:32 + 4 * count * per])
        for i in range(count):
            if keysym in syms[i * per:(i + 1) * per]:
                return self.min_keycode + i
        raise OSError("no key for keysym %#x" % keysym)

    def press(self, keysyms, at):
        """Moves the pointer to `at` and presses the keys together, through the XTEST extension."""
        name = b"XTEST"
        self.sock.sendall(struct.pack("<BxHHxx", 98, 2 + (len(name) + 3) // 4, len(name)) + name + b"\0" * (-len(name) % 4))
        reply = self._reply()
        if not reply[8]:
            raise OSError("the X server has no XTEST")
        opcode = reply[9]
        fake = lambda kind, detail, x=0, y=0: struct.pack("<BBHBBxxIIxxxxxxxxhhxxxxxxxB", opcode, 2, 9, kind, detail,
                                                          0, 0 if kind != 6 else self.root, x, y, 0)
        codes = [self.keycode(k) for k in keysyms]
        out = fake(6, 0, *at)
        out += b"".join(fake(2, c) for c in codes) + b"".join(fake(3, c) for c in reversed(codes))
        self.sock.sendall(out)
        self.sock.sendall(struct.pack("<BxH", 43, 1))  # GetInputFocus: answered once the keys are in
        self._reply()


def write_png(path, width, height, rgb):
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


# The page colour #1C1C1E, and the same under an open dialog's 10 % black overlay (the welcome
# dialog of a fresh profile may be up by the time the page settles).
PAGE_COLOURS = ((28, 28, 30), (25, 25, 27))


def look(rgb, width, height, step=4):
    """Share of sampled pixels in the page colour, and the count of light (text) pixels."""
    page = bright = total = 0
    for y in range(0, height, step):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        for x in range(0, width * 3, 3 * step):
            r, g, b = row[x], row[x + 1], row[x + 2]
            total += 1
            if any(abs(r - pr) <= 3 and abs(g - pg) <= 3 and abs(b - pb) <= 3 for pr, pg, pb in PAGE_COLOURS):
                page += 1
            elif r > 200 and g > 200 and b > 200:
                bright += 1
    return page / max(total, 1), bright


def window_checks(binary, shot):
    home = Home()
    run = None
    try:
        x = X11()
        run = Running(binary, [], home)
        booted = wait_for(lambda: run.proc.poll() is not None or "webview::" in home.log_text(), 120, 0.25)
        if not check("the window's page boots and logs through the back end",
                     booted and run.proc.poll() is None, run.stderr_tail()):
            return
        seen = [0]
        last = [None]

        def drawn():
            rgb = x.screenshot()
            share, bright = look(rgb, x.width, x.height)
            seen[0] = seen[0] + 1 if share > 0.3 and bright > 20 else 0
            # Drawn and settled (the same picture twice), or drawn for a while with something moving.
            settled = seen[0] >= 2 and rgb == last[0]
            last[0] = rgb
            return settled or seen[0] >= 10
        ok = wait_for(drawn, 60, 0.5)
        if last[0]:
            write_png(shot, x.width, x.height, last[0])
        share, bright = look(last[0], x.width, x.height) if last[0] else (0, 0)
        check("the window shows the page on the dark background", bool(ok),
              "page colour %.0f%%, %d light pixels" % (share * 100, bright))
        check("a screenshot was saved to " + os.path.basename(shot), os.path.getsize(shot) > 1000 if last[0] else False)
        record = home.last_start()
        check("the window's start is recorded as not ended yet",
              record is not None and record.get("ended") is False, repr(record))

        second = Running(binary, ["song.gp5"], home)
        rc = second.exited(30)
        second.stop()
        check("a second start beside the window exits with status 0 and opens no window", rc == 0, repr(rc))

        # F11: full screen hides the menu bar (with no window manager the window keeps its size);
        # F11 again, which a hidden menu bar must not switch off, brings it back.
        def menu_bar_shown():
            rgb, w = x.screenshot(), x.width
            px = lambda col, row: rgb[(row * w + col) * 3:(row * w + col) * 3 + 3]
            top = next((r for r in range(x.height) if any(px(w // 2, r))), None)
            if top is None:
                return False
            left = next((c for c in range(w) if any(px(c, top + 10))), 0)
            light = sum(1 for r in range(top + 3, top + 21) for c in range(left, left + 300) if px(c, r)[0] > 150)
            return light > 30  # the labels File, Edit, View, Help
        before = menu_bar_shown()
        x.press([0xFFC8], (x.width // 2, x.height // 2))
        hidden = wait_for(lambda: not menu_bar_shown(), 20, 0.25)
        check("F11 takes the window to full screen without its menu bar", before and bool(hidden), repr(before))
        x.press([0xFFC8], (x.width // 2, x.height // 2))
        check("F11 in full screen brings the menu bar back", bool(wait_for(menu_bar_shown, 20, 0.25)))

        # Ctrl+Q with the pointer over the window.
        x.press([0xFFE3, 0x71], (x.width // 2, x.height // 2))
        check_clean_end(run, home, "Ctrl+Q", "Ctrl+Q closes the window and ends the run with status 0")

        # The window's place: saved once it stands still, given back at the next start.
        state_file = os.path.join(home.config, ".window-state.json")
        try:
            saved = json.load(open(state_file))["main"]
        except (OSError, ValueError, KeyError):
            saved = None
        check("the window's place was saved", saved is not None and saved.get("width") == 1638
              and saved.get("height") == 989, repr(saved))
        placed = {"width": 1200, "height": 800, "x": 50, "y": 60, "maximized": False, "fullscreen": True}
        written = json.dumps({"main": placed}, indent=2)
        with open(state_file, "w") as f:
            f.write(written)
        run = Running(binary, [], home)

        def rewritten():
            try:
                text = open(state_file).read()
                return json.loads(text)["main"] if text != written else None
            except (OSError, ValueError, KeyError):
                return None
        again = wait_for(rewritten, 120, 0.25)
        check("the next start opens the window where it was", again is not None
              and all(again.get(k) == placed[k] for k in ("width", "height", "x", "y")), repr(again))
        wait_for(lambda: "webview::" in home.log_text(), 120, 0.25)
        check("a window that starts in full screen starts without its menu bar",
              bool(wait_for(lambda: not menu_bar_shown(), 20, 0.25)))
        x.press([0xFFC8], (x.width // 2, x.height // 2))
        check("... and F11 brings it back", bool(wait_for(menu_bar_shown, 20, 0.25)))
        run.proc.send_signal(signal.SIGTERM)
        rc = run.exited(30)
        record = home.last_start()
        check("SIGTERM closes the window and ends the run cleanly",
              rc == 0 and record is not None and record.get("ended") is True, "%r %r" % (rc, record))
    except (OSError, EOFError, KeyError) as e:
        check("the X display can be used", False, repr(e))
    finally:
        if run:
            run.stop()
        home.remove()


def small_screen_checks(binary):
    """On a screen smaller than the window's 1638 x 989, the window is shrunk to fit, no smaller than 960 x 600."""
    home = Home()
    run = None
    try:
        x = X11()
        run = Running(binary, [], home)
        state_file = os.path.join(home.config, ".window-state.json")

        def placed():
            try:
                return json.load(open(state_file))["main"]
            except (OSError, ValueError, KeyError):
                return None
        where = wait_for(placed, 120, 0.25)
        check("on a %dx%d screen the window opens shrunk to fit" % (x.width, x.height), where is not None
              and 960 <= where["width"] <= x.width and 600 <= where["height"] <= x.height
              and where["x"] >= 0 and where["y"] >= 0
              and where["x"] + where["width"] <= x.width and where["y"] + where["height"] <= x.height, repr(where))
        run.proc.send_signal(signal.SIGTERM)
        check("... and ends cleanly", run.exited(30) == 0)
    except (OSError, EOFError, KeyError) as e:
        check("the X display can be used", False, repr(e))
    finally:
        if run:
            run.stop()
        home.remove()


if __name__ == "__main__":
    mode, binary = sys.argv[1], sys.argv[2]
    try:
        if mode == "served":
            served_checks(binary, sys.argv[3] if len(sys.argv) > 3 else None)
        elif mode == "small":
            small_screen_checks(binary)
        else:
            window_checks(binary, sys.argv[3])
    except Exception as e:  # one broken step must not hide the count
        check("the %s checks ran to their end" % mode, False, repr(e))
    sys.exit(0 if all(results) else 1)
