"""One session of bench/idle/run.sh, inside its own Xvfb and session bus; or, with --table, the
table of every session's figures.

  idle.py EXE ROOT SAMPLE_BUILD OUT RESULTS   (IDLE_TMP, IDLE_RUN, IDLE_COMP from run.sh)
  idle.py --table RESULTS
"""

import json
import os
import re
import signal
import ssl
import subprocess
import sys
import time
import urllib.request

SECONDS = float(os.environ.get("IDLE_SECONDS", "10"))
TICK = os.sysconf("SC_CLK_TCK")
# Columns of the table, in order; "total" is the app's own processes and the sample platform.
COLUMNS = ["app", "page", "network", "overlay", "platform", "total", "X server", "compositor"]
OWN = {"app", "page", "network", "overlay", "platform"}


def sh(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True).stdout


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError, ValueError):
        return None


def children(pid):
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                text = f.read()
        except OSError:
            continue
        comm = text[text.index("(") + 1 : text.rindex(")")]
        ppid = int(text.rsplit(")", 1)[1].split()[1])
        if ppid == pid:
            out.append((int(name), comm))
    return out


def pid_of(comm, needle):
    """A process named comm whose command line holds needle."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/comm") as f:
                if f.read().strip() != comm:
                    continue
            with open(f"/proc/{name}/cmdline") as f:
                if needle in f.read().split("\0"):
                    return int(name)
        except OSError:
            continue
    return None


def wait_for(cond, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = cond()
        if value:
            return value
        time.sleep(0.1)
    raise SystemExit(f"idle: {what} did not happen within {seconds:.0f} s")


class Session:
    def __init__(self, exe, root, sample_build, out, results):
        self.exe, self.root, self.out, self.results = exe, root, out, results
        self.tmp = os.environ["IDLE_TMP"]
        self.run = os.environ.get("IDLE_RUN", "1")
        self.comp = os.environ.get("IDLE_COMP", "none")
        self.procs = []
        self.page_pids = set()
        self.sample_build = sample_build
        self.platform = None

    def spawn(self, args, log, env=None):
        p = subprocess.Popen(args, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=env)
        self.procs.append(p)
        return p

    def start_desktop(self):
        self.spawn(["openbox"], f"{self.tmp}/openbox.log")
        time.sleep(0.5)
        self.spawn(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "32", "--transparent", "false"],
            f"{self.tmp}/trayer.log",
        )
        wait_for(lambda: '"panel" "trayer"' in sh("xwininfo", "-root", "-tree"), 10, "the tray host")
        self.compositor = None
        if self.comp == "xcompmgr":
            self.compositor = self.spawn(["xcompmgr"], f"{self.tmp}/xcompmgr.log").pid
        self.xserver = pid_of("Xvfb", os.environ["DISPLAY"])

    def start_platform(self, sample_build):
        # The sample content is made once per output folder and reused by every session.
        state = os.path.join(self.out, "sample-state")
        text = sh(f"{self.root}/scripts/sample-platform.sh", sample_build, state)
        self.env = dict(os.environ)
        for m in re.finditer(r"^export (\w+)=(.*)$", text, re.M):
            # The values are shell-quoted by printf %q; let the shell unquote them.
            self.env[m.group(1)] = sh("bash", "-c", f"printf %s {m.group(2)}")
        self.platform = int(self.env["LUMETTO_SAMPLE_PID"])
        # No notice: its dialog opens only on a user's first start.
        origin = self.env["QL_API_BASE"].rsplit("/api", 1)[0]
        request = urllib.request.Request(
            f"{origin}/__fake/notice", data=b'{"notice":null}', method="POST",
            headers={"Content-Type": "application/json"})
        context = ssl.create_default_context(cafile=self.env["QL_API_CA"])
        context.check_hostname = False
        urllib.request.urlopen(request, context=context, timeout=10).read()

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.platform:
            try:
                os.kill(self.platform, 15)
            except OSError:
                pass

    # -- the app and its window --------------------------------------------------------------
    def start_app(self):
        self.app = self.spawn([self.exe], f"{self.tmp}/app.log", env=self.env)
        self.window = wait_for(self.main_window, 60, "the main window")
        wait_for(lambda: self.web_processes(), 30, "the page's web process")
        self.page_pids = {p for p, _ in self.web_processes()}
        # The home page has loaded once its images have come: the network process has been
        # quiet for two seconds.
        self.settle()

    def settle(self, quiet=2.0, limit=60):
        end = time.monotonic() + limit
        net = [p for p, c in children(self.app.pid) if c.startswith("WebKitNetwork")]
        last, since = None, time.monotonic()
        while time.monotonic() < end:
            now = sum(cpu_ticks(p) or 0 for p in net)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
            time.sleep(0.2)

    def main_window(self, visible=True):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + [
            "--classname", "^lumetto$"]
        for w in sh(*args, check=False).split():
            if sh("xdotool", "getwindowname", w, check=False).strip() == "Lumetto":
                return w
        return None

    def web_processes(self):
        return [(p, c) for p, c in children(self.app.pid) if c.startswith("WebKitWebProces")]

    def geometry(self):
        text = sh("xdotool", "getwindowgeometry", "--shell", self.window)
        g = dict(line.split("=") for line in text.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def pointer_outside(self):
        x, y, w, h = self.geometry()
        sh("xdotool", "mousemove", str(min(x + w + 20, 1590)), str(min(y + h + 20, 990)))

    def click_in_window(self, fx, fy):
        x, y, _, _ = self.geometry()
        # The page takes a press only after it has seen the pointer arrive.
        sh("xdotool", "mousemove", str(x + fx), str(y + fy), "sleep", "0.4", "click", "1")

    def minimise(self):
        sh("xdotool", "windowminimize", self.window)
        wait_for(lambda: not self.main_window(), 10, "minimising")

    def restore(self):
        sh("xdotool", "windowactivate", self.window, check=False)
        wait_for(self.main_window, 10, "showing the window again")

    def hide_to_tray(self):
        # The close button of the page's own title bar, at the window's top right. A window just
        # shown again may let the first press go by, so it is pressed until the window goes.
        _, _, w, _ = self.geometry()
        for _ in range(4):
            self.click_in_window(w - 24, 25)
            end = time.monotonic() + 3
            while time.monotonic() < end and self.main_window():
                time.sleep(0.1)
            if not self.main_window():
                return
        subprocess.run(["import", "-window", "root", f"{self.out}/failed-hide.png"])
        raise SystemExit("idle: hiding to the tray did not happen")

    def show_from_tray(self):
        # A second start hands over to the running app, which shows its window.
        subprocess.run([self.exe], env=self.env, capture_output=True, timeout=30)
        wait_for(self.main_window, 10, "showing the window from the tray")
        self.window = self.main_window()

    def tray_icon_center(self):
        for line in sh("xwininfo", "-root", "-tree").splitlines():
            if '"Lumetto": ("main" "main")' in line:
                m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
                if m:
                    w, h, x, y = map(int, m.groups())
                    return x + w // 2, y + h // 2
        return None

    def toggle_effects(self):
        x, y = wait_for(self.tray_icon_center, 10, "the tray icon")
        sh("xdotool", "mousemove", str(x), str(y), "click", "3")
        time.sleep(0.8)
        sh("xdotool", "key", "Down", "Down", "Return")

    # -- figures -----------------------------------------------------------------------------
    def labelled(self):
        rows = [(self.app.pid, "app"), (self.platform, "platform")]
        for pid, comm in children(self.app.pid):
            if comm.startswith("WebKitWebProces"):
                rows.append((pid, "page" if pid in self.page_pids else "overlay"))
            elif comm.startswith("WebKitNetwork"):
                rows.append((pid, "network"))
        if self.xserver:
            rows.append((self.xserver, "X server"))
        if self.compositor:
            rows.append((self.compositor, "compositor"))
        return rows

    def measure(self, state):
        shot = os.path.join(self.out, f"{self.comp}-{state}-{self.run}.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        rows = self.labelled()
        t0 = time.monotonic()
        before = {pid: cpu_ticks(pid) for pid, _ in rows}
        time.sleep(SECONDS)
        after = {pid: cpu_ticks(pid) for pid, _ in rows}
        wall = time.monotonic() - t0
        shares = {}
        for pid, label in rows:
            if before[pid] is None or after[pid] is None:
                continue
            shares[label] = shares.get(label, 0.0) + 100.0 * (after[pid] - before[pid]) / TICK / wall
        shares["total"] = sum(v for k, v in shares.items() if k in OWN)
        record = {"run": self.run, "comp": self.comp, "state": state, "shares": shares}
        with open(self.results, "a") as f:
            f.write(json.dumps(record) + "\n")
        cells = "  ".join(f"{k} {v:5.1f}" for k, v in shares.items())
        print(f"run {self.run} {self.comp:8} {state:28} {cells}", flush=True)

    def walk(self):
        self.start_desktop()
        self.start_platform(self.sample_build)
        self.start_app()
        self.pointer_outside()
        time.sleep(2)
        self.measure("home, shown")
        self.minimise()
        time.sleep(2)
        self.measure("home, minimised")
        self.restore()
        self.hide_to_tray()
        time.sleep(2)
        self.measure("home, hidden to the tray")
        self.show_from_tray()
        self.click_in_window(*LIBRARY_NAV)
        self.pointer_outside()
        self.settle()
        self.measure("library, shown")
        self.toggle_effects()
        time.sleep(3)
        # A small move makes the effects draw; then the pointer stays still for 2 s.
        self.pointer_outside()
        sh("xdotool", "mousemove_relative", "--", "-40", "-30")
        time.sleep(2)
        self.measure("effects on, pointer still")
        self.hide_to_tray()
        time.sleep(2)
        self.measure("effects on, hidden to tray")


# The library's entry in the side bar, from the window's top left corner.
LIBRARY_NAV = (63, 297)


def table(path):
    records = [json.loads(line) for line in open(path)]
    for comp in sorted({r["comp"] for r in records}):
        print(f"\nCPU share of one core, % (range over {len({r['run'] for r in records})} runs), "
              f"compositing manager: {comp}")
        states = []
        for r in records:
            if r["comp"] == comp and r["state"] not in states:
                states.append(r["state"])
        cols = [c for c in COLUMNS if any(c in r["shares"] for r in records if r["comp"] == comp)]
        print(f"{'state':30}" + "".join(f"{c:>14}" for c in cols))
        for state in states:
            cells = []
            for c in cols:
                vals = [r["shares"][c] for r in records
                        if r["comp"] == comp and r["state"] == state and c in r["shares"]]
                if not vals:
                    cells.append(f"{'-':>14}")
                elif min(vals) == max(vals) or len(vals) == 1:
                    cells.append(f"{min(vals):>14.1f}")
                else:
                    cells.append(f"{f'{min(vals):.1f}-{max(vals):.1f}':>14}")
            print(f"{state:30}" + "".join(cells))


def main():
    if sys.argv[1] == "--table":
        table(sys.argv[2])
        return
    # A stopped bench ends what it started too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    s = Session(*sys.argv[1:6])
    try:
        s.walk()
    finally:
        s.stop()


if __name__ == "__main__":
    main()
