"""One emulated handset of the fleet: its device made from its group's template, its
applications started as the handset had them, `brivaner -hide` run on the real clock (twice by
default, the second run being the one that must find nothing to do), and its outcome read from
the device and the trace. Every process the handset ran is ended before run() returns."""
import os
import select
import shutil
import signal
import subprocess
import time

from . import device_files as df
from . import handset_reader as hr
from . import release as rel
from . import timeline
from . import trace as tr
from .judge import judge
from .summary import needs_a_look

READY_SECONDS = 10
SETTLE_SECONDS = 5  # how long a started application has to put up its window


class Stopped(Exception):
    """The rehearsal is stopping (Ctrl-C): the handset is left unreported."""


class Tools:
    def __init__(self, brivaner, cedev, ceapp):
        self.brivaner, self.cedev, self.ceapp = brivaner, cedev, ceapp


def clean_environment():
    """The host's environment without what would change where a handset's requests go (proxies)
    or which device, clock and trace it uses."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("CE_") and k.lower() not in
           ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy")}
    env["CE_DISPLAY"] = "none"
    return env


def make_template(path, group, release, tools, log_address, log_port, env):
    """The device every handset of `group` starts as (without its log entries and brivaner.ini).
    Its Winsock connections go to `log_address` (loopback) whatever address they are for, so the
    log report reaches the rehearsal's log server while update.ini stays as published."""
    def cedev(*args, stdin=None):
        subprocess.run([tools.cedev, "--device", path, *args], input=stdin, env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    cedev("init", path, "--oem-info", group.model)
    # An application that dies at start after its upgrade: its stand-in runs only at the version
    # the handset has now, so the upgraded one ends as soon as it is started.
    dies = {"no": (), "cm": ("cm",), "launcher": ("launcher",), "both": ("cm", "launcher")}[group.dies_at_start]
    only = []
    if "cm" in dies and group.cm is not None:
        only += ["--cm-runs-only-at", group.cm]
    if "launcher" in dies and group.launcher is not None:
        only += ["--launcher-runs-only-at", group.launcher]
    cedev("standins", "--ceapp", tools.ceapp, "--cm-on-close", group.cm_on_close,
          "--launcher-on-close", group.launcher_on_close, *only)
    fs = os.path.join(path, "fs")
    # The packages' names are the field's (the group's), never taken from the release folder: a
    # handset asks for what its local.ini names, and a release without it answers 404.
    if group.cm is not None:
        with open(os.path.join(fs, df.CM_FOLDER, "local.ini"), "wb") as f:
            f.write(df.local_ini("CM_VERSION", group.cm, group.cm_package, "ConnectionManager.exe"))
    if group.launcher is not None:
        with open(os.path.join(fs, df.AL_FOLDER, "local.ini"), "wb") as f:
            f.write(df.local_ini("AL_VERSION", group.launcher, group.launcher_package, "AIRVEX Launcher.exe"))
    for name in df.FIELD_WINDOWS_FILES:
        with open(os.path.join(fs, df.WINDOWS, name), "w") as f:
            f.write(f"{name} as the field has it\n")
    cedev("import", "-", stdin=(
        b"Windows Registry Editor Version 5.00\n\n"
        b"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM]\n\"CONNECT\"=dword:00000001\n\n"
        b"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM\\PROFILE]\n\"ENABLEONCE\"=dword:00000000\n"))
    with open(os.path.join(path, "device.ini"), "a") as f:
        if log_port != 80:
            f.write(f"tcp_port_map = 80:{log_port}\n")
        f.write(f"tcp_address_map = *:{log_address}\n")
        if group.restart == "fails":
            f.write("reboot_error = 1117\n")  # ERROR_IO_DEVICE
    # A device.ini the platform refuses would leave the handset with its defaults, connecting to
    # the address update.ini names: the map must be seen in force before any handset runs.
    shown = subprocess.run([tools.cedev, "--device", path, "show"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, check=True).stdout.decode(errors="replace")
    if f"tcp_address_map  *:{log_address}" not in shown or "the defaults stand" in shown:
        raise RuntimeError(f"{path}/device.ini: the platform does not take tcp_address_map = *:{log_address}")


class Handset:
    def __init__(self, handset, release, tools, template, folder, base_url, env, stop, runs, run_limit,
                 keep_device=False, keys=(), access_log=None):
        self.keep_device = keep_device
        self.access_log = access_log  # a servers.AccessLog, shared by the handsets of a process
        self.keys = keys
        self.h, self.release, self.tools = handset, release, tools
        self.template, self.folder = template, folder
        self.device = os.path.join(folder, "device")
        self.fs = os.path.join(self.device, "fs")
        self.trace = os.path.join(folder, "trace.jsonl")
        self.base_url = base_url
        self.env = dict(env, CE_DEVICE=self.device, CE_TRACE=self.trace)
        self.tool_env = env  # for cedev's answers, which belong in no handset's trace
        self.stop, self.runs, self.run_limit = stop, runs, run_limit
        self.started = []      # the processes started here, ended at the close
        self.starts_made = 0
        self.mounted = False
        self.events = []
        self.offset = 0

    # --- the device ---------------------------------------------------------------------------------
    def _prepare(self):
        group = self.h.group
        os.makedirs(self.folder, exist_ok=True)
        if group.storage_free is None:
            shutil.copytree(self.template, self.device, symlinks=True)
        else:
            # Nearly full storage: the handset's file system is a tmpfs with just that room left.
            shutil.copytree(self.template, self.device, symlinks=True,
                            ignore=lambda d, names: ["fs"] if d == self.template else [])
            used = 0
            for base, _, files in os.walk(os.path.join(self.template, "fs")):
                used += sum(-(-os.path.getsize(os.path.join(base, f)) // 4096) * 4096 for f in files)
            size = -(-(used + group.storage_free) // 4096) * 4096
            os.makedirs(self.fs)
            mount = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", self.fs],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if mount.returncode != 0:
                raise RuntimeError("storage = free:N needs a tmpfs of that size, which only root may mount "
                                   f"({mount.stderr.strip()})")
            self.mounted = True
            shutil.copytree(os.path.join(self.template, "fs"), self.fs, symlinks=True, dirs_exist_ok=True)
        # Each handset draws its rollout share and id as a real one does, from a random source of
        # its own: seeded from its place in the fleet, so that the same fleet draws the same.
        with open(os.path.join(self.device, "device.ini"), "a") as f:
            f.write(f"random_seed = {self.h.index}\n")
        url = self.base_url + f"/h/{self.h.index}/"
        cm_url = url + (self.release.cm_folder + "/" if self.release.cm_folder else "")
        al_url = url + (self.release.al_folder + "/" if self.release.al_folder else "")
        self._write_settings(cm_url, al_url)
        if group.log_entries:
            lines = ["Windows Registry Editor Version 5.00", "",
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM\\LOG]",
                     f'"COUNT"=dword:{group.log_entries:08x}']
            lines += [f'"{n}"="handset={self.h.name}&entry={n}"' for n in range(1, group.log_entries + 1)]
            subprocess.run([self.tools.cedev, "--device", self.device, "import", "-"],
                           input="\n".join(lines).encode() + b"\n", env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def _write_settings(self, cm_url, al_url):
        self.brivaner_ini = df.settings_text(
            ["[BRIVANE]", f"URL={self.base_url}/", f"CM_URL={cm_url}", f"AL_URL={al_url}",
             "AL_WORKING_FOLDER=\\" + df.AL_FOLDER.replace("/", "\\")]
            + [f"{name}={key}" for name, key in zip(("UPDATE_KEY", "UPDATE_KEY2"), self.keys)])
        with open(os.path.join(self.fs, df.CM_FOLDER, "brivaner.ini"), "wb") as f:
            f.write(self.brivaner_ini)

    def _delivered_settings(self):
        """A brivaner.ini that a package delivered, in place of the rehearsal's: told, and put back,
        so that no later run of this handset asks any server but the rehearsal's."""
        path = os.path.join(self.fs, df.CM_FOLDER, "brivaner.ini")
        try:
            now = open(path, "rb").read()
        except OSError:
            now = b""
        if now == self.brivaner_ini:
            return None
        with open(path, "wb") as f:
            f.write(self.brivaner_ini)
        return now.decode("cp949", "replace").replace("\r\n", " ").strip()

    # --- processes ------------------------------------------------------------------------------------
    def _spawn(self, argv, name):
        """Starts a process of the handset in a session of its own (a Ctrl-C on the terminal goes
        to the rehearsal alone); its output goes to a file of this start. Returns (process, output)."""
        self.starts_made += 1
        output = os.path.join(self.folder, f"{name}-{self.starts_made}.out")
        with open(output, "wb") as out:
            process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        self.started.append(process)
        return process, output

    def _start_launcher(self):
        self._wait_ready([(*self._spawn([os.path.join(self.fs, df.AL_PROGRAM)], "launcher"), 2)])

    def _start_applications(self):
        """The applications as the handset runs them before a run; returns once their windows are up."""
        group, waits = self.h.group, []
        if group.cm is not None:
            waits.append((*self._spawn([os.path.join(self.fs, df.CM_PROGRAM)], "cm"), 2))
        if group.launcher is not None:
            waits.append((*self._spawn([os.path.join(self.fs, df.AL_PROGRAM)], "launcher"), 2))
        on_close = "ignore" if group.companions == "stay" else "close"
        for title in ("NVesk", "Palomir"):
            record = os.path.join(self.device, "standins", title.lower() + ".log")
            argv = [self.tools.ceapp, "--record", record, "--class", "Dialog", "--title", title, "--on-close", on_close]
            waits.append((*self._spawn(argv, title.lower()), 1))
        self._wait_ready(waits)

    def _wait_ready(self, waits):
        """Waits until each (process, output, windows) has said "ready" once per window."""
        deadline = time.monotonic() + READY_SECONDS
        for process, output, windows in waits:
            while True:
                with open(output, "rb") as f:
                    if f.read().count(b"ready") >= windows:
                        break
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"a stand-in did not start (see {output})")
                self._check_stop()
                time.sleep(0.05)

    def _check_stop(self):
        if self.stop.is_set():
            raise Stopped()

    def _device_pids(self):
        """The live processes of this device: those it started and those its trace names, each
        checked to be of this device before it is counted."""
        events, self.offset = tr.read(self.trace, self.offset)
        self.events += events
        candidates = {p.pid for p in self.started if p.poll() is None} | tr.pids(self.events)
        marker = b"CE_DEVICE=" + self.device.encode()
        live = set()
        for pid in candidates:
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        live.add(pid)
            except OSError:
                pass
        return live

    def end_processes(self):
        """Ends every process of the handset: SIGTERM (a program with windows closes them and
        ends), SIGKILL for what is left after two seconds, and again for what those started."""
        for _ in range(3):
            live = self._device_pids()
            if not live:
                break
            for pid in live:
                _signal(pid, signal.SIGTERM)
            deadline = time.monotonic() + 2
            while live and time.monotonic() < deadline:
                time.sleep(0.05)
                self._reap()
                live = {p for p in live if _running(p)}
            for pid in live:
                _signal(pid, signal.SIGKILL)
            self._reap()
        self._reap()

    def _reap(self):
        for p in self.started:
            p.poll()

    def release_storage(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.fs], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.mounted = False

    def _running_applications(self):
        events, self.offset = tr.read(self.trace, self.offset)
        self.events += events
        classes = {cls for pid, cls in tr.open_windows(self.events).values() if _running(pid)}
        return bool(classes & tr.CM_WINDOWS), bool(classes & tr.LAUNCHER_WINDOWS)

    # --- a run ------------------------------------------------------------------------------------------
    def _run_once(self):
        start = time.time()
        process, _ = self._spawn([self.tools.brivaner, "-hide"], "brivaner")
        limit = time.monotonic() + self.run_limit
        # Waits on the process's descriptor: the end is seen at once, and a waiting handset costs
        # no wake-ups but the twice-a-second look at the stop flag.
        with _ProcessEnd(process) as ended:
            while not ended.wait(0.5):
                if self.stop.is_set():
                    process.kill()
                    process.wait()
                    raise Stopped()
                if time.monotonic() > limit:
                    process.kill()
                    process.wait()
                    return process.pid, None, start, time.time(), True
        end = time.time()
        process.wait()
        return process.pid, process.returncode, start, end, False

    def _installer_log(self):
        """The lines the handset's CAB installer has written to its log so far, without the
        platform's line for each start."""
        try:
            with open(os.path.join(self.device, "log", "wceload.exe.log"), encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f if not line.startswith("=== ")]
        except FileNotFoundError:
            return []

    def _settle(self, pid):
        """Waits (a little) until the applications the run started have put up their windows."""
        deadline = time.monotonic() + SETTLE_SECONDS
        while True:
            events, self.offset = tr.read(self.trace, self.offset)
            self.events += events
            want_cm = any(ok for ok, _, _ in tr.starts(self.events, pid, "ConnectionManager.exe"))
            want_al = any(ok for ok, _, _ in tr.starts(self.events, pid, "AIRVEX Launcher.exe"))
            cm, al = self._running_applications()
            if (cm or not want_cm) and (al or not want_al) or time.monotonic() > deadline:
                return cm, al
            time.sleep(0.1)

    def run(self):
        """The handset's outcome (a dict, one line of the JSON-lines report). Raises Stopped."""
        group, release = self.h.group, self.release
        section = release.sections.get(group.model, {})
        out = {
            "handset": self.h.name, "index": self.h.index, "group": group.name, "model": group.model,
            "section": rel.has_section(release, group.model),
            "cm_before": group.cm, "launcher_before": group.launcher,
            "cm_offered": section.get("CM_Version"), "launcher_offered": section.get("AL_Version"),
            "cm_share": section.get("CM_Rollout"), "launcher_share": section.get("AL_Rollout"),
            "held_back": {}, "share_refused": [],
            "cm_package": group.cm_package, "launcher_package": group.launcher_package,
            "runs": [], "notices": [], "why": [], "causes": [], "warnings": [], "worse": False, "worse_why": [],
            "restart_requested": False, "log_entries_queued": group.log_entries, "refused": [], "verified": [],
            "folder": self.folder, "began": round(time.time(), 3),
        }
        began = out["began"]
        try:
            self._prepare()
            self._start_applications()
            self._check_stop()
            cm_before, al_before = self._running_applications()
            files_before = df.application_files(self.fs)
            restarts = 0
            storage = df.snapshot(self.fs)
            for number in range(1, self.runs + 1):
                installer_lines = self._installer_log()
                pid, code, start, end, over = self._run_once()
                events_before = len(self.events)
                cm_up, al_up = self._settle(pid)
                new_restarts = df.restart_requests(self.device) - restarts
                restarts += new_restarts
                run_events = self.events[events_before:] + [e for e in self.events[:events_before] if e.get("pid") == pid]
                shown = tr.shown(run_events, pid)
                versions = hr.installed_versions(self.tools.cedev, self.device, self.tool_env)
                now = df.snapshot(self.fs)
                out["runs"].append({"run": number, "pid": pid, "exit_code": code, "start": round(start - began, 3),
                                    "seconds": round(end - start, 3), "restart_requested": new_restarts > 0,
                                    "cm": versions[0], "launcher": versions[1], "shown": shown,
                                    "boxes": tr.boxes(run_events, pid), "in_place": self._in_place(),
                                    "files_changed": df.changes(storage, now),
                                    "status": tr.last_status(run_events, pid), "over_limit": over,
                                    "closed_cm": "cm" in tr.asked_to_close(run_events, pid),
                                    "closed_launcher": "launcher" in tr.asked_to_close(run_events, pid)})
                storage = now
                out["notices"] += [f"run {number}: {s}" for s in shown]
                # What the handset's CAB installer (docs/cab.md) placed, or why it refused.
                installed = self._installer_log()[len(installer_lines):]
                out["runs"][-1]["cab_installer"] = installed
                out.setdefault("cab_placed", [])
                if number == 1:
                    out["cab_placed"] = [line for line in installed if line.startswith(("placed ", "registry "))]
                out["why"] += [f"run {number}: the CAB installer {line}" for line in installed if line.startswith("refused:")]
                for line in tr.refusals(run_events, pid):
                    if line not in out["refused"]:
                        out["refused"].append(line)
                # The applications this run left out of their share, with the handset's draw.
                for kind, (draw, share) in tr.held_back(run_events, pid).items():
                    out["held_back"][kind] = {"draw": draw, "share": share}
                for line in tr.operator_lines(run_events, pid, "is not a whole number from 0 to 100"):
                    if line not in out["share_refused"]:
                        out["share_refused"].append(line)
                for line in tr.operator_lines(run_events, pid, "signature verified"):
                    if line not in out["verified"]:
                        out["verified"].append(line)
                for window_class, label, key in (("connectionmanager", "Connection Manager", "cm"),
                                                 ("afxairvexlauncher", "Launcher", "launcher")):
                    if key in tr.asked_to_close(run_events, pid) and tr.still_open_at_last_look(
                            run_events, pid, window_class):
                        out["warnings"].append(f"run {number}: the {label} did not close when asked; the upgrader "
                                               "went on while it was still running")
                # On the handset the Connection Manager starts the Launcher when it starts (after an
                # upgrade of both the run leaves that to it); its stand-in doesn't, so the
                # rehearsal does it in its place.
                cm_started = any(ok for ok, _, _ in tr.starts(self.events, pid, "ConnectionManager.exe"))
                launcher_for_cm = al_before and not al_up and cm_started and not new_restarts
                if number == 1:
                    self._check_worse(out, files_before, cm_before and not cm_up,
                                      al_before and not al_up and not launcher_for_cm, new_restarts > 0, pid, versions)
                if launcher_for_cm and number < self.runs:
                    self._start_launcher()
                delivered = self._delivered_settings()
                if delivered is not None:
                    out["why"].append(f"run {number}: a package delivered brivaner.ini pointing the handset at: "
                                      f"{delivered} (the rehearsal keeps its own for later runs)")
                if number < self.runs:
                    if new_restarts:
                        # The handset restarts: every program ends, the applications start again.
                        self.end_processes()
                        self.started = []
                        self._start_applications()
                    self._check_stop()
            out["restart_requested"] = restarts > 0
            out["cm_after"], out["launcher_after"] = versions
            out["queued_outcomes"] = hr.queued_outcomes(self.tools.cedev, self.device, self.tool_env)
            requests = self.access_log.requests(self.h.index).get(self.h.index, []) if self.access_log else []
            judge(out, release, requests)
        except Stopped:
            raise
        except (RuntimeError, OSError, subprocess.CalledProcessError, hr.ReaderError) as e:
            detail = getattr(e, "stderr", None)
            out.update(outcome="failed", cm_after=None, launcher_after=None)
            out["causes"] = ["could not be rehearsed (see each handset's folder)"]
            out["why"].append(f"the rehearsal could not run this handset: {e}"
                              + (f" ({detail.decode(errors='replace').strip()})" if isinstance(detail, bytes) else ""))
        finally:
            self.end_processes()
            self.release_storage()
        out["duration"] = round(sum(r["seconds"] for r in out["runs"]), 3)
        if needs_a_look(out):
            requests = self.access_log.requests(self.h.index).get(self.h.index, []) if self.access_log else []
            out["timeline"] = timeline.build(out, self.events, requests, began)
        else:
            out["timeline"] = []
        if not self.keep_device and not needs_a_look(out):
            # Here, while other handsets wait, rather than all at the end: deleting costs the disk
            # about as much as making the device did.
            shutil.rmtree(self.device, ignore_errors=True)
        return out

    # --- the verdict ------------------------------------------------------------------------------------
    def _packages(self):
        """The packages this handset's local.ini files name, as the release holds them (or None)."""
        g = self.h.group
        return {"cm": self.release.package("cm", g.cm_package) if g.cm is not None else None,
                "launcher": self.release.package("al", g.launcher_package) if g.launcher is not None else None}

    def _in_place(self):
        """For each application whose package is a zip: whether every file of it stands on the
        handset now, with the package's bytes (local.ini and brivaner.ini aside: the first is the
        version the handset claims, the second the rehearsal puts back)."""
        contents, found = df.Contents(self.fs), {}
        for kind, package in self._packages().items():
            if package is not None and package.entries:
                found[kind] = all(contents.holds(entry, size, crc) for entry, (size, crc) in package.entries.items()
                                  if entry.rsplit("/", 1)[-1].lower() not in ("local.ini", "brivaner.ini"))
        return found

    def _check_worse(self, out, files_before, cm_lost, al_lost, restarted, pid, versions):
        why = out["worse_why"]
        files_after = df.application_files(self.fs)
        packages = self._packages()
        transient = {"update.ini", "brivaner.ini", "local.ini"}
        transient |= {p.name.lower() for p in packages.values() if p is not None}
        contents = df.Contents(self.fs)
        # What the CAB installer placed is the package's, as a zip package's entries are: its
        # installer's own log names each file.
        cab_placed = {line[len("placed \\"):].split(" (", 1)[0].replace("\\", "/").lower()
                      for line in out.get("cab_placed", []) if line.startswith("placed \\")}
        lower_after = {k.lower(): v for k, v in files_after.items()}
        for path, size in sorted(files_before.items()):
            if path.rsplit("/", 1)[-1].lower() in transient:
                continue
            after = lower_after.get(path.lower())
            if after is None:
                why.append(f"{path} is missing after run 1")
            elif after < size and path.lower() not in cab_placed:
                # Shorter is right when the file now is one of a package's, whole.
                name = path.rsplit("/", 1)[-1].lower()
                shapes = [shape for p in packages.values() if p is not None
                          for entry, shape in p.entries.items() if entry.rsplit("/", 1)[-1].lower() == name]
                host = df.find(os.path.dirname(os.path.join(self.fs, path)), name)
                if not (host and any(size_crc == (after, df.crc32(host)) for size_crc in shapes)):
                    why.append(f"{path} is truncated after run 1 ({size} bytes before, {after} after)")
        claims = dict(zip(("cm", "launcher"), versions))
        for kind, label in (("cm", "Connection Manager"), ("launcher", "Launcher")):
            package, offered, before = packages[kind], out[f"{kind}_offered"], out[f"{kind}_before"]
            claimed = claims[kind]
            if not package or not package.entries or claimed is None or claimed == before or claimed != offered:
                continue
            for entry, (size, crc) in sorted(package.entries.items()):
                if entry.rsplit("/", 1)[-1].lower() in ("local.ini", "brivaner.ini"):
                    continue
                if not contents.holds(entry, size, crc):
                    why.append(f"the {label} claims {claimed}, but no file on the handset holds the package's {entry}")
        for lost, program, label in ((cm_lost, "ConnectionManager.exe", "Connection Manager"),
                                     (al_lost, "AIRVEX Launcher.exe", "Launcher")):
            if not lost or restarted:
                continue
            # The package's own program (a handset program this machine can't run) counts as started.
            if any(not ok and error == tr.CANNOT_RUN_HERE for ok, error, _ in tr.starts(self.events, pid, program)):
                continue
            if tr.restart_failed(self.events, pid):
                why.append(f"the {label} ran before run 1 and is not running after it: the restart the run asked "
                           "for failed")
            else:
                why.append(f"the {label} ran before run 1 and is not running after it, with no restart requested")
        out["worse"] = bool(why)


class _ProcessEnd:
    """Waits for a child process to end without polling (a pidfd), or polls where there is none.
    poll(), not select(): with a thousand handsets at a time the descriptor's number passes
    select()'s limit of 1024."""

    def __init__(self, process):
        self.process = process
        try:
            self.fd = os.pidfd_open(process.pid)
            self.poller = select.poll()
            self.poller.register(self.fd, select.POLLIN)
        except (AttributeError, OSError):
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.fd is not None:
            os.close(self.fd)

    def wait(self, seconds):
        """True once the process has ended, False after `seconds` otherwise."""
        if self.fd is None:
            try:
                self.process.wait(seconds)
                return True
            except subprocess.TimeoutExpired:
                return False
        return bool(self.poller.poll(seconds * 1000))


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except OSError:
        pass


def _running(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False
