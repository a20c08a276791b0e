#!/usr/bin/env bash
# Builds the Debian package of the build tree with CPack and checks what it
# holds: the library with its SONAME links, the headers, the CMake package,
# the pkg-config file, the tool and its manual page; and that dpkg accepts
# its control data.
set -euo pipefail
build_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build_dir" && cpack -G DEB -B "$out" >/dev/null)
deb=$(find "$out" -maxdepth 1 -name 'velk_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "cpack made no package"; exit 1; }
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
missing=0
for wanted in 'usr/lib.*/libvelk\.so$' 'usr/lib.*/libvelk\.so\.5$' 'usr/lib.*/libvelk\.so\.5\.[0-9.]+$' \
              'usr/lib.*/libvelk\.a$' 'usr/include/velk\.h$' 'usr/include/velk_platform\.h$' \
              'usr/lib.*/cmake/velk/velkConfig\.cmake$' 'usr/lib.*/pkgconfig/velk\.pc$' \
              'usr/bin/velk$' 'usr/share/man/man1/velk\.1' 'usr/lib/python3/dist-packages/velk/__init__\.py$' \
              'usr/lib/python3/dist-packages/velk/_libdir\.py$'; do
    grep -Eq "^\./$wanted" <<<"$listing" || { echo "the package lacks $wanted"; missing=1; }
done
dpkg-deb -f "$deb" Package Version Depends
exit $missing
