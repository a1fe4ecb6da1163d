#!/bin/sh
# Fetches the Debian font packages whose files the tests and benchmarks read, and unpacks them
# (without installing: they would pull in another font library) below the given directory.
# Does nothing once that has succeeded.
set -eu
[ -f "$1/.complete" ] && exit 0
mkdir -p "$1"
dest=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download fonts-urw-base35 tex-gyre
for deb in ./*.deb; do dpkg -x "$deb" "$dest"; done
touch "$dest/.complete"
