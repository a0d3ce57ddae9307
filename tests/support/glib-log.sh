# Sourced by the suites that run the desktop program. GTK, GDK, GLib and WebKit report a misuse
# (a NULL passed, a widget used after destroy, a window touched before it exists) as a CRITICAL
# or WARNING line on standard error and go on; the suites run the program with
# G_DEBUG=fatal-criticals, which ends it at the first CRITICAL, and look for those lines:
#   glib_log_clean FILE...   prints each such line as "FILE: LINE" and succeeds only when there
#                            is none.
glib_log_clean() {
  # GLib's own format: "(program:pid): Domain-LEVEL **: time: message".
  local pattern='^\([^()]*:[0-9]+\): ([A-Za-z0-9_.-]+-)?(CRITICAL|WARNING|ERROR) \*\*' clean=0 f
  for f in "$@"; do
    [ -f "$f" ] || continue
    if grep -qE "$pattern" "$f"; then
      grep -E "$pattern" "$f" | sed "s|^|$f: |"
      clean=1
    fi
  done
  [ $clean -eq 0 ]
}
