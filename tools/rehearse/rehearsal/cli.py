"""rehearse: a rollout rehearsal on a fleet of emulated handsets (docs/rehearse.md)."""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import time

from . import field_html
from . import field_log
from . import field_report
from . import fleet as fl
from . import handset as hs
from . import release as rel
from . import runner
from . import summary
from .html_report import write_html
from .servers import LOG_ADDRESS, AccessLog, Servers

USAGE = """rehearse [options] RELEASE_DIR       rehearse a release on a fleet of emulated handsets
rehearse --print-fleet RELEASE_DIR    print the built-in fleet for that release, as a fleet file
rehearse merge OUT_DIR SLICE...       join the slices of a sharded rehearsal into one report
rehearse field LOG...                 what the fleet did, from the log server's access log (rehearse field --help)"""


def _parse(argv):
    p = argparse.ArgumentParser(prog="rehearse", usage=USAGE, description=(
        "Serves RELEASE_DIR (update.ini and its packages, laid out as published: cm/ and al/, or flat) "
        "with nginx on loopback, runs `brivaner -hide` on every handset of the fleet, each an emulated "
        "handset of its own on the real clock, and reports what each ended with. Exit status: 0 passed, "
        "1 failed: a handset did not take the release (it failed, refused update.ini or a package) beyond "
        "--allow-failed, a handset ends worse than it began, or no handset of a model takes the release; "
        "2 bad input, 130 interrupted."))
    p.add_argument("release", help="the release folder")
    p.add_argument("--fleet", help="the fleet description (default: the built-in fleet, docs/rehearse.md)")
    p.add_argument("--print-fleet", action="store_true",
                   help="print the built-in fleet for RELEASE_DIR as a fleet file to edit, and run nothing")
    p.add_argument("--allow-failed", default="0", metavar="N|P%",
                   help="how many handsets (N, or P%% of the fleet) may fail to take the release and the "
                   "rehearsal still pass (default 0). A handset that ends worse is never allowed")
    p.add_argument("--out", help="where the handsets and the reports go (default: ./rehearsal-DATE-TIME)")
    p.add_argument("--jobs", type=int, help="handsets at a time (default: from the cores and the memory)")
    p.add_argument("--runs", type=int, choices=(1, 2), default=2,
                   help="runs per handset; the second must find nothing to do (default 2)")
    p.add_argument("--run-limit", type=int, default=900, help="seconds one run may take (default 900)")
    p.add_argument("--shard", help="K/N: rehearse only the K-th of N slices of the fleet")
    p.add_argument("--cm-folder", help="the release's folder of update.ini and the Connection Manager's package")
    p.add_argument("--al-folder", help="the release's folder of the Launcher's package")
    p.add_argument("--update-key", action="append", default=[], metavar="BASE64",
                   help="the fleet's update key, as brivaner.ini's UPDATE_KEY= holds it; a second one is "
                   "UPDATE_KEY2=. Every handset holds them and checks update.ini.sig (default: none)")
    p.add_argument("--previous-serial", metavar="N",
                   help="the [SIGNATURE] Serial= of the release published before: a serial below it is a "
                   "mistake, an equal one a warning")
    p.add_argument("--previous-release", metavar="DIR",
                   help="the release folder published before, whose update.ini's serial is --previous-serial")
    p.add_argument("--keep-devices", action="store_true", help="keep every handset's device (default: only "
                   "those that failed or end worse)")
    p.add_argument("--bin", default=os.environ.get("REHEARSE_BIN", ""),
                   help="folders (separated by ':') of brivaner, cedev, ceapp and localservers; then PATH")
    return p.parse_args(argv)


def _previous_serial(args, cedev, scratch):
    """The previous release's serial, from --previous-serial or --previous-release; None when
    neither is given."""
    if args.previous_serial is not None and args.previous_release is not None:
        raise rel.ReleaseError("give --previous-serial or --previous-release, not both")
    text = args.previous_serial
    if args.previous_release is not None:
        previous = rel.load(args.previous_release, cedev, os.path.join(scratch, "previous"))
        text, serial = previous.signature_fields.get("Serial", ("0", "0"))
        if serial is None:
            raise rel.ReleaseError(f"{args.previous_release}: its [SIGNATURE] Serial={text} is not a serial the "
                                   "handsets take")
        return int(serial)
    if text is None:
        return None
    serial = rel.serial_value(text)
    if serial is None:
        raise rel.ReleaseError(f"the previous serial {text} is not a whole number below 4294967296")
    return serial


def _program(args, name):
    folders = [d for d in args.bin.split(":") if d]
    for candidate in [os.path.join(d, name) for d in folders] + [shutil.which(name) or ""]:
        if candidate and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    raise SystemExit(f"rehearse: can't find {name}; give --bin DIR")


def _stage(release, www):
    """The folder nginx serves: the release byte for byte, so that update.ini.sig still matches.
    The log report reaches the rehearsal's log server through each handset's device.ini
    (tcp_address_map), not through update.ini."""
    # Links are copied as links, and nginx follows none: nothing outside the release is served.
    shutil.copytree(release.root, www, symlinks=True)
    for base, dirs, files in os.walk(www):
        os.chmod(base, 0o755)
        for name in files:
            if not os.path.islink(os.path.join(base, name)):
                os.chmod(os.path.join(base, name), 0o644)


def rehearse(argv):
    args = _parse(argv)
    try:
        try:
            allowance = summary.parse_allowance(args.allow_failed)
        except ValueError as e:
            raise rel.ReleaseError(str(e))
        if len(args.update_key) > 2:
            raise rel.ReleaseError("a handset holds at most two update keys (UPDATE_KEY, UPDATE_KEY2)")
        keys = [rel.update_key(k) for k in args.update_key]
        tools = hs.Tools(_program(args, "brivaner"), _program(args, "cedev"), _program(args, "ceapp"))
        groups = None
        if args.fleet:
            try:
                with open(args.fleet, encoding="utf-8") as f:
                    groups = fl.parse(f.read(), args.fleet)
            except OSError as e:
                raise fl.FleetError(f"can't read the fleet file {args.fleet}: {e.strerror} "
                                    "(`rehearse --print-fleet RELEASE_DIR > fleet.txt` writes one to edit)")
        with tempfile.TemporaryDirectory(prefix="rehearse-reader-") as scratch:
            release = rel.load(args.release, tools.cedev, os.path.join(scratch, "device"),
                               {g.model for g in groups or []}, args.cm_folder, args.al_folder)
            previous_serial = _previous_serial(args, tools.cedev, scratch)
        if groups is None:
            groups = fl.default_fleet(release.sections)
            if not groups:
                raise fl.FleetError("update.ini names no model, and no --fleet was given")
    except (rel.ReleaseError, fl.FleetError, OSError) as e:
        print(f"rehearse: {e}", file=sys.stderr)
        return 2
    if args.print_fleet:
        sys.stdout.write(fl.text(groups, f"The built-in fleet for {release.root} (docs/rehearse.md):\n"
                                         "edit it and give it with --fleet FILE."))
        return 0
    handsets = fl.handsets(groups)
    if args.shard:
        m = re.fullmatch(r"([0-9]+)/([0-9]+)", args.shard)
        if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
            print("rehearse: --shard is K/N with 1 <= K <= N", file=sys.stderr)
            return 2
        handsets = fl.shard(handsets, int(m.group(1)), int(m.group(2)))
    localservers = _program(args, "localservers")
    out = os.path.abspath(args.out or time.strftime("rehearsal-%Y%m%d-%H%M%S"))
    if os.path.exists(out) and os.listdir(out):
        print(f"rehearse: {out} exists and is not empty", file=sys.stderr)
        return 2
    os.makedirs(out, exist_ok=True)
    os.chmod(out, 0o755)
    checks = rel.check(release, groups, keys, previous_serial)
    with open(os.path.join(out, "checks.json"), "w", encoding="utf-8") as f:
        json.dump(checks, f, ensure_ascii=False)
    context = rel.context(release, groups, args.fleet, keys, tools.brivaner)
    with open(os.path.join(out, "context.json"), "w", encoding="utf-8") as f:
        json.dump(context, f, ensure_ascii=False)
    for blocking, line in checks:
        print(f"{'MISTAKE' if blocking else 'warning'}: {line}", file=sys.stderr)

    jobs = args.jobs or runner.default_jobs(len(handsets))
    allowed = runner.jobs_the_tasks_allow()
    if allowed is not None and jobs > allowed:
        print(f"rehearse: --jobs {jobs} is more than the processes and threads the kernel lets start now "
              f"(pid_max, threads-max) allow; {allowed} at a time", file=sys.stderr)
        jobs = allowed
    print(f"rehearse: {len(handsets)} handsets, {jobs} at a time, on the real clock; "
          f"handsets and reports in {out}", file=sys.stderr)
    servers = Servers(os.path.join(out, "servers"), localservers)
    env = hs.clean_environment()
    interrupted = False
    outcomes = []
    try:
        os.makedirs(servers.work)
        _stage(release, os.path.join(servers.work, "www"))
        servers.start(os.path.join(servers.work, "www"))
        base_url = f"http://127.0.0.1:{servers.update_port}"
        templates = {}
        for group in groups:
            path = os.path.join(out, "templates", group.name)
            hs.make_template(path, group, release, tools, LOG_ADDRESS, servers.log_port, env)
            templates[group.name] = path

        requests = AccessLog(servers.access_log)

        def make(h, stop):
            return hs.Handset(h, release, tools, templates[h.group.name], os.path.join(out, "handsets", h.name),
                              base_url, env, stop, args.runs, args.run_limit, args.keep_devices, keys, requests)

        outcomes, interrupted = runner.run_fleet(handsets, make, jobs, sys.stderr)
    except KeyboardInterrupt:
        # Ctrl-C before the handsets started (while the servers or the templates were made).
        interrupted = True
    finally:
        servers.stop()
        left = runner.sweep(out)
        if left:
            print(f"rehearse: {left} handset processes were still running and have been ended", file=sys.stderr)
    runner.attach_requests(outcomes, servers.access_log)
    runner.attach_log_entries(outcomes, servers.log_record)
    return _report(out, outcomes, checks, context, allowance, interrupted, len(handsets))


def _report(out, outcomes, checks, context, allowance, interrupted=False, total=None):
    summary.write_jsonl(os.path.join(out, "report.jsonl"), outcomes)
    write_html(os.path.join(out, "report.html"), outcomes, checks, context, allowance, interrupted, total)
    print(f"Reports: {os.path.join(out, 'report.jsonl')} and {os.path.join(out, 'report.html')}")
    # The verdict is the last line, where a person and a CI log look first.
    print(summary.text(outcomes, checks, interrupted, total, allowance, context.get("keys", [])))
    if interrupted:
        return 130
    return 0 if summary.verdict(outcomes, checks, allowance)[0] else 1


def merge(argv):
    p = argparse.ArgumentParser(prog="rehearse merge", description=(
        "Joins the reports of the slices of a sharded rehearsal (each a folder holding report.jsonl, "
        "or a report.jsonl file) into OUT_DIR, with the terminal summary and the exit status of "
        "the whole."))
    p.add_argument("out")
    p.add_argument("slices", nargs="+")
    p.add_argument("--allow-failed", default="0", metavar="N|P%",
                   help="as for a rehearsal, over the whole fleet (default 0)")
    args = p.parse_args(argv)
    try:
        allowance = summary.parse_allowance(args.allow_failed)
    except ValueError as e:
        print(f"rehearse merge: {e}", file=sys.stderr)
        return 2
    outcomes, checks, seen, context = [], [], set(), {}
    for part in args.slices:
        path = os.path.join(part, "report.jsonl") if os.path.isdir(part) else part
        try:
            rows = summary.load_jsonl(path)
        except (OSError, ValueError) as e:
            print(f"rehearse merge: {path}: {e}", file=sys.stderr)
            return 2
        for row in rows:
            if row["index"] in seen:
                print(f"rehearse merge: handset {row['handset']} is in two slices", file=sys.stderr)
                return 2
            seen.add(row["index"])
            outcomes.append(row)
        check_file = os.path.join(os.path.dirname(path), "checks.json")
        if os.path.exists(check_file):
            for item in json.load(open(check_file, encoding="utf-8")):
                if tuple(item) not in checks:
                    checks.append(tuple(item))
        context_file = os.path.join(os.path.dirname(path), "context.json")
        if not context and os.path.exists(context_file):
            context = json.load(open(context_file, encoding="utf-8"))
    outcomes.sort(key=lambda o: o["index"])
    os.makedirs(args.out, exist_ok=True)
    context["merged"] = len(args.slices)
    return _report(args.out, outcomes, checks, context, allowance)


def field(argv):
    p = argparse.ArgumentParser(prog="rehearse field", description=(
        "Reads what the log server recorded (access logs in the Combined Log Format, as nginx and Apache write "
        "them, or the record of localservers' log server) and reports per application, model and offered "
        "version how many handsets reported each result, the reasons, the share that took the version and the "
        "results per day. A handset counts once per application and version, with its latest result. "
        "Exit status: 0 every version's failed and rolled-back share of the handsets that attempted it is at "
        "or below --max-failed; 1 a version's share is above it; 2 unusable input (a bad command line, a file "
        "that can't be read, no upgrade outcome in any file)."))
    p.add_argument("logs", nargs="+", metavar="LOG", help="an access log or a log server record")
    p.add_argument("--format", choices=("combined", "record"),
                   help="the kind of every LOG (default: told per file from its first line of either kind)")
    p.add_argument("--fleet", type=int, metavar="N",
                   help="the fleet's size: the share that took a version is then of N handsets (default: of the "
                   "handsets that reported on that version)")
    p.add_argument("--max-failed", default="0", metavar="PERCENT",
                   help="the gate: the highest share (0 to 100) of a version's attempting handsets, per model, that "
                   "may have failed or rolled back (default 0)")
    p.add_argument("--json", metavar="FILE", help="write the report as JSON lines")
    p.add_argument("--html", metavar="FILE", help="write the report as one self-contained HTML page")
    args = p.parse_args(argv)
    try:
        threshold = field_report.parse_threshold(args.max_failed)
        if args.fleet is not None and args.fleet < 1:
            raise ValueError("--fleet is the number of handsets in the fleet, 1 or more")
    except ValueError as e:
        print(f"rehearse field: {e}", file=sys.stderr)
        return 2
    readings = []
    for path in args.logs:
        try:
            readings.append(field_log.read(path, args.format, order_base=len(readings) << 40))
        except OSError as e:
            print(f"rehearse field: can't read {path}: {e.strerror}", file=sys.stderr)
            return 2
    f = field_report.figures(readings, args.fleet, threshold)
    if args.fleet is not None and f["handsets"] > args.fleet:
        print(f"rehearse field: {f['handsets']} handsets reported, more than --fleet {args.fleet}", file=sys.stderr)
        return 2
    try:
        if args.json:
            with open(args.json, "w", encoding="utf-8") as out:
                for row in field_report.json_lines(f) + field_report.handset_lines(readings):
                    out.write(json.dumps(row, ensure_ascii=False, sort_keys=True) + "\n")
        if args.html:
            field_html.write_html(args.html, f)
    except OSError as e:
        print(f"rehearse field: can't write {e.filename}: {e.strerror}", file=sys.stderr)
        return 2
    print(field_report.text(f))
    passed = field_report.verdict(f)[0]
    return 2 if passed is None else 0 if passed else 1


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "merge":
        return merge(argv[1:])
    if argv and argv[0] == "field":
        return field(argv[1:])
    return rehearse(argv)
