# Sourced by the set-up scripts: installs the Debian packages they name when
# any is missing, as root; otherwise prints the line to run and stops.
need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        { apt-get install -y "${missing[@]}" || { apt-get update && apt-get install -y "${missing[@]}"; }; } >/dev/null \
            || { echo "apt-get install failed for: ${missing[*]}"; exit 1; }
    else
        echo "These Debian packages are needed. Run:"
        echo "  sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
}

# libisofs is the tests' oracle for the image reader (the programs read images
# themselves); xorriso and genisoimage make images for the tests and the demo.
build_packages=(cmake make g++ pkg-config libgtest-dev libisofs-dev xorriso genisoimage)
# bench/run.sh times with hyperfine and /usr/bin/time; a test runs it on tiny fixtures.
# strace shows that a request on a shelf opens the one disc on its path.
build_packages+=(hyperfine time strace)
# The connection tests put the door behind socat and call it with telnet under
# expect; the manual-page test renders with man and groff.
build_packages+=(socat telnet expect man-db groff-base)
# One of them puts the door behind a real telnet server, started inetd-style
# by systemd-socket-activate (in the systemd package).
build_packages+=(inetutils-telnetd)
# The Debian package: cpack works out Depends with dpkg-shlibdeps (dpkg-dev),
# which needs file; the package test checks the units with systemd-analyze
# (their verification and their exposure score)
# and serves a caller through systemd-socket-activate.
build_packages+=(dpkg-dev file gzip systemd)
# It also runs lintian on the package, reads its example DESCRIPT.ZIP with
# unzip, and installs it with dpkg in a throwaway layer, where the maintainer
# scripts call deb-systemd-helper (init-system-helpers).
build_packages+=(lintian unzip init-system-helpers)
# shelflist reads archives and writes DESCRIPT.ZIP with libarchive; its
# tests make archives with python3 and zip and read the catalogue back
# with unzip and Python's zipfile.
build_packages+=(libarchive-dev python3 zip)

build_tree() {  # build_tree DIR [cmake args...]
    local dir=$1; shift
    cmake -S "$top" -B "$top/$dir" "$@" >/dev/null && cmake --build "$top/$dir" -j "$(nproc)" >/dev/null
}
