# Sourced by scripts/build: qb_zstd_source DIR prints the folder of zstd's
# sources, fetching Debian's source package into DIR the first time. Debian
# has no MinGW build of zstd, so the Windows updater's patch decoder is built
# from the same release the native build and the publisher's zstd come from.
# apt reads a private list and state folder here, so the system's own
# configuration stays as it is; apt checks the files against the archive's
# signed index, and dpkg-source against the .dsc.
qb_zstd_source() {
  local dir=$1 version=1.5.4
  local tree="$dir/zstd-$version"
  if [ -f "$tree/lib/zstd.h" ]; then
    echo "$tree"
    return 0
  fi
  local state
  state=$(mktemp -d)
  chmod 755 "$state"  # apt's download user reads it
  mkdir -p "$state/parts" "$state/lists/partial" "$state/cache/archives/partial" "$dir"
  local list
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    sed 's/^Types: deb$/Types: deb-src/' "$list" > "$state/parts/$(basename "$list")"
  done
  local apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$state/parts"
             -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache")
  if ! (cd "$state" && "${apt[@]}" update >/dev/null && "${apt[@]}" source --download-only "libzstd" >/dev/null 2>&1) ||
     ! (cd "$state" && dpkg-source -x ./libzstd_"$version"*.dsc "$state/tree" >/dev/null 2>&1); then
    echo "zstd: could not fetch or unpack Debian's source package of zstd $version" >&2
    rm -rf "$state"
    return 1
  fi
  rm -rf "$tree"
  mv "$state/tree" "$tree"
  rm -rf "$state"
  echo "$tree"
}
