#!/usr/bin/env bash
# deploy_notices.sh DEPLOY SOURCE
# The deployment folder carries the program's licence and the third-party notices beside lumarest.exe,
# as in the sources, and the notices name every DLL shipped there, so that a library added to the
# deployment is not shipped without its notice.
set -euo pipefail
deploy="$1" source="$2"
notices="$source/packaging/THIRD-PARTY-NOTICES.txt"
faults=0
for file in LICENSE THIRD-PARTY-NOTICES.txt; do
    if ! cmp -s "$deploy/$file" "$(find "$source/LICENSE" "$notices" -name "$file")"; then
        echo "$deploy/$file is missing or differs from the sources" >&2
        faults=1
    fi
done
while IFS= read -r dll; do
    if ! grep -qF "$(basename "$dll")" "$notices"; then
        echo "$notices does not name ${dll#"$deploy"/}" >&2
        faults=1
    fi
done < <(find "$deploy" -name '*.dll')
exit "$faults"
