"""The rehearsal's report as one self-contained HTML page: no script, no fetch (its content
security policy forbids any), figures drawn as inline SVG. Each figure carries a data-figure
attribute so that a test can read what the page shows."""
import html

from . import summary

STYLE = """
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: .5em 0 1.5em; }
th, td { border: 1px solid #ccc; padding: .2em .6em; text-align: right; }
th:first-child, td:first-child { text-align: left; }
.figures span { display: inline-block; margin: 0 1.2em .8em 0; }
.figures b { font-size: 1.4em; }
.failed { color: #a00; } .upgraded { color: #070; } .unchanged { color: #555; }
.verdict { font-size: 1.2em; font-weight: bold; }
pre { background: #f6f6f6; padding: .5em; overflow-x: auto; font-size: 12px; max-height: 30em; }
svg text { font: 11px sans-serif; }
"""


def _e(text):
    return html.escape(str(text), quote=True)


def _bars(values, labels, width=640, height=180, colour="#4a7"):
    """A bar chart as SVG; each bar titled with its label and value."""
    if not values:
        return "<p>none</p>"
    top = max(values) or 1
    step = width / len(values)
    parts = [f'<svg width="{width + 40}" height="{height + 30}" role="img">',
             f'<text x="0" y="10">{top}</text>',
             f'<line x1="30" y1="{height}" x2="{width + 30}" y2="{height}" stroke="#888"/>']
    for i, (value, label) in enumerate(zip(values, labels)):
        h = height * value / top
        x = 30 + i * step
        parts.append(f'<rect x="{x:.1f}" y="{height - h:.1f}" width="{max(step - 1, 1):.1f}" height="{h:.1f}" '
                     f'fill="{colour}"><title>{_e(label)}: {value}</title></rect>')
    parts.append(f'<text x="30" y="{height + 14}">{_e(labels[0])}</text>')
    parts.append(f'<text x="{width + 30}" y="{height + 14}" text-anchor="end">{_e(labels[-1])}</text>')
    parts.append("</svg>")
    return "".join(parts)


def _durations(outcomes):
    durations = [o["duration"] for o in outcomes]
    if not durations:
        return [], []
    top = max(durations)
    bins = 20
    width = max(top / bins, 0.001)
    counts = [0] * bins
    for d in durations:
        counts[min(int(d / width), bins - 1)] += 1
    labels = [f"{i * width:.1f}-{(i + 1) * width:.1f} s" for i in range(bins)]
    return counts, labels


def _requests(outcomes):
    times = [r[0] for o in outcomes for r in o.get("request_log", [])]
    if not times:
        return [], []
    first = min(times)
    seconds = int(max(times) - first) + 1
    step = max(1, -(-seconds // 120))  # at most 120 bars
    counts = [0] * (-(-seconds // step))
    for t in times:
        counts[int((t - first) // step)] += 1
    return counts, [f"{i * step}-{(i + 1) * step} s" for i in range(len(counts))]


def page(outcomes, checks):
    f = summary.figures(outcomes)
    verdict = summary.passed(outcomes) and not any(b for b, _ in checks)
    out = ["<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>",
           "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; style-src 'unsafe-inline'\">",
           "<title>Rollout rehearsal</title><style>", STYLE, "</style></head><body>",
           "<h1>Rollout rehearsal</h1>",
           f"<p class='verdict {'upgraded' if verdict else 'failed'}' data-figure='verdict'>"
           f"{'PASSED' if verdict else 'FAILED'}</p>", "<div class='figures'>"]
    for key, label in (("handsets", "handsets"), ("upgraded", "upgraded"), ("unchanged", "unchanged"),
                       ("failed", "failed"), ("worse", "end worse than they began"),
                       ("warned", "with warnings"), ("restarts", "restarts requested"), ("requests", "requests to the update server"),
                       ("bytes", "bytes served"), ("log_entries_sent", "log entries sent")):
        value = f["per_outcome"][key] if key in summary.OUTCOMES else f[key]
        out.append(f"<span><b data-figure='{key}'>{value}</b> {label}</span>")
    out.append("</div>")
    if checks:
        out.append("<h2>The release</h2><ul>")
        out += [f"<li class='{'failed' if b else ''}'>{'MISTAKE' if b else 'warning'}: {_e(line)}</li>" for b, line in checks]
        out.append("</ul>")
    for title, table, kind in (("Outcomes per model", f["per_model"], "model"),
                               ("Outcomes per model and installed versions", f["per_version"], "version")):
        out.append(f"<h2>{title}</h2><table><tr><th>{kind}</th>"
                   + "".join(f"<th class='{k}'>{k}</th>" for k in summary.OUTCOMES) + "</tr>")
        for key, counts in table.items():
            out.append(f"<tr><td>{_e(key)}</td>" + "".join(
                f"<td data-figure='{kind}' data-key='{_e(key)}' data-outcome='{k}'>{counts[k]}</td>"
                for k in summary.OUTCOMES) + "</tr>")
        out.append("</table>")
    for model in f["models_without_section"]:
        out.append(f"<p class='failed' data-figure='no-section'>MISTAKE: model {_e(model)} matches no section of update.ini</p>")
    counts, labels = _durations(outcomes)
    out.append("<h2>Durations of the handsets' runs</h2>" + _bars(counts, labels))
    counts, labels = _requests(outcomes)
    out.append("<h2>Requests to the update server over time</h2>" + _bars(counts, labels, colour="#47a"))
    if f["slowest"]:
        out.append("<h2>Slowest handsets</h2><ol>")
        by_name = {o["handset"]: o for o in outcomes}
        out += [f"<li>{_e(n)}: {by_name[n]['duration']:.1f} s</li>" for n in f["slowest"]]
        out.append("</ol>")
    bad = [o for o in outcomes if summary.needs_a_look(o)]
    out.append(f"<h2>Handsets that failed, end worse or warn (<span data-figure='listed'>{len(bad)}</span>)</h2>")
    for o in bad:
        out.append(f"<details data-handset='{_e(o['handset'])}'><summary class='failed'>{_e(o['handset'])} "
                   f"({_e(o['model'])}): {_e(o['outcome'])}{', ends worse' if o['worse'] else ''}</summary><ul>")
        out += [f"<li>{_e(line)}</li>" for line in o["worse_why"] + o["why"] + o.get("warnings", []) + o["notices"]]
        out.append("</ul><pre>" + _e("\n".join(o.get("trace", []))) + "</pre></details>")
    out.append("</body></html>")
    return "\n".join(out)


def write_html(path, outcomes, checks):
    with open(path, "w", encoding="utf-8") as f:
        f.write(page(outcomes, checks))
