#!/usr/bin/env bash
# Installs the Debian packages that the build, tests and benchmarks need. Idempotent.
set -euo pipefail

# The tool's tests run openssl, man and the coreutils *sum programs beside it;
# the tool's build needs CLI11 (its parser) and scdoc (its manual page).
# The age test vectors come zlib-compressed.
packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libsodium-dev nettle-dev libgcrypt20-dev libtomcrypt-dev
  nlohmann-json3-dev valgrind
  libcli11-dev scdoc openssl man-db
  zlib1g-dev
)
if [[ "${FLATCRYPT_FUZZ_DEPS:-0}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "flatcrypt needs these Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
