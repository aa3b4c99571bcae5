#!/usr/bin/python3
"""Small rehearsals against crafted releases: each mistake must be caught with a clear line, and
the outcome of each handset must be the one a real handset would have.

    rehearse_test.py REHEARSE CASE     (CASE: one of CASES, "page", "shards" or "interrupt")

Exit 77 (skipped) for a case that needs root when not root."""
import collections
import glob
import hashlib
import html.parser
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_builder  # noqa: E402

SKIP = 77

# Each case: the release (release_builder.build's arguments; signed=True signs update.ini with a
# new key), the fleet (None: the built-in one), the keys the handsets hold ("signer": the signing
# key's public half, "another": a key that signed nothing), the exit status, lines the report
# must hold, and per group what its handsets must end with.
CASES = {
    "upgrades_everyone": dict(
        release={}, fleet=None, exit=0,
        lines=["PASSED: 10 handsets; none ends worse than it began, every one took the release or had nothing to take.",
               "Signature: not checked (no --update-key: the handsets hold no key)."],
        groups={"cp-x501-due": dict(outcome="upgraded", cm_after="1.1.0", launcher_after="1.1", log_entries_sent=3),
                "cp-x501-slow": dict(outcome="upgraded", cm_after="1.1.0", launcher_after="1.1")}),
    "model_without_section": dict(
        release={}, fleet="[group x501]\n[group x301]\nmodel = CP-X301\n", exit=1,
        lines=["MISTAKE: model CP-X301 matches no section of update.ini",
               "FAILED: 1 of 2 handsets found no section [CP-X301] in update.ini; "
               "model CP-X301: none of its 1 handsets takes the release; "
               "model CP-X301 matches no section of update.ini: its handsets are never upgraded."],
        groups={"x501": dict(outcome="upgraded"),
                "x301": dict(outcome="failed", cm_after="1.0.0", section=False)}),
    "version_of_another_width": dict(
        release=dict(cm="1.10"), fleet="[group field]\ncm = 1.9\n", exit=1,
        lines=["FAILED: 1 of 1 handsets never asked for cm/cm.zip: Connection Manager 1.10 was not taken over the "
               "installed 1.9; model CP-X501: none of its 1 handsets takes the release."],
        groups={"field": dict(outcome="failed", cm_after="1.9", launcher_after="1.1")}),
    "package_without_local_ini": dict(
        release=dict(local_ini=False), fleet="[group field]\n", exit=1,
        lines=["warning: cm/cm.zip: holds no local.ini",
               "FAILED: 1 of 1 handsets put the Connection Manager package's files in place, but its local.ini stays at "
               "1.0.0, not 1.1.0: cm/cm.zip holds no local.ini; model CP-X501: none of its 1 handsets takes the release.",
               "field-001: run 2 installed the Connection Manager and Launcher again"],
        groups={"field": dict(outcome="failed", cm_after="1.0.0", worse=False)}),
    "wrong_digest": dict(
        release=dict(wrong_digest=True), fleet="[group field]\n", exit=1,
        lines=["warning: cm/cm.zip: its SHA-256 is ",
               "FAILED: 1 of 1 handsets fetched cm/cm.zip but did not install it: its SHA-256 is not update.ini's "
               "CM_SHA256; model CP-X501: none of its 1 handsets takes the release."],
        groups={"field": dict(outcome="failed", cm_after="1.0.0", launcher_after="1.1", worse=False)}),
    # A flat release folder without the Connection Manager's package: the handsets ask for the
    # cm.zip their local.ini names, as in the field, and get 404; the Launcher's package is never
    # taken for it.
    "flat_without_cm_package": dict(
        release=dict(flat=True, leave_out=("cm.zip",)), fleet="[group field]\n", exit=1,
        lines=["warning: there is no cm.zip: the handsets whose Connection Manager local.ini says ZipFile=cm.zip ask "
               "for it and the server answers 404",
               "FAILED: 1 of 1 handsets got 404 for the Connection Manager package cm.zip (their local.ini says "
               "ZipFile=cm.zip); model CP-X501: none of its 1 handsets takes the release."],
        absent=["(ver )"],
        groups={"field": dict(outcome="failed", cm_after="1.0.0", launcher_after="1.1", worse=False,
                              asked=["/update.ini", "/al.zip", "/cm.zip", "/update.ini", "/cm.zip"])}),
    # An entry in a folder the handset lacks: run 1 fails at it and puts the old Connection
    # Manager back; run 2 tries again, which is no cause of its own.
    "entry_in_missing_folder": dict(
        release=dict(cm_extra={"res/skin.bmp": b"BM skin\n"}), fleet="[group field]\n", exit=1,
        lines=["FAILED: 1 of 1 handsets refused the Connection Manager package: CreateFile Error at res/skin.bmp; "
               "model CP-X501: none of its 1 handsets takes the release.",
               "field-001: run 1: message box: CreateFile Error"],
        absent=["installed the Connection Manager again", "local.ini"],
        groups={"field": dict(outcome="failed", cm_after="1.0.0", launcher_after="1.1", worse=False)}),
    "damaged_package": dict(
        release=dict(damaged=True), fleet="[group field]\n", exit=1,
        lines=["warning: cm/cm.zip: not a readable zip package",
               "FAILED: 1 of 1 handsets refused the Connection Manager package: Extract error; "
               "model CP-X501: none of its 1 handsets takes the release."],
        groups={"field": dict(outcome="failed", cm_after="1.0.0", launcher_after="1.1", worse=False)}),
    "cm_never_closes": dict(
        release={}, fleet="[group willing]\n[group stubborn]\ncm_on_close = ignore\n", exit=0,
        lines=["stubborn-001: run 1: the Connection Manager did not close when asked"],
        groups={"willing": dict(outcome="upgraded", warnings=[]),
                "stubborn": dict(warnings=["run 1: the Connection Manager did not close when asked; the upgrader "
                                           "went on while it was still running"])}),
    # One handset of the model fails (its companion windows stay): allowed, the rehearsal passes
    # and says so; the same fleet without the allowance fails (the verdict's own tests).
    "allowed_failure": dict(
        release={}, fleet="[group good]\ncount = 2\n[group stayed]\ncompanions = stay\n", args=["--allow-failed", "1"],
        exit=0, lines=["PASSED: 3 handsets; none ends worse than it began; 1 did not take the release, within "
                       "--allow-failed 1 (1 of 3 handsets refused the Connection Manager package: VESK"],
        groups={"good": dict(outcome="upgraded"), "stayed": dict(outcome="failed", cm_after="1.0.0", worse=False)}),
    "nearly_full_storage": dict(
        root=True, release=dict(padding=300000), fleet="[group roomy]\n[group full]\nstorage = free:100000\n",
        exit=1, lines=["FAILED: 1 of 2 handsets fetched cm/cm.zip but did not install it."],
        groups={"roomy": dict(outcome="upgraded"),
                "full": dict(outcome="failed", cm_after="1.0.0", worse=False)}),
    "restart_fails": dict(
        release=dict(require_reboot="9"), fleet="[group field]\nrestart = fails\n", exit=1,
        lines=["FAILED: 1 of 1 handsets end worse than they began: the "
               "Connection Manager ran before run 1 and is not running after it: the restart the run asked for failed."],
        groups={"field": dict(worse=True, restart_requested=False)}),
    "signed_release": dict(
        release=dict(signed=True), fleet=None, keys=["another", "signer"], exit=0,
        lines=["PASSED: 10 handsets", "Signature: update.ini.sig verified with UPDATE_KEY2 (SIGNER) by 10 of 10 handsets."],
        groups={"cp-x501-due": dict(outcome="upgraded", cm_after="1.1.0", launcher_after="1.1", log_entries_sent=3,
                                    refused=[])}),
    "signed_without_key": dict(
        release=dict(signed=True), fleet="[group field]\n", exit=0,
        lines=["cm/update.ini.sig is published, but no --update-key was given: the handsets hold no key and the "
               "signature was not checked", "PASSED: 1 handsets",
               "Signature: not checked (no --update-key: the handsets hold no key)."],
        groups={"field": dict(outcome="upgraded")}),
    "key_without_signature": dict(
        release={}, fleet="[group field]\n", keys=["another"], exit=1,
        lines=["MISTAKE: there is no cm/update.ini.sig, and the handsets hold an update key: every one of them "
               "refuses update.ini and nothing is upgraded",
               "FAILED: 1 of 1 handsets refused update.ini: update.ini: signature update.ini.sig could not be fetched; "
               "nothing is upgraded; model CP-X501: none of its 1 handsets takes the release; there is no "
               "cm/update.ini.sig, and the handsets hold an update key: every one of them refuses update.ini and "
               "nothing is upgraded."],
        groups={"field": dict(outcome="failed", cm_after="1.0.0", launcher_after="1.0", worse=False)}),
    "wrong_key": dict(
        release=dict(signed=True), fleet="[group field]\ncount = 2\n", keys=["another"], exit=1,
        lines=["MISTAKE: 2 of 2 handsets refused update.ini: update.ini: signature does not match any configured key; "
               "nothing is upgraded",
               "FAILED: 2 of 2 handsets refused update.ini: update.ini: signature does not match any configured key; "
               "nothing is upgraded; model CP-X501: none of its 2 handsets takes the release.",
               "Signature: verified by no handset (they held UPDATE_KEY=ANOTHER)."],
        groups={"field": dict(outcome="failed", cm_after="1.0.0", launcher_after="1.0", worse=False,
                              log_entries_sent=0, requests=4)}),
    # The Launcher's package is a CAB: the handset's installer puts its files in place.
    "cab_launcher": dict(
        release=dict(al_cab=os.environ.get("CABMAKE")), fleet="[group field]\nlauncher_package = al.cab\n", exit=0,
        lines=["PASSED: 1 handsets", "The CAB installer installed the Launcher's CAB on 1 handsets",
               "placed \\프로그램 파일\\airvex\\airvex launcher\\local.ini",
               "registry HKEY_LOCAL_MACHINE\\SOFTWARE\\Airvex\\Launcher Version"],
        groups={"field": dict(outcome="upgraded", cm_after="1.1.0", launcher_after="1.1", worse=False)}),
    # A CAB whose folder the handsets don't have: every handset's installer refuses it.
    "cab_refused": dict(
        release=dict(al_cab=os.environ.get("CABMAKE"), cab_folder="%CE99%\\airvex"),
        fleet="[group field]\nlauncher_package = al.cab\n", exit=1,
        lines=["run 1: the CAB installer refused: setup file: file 1", "this handset has no folder for its macro",
               "the Launcher ends at 1.0, not the offered 1.1"],
        groups={"field": dict(outcome="failed", cm_after="1.1.0", launcher_after="1.0", worse=False)}),
    "changed_after_signing": dict(
        release=dict(signed=True, edit_after_signing=True), fleet="[group field]\n", keys=["signer"], exit=1,
        lines=["FAILED: 1 of 1 handsets refused update.ini: update.ini: signature does not match any configured key; "
               "nothing is upgraded; model CP-X501: none of its 1 handsets takes the release."],
        groups={"field": dict(outcome="failed", cm_after="1.0.0", launcher_after="1.0", worse=False)}),
    # A quarter of the fleet takes a Connection Manager offered to 25 %: the handsets draw
    # independently, each from a source seeded with its place in the fleet, so the same ones do
    # every time; the others did what they should (nothing) and are no failure.
    "staged_rollout": dict(
        release=dict(cm_rollout="25"), fleet="[group field]\ncount = 20\n", exit=0,
        lines=["Rollout shares (the handsets each draw once; a share takes those whose draw is below it):",
               "CM_Rollout=25 expects 25 % (5)",
               "CP-X501 Launcher 1.1: 20 of 20 handsets took it (100 %); no AL_Rollout: every handset is expected (20)",
               "PASSED: 20 handsets; none ends worse than it began, every one took the release or had nothing to take."],
        groups={"field": dict(launcher_after="1.1", cm_share="25")},
        check=lambda outcomes: staged_faults(outcomes, share=25)),
}


def staged_faults(outcomes, share):
    """What is wrong with a staged release's outcomes: every handset either took the Connection
    Manager or was left out by a draw not below the share; the draws differ, and about the share
    took it (within 15 points for 20 handsets: a fleet of equal draws takes none or all)."""
    faults = []
    took = [o for o in outcomes if o["cm_after"] == o["cm_offered"]]
    for o in outcomes:
        held = o.get("held_back", {}).get("cm")
        if o in took:
            if held or o["outcome"] != "upgraded":
                faults.append(f"{o['handset']} took the Connection Manager but is {o['outcome']}, held back {held}")
        elif not held or held["draw"] < share or o["outcome"] != "upgraded":
            faults.append(f"{o['handset']} did not take the Connection Manager: held back {held}, {o['outcome']}")
    draws = {o["held_back"]["cm"]["draw"] for o in outcomes if o.get("held_back", {}).get("cm")}
    if len(draws) < 2:
        faults.append(f"the handsets left out drew {sorted(draws)}: not independent draws")
    if abs(100 * len(took) / len(outcomes) - share) > 15:
        faults.append(f"{len(took)} of {len(outcomes)} handsets took it, far from {share} %")
    return faults


def prepare(work, fleet, signed=False, **release):
    """The crafted release in WORK/release and the fleet in WORK/fleet (None: no fleet file)."""
    if signed:
        release["sign_with"] = os.path.join(work, "signer.pem")
    path = release_builder.build(os.path.join(work, "release"), **release)
    if fleet is None:
        return path, None
    with open(os.path.join(work, "fleet"), "w") as f:
        f.write(fleet)
    return path, os.path.join(work, "fleet")


def rehearse(tool, work, case):
    keys = {}
    if case["release"].get("signed") or case.get("keys"):
        keys = {name: release_builder.make_key(os.path.join(work, name + ".pem")) for name in ("signer", "another")}
    release, fleet = prepare(work, case["fleet"], **case["release"])
    argv = [tool, *case.get("args", []), "--out", os.path.join(work, "out"), release]
    for name in case.get("keys", []):
        argv[-1:-1] = ["--update-key", keys[name]]
    if fleet is not None:
        argv[1:1] = ["--fleet", fleet]
    run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    with open(os.path.join(work, "out", "report.jsonl"), encoding="utf-8") as f:
        outcomes = [json.loads(line) for line in f]
    return run, outcomes, keys


def reported(faults):
    """Prints each fault; the test's exit status: 1 when there was any."""
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


def check_case(tool, name):
    case = CASES[name]
    if case.get("root") and os.geteuid() != 0:
        print(f"{name}: needs root (a tmpfs is the nearly full storage); skipped")
        return SKIP
    faults = []
    with tempfile.TemporaryDirectory(prefix="rehearse-test-") as work:
        run, outcomes, keys = rehearse(tool, work, case)
        print(run.stdout)
        if run.returncode != case["exit"]:
            faults.append(f"exit status {run.returncode}, expected {case['exit']}")
        for line in case["lines"]:
            for name, key in keys.items():
                line = line.replace(name.upper(), key)
            if line not in run.stdout:
                faults.append(f"no line holding: {line}")
        faults += [f"a line holds what must not be said: {text}" for text in case.get("absent", []) if text in run.stdout]
        last = run.stdout.rstrip("\n").rsplit("\n", 1)[-1]
        if not last.startswith(("PASSED: " if case["exit"] == 0 else "FAILED: ")):
            faults.append(f"the last line is not the verdict: {last}")
        by_group = collections.defaultdict(list)
        for o in outcomes:
            by_group[o["group"]].append(o)
        for group, expected in case["groups"].items():
            if not by_group[group]:
                faults.append(f"group {group}: no handset in the report")
            for o in by_group[group]:
                o["asked"] = [r[3] for r in o.get("request_log", [])]
                for key, value in expected.items():
                    if o.get(key) != value:
                        faults.append(f"{o['handset']}: {key} is {o.get(key)!r}, expected {value!r}")
        faults += case.get("check", lambda outcomes: [])(outcomes)
        faults += left_running(work)
    return reported(faults)


def left_running(work):
    marker = b"CE_DEVICE=" + work.encode()
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if any(v.startswith(marker) for v in f.read().split(b"\0")):
                    left.append(f"process {pid} of a handset is still running")
        except OSError:
            pass
    return left


class Figures(html.parser.HTMLParser):
    """The figures a page shows: the text of each element with a data-figure attribute."""

    def __init__(self):
        super().__init__()
        self.figures, self.open, self.depth = [], None, 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if self.open:
            self.depth += 1
        elif "data-figure" in attrs:
            self.open, self.depth = [attrs["data-figure"], attrs.get("data-key"), attrs.get("data-outcome"), ""], 0

    def handle_data(self, data):
        if self.open:
            self.open[3] += data

    def handle_endtag(self, tag):
        if self.open and self.depth:
            self.depth -= 1
        elif self.open:
            self.figures.append(tuple(self.open[:3]) + (self.open[3].strip(),))
            self.open = None


def check_page(tool):
    """The HTML page, loaded in headless chromium, shows the figures of the JSON-lines report and
    fetches nothing."""
    case = dict(release={}, fleet="[group willing]\n[group stubborn]\ncm_on_close = hang\n"
                                  "[group x301]\nmodel = CP-X301\n")
    faults = []
    with tempfile.TemporaryDirectory(prefix="rehearse-page-") as work:
        _, outcomes, _ = rehearse(tool, work, case)
        page = os.path.join(work, "out", "report.html")
        text = open(page, encoding="utf-8").read()
        for needle in ("src=", "href=", "url(", "@import"):
            if needle in text:
                faults.append(f"the page refers to something outside it ({needle})")
        browser = subprocess.run(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + os.path.join(work, "c"),
             "--dump-dom", "file://" + page], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=120)
        parser = Figures()
        parser.feed(browser.stdout)
        shown = {(k, key, outcome): value for k, key, outcome, value in parser.figures}
        expected = {("handsets", None, None): len(outcomes),
                    ("worse", None, None): sum(o["worse"] for o in outcomes),
                    ("requests", None, None): sum(o["requests"] for o in outcomes),
                    ("bytes", None, None): sum(o["bytes"] for o in outcomes),
                    ("log_entries_sent", None, None): sum(o["log_entries_sent"] for o in outcomes),
                    ("restarts", None, None): sum(o["restart_requested"] for o in outcomes),
                    ("listed", None, None): sum(o["outcome"] == "failed" or o["worse"] or bool(o["warnings"])
                                                for o in outcomes)}
        for outcome in ("upgraded", "unchanged", "failed"):
            expected[(outcome, None, None)] = sum(o["outcome"] == outcome for o in outcomes)
            for model in {o["model"] for o in outcomes}:
                expected[("model", model, outcome)] = sum(o["outcome"] == outcome and o["model"] == model
                                                          for o in outcomes)
        if not browser.stdout.strip():
            faults.append("chromium gave no page")
        for key, value in expected.items():
            if shown.get(key) != str(value):
                faults.append(f"the page shows {key} = {shown.get(key)!r}, the JSON says {value}")
        verdict = shown.get(("verdict", None, None), "")
        if not verdict.startswith("FAILED: 1 of 3 handsets found no section [CP-X301] in update.ini"):
            faults.append(f"the page's headline is {verdict!r}, not the failure of the model without a section")
        if "stubborn-001" not in browser.stdout:
            faults.append("the page does not list the stubborn handset")
        about = shown.get(("about", None, None), "")
        release_root = os.path.join(work, "release")
        digest = hashlib.sha256(open(os.path.join(release_root, "cm", "update.ini"), "rb").read()).hexdigest()
        for needle in (release_root, digest, os.path.join(work, "fleet"),
                       "Signature: not checked"):
            if needle not in about:
                faults.append(f"the page's header does not show {needle}")
        if "Timeline of x301-001" not in browser.stdout:
            faults.append("the page gives no timeline of the failed handset")
    return reported(faults)


def check_print_fleet(tool):
    """The newcomer's path: the built-in fleet printed as a file, edited, and given back."""
    faults = []
    with tempfile.TemporaryDirectory(prefix="rehearse-fleet-") as work:
        release, _ = prepare(work, None)
        missing = subprocess.run([tool, "--fleet", os.path.join(work, "fleet.txt"), release],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if missing.returncode != 2 or "`rehearse --print-fleet RELEASE_DIR > fleet.txt` writes one" not in missing.stderr:
            faults.append(f"a missing fleet file gives {missing.returncode}: {missing.stderr.strip()}")
        printed = subprocess.run([tool, "--print-fleet", release], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        if printed.returncode != 0 or "[group cp-x501-due]\ncount = 8\n" not in printed.stdout:
            faults.append(f"--print-fleet gives {printed.returncode}: {printed.stdout}{printed.stderr}")
        with open(os.path.join(work, "fleet.txt"), "w") as f:
            f.write(printed.stdout.replace("count = 8", "count = 1").replace("count = 2", "count = 1"))
        run = subprocess.run([tool, "--fleet", os.path.join(work, "fleet.txt"), "--out", os.path.join(work, "out"),
                              release], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        print(run.stdout)
        if run.returncode != 0 or not run.stdout.rstrip().endswith("PASSED: 2 handsets; none ends worse than it began, "
                                                                  "every one took the release or had nothing to take."):
            faults.append(f"the edited fleet gives {run.returncode}")
    return reported(faults)


# What differs between two rehearsals of the same handset however they are spread: the timings
# (when the handset began, how long each run took and when it started, when each request came,
# the timeline's clock and so the order of its rows) and what belongs to the run rather than to
# the handset (its folder under --out, the process ids).
TIMINGS = ("began", "duration", "folder")
RUN_TIMINGS = ("start", "seconds", "pid")


def without_timings(row):
    row = {k: v for k, v in row.items() if k not in TIMINGS}
    row["runs"] = [{k: v for k, v in run.items() if k not in RUN_TIMINGS} for run in row["runs"]]
    row["request_log"] = [request[1:] for request in row["request_log"]]
    row["timeline"] = sorted([source, re.sub(r"\(process [0-9]+\)", "(process)", text)]
                             for _, source, text in row["timeline"])
    return row


def check_shards(tool):
    """Two slices of one fleet, run by GNU parallel beside a rehearsal of the whole fleet, merge
    into the report of the whole: the same handsets, each with the same outcome."""
    faults = []
    parallel = shutil.which("parallel")
    if not parallel:
        return reported(["GNU parallel is not installed (Debian's parallel, scripts/deps.sh)"])
    with tempfile.TemporaryDirectory(prefix="rehearse-shards-") as work:
        release, fleet = prepare(work, "[group plain]\ncount = 3\n[group x301]\nmodel = CP-X301\ncount = 2\n")
        whole = subprocess.Popen([tool, "--fleet", fleet, "--out", os.path.join(work, "whole"), release],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        joblog = os.path.join(work, "joblog")
        sliced = subprocess.run([parallel, "--joblog", joblog, "-j2", tool, "--fleet", fleet, "--shard", "{}/2",
                                 "--out", os.path.join(work, "slice-{}"), release, ":::", "1", "2"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        whole_out, _ = whole.communicate(timeout=600)
        # The joblog's columns: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command.
        codes = sorted(int(line.split("\t")[6]) for line in open(joblog).read().splitlines()[1:])
        merged = subprocess.run([tool, "merge", os.path.join(work, "merged"), os.path.join(work, "slice-1"),
                                 os.path.join(work, "slice-2")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        print(merged.stdout)
        if not os.path.exists(os.path.join(work, "merged", "report.jsonl")):
            return reported([f"the slices do not merge: {merged.stderr.strip()}"])
        rows = {name: [json.loads(line) for line in open(os.path.join(work, name, "report.jsonl"))]
                for name in ("whole", "merged", "slice-1", "slice-2")}
        if [r["handset"] for r in rows["slice-1"]] != ["plain-001", "plain-003", "x301-002"]:
            faults.append(f"slice 1 of 2 holds {[r['handset'] for r in rows['slice-1']]}")
        whole_rows = [without_timings(r) for r in rows["whole"]]
        merged_rows = [without_timings(r) for r in rows["merged"]]
        if [r["handset"] for r in merged_rows] != [r["handset"] for r in whole_rows]:
            faults.append(f"the merged report holds {[r['handset'] for r in merged_rows]}, the whole fleet "
                          f"{[r['handset'] for r in whole_rows]}")
        for one, other in zip(whole_rows, merged_rows):
            for key in sorted(set(one) | set(other)):
                if one.get(key) != other.get(key):
                    faults.append(f"{one['handset']}: {key} is {other.get(key)!r} merged, {one.get(key)!r} whole")
        # The release is checked against the whole fleet in every slice: each fails on the model.
        if codes != [1, 1] or merged.returncode != 1 or whole.returncode != 1 or sliced.returncode != 2:
            faults.append(f"exit status of the slices {codes} (parallel {sliced.returncode}), of the merge "
                          f"{merged.returncode} and of the whole {whole.returncode}, expected 1")
        verdict = [out.rstrip().rsplit("\n", 1)[-1] for out in (whole_out, merged.stdout)]
        if verdict[0] != verdict[1] or "model CP-X301 matches no section of update.ini" not in verdict[1]:
            faults.append(f"the merged verdict is {verdict[1]!r}, the whole fleet's {verdict[0]!r}")
        again = subprocess.run([tool, "merge", os.path.join(work, "twice"), os.path.join(work, "slice-1"),
                                os.path.join(work, "slice-1")], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if again.returncode != 2 or "is in two slices" not in again.stderr:
            faults.append("a slice merged twice is not refused")
    return reported(faults)


def check_interrupt(tool):
    """Ctrl-C in the middle of the runs: exit 130, a report of what was done, no process left."""
    faults = []
    with tempfile.TemporaryDirectory(prefix="rehearse-interrupt-") as work:
        release, fleet = prepare(work, "[group plain]\ncount = 3\n")
        process = subprocess.Popen([tool, "--fleet", fleet, "--out", os.path.join(work, "out"),
                                    release], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # Once the handsets' programs run (their applications have started), as a person would.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not glob.glob(os.path.join(work, "out", "handsets", "*", "brivaner-*.out")):
            time.sleep(0.2)
        time.sleep(1)
        process.send_signal(signal.SIGINT)
        output, _ = process.communicate(timeout=60)
        print(output)
        if process.returncode != 130:
            faults.append(f"exit status {process.returncode} after Ctrl-C, expected 130")
        if "Interrupted: 0 of 3 handsets were rehearsed; every process has ended." not in output:
            faults.append("no line telling what was done")
        if "PASSED" in output or "FAILED" in output:
            faults.append("an interrupted rehearsal gives a verdict")
        faults += left_running(work)
        # nginx and localservers name the rehearsal's folder on their command lines.
        if subprocess.run(["pgrep", "-f", os.path.join(work, "out")], stdout=subprocess.DEVNULL).returncode == 0:
            faults.append("a server of the rehearsal is still running")
    return reported(faults)


def main():
    tool, name = sys.argv[1], sys.argv[2]
    checks = {"page": check_page, "print_fleet": check_print_fleet, "shards": check_shards,
              "interrupt": check_interrupt}
    return checks[name](tool) if name in checks else check_case(tool, name)


if __name__ == "__main__":
    sys.exit(main())
