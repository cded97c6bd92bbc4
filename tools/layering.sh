#!/usr/bin/env bash
# Checks the directions between the tree's top folders (CTest runs it as "layering"):
#   platform/   includes no other folder of the tree;
#   common/     includes only platform/;
#   rtc/        includes only platform/;
#   (the tests of these three may also include the shared test support in tests/)
#   GStreamer and GLib are included and called only in rtc/gst/ (and by the layer's own tests and
#   benchmarks, which drive webrtcbin peers); nothing else includes rtc/gst/, and no folder outside
#   rtc/ asks pkg-config for a GStreamer module;
#   outside/    a stand-in links no library of a deliverable: it is the peer the deliverable is
#               tested against, so it must not share that code (its own tests are not bound),
#               unless it is built on purpose as that library's test peer (a client program on
#               the library's own client role) and says so: TOLVANE_TEST_PEER_OF <library>.
# Three folders are split in parts: every source belongs to one part, and the parts include and
# link only the parts named here (their tests too).
# Inside server/:
#   server/transport/  the UDP transport library: no other part;
#   server/core/       what the program and both streaming modes share: transport;
#   server/webrtc/     the WebRTC session: core and transport, never the UDP mode;
#   server/udp/        the UDP transport mode: core and transport, never the WebRTC session;
#   server/program/    the program (entry and Conductor), which wires the core and both modes.
# Outside server/, only the benchmarks reach the modes or the program; the rest stops at the
# core and the transport.
# Inside updater/, core is at the bottom and the window below the stage machine:
#   updater/core/        update information, recovery state, probes: no other part;
#   updater/download/    the installer's download and verification: core;
#   updater/window/      the window and its texts: core and download;
#   updater/stages/      the stage machine and the window it drives: core, download and window;
#   updater/launcher/    UpDate.exe, which stages and starts the window program: core only;
#   updater/RenewPanel/  the window program: every part but the launcher.
# Inside modules/, each module is a library of its own (audio, cursor, input, padrelay) and
# reaches no other module; of the tree's other folders a module includes and links only platform/
# and common/ (its tests also tests/ and outside/).
# In updater/ and modules/, a part's tests may also use the test support (tests/) of the others.
# Deliverables are every top folder that is not platform, common, rtc, outside, tests, bench,
# tools or cmake, so a new folder is bound as soon as it exists.
#
#   tools/layering.sh <source folder> [<link list>]
# The link list has one "target target-folder library library-folder [test-peer]" line per direct
# link of a target of the tree to a library of the tree (tests/CMakeLists.txt writes it).
set -euo pipefail
root=$(cd "${1:?source folder}" && pwd)
links=${2:-}
cd "$root"

# Top folders of the tree (build folders and hidden ones are not part of it).
folders=$(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%f\n' |
  sort | tr '\n' ' ')

sources=$(find . \( -name '.?*' -o -path './build*' \) -prune -o -type f \
  \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \) -printf '%P\n' | sort)
cmakes=$(find . \( -name '.?*' -o -path './build*' \) -prune -o -type f -name CMakeLists.txt \
  -printf '%P\n' | sort)

status=0
{
  # Every #include line and every GStreamer or GObject call, as "file:line:text".
  # shellcheck disable=SC2086
  grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]|\<(gst|g_object|g_signal)_[a-z0-9_]+[[:space:]]*\(' \
    $sources || true
  # shellcheck disable=SC2086
  grep -HniE 'gstreamer-[0-9a-z.-]+' $cmakes | sed 's/^/cmake:/' || true
  if [[ -n $links ]]; then
    sort -u "$links" | sed 's/^/link:/'
  fi
} | awk -v folders="$folders" '
function top(path) { sub(/\/.*/, "", path); return path }
function isTest(path) { return path ~ /(^|\/)tests\// || top(path) == "tests" || top(path) == "bench" }
function isDeliverable(folder) {
  return (folder in project) && !(folder in layer) && folder != "outside" && folder != "tests" &&
         folder != "bench" && folder != "tools" && folder != "cmake"
}
function gstAllowed(path) {
  return path ~ /^rtc\/gst\// || (top(path) == "rtc" && isTest(path)) || path ~ /^bench\/rtc\//
}
# The include path as a path from the root when it names a folder of the tree, else "".
function treePath(file, included,    dir, n, parts, out, i, k) {
  if (included ~ /^\.\.?\//) {
    dir = file
    sub(/[^\/]*$/, "", dir)
    n = split(dir included, parts, "/")
    k = 0
    for (i = 1; i <= n; ++i) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (k > 0) --k; continue }
      out[++k] = parts[i]
    }
    included = ""
    for (i = 1; i <= k; ++i) included = included (i > 1 ? "/" : "") out[i]
  }
  return (index(included, "/") && (top(included) in project)) ? included : ""
}
function fail(where, why) { print where ": " why; bad = 1 }
# The part a path lies in ("core", "webrtc", ...) when its top folder is split in parts, "?" for
# a source of such a folder outside every part, "" in a folder that is not split.
function partOf(path,    parts) {
  if (!(top(path) in partList)) return ""
  split(path, parts, "/")
  return ((top(path) "/" parts[2]) in partLayer) ? parts[2] : "?"
}
# Fails where a file or target of one part reaches another part it may not, where a folder
# outside server/ reaches beyond its core and transport, and where a module reaches a top folder
# other than platform/ and common/.
function checkParts(where, from, to, what,    folder, fromPart, toPart, allowed) {
  if (top(from) == "modules" && top(to) != "modules" && top(to) in project) {
    allowed = " platform common " (isTest(from) ? "tests outside " : "")
    if (index(allowed, " " top(to) " ") == 0)
      fail(where, "modules/ " what " " top(to) "/: a module reaches only platform/ and common/" \
           (isTest(from) ? " (its tests also tests/ and outside/)" : ""))
  }
  folder = top(to)
  toPart = partOf(to)
  if (toPart == "" || toPart == "?") return
  if (top(from) != folder) {
    if (folder == "server" && toPart != "core" && toPart != "transport" && top(from) != "bench")
      fail(where, top(from) "/ " what " server/" toPart "/: outside server/ only the core and " \
           "the transport are reached")
    return
  }
  fromPart = partOf(from)
  if (fromPart == "?") return
  allowed = partLayer[folder "/" fromPart]
  if (index(" " allowed " ", " " toPart " ") > 0) return
  if ((folder in sharedTestSupport) && isTest(from) && index(to, folder "/" toPart "/tests/") == 1)
    return
  fail(where, folder "/" fromPart "/ " what " " folder "/" toPart "/: " folder "/" fromPart \
       "/ may reach only " folder "/ " allowed)
}
BEGIN {
  partList["server"] = "transport core webrtc udp program"
  partLayer["server/transport"] = "transport"
  partLayer["server/core"] = "transport core"
  partLayer["server/webrtc"] = "transport core webrtc"
  partLayer["server/udp"] = "transport core udp"
  partLayer["server/program"] = "transport core webrtc udp program"
  partList["updater"] = "core download window stages launcher RenewPanel"
  partLayer["updater/core"] = "core"
  partLayer["updater/download"] = "core download"
  partLayer["updater/window"] = "core download window"
  partLayer["updater/stages"] = "core download window stages"
  partLayer["updater/launcher"] = "core launcher"
  partLayer["updater/RenewPanel"] = "core download window stages RenewPanel"
  partList["modules"] = "audio cursor input padrelay"
  partLayer["modules/audio"] = "audio"
  partLayer["modules/cursor"] = "cursor"
  partLayer["modules/input"] = "input"
  partLayer["modules/padrelay"] = "padrelay"
  sharedTestSupport["updater"] = 1
  sharedTestSupport["modules"] = 1
  n = split(folders, list, " ")
  for (i = 1; i <= n; ++i) project[list[i]] = 1
  layer["platform"] = "platform"
  layer["common"] = "platform common"
  layer["rtc"] = "platform rtc"
}
/^link:/ {
  split(substr($0, 6), f, " ")
  # f: target, its folder, library, its folder, "test-peer" when declared
  if (top(f[2]) == "outside" && !isTest(f[2] "/") && isDeliverable(top(f[4])) && f[5] != "test-peer")
    fail(f[2] "/CMakeLists.txt", "stand-in " f[1] " links " f[3] " of the deliverable " top(f[4]) "/")
  checkParts(f[2] "/CMakeLists.txt: " f[1], f[2] "/", f[4] "/", "links " f[3] " of")
  next
}
/^cmake:/ {
  split(substr($0, 7), f, ":")
  if (top(f[1]) != "rtc" && f[1] !~ /^bench\/rtc\//)
    fail(f[1] ":" f[2], "GStreamer is linked only by rtc/ (a deliverable links tolvane_rtc)")
  next
}
{
  file = $0
  sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  lineNo = rest
  sub(/:.*/, "", lineNo)
  text = substr(rest, length(lineNo) + 2)
  where = file ":" lineNo
  folder = top(file)
  if (partOf(file) == "?" && !(file in strayReported)) {
    strayReported[file] = 1
    fail(file, "a source of " folder "/ outside its parts (" partList[folder] ")")
  }
  if (text !~ /^[[:space:]]*#[[:space:]]*include/) {
    # A call; lines that only comment are left alone.
    if (text !~ /^[[:space:]]*(\/\/|\*|\/\*)/ && !gstAllowed(file))
      fail(where, "calls GStreamer or GObject outside rtc/gst/")
    next
  }
  included = text
  sub(/^[^<"]*[<"]/, "", included)
  sub(/[">].*$/, "", included)
  if (included ~ /^(gst|glib|gio|gobject|gmodule)\// || included ~ /^glib(-object)?\.h$/) {
    if (!gstAllowed(file))
      fail(where, "includes <" included ">: GStreamer and GLib belong to rtc/gst/")
    next
  }
  path = treePath(file, included)
  if (path == "") next
  checkParts(where, file, path, "includes")
  if (path ~ /^rtc\/gst\// && folder != "rtc" && folder != "bench")
    fail(where, "includes " path ": rtc/gst/ is reached only through the rtc/ API")
  if (folder in layer) {
    allowed = " " layer[folder] " " (isTest(file) ? "tests " : "")
    if (index(allowed, " " top(path) " ") == 0)
      fail(where, folder "/ includes " path ": " folder "/ may include only " layer[folder] \
           (isTest(file) ? " and tests" : ""))
  }
}
END { exit bad }
' || status=1

if [[ $status -ne 0 ]]; then
  echo "layering: the folders above break the include and link directions (see tools/layering.sh)"
fi
exit $status
