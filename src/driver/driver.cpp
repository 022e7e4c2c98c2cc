#include "driver/driver.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/tool_messages.h"
#include "common/console.h"
#include "common/files.h"
#include "common/run_context.h"
#include "acquire/audio_pass.h"
#include "acquire/fetch_playlist.h"
#include "acquire/metadata_pass.h"
#include "acquire/playlist_run.h"
#include "acquire/rate_limit_wait.h"
#include "base/text.h"
#include "pack/archive.h"
#include "pack/earlier_pack.h"
#include "pack/game_folder.h"
#include "pack/naming.h"
#include "pack/song_files.h"
#include "platform/terminal.h"
#include "platform/process.h"
#include "platform/file_names.h"
#include "platform/folder_claim.h"
#include "platform/long_path.h"
#include "playlist/lua_playlist.h"
#include "startup/checks.h"

namespace songcrate {

namespace {

void print_banner(const RunContext& context) {
  const Reporter& out = context.out;
  print(out, rule_line);
  print(out, "   BeamNG Songcrate Creator v" + context.settings.program_version);
  print(out, "   Made by Veltrano");
  print(out, "");
  print(out, "   Only for Veltrano and Kormeliss Mods");
  print(out, rule_line);
  print(out, "");
  print(out, "This tool will:");
  print(out, "  1. Download your YouTube Music playlist");
  print(out, "  2. Create Subwoofer data");
  print(out, "  3. ZIP the songcrate for BeamNG");
  print(out, "");
}

// A prompt whose input has ended reads as an empty line.
std::string prompt_line(const Reporter& out, std::string_view text) {
  return prompt(out, text).value_or("");
}

// Asks until a usable name is typed; nothing once standard input has ended.
std::optional<std::string> ask_playlist_name(const Reporter& out) {
  while (true) {
    auto typed = prompt(out, "Enter playlist name: ");
    if (!typed) return std::nullopt;
    std::string name = trim(*typed);
    if (name.empty()) {
      print(out, "ERROR: Playlist name cannot be empty\n");
      continue;
    }
    // Control characters would reach the folder name (a NUL cuts the path short) and the console. Bytes
    // typed in another encoding than UTF-8 would name a folder that yt-dlp reports under another name.
    std::string cleaned =
        remove_characters(remove_control_characters(valid_utf8(name)), pack_name_forbidden_characters);
    if (cleaned != name) print(out, "Cleaned name: " + cleaned);
    if (cleaned.empty()) {
      print(out, "ERROR: Playlist name cannot be empty\n");
      continue;
    }
    if (!pack_names_fit(cleaned)) {
      print(out, "ERROR: Playlist name too long: its archive name must fit in " + std::to_string(file_name_limit) +
                     " " + std::string(file_name_unit_text()) + "\n");
      continue;
    }
    return cleaned;
  }
}

// The archive's size, or why it cannot be read.
struct ArchiveSize {
  bool ok = false;
  std::uintmax_t bytes = 0;
  std::string error;
};

[[nodiscard]] ArchiveSize archive_size(const std::filesystem::path& archive) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(long_path(archive), ec);
  if (ec) return {false, 0, ec.message()};
  return {true, bytes, {}};
}

// The archive's size as the console shows it ("1.25 MB"), or that it is not known and why.
std::string archive_size_text(const std::filesystem::path& archive) {
  const ArchiveSize size = archive_size(archive);
  return size.ok ? format_megabytes(size.bytes) + " MB" : "not known: " + size.error;
}

void print_completion(const Reporter& out, const PackPaths& paths, const std::filesystem::path& archive) {
  print(out, rule_line);
  print(out, "SONGCRATE COMPLETE!");
  print(out, rule_line);
  print(out, "File: " + path_utf8(archive.filename()));
  print(out, "Size: " + archive_size_text(archive));
  print(out, "Name: " + paths.final_playlist_name);
  print(out, "\nAutomatically installed in BeamNG.Drive");
  print(out, "Reload BeamNG to see your playlist!");
  print(out, rule_line);
}

// Gives back `song` from the earlier pack when it holds the song's video with all its files intact; a song
// whose files fail says why, and is fetched.
bool keep_from(const Reporter& out, const EarlierPack& earlier, Song& song, const PackPaths& paths) {
  if (song.id.empty()) return false;
  for (const PackedSong& packed : earlier.songs) {
    if (packed.id != song.id) continue;
    CheckedSong checked = check_packed_song(earlier, packed, paths.base_path);
    if (!checked.ok) {
      print(out, "Not keeping " + console_text(song.name) + ": " + console_text(checked.error));
      return false;
    }
    song.display_known = true;
    song.title = packed.title;
    song.artist = packed.artist;
    song.kept_from = packed.song;
    song.cover = std::move(checked.cover);
    song.mp3 = checked.mp3;
    // What was cut, or refused, stays known: the next run's record says it again without asking.
    song.cut = packed.cut;
    song.kept_whole = packed.cut_refused;
    song.audio = SongStep::done;
    song.subwoofer_made = true;
    song.level = packed.level;
    return true;
  }
  return false;
}

// Whether a song of the pack carries a record for the next run under this name: one with a video and its
// display texts.
bool has_record(const Song& song) {
  return !song.id.empty() && song.display_known;
}

// What the pack's archive records of a song with a record, as a later run reads it there.
PackedSong packed_song_of(const Song& song) {
  std::optional<int> duration;
  if (song.mp3.is_mp3) duration = song.mp3.seconds;
  return PackedSong{song.id, song.name, song.title, song.artist, has_own_cover(song), duration, song.cut,
                    song.kept_whole, song.level};
}

// The record a song's MP3 entry carries for the next run under this name; empty for a song without one.
std::string song_record(const Song& song) {
  if (!has_record(song)) return {};
  return packed_song_comment(packed_song_of(song));
}

// The songs with records of the pack that the run `packed` wrote, in archive order, as reading them back
// would give them.
std::vector<PackedSong> packed_songs_of(const PlaylistRun& packed) {
  std::vector<PackedSong> songs;
  for (const Song* song : songs_of_pack(packed))
    if (has_record(*song)) songs.push_back(packed_song_of(*song));
  return songs;
}

// Gives back `song` from the pack the run `packed` has just written under this name, as that run's model
// holds it: the archive holds exactly what the model says, and its songs were checked or made by that run,
// so nothing of them is read back or checked again.
bool keep_packed(const PlaylistRun& packed, Song& song) {
  if (song.id.empty()) return false;
  for (const Song* earlier : songs_of_pack(packed)) {
    if (!has_record(*earlier) || earlier->id != song.id) continue;
    song.display_known = true;
    song.title = earlier->title;
    song.artist = earlier->artist;
    song.kept_from = earlier->name;
    song.cover = earlier->cover;
    song.mp3 = earlier->mp3;
    song.cut = earlier->cut;
    song.kept_whole = earlier->kept_whole;
    song.audio = SongStep::done;
    song.subwoofer_made = true;
    song.level = earlier->level;
    return true;
  }
  return false;
}

// A kept song as the earlier archive names its entries.
PackedSong earlier_entries_of(const Song& song) {
  PackedSong packed;
  packed.song = song.kept_from;
  return packed;
}

PackEntry from_file(std::string name, std::filesystem::path file, std::string comment = {}) {
  return PackEntry{std::move(name), EntrySource::file, std::move(file), {}, {}, std::move(comment), {}};
}

PackEntry from_archive(std::string name, std::string entry, const std::filesystem::path& archive,
                       std::string comment = {}) {
  return PackEntry{std::move(name), EntrySource::archive_entry, {}, std::move(entry), {}, std::move(comment), archive};
}

// A fetched song's MP3, bass track and amplitude file as the files the run made (the audio pass keeps a song
// only with all three, each a plain file).
std::vector<PackEntry> fetched_song_files(const Song& song, const PackPaths& paths) {
  std::vector<PackEntry> entries;
  entries.push_back(from_file(entry_in_pack(music_folder_in_pack, song_audio_name(song.name)), *song.audio_file,
                              song_record(song)));
  for (const std::string& name : {bass_track_name(song.name), amplitude_name(song.name)})
    entries.push_back(from_file(entry_in_pack(music_folder_in_pack, name), paths.music_dir / utf8_path(name)));
  return entries;
}

// A fetched song's cover, from the bytes the covers pass received.
PackEntry cover_entry(const Song& song) {
  return PackEntry{entry_in_pack(covers_folder_in_pack, cover_name(song.name)), EntrySource::bytes, {}, {}, *song.cover,
                   {}, {}};
}

}  // namespace

FinishSong pack_song_part(const PackPaths& paths) {
  return [&paths](Song& song) {
    if (!song.audio_file) return;
    const std::filesystem::path folder = paths.base_path / utf8_path(std::string(parts_folder));
    std::error_code ec;
    std::filesystem::create_directories(long_path(folder), ec);
    PackContents part;
    part.archive = folder / utf8_path(part_name(song.position));
    // The cover stays out: the archive takes it last of all, from the bytes the song holds, and a part must
    // be read whole as soon as the archive reaches its song, to go.
    const std::vector<PackEntry> files = fetched_song_files(song, paths);
    part.entries = files;
    if (!create_zip_archive(part).ok) return;
    song.part = part.archive;
    // The part holds them now, and the staging folder must not need room for the pack twice.
    for (const PackEntry& file : files) std::filesystem::remove(long_path(file.file), ec);
  };
}

namespace {

// The pack: each song's MP3, bass track and amplitude file in playlist order, then the songs' covers, the
// mosaic and the script. A kept song's files come from the earlier archive as they are, a fetched song's
// from its part, which goes once they are copied, and its cover from the bytes it holds.
PackContents pack_contents(const PlaylistRun& run, const PackPaths& paths, const std::filesystem::path& earlier_archive,
                           const PlaylistFiles& playlist) {
  PackContents pack;
  pack.archive = paths.archive;
  pack.scratch_folder = paths.base_path;
  const std::vector<const Song*> songs = songs_of_pack(run);
  // Its files as named in its part, when it has one.
  const auto from_part = [](const Song& song, PackEntry entry) {
    if (song.part.empty()) return entry;
    return from_archive(entry.name, entry.name, song.part, std::move(entry.comment));
  };
  for (const Song* song : songs) {
    if (song->source == SongSource::kept) {
      const PackedSong packed = earlier_entries_of(*song);
      pack.entries.push_back(from_archive(entry_in_pack(music_folder_in_pack, song_audio_name(song->name)),
                                          packed_audio_entry(packed), earlier_archive, song_record(*song)));
      pack.entries.push_back(
          from_archive(entry_in_pack(music_folder_in_pack, bass_track_name(song->name)), packed_bass_entry(packed), earlier_archive));
      pack.entries.push_back(from_archive(entry_in_pack(music_folder_in_pack, amplitude_name(song->name)),
                                          packed_amplitude_entry(packed), earlier_archive));
      continue;
    }
    for (PackEntry& entry : fetched_song_files(*song, paths)) pack.entries.push_back(from_part(*song, std::move(entry)));
    if (!song->part.empty()) pack.spent.push_back(song->part);
  }
  for (const Song* song : songs) {
    if (!has_own_cover(*song)) continue;
    if (song->source == SongSource::kept) {
      const PackedSong packed = earlier_entries_of(*song);
      pack.entries.push_back(
          from_archive(entry_in_pack(covers_folder_in_pack, cover_name(song->name)), packed_cover_entry(packed), earlier_archive));
    } else {
      pack.entries.push_back(cover_entry(*song));
    }
  }
  const std::string& key = paths.playlist_key;
  if (playlist.mosaic)
    pack.entries.push_back({entry_in_pack(covers_folder_in_pack, mosaic_name(key)), EntrySource::bytes, {}, {}, *playlist.mosaic, {}, {}});
  pack.entries.push_back({entry_in_pack(scripts_folder_in_pack, script_name(key)), EntrySource::bytes, {}, {}, playlist.script, {}, {}});
  return pack;
}

// Writes the archive and says what came of it, its ERROR line when it failed; the archive, or why there is
// none.
[[nodiscard]] ZipArchive zip_pack(const Reporter& out, const PackContents& pack) {
  print(out, "Creating ZIP archive...");
  // Counted before the write, which removes the songs' parts as it copies them.
  const std::uintmax_t needed = pack_size_estimate(pack);
  const ZipArchive archive = create_zip_archive(pack);
  if (!archive.ok) {
    // A full disk is the one cause the user can cure alone: say how much room to make.
    const std::string room = reports_no_space(archive.error) ? " (the pack needs " + format_megabytes(needed) + " MB)" : "";
    print(out, "\nERROR: Failed to create ZIP: " + archive.error + room);
    return archive;
  }
  print(out, "Created: " + path_utf8(archive.path.filename()) + " (" + archive_size_text(archive.path) + ")\n");
  return archive;
}

// Removes the staging folder on every way out of the pack's build, an interrupt included; only a folder this
// run holds, never one another run works in.
struct StagingFolder {
  FolderClaim claim;
  explicit StagingFolder(FolderClaim held) : claim(std::move(held)) { remove_at_interrupt(claim.folder); }
  ~StagingFolder() {
    // Best effort on the way out: a folder left behind is cleared by the next run under the name.
    static_cast<void>(remove_claimed_folder(claim));
    remove_at_interrupt({});
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
};

// What stands where the pack's archive goes when the run settles on its name; asked of the disk once, and
// known from then on.
struct ArchivePlace {
  bool exists = false;
  bool folder = false;
};

ArchivePlace archive_place(const std::filesystem::path& archive) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(long_path(archive), ec);
  return {std::filesystem::exists(status), std::filesystem::is_directory(status)};
}

// False, after its error line, when a folder stands where the pack's archive is to go: no archive could
// replace it, so every song fetched would be lost.
bool archive_place_usable(const Reporter& out, const std::filesystem::path& archive, const ArchivePlace& place) {
  if (!place.folder) return true;
  print(out, "ERROR: " + console_text(path_utf8(archive)) + " is a folder, not an archive");
  return false;
}

// Lists, fetches and packs the playlist at `url` in the pack's staging folder, reusing the archive under its
// name: the one found there (`archive_exists`) for the first run, the one the run `packed` has just written
// for a run after it. True when an archive was written (and its completion block printed). The staging
// folder is emptied whichever way it ends.
bool pack_playlist(const RunContext& context, const PackPaths& paths, const FolderClaim& staging,
                   const std::string& url, bool archive_exists, const PlaylistRun* packed, PlaylistRun& run) {
  // `run` may come listed already; the passes list it otherwise.
  const Reporter& out = context.out;
  struct Emptied {
    const FolderClaim& folder;
    // Best effort: what stays is cleared with the folder at the build's end, or by the next run.
    ~Emptied() { static_cast<void>(empty_claimed_folder(folder)); }
  } emptied{staging};
  // An earlier pack under this name gives back the songs it holds, so they cost YouTube nothing.
  std::optional<EarlierPack> earlier;
  KeepSong keep;
  std::vector<PackedSong> earlier_songs;
  std::filesystem::path earlier_archive;
  if (packed) {
    keep = [packed](Song& song) { return keep_packed(*packed, song); };
    earlier_songs = packed_songs_of(*packed);
    earlier_archive = paths.archive;
  } else if (archive_exists) {
    std::string why;
    earlier = read_earlier_pack(long_path(paths.archive), &why);
    if (!earlier) print(out, "Not reusing " + path_utf8(paths.archive.filename()) + ": " + why);
  }
  if (earlier) {
    keep = [&](Song& song) { return keep_from(out, *earlier, song, paths); };
    earlier_songs = earlier->songs;
    earlier_archive = earlier->archive;
  }

  // A playlist that could not be listed has been reported, and then gave no song.
  const bool listed = fetch_playlist(context, url, FetchPlaces{paths.album_covers_dir, paths.music_dir}, run, keep,
                                     earlier_songs, pack_song_part(paths));
  // The writer opens the earlier archive itself, and Windows refuses to replace a file held open.
  earlier.reset();
  if (!listed || songs_in_pack(run) == 0) {
    // An empty pack must never replace one the user has.
    print(out, "ERROR: No song was fetched, so nothing was packed");
    return false;
  }
  // The game runs on Windows and its scripts are edited there.
  const PlaylistFiles playlist =
      generate_lua_playlist(out, run, paths.final_playlist_name, paths.playlist_key, native_line_ending());
  if (!playlist.ok) {
    // A pack without its script would load with no song in any playlist.
    print(out, "ERROR: Failed to write the playlist script: no song of the pack could be listed");
    return false;
  }
  PackContents contents = pack_contents(run, paths, earlier_archive, playlist);
  // The next run under this name tells another playlist from this one, and updates it with nothing typed.
  if (const auto recorded = listed_playlist_record(url, run.playlist_id))
    contents.comment = packed_playlist_comment(*recorded);
  const ZipArchive archive = zip_pack(out, contents);
  if (!archive.ok) return false;
  print_completion(out, paths, archive.path);
  return true;
}

// The playlist as YouTube listed it, for telling whose pack an archive is.
ListedPlaylist listed_playlist_of(const PlaylistRun& run) {
  ListedPlaylist listed{run.playlist_id, {}};
  for (const Song& song : run.songs)
    if (!song.id.empty()) listed.videos.push_back(song.id);
  return listed;
}

// Whether the archive at the path is the listed playlist's pack, or there is none: a pack of another
// playlist, or one that cannot be read, is never replaced by a run that moved on to a versioned name.
bool holds_listing_or_none(const std::filesystem::path& archive, const ListedPlaylist& listed) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(long_path(archive), ec))) return true;
  const std::optional<PackSummary> summary = read_pack_summary(archive);
  return summary && holds_listed_playlist(*summary, listed);
}

// The line that leaves the pack of another playlist under the name as it is: the playlist it records, or,
// when it records none, that none of its songs is listed.
std::string another_playlist_line(const std::string& name, const PackSummary& earlier) {
  const std::string which = earlier.playlist ? earlier.playlist->address : "none of them is in this one";
  return name + " already holds " + std::to_string(earlier.songs) + (earlier.songs == 1 ? " song" : " songs") +
         " of another playlist (" + which + "); it stays as it is";
}

// The line that leaves an archive the run cannot read under the name as it is.
std::string unreadable_pack_line(const std::filesystem::path& archive, const std::string& why) {
  return "Not reusing " + path_utf8(archive.filename()) + ": " + why + "; it stays as it is";
}

}  // namespace

void build_pack(const RunContext& context, const std::string& playlist_name, const std::filesystem::path& mods,
                const WaitClock& clock) {
  const Reporter& out = context.out;
  PackStructure structure = create_songcrate_structure(playlist_name, mods);
  if (structure.versioned) print(out, "Using versioned name: " + structure.paths.final_playlist_name);
  // Whatever the structure got to make goes with this, whichever way the build ends.
  std::optional<StagingFolder> staging;
  staging.emplace(std::move(structure.staging));
  if (!structure.ok) {
    print(out, "ERROR: " + structure.error);
    return;
  }
  PackPaths paths = structure.paths;
  // A run writes its archive aside in its own staging folder; earlier versions wrote it beside the packs, and
  // one killed there left a file of the pack's size in the mods folder for good. Best effort: what stays is
  // only space.
  std::string ignored;
  static_cast<void>(remove_temporary_files(mods, true, &ignored));
  print(out, "Songcrate structure created: " + paths.final_playlist_name + "\n");
  ArchivePlace place = archive_place(paths.archive);
  if (!archive_place_usable(out, paths.archive, place)) return;

  std::string url = trim(prompt_line(out, "Enter YouTube Music playlist URL: "));
  std::string unreadable;
  const std::optional<PackSummary> earlier = place.exists ? read_pack_summary(paths.archive, &unreadable) : std::nullopt;
  const bool recorded = earlier && earlier->playlist;
  if (url.empty() && recorded) {
    // Updating a pack is the commonest run: its name is enough.
    print(out, "Updating from " + earlier->playlist->address);
    url = earlier->playlist->address;
  }
  if (url.empty()) {
    print(out, "\nNo URL provided");
    // An empty pack must not replace an archive built by an earlier run under the same name.
    if (place.exists) {
      print(out, "Kept the existing " + path_utf8(paths.archive.filename()));
      return;
    }
    PackContents empty;
    empty.archive = paths.archive;
    empty.scratch_folder = paths.base_path;
    // zip_pack has said what came of it, its ERROR line when it failed; the run ends here either way.
    static_cast<void>(zip_pack(out, empty));
    return;
  }
  // Whose pack this is is decided by what YouTube answers, never by the typed text: yt-dlp reads forms of
  // address this program cannot. So the playlist is listed before anything is fetched or replaced.
  PlaylistRun listing = list_playlist(url, context.settings);
  const ListedPlaylist listed = listed_playlist_of(listing);
  // A listing that failed fetches nothing and replaces nothing: the passes say why.
  if (listing.listed && place.exists && !(earlier && holds_listed_playlist(*earlier, listed))) {
    // A pack is named by the user, not by its playlist: another playlist under its name is a slip or a second
    // pack, never a reason to drop the songs it holds; nor is an archive that cannot be read.
    print(out, earlier ? another_playlist_line(paths.final_playlist_name, *earlier)
                       : unreadable_pack_line(paths.archive, unreadable));
    PackStructure versioned = create_songcrate_structure(
        paths.final_playlist_name, mods,
        [&](const std::filesystem::path& archive) { return holds_listing_or_none(archive, listed); });
    if (versioned.ok) print(out, "Using versioned name: " + versioned.paths.final_playlist_name);
    staging.reset();
    staging.emplace(std::move(versioned.staging));
    if (!versioned.ok) {
      print(out, "ERROR: " + versioned.error);
      return;
    }
    paths = versioned.paths;
    place = archive_place(paths.archive);
    if (!archive_place_usable(out, paths.archive, place)) return;
  }

  // The run that wrote the archive last, once one has: what the pack holds.
  std::optional<PlaylistRun> packed;
  while (true) {
    // The first turn goes on from the listing made above; a turn after a rate-limit wait lists again.
    PlaylistRun run = packed ? PlaylistRun{} : std::move(listing);
    if (!pack_playlist(context, paths, staging->claim, url, place.exists, packed ? &*packed : nullptr, run) ||
        !wait_out_rate_limit(context, run, clock))
      return;
    // The rest is fetched by running again under the same name: the pack just written is the earlier pack,
    // and this run's model says what it holds.
    packed = std::move(run);
    std::string why;
    if (!create_pack_folders(paths, &why)) {
      print(out, "ERROR: " + why);
      return;
    }
  }
}

void run_driver(const RunContext& context) {
  const Reporter& out = context.out;
  clear_console();
  print_banner(context);
  prompt_line(out, "Press Enter to continue...");
  print(out, "");

  RunContext checked = context;
  if (!check_and_install_dependencies(out, startup_setup_of(context.settings), &checked.js_runtime_advice)) {
    print(out, "ERROR: Failed to install required packages");
    prompt_line(out, "\nPress Enter to exit...");
    return;
  }

  auto name = ask_playlist_name(out);
  if (!name) {
    // Nobody is left to answer: end without creating anything.
    print(out, "");
    return;
  }
  print(out, "\nCreating songcrate: " + *name);

  try {
    const ModsFolder mods = find_mods_folder(game_folder_inputs());
    if (const std::string line = game_folder_line(mods); !line.empty()) print(out, line);
    print(out, "");
    build_pack(checked, *name, mods.folder);
  } catch (const std::exception& failure) {
    print(out, std::string("ERROR: ") + failure.what());
  }
  prompt_line(out, "\nPress Enter to exit...");
}

}  // namespace songcrate
