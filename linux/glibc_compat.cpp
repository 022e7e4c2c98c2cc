// glibc functions newer than the oldest glibc the Linux release runs on, which GCC's static libraries call:
// defined here, on top of older ones, so that the link takes these and the executable asks glibc for none.
// Linked into the Linux release only (CMakeLists.txt); a build against the system's shared libraries leaves
// them to glibc.
#include <dlfcn.h>
#include <link.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

namespace {

struct Search {
  std::uintptr_t address;
  dl_find_object* found;
};

// Fills the search's answer when the object `info` holds the searched address in one of its segments.
int find_object_of(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  std::uintptr_t start = UINTPTR_MAX, end = 0;
  bool holds = false;
  const void* eh_frame = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_GNU_EH_FRAME) eh_frame = reinterpret_cast<const void*>(begin);
    if (segment.p_type != PT_LOAD) continue;
    if (begin < start) start = begin;
    if (begin + segment.p_memsz > end) end = begin + segment.p_memsz;
    if (search->address >= begin && search->address < begin + segment.p_memsz) holds = true;
  }
  if (!holds) return 0;
  *search->found = dl_find_object{};
  search->found->dlfo_map_start = reinterpret_cast<void*>(start);
  search->found->dlfo_map_end = reinterpret_cast<void*>(end);
  search->found->dlfo_eh_frame = const_cast<void*>(eh_frame);
  return 1;
}

}  // namespace

extern "C" {

// glibc 2.35: the loaded object holding `address` and its unwinding table, which GCC's unwinder (libgcc_eh)
// looks up for every frame an exception passes; 0 when found, -1 when no object holds the address. The
// search walks the loaded objects as that unwinder did before 2.35.
int _dl_find_object(void* address, dl_find_object* result) {
  Search search{reinterpret_cast<std::uintptr_t>(address), result};
  return dl_iterate_phdr(find_object_of, &search) ? 0 : -1;
}

// glibc 2.36: random bytes from the kernel, which libstdc++ (std::random_device), libzip (its temporary
// names) and expat (its hash salt) take. glibc's own end the program when the kernel gives none; so do these
// (getentropy fails only without the system call).
void arc4random_buf(void* buffer, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const std::size_t part = size < 256 ? size : 256;  // getentropy's most at a time
    if (getentropy(bytes, part) != 0) abort();
    bytes += part;
    size -= part;
  }
}

std::uint32_t arc4random() noexcept {
  std::uint32_t value;
  arc4random_buf(&value, sizeof value);
  return value;
}

// glibc 2.35 gave hypot a new version (faster, same results within its error bound); libvips takes it for
// its colour and complex-number arithmetic. The version every glibc has serves, looked up in libm once (a
// versioned reference in the link would be bound to this very function).
double hypot(double x, double y) noexcept {
  using Hypot = double (*)(double, double);
  static const Hypot glibc_hypot = [] {
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    return libm ? reinterpret_cast<Hypot>(dlvsym(libm, "hypot", "GLIBC_2.2.5")) : nullptr;
  }();
  if (!glibc_hypot) abort();
  return glibc_hypot(x, y);
}

}  // extern "C"
