#!/usr/bin/python3
"""The tray as a StatusNotifier host sees it, run by run.sh inside its session bus and display.

This is a small org.kde.StatusNotifierWatcher: it starts the program, sees its item register,
reads the icon, the title and the menu (com.canonical.dbusmenu GetLayout), chooses the menu's
items as a host does (Event "clicked"), lets the watcher go and come back (the XEmbed icon in
trayer stands in meanwhile), and quits the program through the menu. Every wait is for a
condition, bounded. Prints "ok: ..." and "FAIL: ..." lines; exits 1 on a failure.

usage: sni_tray.py EXE PAGE_SCRIPT OUT_DIR
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib
from PIL import Image

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

exe, page_script, out = sys.argv[1:4]
failures = 0


def ok(what):
    print("ok: " + what, flush=True)


def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what, flush=True)


def check(cond, what, detail=""):
    (ok if cond else fail)(what if cond else f"{what}: {detail}")
    return cond


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
context = GLib.MainContext.default()
# Keeps the loop waking while a wait polls something outside it (a window, a process).
GLib.timeout_add(50, lambda: True)


def wait(pred, seconds, what):
    """Turns the loop until pred() is true; False when `seconds` passed first."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            if pred():
                return True
        except dbus.DBusException:
            pass
        context.iteration(True)
    try:
        done = bool(pred())
    except dbus.DBusException:
        done = False
    if not done:
        print(f"  ({what}: still not so after {seconds} s)", flush=True)
    return done


class Watcher(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []  # (bus name, object path), in order of registration

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its object path (its bus name is the sender) or its bus name.
        item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append(item)
        self.StatusNotifierItemRegistered(item[0] + item[1])

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], "s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }


def own_watcher():
    return bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER


watcher = Watcher()
if not own_watcher():
    fail("cannot own " + WATCHER)
    sys.exit(1)


def item_props(item):
    obj = bus.get_object(*item)
    return obj.GetAll(ITEM, dbus_interface=PROPS)


def layout(item, props):
    """The menu as [{id, type, label, enabled, toggle, state}], top to bottom."""
    menu = bus.get_object(item[0], props["Menu"])
    _, (root_id, root_props, children) = menu.GetLayout(0, -1, dbus.Array([], "s"), dbus_interface=MENU)
    rows = []
    for child in children:
        cid, p, _ = child
        rows.append({
            "id": int(cid),
            "type": str(p.get("type", "standard")),
            "label": str(p.get("label", "")),
            "enabled": bool(p.get("enabled", True)),
            "visible": bool(p.get("visible", True)),
            "toggle": str(p.get("toggle-type", "")),
            "state": int(p.get("toggle-state", -1)),
        })
    return rows


def click(item, props, row):
    # As a host does, without waiting for the answer (Quit ends the program before it answers).
    menu = bus.get_object(item[0], props["Menu"])
    menu.Event(dbus.Int32(row["id"]), "clicked", dbus.Int32(0, variant_level=1),
               dbus.UInt32(0), dbus_interface=MENU, ignore_reply=True)
    bus.flush()


def xwindows():
    return subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout


def xembed_icon_shown():
    # The XEmbed icon is the GtkStatusIcon named "main" (WM_CLASS ("main" "main")) in trayer,
    # with the program's name as its title whatever the tooltip says.
    return '"Lumetto": ("main" "main")' in xwindows()


def main_visible():
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^lumetto$"],
                         capture_output=True, text=True).stdout.split()
    for w in ids:
        name = subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout
        if name.strip() == "Lumetto":
            return True
    return False


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            found.append(c)
            todo.append(c)
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def dictionary(lang):
    """The front end's texts of one language, as the page sends them with tray_sync."""
    text = open(os.path.join(ROOT, "frontend/src/i18n/dict", lang + ".ts"), encoding="utf-8").read()
    pick = lambda key: re.search(r'"' + re.escape(key) + r'":\s*"([^"]*)"', text).group(1)
    return {"show": pick("tray.show"), "fx": pick("nav.effects"), "restore": pick("side.restore"),
            "quit": pick("tray.quit"), "tooltip": pick("app.name")}


log_path, err_path = os.path.join(out, "sni.log"), os.path.join(out, "sni.err")
# Settings of its own: the check mark starts from the default, whatever earlier cases chose.
# In the C locale the front end speaks its default language, Simplified Chinese.
os.makedirs(os.path.join(out, "data"), exist_ok=True)
env = dict(os.environ, LUMETTO_E2E_SCRIPT=page_script, XDG_DATA_HOME=os.path.join(out, "data"),
           LANG="C.UTF-8")
env.pop("LANGUAGE", None)
env.pop("LC_ALL", None)
with open(log_path, "w") as log, open(err_path, "w") as err:
    app = subprocess.Popen([exe], stdout=log, stderr=err, env=env)


def log_lines(prefix):
    with open(log_path, encoding="utf-8", errors="replace") as f:
        return [l.rstrip("\n")[len(prefix):] for l in f if l.startswith(prefix)]


try:
    check(wait(lambda: watcher.items, 40, "item registration"), "the item registers with the watcher",
          "no RegisterStatusNotifierItem")
    if not watcher.items:
        raise SystemExit
    item = watcher.items[0]
    props = item_props(item)

    # The icon: by name, in the folder the item names (a host reads the file there).
    icon = os.path.join(str(props["IconThemePath"]), str(props["IconName"]) + ".png")
    try:
        with Image.open(icon) as im:
            check(im.format == "PNG" and min(im.size) >= 16, "the item's icon is a PNG in its IconThemePath",
                  f"{im.format} {im.size}")
    except OSError as e:
        fail(f"the item's icon {icon}: {e}")
    check(str(props["Id"]) == "main" and str(props["Status"]) == "Active",
          "the item is `main` and active", f"{props['Id']} {props['Status']}")
    check(not xembed_icon_shown(), "with a watcher there is no XEmbed icon beside the item")

    # The page reports once the item is registered.
    check(wait(lambda: log_lines("E2E_LOG native "), 40, "native"), "the page reported the tray")
    native = json.loads((log_lines("E2E_LOG native ") or ["{}"])[0])
    check(native.get("trayReady") and native.get("trayRegistered") and native.get("closeToTray"),
          "native report: tray ready and registered", native)

    # The menu once the front end has sent its texts (its effects and restore labels are not
    # the built-in ones).
    texts = dictionary("zh-CN")
    labels = lambda: [r["label"] for r in layout(item, props)]
    want_labels = [texts["show"], "", texts["fx"], texts["restore"], "", texts["quit"]]
    synced = wait(lambda: labels() == want_labels, 30, "the page's texts")
    rows = layout(item, props)
    check(synced, "the menu has the front end's texts", json.dumps(rows, ensure_ascii=False))
    check([r["type"] for r in rows] == ["standard", "separator", "standard", "standard", "separator", "standard"],
          "the menu: item, separator, item, item, separator, item", [r["type"] for r in rows])
    by = {name: rows[i] for name, i in (("show", 0), ("fx", 2), ("restore", 3), ("quit", 5))}
    check(by["fx"]["toggle"] == "checkmark" and by["fx"]["state"] == 0,
          "the effects item is an unchecked check item", by["fx"])
    check(not by["restore"]["enabled"] and by["show"]["enabled"] and by["quit"]["enabled"],
          "restore is disabled (nothing applied), the others enabled", rows)
    check(str(item_props(item)["Title"]) == texts["tooltip"], "the item's title is the tooltip",
          str(item_props(item)["Title"]))

    # Open: main was hidden by the page; the show item brings it back.
    check(wait(lambda: not main_visible(), 20, "main hidden"), "closing main hides it to the item")
    click(item, props, by["show"])
    check(wait(main_visible, 20, "main shown"), "choosing Open in the item's menu shows main")

    # The effects item: the page toggles its setting, and its tray_sync checks the mark.
    click(item, props, by["fx"])
    check(wait(lambda: layout(item, props)[2]["state"] == 1, 20, "check mark"),
          "choosing the effects item checks it through the front end's tray_sync", layout(item, props)[2])
    check(wait(lambda: log_lines("E2E_LOG tray:fx"), 10, "tray:fx") and len(log_lines("E2E_LOG tray:fx")) == 1,
          "the effects item sends tray:fx once", log_lines("E2E_LOG tray:fx"))
    check(wait(lambda: not main_visible(), 20, "main hidden"), "main hidden again")
    bus.get_object(*item).SecondaryActivate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
    check(wait(main_visible, 20, "main shown"), "the item's secondary activation shows main")

    # The page's own tray_sync (sent once main is shown again): texts, check mark, enabled
    # state and the tooltip, which the item carries as its title.
    want_labels = ["Open Lumetto", "", "Cursor effects", "Restore defaults", "", "Quit"]
    synced = wait(lambda: labels() == want_labels and layout(item, props)[3]["enabled"], 20, "sync")
    rows = layout(item, props)
    check(synced and rows[2]["state"] == 1, "tray_sync's texts, check mark and enabled state",
          json.dumps(rows, ensure_ascii=False))
    check(wait(lambda: str(item_props(item)["Title"]) == "Lumetto test", 10, "title"),
          "tray_sync's tooltip is the item's title", str(item_props(item)["Title"]))

    # The watcher goes: the XEmbed icon stands in; it comes back: the item registers again.
    bus.release_name(WATCHER)
    check(wait(xembed_icon_shown, 20, "XEmbed icon"), "without the watcher the XEmbed icon shows in trayer")
    registered = len(watcher.items)
    check(own_watcher(), "the watcher is back on the bus")
    check(wait(lambda: len(watcher.items) > registered, 20, "registration"),
          "the item registers again with the new watcher")
    item = watcher.items[-1]
    props = item_props(item)
    check(wait(lambda: not xembed_icon_shown(), 20, "XEmbed icon gone"), "the XEmbed icon goes again")
    rows = layout(item, props)
    check([r["label"] for r in rows] == want_labels and rows[2]["state"] == 1 and rows[3]["enabled"]
          and str(item_props(item)["Title"]) == "Lumetto test",
          "the item came back with its texts, check mark, enabled state and title",
          json.dumps(rows, ensure_ascii=False))

    # Quit: the program ends with 0 and leaves nothing running and no instance files.
    family = descendants(app.pid)
    click(item, props, rows[5])
    wait(lambda: app.poll() is not None, 30, "exit")
    rc = app.poll()
    check(rc == 0, "Quit in the item's menu ends the program with 0", rc)
    check(wait(lambda: not any(alive(p) for p in family), 20, "children"),
          "no process of the program is left running", [p for p in family if alive(p)])
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "com.lumetto.desktop")
    left = os.listdir(folder) if os.path.isdir(folder) else []
    check(not left, "quitting removes the instance files", left)
except dbus.DBusException as e:
    fail(f"D-Bus: {e}")
finally:
    if app.poll() is None:
        fail("the program was still running at the end")
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
    tail = open(err_path, errors="replace").read().splitlines()[-20:]
    if failures and tail:
        print("  stderr of the program:\n    " + "\n    ".join(tail), flush=True)

sys.exit(1 if failures else 0)
