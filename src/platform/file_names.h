// What the platform's file system refuses in file names beyond the characters every platform refuses.
#pragma once

namespace songcrate {

// True where names such as CON or LPT1 open a device instead of a file (Windows); never fails.
bool device_names_reserved();

}  // namespace songcrate
