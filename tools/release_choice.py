"""The answer to one update query, read from the release store: which
release the machine gets (staged rollout), and whether its own version has a
delta package to that release."""
import collections
import os

import release_store as store_lib
import rollout_rule

# answer: "update" (full package), "delta", "current" (the client has that
# release or a newer one), "empty" (nothing to offer).
# package: "full" or "delta" when the answer offers a download, else None.
# rollout: the rollout of the channel's newest release in hundredths, or
# None for a channel without releases.
Choice = collections.namedtuple("Choice", "answer version manifest package rollout")


def choose(store, channel, client_version, mid, when_current="manifest"):
    rolled_out = store_lib.rolled_out_releases(store, channel)
    rollout = rolled_out[-1][2] if rolled_out else None
    target = rollout_rule.pick(rolled_out, mid)
    if target is None:
        return Choice("empty", None, None, None, rollout)
    version, release_dir = target[0], target[1]
    served = store_lib.version_text(version)
    full = os.path.join(release_dir, store_lib.MANIFEST_NAME)
    client = store_lib.parse_version(client_version)
    if client is not None and client >= version:
        if when_current == "manifest":
            return Choice("current", served, full, None, rollout)
        return Choice("empty", None, None, None, rollout)
    if client is not None:
        delta = store_lib.delta_manifest_path(release_dir, client)
        if os.path.isfile(delta):
            return Choice("delta", served, delta, "delta", rollout)
    return Choice("update", served, full, "full", rollout)
