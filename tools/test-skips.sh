#!/usr/bin/env bash
# Names the tests of a CTest run that skipped themselves, grouped by the reason each gave, and
# how to run them. CTest counts a skipped GoogleTest case as passed, so its summary alone does
# not tell.
#   tools/test-skips.sh build/Testing/Temporary/LastTest.log
set -uo pipefail
log=${1:?the LastTest.log of a ctest run}
[[ -r $log ]] || exit 0
awk -v root="$(id -u)" '
  # "3/841 Test: Suite.Case" opens the output of one test.
  /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; taking = 0; next }
  # GoogleTest writes "file:line: Skipped", then the reason, then "[  SKIPPED ] Suite.Case".
  /: Skipped$/ { taking = 1; reason = ""; next }
  /^\[  SKIPPED \] / {
    if (name == "" || (name in seen)) next
    seen[name] = 1
    if (reason == "") reason = "no reason given"
    if (!(reason in count)) order[++reasons] = reason
    count[reason]++
    if (count[reason] <= 3) names[reason] = names[reason] (count[reason] > 1 ? ", " : "") name
    ++total
    taking = 0
    next
  }
  taking && /^\[/ { taking = 0 }
  taking { reason = (reason == "" ? $0 : reason " " $0) }
  END {
    if (total == 0) exit
    one = total == 1
    printf "\n%d test%s skipped %s (CTest counts %s among the passed):\n", total,
           (one ? "" : "s"), (one ? "itself" : "themselves"), (one ? "it" : "them")
    for (i = 1; i <= reasons; ++i) {
      r = order[i]
      # Worked out apart: among the arguments of printf, awk reads ">" as a redirection.
      more = count[r] > 3 ? ", ..." : ""
      printf "  %4d  %s: %s%s\n", count[r], r, names[r], more
    }
    if (root != 0)
      print "Most need root (a private network or mount namespace, another user): run them with" \
            "\n  sudo tools/test.sh   (or sudo ctest --preset default -R <name>)"
    else
      print "They need what the reason names on this machine (chromium, a network namespace, ...)."
  }
' "$log"
