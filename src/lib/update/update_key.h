#pragma once
// The minisign public key that update packages must be signed with (a build setting:
// KIVORA_UPDATE_PUBKEY_FILE). Defined in a generated source of the kivora_update_key library, so a
// test build can link the same program against a key of its own.
#include <string_view>

namespace kivora::update {
std::string_view compiled_public_key();
}
