#!/usr/bin/env bash
# The layer check passes on the tree and fails, naming file and line, once a lower
# layer includes a higher one.
set -euo pipefail
ROOT=$1
"$ROOT/scripts/check-includes" "$ROOT/src" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$ROOT/src" "$work/src"
printf '#include "sip/ua/ua.h"\n' >>"$work/src/sip/grammar/uri.cpp"
if out=$("$ROOT/scripts/check-includes" "$work/src"); then
  echo "a planted upward include was not reported"
  exit 1
fi
line=$(wc -l <"$work/src/sip/grammar/uri.cpp")
grep -q "^src/sip/grammar/uri.cpp:$line: sip/grammar may not include sip/ua/ua.h$" <<<"$out" || {
  echo "unexpected report: $out"
  exit 1
}
