#include "pack/naming.h"

#include <array>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/file_names.h"
#include "platform/file_tree.h"
#include "platform/long_path.h"

namespace songcrate {

namespace {

namespace fs = std::filesystem;

// Words LuaJIT reserves; a key equal to one cannot follow "playlists.".
constexpr std::array<std::string_view, 22> lua_keywords = {
    "and", "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "goto",  "if",
    "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"};

struct VersionedName {
  std::string stem;
  std::string digits;  // empty when the name carries no version
};

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// «stem»_v«digits» with the shortest non-empty stem: only the last "_v" can be followed by digits alone,
// so that is the split.
VersionedName split_version(const std::string& name) {
  auto marker = name.rfind("_v");
  if (marker == std::string::npos || marker == 0 || !all_digits(std::string_view(name).substr(marker + 2)))
    return {name, ""};
  return {name.substr(0, marker), name.substr(marker + 2)};
}

// Decimal text plus one, without leading zeros; works for a digit run of any length.
std::string increment(std::string digits) {
  auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  for (auto i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

bool above_limit(const std::string& digits) {
  return digits.size() > 3 || std::stoi(digits) > 999;
}

std::filesystem::path pack_folder(const std::filesystem::path& mods, const std::string& name) {
  return mods / utf8_path(pack_folder_name(name));
}

// Any entry counts, a plain file or a dangling link as much as a folder.
bool taken(const std::filesystem::path& folder) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(long_path(folder), ec);
  return std::filesystem::exists(status);
}

// Another pack found in the mods folder: the name it was made under, its key, and whether it is an archive.
struct PackKey {
  std::string name;
  std::string key;
  bool archive = false;
};

std::vector<PackKey> pack_keys(const fs::path& mods) {
  std::vector<PackKey> packs;
  const std::string folder_ending = pack_folder_name("");
  const std::string archive_ending = archive_name("");
  for (const fs::path& listed : names_in(mods).value_or(std::vector<fs::path>{})) {
    const std::string entry = path_utf8(listed);
    for (const std::string& ending : {folder_ending, archive_ending}) {
      if (entry.size() > ending.size() && entry.ends_with(ending)) {
        std::string name = entry.substr(0, entry.size() - ending.size());
        std::string key = lua_var_name(name);
        packs.push_back({std::move(name), std::move(key), ending == archive_ending});
      }
    }
  }
  return packs;
}

// A pack of another name whose script would hide this one's, or be hidden by it. An archive whose name
// differs in letter case alone is this very pack (the one to replace), but a folder of that name takes it.
bool key_taken(const std::string& name, const std::vector<PackKey>& packs) {
  const std::string key = lua_var_name(name);
  for (const PackKey& pack : packs) {
    if (pack.name == name || pack.key != key) continue;
    if (!pack.archive || to_lower(pack.name) != to_lower(name)) return true;
  }
  return false;
}

// The first of `folder` and the folders above it that is a link to nothing (as a Proton prefix's mods folder
// left behind by a removed game is), empty when none is.
std::filesystem::path dangling_link_in(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(long_path(at), ec)) &&
        !std::filesystem::exists(std::filesystem::status(long_path(at), ec)))
      return at;
    if (at == at.parent_path()) break;
  }
  return {};
}

// The name of the pack archive in `packs` that `name` differs from in letter case alone, so that a name
// typed in another case updates that pack, as it would on Windows, where both are one file name; `name`
// itself when its own archive is there or no such archive is. Of several, the first in code point order.
std::string existing_spelling(const std::string& name, const std::vector<PackKey>& packs) {
  const std::string folded = to_lower(name);
  std::optional<std::string> found;
  for (const PackKey& pack : packs) {
    if (!pack.archive || to_lower(pack.name) != folded) continue;
    if (pack.name == name) return name;
    if (!found || pack.name < *found) found = pack.name;
  }
  return found.value_or(name);
}

bool create_folder(const std::filesystem::path& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(long_path(folder), ec);
  if (!ec) return true;
  std::string why = ec.message();
  if (const std::filesystem::path link = dangling_link_in(folder); !link.empty()) {
    std::error_code unread;
    const std::filesystem::path target = std::filesystem::read_symlink(long_path(link), unread);
    why = (link == folder ? std::string("it") : path_utf8(link)) + " is a link to " + path_utf8(target) +
          ", which does not exist";
  }
  *error = "Could not create folder " + path_utf8(folder) + ": " + why;
  return false;
}

}  // namespace

std::string lua_var_name(std::string_view playlist_name) {
  std::string key = to_lower(playlist_name);
  for (char& c : key) {
    const auto byte = static_cast<unsigned char>(c);
    // LuaJIT takes every byte from 128 up as part of a name, so letters of any script stay.
    const bool name_byte = byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_';
    if (!name_byte) c = '_';
  }
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) key.insert(0, "_");
  for (auto keyword : lua_keywords) {
    if (key == keyword) key += "_";
  }
  return key;
}

AvailableName find_available_name(const std::string& base_name, const std::filesystem::path& mods,
                                  const ArchiveUsable& archive_usable) {
  const std::vector<PackKey> packs = pack_keys(mods);
  const std::string base = existing_spelling(base_name, packs);
  auto [stem, digits] = split_version(base);
  auto usable = [&](const std::string& name) {
    return !taken(pack_folder(mods, name)) && !key_taken(name, packs) &&
           (!archive_usable || archive_usable(mods / utf8_path(archive_name(name))));
  };
  if (usable(base)) return {true, "", base, pack_folder(mods, base), false};
  std::string version = digits.empty() ? "1" : increment(digits);
  while (true) {
    std::string candidate = existing_spelling(stem + "_v" + version, packs);
    if (usable(candidate)) return {true, "", candidate, pack_folder(mods, candidate), true};
    version = increment(version);
    if (above_limit(version)) return {false, "Too many versions of " + stem + " songcrate exist (>999)", "", {}, false};
  }
}

PackPaths pack_paths(const std::filesystem::path& base_path, const std::string& final_name) {
  // A trailing separator would otherwise make the pack folder its own parent.
  const fs::path folder = base_path.has_filename() ? base_path : base_path.parent_path();
  const auto below = [&](std::string_view in_pack) { return (folder / utf8_path(std::string(in_pack))).make_preferred(); };
  return {folder, below(music_folder_in_pack), below(scripts_folder_in_pack), below(covers_folder_in_pack),
          final_name, folder.parent_path() / utf8_path(archive_name(final_name)), lua_var_name(final_name)};
}

bool pack_names_fit(const std::string& name) {
  const std::string longest = name + std::string(longest_version_suffix);
  // The staging folder's name is no longer than the archive's, and the mosaic's than the script's.
  return file_name_fits(archive_name(longest)) && file_name_fits(staging_folder_name(longest)) &&
         file_name_fits(script_name(lua_var_name(longest)));
}

bool create_pack_folders(const PackPaths& paths, std::string* error) {
  for (const auto& folder : {paths.music_dir, paths.songs_dir, paths.album_covers_dir})
    if (!create_folder(folder, error)) return false;
  return true;
}

PackStructure create_songcrate_structure(const std::string& playlist_name, const std::filesystem::path& mods,
                                         const ArchiveUsable& archive_usable) {
  PackStructure structure;
  // Without a home folder the path would be relative and the pack would land wherever the program runs.
  if (mods.empty()) {
    structure.error = "Could not find the home folder";
    return structure;
  }
  if (!create_folder(mods, &structure.error)) return structure;
  auto available = find_available_name(playlist_name, mods, archive_usable);
  if (!available.ok) {
    structure.error = available.error;
    return structure;
  }
  structure.paths = pack_paths(mods / utf8_path(staging_folder_name(available.name)), available.name);
  structure.versioned = available.versioned;
  ClaimAttempt claim = claim_folder(structure.paths.base_path);
  if (claim.outcome == ClaimOutcome::held_elsewhere) {
    structure.error = "Another run of the program is making " + available.name + " now; run again once it has ended";
    return structure;
  }
  if (claim.outcome != ClaimOutcome::claimed) {
    structure.error = claim.error;
    return structure;
  }
  structure.staging = std::move(claim.claim);
  if (!empty_claimed_folder(structure.staging)) {
    structure.error = "Could not clear folder " + path_utf8(structure.paths.base_path);
    return structure;
  }
  if (!create_pack_folders(structure.paths, &structure.error)) return structure;
  structure.ok = true;
  return structure;
}

}  // namespace songcrate
