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
