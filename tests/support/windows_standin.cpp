// Stand-ins for the outside programs of a whole run under wine, where Linux programs cannot be started
// with a usable exit status; Windows only. One program, built under each name it stands in for, that acts
// by its own file name and answers from the fixture file named by SONGCRATE_STANDIN_FIXTURE:
//   {"log": file every start appends its name and arguments to (one line each),
//    "yt-dlp-version": text, "playlists": {address: record}, "videos": {id: record with "audio" (an MP3
//    file to deliver) or "fail" (the error message), and "stall": true for a download that holds its
//    partial file open and never ends}, "bass": MP3 file, "pcm": WAV file (16-bit mono)}
//   yt-dlp   --version; -J [--flat-playlist] -- ADDRESS (a playlist or a video); -j --batch-file FILE;
//            a download of a batch file or of one address, with the progress template and the --print
//            templates the program uses
//   ffmpeg   -version; a conversion to MP3 (-vn ... OUTPUT: copies the input); a bass track (-af ... OUTPUT:
//            copies "bass"); a decode to s16le on standard output (streams the samples of "pcm")
//   winget   install ... --id PACKAGE: DenoLand.Deno puts a copy of this program as deno.exe into the
//            installer's links folder; other packages are not found. upgrade ...: no upgrade is available
//   deno     --version
// A copy of a stand-in may carry entries of its own after its last byte, which Windows runs as it runs the
// program: a last line "#standin-fixture:«JSON object»", whose members take the place of the fixture file's.
// Two copies of one program can so answer differently, e.g. an old yt-dlp and the release that replaces it.
#ifdef _WIN32

#include "platform/windows_api.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/wide_text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using songcrate::utf8_to_wide;
using songcrate::wide_to_utf8;

fs::path to_path(const std::string& utf8) { return fs::path(utf8_to_wide(utf8)); }
std::string from_path(const fs::path& path) { return wide_to_utf8(path.wstring()); }

void write_handle(DWORD which, const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
void out(const std::string& line) { write_handle(STD_OUTPUT_HANDLE, line + "\n"); }
void err(const std::string& line) { write_handle(STD_ERROR_HANDLE, line + "\n"); }

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries a copy carries after its last byte (see the top of this file); none when it carries none.
json own_entries(const fs::path& self) {
  std::ifstream in(self, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size <= 0) return json::object();
  const std::streamoff tail = std::min<std::streamoff>(size, 64 * 1024);
  std::string bytes(static_cast<std::size_t>(tail), '\0');
  in.seekg(size - tail);
  in.read(bytes.data(), tail);
  const std::string marker = "\n#standin-fixture:";
  const std::size_t at = bytes.rfind(marker);
  if (at == std::string::npos) return json::object();
  json own = json::parse(bytes.substr(at + marker.size()), nullptr, false);
  return own.is_object() ? own : json::object();
}

json load_fixture(const fs::path& self) {
  json fixture = json::object();
  if (const wchar_t* name = ::_wgetenv(L"SONGCRATE_STANDIN_FIXTURE")) {
    fixture = json::parse(read_all(fs::path(name)), nullptr, false);
    if (!fixture.is_object()) fixture = json::object();
  }
  fixture.update(own_entries(self));
  return fixture;
}

// The member `key` of an object; null when there is none.
const json& member(const json& object, const std::string& key) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

std::string text_of(const json& fixture, const char* key) {
  const auto it = fixture.find(key);
  return it != fixture.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void log_start(const json& fixture, const std::string& program, const std::vector<std::string>& args) {
  const std::string log = text_of(fixture, "log");
  if (log.empty()) return;
  std::string line = program;
  for (const auto& arg : args) line += " " + arg;
  std::ofstream(to_path(log), std::ios::binary | std::ios::app) << line << "\n";
}

// The value after `flag`, empty when the flag is absent.
std::string value_of(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return {};
}

bool has(const std::vector<std::string>& args, const std::string& flag) {
  for (const auto& arg : args) {
    if (arg == flag) return true;
  }
  return false;
}

std::vector<std::string> values_of(const std::vector<std::string>& args, const std::string& flag) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) values.push_back(args[i + 1]);
  }
  return values;
}

// yt-dlp's output templates, for the fields the program asks for: %(name)s and %(name)j.
std::string expand(std::string_view text, const std::map<std::string, std::string>& fields) {
  std::string result;
  while (!text.empty()) {
    const std::size_t open = text.find("%(");
    const std::size_t close = open == std::string_view::npos ? open : text.find(')', open);
    if (close == std::string_view::npos || close + 1 >= text.size()) {
      result += text;
      break;
    }
    result += text.substr(0, open);
    const auto found = fields.find(std::string(text.substr(open + 2, close - open - 2)));
    result += found == fields.end() ? "NA" : found->second;
    text.remove_prefix(close + 2);
  }
  return result;
}

// The "--print WHEN:TEMPLATE" lines for `when`; a template without a field is a field name of its own.
void print_templates(const std::vector<std::string>& args, const std::string& when,
                     const std::map<std::string, std::string>& fields) {
  for (const auto& print : values_of(args, "--print")) {
    if (print.rfind(when + ":", 0) != 0) continue;
    const std::string text = print.substr(when.size() + 1);
    out(text.find("%(") == std::string::npos ? expand("%(" + text + ")s", fields) : expand(text, fields));
  }
}

std::string video_id(const std::string& address) {
  const std::size_t at = address.find("v=");
  return at == std::string::npos ? address : address.substr(at + 2);
}

std::vector<std::string> addresses_of(const std::vector<std::string>& args) {
  std::vector<std::string> addresses;
  // Records handed over as a playlist's entries: each is the video of its id.
  const std::string info = value_of(args, "--load-info-json");
  if (!info.empty()) {
    const json loaded = json::parse(read_all(to_path(info)), nullptr, false);
    for (const auto& entry : member(loaded, "entries")) addresses.push_back(video_id(entry.value("id", "")));
    return addresses;
  }
  const std::string batch = value_of(args, "--batch-file");
  if (!batch.empty()) {
    std::istringstream lines(read_all(to_path(batch)));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) addresses.push_back(line);
    }
    return addresses;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") addresses.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  }
  return addresses;
}

// yt-dlp's error line for a video that cannot be had.
std::string video_error(const json& video, const std::string& id) {
  const json& fail = member(video, "fail");
  return "ERROR: [youtube] " + id + ": " + (fail.is_string() ? fail.get<std::string>() : "Video unavailable");
}

// A video's record as yt-dlp prints it: the fixture's own keys left out.
json public_record(json video, const std::string& id) {
  video.erase("audio");
  video.erase("fail");
  video["id"] = id;
  return video;
}

// Downloads one video: progress records, the file under the name template, then the after-move and
// after-video lines; false after an error line.
bool download(const json& fixture, const std::vector<std::string>& args, const std::string& address) {
  const std::string id = video_id(address);
  const json& video = member(member(fixture, "videos"), id);
  if (!video.is_object() || video.contains("fail")) {
    err(video_error(video, id));
    return false;
  }
  const json& audio_file = member(video, "audio");
  const std::string audio = audio_file.is_string() ? read_all(to_path(audio_file.get<std::string>())) : std::string();
  const std::string progress_template = value_of(args, "--progress-template");
  std::map<std::string, std::string> fields = {
      {"id", id}, {"ext", "mp3"}, {"acodec", "mp3"}, {"title", video.value("title", "")}};
  fs::path file = to_path(value_of(args, "-P")) / to_path(expand(value_of(args, "-o"), fields));
  if (video.value("stall", false)) {
    // A download that never ends: its partial file stays open, shared with no one, as yt-dlp keeps it.
    const HANDLE partial = ::CreateFileW((file.wstring() + L".part").c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (partial != INVALID_HANDLE_VALUE)
      ::WriteFile(partial, audio.data(), static_cast<DWORD>(audio.size() / 4), &written, nullptr);
    const json progress = {{"status", "downloading"}, {"downloaded_bytes", written}, {"total_bytes", audio.size()}};
    if (progress_template.rfind("download:", 0) == 0)
      out(expand(progress_template.substr(9), {{"info.id", id}, {"progress", progress.dump()}}));
    ::Sleep(120000);
    return false;
  }
  for (std::size_t part : {audio.size() / 4, audio.size() / 2, audio.size()}) {
    const json progress = {{"status", "downloading"}, {"downloaded_bytes", part}, {"total_bytes", audio.size()}};
    if (progress_template.rfind("download:", 0) == 0) {
      out(expand(progress_template.substr(9), {{"info.id", id}, {"progress", progress.dump()}}));
    }
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << audio;
  fields["filepath"] = from_path(file);
  print_templates(args, "after_move", fields);
  print_templates(args, "after_video", fields);
  return true;
}

int yt_dlp(const json& fixture, const std::vector<std::string>& args) {
  if (has(args, "--version")) {
    out(text_of(fixture, "yt-dlp-version"));
    return 0;
  }
  const std::vector<std::string> addresses = addresses_of(args);
  if (has(args, "-J")) {
    const std::string address = addresses.size() == 1 ? addresses[0] : std::string();
    const json& playlist = member(member(fixture, "playlists"), address);
    if (playlist.is_object()) {
      out(playlist.dump());
      return 0;
    }
    // A video's address describes that video.
    const std::string id = video_id(address);
    const json& video = member(member(fixture, "videos"), id);
    if (address.find("v=") == std::string::npos || !video.is_object()) {
      err("ERROR: [youtube:tab] " + address + ": The playlist does not exist.");
      return 1;
    }
    if (video.contains("fail")) {
      err(video_error(video, id));
      return 1;
    }
    out(public_record(video, id).dump());
    return 0;
  }
  bool all_ok = true;
  for (const auto& address : addresses) {
    if (has(args, "-j")) {
      const std::string id = video_id(address);
      const json& video = member(member(fixture, "videos"), id);
      if (!video.is_object() || video.contains("fail")) {
        err(video_error(video, id));
        all_ok = false;
      } else {
        out(public_record(video, id).dump());
      }
    } else if (!download(fixture, args, address)) {
      all_ok = false;
    }
  }
  return all_ok ? 0 : 1;
}

// The samples of a 16-bit WAV file: the bytes of its "data" chunk.
std::string wav_samples(const std::string& wav) {
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::string id = wav.substr(at, 4);
    const auto* size_bytes = reinterpret_cast<const unsigned char*>(wav.data() + at + 4);
    const std::size_t size = size_bytes[0] | size_bytes[1] << 8 | size_bytes[2] << 16 |
                             static_cast<std::size_t>(size_bytes[3]) << 24;
    if (id == "data") return wav.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  return {};
}

int ffmpeg(const json& fixture, const std::vector<std::string>& args) {
  if (has(args, "-version")) {
    out("ffmpeg version stand-in");
    return 0;
  }
  // A "file:" prefix keeps a colon in a name from reading as a protocol.
  const auto without_protocol = [](std::string path) { return path.rfind("file:", 0) == 0 ? path.substr(5) : path; };
  const std::string input = without_protocol(value_of(args, "-i"));
  if (input.empty() || !fs::is_regular_file(to_path(input))) {
    err(input + ": No such file or directory");
    return 1;
  }
  // A loudness measurement: the stand-in has none to give, and the song is then made unlevelled.
  if (std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg.find("ebur128") != std::string::npos; })) {
    err("stand-in: no loudness measurement");
    return 1;
  }
  if (has(args, "-vn")) {
    fs::copy_file(to_path(input), to_path(without_protocol(args.back())), fs::copy_options::overwrite_existing);
    return 0;
  }
  // A fixture without its own bass track or samples still gets a whole song: a failed bass track or decode
  // now fails the song.
  if (has(args, "-af")) {
    const std::string bass = text_of(fixture, "bass");
    fs::copy_file(to_path(bass.empty() ? input : bass), to_path(args.back()), fs::copy_options::overwrite_existing);
    return 0;
  }
  if (value_of(args, "-f") == "s16le" && args.back() == "-") {
    const std::string pcm = text_of(fixture, "pcm");
    write_handle(STD_OUTPUT_HANDLE, pcm.empty() ? std::string(2 * 44100, '\0') : wav_samples(read_all(to_path(pcm))));
    return 0;
  }
  err("stand-in: unexpected arguments");
  return 1;
}

int winget(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "upgrade") {
    // winget's own words and status (APPINSTALLER_CLI_ERROR_UPDATE_NOT_APPLICABLE).
    out("No available upgrade found.");
    return static_cast<int>(0x8A15002Bu);
  }
  if (args.empty() || args[0] != "install" || args.back() != "DenoLand.Deno") {
    out("No package found matching input criteria.");
    return 1;
  }
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  if (local == nullptr) return 2;
  const fs::path links = fs::path(local) / L"Microsoft" / L"WinGet" / L"Links";
  fs::create_directories(links);
  fs::copy_file(self, links / L"deno.exe", fs::copy_options::overwrite_existing);
  out("Successfully installed");
  return 0;
}

}  // namespace

int wmain(int count, wchar_t** wide_args) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name = fs::path(self).stem().wstring();
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(wide_to_utf8(wide_args[i]));
  const json fixture = load_fixture(fs::path(self));
  std::string program = wide_to_utf8(name);
  // A fetched program answers for itself under its temporary name (~ and hex digits) before it takes its own:
  // a released yt-dlp carries its version among its own entries, and anything else answers as Deno does.
  if (program.starts_with("~")) program = own_entries(fs::path(self)).contains("yt-dlp-version") ? "yt-dlp" : "deno";
  log_start(fixture, program, args);
  if (program == "yt-dlp") return yt_dlp(fixture, args);
  if (program == "ffmpeg") return ffmpeg(fixture, args);
  if (program == "winget") return winget(args);
  if (program == "deno" && has(args, "--version")) {
    out("deno 2.5.0");
    return 0;
  }
  return 64;
}

#endif
