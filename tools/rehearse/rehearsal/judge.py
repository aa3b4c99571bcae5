"""A handset's outcome and the causes of its failure, each read from what the handset did: the
versions its local.ini files hold after the runs, what each run showed (message boxes, the
status line, the program's lines for the operator), the requests the server saw and which of a
package's files stand on its storage. A cause is a phrase that reads after "N of M handsets",
the same for every handset it fits, so that identical failures fall into one group."""
from . import release as rel

LABELS = {"cm": "Connection Manager", "launcher": "Launcher"}
KINDS = {"cm": "cm", "launcher": "al"}  # the outcome's key -> the release folder's
DIGEST_KEYS = {"cm": "CM_SHA256", "launcher": "AL_SHA256"}


def _first_box(run, package):
    """The first message box run `run` showed while it handled `package`, if any."""
    for box in run.get("boxes", []):
        if box.get("package") == package:
            return box
    return None


def _app_cause(out, kind, release, requests):
    """Why the application `kind` of the handset did not end at the offered version."""
    label, name = LABELS[kind], out[f"{kind}_package"]
    before, offered = out[f"{kind}_before"], out[f"{kind}_offered"]
    path = release.path_of(KINDS[kind], name)
    asked = [r for r in requests if r[3] == "/" + path]
    first = out["runs"][0] if out["runs"] else {}
    if not asked:
        return f"never asked for {path}: {label} {offered} was not taken over the installed {before}"
    if not any(r[1] == 200 for r in asked):
        return f"got {asked[0][1]} for the {label} package {path} (their local.ini says ZipFile={name})"
    box = _first_box(first, name)
    if box is not None:
        return f"refused the {label} package: {box['text']}" + (f" at {box['entry']}" if box.get("entry") else "")
    if first.get("in_place", {}).get(kind):
        package = release.package(KINDS[kind], name)
        has_local = package is not None and "local.ini" in {e.lower() for e in package.entries}
        return (f"put the {label} package's files in place, but its local.ini stays at "
                f"{first.get(kind) or 'no version'}, not {offered}"
                + ("" if has_local else f": {path} holds no local.ini"))
    package = release.package(KINDS[kind], name)
    digest = release.sections.get(out["model"], {}).get(DIGEST_KEYS[kind])
    mismatch = package is not None and digest is not None and digest.lower() != package.sha256
    return (f"fetched {path} but did not install it"
            + (f": its SHA-256 is not update.ini's {DIGEST_KEYS[kind]}" if mismatch else ""))


def judge(out, release, requests):
    """Sets out's "outcome" (upgraded, unchanged, failed; "rolled back" is kept for upgrades the
    program undoes whole), "causes" and "why" (the causes, then the details)."""
    causes, details = [], []
    # What the program itself told the operator (its log queue): an upgrade it undid whole, every
    # file put back. That, not a guess, is why such an application kept its version.
    rolled_back, rolled_kinds = [], set()
    for entry in out.get("queued_outcomes", []):
        kind = {"CM": "cm", "AL": "launcher"}.get(entry["upgrade"])
        if kind and entry["result"] == "rolled-back" and out[f"{kind}_after"] == out[f"{kind}_before"]:
            rolled_kinds.add(kind)
            rolled_back.append(f"rolled back the {LABELS[kind]} {entry['to']} ({entry['reason']}): every file put "
                               f"back, {LABELS[kind]} {entry['from']} started again")
    rolled_back = list(dict.fromkeys(rolled_back))
    causes += rolled_back
    for line in out["refused"]:
        causes.append(f"refused update.ini: {line}")
    if not out["section"]:
        causes.append(f"found no section [{out['model']}] in update.ini")
    taken = False
    for kind in ("cm", "launcher"):
        before, offered, after = out[f"{kind}_before"], out[f"{kind}_offered"], out[f"{kind}_after"]
        if before is None or not offered or offered == before:
            continue
        downgrade = rel.numeric_order(offered, before) == -1
        tag = KINDS[kind].upper()
        refused_share = [line for line in out.get("share_refused", []) if f"{tag}_Rollout=" in line]
        held = out.get("held_back", {}).get(kind)
        if after == before and held:
            # Outside the share the handset does what it should: nothing.
            details.append(f"the {LABELS[kind]} {offered} is not for this handset yet: its rollout draw "
                           f"{held['draw']} is not below {tag}_Rollout={held['share']}")
            continue
        if after == before and refused_share:
            causes.append(f"refused the {LABELS[kind]}'s share: {refused_share[0]}")
            continue
        if after == offered:
            taken = True
            if downgrade:
                causes.append(f"took {LABELS[kind]} {offered} over the installed {before}, an older version by its numbers")
        elif not (downgrade and after == before) and not out["refused"] and kind not in rolled_kinds:
            causes.append(_app_cause(out, kind, release, requests))
            details.append(f"the {LABELS[kind]} ends at {after or 'no version'}, not the offered {offered}")
    runs = out["runs"]
    for previous, r in zip(runs, runs[1:]):
        # An installation repeated after one that failed is the program trying again: the failure
        # is the cause. Only one after a run that put every file in place says something.
        again = [LABELS[k] for k in ("cm", "launcher")
                 if r.get(f"closed_{k}") and previous.get("in_place", {}).get(k)]
        if again:
            details.append(f"run {r['run']} installed the {' and '.join(again)} again")
    for r in runs:
        if r.get("over_limit"):
            causes.append(f"were still running after the run limit (its last status line: {r.get('status') or 'none'})")
        elif r.get("exit_code") not in (0, None):
            causes.append(f"ended a run with exit code {r['exit_code']}")
    if out["worse"]:
        causes += [f"end worse than they began: {line}" for line in out["worse_why"]]
    if causes and runs and runs[0].get("status"):
        details.append(f"run 1 ended with the status line: {runs[0]['status']}")
    out["causes"] = list(dict.fromkeys(causes))
    out["why"] = out["causes"] + details + out.get("why", [])
    if rolled_back and all(c in rolled_back or c.startswith("end worse") for c in out["causes"]):
        out["outcome"] = "rolled back"
    elif any(not c.startswith("end worse") for c in out["causes"]):
        out["outcome"] = "failed"
    else:
        out["outcome"] = "upgraded" if taken else "unchanged"
