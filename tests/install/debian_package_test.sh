#!/usr/bin/env bash
# The Debian source package: in a copy of the source tree, dpkg-source builds it and
# dpkg-buildpackage builds the two binary packages from it; lintian finds no error or warning in
# any of them, and they hold the same files and fields as those `cpack -G DEB` makes of the
# build. debian/changelog and debian/copyright are what CHANGELOG.md and LICENSE make.
# Usage: debian_package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "debian_package_test: $*" >&2
  failures=$((failures + 1))
}

version=$(sed -n '1s/^greyloom (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")
[[ -n "$version" ]] || fail "debian/changelog does not start with a greyloom entry"

# The checked-in files are those the build makes from their one source.
maintainer=$(sed -n 's/^Maintainer: //p' "$source_dir/debian/control")
cmake -DINPUT="$source_dir/CHANGELOG.md" -DOUTPUT="$work/changelog" -DPACKAGE=greyloom \
  "-DMAINTAINER=$maintainer" -P "$source_dir/data/debian_changelog.cmake"
cmp -s "$work/changelog" "$source_dir/debian/changelog" ||
  fail "debian/changelog is not what CHANGELOG.md makes (cmake -P data/debian_changelog.cmake)"
cmake -DINPUT="$source_dir/LICENSE" -DOUTPUT="$work/copyright" -P "$source_dir/data/copyright.cmake"
cmp -s "$work/copyright" "$source_dir/debian/copyright" ||
  fail "debian/copyright is not what LICENSE makes (cmake -P data/copyright.cmake)"

# The tree as a clean clone has it, with any change not yet committed.
tree=$work/greyloom-$version
mkdir "$tree"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 cp --parents --no-dereference -t "$tree" 2>/dev/null) || true
(cd "$work" && dpkg-source -b "greyloom-$version" >"$work/source.log" 2>&1) ||
  { cat "$work/source.log" >&2; fail "dpkg-source -b failed"; }
(cd "$tree" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -40 "$work/build.log" >&2; fail "dpkg-buildpackage -us -uc -b failed"; }
[[ -f "$work/greyloom_${version}.dsc" ]] || fail "no source package was made"

(cd "$build" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
files() { dpkg-deb -c "$1" | awk '{print $1, $6}' | grep -v ' \./$' | sort -k2; }
# The fields, the dependencies in one order whichever way each tool lists them.
fields() {
  dpkg-deb -f "$1" | grep -v '^Installed-Size:\|^$' | /usr/bin/python3 -c '
import sys
for line in sys.stdin.read().splitlines():
    if line.startswith("Depends: "):
        line = "Depends: " + ", ".join(sorted(line[9:].split(", ")))
    print(line)' | sort
}
for package in greyloom greyloom-cli python3-greyloom; do
  built=$work/${package}_${version}_amd64.deb
  made=$work/cpack/${package}_${version}_amd64.deb
  if [[ ! -f "$built" || ! -f "$made" ]]; then
    fail "$package: no package from dpkg-buildpackage or from cpack"
    continue
  fi
  diff <(files "$made") <(files "$built") >"$work/files.diff" ||
    { cat "$work/files.diff" >&2; fail "$package: cpack's and dpkg-buildpackage's files differ"; }
  # The same fields, but for what only the source package knows of.
  diff <(fields "$made") <(fields "$built" | grep -v '^Source:') >"$work/fields.diff" ||
    { cat "$work/fields.diff" >&2; fail "$package: cpack's and dpkg-buildpackage's fields differ"; }
done

TMPDIR="$work" lintian --fail-on error,warning --tag-display-limit 0 "$work/greyloom_${version}.dsc" \
  "$work/greyloom_${version}_amd64.deb" "$work/greyloom-cli_${version}_amd64.deb" \
  "$work/python3-greyloom_${version}_amd64.deb" \
  >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian finds fault with the packages"; }

[[ $failures -eq 0 ]] || exit 1
echo "debian_package_test: all checks passed"
