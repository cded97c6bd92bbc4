#!/usr/bin/env bash
# Shows that the layering check catches what it states (CTest runs it as "layering_planted"): the
# tree's sources are copied to a temporary folder, the copy passes, and then each include or link
# below is planted into the copy alone and must pass or fail with its rule named.
#
#   tests/layering/layering_test.sh <source folder>
set -euo pipefail
root=$(cd "${1:?source folder}" && pwd)
check=$root/tools/layering.sh
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

# Only what the check reads: the sources and the CMake files, in their folders.
(cd "$root" && find . \( -name '.?*' -o -path './build*' \) -prune -o -type f \
  \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name CMakeLists.txt \) \
  -print0 | xargs -0 cp --parents -t "$copy")

failures=0
run() {  # run <what> <expected: pass | the failure text> [<link list>]
  local what=$1 expected=$2 links=${3:-} out status=0
  out=$("$check" "$copy" ${links:+"$links"} 2>&1) || status=$?
  if [[ $expected == pass ]]; then
    if [[ $status -ne 0 ]]; then
      echo "FAIL: $what: the check failed:"
      echo "$out"
      failures=$((failures + 1))
    fi
  elif [[ $status -eq 0 || $out != *"$expected"* ]]; then
    echo "FAIL: $what: expected a failure saying \"$expected\", got status $status:"
    echo "$out"
    failures=$((failures + 1))
  fi
}

run "the copied tree" pass

# file in the copy | its include | pass, or what the failure says
cases=(
  "server/webrtc/Planted.cc|server/udp/SarvonConductor.h|server/webrtc/ includes server/udp/"
  "server/udp/Planted.cc|server/webrtc/WebRTCConductor.h|server/udp/ includes server/webrtc/"
  "server/webrtc/Planted.cc|../udp/SarvonConductor.h|server/webrtc/ includes server/udp/"
  "server/core/Planted.cc|server/webrtc/WebRTCConductor.h|server/core/ includes server/webrtc/"
  "server/core/Planted.cc|server/udp/SarvonConductor.h|server/core/ includes server/udp/"
  "server/core/Planted.cc|server/program/Conductor.h|server/core/ includes server/program/"
  "server/core/tests/Planted_test.cc|server/udp/SarvonConductor.h|server/core/ includes server/udp/"
  "server/transport/Planted.cc|server/core/ServerConfig.h|server/transport/ includes server/core/"
  "modules/input/Planted.cc|server/webrtc/DataChannelRecords.h|modules/ includes server/webrtc/"
  "server/Planted.cc|platform/Mutex.h|a source of server/ outside its parts"
  "server/SarvonServer/Planted.cc|server/core/ServerConfig.h|a source of server/ outside its parts"
  "server/webrtc/Planted.cc|server/core/ServerConfig.h|pass"
  "server/udp/tests/Planted_test.cc|server/transport/PeerSocketServer.h|pass"
  "server/program/Planted.cc|server/udp/SarvonConductor.h|pass"
  "bench/video/Planted.cc|server/webrtc/AvcEncoderImpl.h|pass"
  "updater/window/Planted.cc|updater/stages/UpdateStageMachine.h|updater/window/ includes updater/stages/"
  "updater/window/tests/Planted_test.cc|updater/stages/UpdaterWidget.h|updater/window/ includes updater/stages/"
  "updater/core/Planted.cc|updater/window/StageView.h|updater/core/ includes updater/window/"
  "updater/core/Planted.cc|../download/InstallerDownload.h|updater/core/ includes updater/download/"
  "updater/launcher/Planted.cc|updater/window/UpdaterWindow.h|updater/launcher/ includes updater/window/"
  "updater/Planted.cc|updater/core/UpdateStage.h|a source of updater/ outside its parts"
  "updater/stages/Planted.cc|updater/window/StageView.h|pass"
  "updater/launcher/tests/Planted_test.cc|updater/window/tests/XScreen.h|pass"
  "modules/audio/Planted.cc|modules/cursor/CursorModule.h|modules/audio/ includes modules/cursor/"
  "modules/input/Planted.cc|signal/MessageFields.h|modules/ includes signal/: a module reaches only"
  "modules/cursor/Planted.cc|tests/support/Wait.h|modules/ includes tests/: a module reaches only"
  "modules/Planted.cc|common/Export.h|a source of modules/ outside its parts"
  "modules/padrelay/tests/Planted_test.cc|modules/input/tests/InstalledInput.h|pass"
  "modules/cursor/tests/Planted_test.cc|outside/vhubctl/VhubctlInspect.h|pass"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  mkdir -p "$copy/$(dirname "$file")"
  printf '#include "%s"\n' "$include" >"$copy/$file"
  run "$file including $include" "$expected"
  rm "$copy/$file"
done

# target folder | library folder | pass, or what the failure says
links=(
  "server/webrtc|server/udp|server/webrtc/ links tolvane_planted of server/udp/"
  "server/core/tests|server/webrtc|server/core/ links tolvane_planted of server/webrtc/"
  "daemon|server/program|daemon/ links tolvane_planted of server/program/"
  "server/program|server/webrtc|pass"
  "updater/window|updater/stages|updater/window/ links tolvane_planted of updater/stages/"
  "updater/launcher/tests|updater/window|updater/launcher/ links tolvane_planted of updater/window/"
  "updater/RenewPanel|updater/stages|pass"
  "modules/cursor|modules/audio|modules/cursor/ links tolvane_planted of modules/audio/"
  "modules/audio|telemetry|modules/ links tolvane_planted of telemetry/"
  "modules/input/tests|tests/support|pass"
)
for l in "${links[@]}"; do
  IFS='|' read -r from to expected <<<"$l"
  echo "planted $from tolvane_planted $to" >"$copy/links.txt"
  run "a target of $from linking a library of $to" "$expected" "$copy/links.txt"
done

if [[ $failures -ne 0 ]]; then
  echo "layering_test: $failures case(s) above went the wrong way"
  exit 1
fi
echo "layering_test: the copied tree passes and every planted case goes its way"
