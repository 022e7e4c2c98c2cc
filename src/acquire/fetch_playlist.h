// The run's fetching: the covers pass describing the playlist one video at a time while, beside it, the audio
// pass downloads each song as soon as it is described and a pool makes its MP3 and Subwoofer data.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "acquire/audio_pass.h"
#include "acquire/metadata_pass.h"
#include "acquire/playlist_run.h"
#include "common/run_context.h"
#include "pack/earlier_pack.h"

namespace songcrate {

// Where the fetched files go, and what the earlier pack gives back.
struct FetchPlaces {
  std::filesystem::path album_covers_dir;
  std::filesystem::path music_dir;
};

// Lists (unless `run` holds its listing already) and describes the playlist at `url`
// (download_playlist_album_covers) and downloads its songs
// (download_songs) at the same time; the console shows the covers pass's lines, then the audio pass's, as if
// one ran after the other. False, after its error line, only when the listing failed.
[[nodiscard]] bool fetch_playlist(const RunContext& context, const std::string& url, const FetchPlaces& places, PlaylistRun& run,
                    const KeepSong& keep = {}, const std::vector<PackedSong>& earlier_songs = {},
                    const FinishSong& finish = {}, const AudioPassLimits& limits = {});

}  // namespace songcrate
