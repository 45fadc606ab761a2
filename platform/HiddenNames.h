#pragma once
// Entries of a served folder that belong to the server itself: no client may see, find, open,
// create, rename or remove them. The path mapping (toNativePath) and the folder searches ask
// hiddenFromClients() of every name, so each command meets the rule without a check of its own.
// A further kind of hidden entry is one more test in hiddenFromClients().

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// True when the entry `name` of the folder `nativeFolder` (the folder's native path, with or
// without a trailing separator) is hidden from clients.
bool hiddenFromClients(std::string_view nativeFolder, std::string_view name);

// The temporary file a replacing upload writes beside its target before it takes the target's
// name: ".tessaro-upload-" + 16 hexadecimal digits + ".tmp". Hidden from clients.
std::string uploadTempName(uint64_t unique);
bool isUploadTempName(std::string_view name); // in any letter case

} // namespace platform
