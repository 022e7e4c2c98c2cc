# Sourced by the benchmark scripts, from the project folder.

# Configures build/ (picking up targets added since), builds the target and prints its path.
build_bench_target() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j2 --target "$1" >/dev/null
  echo "$PWD/build/$1"
}

# Median and minimum of the numbers on standard input, one line.
stats() {
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f\n", m, v[1] }'
}

# Puts shims for yt-dlp, ffmpeg and ffprobe into the folder $1, to be put first on PATH, that log each run as
# "«program» «parent pid» «start» «end» «grandparent pid»" (seconds since the epoch) to the file $2. On Linux
# the program starts each child under a guard process, so its own children have it as their grandparent.
write_child_shims() {
  mkdir -p "$1"
  for program in yt-dlp ffmpeg ffprobe; do
    real=$(command -v "$program")
    cat >"$1/$program" <<SHIM
#!/usr/bin/env bash
start=\$(date +%s.%N)
"$real" "\$@"
status=\$?
grandparent=\$(awk '{ print \$4 }' /proc/\$PPID/stat 2>/dev/null || echo 0)
echo "$program \$PPID \$start \$(date +%s.%N) \$grandparent" >>"$2"
exit \$status
SHIM
    chmod +x "$1/$program"
  done
}
