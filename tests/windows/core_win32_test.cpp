// The Windows versions of the core's file, text and error calls, where Windows differs from POSIX:
// UTF-16 paths outside ASCII, the read-only attribute, and the system's own error texts.
#include <windows.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fs/private_path.hpp"
#include "fs/replace_file.hpp"
#include "fs/win32_error.hpp"
#include "settings/settings.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "support/sandbox.hpp"
#include "token_store/private_file.hpp"
#include "updates/tar_gz.hpp"

namespace pendulite {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::Sandbox;

// One ustar header block for an entry of the given type.
std::string tar_header(const std::string& name, std::size_t size, char type) {
  // Builds a 512-byte ustar header block. Its fields sit at fixed offsets: name 0, mode 100, uid
  // 108, gid 116, size 124, mtime 136, checksum 148, type 156, magic 257. Every byte not written
  // stays NUL.
  std::string header(512, '\0');
  const auto put = [&header](std::size_t offset, const std::string& text) {
    header.replace(offset, text.size(), text);
  };
  const auto octal = [](std::size_t value, int width) {
    char text[16];
    // Writes width-1 zero-padded octal digits, leaving the field's last byte NUL. For example,
    // octal(70000, 12) gives "00000210560".
    std::snprintf(text, sizeof text, "%0*zo", width - 1, value);
    return std::string(text);
  };
  put(0, name);
  put(100, octal(0755, 8));
  put(108, octal(0, 8));
  put(116, octal(0, 8));
  put(124, octal(size, 12));
  put(136, octal(0, 12));
  header[156] = type;
  // The literal is split so that "\0" is not read together with the following "00" as a longer
  // octal escape. The explicit length 8 keeps the embedded NUL and the version "00" that follows
  // it.
  put(257, std::string("ustar\0"
                       "00",
                       8));
  // The checksum is summed with its own field set to eight spaces. It is then written as six octal
  // digits and a NUL, which leaves the eighth byte a space.
  put(148, std::string(8, ' '));
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  put(148, octal(sum, 7) + std::string(1, '\0'));
  return header;
}

std::string tar_entry(const std::string& name, const std::string& data, char type = '0') {
  std::string entry = tar_header(name, data.size(), type) + data;
  // Pads the entry up to a multiple of 512. For example, a 70,000-byte file gives 512 + 70,000 =
  // 70,512 bytes, rounded up to 70,656.
  entry.resize((entry.size() + 511) / 512 * 512, '\0');
  return entry;
}

// Compressed by zlib in the gzip format, as update packages are.
std::string gzip(const std::string& data) {
  z_stream stream{};
  // Adding 16 to windowBits 15 makes zlib write a gzip header and trailer instead of a zlib
  // wrapper.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The output is sized by deflateBound, so a single Z_FINISH call finishes the stream with
  // Z_STREAM_END.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A folder name that no ANSI code page holds whole: a path handed on as "char" in that code page
// would name another file or none.
fs::path unusual_folder(const Sandbox& sandbox) { return sandbox.path() / fs::path(u8"Zeit ä€ 😀 日本"); }

// Counts only the folder's direct entries, so a leftover temporary file shows up as an extra
// entry.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The store is closed at the end of the inner scope, then reopened under the same path, so the row
// must come back from the file on disk.
TEST(Win32Files, TheSpanDatabaseOpensAndKeepsItsRowsUnderAPathOutsideAscii) {
  Sandbox sandbox;
  const fs::path path = unusual_folder(sandbox) / "activity.sqlite";
  {
    auto store = SqliteSpanStore::open(path);
    ASSERT_TRUE(store.has_value()) << store.error().text();
    ASSERT_TRUE(
        (*store)->upsert_span(Span{"Editor", "Straße", "2024-05-01T10:00:00.000Z", "2024-05-01T10:01:00.000Z"}));
  }
  // The file is where the path says, not under a name mangled by a code page.
  EXPECT_TRUE(fs::is_regular_file(path));
  auto again = SqliteSpanStore::open(path);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  const auto rows = (*again)->spans_between("2024-05-01T00:00:00.000Z", "2024-05-02T00:00:00.000Z").value();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].title, "Straße");
}

TEST(Win32Files, SettingsSaveAndLoadUnderAPathOutsideAscii) {
  Sandbox sandbox;
  const fs::path path = unusual_folder(sandbox) / "settings.json";
  Settings changed;
  changed.privateMode = true;
  ASSERT_TRUE(save_settings(path, changed));
  EXPECT_TRUE(fs::is_regular_file(path));
  const auto loaded = load_settings(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // Saving and loading must round-trip the changed field unchanged.
  EXPECT_EQ(*loaded, changed);
  // Only the file itself: the temporary it was written through is gone.
  EXPECT_EQ(entries(path.parent_path()), 1U);
}

TEST(Win32Files, AReadOnlySettingsFileIsNotReplaced) {
  Sandbox sandbox;
  const fs::path path = sandbox / "settings.json";
  std::ofstream(path, std::ios::binary) << "{}\n";
  // The read-only attribute must make the save fail with "Permission denied" and leave the old
  // content in place. The attribute is cleared again at the end.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  Settings changed;
  changed.privateMode = true;
  const auto saved = save_settings(path, changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "Permission denied: " + path.string());
  EXPECT_EQ(read_file(path), "{}\n");
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Files, OnlyARegularFileIsReadAsSettings) {
  Sandbox sandbox;
  const fs::path folder = sandbox / "settings.json";
  fs::create_directory(folder);
  const auto loaded = load_settings(folder);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "settings file is not a regular file: " + folder.string());
  // A device name is not a file either, whatever folder it is put in.
  const auto device = load_settings(sandbox / "NUL");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().text(), "settings file is not a regular file: " + (sandbox / "NUL").string());
}

TEST(Win32Files, ReplacingAFileLeavesTheNewContentAndNoTemporary) {
  Sandbox sandbox;
  const fs::path path = unusual_folder(sandbox) / "file";
  // The second, much shorter write must leave exactly "short", with no tail left from the 10,000
  // bytes.
  ASSERT_TRUE(replace_file(path, std::string(10'000, 'a'), FileAccess::KeepExisting));
  ASSERT_TRUE(replace_file(path, "short", FileAccess::OwnerOnly));
  EXPECT_EQ(read_file(path), "short");
  EXPECT_EQ(entries(path.parent_path()), 1U);

  // A folder where the file should be: the rename fails and nothing is left behind.
  const fs::path taken = sandbox / "taken";
  fs::create_directories(taken / "inside");
  const auto failed = replace_file(taken, "x", FileAccess::OwnerOnly);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, ReplaceFileError::Step::Write);
  EXPECT_EQ(failed.error().path, taken);
  // The sandbox holds only the unusual folder and "taken", so the failed write left no temporary
  // file behind.
  EXPECT_EQ(entries(sandbox.path()), 2U);
}

TEST(Win32Files, PrivateFilesAndFoldersAreMadeOnceAndTheirErrorsNameThePath) {
  Sandbox sandbox;
  const fs::path folder = unusual_folder(sandbox) / "data";
  // Both calls must succeed: making an existing folder, or an existing file at 765, is not an
  // error, and the file's existing content is kept.
  ASSERT_TRUE(create_private_folder(folder));
  ASSERT_TRUE(create_private_folder(folder));
  const fs::path file = folder / "activity.sqlite";
  ASSERT_TRUE(create_private_file(file));
  std::ofstream(file, std::ios::binary | std::ios::app) << "kept";
  ASSERT_TRUE(create_private_file(file));
  EXPECT_EQ(read_file(file), "kept");

  const auto bytes = read_whole_file(file);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "kept");
  const fs::path missing = folder / "missing";
  const auto none = read_whole_file(missing);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("couldn't open " + missing.string() + ": ")) << none.error();
  // The error must carry the system's text after "couldn't open <path>: ".
  EXPECT_GT(none.error().size(), ("couldn't open " + missing.string() + ": ").size());

  // A file where a folder should be.
  const auto blocked = create_private_folder(file / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().ends_with(": " + (file / "sub").string())) << blocked.error();
}

TEST(Win32Updates, AnUpdatePackagesTarGzReadsWithDebiansWindowsZlib) {
  // Ends with two zero blocks (1024 bytes), which close a tar archive. The 70,000-byte entry spans
  // many blocks, and the "./" prefix must be dropped from the second name.
  const std::string archive = gzip(tar_entry("pendulite.exe", std::string(70'000, 'x')) +
                                   tar_entry("./pendulite-window.exe", "window") + std::string(1024, '\0'));
  const auto files = read_tar_gz(as_bytes(archive), 1'000'000);
  ASSERT_TRUE(files.has_value()) << files.error();
  ASSERT_EQ(files->size(), 2U);
  EXPECT_EQ((*files)[0].name, "pendulite.exe");
  EXPECT_EQ((*files)[0].data, std::string(70'000, 'x'));
  EXPECT_EQ((*files)[0].mode, 0755U);
  EXPECT_EQ((*files)[1].name, "pendulite-window.exe");
  EXPECT_EQ((*files)[1].data, "window");

  // An entry of type '5' is a directory. It is refused, and the error names the entry.
  const std::string with_folder = gzip(tar_entry("bin", "", '5') + std::string(1024, '\0'));
  const auto refused = read_tar_gz(as_bytes(with_folder), 1'000'000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the package holds something other than plain files: bin");
  // The same valid archive is refused with a limit of 1000.
  EXPECT_EQ(read_tar_gz(as_bytes(archive), 1000).error(), "the package is larger than allowed");
}

TEST(Win32Errors, CommonErrorsCompareAsTheirConditionsAndCarryTheSystemsText) {
  // Windows and Winsock codes must compare equal to the portable std::errc conditions.
  EXPECT_EQ(win32_error(ERROR_FILE_NOT_FOUND), std::errc::no_such_file_or_directory);
  EXPECT_EQ(win32_error(ERROR_ACCESS_DENIED), std::errc::permission_denied);
  EXPECT_EQ(win32_error(ERROR_ALREADY_EXISTS), std::errc::file_exists);
  EXPECT_EQ(win32_error(WSAEADDRINUSE), std::errc::address_in_use);
  const std::string text = win32_error(ERROR_ACCESS_DENIED).message();
  EXPECT_FALSE(text.empty());
  // The system's message must come back without a trailing newline or period.
  EXPECT_FALSE(text.ends_with("\n") || text.ends_with(".")) << text;
  // A number the system has no text for still says what it is.
  EXPECT_EQ(win32_error(0x2345'6789).message(), "Windows error " + std::to_string(0x2345'6789UL));
}

}  // namespace
}  // namespace pendulite
