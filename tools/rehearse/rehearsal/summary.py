"""The figures of a rehearsal, computed once from the handsets' outcomes so that the terminal
table, the HTML page and the exit status all say the same."""
import collections
import json

OUTCOMES = ("upgraded", "unchanged", "failed")


def needs_a_look(outcome):
    """Whether a person should look at the handset: it failed, ends worse or warns."""
    return outcome["outcome"] == "failed" or outcome["worse"] or bool(outcome.get("warnings"))


def load_jsonl(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def write_jsonl(path, outcomes):
    with open(path, "w", encoding="utf-8") as f:
        for o in outcomes:
            f.write(json.dumps(o, ensure_ascii=False, sort_keys=True) + "\n")


def figures(outcomes):
    per_outcome = collections.Counter(o["outcome"] for o in outcomes)
    per_model = collections.defaultdict(collections.Counter)
    per_version = collections.defaultdict(collections.Counter)
    for o in outcomes:
        per_model[o["model"]][o["outcome"]] += 1
        key = f'{o["model"]} CM {o["cm_before"] or "none"} / Launcher {o["launcher_before"] or "none"}'
        per_version[key][o["outcome"]] += 1
    worse = [o for o in outcomes if o["worse"]]
    no_section = sorted({o["model"] for o in outcomes if not o["section"]})
    refused = collections.Counter(line for o in outcomes for line in o.get("refused", []))
    return {
        "handsets": len(outcomes),
        "per_outcome": {k: per_outcome.get(k, 0) for k in OUTCOMES},
        "worse": len(worse),
        "restarts": sum(1 for o in outcomes if o["restart_requested"]),
        "requests": sum(o.get("requests", 0) for o in outcomes),
        "bytes": sum(o.get("bytes", 0) for o in outcomes),
        "log_entries_sent": sum(o.get("log_entries_sent", 0) for o in outcomes),
        "per_model": {m: {k: c.get(k, 0) for k in OUTCOMES} for m, c in sorted(per_model.items())},
        "per_version": {m: {k: c.get(k, 0) for k in OUTCOMES} for m, c in sorted(per_version.items())},
        "models_without_section": no_section,
        # The program's line for update.ini refused as a whole -> how many handsets wrote it.
        "refused": dict(sorted(refused.items())),
        "slowest": [o["handset"] for o in sorted(outcomes, key=lambda o: -o["duration"])[:5]],
        "worst": [o["handset"] for o in worse[:10]],
        "warned": sum(1 for o in outcomes if o.get("warnings")),
    }


def passed(outcomes):
    """No handset ends worse, every model has its section, and no handset refuses update.ini as a
    whole: a release its handsets never take (a wrong signature or key) must not pass."""
    f = figures(outcomes)
    return f["worse"] == 0 and not f["models_without_section"] and not f["refused"]


def text(outcomes, checks, interrupted=False, total=None):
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
    lines.append(f"{'model and installed versions':<{width}}  {'upgraded':>8}  {'unchanged':>9}  {'failed':>6}")
    for key, c in f["per_version"].items():
        lines.append(f"{key:<{width}}  {c['upgraded']:>8}  {c['unchanged']:>9}  {c['failed']:>6}")
    for model, c in f["per_model"].items():
        lines.append(f"{'all ' + model:<{width}}  {c['upgraded']:>8}  {c['unchanged']:>9}  {c['failed']:>6}")
    p = f["per_outcome"]
    lines.append(f"{'all handsets':<{width}}  {p['upgraded']:>8}  {p['unchanged']:>9}  {p['failed']:>6}")
    lines.append("")
    lines.append(f"Restarts requested: {f['restarts']}.  Requests to the update server: {f['requests']}, "
                 f"{f['bytes']} bytes.  Log entries sent: {f['log_entries_sent']}.")
    cab = [o for o in outcomes if o.get("cab_placed")]
    if cab:
        lines.append(f"The CAB installer installed the Launcher's CAB on {len(cab)} handsets; on {cab[0]['handset']} it placed:")
        lines += [f"  {line}" for line in cab[0]["cab_placed"]]
    if f["slowest"]:
        lines.append("Slowest: " + ", ".join(f"{n} ({by_name[n]['duration']:.1f} s)" for n in f["slowest"]))
    for model in f["models_without_section"]:
        lines.append(f"MISTAKE: model {model} matches no section of update.ini")
    for line, count in f["refused"].items():
        lines.append(f"MISTAKE: {count} of {f['handsets']} handsets refused update.ini: {line}")
    failed = [o for o in outcomes if needs_a_look(o)]
    if failed:
        lines.append("")
        lines.append("Handsets that failed, end worse than they began or warn (first 10):")
        for o in sorted(failed, key=lambda o: (not o["worse"], o["index"]))[:10]:
            lines.append(f"  {o['handset']} ({o['model']}): {o['outcome']}" + (", ENDS WORSE" if o["worse"] else ""))
            for line in o["worse_why"] + o["why"] + o.get("warnings", []) + o["notices"][:6]:
                lines.append(f"      {line}")
    lines.append("")
    if interrupted:
        lines.append(f"INTERRUPTED: no verdict; the {total - len(outcomes)} handsets not reported were stopped "
                     "or never started.")
    elif passed(outcomes):
        lines.append(f"PASSED: {f['handsets']} handsets, none ends worse than it began, every model has its section.")
    else:
        refusing = sum(1 for o in outcomes if o.get("refused"))
        lines.append(f"FAILED: {f['worse']} handsets end worse than they began"
                     + (f"; models without a section: {', '.join(f['models_without_section'])}"
                        if f["models_without_section"] else "")
                     + (f"; {refusing} handsets refused update.ini" if refusing else "") + ".")
    return "\n".join(lines)
