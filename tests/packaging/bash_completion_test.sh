#!/usr/bin/env bash
# The bash completion offers what the program's usage text names: its commands, its flags and
# the words a flag takes, read from the program being completed (here the build's, and a
# stand-in whose usage text names commands and flags the build may not have yet).
#   bash_completion_test.sh <program> <completion script>
set -euo pipefail
program=$(cd "$(dirname "${1:?program required}")" && pwd)/$(basename "$1")
script=${2:?completion script required}
work=$(mktemp -d /tmp/kovrin-completion-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

# shellcheck source=/dev/null
source "$script"
complete -p kovrin-migrate >/dev/null || { echo "FAIL: the script registers no completion for kovrin-migrate" >&2; exit 1; }

# offers <expected words, blank-separated> <COMP_WORDS as bash splits the line (the last is the word completed)...>
offers() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _kovrin_migrate
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  expected=$(printf '%s\n' $expected | sort | xargs)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: completing [${COMP_WORDS[*]}]: got [$got], expected [$expected]" >&2
    failures=$((failures + 1))
  fi
}

# The commands and flags as the usage text lists them, read apart from the completion script.
usage=$("$program" -h 2>&1 >/dev/null)
# A command's line starts with two blanks and its name; a summary too long to stand beside it has a
# line of its own, further in.
commands=$(awk '/^Commands:$/ {c = 1; next} /^$/ {c = 0} c && /^  [A-Za-z]/ {print $1}' <<<"$usage" | xargs)
flags=$(awk '/^  -/ {sub(/^  /, ""); print ($2 == "string" ? $1 "=" : $1)}' <<<"$usage" | xargs)
for word in up down version force drop status plan help; do
  [[ " $commands " == *" $word "* ]] || { echo "FAIL: the usage text lists no command $word: $commands" >&2; exit 1; }
done
for word in -driver= -dsn= -v -version -exit-code -format=; do
  [[ " $flags " == *" $word "* ]] || { echo "FAIL: the usage text lists no flag $word: $flags" >&2; exit 1; }
done

offers "$commands" "$program" ""
offers "$flags" "$program" "-"
offers "--driver= --dsn=" "$program" "--d"
offers "-v -version" "$program" "-v"
offers "postgres mysql" "$program" "-driver" "=" ""
offers "mysql" "$program" "-driver" "=" "m"
offers "postgres mysql" "$program" "--driver" ""
offers "-driver=mysql" "$program" "-driver=m"  # COMP_WORDBREAKS without "="
offers "" "$program" "-dsn" "=" ""
offers "down drop" "$program" "-dsn" "=" "postgres" ":" "//db/kovrin" "d"
offers "down drop" "$program" "-driver" "mysql" "-dsn" "x" "d"
offers "$commands" "$program" "-v" "--" ""
offers "" "$program" "-dsn=x" "up" ""
offers "" "$program" "-dsn=x" "down" "-"
offers "text json" "$program" "-format" "=" ""
offers "status" "$program" "-dsn=x" "st"
offers "up down force" "$program" "-dsn=x" "plan" ""
offers "down" "$program" "-format=json" "-dsn=x" "plan" "d"
offers "" "$program" "-dsn=x" "plan" "down" ""
offers "plan" "$program" "help" "pl"

# A program whose usage text has more: its commands and flags are offered as they appear.
cat >"$work/kovrin-migrate" <<'EOF'
#!/bin/sh
cat >&2 <<'USAGE'
kovrin-migrate: standalone Kovrin schema migration tool

Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> <command> [args]

Commands:
  up [N]            Apply all (or N) pending migrations
  status            List every version with its state
  plan [up | down N | force V]
                    Print what the command would send
  tables [all | mine]  List tables
  help [command]    Print a command's usage

  -exit-code
    	Exit with 3 when versions are pending, 4 when the version is dirty
  -format string
    	Output format: text | json (default "text")
  -v	Verbose logging
USAGE
EOF
chmod +x "$work/kovrin-migrate"
fake=$work/kovrin-migrate
offers "up status plan tables help" "$fake" ""
offers "-exit-code -format= -v" "$fake" "-"
offers "text json" "$fake" "-format" "=" ""
offers "json" "$fake" "-format" "j"
offers "up status plan tables help" "$fake" "-format=json" "help" ""
offers "status" "$fake" "help" "s"
offers "" "$fake" "status" ""
offers "up status plan tables help" "$fake" "-v" ""
offers "up down force" "$fake" "plan" ""
offers "all mine" "$fake" "tables" ""
offers "mine" "$fake" "tables" "m"

[ "$failures" = 0 ] || exit 1
echo "completion offers the usage text's words"
