#!/usr/bin/env bash
# Installs everything the build, the tests and the local platform need, from
# Debian 12 packages. Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build ccache pkg-config git ca-certificates \
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc \
  libcurl4-openssl-dev libssl-dev zlib1g-dev libc-ares-dev libabsl-dev libre2-dev \
  nlohmann-json3-dev libmsgpack-cxx-dev libfmt-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev lld \
  python3 python3-pytest python3-grpcio python3-grpc-tools python3-protobuf \
  python3-msgpack python3-cryptography gnupg
