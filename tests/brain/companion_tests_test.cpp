#include "brain/companion_tests.hpp"

#include "brain/api_keys.hpp"
#include "brain/test_support.hpp"
#include "core/locale.hpp"
#include "brain/model_service.hpp"
#include "platform/credentials.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

const std::string kUrl = "https://api.deepseek.com";

class KeyResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::credentials_reset();
    saved_lang_ = locale_current_id();
    locale_apply("en");
  }
  void TearDown() override { locale_apply(saved_lang_); }

  CompanionSettings record(std::string credential_ref = "") {
    CompanionSettings derived = backup_model_settings({"deepseek", kUrl, "chat", false, std::move(credential_ref)});
    return derived;
  }
  std::string print() const { return service_address_print("deepseek", kUrl); }

  brain_test::TempDir dir_;

 private:
  std::string saved_lang_;
};

TEST_F(KeyResolve, AGivenKeyIsCheckedAndNothingIsRead) {
  const AccountSet accounts = {print() + "/v1"};
  const KeyContext context{accounts, dir_.path()};
  CompanionSettings derived = record();
  std::string key;
  ASSERT_EQ(settings_key_resolve(context, derived, " k-new\t", key), std::nullopt);
  EXPECT_EQ(key, "k-new");
  EXPECT_EQ(derived.credentialRef, "");
  EXPECT_EQ(settings_key_resolve(context, derived, std::string("  "), key), host_message("host.validKey"));
  EXPECT_EQ(headless::credential_calls(), 0);
}

TEST_F(KeyResolve, TheStoredKeyIsFoundThroughTheAccountsInForceThenTheIndex) {
  ASSERT_EQ(model_key_save(print(), "k-bare"), std::nullopt);
  ASSERT_EQ(model_key_save(print() + "/v1", "k-v1"), std::nullopt);
  ASSERT_EQ(model_key_save(print() + "/v2", "k-v2"), std::nullopt);
  struct Case {
    const char* name;
    AccountSet accounts;
    std::string expected_ref;
    std::string expected_key;
  };
  const std::vector<Case> cases = {
      {"the bare print wins over its versions", {print(), print() + "/v1"}, "", "k-bare"},
      {"a version in force is taken over", {"openai-00", print() + "/v2"}, print() + "/v2", "k-v2"},
      {"nothing in force reads the bare print", {}, "", "k-bare"},
  };
  for (const Case& c : cases) {
    const KeyContext context{c.accounts, dir_.path()};
    CompanionSettings derived = record();
    std::string key;
    ASSERT_EQ(settings_key_resolve(context, derived, std::nullopt, key), std::nullopt) << c.name;
    EXPECT_EQ(derived.credentialRef, c.expected_ref) << c.name;
    EXPECT_EQ(key, c.expected_key) << c.name;
  }

  // Without a bare key the index names the version stored last.
  ASSERT_EQ(model_key_clear(print()), std::nullopt);
  std::string account;
  ASSERT_EQ(model_key_store(dir_.path(), print(), "k-stored", json::object(), {}, account), std::nullopt);
  const AccountSet none;
  const KeyContext context{none, dir_.path()};
  CompanionSettings derived = record();
  std::string key;
  ASSERT_EQ(settings_key_resolve(context, derived, std::nullopt, key), std::nullopt);
  EXPECT_EQ(derived.credentialRef, account);
  EXPECT_EQ(key, "k-stored");
}

TEST_F(KeyResolve, AReferenceOfAnotherAddressFails) {
  const AccountSet none;
  const KeyContext context{none, dir_.path()};
  CompanionSettings derived = record("openai-0000/v1");
  std::string key;
  EXPECT_EQ(settings_key_resolve(context, derived, std::nullopt, key), "Key 与当前服务地址不匹配");
}

TEST(ServiceTest, ASearchTestNeedsASearchServiceRecord) {
  bool ran = false;
  headless::set_service_test_runner([&](const auto&, const auto&, const auto&) {
    ran = true;
    return BrainResult::success(nullptr);
  });
  CompanionSettings model_record;
  EXPECT_EQ(settings_service_test("/nonexistent", model_record, "", ServiceTestKind::Search),
            host_message("host.searchUnknown"));
  EXPECT_FALSE(ran);
  headless::set_service_test_runner(nullptr);
}

}  // namespace
}  // namespace tovel
