#!/usr/bin/env bash
# Fails when clang-format would change any C++ file of the tree: the dialect in .clang-format is
# the one every file is written in. Usage: check_format.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
root="${1:?source folder}"
clang_format="${2:-clang-format-14}"
cd "$root"
mapfile -d '' files < <(find src apps tests bench fuzz tools \
    -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 | sort -z)
if ((${#files[@]} == 0)); then
  echo "no C++ files found under $root" >&2
  exit 1
fi
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 40 -P "$(nproc)" "$clang_format" --style=file --dry-run 2>&1 || true)
if [[ -n "$report" ]]; then
  printf '%s\n' "$report" | grep -E '^[^ ].*(warning|error):' | cut -d: -f1 | sort -u |
    sed 's/^/not formatted: /'
  echo "run: clang-format-14 -i <file> (${#files[@]} files checked)" >&2
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
