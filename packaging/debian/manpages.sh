#!/usr/bin/env bash
# Makes the manual pages kordex-cli(1) and kordex-sim(1) from the programs' own --help, in the
# language each program speaks, so that they never say other than the programs do:
#   manpages.sh BIN_DIR VERSION OUT_DIR
# kordex-sim's English help has the usual shape, and help2man turns it into a page. kordex-cli's
# help is Russian and laid out by hand (help2man mistakes its lines for option lists and garbles
# Cyrillic), so its page carries the help as it is, in a block that keeps its lines.
set -euo pipefail
bin=$1
version=$2
out=$3
mkdir -p "$out"
export LC_ALL=C.UTF-8
date=$(date -u +%Y-%m-%d)

help2man --no-info --name "simulated instrument on a pseudo-terminal" \
  --version-string "$version" "$bin/kordex-sim" >"$out/kordex-sim.1"
printf '.SH "SEE ALSO"\n.BR kordex\\-cli (1)\n' >>"$out/kordex-sim.1"

{
  printf '.\\" -*- coding: UTF-8 -*-\n'
  printf '.\\" Made by packaging/debian/manpages.sh from kordex-cli --help.\n'
  printf '.TH KORDEX-CLI 1 "%s" "kordex-cli %s" "Kordex"\n' "$date" "$version"
  printf '.SH ИМЯ\n'
  printf 'kordex-cli \\- работа со стеком модулей прибора без окна\n'
  printf '.SH ОБЗОР\n'
  printf '.B kordex-cli\n.I команда\n.RI [ параметры ]\n'
  printf '.SH ОПИСАНИЕ\n'
  printf '.nf\n'
  # The help as it is: backslashes and lines that start with a control character escaped.
  "$bin/kordex-cli" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
  printf '.fi\n'
  printf '.SH "ИНВЕНТАРИЗАЦИЯ ПАРКА ПРИБОРОВ"\n'
  printf '.nf\n'
  "$bin/kordex-cli" inventory --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
  printf '.fi\n'
  printf '.SH "СМОТРИТЕ ТАКЖЕ"\n'
  printf '.BR kordex\\-sim (1)\n'
  printf '.PP\nРуководство пользователя: /usr/share/doc/kordex/kordex-guide.html\n'
  printf '.PP\n/usr/share/doc/kordex/README.md\n'
} >"$out/kordex-cli.1"
