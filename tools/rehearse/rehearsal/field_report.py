"""The field report's figures and its gate, computed once from the outcomes the log files gave,
so that the terminal, the JSON lines, the page and the exit status all say the same.

Counting: a handset counts once per application and offered version (its id, CM or AL, the `to`
version), with its latest result by the entry's date. Within one date the order can't be told:
the date has no time of day, and a log report sends the queue newest first, so the entries of
one report reach the server in the reverse of the order they were queued. Within a date an ok
therefore wins over a failure (after an ok the version is installed and never attempted again),
and a failure over a skip; between failed and rolled-back, the access log's time and then the
order of the files and lines decide. A `skipped` never replaces an attempt's result, on any
date: a handset that failed a version UPGRADE_ATTEMPTS times and then skips it (reason
`attempts`) still counts as failed. A resent entry is the same result again."""
import collections
import datetime
import fractions
import re

from .field_log import RESULTS, SKIPS

NAMES = {"CM": "Connection Manager", "AL": "Launcher"}
ATTEMPTS = ("ok", "failed", "rolled-back")
FAILURES = ("failed", "rolled-back")


def parse_threshold(text):
    """--max-failed: a percentage 0 to 100 (a "%" may follow), as a Fraction; ValueError else."""
    m = re.fullmatch(r"([0-9]{1,3}(?:\.[0-9]{1,3})?)%?", text or "")
    if not m or fractions.Fraction(m.group(1)) > 100:
        raise ValueError(f"--max-failed {text!r} is a percentage from 0 to 100 (e.g. 2 or 2.5)")
    return fractions.Fraction(m.group(1))


# Within one date: a skip, then a failure, then an ok (see above).
_RANK = {"skipped": 0, "failed": 1, "rolled-back": 1, "ok": 2}


def _sort_key(o):
    return (o.date, _RANK[o.result], o.received if o.received is not None else float("-inf"), o.order)


def _latest(outcomes, key):
    """{key(o): the outcome that counts} under the rule above."""
    counted = {}
    for o in sorted(outcomes, key=_sort_key):
        k = key(o)
        held = counted.get(k)
        if held is None or not (o.result == "skipped" and held.result != "skipped"):
            counted[k] = o
    return counted


def counted(outcomes):
    """The outcome that counts for each handset, application and offered version."""
    return list(_latest(outcomes, lambda o: (o.id, o.application, o.to_version)).values())


def _version_order(version):
    # The handset compares versions byte by byte; so does the report's order.
    return version.encode("utf-8")


def _row(members, day_outcomes, fleet=None):
    results = collections.Counter(o.result for o in members)
    reasons = {r: dict(sorted(collections.Counter(o.reason or "(none)" for o in members if o.result == r).items()))
               for r in RESULTS if results[r]}
    attempts = sum(results[r] for r in ATTEMPTS)
    failures = sum(results[r] for r in FAILURES)
    days = collections.defaultdict(collections.Counter)
    for o in day_outcomes:
        days[o.date][o.result] += 1
    received = [o.received for o in members if o.received is not None]
    row = {
        "handsets": len(members),
        "results": {r: results[r] for r in RESULTS},
        "reasons": reasons,
        "attempts": attempts,
        "failures": failures,
        "took": results["ok"],
        "took_of": fleet if fleet else len(members),
        "days": {d: {r: c[r] for r in RESULTS} for d, c in sorted(days.items())},
        "froms": dict(sorted(collections.Counter(o.from_version or "none" for o in members).items())),
    }
    if received:
        row["received"] = [_iso(min(received)), _iso(max(received))]
    return row


def _iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def figures(readings, fleet=None, threshold=fractions.Fraction(0)):
    """Everything the report shows. readings: field_log.FileReading of each file."""
    everything = [o for r in readings for o in r.outcomes]
    handsets = counted(everything)
    # Per day: each handset's latest result of that day.
    per_day = list(_latest(everything, lambda o: (o.id, o.application, o.to_version, o.date)).values())
    versions = []
    keys = sorted({(o.application, o.to_version) for o in handsets},
                  key=lambda k: (list(NAMES).index(k[0]), _version_order(k[1])))
    for application, to in keys:
        mine = [o for o in handsets if (o.application, o.to_version) == (application, to)]
        days = [o for o in per_day if (o.application, o.to_version) == (application, to)]
        models = []
        for model in sorted({o.model for o in mine}):
            row = _row([o for o in mine if o.model == model], [o for o in days if o.model == model])
            row.update(model=model, passes=passes(row, threshold))
            models.append(row)
        total = _row(mine, days, fleet)
        total.update(model=None, passes=all(m["passes"] for m in models))
        versions.append({"application": application, "to": to, "models": models, "all": total})
    skipped = collections.Counter()
    unknown = collections.Counter()
    for r in readings:
        skipped.update(r.skipped)
        unknown.update(r.unknown_fields)
    return {
        "files": [{"file": r.path, "format": r.kind, "lines": r.lines, "outcomes": len(r.outcomes),
                   "skipped": {k: r.skipped[k] for k in SKIPS if r.skipped[k]},
                   "first_skipped": {k: r.first[k] for k in SKIPS if k in r.first},
                   "unknown_fields": dict(sorted(r.unknown_fields.items()))} for r in readings],
        "outcome_entries": len(everything),
        "handsets": len({o.id for o in handsets}),
        "counted": len(handsets),
        "repeated": len(everything) - len(handsets),
        "skipped": {k: skipped[k] for k in SKIPS if skipped[k]},
        "unknown_fields": dict(sorted(unknown.items())),
        "fleet": fleet,
        "max_failed": threshold,
        "versions": versions,
    }


def passes(row, threshold):
    """Whether a row's failed and rolled-back share of its attempts is at or below the threshold
    (a percentage). Skipped handsets did not attempt; a row without attempts passes."""
    return row["failures"] * 100 <= threshold * row["attempts"]


def percent(part, whole):
    return f"{100 * part / whole:.1f}%" if whole else "-"


def _what(version, row):
    where = f" on {row['model']}" if row["model"] is not None else ""
    return f"{NAMES[version['application']]} {version['to']}{where}"


def _threshold_text(threshold):
    return f"{float(threshold):g}%"


def verdict(f):
    """(passed, the verdict line); passed is None when the files hold no upgrade outcome at all:
    an empty or wrong log must not pass a gate."""
    if not f["outcome_entries"]:
        return None, ("NO VERDICT: the files hold no upgrade outcome (is it the log server's log, and do the "
                      "handsets report outcomes?).")
    over = [(v, m) for v in f["versions"] for m in v["models"] if not m["passes"]]
    limit = _threshold_text(f["max_failed"])
    if over:
        return False, "FAILED: " + "; ".join(
            f"{_what(v, m)}: {m['failures']} of {m['attempts']} attempting handsets failed or rolled back "
            f"({percent(m['failures'], m['attempts'])}), above --max-failed {limit}" for v, m in over) + "."
    rows = [(v, m) for v in f["versions"] for m in v["models"] if m["attempts"]]
    if not rows:
        return True, (f"PASSED: no handset has attempted a version yet ({f['counted']} reported skipping); "
                      f"nothing is above --max-failed {limit}.")
    v, m = max(rows, key=lambda vm: (fractions.Fraction(vm[1]["failures"], vm[1]["attempts"]), vm[1]["attempts"]))
    return True, (f"PASSED: every version's failed and rolled-back share is at or below --max-failed {limit} "
                  f"(highest: {_what(v, m)}, {m['failures']} of {m['attempts']} attempts, "
                  f"{percent(m['failures'], m['attempts'])}).")


def reasons_text(row):
    return "; ".join(f"{result}: " + ", ".join(f"{reason} {count}" for reason, count in reasons.items())
                     for result, reasons in row["reasons"].items() if result != "ok")


def text(f):
    lines = []
    for entry in f["files"]:
        lines.append(f"{entry['file']}: {entry['format'] or 'no line of either kind'}, {entry['lines']} lines, "
                     f"{entry['outcomes']} outcome entries")
    lines.append(f"{f['outcome_entries']} outcome entries from {f['handsets']} handsets; {f['counted']} counted "
                 f"(a handset once per application and version, its latest result), {f['repeated']} "
                 "repeated or replaced.")
    heads = ("handsets", "ok", "failed", "rolled-back", "skipped", "took", "failed share")
    for v in f["versions"]:
        lines.append("")
        title = f"{NAMES[v['application']]} {v['to']}"
        width = max([len(m["model"]) + 2 for m in v["models"]] + [len(title), 24])
        lines.append(f"{title:<{width}}" + "".join(f"  {h:>12}" for h in heads))
        fleet = f" (fleet {f['fleet']})" if f["fleet"] else ""
        for label, row in [(f"  {m['model']}", m) for m in v["models"]] + [(f"  all models{fleet}", v["all"])]:
            cells = [row["handsets"]] + [row["results"][r] for r in RESULTS] + [
                percent(row["took"], row["took_of"]), percent(row["failures"], row["attempts"])]
            mark = "" if row["passes"] else f"  above {_threshold_text(f['max_failed'])}"
            lines.append(f"{label:<{width}}" + "".join(f"  {c:>12}" for c in cells) + mark)
        for m in v["models"]:
            if reasons_text(m):
                lines.append(f"  reasons on {m['model']}: {reasons_text(m)}")
        for day, counts in v["all"]["days"].items():
            lines.append(f"  {day}: " + ", ".join(f"{r} {counts[r]}" for r in RESULTS if counts[r]))
        if "received" in v["all"]:
            lines.append(f"  received from {v['all']['received'][0]} to {v['all']['received'][1]}")
    lines.append("")
    if f["skipped"]:
        lines.append("Lines not counted: " + ", ".join(f"{n} {SKIPS[k]}" for k, n in f["skipped"].items()) + ".")
        for entry in f["files"]:
            for reason, first in entry["first_skipped"].items():
                lines.append(f"  first of the {SKIPS[reason]}: {first}")
    else:
        lines.append("Lines not counted: none.")
    if f["unknown_fields"]:
        lines.append("Fields ignored in outcome entries: "
                     + ", ".join(f"{n} ({c})" for n, c in f["unknown_fields"].items()) + ".")
    lines.append("")
    lines.append(verdict(f)[1])
    return "\n".join(lines)


def json_lines(f):
    """The report as JSON-serialisable objects, one per line: each file read, each version per
    model and for all models, and the verdict."""
    rows = [dict(kind="file", **entry) for entry in f["files"]]
    for v in f["versions"]:
        for row in v["models"] + [v["all"]]:
            rows.append(dict(kind="version", application=v["application"], to=v["to"], **row))
    passed, line = verdict(f)
    rows.append({"kind": "verdict", "passed": passed, "line": line, "max_failed": float(f["max_failed"]),
                 "fleet": f["fleet"], "outcome_entries": f["outcome_entries"], "handsets": f["handsets"],
                 "counted": f["counted"], "repeated": f["repeated"], "skipped": f["skipped"],
                 "unknown_fields": f["unknown_fields"]})
    return rows


def handset_lines(readings):
    """Each counted outcome: the handset, its application and version, and its result."""
    return [{"kind": "handset", "id": o.id, "model": o.model, "application": o.application, "from": o.from_version,
             "to": o.to_version, "result": o.result, "reason": o.reason, "date": o.date, "where": o.where}
            for o in sorted(counted([o for r in readings for o in r.outcomes]),
                            key=lambda o: (o.application, _version_order(o.to_version), o.id))]
