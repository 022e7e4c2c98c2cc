// The process's general random source for sampling.
#pragma once

#include <random>

namespace songcrate {

// One engine for the whole process, seeded from the system's entropy on first use (never by the program
// with a fixed value); cannot fail.
std::mt19937_64& random_engine();

}  // namespace songcrate
