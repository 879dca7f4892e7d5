/*
 * Unpacks a gzip-compressed tar archive held in memory into a flat list of regular files. The
 * whole stream is inflated first under a size bound, then walked in 512-byte blocks: each header
 * is checksummed, its name built and checked, and its content copied out before skipping to the
 * next block boundary.
 */
#include "updates/tar_gz.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

namespace pendulite {
namespace {

constexpr std::size_t kBlock = 512;

std::expected<std::string, std::string> gunzip(ByteView archive, std::size_t limit) {
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip wrapper, not a bare zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::unexpected("cannot start decompression");
  stream.next_in = const_cast<Bytef*>(archive.data());
  stream.avail_in = static_cast<uInt>(archive.size());
  std::string out;
  char buffer[65536];
  int result = Z_OK;
  // Each round inflates into the buffer and appends what came out; the limit is checked after
  // every append, so decompression stops soon after passing it.
  while (result != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      inflateEnd(&stream);
      return std::unexpected("the package is not a gzip archive");
    }
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (out.size() > limit) {
      inflateEnd(&stream);
      return std::unexpected("the package is larger than allowed");
    }
    // Input used up with room still left in the output, yet no stream end, means the gzip data is
    // truncated.
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      inflateEnd(&stream);
      return std::unexpected("the package's archive is cut short");
    }
  }
  inflateEnd(&stream);
  return out;
}

std::optional<std::uint64_t> octal(std::string_view field) {
  std::uint64_t value = 0;
  bool digits = false;
  for (char c : field) {
    if (c == '\0' || c == ' ') {
      // Leading NULs and spaces are skipped and the first one after a digit ends the field; a
      // field with no digits gives 0.
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    // Above 2^60 one more digit could overflow 64 bits, so such values are rejected.
    if (value > (std::uint64_t{1} << 60)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return value;
}

std::string_view field(std::string_view header, std::size_t offset, std::size_t size) {
  std::string_view part = header.substr(offset, size);
  return part.substr(0, part.find('\0'));
}

bool checksum_matches(std::string_view header) {
  auto stored = octal(header.substr(148, 8));
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum field itself counts as eight spaces, as the ustar format defines.
    sum += (i >= 148 && i < 156) ? static_cast<std::uint8_t>(' ') : static_cast<std::uint8_t>(header[i]);
  }
  return sum == *stored;
}

}  // namespace

std::expected<std::vector<TarFile>, std::string> read_tar_gz(ByteView archive, std::size_t max_total_bytes) {
  // Headers and padding add to the content; the limit is on what is unpacked.
  auto tar = gunzip(archive, max_total_bytes + max_total_bytes / 8 + 64 * kBlock);
  if (!tar) return std::unexpected(tar.error());
  const std::string_view all = *tar;
  std::vector<TarFile> files;
  std::set<std::string> names;
  std::size_t total = 0;
  std::size_t at = 0;
  while (true) {
    if (at + kBlock > all.size()) return std::unexpected("the package's archive is cut short");
    const std::string_view header = all.substr(at, kBlock);
    // The first all-zero header ends the archive; nothing after it is read.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
    if (!checksum_matches(header)) return std::unexpected("the package's archive is damaged");
    std::string name(field(header, 0, 100));
    if (field(header, 257, 5) == "ustar") {
      const std::string_view prefix = field(header, 345, 155);
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    if (name.starts_with("./")) name.erase(0, 2);
    const char type = header[156];
    if (type != '0' && type != '\0')
      return std::unexpected("the package holds something other than plain files: " + name);
    // Only top-level names pass once "./" is stripped: "./tool" becomes "tool", while "bin/tool"
    // is refused.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return std::unexpected("the package holds a file outside its top folder: " + name);
    }
    if (!names.insert(name).second) return std::unexpected("the package holds " + name + " twice");
    auto size = octal(header.substr(124, 12));
    auto mode = octal(header.substr(100, 8));
    if (!size || !mode) return std::unexpected("the package's archive is damaged");
    total += *size;
    if (total > max_total_bytes) return std::unexpected("the package is larger than allowed");
    at += kBlock;
    // Written as a subtraction so a huge size cannot overflow; at never exceeds all.size() here.
    if (*size > all.size() - at) return std::unexpected("the package's archive is cut short");
    // Only the permission bits 07777 of the mode are kept.
    files.push_back(TarFile{name, static_cast<std::uint32_t>(*mode & 07777), std::string(all.substr(at, *size))});
    // Content is padded to whole blocks: a 700-byte file advances the position by 1024.
    at += (*size + kBlock - 1) / kBlock * kBlock;
  }
  return files;
}

}  // namespace pendulite
