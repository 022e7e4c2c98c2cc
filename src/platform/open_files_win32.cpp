#include "platform/open_files.h"

namespace songcrate {

namespace {

// Files are opened as handles (libzip's own Windows file layer), which number in the millions per process.
constexpr std::size_t handles_limit = std::size_t{1} << 20;

}  // namespace

void raise_open_file_limit() {}

std::size_t open_file_limit() { return handles_limit; }

}  // namespace songcrate
