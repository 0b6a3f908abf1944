#!/usr/bin/env bash
# pack_nuget.sh: the Vlqx7310 NuGet package, built offline with Mono's nuget.
#
#   pack_nuget.sh OUT_DIR VERSION ASSEMBLY_DIR RID=LIBRARY=WRAPPER_DIR...
# ASSEMBLY_DIR holds Vlqx7310.Net.dll and Vlqx7310.Net.dll.config (lib/net46/); for each RID
# (linux-x64, win-x86, win-x64) LIBRARY lands in runtimes/RID/native/ under its own file name
# (give the versioned one: libvlqx7310.so.1, VLQX7310.dll) and WRAPPER_DIR's files (the
# companion and what it loads beside itself) in runtimes/RID/native/Wrapper/.
# NUGET names the program (nuget), STRIP the strip program for the linux-x64 files (strip;
# empty: none).
set -euo pipefail

[ $# -ge 4 ] || { echo "usage: $0 OUT_DIR VERSION ASSEMBLY_DIR RID=LIBRARY=WRAPPER_DIR..." >&2
                  exit 2; }
out=$1 version=$2 assembly=$3
shift 3
nuget=${NUGET:-nuget}
strip=${STRIP-strip}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/lib/net46"
cp "$assembly/Vlqx7310.Net.dll" "$assembly/Vlqx7310.Net.dll.config" "$stage/lib/net46/"
for runtime in "$@"; do
  IFS='=' read -r rid library wrapper <<<"$runtime"
  case $rid in
    linux-x64|win-x86|win-x64) ;;
    *) echo "unknown runtime $rid (linux-x64, win-x86, win-x64)" >&2; exit 2 ;;
  esac
  [ -f "$library" ] || { echo "$rid: no library at $library" >&2; exit 1; }
  [ -f "$wrapper/Velsig_WPF_Wrapper.exe" ] ||
    { echo "$rid: no companion at $wrapper/Velsig_WPF_Wrapper.exe" >&2; exit 1; }
  native=$stage/runtimes/$rid/native
  mkdir -p "$native/Wrapper"
  cp -L "$library" "$native/"
  # The product's companion and its modules; never a test's double.
  find -L "$wrapper" -maxdepth 1 -type f \( -name Velsig_WPF_Wrapper.exe -o -name '*.so' \
    -o -name '*.dll' \) -exec cp -L {} "$native/Wrapper/" \;
  if [ "$rid" = linux-x64 ] && [ -n "$strip" ]; then
    # Symbols are a tenth of the library's size; nothing loads them.
    find "$native" -type f -exec "$strip" --strip-unneeded {} \;
  fi
done
# The package manifest, under the extension nuget pack takes.
cp "$here/Vlqx7310.package.xml" "$stage/Vlqx7310.nuspec"
# HOME: nuget keeps its caches and settings there; none of the user's apply.
HOME=$stage "$nuget" pack "$stage/Vlqx7310.nuspec" -BasePath "$stage" -OutputDirectory "$out" \
  -Properties "version=$version" -NoPackageAnalysis -NonInteractive >/dev/null
ls "$out/Vlqx7310.$version.nupkg"
