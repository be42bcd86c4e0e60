#!/usr/bin/env bash
# Builds the Debian packages from the build folder, unpacks the app's package and checks what it
# holds: its file list, a binary that answers --version, a valid desktop entry and AppStream
# metainfo, and no lintian error.
set -euo pipefail
: "${CORVANE_BUILD:?}" "${CORVANE_VERSION:?}"
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: missing tool: $tool (see scripts/setup)"; exit 77; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$CORVANE_BUILD" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log"; exit 1; }
deb="$work/out/corvane_${CORVANE_VERSION}_amd64.deb"
server_deb="$work/out/corvane-refserver_${CORVANE_VERSION}_amd64.deb"
[ -f "$deb" ] && [ -f "$server_deb" ] || { ls "$work/out"; echo "packages missing" >&2; exit 1; }

dpkg-deb -x "$deb" "$work/root"
actual="$(cd "$work/root" && find . -type f | sort)"
expected="./usr/bin/corvane
./usr/lib/corvane/plugins/corvane_webview.so
./usr/share/applications/corvane.desktop
./usr/share/doc/corvane/changelog.gz
./usr/share/doc/corvane/copyright
./usr/share/icons/hicolor/256x256/apps/corvane.png
./usr/share/icons/hicolor/scalable/apps/corvane.svg
./usr/share/man/man1/corvane.1.gz
./usr/share/metainfo/io.github.corvane.Corvane.metainfo.xml"
if [ "$actual" != "$expected" ]; then
    echo "unexpected file list:"; echo "$actual"; exit 1
fi
version="$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/corvane" --version)"
[ "$version" = "corvane $CORVANE_VERSION" ] || { echo "--version said: $version" >&2; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" \
    || { echo "library dependencies were not computed" >&2; exit 1; }

desktop-file-validate "$work/root/usr/share/applications/corvane.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.corvane.Corvane.metainfo.xml"
if ! lintian --fail-on error "$deb" "$server_deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"; echo "lintian found errors" >&2; exit 1
fi
grep -v "running with root privileges" "$work/lintian.log" || true # warnings, for the record
echo "packages ok"
