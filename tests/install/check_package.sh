#!/usr/bin/env bash
# Builds the Debian package from a build with cpack, as make package does, and checks it:
# the copyright file Debian policy asks for, no maintainer script (nothing to run ldconfig
# for), and the package installs, runs and removes cleanly. It is installed with dpkg into
# a private root with its own package database, never into the system's.
#   check_package.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! log=$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" 2>&1); then
    echo "$log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
debs=("$work"/out/*.deb)
if [[ ${#debs[@]} != 1 || ! -f ${debs[0]} ]]; then
    echo "FAIL: cpack made ${#debs[@]} packages: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
package=$(dpkg-deb --field "$deb" Package)
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "package version is not $version"

# --- what the package holds -----------------------------------------------------------------
copyright=./usr/share/doc/$package/copyright
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
grep -qxF "$copyright" <<<"$contents" || fail "no $copyright in the package"
mkdir "$work/data"
dpkg-deb --extract "$deb" "$work/data"
if [[ -f $work/data/$copyright ]]; then
    head -n 1 "$work/data/$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        || fail "$copyright is not in the machine-readable format"
    grep -q '^Files: \*$' "$work/data/$copyright" || fail "$copyright covers no files"
    grep -q '^License: ' "$work/data/$copyright" || fail "$copyright names no licence"
fi
# Policy 12.7: the changelog, in Debian's format, of this very version.
changelog=$work/data/usr/share/doc/$package/changelog.gz
if [[ -f $changelog ]]; then
    zcat "$changelog" > "$work/changelog"
    logged=$(dpkg-parsechangelog -l "$work/changelog" --show-field Version 2>&1) \
        || fail "changelog.gz is not a Debian changelog: $logged"
    [[ $logged == "$version" ]] || fail "changelog.gz's latest entry is $logged, not $version"
else
    fail "no usr/share/doc/$package/changelog.gz in the package"
fi
mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in preinst postinst prerm postrm triggers; do
    [[ ! -e $work/control/$script ]] || fail "the package has a $script: $(tr '\n' ' ' < "$work/control/$script")"
done
grep -rqw ldconfig "$work/control" && fail "the package's control files run ldconfig"
# Every file of the package is owned by root and listed in md5sums.
owners=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root" {print $6}')
[[ -z $owners ]] || fail "not owned by root: $owners"
files=$(cd "$work/data" && find . -type f | sed 's|^\./||' | sort)
sums=$(awk '{print $2}' "$work/control/md5sums" | sort)
[[ $files == "$sums" ]] || fail "md5sums does not list exactly the package's files"

# --- installed, run, removed ------------------------------------------------------------
# A private root: its own dpkg database, which knows none of the dependencies (the
# system has them, which the programs below show).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_private() {
    dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless "$@"
}
if ! log=$(dpkg_private --install "$deb" 2>&1); then
    echo "$log" >&2
    fail "dpkg --install"
fi
status=$(dpkg-query --admindir="$root/var/lib/dpkg" --show --showformat='${Status}' "$package" 2>&1 || true)
[[ $status == "install ok installed" ]] || fail "after dpkg --install the package is '$status'"
# Every installed file matches its md5sums line.
out=$(dpkg --root="$root" --verify "$package" 2>&1) || fail "dpkg --verify exits $?: $out"
[[ -z $out ]] || fail "dpkg --verify: $out"
decode=$root/usr/bin/tavik-decode
sample=$root/usr/share/doc/$package/examples/sample_frames.txt
for program in "$root"/usr/bin/*; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version 2>&1) || fail "installed $(basename "$program") --version exits $?"
    [[ $out == "$(basename "$program") $version" ]] || fail "installed $(basename "$program") --version says '$out'"
done
if [[ -x $decode && -f $sample ]]; then
    frames=$("$decode" --quiet "$sample" | wc -l)
    ((frames > 0)) || fail "installed tavik-decode decodes no frame of the sample log"
    if [[ -x $root/usr/bin/tavik-archive ]]; then
        # The modules are found beside the installed program, with no ldconfig run.
        db=$work/archive.sqlite
        out=$("$decode" --archive "$db" --format none --date 2026-12-12 "$sample" 2>&1) \
            || fail "installed tavik-decode --archive exits $?: $out"
        out=$("$root/usr/bin/tavik-archive" stats "$db" 2>&1) || fail "installed tavik-archive stats exits $?: $out"
        [[ $out == *"frames: $frames"* ]] || fail "installed tavik-archive stats says: $out"
    fi
    out=$("$decode" --quiet "file:$sample" 2>&1) || fail "installed tavik-decode file: exits $?: $out"
else
    fail "tavik-decode or its sample log is not installed"
fi

if ! log=$(dpkg_private --purge "$package" 2>&1); then
    echo "$log" >&2
    fail "dpkg --purge"
fi
status=$(dpkg-query --admindir="$root/var/lib/dpkg" --show --showformat='${db:Status-Status}' "$package" 2>/dev/null || true)
[[ -z $status || $status == not-installed ]] || fail "after dpkg --purge the package is '$status'"
left=$(find "$root" -mindepth 1 ! -path "$root/var" ! -path "$root/var/lib" ! -path "$root/var/lib/dpkg" \
    ! -path "$root/var/lib/dpkg/*")
[[ -z $left ]] || fail "left behind after dpkg --purge: $left"

if ((failures > 0)); then
    echo "$failures check(s) of the package failed" >&2
    exit 1
fi
echo "$(basename "$deb"): copyright file, no maintainer script, installs, runs and purges cleanly"
