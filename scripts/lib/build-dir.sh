# Sourced by the scripts after they set $here (the checkout): exports
# BUILD_DIR, default "build", a relative one taken from the checkout.
export BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$here/$BUILD_DIR" ;; esac
