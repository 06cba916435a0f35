// The credential layer against a real Secret Service: a gnome-keyring daemon
// on a private session bus, started by run.sh next to this file. Without the
// libsecret headers (the unit-test build) the file compiles to nothing.
#if __has_include(<libsecret/secret.h>)

#include "brain/api_keys.hpp"
#include "core/locale.hpp"
#include "platform/credentials.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tovel {
namespace {

namespace fs = std::filesystem;

bool session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// The items of the default keyring with these attributes, asked of the
// service directly rather than through our layer.
GList* find_items(const char* service, const char* account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return items;
}

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session_bus()) GTEST_SKIP() << "needs the session bus and keyring that run.sh provides";
  }
};

TEST_F(SecretServiceStore, WritesReadsReplacesAndDeletesOneEntry) {
  const char* service = "app.tovel.desktop.models";
  const std::string secret = "sk-秘密 key with spaces";
  ASSERT_EQ(credential_write(service, "acct-1", secret), std::nullopt);
  CredentialLookup read = credential_read(service, "acct-1");
  ASSERT_FALSE(read.error) << read.error->text;
  EXPECT_EQ(read.secret, secret);

  ASSERT_EQ(credential_write(service, "acct-1", "second"), std::nullopt);
  EXPECT_EQ(credential_read(service, "acct-1").secret, "second");

  // One item, under our schema, findable by the two attributes.
  GList* items = find_items(service, "acct-1");
  ASSERT_EQ(g_list_length(items), 1u);
  gchar* schema = secret_item_get_schema_name(SECRET_ITEM(items->data));  // a copy that is ours to free
  EXPECT_STREQ(schema, "app.tovel.desktop.Key");
  g_free(schema);
  g_list_free_full(items, g_object_unref);

  // Same account, another service: a separate entry.
  ASSERT_EQ(credential_write("app.tovel.desktop.probe", "acct-1", "probe"), std::nullopt);
  EXPECT_EQ(credential_read(service, "acct-1").secret, "second");

  ASSERT_EQ(credential_delete(service, "acct-1"), std::nullopt);
  read = credential_read(service, "acct-1");
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.secret, std::nullopt);
  EXPECT_EQ(credential_delete(service, "acct-1"), std::nullopt);  // nothing left to delete
  EXPECT_EQ(credential_read("app.tovel.desktop.probe", "acct-1").secret, "probe");
  ASSERT_EQ(credential_delete("app.tovel.desktop.probe", "acct-1"), std::nullopt);
}

TEST_F(SecretServiceStore, KeyVersionsLiveInTheKeyring) {
  char pattern[] = "/tmp/tovel-secret-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  const std::string print = "custom-" + std::string(64, 'c');

  std::string first, second, key;
  ASSERT_EQ(model_key_store(folder, print, " sk-first ", json(nullptr), {}, first), std::nullopt);
  ASSERT_EQ(model_key_store(folder, print, "sk-second", json(nullptr), {first}, second), std::nullopt);
  ASSERT_EQ(model_key_for_address(print, first, key), std::nullopt);
  EXPECT_EQ(key, "sk-first");
  ASSERT_EQ(credential_account_check(folder, print, second, {second}), std::nullopt);
  ASSERT_EQ(model_key_for_address(print, first, key), std::nullopt);
  EXPECT_EQ(key, "");  // pruned from the keyring
  ASSERT_EQ(model_key_for_address(print, second, key), std::nullopt);
  EXPECT_EQ(key, "sk-second");

  ASSERT_EQ(model_key_forget(folder, print), std::nullopt);
  ASSERT_EQ(model_key_for_address(print, second, key), std::nullopt);
  EXPECT_EQ(key, "");
  fs::remove_all(folder);
}

// Run by run.sh a second time with no session bus at all.
TEST(SecretServiceMissing, EveryCallReportsTheStoreUnavailable) {
  if (session_bus()) GTEST_SKIP() << "run.sh runs this one without a session bus";
  const CredentialLookup read = credential_read("app.tovel.desktop.models", "a");
  ASSERT_TRUE(read.error);
  EXPECT_TRUE(read.error->unavailable) << read.error->text;
  const auto written = credential_write("app.tovel.desktop.models", "a", "s");
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->unavailable);
  const auto deleted = credential_delete("app.tovel.desktop.models", "a");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->unavailable);
  std::string key;
  EXPECT_EQ(model_key_for_address("p", "", key), host_message("host.keychainOff"));
}

}  // namespace
}  // namespace tovel

#endif
