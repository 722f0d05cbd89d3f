#!/bin/sh
# Installs a build into a scratch root as the package does (prefix /usr under
# DESTDIR) and checks what the desktop and a user find there: the programs,
# the issue tables, the desktop entry with its icon, the man pages with every
# command and option the command line has; starts the installed program
# through its desktop entry; and builds the Debian package and reads its
# contents. Needs no root.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -eu

BUILD=$(cd "${1:?usage: install_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
SOURCE=$(cd "${2:?usage: install_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tip-install.XXXXXX")
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
started=$(date +%s)
section() { echo "== $* (at $(($(date +%s) - started)) s)"; }

ICON_SIZES="16 32 48 64 128 256"
root="$work/root"

# ---- the installation -------------------------------------------------------
section "cmake --install into a scratch root"
if ! DESTDIR="$root" cmake --install "$BUILD" --prefix /usr >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install failed"
    exit 1
fi

# The issue as its sources make it, whatever a run did to the build's tables.
fresh="$work/fresh-issue"
mkdir -p "$fresh"
for t in News walks kons; do
    "$BUILD/tools/mtitool/mtitool" build "$SOURCE/data/issue/$t.json" "$fresh/$t.mti" >/dev/null ||
        fail "mtitool cannot build $t.mti"
done
issue_files=$(cd "$fresh" && ls | sort)

# Every file the desktop and the user expect, and nothing else.
{
    echo usr/bin/tipstrove
    echo usr/bin/tipstrove-cli
    echo usr/libexec/tipstrove/tipstrove
    for f in $issue_files; do echo "usr/share/tipstrove/issue/$f"; done
    echo usr/share/applications/tipstrove.desktop
    echo usr/share/icons/hicolor/scalable/apps/tipstrove.svg
    for s in $ICON_SIZES; do echo "usr/share/icons/hicolor/${s}x${s}/apps/tipstrove.png"; done
    echo usr/share/man/man1/tipstrove.1.gz
    echo usr/share/man/man1/tipstrove-cli.1.gz
} | sort >"$work/expected"
(cd "$root" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$work/installed"
if ! diff -u "$work/expected" "$work/installed" >&2; then
    fail "installed files differ from the expected list"
fi
for t in News.mti walks.mti kons.mti; do
    printf '%s\n' "$issue_files" | grep -qx "$t" || fail "the issue has no $t"
done
for f in $issue_files; do
    cmp -s "$fresh/$f" "$root/usr/share/tipstrove/issue/$f" || fail "installed issue file $f differs from the issue's sources"
done
for p in usr/bin/tipstrove usr/bin/tipstrove-cli usr/libexec/tipstrove/tipstrove; do
    [ -x "$root/$p" ] || fail "$p is not executable"
done

# ---- desktop entry and icon -------------------------------------------------
section "desktop entry and icon"
desktop="$root/usr/share/applications/tipstrove.desktop"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" >&2 || fail "desktop-file-validate rejects tipstrove.desktop"
else
    fail "desktop-file-validate is missing (scripts/setup.sh installs desktop-file-utils)"
fi
key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
exec_line=$(key Exec)
icon=$(key Icon)
[ "$(key Type)" = Application ] || fail "desktop entry Type is not Application"
[ "$(key Name)" = "Tipstrove 12.2009" ] || fail "desktop entry Name is '$(key Name)'"
case "$(key Categories)" in *Game\;*) ;; *) fail "desktop entry Categories lacks Game: $(key Categories)" ;; esac
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line names no program in /usr/bin"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no scalable icon"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }'; }
for s in $ICON_SIZES; do
    png="$root/usr/share/icons/hicolor/${s}x${s}/apps/$icon.png"
    [ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "${s}x${s} icon is not a PNG file"
    [ "$(png_size "$png")" = "${s}x${s}" ] || fail "${s}x${s} icon is $(png_size "$png")"
done
python3 - "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" <<'PY' || fail "the scalable icon is not an SVG picture"
import sys, xml.etree.ElementTree as ET
svg = ET.parse(sys.argv[1]).getroot()
assert svg.tag == "{http://www.w3.org/2000/svg}svg", svg.tag
assert svg.get("viewBox") == "0 0 256 256", svg.get("viewBox")
assert len(svg.findall("{http://www.w3.org/2000/svg}rect")) >= 3
PY

# ---- man pages --------------------------------------------------------------
section "man pages"
man="$root/usr/share/man/man1"
for page in tipstrove.1.gz tipstrove-cli.1.gz; do
    gzip -t "$man/$page" || fail "$page is not a gzip file"
    if command -v groff >/dev/null 2>&1; then
        warnings=$(gzip -dc "$man/$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || true
        [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    fi
    gzip -dc "$man/$page" | grep -q '/usr/share/tipstrove/issue' || fail "$page does not name the installed issue folder"
done
# Every command and every option the command line lists, and its exit statuses.
gzip -dc "$man/tipstrove-cli.1.gz" | sed 's/\\-/-/g' >"$work/cli.man"
"$root/usr/bin/tipstrove-cli" --help >"$work/help" || fail "tipstrove-cli --help exits with $?"
grep -Eq "^\.B tipstrove-cli\$" "$work/cli.man" || fail "the man page has no synopsis"
commands=$(sed -n 's/^  tipstrove-cli \([a-z-]*\).*/\1/p' "$work/help")
[ -n "$commands" ] || fail "tipstrove-cli --help lists no commands"
for c in $commands; do
    grep -Eq "^\.BI? $c( |\$)" "$work/cli.man" || fail "the man page does not describe the command $c"
    for o in $(grep "^  tipstrove-cli $c " "$work/help" | grep -o -- '--[a-z-]*' | sort -u); do
        grep -q -- "$o" "$work/cli.man" || fail "the man page does not mention $o of $c"
    done
done
for s in 0 1 2; do
    sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$work/cli.man" | grep -qx ".B $s" || fail "the man page does not give exit status $s"
done
grep -q 'Exit status: 0 on success' "$work/help" || fail "tipstrove-cli --help no longer gives its exit statuses"

# ---- the installed command line on the installed issue ----------------------
section "installed tipstrove-cli"
# The same searches, the installed program on the installed issue and the
# build's on the issue made from the sources.
while read -r args; do
    # shellcheck disable=SC2086
    env -u TIPSTROVE_REGISTRY "$root/usr/bin/tipstrove-cli" search $args --issue "$root/usr/share/tipstrove/issue" \
        >"$work/search.installed" 2>&1 || fail "installed tipstrove-cli search $args exits with $?"
    # shellcheck disable=SC2086
    env -u TIPSTROVE_REGISTRY "$BUILD/tools/tipstrove-cli/tipstrove-cli" search $args --issue "$fresh" \
        >"$work/search.build" 2>&1 || true
    [ -s "$work/search.installed" ] || fail "installed tipstrove-cli search $args finds nothing"
    cmp -s "$work/search.installed" "$work/search.build" || fail "installed tipstrove-cli search $args lists other entries"
done <<SEARCHES
Ha
quake --text
SEARCHES

# ---- the launcher: the user's own issue folder ------------------------------
# A stand-in for the program says where it runs; the installed files are a
# copy, so that a new package can be played.
section "launcher"
fake="$work/fake"
mkdir -p "$fake/usr/bin" "$fake/usr/libexec/tipstrove" "$fake/usr/share/tipstrove"
cp -p "$root/usr/bin/tipstrove" "$fake/usr/bin/"
cp -pr "$root/usr/share/tipstrove/issue" "$fake/usr/share/tipstrove/"
cat >"$fake/usr/libexec/tipstrove/tipstrove" <<'STANDIN'
#!/bin/sh
echo "$(pwd -P) $0"
STANDIN
chmod 755 "$fake/usr/libexec/tipstrove/tipstrove"
launch() { # HOME XDG_DATA_HOME: prints what the stand-in says
    env -i PATH=/usr/bin:/bin HOME="$1" ${2:+"XDG_DATA_HOME=$2"} "$fake/usr/bin/tipstrove"
}
same_as_installed() { # folder
    cmp -s "$fake/usr/libexec/tipstrove/tipstrove" "$1/tipstrove" || return 1
    for f in $issue_files; do cmp -s "$fake/usr/share/tipstrove/issue/$f" "$1/$f" || return 1; done
}
mkdir -p "$work/home" "$work/xdg"
copy="$work/home/.local/share/tipstrove/12.2009"
# case: HOME, XDG_DATA_HOME -> folder the program runs in
while read -r home xdg folder; do
    [ "$xdg" = - ] && xdg=""
    got=$(launch "$work/$home" "$xdg") || fail "launcher (XDG_DATA_HOME '$xdg') exits with $?"
    [ "$got" = "$work/$folder ./tipstrove" ] || fail "with XDG_DATA_HOME '$xdg' the program ran as '$got', not in $work/$folder"
    same_as_installed "$work/$folder" || fail "$work/$folder is not a copy of the installed issue"
done <<CASES
home -                     home/.local/share/tipstrove/12.2009
home $work/xdg             xdg/tipstrove/12.2009
home relative/data         home/.local/share/tipstrove/12.2009
CASES
# What the program changed in its folder stays until the next package.
printf 'x' >>"$copy/News.MTD"
printf 'journal' >"$copy/News.mti-journal"
cp "$copy/News.MTD" "$work/News.MTD.changed"
launch "$work/home" >/dev/null
cmp -s "$copy/News.MTD" "$work/News.MTD.changed" || fail "the launcher overwrote a table the program had changed"
[ -f "$copy/News.mti-journal" ] || fail "the launcher removed the program's journal"
# A file gone from the folder comes back.
rm "$copy/walks.mti"
launch "$work/home" >/dev/null
cmp -s "$fake/usr/share/tipstrove/issue/walks.mti" "$copy/walks.mti" || fail "a removed table did not come back"
# A new package: the folder is made again, without the old journal.
printf 'y' >>"$fake/usr/share/tipstrove/issue/kons.MTD"
launch "$work/home" >/dev/null
same_as_installed "$copy" || fail "after a new package the folder is not a copy of the installed issue"
[ ! -e "$copy/News.mti-journal" ] || fail "a journal of the old tables is left after a new package"
# A missing installation says so.
rm "$fake/usr/share/tipstrove/issue/News.mti"
if launch "$work/home" >/dev/null 2>"$work/launch.err"; then fail "the launcher ran without the issue tables"; fi
grep -q 'tipstrove: the program or its issue tables are missing' "$work/launch.err" || fail "the launcher's message: $(cat "$work/launch.err")"

# ---- the real program, started as the desktop starts it ---------------------
# Its start window " Tipstrove 12.2009" shows only when its tables open.
section "the program through its desktop entry"
if command -v Xvfb >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1; then
    # A private X server on a display number it picks itself.
    Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids="$pids $!"
    i=0
    while [ ! -s "$work/display" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
    display=":$(head -n 1 "$work/display")"
    mkdir -p "$work/home-real"
    folder="$work/home-real/.local/share/tipstrove/12.2009"
    # In a sanitizer build: the X keyboard library hands strndup a buffer
    # without a terminating zero but with its length, which the strict string
    # checks take for an overflow.
    asan_options="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
    # shellcheck disable=SC2086
    env -u TIPSTROVE_REGISTRY -u WINEPREFIX -u XDG_DATA_HOME -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
        ASAN_OPTIONS="$asan_options" DISPLAY="$display" HOME="$work/home-real" TIPSTROVE_INSTANCE="packaging-test-$$" PATH="$root/usr/bin:$PATH" \
        $exec_line >"$work/program.log" 2>&1 &
    pid=$!
    pids="$pids $pid"
    shown=no
    i=0
    while [ $i -lt 600 ]; do
        if DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -qF '" Tipstrove 12.2009"'; then shown=yes; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
        i=$((i + 1))
    done
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null || true)
    [ "$shown" = yes ] || fail "no start window on $display; the program said: $(cat "$work/program.log"); X: $(cat "$work/xvfb.log")"
    [ "$exe" = "$folder/tipstrove" ] || fail "the program runs as '$exe', not $folder/tipstrove"
    [ "$cwd" = "$folder" ] || fail "the program works in '$cwd', not $folder"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
else
    fail "Xvfb or xwininfo is missing (scripts/setup.sh installs xvfb and x11-utils)"
fi

# ---- the Debian package -----------------------------------------------------
section "cpack -G DEB"
if (cd "$work" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$work/pkg") >"$work/cpack.log" 2>&1; then
    deb=$(ls "$work"/pkg/tipstrove_*.deb 2>/dev/null | head -n 1)
    if [ -z "$deb" ]; then
        fail "cpack made no tipstrove_*.deb"
    else
        dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/packaged"
        diff -u "$work/expected" "$work/packaged" >&2 || fail "the package's files differ from the expected list"
        field() { dpkg-deb -f "$deb" "$1"; }
        [ "$(field Package)" = tipstrove ] || fail "package name $(field Package)"
        [ "$(field Version)" = "12.2009-1" ] || fail "package version $(field Version)"
        [ -n "$(field Maintainer)" ] || fail "the package has no maintainer"
        [ -n "$(field Description)" ] || fail "the package has no description"
        for d in qt6-qpa-plugins libqt6widgets6 libqt6core6 libcrypto++8 libsqlite3-0 zlib1g; do
            field Depends | tr ',' '\n' | sed 's/^ *//' | grep -q "^$d\( \|\$\)" || fail "Depends lacks $d: $(field Depends)"
        done
        dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/tipstrove-cli.1.gz | gzip -dc |
            grep -q '^\.IR /usr/share/tipstrove/issue ;' || fail "the packaged man page does not name /usr/share/tipstrove/issue"
    fi
else
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
section "done"
echo "all packaging checks passed"
