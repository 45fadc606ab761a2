#pragma once
// Entries this layer makes for the server itself in a served folder (a replacing upload's
// temporary file): no client may see, find, open, create, rename or remove them. The engine's
// list of hidden entries (HidesName in ftp/commands/HiddenEntries) names this rule among its
// own; the layer's path mapping (toNativePath) and folder searches apply it as well, so no
// command reaches these entries whatever path it takes to them.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// True when an entry of that name (in any folder) is the server's own.
bool hiddenFromClients(std::string_view name);
// True when any component of a native path (separated by `separator`) is such an entry.
bool pathNamesHiddenEntry(std::string_view nativePath, char separator);

// The temporary file a replacing upload writes beside its target before it takes the target's
// name: ".tessaro-upload-" + 16 hexadecimal digits + ".tmp". Hidden from clients.
std::string uploadTempName(uint64_t unique);
bool isUploadTempName(std::string_view name); // in any letter case

} // namespace platform
