#!/usr/bin/env bash
# Runs every fuzz target in turn: first each committed case of its corpus once (the
# regression run), then fuzzing for FUZZ_SECONDS each (60 by default) from that corpus.
# The committed corpora are not touched; new inputs go to a scratch copy in the build
# folder, and anything that fails is written to the build folder's artifacts/, to be added
# to the target's fuzz/corpus/ folder as a regression case.
set -euo pipefail
build_root="$1"
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${FUZZ_SECONDS:-60}"

# The framework's leak detector reports at exit; LeakSanitizer does the same job.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$here/ubsan.supp}"

# fuzz TARGET CORPUS MAX_LEN [FLAG...]
fuzz() {
    local fuzzer="$build_root/orvan-fuzz-$1_artefacts/RelWithDebInfo/orvan-fuzz-$1"
    local build_dir corpus="$here/corpus/$2"
    build_dir="$(dirname "$fuzzer")"
    local scratch="$build_dir/corpus-$2" artifacts="$build_dir/artifacts/"
    mkdir -p "$scratch" "$artifacts"
    local flags=(-max_len="$3" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts" "${@:4}")

    echo "fuzz $1: regression run over $(ls "$corpus" | wc -l) committed cases"
    "$fuzzer" "${flags[@]}" -runs=0 "$corpus"

    echo "fuzz $1: fuzzing for ${seconds} s"
    "$fuzzer" "${flags[@]}" -max_total_time="$seconds" -print_final_stats=1 "$scratch" "$corpus"
}

fuzz state state 262144
# Inputs of at most 64 kB: any single allocation above 64 MB came from a size a header
# claimed, not from bytes present.
fuzz render-input render-input 65536 -malloc_limit_mb=64
