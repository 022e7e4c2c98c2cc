#include "support/captured_output.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define songcrate_dup _dup
#define songcrate_dup2 _dup2
#define songcrate_close _close
#define songcrate_fileno _fileno
#else
#include <unistd.h>
#define songcrate_dup ::dup
#define songcrate_dup2 ::dup2
#define songcrate_close ::close
#define songcrate_fileno ::fileno
#endif

#include "support/files.h"

namespace songcrate::test {

namespace {

// One descriptor sent to a temporary file for the guard's lifetime.
struct Redirect {
  int descriptor;
  std::FILE* file = std::tmpfile();
  int saved = -1;

  explicit Redirect(int fd) : descriptor(fd) {
    if (file == nullptr) return;
    saved = songcrate_dup(descriptor);
    songcrate_dup2(songcrate_fileno(file), descriptor);
  }
  std::string taken() {
    std::fflush(nullptr);
    std::string text;
    if (file == nullptr) return text;
    songcrate_dup2(saved, descriptor);
    songcrate_close(saved);
    std::rewind(file);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
    file = nullptr;
    return text;
  }
  ~Redirect() {
    if (file != nullptr) taken();
  }
};

}  // namespace

CapturedOutput captured_output(const std::function<void()>& body) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  Redirect out(1);
  Redirect err(2);
  body();
  std::cout.flush();
  std::cerr.flush();
  CapturedOutput captured;
  captured.err = err.taken();
  captured.out = out.taken();
  return captured;
}

}  // namespace songcrate::test
