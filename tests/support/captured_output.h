// What this process writes to its standard output and error descriptors while a piece of code runs, as a
// child that shares them or a library that prints would: for checking what reaches (or stays off) them.
#pragma once

#include <functional>
#include <string>

namespace songcrate::test {

struct CapturedOutput {
  std::string out;
  std::string err;
};

// Runs `body` with descriptors 1 and 2 sent to temporary files, then puts them back; what was written.
CapturedOutput captured_output(const std::function<void()>& body);

}  // namespace songcrate::test
