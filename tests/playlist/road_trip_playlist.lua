--░██╗░░██╗░██████╗░██████╗░███╗░░░███╗███████╗██╗░░░░░██╗███████╗███████╗░
--░██║░██╔╝██╔═══██╗██╔══██╗████╗░████║██╔════╝██║░░░░░██║██╔════╝██╔════╝░
--░█████╔╝░██║░░░██║██████╔╝██╔████╔██║█████╗░░██║░░░░░██║███████╗███████╗░
--░██╔═██╗░██║░░░██║██╔══██╗██║╚██╔╝██║██╔══╝░░██║░░░░░██║╚════██║╚════██║░
--░██║░░██╗╚██████╔╝██║░░██║██║░╚═╝░██║███████╗███████╗██║███████║███████║░
--░╚═╝░░╚═╝░╚═════╝░╚═╝░░╚═╝╚═╝░░░░░╚═╝╚══════╝╚══════╝╚═╝╚══════╝╚══════╝░

--░█▀▄░█▀█░░░█▄░█░█▀█░▀█▀░░░█░█░█▀▀░█▀▀░░░█░░░█░█░▀█▀░█░█░█▀█░█░█░▀█▀░░░█▀█░█▀▀░█▀█░█▄░▄█░█░█▀▀░█▀▀░█░█▀█░█▄░█░
--░█▄▀░█▄█░░░█░▀█░█▄█░░█░░░░█▄█░▄▄█░██▄░░░▀▄▀▄▀░█░░█░░█▀█░█▄█░█▄█░░█░░░░█▀▀░██▄░█▀▄░█░▀░█░█░▄▄█░▄▄█░█░█▄█░█░▀█░

local playlistConfig = require("vehicles/common/lua/dashtune_playlist_config")

local playlistName = "Road Trip"
local playlistCover = "local://local/vehicles/common/album_covers/road_trip_playlist.png"

local newSongs = {    
    {
        title = "Charlie",
        artist = "Unknown",
        songPath = "art/sound/music/Charlie",
		songBassPath = "art/sound/music/Charlie_bass",
		songDataPath = "art/sound/music/Charlie_data.json",
        albumArt = "local://local/vehicles/common/album_covers/road_trip_playlist.png",
        duration = 1
    },
    {
        title = "Alpha",
        artist = "Unknown",
        songPath = "art/sound/music/Alpha",
		songBassPath = "art/sound/music/Alpha_bass",
		songDataPath = "art/sound/music/Alpha_data.json",
        albumArt = "local://local/vehicles/common/album_covers/road_trip_playlist.png",
        duration = 1
    },
    {
        title = "Bravo",
        artist = "Unknown",
        songPath = "art/sound/music/Bravo",
		songBassPath = "art/sound/music/Bravo_bass",
		songDataPath = "art/sound/music/Bravo_data.json",
        albumArt = "local://local/vehicles/common/album_covers/road_trip_playlist.png",
        duration = 1
    }
}

local defaultPlaylist = playlistConfig.playlists.default
local currentSize = defaultPlaylist and defaultPlaylist.songs and #defaultPlaylist.songs or 0
print("road_trip playlist file loaded, current playlist size: " .. currentSize)
playlistConfig.mergePlaylist("road_trip", playlistName, playlistCover, newSongs)
local road_tripPlaylist = playlistConfig.playlists.road_trip
local newSize = road_tripPlaylist and road_tripPlaylist.songs and #road_tripPlaylist.songs or 0
print("After merging road_trip playlist, size: " .. newSize)

return true