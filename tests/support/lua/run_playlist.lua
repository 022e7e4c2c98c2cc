-- Runs a playlist script (arg[1]) against the stub player module beside this file and writes, as one JSON
-- object, what the script printed and returned and every mergePlaylist call. Texts are written as hex
-- bytes so every byte comes back exactly; numbers and booleans as they are.
local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local printed = {}
print = function(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
  printed[#printed + 1] = table.concat(parts, "\t")
end

local function hex(text)
  return '"' .. text:gsub(".", function(c) return string.format("%02x", c:byte()) end) .. '"'
end

local function value(v)
  if type(v) == "string" then return '{"text":' .. hex(v) .. '}' end
  if type(v) == "number" then return '{"number":' .. string.format("%.17g", v) .. '}' end
  if type(v) == "boolean" then return '{"boolean":' .. tostring(v) .. '}' end
  return '{"other":' .. hex(type(v)) .. '}'
end

local config = require("vehicles/common/lua/dashtune_playlist_config")
local returned = assert(loadfile(arg[1]))()

local out = {}
local lines = {}
for i, line in ipairs(printed) do lines[i] = hex(line) end
out[#out + 1] = '{"returned":' .. value(returned) .. ',"printed":[' .. table.concat(lines, ",") .. '],"merges":['
for i, merge in ipairs(config.merges) do
  local songs = {}
  for j, song in ipairs(merge.songs) do
    local fields = {}
    for k, v in pairs(song) do fields[#fields + 1] = hex(k) .. ":" .. value(v) end
    songs[j] = "{" .. table.concat(fields, ",") .. "}"
  end
  out[#out + 1] = (i > 1 and "," or "") .. '{"key":' .. value(merge.key) .. ',"name":' .. value(merge.name) ..
                  ',"cover":' .. value(merge.cover) .. ',"songs":[' .. table.concat(songs, ",") .. "]}"
end
out[#out + 1] = "]}"
io.write(table.concat(out))
