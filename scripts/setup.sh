#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12.
# Idempotent: when every package is already there it only checks and returns.
set -euo pipefail

native=(build-essential cmake pkg-config git googletest libgtest-dev libgmock-dev libbenchmark-dev
        g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user binutils
        "libsndfile1-dev:$(dpkg --print-architecture)" sox libsox-fmt-all clang libclang-rt-14-dev valgrind dpkg-dev file python3 dpf-plugins-vst
        lsp-plugins-vst zam-plugins
        dragonfly-reverb-vst iem-plugin-suite-vst zynaddsubfx-vst amsynth
        lv2-dev sordi lilv-utils lv2file jalv jackd2 lintian "liblilv-dev:$(dpkg --print-architecture)"
        nlohmann-json3-dev
        libx11-dev libxtst-dev libcairo2-dev xvfb fonts-dejavu-core x11-utils xdotool imagemagick)
foreign=(libsndfile1-dev:arm64 libsndfile1-dev:armhf libc6:arm64 libc6:armhf
         libstdc++6:arm64 libstdc++6:armhf libgcc-s1:arm64 libgcc-s1:armhf
         liblilv-dev:arm64 liblilv-dev:armhf)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for pkg in "${native[@]}" "${foreign[@]}"; do
  dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -qx "install ok installed" || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
for arch in arm64 armhf; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
done
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
