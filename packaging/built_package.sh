# Sourced by the package's tests: builds the Debian package from the build folder $1 into the
# test's own folder $2 (cpack's work files with it, so that tests run side by side) and sets
# `deb` to the package's path.
built_package() {
  (cd "$2" && cpack -G DEB --config "$1/CPackConfig.cmake" -B "$2/out" >/dev/null) ||
    { echo "FAULT: cpack could not build the package" >&2; exit 1; }
  deb=$(ls "$2"/out/*.deb)
}
