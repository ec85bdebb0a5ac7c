#pragma once
// Small POSIX file helpers shared by the host facilities.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kivora::fsutil {

// Writes `data` to a new temporary file beside `target` (created with `mode`), flushes it to disk,
// renames it over `target` and flushes the folder, so readers see the old or the new content, never
// a mix. On failure the temporary file is removed, `target` is untouched and `error` says why.
bool write_file_atomic(const std::filesystem::path& target, std::string_view data, mode_t mode,
                       std::string* error);

// Creates the folder (and parents) when missing and makes the last one owner-only (0700). A
// symbolic link in the folder's place is replaced by a real folder; its target is not touched.
bool ensure_private_dir(const std::filesystem::path& dir, std::string* error);

// Prefix of the temporary names write_file_atomic uses for `target`.
std::string temp_prefix(const std::filesystem::path& target);

}  // namespace kivora::fsutil
