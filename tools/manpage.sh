#!/usr/bin/env bash
# Writes the velk(1) manual page from the tool's own help texts, so that
# the page lists every command the tool has and says what its --help says.
# Usage: manpage.sh VELK_BINARY VERSION OUTPUT
set -euo pipefail
velk=$1 version=$2 out=$3

# roff treats a leading dot or quote as a request and backslashes as escapes.
escape() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" -e 's/-/\\-/g'; }

commands=$("$velk" --help | awk '/^commands:/ {on = 1; next} on && NF {print $1}')
{
    printf '.TH VELK 1 "" "velk %s" "User Commands"\n' "$version"
    printf '.SH NAME\nvelk \\- describe, convert and make raster images\n'
    printf '.SH SYNOPSIS\n.B velk\n.I COMMAND\n[\\fIARGS\\fR...]\n'
    printf '.SH DESCRIPTION\n'
    printf 'The command-line tool of the velk imaging library. Each command below is\n'
    printf 'shown with its own \\fB\\-\\-help\\fR text.\n'
    printf '.SH COMMANDS\n'
    for command in $commands; do
        printf '.SS %s\n.nf\n' "$command"
        "$velk" "$command" --help | escape
        printf '.fi\n'
    done
    printf '.SH EXIT STATUS\n'
    printf '0 when everything asked was done, 1 when a step failed (the reason, with\n'
    printf 'the library'"'"'s status code, goes to standard error), 2 for bad usage.\n'
    printf '.SH ENVIRONMENT\n.TP\n.B TMPDIR\n'
    printf 'where images too large for memory are kept while they are worked on\n'
    printf '(default /tmp).\n'
} > "$out"
