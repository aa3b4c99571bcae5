"""The figures and the verdict of a rehearsal, computed once from the handsets' outcomes so that
the terminal, the HTML page and the exit status all say the same."""
import collections
import json
import re

# "rolled back": an upgrade the program undid whole, every file put back. Such a handset ends as
# it began, but has not taken the release.
OUTCOMES = ("upgraded", "unchanged", "rolled back", "failed")


def needs_a_look(outcome):
    """Whether a person should look at the handset: it failed, ends worse or warns."""
    return outcome["outcome"] in ("failed", "rolled back") or outcome["worse"] or bool(outcome.get("warnings"))


def did_not_take(outcome):
    """The handset did not take the release (a failure, a refusal, an upgrade rolled back)."""
    return outcome["outcome"] in ("failed", "rolled back")


def load_jsonl(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def write_jsonl(path, outcomes):
    with open(path, "w", encoding="utf-8") as f:
        for o in outcomes:
            f.write(json.dumps(o, ensure_ascii=False, sort_keys=True) + "\n")


def parse_allowance(text):
    """--allow-failed: "N" handsets or "P%" of the fleet. Returns (number, is_percent) or raises
    ValueError."""
    m = re.fullmatch(r"([0-9]{1,7})(%?)", text or "")
    if not m or (m.group(2) and int(m.group(1)) > 100):
        raise ValueError(f"--allow-failed {text!r} is a number of handsets or a percentage (0% to 100%)")
    return int(m.group(1)), bool(m.group(2))


def allowed(allowance, handsets):
    number, percent = allowance
    return handsets * number // 100 if percent else number


def cause_groups(outcomes):
    """The handsets that did not take the release or end worse, grouped by their causes (the
    same causes: one group), largest first: [(causes, [outcome])]."""
    groups = collections.defaultdict(list)
    for o in outcomes:
        if did_not_take(o) or o["worse"]:
            groups[tuple(o.get("causes") or ["failed (no cause recorded)"])].append(o)
    return sorted(groups.items(), key=lambda item: (-len(item[1]), item[1][0]["index"]))


def models_failing_whole(outcomes):
    """The models none of whose handsets takes the release, with their count."""
    per_model = collections.defaultdict(list)
    for o in outcomes:
        per_model[o["model"]].append(o)
    return {m: len(os) for m, os in sorted(per_model.items()) if all(did_not_take(o) for o in os)}


ROLLOUT_KEYS = {"cm": "CM_Rollout", "launcher": "AL_Rollout"}
APPLICATIONS = {"cm": "Connection Manager", "launcher": "Launcher"}


def share_percent(text):
    """The percentage of a share as update.ini gives it: None without the key (every handset),
    False for a value the handsets refuse (not a whole number from 0 to 100, digits only)."""
    if text is None:
        return None
    return int(text) if re.fullmatch(r"[0-9]+", text) and int(text) <= 100 else False


def rollout(outcomes):
    """Per model, application and offered version, the handsets it was offered to (a newer
    version than theirs, byte by byte as the handset compares), how many took it, how many the
    share left out, and the share: [{"model", "application", "version", "key", "share" (its
    text, or None), "percent" (None: no key, False: refused), "offered", "took", "held_back",
    "expected"}], in the order of the fleet."""
    rows = {}
    for o in outcomes:
        for kind, label in APPLICATIONS.items():
            before, offered = o.get(f"{kind}_before"), o.get(f"{kind}_offered")
            if before is None or not offered or not offered.encode() > before.encode():
                continue
            share = o.get(f"{kind}_share")
            row = rows.setdefault((o["model"], kind, offered), {
                "model": o["model"], "application": label, "version": offered, "key": ROLLOUT_KEYS[kind],
                "share": share, "percent": share_percent(share), "offered": 0, "took": 0, "held_back": 0})
            row["offered"] += 1
            row["took"] += o.get(f"{kind}_after") == offered
            row["held_back"] += kind in (o.get("held_back") or {})
    for row in rows.values():
        percent = 100 if row["percent"] is None else (row["percent"] or 0)
        row["expected"] = round(row["offered"] * percent / 100, 1)
    return list(rows.values())


def rollout_line(row):
    """One row of rollout() as the terminal shows it."""
    taken = f"{row['took']} of {row['offered']} handsets took it ({100 * row['took'] // row['offered']} %)"
    if row["percent"] is None:
        share = f"no {row['key']}: every handset is expected ({row['offered']})"
    elif row["percent"] is False:
        share = f"{row['key']}={row['share']} is refused by the handsets: none is expected"
    else:
        share = f"{row['key']}={row['share']} expects {row['percent']} % ({row['expected']:g})"
    held = f"; {row['held_back']} not in the share yet" if row["held_back"] else ""
    return f"{row['model']} {row['application']} {row['version']}: {taken}; {share}{held}"


def figures(outcomes):
    per_outcome = collections.Counter(o["outcome"] for o in outcomes)
    per_model = collections.defaultdict(collections.Counter)
    per_version = collections.defaultdict(collections.Counter)
    for o in outcomes:
        per_model[o["model"]][o["outcome"]] += 1
        key = f'{o["model"]} CM {o["cm_before"] or "none"} / Launcher {o["launcher_before"] or "none"}'
        per_version[key][o["outcome"]] += 1
    worse = [o for o in outcomes if o["worse"]]
    refused = collections.Counter(line for o in outcomes for line in o.get("refused", []))
    verified = collections.Counter(line for o in outcomes for line in o.get("verified", []))
    return {
        "handsets": len(outcomes),
        "per_outcome": {k: per_outcome.get(k, 0) for k in OUTCOMES},
        "worse": len(worse),
        "did_not_take": sum(1 for o in outcomes if did_not_take(o)),
        "restarts": sum(1 for o in outcomes if o["restart_requested"]),
        "restarted": [o["handset"] for o in outcomes if o["restart_requested"]],
        "requests": sum(o.get("requests", 0) for o in outcomes),
        "bytes": sum(o.get("bytes", 0) for o in outcomes),
        "log_entries_sent": sum(o.get("log_entries_sent", 0) for o in outcomes),
        "per_model": {m: {k: c.get(k, 0) for k in OUTCOMES} for m, c in sorted(per_model.items())},
        "per_version": {m: {k: c.get(k, 0) for k in OUTCOMES} for m, c in sorted(per_version.items())},
        "models_without_section": sorted({o["model"] for o in outcomes if not o["section"]}),
        "models_failing": models_failing_whole(outcomes),
        # The program's line for update.ini refused as a whole -> how many handsets wrote it.
        "refused": dict(sorted(refused.items())),
        # The program's line for a signature it verified -> how many handsets wrote it.
        "verified": dict(sorted(verified.items())),
        "slowest": [o["handset"] for o in sorted(outcomes, key=lambda o: -o["duration"])[:5]],
        "warned": sum(1 for o in outcomes if o.get("warnings")),
        "rollout": rollout(outcomes),
    }


def verdict(outcomes, checks, allowance=(0, False)):
    """(passed, the verdict line). It fails when a handset ends worse than it began (never
    allowed), when no handset of a model takes the release, when a blocking mistake of the
    release was found, or when more handsets than allowed did not take the release."""
    f = figures(outcomes)
    total, missing = f["handsets"], f["did_not_take"]
    limit = allowed(allowance, total)
    groups = cause_groups(outcomes)
    reasons = []
    if groups:
        causes, members = groups[0]
        reasons.append(f"{len(members)} of {total} handsets {causes[0]}")
        others = sum(len(m) for _, m in groups[1:])
        if others:
            reasons.append(f"{others} more in {len(groups) - 1} other group{'s' if len(groups) > 2 else ''} of causes")
    if f["worse"] and not (groups and groups[0][0][0].startswith("end worse")):
        reasons.insert(0, f"{f['worse']} of {total} handsets end worse than they began")
    for model, count in f["models_failing"].items():
        reasons.append(f"model {model}: none of its {count} handsets takes the release")
    blocking = [line for b, line in checks if b]
    if f["worse"] or f["models_failing"] or blocking or missing > limit:
        reasons += [line for line in blocking if not any(line in r for r in reasons)]
        return False, "FAILED: " + "; ".join(dict.fromkeys(reasons)) + "."
    line = f"PASSED: {total} handsets; none ends worse than it began"
    if missing:
        line += (f"; {missing} did not take the release, within --allow-failed {limit} "
                 f"({reasons[0]})")
    else:
        line += ", every one took the release or had nothing to take"
    return True, line + "."


def signature_line(f, keys):
    """Whether and with which key the handsets verified update.ini's signature."""
    if not keys:
        return "Signature: not checked (no --update-key: the handsets hold no key)."
    held = ", ".join(f"{name}={key}" for name, key in zip(("UPDATE_KEY", "UPDATE_KEY2"), keys))
    if not f["verified"]:
        return f"Signature: verified by no handset (they held {held})."
    parts = []
    for line, count in f["verified"].items():
        name = line.rsplit(" ", 1)[-1]
        key = dict(zip(("UPDATE_KEY", "UPDATE_KEY2"), keys)).get(name, "")
        parts.append(f"verified with {name} ({key}) by {count} of {f['handsets']} handsets")
    return "Signature: update.ini.sig " + "; ".join(parts) + "."


def text(outcomes, checks, interrupted=False, total=None, allowance=(0, False), keys=()):
    f = figures(outcomes)
    by_name = {o["handset"]: o for o in outcomes}
    lines = []
    if interrupted:
        lines.append(f"Interrupted: {len(outcomes)} of {total} handsets were rehearsed; every process has ended.")
    if checks:
        lines.append("The release:")
        lines += [f"  {'MISTAKE' if blocking else 'warning'}: {line}" for blocking, line in checks]
    lines.append("")
    width = max([len(k) for k in f["per_version"]] + [20])
    heads = "".join(f"  {k:>11}" for k in OUTCOMES)
    lines.append(f"{'model and installed versions':<{width}}{heads}")
    for key, c in list(f["per_version"].items()) + [("all " + m, c) for m, c in f["per_model"].items()] + [
            ("all handsets", f["per_outcome"])]:
        lines.append(f"{key:<{width}}" + "".join(f"  {c[k]:>11}" for k in OUTCOMES))
    lines.append("")
    lines.append(f"Requests to the update server: {f['requests']}, {f['bytes']} bytes.  "
                 f"Log entries sent: {f['log_entries_sent']}.")
    lines.append(f"Restarts requested: {f['restarts']}" + (": " + ", ".join(f["restarted"][:20]) if f["restarted"] else "")
                 + (f" and {len(f['restarted']) - 20} more (report.html lists them all)" if len(f["restarted"]) > 20 else "")
                 + ".")
    cab = [o for o in outcomes if o.get("cab_placed")]
    if cab:
        lines.append(f"The CAB installer installed the Launcher's CAB on {len(cab)} handsets; on {cab[0]['handset']} it placed:")
        lines += [f"  {line}" for line in cab[0]["cab_placed"]]
    if f["slowest"]:
        lines.append("Slowest: " + ", ".join(f"{n} ({by_name[n]['duration']:.1f} s)" for n in f["slowest"]))
    lines.append(signature_line(f, keys))
    if any(row["share"] is not None for row in f["rollout"]):
        lines.append("Rollout shares (the handsets each draw once; a share takes those whose draw is below it):")
        lines += [f"  {rollout_line(row)}" for row in f["rollout"]]
    for model in f["models_without_section"]:
        lines.append(f"MISTAKE: model {model} matches no section of update.ini")
    for line, count in f["refused"].items():
        lines.append(f"MISTAKE: {count} of {f['handsets']} handsets refused update.ini: {line}")
    groups = cause_groups(outcomes)
    if groups:
        lines.append("")
        lines.append("Handsets that did not take the release or end worse, by cause:")
        for causes, members in groups:
            names = ", ".join(o["handset"] for o in members[:8]) + (f" and {len(members) - 8} more" if len(members) > 8 else "")
            lines.append(f"  {len(members)} of {f['handsets']} handsets {causes[0]}: {names}")
            for cause in causes[1:]:
                lines.append(f"      and {cause}")
            first = members[0]
            for line in [w for w in first["why"] if w not in causes][:4] + first["notices"][:6]:
                lines.append(f"      {first['handset']}: {line}")
    warned = [o for o in outcomes if o.get("warnings") and not (did_not_take(o) or o["worse"])]
    if warned:
        lines.append("")
        lines.append(f"Handsets that took the release with warnings ({len(warned)}; first 5):")
        for o in warned[:5]:
            lines += [f"  {o['handset']}: {w}" for w in o["warnings"]]
    lines.append("")
    if interrupted:
        lines.append(f"INTERRUPTED: no verdict; the {total - len(outcomes)} handsets not reported were stopped "
                     "or never started.")
    else:
        lines.append(verdict(outcomes, checks, allowance)[1])
    return "\n".join(lines)
