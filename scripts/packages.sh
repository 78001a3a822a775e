# Sourced by scripts/run-tests and scripts/make-release: the Debian packages
# the builds and the tests need, and the one way they are installed. As root
# on a fresh machine the missing ones are installed with apt-get; anyone
# else is told which are missing.

native_packages=(cmake make g++ binutils libgtest-dev libgmock-dev googletest libbenchmark-dev locales git
                 clang-14 libclang-rt-14-dev libcli11-dev nlohmann-json3-dev pkg-config lintian bindfs mandoc
                 mono-mcs mono-runtime fpc python3 python3-pytest python3-pip python3-setuptools python3-wheel
                 abigail-tools debhelper dh-python pybuild-plugin-pyproject bash-completion dpkg-dev e2fsprogs)
windows_packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 python3-pefile
                  llvm-14 lld-14 strace)
# The network homes' stage: the file systems it serves between namespaces.
network_packages=(glusterfs-server glusterfs-client sshfs openssh-server openssh-client fuse3 iproute2 util-linux)
# The network stage's NFS test runs its guests under qemu; what they boot is
# fetched by the test itself with apt-get download and unpacked, never
# installed here.
nfs_packages=(qemu-system-x86)
# What scripts/make-release needs: the two cross-builds, LLVM's dlltool for
# ZDREL32.lib, git for the archive, and Debian's Python with setuptools,
# wheel and pefile.
release_packages=(cmake make git g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm-14 python3 python3-pip
                  python3-setuptools python3-wheel python3-pefile libcli11-dev nlohmann-json3-dev)

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      echo "$package"
  done
}

install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install them): $missing" >&2
    return 1
  fi
  case " $missing " in
    *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
  esac
  echo "installing with apt-get, as root: $missing"
  apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
}
