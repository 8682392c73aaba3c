#!/bin/bash
# Runs ab_player_bench against a private PulseAudio server whose only output is a null sink.
# Installs the sound server when missing, builds the benchmark and stops the server afterwards.
# Usage: bench/ab_player_bench.sh [BUILD_DIR]   (default build/bench, RelWithDebInfo; a given
# folder must be configured with -DKRT_BUILD_BENCH=ON)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
(($#)) && shift

missing=()
for package in pulseaudio pulseaudio-utils; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRT_BUILD_BENCH=ON
fi
cmake --build "$build" --target ab_player_bench

runtime=$(mktemp -d /tmp/krt-ab-bench-XXXXXX)
export XDG_RUNTIME_DIR="$runtime"
export PULSE_RUNTIME_PATH="$runtime/pulse"
export PULSE_SERVER="unix:$runtime/native"
# No default script: exactly one 48 kHz null sink (its rate is the preview's, so nothing is
# resampled), no suspend on idle (the monitor must keep delivering the silence between sounds).
pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=file:"$runtime/server.log" \
    -L "module-null-sink sink_name=krt_ab_bench rate=48000 channels=2" \
    -L "module-native-protocol-unix socket=$runtime/native auth-anonymous=1" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl set-default-sink krt_ab_bench

KRT_BENCH_MONITOR=krt_ab_bench.monitor "$build/ab_player_bench" "$@"
