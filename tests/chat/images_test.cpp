#include "chat/images.hpp"

#include "chat/history.hpp"
#include "core/locale.hpp"
#include "platform/shell_headless.hpp"
#include "shell/chosen_paths.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// A PNG of the given size whose pixels vary, so scaling has work to do.
std::string varied_png(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  std::string png;
  EXPECT_EQ(encode_png(image, png), std::nullopt);
  return png;
}

ImageHeader header_of(const std::string& png) {
  ImageHeader header;
  EXPECT_EQ(read_image_header(png, header), std::nullopt);
  EXPECT_EQ(header.format, ImageFormat::Png);
  return header;
}

class ChatImage : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_lang_ = locale_current_id();
    locale_apply("en");
  }
  void TearDown() override { locale_apply(saved_lang_); }

  fixtures::TempDir dir_{"chat-images"};

 private:
  std::string saved_lang_;
};

TEST_F(ChatImage, Base64RoundTripsAndRefusesLooseForms) {
  for (const std::string& bytes :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    std::string back;
    ASSERT_EQ(base64_decode(base64_encode(bytes), back), std::nullopt) << bytes;
    EXPECT_EQ(back, bytes);
  }
  std::string ignored;
  for (const char* text : {"Zm9v\n", "Zm9", "Zg", "Zg=A", "Z===", "Zm9v Zm9v", "Zh==", "Zm-v", "Zm9v===="})
    EXPECT_NE(base64_decode(text, ignored), std::nullopt) << text;
}

TEST_F(ChatImage, FitsLargePicturesAndThumbnailsEveryPicture) {
  struct Case {
    std::uint32_t width, height;
    std::uint32_t stored_width, stored_height;
    std::uint32_t thumb_width, thumb_height;
  };
  for (const Case& c : {Case{3000, 1000, 1568, 522, 320, 107}, Case{100, 50, 100, 50, 320, 160},
                        Case{1000, 3000, 522, 1568, 107, 320}, Case{1568, 1, 1568, 1, 320, 1}}) {
    ChatPicture picture;
    ASSERT_EQ(load_chat_image(base64_encode(varied_png(c.width, c.height)), picture), std::nullopt) << c.width;
    const ImageHeader stored = header_of(picture.png);
    EXPECT_EQ(stored.width, c.stored_width);
    EXPECT_EQ(stored.height, c.stored_height);
    const ImageHeader thumb = header_of(picture.thumbnail);
    EXPECT_EQ(thumb.width, c.thumb_width);
    EXPECT_EQ(thumb.height, c.thumb_height);
  }
}

TEST_F(ChatImage, SizeLimitCountsBase64Text) {
  // A real picture padded after its end to 15 MiB: exactly 20 MiB of text.
  std::string png = varied_png(4, 4);
  png.resize(15728640, '\0');
  const std::string text = base64_encode(png);
  ASSERT_EQ(text.size(), 20971520u);
  ChatPicture picture;
  EXPECT_EQ(load_chat_image(text, picture), std::nullopt);
  EXPECT_EQ(header_of(picture.png).width, 4u);

  EXPECT_EQ(load_chat_image(text + "A", picture), "The image is over 15 MB");
}

TEST_F(ChatImage, RefusesPrefixesAndOtherFormats) {
  const std::string png = varied_png(8, 8);
  constexpr char kJpeg[] = "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9";
  const std::string jpeg(kJpeg, sizeof kJpeg - 1);
  for (const std::string& text : std::vector<std::string>{"data:image/png;base64," + base64_encode(png),
                                                          base64_encode(jpeg), base64_encode(png).substr(0, 20),
                                                          "not base64", ""}) {
    ChatPicture picture;
    EXPECT_EQ(load_chat_image(text, picture), "Invalid image") << text.substr(0, 30);
  }
  ChatPicture picture;
  EXPECT_EQ(make_chat_thumbnail(jpeg, picture), "Couldn't read the image");
}

TEST_F(ChatImage, ContentPartCarriesThePng) {
  const std::string png = varied_png(2, 2);
  EXPECT_EQ(image_content_part(png),
            (json{{"type", "image"}, {"mimeType", "image/png"}, {"data", base64_encode(png)}}));
}

// A history with one topic of turns 1..6 (odd turns carry a full picture,
// turn 6 only a thumbnail) and a turn 7 with a picture in another topic.
class ChatImageHistory : public ChatImage {
 protected:
  void SetUp() override {
    ChatImage::SetUp();
    ASSERT_EQ(open_history(dir_.path(), db_), std::nullopt);
    ASSERT_EQ(db_.exec("INSERT INTO sessions(id,pet,last_at) VALUES(1,'p',0),(2,'p',0);"
                       "INSERT INTO turns(id,session,question,at) VALUES(1,1,'a',0),(2,1,'b',0),(3,1,'c',0),"
                       "(4,1,'d',0),(5,1,'e',0),(6,1,'f',0),(7,2,'g',0);"),
              std::nullopt);
    for (std::int64_t turn : {1, 3, 5, 7}) {
      ChatPicture picture{"full" + std::to_string(turn), "thumb" + std::to_string(turn)};
      ASSERT_EQ(store_turn_images(db_, picture, turn), std::nullopt);
    }
    ASSERT_EQ(db_.exec("INSERT INTO turn_thumbnails(turn,png) VALUES(6,'thumb6')"), std::nullopt);
  }

  Database db_;
};

TEST_F(ChatImageHistory, TopicImagesAreTheLatestPictureTurns) {
  std::map<std::int64_t, std::string> images;
  ASSERT_EQ(load_topic_images(db_, 1, true, images), std::nullopt);
  EXPECT_EQ(images, (std::map<std::int64_t, std::string>{{5, base64_encode("full5")}, {6, base64_encode("thumb6")}}));

  ASSERT_EQ(load_topic_images(db_, 1, false, images), std::nullopt);
  EXPECT_EQ(images, (std::map<std::int64_t, std::string>{
                        {3, base64_encode("full3")}, {5, base64_encode("full5")}, {6, base64_encode("thumb6")}}));

  ASSERT_EQ(load_topic_images(db_, 9, false, images), std::nullopt);
  EXPECT_TRUE(images.empty());
}

TEST_F(ChatImageHistory, StoringTwiceForOneTurnFails) {
  EXPECT_NE(store_turn_images(db_, ChatPicture{"x", "y"}, 1), std::nullopt);
}

TEST_F(ChatImageHistory, TurnImageFallsBackToThumbnail) {
  std::string url;
  ASSERT_EQ(read_turn_image(dir_.path(), 5, url), std::nullopt);
  EXPECT_EQ(url, data_url("image/png", "full5"));
  ASSERT_EQ(read_turn_image(dir_.path(), 6, url), std::nullopt);
  EXPECT_EQ(url, data_url("image/png", "thumb6"));
  EXPECT_EQ(read_turn_image(dir_.path(), 2, url), "This image can't be found");
  EXPECT_EQ(read_turn_image(dir_.path(), 99, url), "This image can't be found");
}

TEST_F(ChatImage, TurnImageOfAnUnopenableHistory) {
  fixtures::write(dir_.path() / "history.sqlite3" / "x", "");  // a folder where the file belongs
  std::string url;
  EXPECT_EQ(read_turn_image(dir_.path(), 1, url), "Couldn't read the image");
}

TEST_F(ChatImage, SourceFilesByNameAndSize) {
  const fs::path folder = dir_.path();
  fixtures::write(folder / "Photo.JPG", "jpeg bytes");
  fixtures::write(folder / "scan.tiff", "tiff bytes");
  fixtures::write(folder / "noext", "bytes");
  fixtures::write(folder / ".png", "bytes");
  fs::create_directories(folder / "album.png");
  ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  fixtures::write(folder / "big.png", std::string(16 * 1024 * 1024, 'x'));
  fixtures::write(folder / "edge.webp", std::string(15728640, 'x'));
  headless::reset();
  App app{AppConfig{}};
  app.manage<ChosenPaths>();
  const auto read = [&](const fs::path& path, std::string& out) {
    remember_sources(app, {path.string()});
    return read_chat_image_source(app, path, out);
  };

  std::string text;
  ASSERT_EQ(read(folder / "Photo.JPG", text), std::nullopt);
  EXPECT_EQ(text, base64_encode("jpeg bytes"));
  ASSERT_EQ(read(folder / "edge.webp", text), std::nullopt);
  EXPECT_EQ(text.size(), 20971520u);

  struct Case {
    fs::path path;
    std::string failure;
  };
  for (const Case& c : {Case{folder / "scan.tiff", "Invalid image"}, Case{folder / "album.png", "Invalid image"},
                        Case{folder / "noext", "Invalid image"}, Case{folder / "pipe.png", "Invalid image"}, Case{folder / ".png", "Invalid image"},
                        Case{"/", "No file name"}, Case{"", "No file name"}, Case{folder / "..", "No file name"},
                        Case{folder / "big.png", "The file is over the size limit"},
                        Case{std::string("/etc/passwd\0/a.png", 18), "Invalid image"},
                        Case{"/dev/null.png", "No such file or directory (os error 2)"}}) {
    EXPECT_EQ(read(c.path, text), c.failure) << c.path;
  }
}

TEST_F(ChatImage, SourceCommandOnlyForImportingWindowsAndChosenFiles) {
  headless::reset();
  App app{AppConfig{}};
  app.manage<ChosenPaths>();
  fixtures::write(dir_.path() / "a.png", "abc");
  const json args{{"path", (dir_.path() / "a.png").string()}};
  {
    CommandCall call{app, "chat_image_source", "chat", args};
    const CommandResult result = cmd_chat_image_source(call);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "Choose this file in Tovel's own file dialog first");
  }
  remember_sources(app, {args["path"].get<std::string>()});
  for (const char* window : {"chat", "nesto"}) {
    CommandCall call{app, "chat_image_source", window, args};
    const CommandResult result = cmd_chat_image_source(call);
    EXPECT_TRUE(result.ok) << window;
    EXPECT_EQ(result.value, base64_encode("abc"));
  }
  for (const char* window : {"bubble", "pet", ""}) {
    CommandCall call{app, "chat_image_source", window, args};
    const CommandResult result = cmd_chat_image_source(call);
    EXPECT_FALSE(result.ok) << window;
    EXPECT_EQ(result.value, "Files can only be imported from the main window or the chat window");
  }
}

}  // namespace
}  // namespace tovel
