#!/usr/bin/env bash
# nuget_test.sh: packs the Vlqx7310 package, checks its layout, installs it from a local folder
# feed into a fresh project, builds the sample host against it with mcs and signs with the
# simulated pad from an empty folder: once with the assembly loaded from the package's
# lib/net46/, once from an application folder that has the package's lib/net46/ and runtimes/.
#
#   nuget_test.sh SAMPLE.cs ASSEMBLY_DIR RID=LIBRARY=WRAPPER_DIR...   (as pack_nuget.sh takes them)
# NUGET, MCS and MONO name the programs.
set -euo pipefail

sample=$1 assembly=$2
shift 2
nuget=${NUGET:-nuget} mcs=${MCS:-mcs} mono=${MONO:-mono}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vlqx-nuget-XXXXXX")
trap 'rm -rf "$work"' EXIT
version=1.0.0
fail() { echo "nuget test: $*" >&2; exit 1; }

NUGET=$nuget bash "$here/pack_nuget.sh" "$work/feed" "$version" "$assembly" "$@" >/dev/null
package=$work/feed/Vlqx7310.$version.nupkg
listing=$(unzip -Z1 "$package")
expected=(lib/net46/Vlqx7310.Net.dll lib/net46/Vlqx7310.Net.dll.config)
for runtime in "$@"; do
  IFS='=' read -r rid library _ <<<"$runtime"
  expected+=("runtimes/$rid/native/$(basename "$library")"
             "runtimes/$rid/native/Wrapper/Velsig_WPF_Wrapper.exe")
done
for path in "${expected[@]}"; do
  grep -qx "$path" <<<"$listing" || fail "the package lacks $path: $listing"
done
echo "nuget test: ok   the package holds ${expected[*]}"

# A fresh project: the package from the folder feed only, no user's settings or caches.
mkdir -p "$work/project/bin"
cd "$work/project"
HOME=$work/project "$nuget" install Vlqx7310 -Version "$version" -Source "$work/feed" \
  -OutputDirectory packages -NonInteractive >/dev/null
lib=$work/project/packages/Vlqx7310.$version/lib/net46
[ -f "$lib/Vlqx7310.Net.dll" ] || fail "nuget install left no $lib/Vlqx7310.Net.dll"
"$mcs" -nologo -r:System.Core -r:"$lib/Vlqx7310.Net.dll" -out:bin/SampleHost.exe "$sample"

mkdir "$work/app"
cp "$lib"/* bin/SampleHost.exe "$work/app/"
cp -r "packages/Vlqx7310.$version/runtimes" "$work/app/"
mkdir "$work/empty"
cd "$work/empty"
for how in package app; do
  if [ $how = package ]; then
    run=(env -u LD_LIBRARY_PATH MONO_PATH="$lib" "$mono" "$work/project/bin/SampleHost.exe")
  else
    run=(env -u LD_LIBRARY_PATH -u MONO_PATH "$mono" "$work/app/SampleHost.exe")
  fi
  # The previous run's companion may still be ending (and, outside a PID namespace of its own,
  # another run's companion may be there): the open refuses with 21 until it has ended.
  for attempt in $(seq 20); do
    if output=$("${run[@]}" "$work/signed-$how"); then break; fi
    grep -q "(21)" <<<"$output" && [ "$attempt" -lt 20 ] || fail "$how: the sample did not sign: $output"
    sleep 1
  done
  grep -q "^outcome Signed" <<<"$output" || fail "$how: no signature: $output"
  [ -n "$(ls "$work/signed-$how")" ] || fail "$how: no file in the output folder"
  echo "nuget test: ok   signed with the assembly from the $how folder"
done
