#!/usr/bin/env bash
# R CMD check of the vortab R package's tarball, as a reviewer runs it
# (without the PDF manual, the CRAN incoming checks off): no error, and no
# warning but the one about the C++ standard's flag, which this R has no
# CXX_STD entry for.
#   test_r_check.sh TARBALL
set -euo pipefail
tarball=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/r-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
_R_CHECK_CRAN_INCOMING_=false MAKEFLAGS=-j2 R CMD check --no-manual "$tarball" >check.log 2>&1 || status=$?
log=vortab.Rcheck/00check.log
if [ "$status" -ne 0 ] || grep -q '\.\.\. ERROR' "$log"; then
  cat check.log
  exit 1
fi
# Each warning's check line, and the C++ standard's flag the only one. R
# checks the syntax of a UTF-8 package in en_US.UTF-8: on a machine without
# that locale (a base system has C.UTF-8 alone) it warns that it cannot set
# it, which says nothing of the package; that warning, with only that
# text, is taken out first.
if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
  if grep -A3 'checking R files for syntax errors ... WARNING' "$log" | sed 1d |
    grep -v '^\* ' | grep -vq 'Sys.setlocale("LC_CTYPE", "en_US.UTF-8")\|en_US.UTF-8" cannot be honored'; then
    :
  else
    echo "(no en_US.UTF-8 locale here: R's warning that it cannot set it is not the package's)"
    sed -i '/checking R files for syntax errors ... WARNING/d' "$log"
  fi
fi
warnings=$(grep '\.\.\. WARNING' "$log" || true)
if [ "$warnings" != "* checking compilation flags in Makevars ... WARNING" ] ||
  ! grep -A2 'compilation flags in Makevars ... WARNING' "$log" | grep -q -- '-std=gnu++23'; then
  echo "unexpected warnings:"
  cat "$log"
  exit 1
fi
if grep -i 'version' "$log" | grep -q 'NOTE'; then
  echo "a note about the version:"
  cat "$log"
  exit 1
fi
grep '^Status' "$log"
