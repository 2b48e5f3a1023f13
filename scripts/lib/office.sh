# Shared by the tree's office commands (sourced, not run): each is a program of its own on the
# database layer the terminals use (src/office), and the script only finds it and hands over.

# Replaces the shell with the built program counsel-NAME, the arguments after NAME its own: the
# one scripts/test builds under build/ (BUILD_DIR names another), or scripts/package's. The
# program is the process itself, so a signal sent to the script reaches it.
exec_office_program() {
  local name=$1 root built program=''
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  for built in "${BUILD_DIR:-$root/build}/src/counsel-$name" "$root/build-package/src/counsel-$name"; do
    [ -x "$built" ] && { program=$built; break; }
  done
  if [ -z "$program" ]; then
    echo "counsel-$name is not built in this tree (build/src/counsel-$name): run scripts/test or scripts/package first;" \
      "on a PC with the packages run counsel-$name" >&2
    exit 1
  fi
  # The guides the program names are the tree's own (the SQL it runs is built into it).
  export COUNSEL_GUIDE_DIR=$root/docs
  exec -a "$name" "$program" "$@"
}
