"""The status page as HTML, drawn from the numbers of status_tally.summarize:
tables, a bar chart of installed versions and lines of daily update answers
as inline SVG, so the page needs no script. Every text from the log goes
through esc()."""
import html

import status_tally
from status_tally import ANSWERS, FAILED_SHOWN, PACKAGES, WINDOW_DAYS, window_names

def esc(value):
    return html.escape(str(value), quote=True)


def human_bytes(n):
    for unit in ("B", "KB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return ("%d %s" % (n, unit)) if unit == "B" else ("%.1f %s" % (n, unit))
        n /= 1000.0
    return ""


def percent(share):
    return "-" if share is None else "%.1f %%" % (share * 100)


STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
.row { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 0 2.5em; }
h2 { border-bottom: 1px solid #ccc; padding-bottom: 0.2em; margin-top: 2em; }
table { border-collapse: collapse; margin: 0.6em 0 1.2em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.7em; text-align: right; }
th:first-child, td:first-child { text-align: left; }
thead th { background: #f0f0f0; }
.note { color: #555; font-size: 0.9em; }
svg { display: block; margin: 0.4em 0 1em; }
svg text { font-family: sans-serif; font-size: 11px; fill: #333; }
.freeze, .expiring { padding: 0.5em 0.8em; max-width: 60em; }
.freeze { background: #f8d7d4; border-left: 6px solid #b03a2e; }
.expiring { background: #fcefc7; border-left: 6px solid #b7950b; }
"""


def table(kind, channel, header, rows):
    out = ['<table class="%s" data-channel="%s"><thead><tr>' % (esc(kind), esc(channel))]
    out += ["<th>%s</th>" % esc(h) for h in header]
    out.append("</tr></thead><tbody>")
    for row in rows:
        out.append("<tr>" + "".join("<td>%s</td>" % esc(c) for c in row) + "</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def window_header(first):
    return [first] + ["last %d day%s" % (d, "" if d == 1 else "s") for d in WINDOW_DAYS]


def bar_chart(channel, counts):
    """Installed versions as bars, with the count above each bar."""
    versions = list(counts)
    # Many bars get their labels slanted, so that they do not run together.
    slanted = len(versions) > 6
    width, height, left, bottom, top = 560, 250 if slanted else 230, 40, 70 if slanted else 50, 20
    biggest = max(counts.values(), default=0)
    out = ['<svg class="versions-chart" data-channel="%s" width="%d" height="%d" '
           'viewBox="0 0 %d %d" role="img" xmlns="http://www.w3.org/2000/svg">'
           % (esc(channel), width, height, width, height)]
    out.append('<title>Installed versions, last %d days</title>' % WINDOW_DAYS[-1])
    plot = height - bottom - top
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#888"/>'
               % (left, height - bottom, width - 10, height - bottom))
    if biggest:
        out.append('<text x="%d" y="%d" text-anchor="end">%d</text>' % (left - 6, top + 4, biggest))
    out.append('<text x="%d" y="%d" text-anchor="end">0</text>' % (left - 6, height - bottom))
    if versions and biggest:
        slot = (width - left - 20) / len(versions)
        bar = min(60.0, slot * 0.7)
        for i, version in enumerate(versions):
            n = counts[version]
            h = plot * n / biggest
            x = left + 10 + i * slot + (slot - bar) / 2
            y = height - bottom - h
            out.append('<rect class="bar" x="%.1f" y="%.1f" width="%.1f" height="%.1f" '
                       'fill="#4a7ebb"><title>%s: %d</title></rect>'
                       % (x, y, bar, h, esc(version), n))
            out.append('<text x="%.1f" y="%.1f" text-anchor="middle">%d</text>'
                       % (x + bar / 2, y - 4, n))
            if slanted:
                out.append('<text x="%.1f" y="%d" text-anchor="end" transform="rotate(-40 %.1f %d)">'
                           '%s</text>' % (x + bar / 2, height - bottom + 14, x + bar / 2,
                                          height - bottom + 14, esc(version)))
            else:
                out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                           % (x + bar / 2, height - bottom + 16, esc(version)))
    out.append("</svg>")
    return "".join(out)


def line_chart(channel, daily):
    """Daily update answers (and delta answers, when there were any) as lines."""
    width, height, left, bottom, top, right = 560, 200, 40, 40, 20, 20
    series = [("update", "#c0504d", "full updates")]
    if any(d["delta"] for d in daily):
        series.append(("delta", "#9bbb59", "delta updates"))
    biggest = max((d[key] for d in daily for key, _, _ in series), default=0)
    scale = biggest or 1
    plot_w, plot_h = width - left - right, height - bottom - top
    step = plot_w / max(1, len(daily) - 1)
    out = ['<svg class="daily-chart" data-channel="%s" width="%d" height="%d" '
           'viewBox="0 0 %d %d" role="img" xmlns="http://www.w3.org/2000/svg">'
           % (esc(channel), width, height, width, height)]
    out.append('<title>Update answers per day, last %d days</title>' % len(daily))
    out.append('<text x="%d" y="%d">update answers per day</text>' % (width - right - 150, top - 6))
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#888"/>'
               % (left, height - bottom, width - right, height - bottom))
    if biggest:
        out.append('<text x="%d" y="%d" text-anchor="end">%d</text>' % (left - 6, top + 4, biggest))
    out.append('<text x="%d" y="%d" text-anchor="end">0</text>' % (left - 6, height - bottom))
    for i, day in enumerate(daily):
        if i % 5 == 0 or i == len(daily) - 1:
            out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                       % (left + i * step, height - bottom + 16, esc(day["date"][5:])))
    for n, (key, colour, label) in enumerate(series):
        points = [(left + i * step, height - bottom - plot_h * d[key] / scale)
                  for i, d in enumerate(daily)]
        out.append('<polyline class="line-%s" fill="none" stroke="%s" stroke-width="2" '
                   'points="%s"/>' % (key, colour,
                                      " ".join("%.1f,%.1f" % p for p in points)))
        for (x, y), day in zip(points, daily):
            out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"><title>%s: %d %s'
                       '</title></circle>' % (x, y, colour, esc(day["date"]), day[key], label))
        # The key's colour is set inline: the stylesheet's text colour would
        # win over a fill attribute.
        x = left + 10 + n * 130
        out.append('<rect class="legend-key legend-%s" x="%d" y="%d" width="12" height="12" '
                   'style="fill:%s"/>' % (key, x, top - 16, colour))
        out.append('<text class="legend-%s" x="%d" y="%d" style="fill:%s">%s</text>'
                   % (key, x + 16, top - 6, colour, esc(label)))
    out.append("</svg>")
    return "".join(out)


# An answer that expires this soon is shown as a warning.
EXPIRING_DAYS = 7


def render_signed(name, signed, now):
    out = ["<h3>Signed answers</h3>"]
    expires = signed["expires"]
    if expires is None:
        out.append('<p class="note">The latest answer carries no signed expiry (an unsigned '
                   "release, or a log from before).</p>")
    elif signed["frozen"]:
        out.append('<p class="freeze" data-channel="%s"><b>Frozen:</b> the manifest this '
                   "channel answers with expired at <b>%s</b>. Signed updaters refuse it "
                   "(<code>MANIFEST EXPIRED</code>) and, once the last answer they took is past "
                   "its own expiry, log <code>NO FRESH SIGNED ANSWER SINCE ...: RELEASES MAY BE "
                   "WITHHELD</code>. Sign the channel again: <code>tools/publish --resign</code>."
                   "</p>" % (esc(name), esc(expires[:19].replace("T", " ") + " UTC")))
    else:
        left = (status_tally.parse_time(expires) - status_tally.parse_time(now)) / 86400.0
        kind = "expiring" if left < EXPIRING_DAYS else "note"
        out.append('<p class="%s" data-channel="%s">The manifest this channel answers with is '
                   "valid until <b>%s</b> (%.1f days); sign it again before then "
                   "(<code>tools/publish --resign</code>).</p>"
                   % (kind, esc(name), esc(expires[:19].replace("T", " ") + " UTC"), left))
    windows = window_names()
    out.append(table("signed", name, window_header("") + ["all"],
                     [["answers with an expired manifest"]
                      + [signed["expired_answers"][w] for w in windows + ["all"]]]))
    return "".join(out)


def render_channel(name, s, now):
    windows = window_names()
    out = ['<section class="channel" data-channel="%s">' % esc(name)]
    out.append("<h2>Channel %s</h2>" % esc(name))

    out.append("<h3>Clients by installed version</h3>")
    versions = list(s["clients"][windows[-1]])
    rows = [[v] + [s["clients"][w].get(v, 0) for w in windows] for v in versions]
    rows.append(["all clients"] + [s["clients_total"][w] for w in windows])
    rows.append(["queries without a machine id"]
                + [s["unidentified_queries"][w] for w in windows])
    out.append('<div class="row">')
    out.append(table("clients", name, window_header("version"), rows))
    out.append(bar_chart(name, s["clients"][windows[-1]]))
    out.append("</div>")

    rollout = s["rollout"]
    out.append("<h3>Rollout</h3>")
    if rollout["newest_version"]:
        target = "%s %%" % rollout["target_percent"]
        if not rollout["staged"]:
            target += " (no staged rollout in force)"
        out.append("<p>Newest release served: <b>%s</b>; target: <b>%s</b>.</p>"
                   % (esc(rollout["newest_version"]), esc(target)))
        out.append(table("rollout", name, window_header("clients on the newest release"),
                         [["share"] + [percent(rollout["share_on_newest"][w])
                                       for w in windows]]))
    else:
        out.append('<p class="note">No release served yet.</p>')

    out.append("<h3>Answers</h3>")
    out.append('<div class="row">')
    header = window_header("answer") + ["all"]
    out.append(table("answers", name, header,
                     [[a] + [s["answers"][a][w] for w in windows + ["all"]] for a in ANSWERS]))
    out.append(line_chart(name, s["daily_update_answers"]))
    out.append("</div>")

    out.append(render_signed(name, s["signed"], now))

    out.append("<h3>Package bytes served</h3>")
    rows = []
    for p in PACKAGES:
        values = [s["package_bytes"][p][w] for w in windows + ["all"]]
        rows.append([p] + ["%d (%s)" % (v, human_bytes(v)) for v in values])
    out.append(table("bytes", name, window_header("package") + ["all"], rows))
    out.append("</section>")
    return "".join(out)


def render_failed(rows):
    windows = window_names()
    out = ["<h2>Failed requests</h2>"]
    if not rows:
        out.append('<p class="note">None.</p>')
        return "".join(out)
    out.append('<p class="note">Answers of 400 and above, by status and path%s.</p>'
               % ("; the %d most frequent of %d" % (FAILED_SHOWN, len(rows))
                  if len(rows) > FAILED_SHOWN else ""))
    out.append(table("failed", "", ["status", "path"] + window_header("")[1:] + ["all"],
                     [[r["status"], r["path"]] + [r[w] for w in windows + ["all"]]
                      for r in rows[:FAILED_SHOWN]]))
    return "".join(out)


def render_html(summary):
    log = summary["log"]
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>Update server status</title><style>%s</style></head><body>" % STYLE,
           "<h1>Update server status</h1>",
           '<p class="note">As of <time datetime="%s">%s</time>. Query log %s: %d lines '
           "(%d unreadable), %d bytes; the last read took %.1f ms.</p>"
           % (esc(summary["now"]), esc(summary["now"][:19].replace("T", " ") + " UTC"), esc(log["name"]), log["lines"], log["unreadable_lines"],
              log["bytes_read"], log["last_read_seconds"] * 1000)]
    if not summary["channels"]:
        out.append("<p>No channel has been answered with a release yet.</p>")
    for name, s in summary["channels"].items():
        out.append(render_channel(name, s, summary["now"]))
    out.append(render_failed(summary["failed_requests"]))
    other = summary["other_channels_queries"]
    out.append("<h2>Other channels</h2>")
    out.append('<p class="note">Queries for channels the server never had a release for.</p>')
    out.append(table("other", "", window_header("") + ["all"],
                     [["queries"] + [other[w] for w in window_names() + ["all"]]]))
    out.append("</body></html>\n")
    return "\n".join(out)
