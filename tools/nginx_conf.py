"""An nginx configuration that answers update queries from a release store
with no program of ours: the same answers as tools/update_server (with its
default --when-current=manifest) for the values the updater sends.

The file goes into nginx's http block (for instance as
/etc/nginx/conf.d/quorbin.conf). Query values are matched as they arrive, so
only known channels, versions and machine ids given in their plain form
select anything; every other value falls back to the full manifest or to an
empty answer, and no query value ever becomes part of a path.

It serves what tools/update_server serves (served_files.py): no symbolic
link below the store, no hidden file, no private key. Every request goes
into a JSON access log (LOG_FORMAT) that tools/update_server --status reads
like its own log: the fields name the channel, the release chosen, the
manifest served (with its signed expiry) and the channel's newest release
with its rollout.
"""
import os
import re

import release_store as store_lib
import rollout_rule
import served_files

DEFAULT_LOG = "/var/log/nginx/qbupdate.log"
LOG_FORMAT_NAME = "qbupdate_json"
# Every value is a string but status, bytes and connection_requests;
# escape=json keeps a hostile request line from breaking a line.
_LOG_FIELDS = [
    ("time", "$time_iso8601"), ("client", "$remote_addr"), ("request", "$request"),
    ("status", "$status"), ("bytes", "$body_bytes_sent"), ("range", "$http_range"),
    ("channel", "$qb_channel"), ("served_version", "$qb_release"),
    ("manifest", "$qb_manifest"), ("newest", "$qb_newest"), ("rollout", "$qb_rollout"),
    ("expires", "$qb_expires"),
    ("connection_requests", "$connection_requests"),
]
_NUMBERS = frozenset(("status", "bytes", "connection_requests"))

_LISTEN_RE = re.compile(r"^[0-9A-Za-z.:\[\]-]+$")


def add_arguments(parser):
    parser.add_argument("--nginx-conf", metavar="FILE",
                        help="write an nginx configuration that serves the store")
    parser.add_argument("--nginx-listen", default="80", metavar="ADDRESS",
                        help="its listen address (default 80)")
    parser.add_argument("--nginx-root", metavar="DIR",
                        help="where nginx finds the store (default: the store's path)")
    parser.add_argument("--nginx-log", default=DEFAULT_LOG, metavar="FILE",
                        help="its JSON access log, which tools/update_server --status reads "
                             "(default %s)" % DEFAULT_LOG)


def _root(args):
    return args.nginx_root or os.path.abspath(args.store)


def check_arguments(args):
    """Refuses, before anything is published, what cannot go into the file."""
    if args.nginx_conf:
        _quote(_root(args))
        _quote(args.nginx_log)
        if not _LISTEN_RE.match(args.nginx_listen):
            raise store_lib.ReleaseError("--nginx-listen %r cannot be written into an nginx "
                                         "configuration: give PORT or ADDRESS:PORT"
                                         % args.nginx_listen)


def write_from_arguments(args):
    if args.nginx_conf:
        text = config_text(args.store, args.nginx_listen, _root(args), args.nginx_log)
        store_lib.write_atomically(os.path.abspath(args.nginx_conf), text.encode("utf-8"))


def _quote(text):
    # Channels and versions cannot hold these (see release_store); a root
    # directory might.
    if any(c in text for c in "\"\\$\r\n\0"):
        raise store_lib.ReleaseError("%r cannot be written into an nginx configuration" % text)
    return '"%s"' % text


def _map(source, variable, default, rows):
    """rows: (key, value) as they go into the file."""
    lines = ["map %s $%s {" % (source, variable), "    default %s;" % default]
    lines += ["    %s %s;" % row for row in rows]
    return "\n".join(lines + ["}"])


def _manifest_uri(channel, version, base=None):
    release = "/%s/%s" % (channel, store_lib.version_text(version))
    if base is None:
        return "%s/%s" % (release, store_lib.MANIFEST_NAME)
    return "%s/%s/%s/%s" % (release, store_lib.DELTA_DIR, store_lib.version_text(base),
                            store_lib.MANIFEST_NAME)


def _channels(store):
    try:
        names = sorted(os.listdir(store))
    except OSError:
        return []
    return [n for n in names if store_lib.is_valid_channel(n)
            and store_lib.releases(store, n)]


def _expires_row(channel, version, release_dir, base=None):
    """The (manifest URI, expiry) row of a signed manifest, for the log."""
    path = (os.path.join(release_dir, store_lib.MANIFEST_NAME) if base is None
            else store_lib.delta_manifest_path(release_dir, base))
    try:
        with open(path, "rb") as f:
            expires = store_lib.manifest_expires(f.read())
    except OSError:
        return []
    return [] if expires is None else [(_quote(_manifest_uri(channel, version, base)),
                                        _quote(str(expires)))]


def log_format():
    fields = ",".join('"%s":%s' % (name, value if name in _NUMBERS else '"%s"' % value)
                      for name, value in _LOG_FIELDS)
    return "log_format %s escape=json '{%s}';" % (LOG_FORMAT_NAME, fields)


def config_text(store, listen, root, log=DEFAULT_LOG):
    blocks = ['map $arg_m $qb_mid_valid {\n    default 0;\n    "~%s" 1;\n}'
              % rollout_rule.MID_RE.pattern]
    channel_rows = []   # $arg_s -> channel
    release_rows = []   # channel -> version of the release it answers with
    newest_rows = []    # channel -> its newest release, for the log
    rollout_rows = []   # channel -> that release's rollout, for the log
    full_rows = []      # channel/version -> its manifest
    delta_rows = []     # channel/version/client version -> delta manifest
    expires_rows = []   # manifest -> its signed expiry, for the log
    for index, channel in enumerate(_channels(store)):
        rolled_out = store_lib.rolled_out_releases(store, channel)
        buckets, rest = rollout_rule.hash_buckets(rolled_out)
        rest_value = _quote(store_lib.version_text(rest[0])) if rest else '""'
        if buckets:
            split = ["split_clients \"${arg_m}\" $qb_split_%d {" % index]
            split += ["    %s%% %s;" % (store_lib.percent_text(width),
                                        _quote(store_lib.version_text(release[0])))
                      for width, release in buckets]
            split += ["    * %s;" % rest_value, "}"]
            blocks.append("\n".join(split))
            # A value that is not a machine id stays out of every rollout.
            blocks.append(_map("$qb_mid_valid", "qb_pick_%d" % index, rest_value,
                               [("1", "$qb_split_%d" % index)]))
            pick = "$qb_pick_%d" % index
        else:
            pick = rest_value
        # nginx matches plain map keys without regard to case; the store's
        # channel folders are case-sensitive, as tools/update_server is.
        channel_rows.append(('"~^%s$"' % channel.replace(".", "[.]"), _quote(channel)))
        if channel == "home":
            channel_rows.append(('""', _quote(channel)))  # no s: the updater's default
        release_rows.append((_quote(channel), pick))
        newest_rows.append((_quote(channel), _quote(store_lib.version_text(rolled_out[-1][0]))))
        rollout_rows.append((_quote(channel), _quote(store_lib.percent_text(rolled_out[-1][2]))))
        for version, release_dir, rollout in rolled_out:
            key = "%s/%s" % (channel, store_lib.version_text(version))
            full_rows.append((_quote(key), _quote(_manifest_uri(channel, version))))
            expires_rows += _expires_row(channel, version, release_dir)
            for base in store_lib.delta_bases(release_dir):
                delta_rows.append((_quote("%s/%s" % (key, store_lib.version_text(base))),
                                   _quote(_manifest_uri(channel, version, base))))
                expires_rows += _expires_row(channel, version, release_dir, base)
    blocks.append(_map("$arg_s", "qb_channel", '""', channel_rows))
    blocks.append(_map("$qb_channel", "qb_release", '""', release_rows))
    blocks.append(_map("$qb_channel", "qb_newest", '""', newest_rows))
    blocks.append(_map("$qb_channel", "qb_rollout", '""', rollout_rows))
    blocks.append(_map('"$qb_channel/$qb_release"', "qb_full", '""', full_rows))
    blocks.append(_map('"$qb_channel/$qb_release/$arg_v"', "qb_manifest", "$qb_full",
                       delta_rows))
    blocks.append(_map("$qb_manifest", "qb_expires", '""', expires_rows))
    blocks.append(log_format())
    server = """server {
    listen %s;
    root %s;
    access_log %s %s;
    # Nothing below the store is followed through a link; the store's own
    # path may hold one.
    disable_symlinks on from=$document_root;
    location = /update.php {
        default_type "text/plain; charset=us-ascii";
        add_header Cache-Control no-store always;
        if ($qb_manifest = "") { return 200 ""; }
        try_files $qb_manifest =404;
    }
    # Files that are being written start with a dot; keys are never served.
    location ~ /\\. { return 404; }
    location ~* %s { return 404; }
    location / { }
}""" % (listen, _quote(root), _quote(log), LOG_FORMAT_NAME,
       served_files.nginx_key_pattern())
    head = ("# Update answers for the release store %s, written by tools/publish.\n"
            "# Write it again after every change of the store (tools/publish or\n"
            "# tools/rollout with --nginx-conf) and reload nginx.\n" % os.path.abspath(store))
    return head + "\n\n".join(blocks + [server]) + "\n"
