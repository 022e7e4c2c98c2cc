-- Stand-in for the in-car player's playlist configuration module: keeps the playlists by key and records
-- every call of mergePlaylist with its arguments.
local M = { playlists = {}, merges = {} }

function M.mergePlaylist(key, name, cover, songs)
  M.merges[#M.merges + 1] = { key = key, name = name, cover = cover, songs = songs }
  local playlist = M.playlists[key] or { songs = {} }
  playlist.name = name
  playlist.cover = cover
  for _, song in ipairs(songs) do
    playlist.songs[#playlist.songs + 1] = song
  end
  M.playlists[key] = playlist
end

return M
