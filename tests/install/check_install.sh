#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR with prefix /usr, as the Debian package does,
# and checks what a user gets: the programs run from there, the man pages render without
# a warning and document every option, field and column, the desktop entry is valid and
# names a program and an icon that are there, and no test or benchmark is installed.
#   check_install.sh BUILD_DIR VERSION WITH_WINDOW(0|1)
set -euo pipefail

build=$1
version=$2
with_window=$3

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/usr
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! log=$(DESTDIR=$stage cmake --install "$build" --prefix /usr 2>&1); then
    echo "$log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

# --- the files a user gets ------------------------------------------------------------
expected=(bin/tavik-decode share/man/man1/tavik-decode.1.gz share/doc/tavik/examples/sample_frames.txt
    share/doc/tavik/copyright share/doc/tavik/changelog.gz)
if [[ $with_window == 1 ]]; then
    expected+=(bin/tavik share/man/man1/tavik.1.gz share/applications/tavik.desktop
        share/icons/hicolor/scalable/apps/tavik.svg
        share/icons/hicolor/48x48/apps/tavik.png share/icons/hicolor/128x128/apps/tavik.png)
fi
# The archive: its program, its page, and tavik-decode's module where the program looks.
if [[ -f $build/tavik-archive ]]; then
    expected+=(bin/tavik-archive share/man/man1/tavik-archive.1.gz lib/tavik/tavik-decode-archive.so)
fi
# Live reception: tavik-decode's module, loaded only when a live source is named.
if [[ -f $build/tavik-decode-live.so ]]; then
    expected+=(lib/tavik/tavik-decode-live.so)
fi
for file in "${expected[@]}"; do
    [[ -f $root/$file ]] || fail "$file is not installed"
done

# Only programs a user runs, and nothing of the tests, benchmarks or build helpers.
for program in "$root"/bin/*; do
    case $(basename "$program") in
        tavik | tavik-decode | tavik-archive) ;;
        *) fail "bin/$(basename "$program") is installed" ;;
    esac
done
while IFS= read -r path; do
    fail "${path#"$stage"/} is installed"
done < <(find "$stage" -regextype egrep -regex '.*/(test_|bench_|fuzz_|startup_test|tavik-genlog|tavik-man-page|lib(gtest|benchmark)).*')
outside=$(find "$stage" -mindepth 1 -maxdepth 2 ! -path "$root" ! -path "$root/bin" ! -path "$root/share" ! -path "$root/lib")
[[ -z $outside ]] || fail "installed outside /usr/bin, /usr/lib and /usr/share: $outside"
if [[ -d $root/lib ]]; then
    while IFS= read -r path; do
        case ${path#"$root"/} in
            lib/tavik/tavik-decode-archive.so | lib/tavik/tavik-decode-live.so) ;;
            *) fail "${path#"$stage"/} is installed" ;;
        esac
    done < <(find "$root/lib" -type f)
fi

# Decoding a log loads nothing but the C++ runtime: Qt and libmosquitto come with the
# modules, and only when the archive or a live source is asked for.
for decode in "$root/bin/tavik-decode" "$build/tavik-decode"; do
    [[ -f $decode ]] || continue
    if ! needed=$(LC_ALL=C readelf -d "$decode" 2>&1); then
        fail "readelf -d ${decode#"$stage"/}: $needed"
        continue
    fi
    needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$needed")
    [[ -n $needed ]] || fail "${decode#"$stage"/} needs no library at all, so readelf was misread"
    for library in $needed; do
        case $library in
            libstdc++.so.* | libm.so.* | libgcc_s.so.* | libc.so.* | libdl.so.* | libpthread.so.*) ;;
            libasan.so.* | libubsan.so.*) ;; # make test-sanitize
            *) fail "${decode#"$stage"/} links $library: plain decoding must not load it" ;;
        esac
    done
done

# --- every program runs from the installed tree -----------------------------------------
for program in "$root"/bin/*; do
    name=$(basename "$program")
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version 2>&1) || fail "$name --version exits $?"
    [[ $out == "$name $version" ]] || fail "$name --version says '$out', not '$name $version'"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help 2>&1) || fail "$name --help exits $?"
    [[ $out == *Usage:* ]] || fail "$name --help gives no usage: $out"
    [[ -f $root/share/man/man1/$name.1.gz ]] || fail "$name has no man page"
done

# The installed decoder gives what the built one gives, on the installed sample log.
sample=$root/share/doc/tavik/examples/sample_frames.txt
if [[ -x $root/bin/tavik-decode && -f $sample ]]; then
    for format in jsonl csv; do
        cmp -s <("$root/bin/tavik-decode" --quiet --format $format "$sample") \
               <("$build/tavik-decode" --quiet --format $format "$sample") \
            || fail "installed tavik-decode --format $format differs from the built one"
    done
    frames=$("$root/bin/tavik-decode" --quiet "$sample" | wc -l)
    ((frames > 0)) || fail "installed tavik-decode decodes no frame of the sample log"
    # The installed program finds its installed live module: the sample log as a live
    # source gives its frames, each with the reception fields.
    if [[ -f $root/lib/tavik/tavik-decode-live.so ]]; then
        out=$("$root/bin/tavik-decode" --quiet "file:$sample" 2>&1) || fail "installed tavik-decode file: exits $?: $out"
        live=$(grep -c '"received_at":' <<<"$out" || true)
        ((live == frames)) || fail "installed tavik-decode file: gives $live records, not $frames: $(head -c 300 <<<"$out")"
    fi
    # The installed program finds its installed archive module, and tavik-archive reads
    # what it stored.
    if [[ -x $root/bin/tavik-archive ]]; then
        db=$stage/archive.sqlite
        out=$("$root/bin/tavik-decode" --archive "$db" --format none --date 2026-12-12 "$sample" 2>&1) \
            || fail "installed tavik-decode --archive exits $?: $out"
        [[ $out == *"$frames new frames, $frames receptions"* ]] || fail "installed tavik-decode --archive says: $out"
        out=$("$root/bin/tavik-archive" stats "$db" 2>&1) || fail "installed tavik-archive stats exits $?: $out"
        [[ $out == *"frames: $frames"* ]] || fail "installed tavik-archive stats says: $out"
        rm -f "$db" "$db"-*
    fi
fi

# --- man pages ----------------------------------------------------------------------------
for page in "$root"/share/man/man1/*.1.gz; do
    name=$(basename "$page")
    warnings=$(zcat "$page" | groff -man -ww -z 2>&1) || fail "$name: groff exits $?"
    [[ -z $warnings ]] || fail "$name: groff warns: $warnings"
    warnings=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null) || fail "$name: man exits $?"
    [[ -z $warnings ]] || fail "$name: man warns: $warnings"
done

# tavik-archive(1): every option of --help and of its commands' help, both commands.
page=$root/share/man/man1/tavik-archive.1.gz
if [[ -f $page && -x $root/bin/tavik-archive ]]; then
    text=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
    help=$("$root/bin/tavik-archive" --help; "$root/bin/tavik-archive" stats --help; "$root/bin/tavik-archive" export --help)
    for word in stats export EXIT\ STATUS EXAMPLES received_at receptions $(grep -oE '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u); do
        grep -qF -- "$word" <<<"$text" || fail "tavik-archive(1) does not mention $word"
    done
fi

# tavik-decode(1): every option of --help, every JSON member, every CSV column, the exit
# codes and both conf.ini places, in the page as a reader sees it.
page=$root/share/man/man1/tavik-decode.1.gz
if [[ -f $page && -x $root/bin/tavik-decode ]]; then
    text=$stage/tavik-decode.txt
    LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | col -b > "$text"
    "$root/bin/tavik-decode" --help > "$stage/help.txt"
    "$root/bin/tavik-decode" --quiet --format csv < /dev/null > "$stage/header.csv"
    "$root/bin/tavik-decode" --quiet "$sample" | head -n 1 > "$stage/record.json"
    if ! python3 - "$text" "$stage/help.txt" "$stage/header.csv" "$stage/record.json" <<'PY'
import csv, json, re, sys
text = open(sys.argv[1]).read()
words = set(re.findall(r"[-\w]+", text))
missing = []
options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", open(sys.argv[2]).read()))
missing += [f"option {o}" for o in sorted(options) if o not in words]
columns = next(csv.reader(open(sys.argv[3], newline="", encoding="utf-8")))
missing += [f"CSV column '{c}'" for c in columns if c not in text]
record = json.loads(open(sys.argv[4]).read())
members = list(record) + list(record["values"]) + list(record["raw"])
missing += [f"JSON member '{m}'" for m in members if m not in text]
# Live mode: the addresses, the reception fields and where the MQTT credentials come from.
live = ("LIVE SOURCES", "serial:", "kiss+tcp://", "mqtt://", "file:", "?follow", "received_at", "station", "source",
        "rssi", "snr", "frequency_error", "MQTT_USER", "MQTT_PASSWORD", "?credentials=", "--format none", "ARCHIVE")
for needed in ("EXIT STATUS", "EXAMPLES", "$XDG_CONFIG_HOME/tavik/conf.ini", "~/.config/tavik/conf.ini") + live:
    if needed not in text:
        missing.append(needed)
exit_section = re.search(r"^EXIT STATUS\n((?:[ \t].*\n|\n)*)", text, re.M)
for code in ("0", "1", "2"):
    if not exit_section or not re.search(r"^\s+" + code + r"\s", exit_section.group(1), re.M):
        missing.append(f"exit status {code}")
if len(options) < 4 or len(columns) < 45 or len(record["values"]) != 45:
    missing.append(f"too little to compare: {len(options)} options, {len(columns)} columns")
for m in missing:
    print(f"FAIL: tavik-decode(1) does not mention {m}", file=sys.stderr)
sys.exit(1 if missing else 0)
PY
    then
        fail "tavik-decode(1) is incomplete"
    fi
fi

# --- desktop entry and icon ---------------------------------------------------------------
if [[ $with_window == 1 ]]; then
    desktop=$root/share/applications/tavik.desktop
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [[ -x $root/bin/$exec_program ]] || fail "Exec=$exec_program is not an installed program"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    for size in 48 128; do
        png=$root/share/icons/hicolor/${size}x${size}/apps/$icon.png
        if got=$(identify -format '%m %w %h' "$png" 2>&1); then
            [[ $got == "PNG $size $size" ]] || fail "$png is '$got', not a ${size}x$size PNG"
        else
            fail "$png is no image: $got"
        fi
    done
    svg=$root/share/icons/hicolor/scalable/apps/$icon.svg
    python3 - "$svg" <<'PY' || fail "$svg is no square SVG drawing"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
x, y, w, h = (float(v) for v in root.get("viewBox").split())
assert w == h > 0 and len(list(root.iter())) > 10
PY
fi

if ((failures > 0)); then
    echo "$failures check(s) of the installed tree failed" >&2
    exit 1
fi
echo "installed tree: ${#expected[@]} files, every check passed"
