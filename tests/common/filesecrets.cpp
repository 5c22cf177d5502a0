// Linked into every test binary but the keyring's own: their secrets stay in
// the settings file even when a binary is started by hand from a desktop
// session, so no test ever writes into the keyring of whoever runs it. The
// orbisk-cli runs they start inherit it.
#include <cstdlib>

namespace {

const int kFileSecrets = setenv("ORBISK_SECRETS", "file", 1);

}  // namespace
