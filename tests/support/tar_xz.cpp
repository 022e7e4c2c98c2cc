#include "support/tar_xz.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/files.h"

namespace songcrate::test {

std::string write_tar_xz(const std::filesystem::path& file, const std::vector<TarEntry>& entries,
                         const std::string& format, std::optional<std::size_t> keep) {
  const std::string script =
      "import hashlib, io, json, lzma, sys, tarfile\n"
      "out, fmt, keep, listing = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]\n"
      "formats = {'gnu': tarfile.GNU_FORMAT, 'ustar': tarfile.USTAR_FORMAT, 'pax': tarfile.PAX_FORMAT}\n"
      "buf = io.BytesIO()\n"
      "with tarfile.open(fileobj=buf, mode='w', format=formats[fmt]) as t:\n"
      "    for e in json.load(open(listing)):\n"
      "        info = tarfile.TarInfo(e['name'])\n"
      "        info.type = e['type'].encode()\n"
      "        info.mode = 0o755\n"
      "        info.mtime = 1700000000\n"
      "        data = e['data'].encode('latin-1') + bytes(e['zeros'])\n"
      "        if info.type in (tarfile.SYMTYPE, tarfile.LNKTYPE):\n"
      "            info.linkname = e['link']\n"
      "            t.addfile(info)\n"
      "        elif info.type == tarfile.DIRTYPE:\n"
      "            t.addfile(info)\n"
      "        else:\n"
      "            info.size = len(data)\n"
      "            t.addfile(info, io.BytesIO(data))\n"
      "raw = buf.getvalue()\n"
      "if keep >= 0: raw = raw[:keep]\n"
      "open(out, 'wb').write(lzma.compress(raw, format=lzma.FORMAT_XZ))\n"
      "print(hashlib.sha256(open(out, 'rb').read()).hexdigest())\n";
  nlohmann::json list = nlohmann::json::array();
  for (const TarEntry& entry : entries)
    list.push_back({{"name", entry.name}, {"data", entry.data}, {"type", std::string(1, entry.type)},
                    {"link", entry.link}, {"zeros", entry.zeros}});
  std::filesystem::create_directories(file.parent_path());
  const std::filesystem::path listing = file.string() + ".json";
  write_file(listing, list.dump());
  const ProcessResult run = run_process("python3", {"-c", script, file.string(), format,
                                                    keep ? std::to_string(*keep) : "-1", listing.string()});
  std::filesystem::remove(listing);
  if (!run.succeeded()) throw std::runtime_error("cannot make " + file.string() + ": " + run.err);
  return run.out.substr(0, 64);
}

}  // namespace songcrate::test
