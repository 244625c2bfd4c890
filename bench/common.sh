# shellcheck shell=bash
# What every bench script shares, sourced first: the source tree, the default build folder (`--build DIR`
# names another), the usage from the script's own opening comment, the programs it needs, the files of the
# project's plug-in packages (scripts/plugin-packages.txt) and the arithmetic of its tables.

repository="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_script="${BASH_SOURCE[1]}"
bench_name="$(basename "$bench_script")"
# shellcheck disable=SC2034 # the scripts read it
build="$repository/build"

# Prints the comment block at the top of the script, the shebang left out.
bench_usage() {
    awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$bench_script"
}

bench_unknown_argument() {
    echo "$bench_name: unknown argument $1" >&2
    exit 2
}

# Stops the run unless every path names a program that can run.
bench_need_programs() {
    local program
    for program in "$@"; do
        [[ -x "$program" ]] || { echo "$bench_name: $program is missing; build the project first" >&2; exit 2; }
    done
}

# Stops the run unless every command is on PATH.
bench_need_commands() {
    local command
    for command in "$@"; do
        command -v "$command" > /dev/null ||
            { echo "$bench_name: needs $command (scripts/install-dependencies)" >&2; exit 2; }
    done
}

# Makes a folder for the run's files in work, removed when the script ends (not in a subshell: the trap
# would go with it).
bench_work_folder() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/$bench_name.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
}

# The packages of the named lines of the project's list, one a line.
bench_packages() {
    awk -v names=" $* " '! /^#/ && index(names, " " $1 " ") { for (i = 2; i <= NF; ++i) print $i }' \
        "$repository/scripts/plugin-packages.txt"
}

# Every path that dpkg lists for the installed packages of the named lines, in dpkg's order; nothing for a
# package that is not installed.
bench_package_files() {
    local packages
    mapfile -t packages < <(bench_packages "$@")
    dpkg-query -L "${packages[@]}" 2> /dev/null || true
}

# The median of the numbers on standard input, nothing when there are none.
bench_median() {
    LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { if (NR > 0) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

bench_median_of() { printf '%s\n' "$@" | bench_median; }

bench_now() { echo "$EPOCHREALTIME"; }
bench_elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
bench_ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
bench_cpu() { awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo; }
