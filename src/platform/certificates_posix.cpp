#include "platform/certificates.h"

namespace songcrate {

bool use_system_certificate_store() { return false; }

}  // namespace songcrate
