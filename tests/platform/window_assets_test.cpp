// The window's own origin: which asset answers a path, with what type, and that no spelling of a
// path reaches anything outside the embedded set.
#include "asset_store.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include "window_link/link_protocol.hpp"

namespace pendulite {
namespace {

struct OwnedAsset {
  std::string path;
  std::vector<unsigned char> compressed;
  std::size_t size;
};

OwnedAsset compress(std::string path, const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_EQ(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                  reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return {std::move(path), std::move(out), text.size()};
}

class WindowAssetsTest : public ::testing::Test {
protected:
  WindowAssetsTest() {
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"index.html", "top page"},
             {"app/index.html", "client page"},
             {"app/assets/index-1a2b.js", "console.log(1)"},
             {"app/assets/geist.woff2", "font"},
             {"app/icon.svg", "<svg/>"},
             {"app/manifest.webmanifest", "{}"},
             {"app/about.html", "about page"},
         }) {
      owned_.push_back(compress(path, text));
    }
    for (const auto& asset : owned_) views_.push_back({asset.path, asset.compressed, asset.size});
  }
  std::vector<OwnedAsset> owned_;
  std::vector<EmbeddedAsset> views_;
};

TEST_F(WindowAssetsTest, PathsFallBackToHtmlThenTheNearestPage) {
  const AssetStore store(views_);
  struct Case {
    const char* request;
    const char* asset;
    const char* type;
  };
  const Case cases[] = {
      {"/app/", "app/index.html", "text/html; charset=utf-8"},
      {"/app/assets/index-1a2b.js", "app/assets/index-1a2b.js", "text/javascript; charset=utf-8"},
      {"/app/assets/geist.woff2", "app/assets/geist.woff2", "font/woff2"},
      {"/app/icon.svg", "app/icon.svg", "image/svg+xml"},
      {"/app/manifest.webmanifest", "app/manifest.webmanifest", "application/manifest+json"},
      {"/app/about", "app/about.html", "text/html; charset=utf-8"},
      {"/app/timeline/2024", "app/index.html", "text/html; charset=utf-8"},
      {"/app/reports?range=week#top", "app/index.html", "text/html; charset=utf-8"},
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/elsewhere", "index.html", "text/html; charset=utf-8"},
      {"/app/%69con.svg", "app/icon.svg", "image/svg+xml"},
      // Decoded once: the literal "%2e" names no asset, so the route fallback answers.
      {"/app/%252e%252e/index.html", "app/index.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto served = store.serve(c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, c.asset);
    EXPECT_EQ(served->mime_type, c.type);
  }
  EXPECT_EQ(store.serve("/app/about").value().body, "about page");
}

TEST_F(WindowAssetsTest, PathsThatTryToLeaveTheSetAreRefused) {
  const AssetStore store(views_);
  for (const char* request : {"/../etc/passwd", "/app/../../x", "/app/%2e%2e/%2e%2e/etc/passwd", "/app/%2E%2E/x",
                              "/app/%2e/index.html", "/app/..%2findex.html", "/app\\..\\index.html", "/app/%5c..",
                              "/app/%00.html", "/app/index.html%00", "/app//index.html", "/app/%zz", "/app/%2"}) {
    SCOPED_TRACE(request);
    const auto served = store.serve(request);
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error(), AssetRefusal::BadPath);
  }
  EXPECT_EQ(AssetStore(std::span<const EmbeddedAsset>{}).serve("/app/").error(), AssetRefusal::NotFound);
}

TEST_F(WindowAssetsTest, TheBuiltWindowCarriesAClientPageAndTheIcon) {
  const AssetStore store(embedded_web_assets());
  const auto page = store.serve("/app/");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  bool icon = false;
  for (const auto& asset : embedded_icon_assets()) icon = icon || asset.path == "pendulite.svg";
  EXPECT_TRUE(icon);
}

TEST(WindowLinkFrames, MalformedTruncatedAndOversizedFramesAreFaults) {
  link::FrameReader reader;
  const std::string frame = link::encode_frame(nlohmann::ordered_json{{"type", "event"}, {"event", "x"}});
  // Byte by byte: nothing until the frame is whole.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    reader.feed(frame.substr(i, 1));
    ASSERT_FALSE(reader.next().value().has_value());
  }
  reader.feed(frame.substr(frame.size() - 1));
  EXPECT_EQ(reader.next().value().value()["event"], "x");

  const auto fault = [](std::string bytes) {
    link::FrameReader bad;
    bad.feed(bytes);
    return !bad.next().has_value();
  };
  const auto framed = [](std::string body) {
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                    static_cast<char>(size)};
    return out + body;
  };
  EXPECT_TRUE(fault(std::string("\xff\xff\xff\xff", 4)));
  EXPECT_TRUE(fault(framed("not json")));
  EXPECT_TRUE(fault(framed("[1,2]")));
  EXPECT_TRUE(fault(framed(R"({"type":7})")));
  EXPECT_TRUE(fault(framed(R"({"no":"type"})")));
  EXPECT_FALSE(fault(framed(R"({"type":"newer-kind"})")));
}

}  // namespace
}  // namespace pendulite
