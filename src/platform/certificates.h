// Where HTTPS certificate authorities come from on each platform.
#pragma once

namespace songcrate {

// True where TLS clients must be told to trust the system's certificate store (Windows, whose builds with
// OpenSSL carry no certificate bundle); false where the library's own default already finds them. Never fails.
bool use_system_certificate_store();

}  // namespace songcrate
