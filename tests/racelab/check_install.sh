#!/usr/bin/env bash
# racelab installed as a tool: `cmake --install` of the build into a prefix,
# into a prefix then moved whole to another folder, or under DESTDIR. The
# installed tree holds racelab, every program the build made with the
# manifest that describes it, the man page and the completion, and the
# installed racelab runs its own programs without --bin.
#
#   check_install.sh prefix|moved|destdir BUILD_DIR WORK_DIR PROGRAM CMAKE
#
# PROGRAM is the one the installed racelab explains and runs once. The
# installed tree is left in WORK_DIR/tree for the tests of its man page and
# completion.
set -euo pipefail
how=$1 build=$2 work=$3 program=$4 cmake=$5

fail() {
    echo "FAIL ($how): $*" >&2
    exit 1
}

install_into() {
    timeout 120 "$cmake" --install "$build" --prefix "$1" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "cmake --install --prefix $1 failed"; }
}

rm -rf "$work"
mkdir -p "$work"
tree=$work/tree
case $how in
prefix) install_into "$tree" ;;
moved)
    # A path the build or the install wrote into racelab would lead to the
    # first folder, which is gone.
    install_into "$work/first"
    mv "$work/first" "$tree"
    ;;
destdir)
    DESTDIR=$work/stage install_into /opt/racelab
    [[ -x $work/stage/opt/racelab/bin/racelab ]] || fail "nothing under DESTDIR/opt/racelab"
    mv "$work/stage/opt/racelab" "$tree"
    ;;
*) fail "no such way to install" ;;
esac

lab=$tree/bin/racelab
[[ -x $lab ]] || fail "$lab is not installed"
for file in share/man/man1/racelab.1 share/bash-completion/completions/racelab; do
    [[ -s $tree/$file ]] || fail "$tree/$file is not installed"
done

# Where racelab looks without --bin, as its --help says (CLI11 shows a
# default as "=DIR" or "[DIR]", by its version).
cd "$work"
help=$(timeout 30 "$lab" --help) || fail "racelab --help failed"
programs=$(sed -n 's/^ *--bin DIR[ =[]*\([^] ]*\).*/\1/p' <<<"$help")
[[ $programs == "$tree"/* ]] || fail "without --bin racelab looks in '$programs', outside $tree"

# Every manifest of the build, as it is, and every program it names, as
# built.
manifests=0
for manifest in "$build"/bin/deliverables-*.tsv; do
    installed=$programs/${manifest##*/}
    cmp -s "$manifest" "$installed" || fail "$installed is not ${manifest##*/} as built"
    while IFS=$'\t' read -r name _; do
        [[ -x $programs/$name ]] || fail "$name, of ${manifest##*/}, is not installed"
        cmp -s "$build/bin/$name" "$programs/$name" || fail "$programs/$name is not $name as built"
    done < <(tail -n +2 "$manifest")
    manifests=$((manifests + 1))
done
((manifests > 0)) || fail "the build has no manifests in $build/bin"

out=$(timeout 120 "$lab" --explain --only "$program" 2>&1) ||
    fail "racelab --explain --only $program: $out"
grep -q "^$program " <<<"$out" || fail "racelab --explain --only $program explained nothing: $out"
out=$(timeout 120 "$lab" --runs 1 --cpus 1 --only "$program" 2>&1) ||
    fail "racelab --runs 1 --cpus 1 --only $program: $out"
grep -Eq "^$program( +[a-z0-9_]+)? +1 +1 " <<<"$out" || fail "no row of one run of $program: $out"

# The programs run are the installed ones: one taken away is missed.
mv "$programs/$program" "$work/$program"
out=$(timeout 30 "$lab" --runs 1 --cpus 1 --only "$program" 2>&1) && fail "ran $program without it"
mv "$work/$program" "$programs/$program"
grep -qF "$programs/$program is missing" <<<"$out" || fail "another $program was run: $out"
echo "ok: installed ($how) in $tree, racelab runs its programs from $programs"
