"""The checks of crash_safety.sh; prints "ok: ..." or "FAILED: ..." a check, then "N passed, N failed".

    crash_safety_faults.py <quavelin> <scratch dir>
"""
import http.client, json, os, random, re, select, signal, sqlite3, subprocess, sys, tempfile, threading, time

BIN, WORK = sys.argv[1], sys.argv[2]
IDENT = "com.morlend.quavelin.desktop"
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok or not detail else " (" + detail + ")"), flush=True)
    return ok


def fresh_env():
    home = tempfile.mkdtemp(prefix="quav-faults-", dir=WORK)
    run = os.path.join(home, "run")
    os.mkdir(run, 0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, NO_AT_BRIDGE="1")
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(key, None)
    return home, env


class Served:
    """quavelin --serve on a profile, and a keep-alive client of its commands."""

    def __init__(self, env, profile, extra=(), cwd=None):
        os.makedirs(profile, exist_ok=True)
        self.proc = subprocess.Popen([BIN, "--profile", profile, "--serve", "--test-controls"] + list(extra), env=env,
                                     cwd=cwd or profile, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        line = self.proc.stdout.readline().decode().strip() if ready else ""
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]+)", line)
        self.address = line
        self.port, self.key = (int(m.group(1)), m.group(2)) if m else (0, "")
        self.conn = None

    def ok(self):
        return self.port != 0

    def ipc(self, command, args=None, timeout=10):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        host = "127.0.0.1:%d" % self.port
        self.conn.request("POST", "/ipc/" + command, json.dumps(args or {}),
                          {"Host": host, "Origin": "http://" + host, "Cookie": "quavelin-key=" + self.key,
                           "Content-Type": "application/json"})
        r = self.conn.getresponse()
        return r.status, json.loads(r.read() or b"null")

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, sig=signal.SIGKILL):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait()
        if self.conn:
            self.conn.close()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()


# ---------------------------------------------------------------------------------------------
# SIGKILL during library writes

def crash_rounds(budget):
    home, env = fresh_env()
    profile = os.path.join(home, "profile")
    db = os.path.join(profile, ".local", "share", IDENT, "library.sqlite")
    rng = random.Random(int(os.environ.get("QUAV_CRASH_SEED", "0")) or None)
    folders = {}      # id -> name, as the answers left it
    deleted = set()   # ids whose deletion was answered
    counter = [0]
    rounds = answered = 0
    failures = []
    started = time.monotonic()
    while time.monotonic() - started < budget:
        rounds += 1
        s = Served(env, profile)
        if not s.ok():
            failures.append("round %d: no address (%r)" % (rounds, s.address))
            s.stop()
            break
        try:
            status, _ = s.ipc("library_tabs")
        except (OSError, http.client.HTTPException) as e:
            status = repr(e)
        if status != 200:
            failures.append("round %d: the library does not open after a kill (%r)" % (rounds, status))
            s.stop()
            break
        pending = [None]   # the change sent whose answer has not arrived

        def writer():
            while True:
                counter[0] += 1
                choice = rng.random()
                ids = list(folders)
                if choice < 0.45 or len(ids) < 3:
                    op = ("create", "folder %d" % counter[0])
                    args = {"collection": rng.choice(["presets", "tabs", "exercises"]), "name": op[1]}
                    command = "library_create_folder"
                elif choice < 0.8:
                    op = ("rename", rng.choice(ids), "renamed %d" % counter[0])
                    args, command = {"id": op[1], "name": op[2]}, "library_rename_folder"
                else:
                    op = ("delete", rng.choice(ids))
                    args, command = {"id": op[1]}, "library_delete_folder"
                pending[0] = op
                try:
                    status, answer = s.ipc(command, args)
                except (OSError, http.client.HTTPException):
                    return
                if status != 200:
                    failures.append("%s answered %d %r" % (command, status, answer))
                    pending[0] = None
                    return
                if op[0] == "create":
                    folders[answer["id"]] = op[1]
                elif op[0] == "rename":
                    folders[op[1]] = op[2]
                else:
                    folders.pop(op[1], None)
                    deleted.add(op[1])
                pending[0] = None
                answers[0] += 1

        answers = [0]
        t = threading.Thread(target=writer)
        t.start()
        time.sleep(rng.uniform(0.02, 0.4))
        s.stop(signal.SIGKILL)
        t.join()
        answered += answers[0]
        if failures:
            break

        con = sqlite3.connect(db)
        try:
            integrity = con.execute("PRAGMA integrity_check").fetchone()[0]
            rows = dict(con.execute("SELECT id, name FROM folders"))
        finally:
            con.close()
        if integrity != "ok":
            failures.append("round %d: integrity_check says %r" % (rounds, integrity))
            break
        op = pending[0]
        for fid, name in list(folders.items()):
            if op and op[0] == "rename" and op[1] == fid and rows.get(fid) in (name, op[2]):
                folders[fid] = rows[fid]
            elif op and op[0] == "delete" and op[1] == fid and rows.get(fid, name) == name:
                if fid not in rows:
                    folders.pop(fid)
                    deleted.add(fid)
            elif rows.get(fid) != name:
                failures.append("round %d: folder %s should be %r, is %r" % (rounds, fid, name, rows.get(fid)))
        for fid, name in rows.items():
            if fid in folders:
                continue
            if fid in deleted:
                failures.append("round %d: deleted folder %s is back" % (rounds, fid))
            elif op and op[0] == "create" and name == op[1]:
                folders[fid] = name  # the unanswered create got through before the kill
            else:
                failures.append("round %d: folder %s (%r) came from nowhere" % (rounds, fid, name))
        if failures:
            break
    check("%d kills during %d answered library changes: the library opens, is intact and holds every answered change"
          % (rounds, answered), not failures and rounds >= 5 and answered > 0, "; ".join(failures[:3]))


# ---------------------------------------------------------------------------------------------
# one instance per profile

def second_start(env, profile, names, cwd, timeout):
    """A second start on the profile: (exit status or None when it ran on, stdout, stderr)."""
    try:
        done = subprocess.run([BIN, "--profile", profile, "--serve"] + names, env=env, cwd=cwd,
                              capture_output=True, timeout=timeout)
        return done.returncode, done.stdout, done.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b"", "still running after %d s" % timeout

def instance_checks():
    home, env = fresh_env()
    a, b = os.path.join(home, "a"), os.path.join(home, "b")
    first = Served(env, a)
    other = Served(env, b)
    try:
        check("runs on two profiles are two instances, with the same runtime folder",
              first.ok() and other.ok(), "first %r, second %r (exit %r)" % (first.address, other.address, other.proc.poll()))
    finally:
        other.stop()

    try:
        os.makedirs(os.path.join(a, "tabs"), exist_ok=True)
        rc, _, _ = second_start(env, a, ["one.gp5"], os.path.join(a, "tabs"), 30)
        status, taken = first.ipc("library_take_opened_files")
        check("a second start on the same profile hands over and ends",
              rc == 0 and taken == [os.path.join(a, "tabs", "one.gp5")], "exit %r, taken %r" % (rc, taken))

        # More files than one hand-over carries: the first ones go over, nothing starts beside.
        names = ["%s-%05d.gp5" % ("x" * 150, i) for i in range(7000)]
        rc, out, err = second_start(env, a, names, os.path.join(a, "tabs"), 20)
        status, taken = first.ipc("library_take_opened_files")
        expected = [os.path.join(a, "tabs", n) for n in names]
        check("7,000 files named by a second start: the running instance gets the first ones, no second instance",
              rc == 0 and not out and 5000 < len(taken or []) < 7000 and taken == expected[:len(taken)]
              and "left out" in err, "exit %r, %d taken, stdout %r, %s" % (rc, len(taken or []), out[:80], err[-120:]))
        log = os.path.join(a, ".local", "share", IDENT, "logs", "Quavelin.log")
        deadline = time.monotonic() + 5
        text = ""
        while time.monotonic() < deadline and "left out" not in text:
            with open(log, errors="replace") as f:
                text = f.read()
            time.sleep(0.1)
        check("... and the running instance's log says how many were left out", "more files than one hand-over carries" in text)

        # A stopped first instance: the second start says so and ends with an error.
        first.proc.send_signal(signal.SIGSTOP)
        t0 = time.monotonic()
        rc, _, err = second_start(env, a, ["late.gp5"], a, 20)
        took = time.monotonic() - t0
        first.proc.send_signal(signal.SIGCONT)
        check("a second start beside a stopped instance says so and ends with an error within seconds",
              rc not in (None, 0) and "already running" in err and took < 10, "exit %r after %.1f s: %s" % (rc, took, err.strip()[-200:]))
        status, _ = first.ipc("platform")
        check("... and the first instance, let go on, still serves", status == 200)
    finally:
        first.stop()


def one_shots_beside_an_instance():
    """--invoke beside a served instance that imports tabs and makes exercises from files."""
    home, env = fresh_env()
    profile = os.path.join(home, "p")
    data = os.path.join(profile, ".local", "share", IDENT)
    source = os.path.join(home, "riff.gp5")
    with open(source, "wb") as f:
        f.write(b"a tab's bytes" * 100)
    served = Served(env, profile)
    if not check("a served instance to import beside", served.ok(), repr(served.address)):
        served.stop()
        return
    tabs, exercises, failures = [], [], []
    stop = threading.Event()

    def importer():
        fields = {"name": "Riff", "instructions": "", "targetBpm": 120, "content": {"type": "tab", "track": 0, "bars": None}}
        while not stop.is_set():
            try:
                status, tab = served.ipc("library_import_tab", {"path": source, "title": "Riff", "artist": "", "folderId": None})
                if status == 200:
                    tabs.append(tab)
                status, made = served.ipc("library_create_exercise", {"fields": fields, "source": {"path": source}})
                if status == 200:
                    exercises.append(made)
                else:
                    failures.append("library_create_exercise answered %d %r" % (status, made))
            except (OSError, http.client.HTTPException) as e:
                failures.append(repr(e))
                return

    t = threading.Thread(target=importer)
    t.start()
    runs = []
    try:
        for command in ["library_tabs", "library_exercises", "platform"] * 10:
            done = subprocess.run([BIN, "--profile", profile, "--invoke", command], env=env, capture_output=True, timeout=60)
            runs.append((command, done.returncode, done.stdout, done.stderr.decode(errors="replace")))
    finally:
        stop.set()
        t.join()
    refused = [r for r in runs if r[1] != 0 and not r[2] and "already running" in r[3]]
    check("30 one-shot commands beside a served instance that imports: each says it is already running, ends with an "
          "error and answers nothing", len(refused) == len(runs) and not failures,
          "; ".join(["%s exit %d, stdout %r, %s" % (c, rc, out[:60], err.strip()[-100:])
                     for c, rc, out, err in runs if (c, rc, out, err) not in refused][:3] + failures[:2]))
    try:
        status, listed_tabs = served.ipc("library_tabs")
        _, listed_exercises = served.ipc("library_exercises")
    except (OSError, http.client.HTTPException) as e:
        listed_tabs, listed_exercises, status = [], [], repr(e)
    served.stop(signal.SIGTERM)
    rows = {t["id"]: t["fileName"] for t in (listed_tabs or {}).get("tabs", [])}
    rows.update({e["id"]: e["fileName"] for e in (listed_exercises or {}).get("exercises", [])})
    missing = [a["id"] for a in tabs + exercises if a["id"] not in rows]
    missing += [a["id"] for a in tabs if not os.path.isfile(os.path.join(data, "Tabs", a["fileName"]))]
    missing += [a["id"] for a in exercises if not os.path.isfile(os.path.join(data, "Exercises", a["fileName"]))]
    check("... and every tab (%d) and exercise (%d) it answered has its row and its file" % (len(tabs), len(exercises)),
          status == 200 and tabs and exercises and not missing, "%r, missing %s" % (status, missing[:5]))
    # With the instance gone, the one-shot runs.
    done = subprocess.run([BIN, "--profile", profile, "--invoke", "library_tabs"], env=env, capture_output=True, timeout=60)
    answer = json.loads(done.stdout or b"null") if done.returncode == 0 else None
    check("... and once it has ended, a one-shot command runs and sees them",
          answer is not None and len(answer["tabs"]) == len(tabs), "exit %d: %s" % (done.returncode, done.stderr.decode(errors="replace")[-200:]))


instance_checks()
one_shots_beside_an_instance()
crash_rounds(float(os.environ.get("QUAV_CRASH_SECONDS", "20")))
print("%d passed, %d failed" % (results.count(True), results.count(False)))
sys.exit(0 if all(results) else 1)
