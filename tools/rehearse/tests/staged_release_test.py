#!/usr/bin/python3
"""A staged release on a fleet of emulated handsets, read back by the field report.

nginx serves the release (the rehearsal's servers) and a second nginx is the log server, on port
80 of a loopback address that reads the same both ways, with its access log in the Combined Log
Format and gather.php answering SUCCESS. (As root it binds port 80; as an ordinary user it takes a
free port, and each handset's device.ini maps port 80 to it, as the rehearsal does.) The release
goes out at a share of 25 % and then of 100 %, to a fleet whose model CP-X301 can't run the new
Connection Manager (its stand-in dies at start). Each handset runs the program three times per
stage, the last run delivering its log queue. After each stage, `rehearse field` on nginx's
access log must give, handset for handset, what each handset's registry and files say.

    staged_release_test.py BRIVANER CEDEV CEAPP LOCALSERVERS     (exit 77, skipped, without nginx)"""
import contextlib
import io
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, here)
import release_builder  # noqa: E402
from rehearsal import cli  # noqa: E402
from rehearsal import device_files as df  # noqa: E402
from rehearsal import fleet as fl  # noqa: E402
from rehearsal import handset as hs  # noqa: E402
from rehearsal import handset_reader as hr  # noqa: E402
from rehearsal import release as rel  # noqa: E402
from rehearsal import runner  # noqa: E402
from rehearsal.servers import (AccessLog, Servers, free_port, nginx_answers, nginx_conf, requests_of,  # noqa: E402
                               start_nginx, stop_process)
from rehearse_test import SKIP, left_running  # noqa: E402

LOG_ADDRESS = "127.43.43.127"
FLEET = """
[group x501]
count = 30
model = CP-X501
[group x301]
count = 10
model = CP-X301
dies_at_start = cm
"""
RUNS = 3
STAGES = (25, 100)


def release_at(root, share):
    """The release (Connection Manager 1.1.0 and Launcher 1.1 for both models) offered to `share`
    percent of the fleet, for each application."""
    release_builder.build(root, models=("CP-X501", "CP-X301"), cm_rollout=str(share))
    path = os.path.join(root, "cm", "update.ini")
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(text.replace(f"CM_Rollout={share}\r\n".encode(), f"CM_Rollout={share}\r\nAL_Rollout={share}\r\n".encode()))
    return root


class LogServer:
    """nginx as the operator's log server: gather.php answers SUCCESS, the access log is nginx's
    predefined `combined`. On port 80 as root; on a free port (which each handset's device.ini
    maps port 80 to) for an ordinary user, or when another program holds port 80 of the address."""

    def __init__(self, work):
        self.work = work
        self.access_log = os.path.join(work, "logs", "access.log")
        self.port = None
        self.process = None

    def start(self):
        for port in ([80] if os.geteuid() == 0 else []) + [free_port(), free_port()]:
            if self._start_on(port):
                self.port = port
                return
        raise RuntimeError(f"the log server's nginx did not start; see {self.work}/logs/error.log")

    def _start_on(self, port):
        """Whether nginx listens on `port` now, and not another server."""
        token = secrets.token_hex(16)
        conf = nginx_conf(self.work, f"{LOG_ADDRESS}:{port}", token, f"  access_log {self.access_log};\n",
                          "    location = /gather.php { return 200 \"SUCCESS\\n\"; }\n")
        self.process = start_nginx(self.work, conf)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.process.poll() is None:
            if nginx_answers(LOG_ADDRESS, port, token):
                return True
            time.sleep(0.05)
        self.stop()
        return False

    def stop(self):
        stop_process(self.process)


class StagedHandset(hs.Handset):
    """A handset of the fleet that lives through every stage: its device is made at the first
    and kept, with what it drew and queued, for the next; each stage's runs and trace have a
    folder of their own."""

    def __init__(self, *args, device, **kwargs):
        super().__init__(*args, **kwargs)
        self.device = device
        self.fs = os.path.join(device, "fs")
        self.env["CE_DEVICE"] = device

    def _prepare(self):
        os.makedirs(self.folder, exist_ok=True)
        if not os.path.isdir(self.device):
            super()._prepare()
        with open(os.path.join(self.fs, df.CM_FOLDER, "brivaner.ini"), "rb") as f:
            self.brivaner_ini = f.read()

    def _write_settings(self, cm_url, al_url):
        # One failed attempt is enough: the next run skips the version and delivers the queue.
        super()._write_settings(cm_url, al_url)
        self.brivaner_ini += df.settings_text(["UPGRADE_ATTEMPTS=1"])
        with open(os.path.join(self.fs, df.CM_FOLDER, "brivaner.ini"), "wb") as f:
            f.write(self.brivaner_ini)


def field_report(access_log, out):
    """`rehearse field` on the access log: (exit status, terminal text, JSON rows)."""
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        code = cli.main(["field", access_log, "--fleet", "40", "--max-failed", "2", "--json", out + ".jsonl",
                         "--html", out + ".html"])
    with open(out + ".jsonl", encoding="utf-8") as f:
        rows = [json.loads(line) for line in f]
    return code, text.getvalue(), rows


def main():
    brivaner, cedev, ceapp, localservers = sys.argv[1:5]
    if not (shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")):
        print("no nginx: skipped")
        return SKIP
    tools = hs.Tools(brivaner, cedev, ceapp)
    faults = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="staged-release-") as work:
        groups = fl.parse(FLEET, "fleet")
        handsets = fl.handsets(groups)
        env = hs.clean_environment()
        servers = Servers(os.path.join(work, "servers"), localservers)
        log_server = LogServer(os.path.join(work, "log-server"))
        www = os.path.join(servers.work, "www")
        try:
            os.makedirs(servers.work)
            log_server.start()
            print(f"the log server: nginx on {LOG_ADDRESS}:{log_server.port}"
                  + ("" if log_server.port == 80 else ", which each handset's device.ini maps port 80 to"))
            for number, share in enumerate(STAGES, 1):
                root = release_at(os.path.join(work, f"release-{share}"), share)
                release = rel.load(root, cedev, os.path.join(work, f"reader-{share}"), {g.model for g in groups})
                shutil.rmtree(www, ignore_errors=True)
                shutil.copytree(root, www)
                if number == 1:
                    servers.start(www)
                    templates = {}
                    for group in groups:
                        templates[group.name] = os.path.join(work, "templates", group.name)
                        hs.make_template(templates[group.name], group, release, tools, LOG_ADDRESS, log_server.port,
                                         env)
                base_url = f"http://127.0.0.1:{servers.update_port}"
                stage = os.path.join(work, f"stage-{share}")
                requests = AccessLog(servers.access_log)

                def make(h, stop):
                    return StagedHandset(h, release, tools, templates[h.group.name],
                                         os.path.join(stage, h.name), base_url, env, stop, RUNS, 300, True, (),
                                         requests, device=os.path.join(work, "devices", h.name))

                outcomes, interrupted = runner.run_fleet(handsets, make, len(handsets), sys.stderr)
                if interrupted or len(outcomes) != len(handsets):
                    faults.append(f"stage {share} %: {len(outcomes)} of {len(handsets)} handsets ran")
                    break
                code, text, rows = field_report(log_server.access_log, os.path.join(work, f"field-{share}"))
                print(f"--- the field report after the stage at {share} %:\n{text}")
                faults += check_stage(share, handsets, cedev, work, code, rows, requests_of(servers.access_log))
            # Each handset ended every process it ran.
            faults += left_running(work)
        finally:
            servers.stop()
            log_server.stop()
            runner.sweep(work)
    print(f"{len(handsets)} handsets, {len(STAGES)} stages of {RUNS} runs: {time.monotonic() - started:.1f} s")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


PROGRAM_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\Brivaner"
OFFERED = {"CM": ("1.0.0", "1.1.0", "/cm/cm.zip"), "AL": ("1.0", "1.1", "/al/al.zip")}


def registry(cedev, device, key):
    """The values of one registry key of the handset: {name: exported value}."""
    run = subprocess.run([cedev, "--device", device, "export", key, "-"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    values = {}
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        name, sep, value = line.strip().partition("=")
        if sep and name.startswith('"'):
            values[name.strip('"')] = value
    return values


def log_queue(cedev, device):
    """The entries still queued on the handset: {number: text}."""
    return {int(k): v for k, v in registry(cedev, device, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM\\LOG").items()
            if k.isdigit()}


def expected_results(share, handsets, cedev, work, requests):
    """({handset id: {application: result}}, {handset id: model}, faults) from each handset's
    registry (its id and its draw), its local.ini files (the versions it ends at) and the update
    server's log (whether it asked for a package)."""
    faults, expected, models = [], {}, {}
    for h in handsets:
        device = os.path.join(work, "devices", h.name)
        values = registry(cedev, device, PROGRAM_KEY)
        handset_id = values.get("HandsetId", "").strip('"')
        draw = values.get("RolloutDraw", "")
        draw = int(draw[len("dword:"):], 16) if draw.startswith("dword:") else None
        if len(handset_id) != 16 or draw is None:
            faults.append(f"{h.name}: no handset id or draw in {PROGRAM_KEY}: {values}")
            continue
        installed = dict(zip(("CM", "AL"), hr.installed_versions(cedev, device)))
        asked = {r[3] for r in requests.get(h.index, []) if r[1] == 200}
        results = {}
        for application, (before, offered, package) in OFFERED.items():
            attempted = package in asked
            # The draw decides, and a raised share keeps every handset that was in.
            if attempted != (draw < share):
                faults.append(f"{h.name} drew {draw}; at a share of {share} % it "
                              f"{'asked' if attempted else 'did not ask'} for {package}")
            if installed[application] == offered:
                results[application] = "ok"
            elif installed[application] != before:
                faults.append(f"{h.name}: the {application} ends at {installed[application]}")
            else:
                results[application] = "rolled-back" if attempted else "skipped"
        expected[handset_id] = results
        models[handset_id] = h.group.model
    return expected, models, faults


def check_stage(share, handsets, cedev, work, code, rows, requests):
    """What the field report says against what each handset's registry and files say."""
    faults = []
    verdict = [r for r in rows if r["kind"] == "verdict"][0]
    # Every entry of every handset's queue reached the log server and was taken: the queues are
    # empty, and the entries of other kinds (three a handset) are counted as such, once each.
    for h in handsets:
        left = log_queue(cedev, os.path.join(work, "devices", h.name))
        if left:
            faults.append(f"{h.name} still holds {len(left)} queued entries: {sorted(left.values())[:3]}")
    other = verdict["skipped"].get("other kind", 0)
    if other != 3 * len(handsets):
        faults.append(f"{other} entries of other kinds counted, expected {3 * len(handsets)}")
    for reason in ("malformed", "unreadable", "not taken", "other request"):
        if verdict["skipped"].get(reason):
            faults.append(f"the report skipped {verdict['skipped'][reason]} lines as {reason}")
    expected, model_by_id, more = expected_results(share, handsets, cedev, work, requests)
    faults += more
    got = {}
    for r in rows:
        if r["kind"] == "handset":
            got.setdefault(r["id"], {})[r["application"]] = r["result"]
            if r["model"] != model_by_id.get(r["id"]):
                faults.append(f"handset {r['id']}: the report says model {r['model']}, the handset "
                              f"{model_by_id.get(r['id'])}")
            before, offered, _ = OFFERED[r["application"]]
            if (r["from"], r["to"]) != (before, offered):
                faults.append(f"handset {r['id']}: {r['application']} from {r['from']} to {r['to']}")
            allowed = {"ok": ("",), "rolled-back": ("exited", "no-window"), "skipped": ("rollout",)}
            if r["reason"] not in allowed.get(r["result"], ()):
                faults.append(f"handset {r['id']}: {r['application']} {r['result']} with reason {r['reason']!r}")
    # Handset for handset.
    for handset_id in sorted(set(expected) | set(got)):
        if expected.get(handset_id) != got.get(handset_id):
            faults.append(f"handset {handset_id}: the report says {got.get(handset_id)}, the handset "
                          f"{expected.get(handset_id)}")
    # The counts per model and the share of the fleet, as the report gives them.
    for r in rows:
        if r["kind"] != "version":
            continue
        want = {"ok": 0, "failed": 0, "rolled-back": 0, "skipped": 0}
        for handset_id, results in expected.items():
            if r["model"] in (None, model_by_id.get(handset_id)) and r["application"] in results:
                want[results[r["application"]]] += 1
        if r["results"] != want:
            faults.append(f"{r['application']} {r['to']} on {r['model'] or 'all models'}: the report counts "
                          f"{r['results']}, the handsets {want}")
        if r["model"] is None and r["took_of"] != len(handsets):
            faults.append(f"the share that took {r['application']} {r['to']} is of {r['took_of']}, not of the fleet")
    failures = any(result == "rolled-back" for results in expected.values() for result in results.values())
    if code != (1 if failures else 0):
        faults.append(f"the report's exit status is {code}; the handsets {'' if failures else 'do not '}hold "
                      "failures above --max-failed 2")
    return [f"stage {share} %: {fault}" for fault in faults]


if __name__ == "__main__":
    sys.exit(main())
