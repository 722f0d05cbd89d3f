#!/bin/sh
# The README's run command on a machine without a display: run-sample.sh says
# so and runs the command line on the sample issue and sample bases (the
# bases, a dry run, the update, a search) instead of the windows. Runs on a
# copy of the build's issue and sample bases laid out as a build folder.
#
#   run_sample_test.sh BUILD_DIR SOURCE_DIR
set -eu

BUILD=$(cd "${1:?usage: run_sample_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
SOURCE=$(cd "${2:?usage: run_sample_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tip-run-sample.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A build folder of our own: the issue tables as the sources make them, the
# sample bases with their registry naming this folder's run-bases, and the
# build's command line.
b="$work/build"
mkdir -p "$b/issue" "$b/tools/tipstrove-cli"
for t in News walks kons; do
    "$BUILD/tools/mtitool/mtitool" build "$SOURCE/data/issue/$t.json" "$b/issue/$t.mti" >/dev/null
done
cp -r "$BUILD/sample-bases" "$b/sample-bases"
sed "s|$BUILD/run-bases/|$b/run-bases/|g" "$BUILD/sample-bases/sample.reg" >"$b/sample-bases/sample.reg"
ln -s "$BUILD/tools/tipstrove-cli/tipstrove-cli" "$b/tools/tipstrove-cli/tipstrove-cli"
grep -q "$b/run-bases/2009/" "$b/sample-bases/sample.reg" || fail "the sample registry names no base in $b/run-bases"
cp -r "$b/sample-bases" "$work/bases-before"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u TIPSTROVE_REGISTRY BUILD="$b" "$SOURCE/scripts/run-sample.sh" \
    >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "run-sample.sh exits with $status: $(cat "$work/err")"

# What it says, and the four commands in their order.
head -n 2 "$work/out" | grep -q '^run-sample: no display (DISPLAY and WAYLAND_DISPLAY are not set), so no windows:$' ||
    fail "run-sample.sh does not say that there is no display"
sed -n 2p "$work/out" | grep -q "^run-sample: running tipstrove-cli on the sample issue ($b/issue) and the sample bases ($b/run-bases) instead.\$" ||
    fail "run-sample.sh does not say what it runs instead"
grep '^\$ ' "$work/out" >"$work/commands"
printf '%s\n' '$ tipstrove-cli bases' '$ tipstrove-cli update --dry-run --summary' '$ tipstrove-cli update --summary' \
    '$ tipstrove-cli search Half' | diff -u - "$work/commands" >&2 || fail "run-sample.sh ran other commands"

# Each command's lines (between its header and the next).
part() { awk -v h="\$ tipstrove-cli $1" '$0 == h { on = 1; next } /^\$ / { on = 0 } on && NF' "$work/out"; }
part bases >"$work/bases"
for v in "2001 v4.0" "2002 v1.0" "2002 v2.0" 2004 2009; do
    grep -q "^$v: installed in $b/run-bases/" "$work/bases" || fail "bases does not find $v in $b/run-bases"
done
[ "$(grep -c ': not installed$' "$work/bases")" -eq 5 ] || fail "bases lists other than five versions not installed"
part "update --dry-run --summary" >"$work/dry"
part "update --summary" >"$work/real"
grep -q '^summary (dry run, nothing written):$' "$work/dry" || fail "the dry run has no summary"
grep -q '^summary:$' "$work/real" || fail "the update has no summary"
# The dry run reports what the update then does.
grep -v '^summary' "$work/dry" >"$work/dry.lines"
grep -v '^summary' "$work/real" >"$work/real.lines"
diff -u "$work/dry.lines" "$work/real.lines" >&2 || fail "the dry run and the update report different numbers"
[ "$(grep -c ': updated ' "$work/real")" -eq 5 ] || fail "the update does not update the five installed bases"
part "search Half" | grep -q '^PC cheats: Half-Life 2$' || fail "the search does not find Half-Life 2"

# The update went into the fresh copy, not into the sample bases.
diff -r "$work/bases-before" "$b/sample-bases" >/dev/null || fail "the sample bases changed"
if diff -r "$b/sample-bases/2009" "$b/run-bases/2009" >/dev/null; then fail "the update left the copy of 2009 unchanged"; fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "run-sample.sh without a display: all checks passed"
