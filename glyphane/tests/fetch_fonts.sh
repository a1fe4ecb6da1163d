#!/bin/sh
# Fetches the Debian font packages whose files the tests and benchmarks read, and unpacks them
# (without installing: they would pull in another font library) below the given directory.
# Each package is fetched once; a marker records it.
set -eu
packages="fonts-urw-base35 tex-gyre xfonts-base xfonts-terminus"
mkdir -p "$1"
dest=$(cd "$1" && pwd)
missing=""
for p in $packages; do [ -f "$dest/.got-$p" ] || missing="$missing $p"; done
[ -n "$missing" ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# shellcheck disable=SC2086
apt-get download $missing
for deb in ./*.deb; do dpkg -x "$deb" "$dest"; done
for p in $missing; do touch "$dest/.got-$p"; done
