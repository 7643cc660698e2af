# shellcheck shell=bash
# Sourced by the refresh scripts of the KitKat parts (refresh-kitkat-system.sh,
# refresh-kitkat-init.sh): reads a build's notice page (system/etc/NOTICE.html,
# one table row for each licence text, listing the files it covers).
#   noticeText PAGE FILE   the licence text of FILE's row (FILE as the page
#                          lists it, such as /system/bin/linker), entities
#                          decoded; nothing when no row lists FILE
noticeText() {
  awk -v file="$2 <br/>" '
    /^<tr id=/ { covered = 0; text = 0 }
    $0 == file { covered = 1 }
    covered && /<pre class="license-text">/ { text = 1; next }
    covered && text && /<\/pre><!-- license-text -->/ { exit }
    covered && text { print }
  ' "$1" |
    sed -e 's/&quot;/"/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e "s/&#39;/'/g" -e "s/&apos;/'/g" -e 's/&amp;/\&/g'
}
