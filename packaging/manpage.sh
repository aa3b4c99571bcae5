#!/bin/bash
# Writes a program's manual page from its own --help, so that the page says exactly what the
# program says and can't fall behind it. The help texts are laid out for a terminal (columns,
# continuation lines), so the page keeps them as they are, in no-fill blocks.
#   manpage.sh OUTPUT.1.gz NAME SUMMARY VERSION DATE SEE_ALSO [--commands] -- PROGRAM [ARGS]
# With --commands, every "  NAME COMMAND" line of the help names a command whose own
# `PROGRAM COMMAND --help` goes into a COMMANDS section.
# The help is asked with a neutral environment: HOME is "~", so that a default path under the
# user's home reads ~/... rather than the home of whoever built the page.
set -euo pipefail
output="$1" name="$2" summary="$3" version="$4" date="$5" see_also="$6"
shift 6
commands=0
if [ "$1" = --commands ]; then commands=1; shift; fi
[ "$1" = -- ] || { echo "manpage.sh: -- PROGRAM expected" >&2; exit 2; }
shift

help_of() {
  env -i PATH="$PATH" HOME="~" LC_ALL=C.UTF-8 PYTHONDONTWRITEBYTECODE=1 "$@" --help ||
    { echo "manpage.sh: $* --help failed" >&2; return 1; }
}

# Text as roff prints it literally: backslashes, minus signs and quotes as typed, and no line
# taken for a request.
roff_text() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/'/\\\\(aq/g" -e 's/`/\\(ga/g' -e 's/^\./\\\&./'
}

verbatim() {
  printf '.nf\n'
  roff_text
  printf '.fi\n'
}

help="$(help_of "$@")"
[ -n "$help" ] || { echo "manpage.sh: $* --help printed nothing" >&2; exit 1; }

page="$(mktemp)"
trap 'rm -f "$page"' EXIT
{
  printf '.\\" -*- coding: UTF-8 -*-\n'
  printf '.\\" Made by manpage.sh from %s --help.\n' "$name"
  printf '.TH %s 1 "%s" "Brivaner %s" "Brivaner"\n' "${name^^}" "$date" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$(printf '%s' "$summary" | roff_text)"
  printf '.SH DESCRIPTION\n'
  printf '%s\n' "$help" | verbatim
  if ((commands)); then
    printf '.SH COMMANDS\n'
    for command in $(printf '%s\n' "$help" | sed -n "s/^  $name \\([a-z][a-z-]*\\).*/\\1/p"); do
      printf '.SS %s\n' "$command"
      help_of "$@" "$command" | verbatim
    done
  fi
  printf '.SH SEE ALSO\n%s\n' "$(printf '%s' "$see_also" | roff_text)"
} > "$page"
gzip -9n < "$page" > "$output.tmp"
mv "$output.tmp" "$output"
